#include "data/services/js/packed_value.h"

#include <QHash>
#include <QList>

#include <cstring>

namespace zeb::js {

namespace {

// One tag byte per value; a map's keys are written once and then referred
// to by number, since the items of a list repeat them.
enum Tag : char {
  kInvalid,
  kNull,
  kFalse,
  kTrue,
  kInt,
  kDouble,
  kString,
  kList,
  kMap,
  kNewKey,
  kKnownKey,
};

class Packer {
 public:
  explicit Packer(qsizetype limit) : limit_(limit) { out_.reserve(4096); }

  bool value(const QVariant& v) {
    switch (v.typeId()) {
      case QMetaType::UnknownType:
        return tag(kInvalid);
      case QMetaType::Nullptr:
        return tag(kNull);
      case QMetaType::Bool:
        return tag(*static_cast<const bool*>(v.constData()) ? kTrue : kFalse);
      case QMetaType::LongLong:
        return tag(kInt) && raw(*static_cast<const qint64*>(v.constData()));
      case QMetaType::Double:
        return tag(kDouble) && raw(*static_cast<const double*>(v.constData()));
      case QMetaType::QString:
        return tag(kString) && text(*static_cast<const QString*>(v.constData()));
      case QMetaType::QVariantList: {
        const auto& list = *static_cast<const QVariantList*>(v.constData());
        if (!tag(kList) || !raw(quint32(list.size()))) return false;
        for (const QVariant& e : list)
          if (!value(e)) return false;
        return true;
      }
      case QMetaType::QVariantMap: {
        const auto& map = *static_cast<const QVariantMap*>(v.constData());
        if (!tag(kMap) || !raw(quint32(map.size()))) return false;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
          if (!key(it.key()) || !value(it.value())) return false;
        return true;
      }
      default:
        return false;
    }
  }

  QByteArray take() { return std::move(out_); }

 private:
  bool fits(qsizetype n) const { return out_.size() + n <= limit_; }

  bool tag(Tag t) {
    if (!fits(1)) return false;
    out_.append(char(t));
    return true;
  }

  template <typename T>
  bool raw(const T& x) {
    if (!fits(qsizetype(sizeof x))) return false;
    out_.append(reinterpret_cast<const char*>(&x), qsizetype(sizeof x));
    return true;
  }

  bool text(const QString& s) {
    const qsizetype bytes = s.size() * qsizetype(sizeof(QChar));
    if (!raw(quint32(s.size())) || !fits(bytes)) return false;
    out_.append(reinterpret_cast<const char*>(s.constData()), bytes);
    return true;
  }

  // Equal keys of one reading share their text, so its place names them
  // (with its length: raw texts can share a start).
  bool key(const QString& k) {
    const std::pair<const QChar*, qsizetype> at{k.constData(), k.size()};
    const auto it = keys_.constFind(at);
    if (it != keys_.cend()) return tag(kKnownKey) && raw(*it);
    keys_.insert(at, quint32(keys_.size()));
    return tag(kNewKey) && text(k);
  }

  qsizetype limit_;
  QByteArray out_;
  QHash<std::pair<const QChar*, qsizetype>, quint32> keys_;
};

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
      case kString:
        return text();
      case kList: {
        const quint32 n = raw<quint32>();
        QVariantList list;
        list.reserve(qMin(qsizetype(n), qsizetype(end_ - p_)));  // each item takes a byte or more
        for (quint32 i = 0; i < n && p_ < end_; ++i) list.append(value());
        return list;
      }
      case kMap: {
        const quint32 n = raw<quint32>();
        QVariantMap map;
        for (quint32 i = 0; i < n && p_ < end_; ++i) {
          const QString k = key();
          // Written in key order: each goes at the end.
          map.insert(map.cend(), k, value());
        }
        return map;
      }
      default:
        return QVariant();
    }
  }

 private:
  char next() { return p_ < end_ ? *p_++ : char(kInvalid); }

  template <typename T>
  T raw() {
    T x{};
    if (end_ - p_ < qsizetype(sizeof x)) {
      p_ = end_;
      return x;
    }
    std::memcpy(&x, p_, sizeof x);
    p_ += sizeof x;
    return x;
  }

  QString text() {
    const qsizetype n = raw<quint32>();
    const qsizetype bytes = n * qsizetype(sizeof(QChar));
    if (end_ - p_ < bytes) {
      p_ = end_;
      return QString();
    }
    QString s(n, Qt::Uninitialized);
    std::memcpy(s.data(), p_, size_t(bytes));
    p_ += bytes;
    return s;
  }

  QString key() {
    if (next() == kNewKey) {
      keys_.append(text());
      return keys_.last();
    }
    return keys_.value(raw<quint32>());
  }

  const char* p_;
  const char* end_;
  QList<QString> keys_;
};

}  // namespace

std::optional<QByteArray> pack(const QVariant& v, qsizetype limit) {
  Packer packer(limit);
  if (!packer.value(v)) return std::nullopt;
  return packer.take();
}

QVariant unpack(const QByteArray& bytes) {
  // The block was written on another processor: ask for all of it at once
  // rather than miss on each line in turn.
  for (qsizetype at = 0; at < bytes.size(); at += 64) __builtin_prefetch(bytes.constData() + at);
  return Unpacker(bytes).value();
}

}  // namespace zeb::js
