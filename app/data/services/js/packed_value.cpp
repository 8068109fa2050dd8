/*
 * Packs a value into one block of bytes and reads it back. The writer appends a tag byte, then the
 * raw payload in the machine's own byte order, so a block is meant for the same process and not
 * for storage. Both sides number map keys in order of first appearance, the writer with a counter
 * and the reader by list position, and they must stay in step. The reader checks the bytes left
 * before it reads and falls back to zero, empty or invalid values.
 */
#include "data/services/js/packed_value.h"

#include <QList>

#include <cstring>
#include <map>

namespace zeb::js {

namespace {

// One tag byte per value.
enum Tag : char {
  kInvalid,
  kNull,
  kFalse,
  kTrue,
  kInt,
  kDouble,
  kText,  // UTF-16
  kUtf8,
  kList,
  kMap,
  kNewKey,  // UTF-8
  kKnownKey,
};

}  // namespace

PackWriter::PackWriter() { out_.reserve(4096); }

void PackWriter::null() { tag(kNull); }

void PackWriter::boolean(bool b) { tag(b ? kTrue : kFalse); }

void PackWriter::integer(qint64 i) {
  tag(kInt);
  raw(i);
}

void PackWriter::real(double d) {
  tag(kDouble);
  raw(d);
}

void PackWriter::text(const QString& s) {
  tag(kText);
  // The length counts UTF-16 units, not bytes: "ab" takes 1 tag byte, 4 for the length 2 and 4 of
  // text, 9 in all.
  raw(quint32(s.size()));
  out_.append(reinterpret_cast<const char*>(s.constData()), s.size() * qsizetype(sizeof(QChar)));
}

void PackWriter::utf8(const char* s, qsizetype bytes) {
  tag(kUtf8);
  raw(quint32(bytes));
  out_.append(s, bytes);
}

void PackWriter::list(quint32 count) {
  tag(kList);
  raw(count);
}

qsizetype PackWriter::map() {
  tag(kMap);
  // An offset rather than a pointer, because writing the members can reallocate the block. The
  // zero holds the place of the count until endMap.
  const qsizetype at = out_.size();
  raw(quint32(0));
  return at;
}

void PackWriter::endMap(qsizetype at, quint32 count) {
  // Copied bytewise, since the count can sit at an unaligned offset.
  std::memcpy(out_.data() + at, &count, sizeof count);
}

quint32 PackWriter::newKey(const char* utf8, qsizetype bytes) {
  tag(kNewKey);
  raw(quint32(bytes));
  out_.append(utf8, bytes);
  // The first key gets 0. The number is never written with the text: the reader derives it by
  // counting new keys.
  return keys_++;
}

void PackWriter::knownKey(quint32 number) {
  tag(kKnownKey);
  raw(number);
}

void PackWriter::rewind(Mark m) {
  out_.truncate(m.bytes);
  // Keys first written after the mark lose their text with the truncation, so their numbers must
  // go too. With m.keys at 3, keys 3 and 4 are forgotten and the next new key is 3 again; a stale
  // entry would make knownKey name the wrong text.
  if (keys_ > m.keys && !mapKeys_.isEmpty())
    mapKeys_.removeIf([&m](const auto& it) { return it.value() >= m.keys; });
  keys_ = m.keys;
}

bool PackWriter::value(const QVariant& v) {
  // Types must match exactly: a QVariant holding a plain int is refused, only a 64-bit one passes.
  // What was written before a refusal stays in the block.
  switch (v.typeId()) {
    case QMetaType::UnknownType:
      tag(kInvalid);
      return true;
    case QMetaType::Nullptr:
      null();
      return true;
    case QMetaType::Bool:
      boolean(*static_cast<const bool*>(v.constData()));
      return true;
    case QMetaType::LongLong:
      integer(*static_cast<const qint64*>(v.constData()));
      return true;
    case QMetaType::Double:
      real(*static_cast<const double*>(v.constData()));
      return true;
    case QMetaType::QString:
      text(*static_cast<const QString*>(v.constData()));
      return true;
    case QMetaType::QVariantList: {
      const auto& items = *static_cast<const QVariantList*>(v.constData());
      list(quint32(items.size()));
      for (const QVariant& e : items)
        if (!value(e)) return false;
      return true;
    }
    case QMetaType::QVariantMap: {
      const auto& members = *static_cast<const QVariantMap*>(v.constData());
      const qsizetype at = map();
      for (auto it = members.cbegin(); it != members.cend(); ++it) {
        const QString& k = it.key();
        // Keys are compared by address, not by text. An equal key stored elsewhere is merely
        // written again under a new number, but the strings must stay alive while this writer is
        // in use, or a reused address could name another text.
        const std::pair<const QChar*, qsizetype> place{k.constData(), k.size()};
        const auto known = mapKeys_.constFind(place);
        if (known != mapKeys_.cend()) {
          knownKey(*known);
        } else {
          const QByteArray text = k.toUtf8();
          mapKeys_.insert(place, newKey(text.constData(), text.size()));
        }
        if (!value(it.value())) return false;
      }
      endMap(at, quint32(members.size()));
      return true;
    }
    default:
      return false;
  }
}

namespace {

// A cursor over bytes it does not own; the block must outlive it. value() calls itself for items
// and members, and all nested maps share one key table.
class Unpacker {
 public:
  explicit Unpacker(const QByteArray& in) : p_(in.constData()), end_(in.constData() + in.size()) {}

