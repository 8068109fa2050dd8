// A script's answer handed from its repository's thread to the UI thread as
// one block of bytes. Read into maps and lists, an answer is a few hundred
// small allocations; freed on the UI thread, they go back to the script
// thread's heap from another processor's cache, and that thread's next
// script runs on memory it has to fetch back (a 20-record call took about
// twice as long). Written there as it is read and unpacked here, each side
// frees only what it made, and the one block crossing is read in order.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QVariant>

namespace zeb::js {

// Writes a packed value in order: a list's or map's items follow it.
class PackWriter {
 public:
  PackWriter();

  void null();
  void boolean(bool b);
  void integer(qint64 i);
  void real(double d);
  void text(const QString& s);
  void utf8(const char* s, qsizetype bytes);
  // Maps, lists, strings, 64-bit integers, doubles, booleans, null or an
  // invalid QVariant; false for any other type, the block then unusable.
  bool value(const QVariant& v);
  void list(quint32 count);
  // A map: endMap sets its count once its members are written. Each member
  // is a key, then its value. A key's first use writes its text and gives
  // its number, which later uses write instead.
  qsizetype map();
  void endMap(qsizetype at, quint32 count);
  quint32 newKey(const char* utf8, qsizetype bytes);
  void knownKey(quint32 number);

  // What is written so far, to go back to (a member that writes nothing).
  struct Mark {
    qsizetype bytes;
    quint32 keys;
  };
  Mark mark() const { return {out_.size(), keys_}; }
  void rewind(Mark m);

  QByteArray take() { return std::move(out_); }

 private:
  template <typename T>
  void raw(const T& x) {
    out_.append(reinterpret_cast<const char*>(&x), qsizetype(sizeof x));
  }
  void tag(char t) { out_.append(t); }

  QByteArray out_;
  quint32 keys_ = 0;
  // Keys of the QVariantMaps written by value(): equal keys of one reading
  // share their text, so its place names them (with its length: raw texts
  // can share a start).
  QHash<std::pair<const QChar*, qsizetype>, quint32> mapKeys_;
};

// The value `bytes` was packed from, with the same types; an empty block
// gives an invalid QVariant.
QVariant unpack(const QByteArray& bytes);

// Whether `bytes` holds JSON's null and nothing else.
bool isPackedNull(const QByteArray& bytes);

}  // namespace zeb::js