  QVariant value() {
    switch (next()) {
      case kNull:
        return QVariant::fromValue(nullptr);
      case kFalse:
        return false;
      case kTrue:
        return true;
      case kInt:
        return raw<qint64>();
      case kDouble:
        return raw<double>();
      case kText:
        return text();
      case kUtf8:
        return utf8();
      case kList: {
        const quint32 n = raw<quint32>();
        QVariantList list;
        list.reserve(qMin(qsizetype(n), qsizetype(end_ - p_)));  // each item takes a byte or more
        // The end check stops a count larger than the block can hold from looping on invalid
        // items.
        for (quint32 i = 0; i < n && p_ < end_; ++i) list.append(value());
        return list;
      }
      case kMap: {
        const quint32 n = raw<quint32>();
        // Members come in the script's order, mostly the order of the
        // first item's keys: try where the last one went first.
        std::map<QString, QVariant> map;
        auto at = map.end();
        for (quint32 i = 0; i < n && p_ < end_; ++i) {
          // A copy: the value's own maps can add keys and move the table.
          const QString k = key();
          QVariant v = value();
          // The hint is the place after the last member. A wrong hint only costs a normal search,
          // and a repeated key keeps its last value.
          at = map.insert_or_assign(at == map.end() ? at : std::next(at), k, std::move(v));
        }
        return QVariantMap(std::move(map));
      }
      // Reached for kInvalid, for a key tag where a value belongs, and for an unknown tag.
      default:
        return QVariant();
    }
  }

 private:
  char next() { return p_ < end_ ? *p_++ : char(kInvalid); }

  template <typename T>
  T raw() {
    T x{};
    // With 3 bytes left, a qint64 reads as 0 and the cursor jumps to the end, so later reads
    // cannot pick up the leftover bytes out of step.
    if (end_ - p_ < qsizetype(sizeof x)) {
      p_ = end_;
      return x;
    }
    std::memcpy(&x, p_, sizeof x);
    p_ += sizeof x;
    return x;
  }

  // The next `bytes` bytes, or nothing (and the end) when fewer are left.
  const char* take(qsizetype bytes) {
    if (end_ - p_ < bytes) {
      p_ = end_;
      return nullptr;
    }
    const char* at = p_;
    p_ += bytes;
    return at;
  }

  QString text() {
    const qsizetype n = raw<quint32>();
    const char* at = take(n * qsizetype(sizeof(QChar)));
    // Checked before the string is allocated, so a false length cannot reserve memory for text
    // that is not there.
    if (!at) return QString();
    QString s(n, Qt::Uninitialized);
    std::memcpy(s.data(), at, size_t(n) * sizeof(QChar));
    return s;
  }

  QString utf8() {
    const qsizetype n = raw<quint32>();
    const char* at = take(n);
    return at ? QString::fromUtf8(at, n) : QString();
  }

  const QString& key() {
    // Any other tag is taken as a known key. A number not yet in the table gives the empty none_,
    // a member so that a reference to it can be returned.
    if (next() == kNewKey) {
      keys_.append(utf8());
      return keys_.last();
    }
    const quint32 number = raw<quint32>();
    return number < quint32(keys_.size()) ? keys_.at(number) : none_;
  }

  const char* p_;
  const char* end_;
  QList<QString> keys_;
  const QString none_;
};

}  // namespace

QVariant unpack(const QByteArray& bytes) {
  // The block was written on another processor: ask for all of it at once
  // rather than miss on each line in turn.
  for (qsizetype at = 0; at < bytes.size(); at += 64) __builtin_prefetch(bytes.constData() + at);
  // Reads the first value only; bytes after it are ignored.
  return Unpacker(bytes).value();
}

bool isPackedNull(const QByteArray& bytes) { return bytes.size() == 1 && bytes[0] == kNull; }

}  // namespace zeb::js
