#include "core/json/json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVariantList>
#include <QVariantMap>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace zeb::json {

namespace {

class Parser {
 public:
  explicit Parser(QByteArrayView t) : s_(t.data()), n_(t.size()) {}

  std::optional<QVariant> run(QString* error) {
    QVariant v;
    ws();
    if (!value(v, 0)) return fail(error);
    ws();
    if (i_ != n_) {
      err_ = QStringLiteral("trailing characters");
      return fail(error);
    }
    return v;
  }

 private:
  std::optional<QVariant> fail(QString* error) {
    if (error) *error = QStringLiteral("%1 at offset %2").arg(err_).arg(i_);
    return std::nullopt;
  }
  void ws() {
    while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool lit(const char* word) {
    qsizetype k = 0;
    while (word[k]) {
      if (i_ + k >= n_ || s_[i_ + k] != word[k]) return false;
      ++k;
    }
    i_ += k;
    return true;
  }
  bool value(QVariant& out, int depth) {
    if (depth > 512) {
      err_ = QStringLiteral("nesting too deep");
      return false;
    }
    if (i_ >= n_) {
      err_ = QStringLiteral("unexpected end");
      return false;
    }
    const char c = s_[i_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      QString str;
      if (!string(str)) return false;
      out = str;
      return true;
    }
    if (c == 't' && lit("true")) return out = true, true;
    if (c == 'f' && lit("false")) return out = false, true;
    if (c == 'n' && lit("null")) return out = null(), true;
    if (c == '-' || (c >= '0' && c <= '9')) return number(out);
    err_ = QStringLiteral("unexpected character");
    return false;
  }
  bool object(QVariant& out, int depth) {
    ++i_;
    QVariantMap map;
    ws();
    if (i_ < n_ && s_[i_] == '}') {
      ++i_;
      out = map;
      return true;
    }
    for (;;) {
      ws();
      if (i_ >= n_ || s_[i_] != '"') {
        err_ = QStringLiteral("expected a key");
        return false;
      }
      QString key;
      if (!string(key)) return false;
      ws();
      if (i_ >= n_ || s_[i_] != ':') {
        err_ = QStringLiteral("expected ':'");
        return false;
      }
      ++i_;
      ws();
      QVariant v;
      if (!value(v, depth + 1)) return false;
      map.insert(key, v);
      ws();
      if (i_ < n_ && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < n_ && s_[i_] == '}') {
        ++i_;
        out = map;
        return true;
      }
      err_ = QStringLiteral("expected ',' or '}'");
      return false;
    }
  }
  bool array(QVariant& out, int depth) {
    ++i_;
    QVariantList list;
    ws();
    if (i_ < n_ && s_[i_] == ']') {
      ++i_;
      out = list;
      return true;
    }
    for (;;) {
      ws();
      QVariant v;
      if (!value(v, depth + 1)) return false;
      list.append(v);
      ws();
      if (i_ < n_ && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < n_ && s_[i_] == ']') {
        ++i_;
        out = list;
        return true;
      }
      err_ = QStringLiteral("expected ',' or ']'");
      return false;
    }
  }
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(char16_t& u) {
    if (i_ + 4 > n_) return false;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex(s_[i_ + k]);
      if (h < 0) return false;
      v = v * 16 + h;
    }
    i_ += 4;
    u = char16_t(v);
    return true;
  }
  bool string(QString& out) {
    ++i_;  // opening quote
    QByteArray raw;
    QString result;
    auto flush = [&]() {
      if (!raw.isEmpty()) {
        result += QString::fromUtf8(raw);
        raw.clear();
      }
    };
    while (i_ < n_) {
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        flush();
        out = result;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        err_ = QStringLiteral("control character in string");
        return false;
      }
      if (c != '\\') {
        raw.append(c);
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= n_) break;
      const char e = s_[i_++];
      switch (e) {
        case '"':
          raw.append('"');
          break;
        case '\\':
          raw.append('\\');
          break;
        case '/':
          raw.append('/');
          break;
        case 'b':
          raw.append('\b');
          break;
        case 'f':
          raw.append('\f');
          break;
        case 'n':
          raw.append('\n');
          break;
        case 'r':
          raw.append('\r');
          break;
        case 't':
          raw.append('\t');
          break;
        case 'u': {
          char16_t u;
          if (!hex4(u)) {
            err_ = QStringLiteral("bad \\u escape");
            return false;
          }
          flush();
          result += QChar(u);
          break;
        }
        default:
          err_ = QStringLiteral("bad escape");
          return false;
      }
    }
    err_ = QStringLiteral("unterminated string");
    return false;
  }
  bool number(QVariant& out) {
    const qsizetype start = i_;
    bool real = false;
    if (s_[i_] == '-') ++i_;
    if (i_ >= n_ || !(s_[i_] >= '0' && s_[i_] <= '9')) {
      err_ = QStringLiteral("bad number");
      return false;
    }
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < n_ && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ < n_ && s_[i_] == '.') {
      real = true;
      ++i_;
      if (i_ >= n_ || !(s_[i_] >= '0' && s_[i_] <= '9')) {
        err_ = QStringLiteral("bad number");
        return false;
      }
      while (i_ < n_ && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      real = true;
      ++i_;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= n_ || !(s_[i_] >= '0' && s_[i_] <= '9')) {
        err_ = QStringLiteral("bad number");
        return false;
      }
      while (i_ < n_ && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    const QByteArray text(s_ + start, i_ - start);
    if (!real) {
      bool ok = false;
      const qint64 v = text.toLongLong(&ok);
      if (ok) {
        out = QVariant::fromValue<qint64>(v);
        return true;
      }
    }
    // Locale-free: strtod would read "1.25" as 1 under a decimal-comma locale.
    double d = 0;
    const char* end = text.constData() + text.size();
    const auto [ptr, ec] = std::from_chars(text.constData(), end, d);
    if (ec == std::errc::result_out_of_range) {
      // Beyond a double: infinity for a huge magnitude, zero for a tiny one.
      const qsizetype e = text.indexOf('e') >= 0 ? text.indexOf('e') : text.indexOf('E');
      const bool tiny = e >= 0 && text.indexOf('-', e) > e;
      d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
      if (text.startsWith('-')) d = -d;
    } else if (ec != std::errc() || ptr != end) {
      err_ = QStringLiteral("bad number");
      return false;
    }
    out = d;
    return true;
  }

  const char* s_;
  qsizetype n_;
  qsizetype i_ = 0;
  QString err_;
};

void writeString(QByteArray& out, const QString& s) {
  out.append('"');
  for (QChar ch : s) {
    const char16_t c = ch.unicode();
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20) {
          out.append(QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0')).toLatin1());
        } else {
          out.append(QString(ch).toUtf8());
        }
    }
  }
  out.append('"');
}

// Surrogate pairs must be encoded together; QString(ch) of a lone half
// would be replaced, so strings are written through their UTF-8 form.
void writeStringUtf8(QByteArray& out, const QString& s) {
  bool simple = true;
  for (QChar ch : s)
    if (ch.isSurrogate()) {
      simple = false;
      break;
    }
  if (simple) return writeString(out, s);
  out.append('"');
  const QByteArray u = s.toUtf8();
  for (char c : u) {
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out.append(QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0')).toLatin1());
        else
          out.append(c);
    }
  }
  out.append('"');
}

void writeValue(QByteArray& out, const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
      out.append("null");
      return;
    case QMetaType::Bool:
      out.append(v.toBool() ? "true" : "false");
      return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
      out.append(QByteArray::number(v.toLongLong()));
      return;
    case QMetaType::ULongLong:
    case QMetaType::ULong:
      out.append(QByteArray::number(v.toULongLong()));
      return;
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = v.toDouble();
      if (!std::isfinite(d)) {
        out.append("null");
        return;
      }
      QByteArray t = QByteArray::number(d, 'g', 17);
      // Shortest text that reads back as the same double.
      for (int prec = 1; prec <= 17; ++prec) {
        QByteArray c = QByteArray::number(d, 'g', prec);
        if (c.toDouble() == d) {
          t = c;
          break;
        }
      }
      if (!t.contains('.') && !t.contains('e') && !t.contains('n') && !t.contains('i'))
        t.append(".0");
      out.append(t);
      return;
    }
    case QMetaType::QVariantMap: {
      const QVariantMap m = v.toMap();
      out.append('{');
      bool first = true;
      for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
        if (!first) out.append(',');
        first = false;
        writeStringUtf8(out, it.key());
        out.append(':');
        writeValue(out, it.value());
      }
      out.append('}');
      return;
    }
    case QMetaType::QVariantHash: {
      const QVariantHash h = v.toHash();
      QVariantMap m;
      for (auto it = h.constBegin(); it != h.constEnd(); ++it) m.insert(it.key(), it.value());
      writeValue(out, m);
      return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      const QVariantList l = v.toList();
      out.append('[');
      for (qsizetype k = 0; k < l.size(); ++k) {
        if (k) out.append(',');
        writeValue(out, l[k]);
      }
      out.append(']');
      return;
    }
    case QMetaType::QJsonValue:
      writeValue(out, fromQJson(v.toJsonValue()));
      return;
    case QMetaType::QJsonObject:
      writeValue(out, fromQJson(QJsonValue(v.toJsonObject())));
      return;
    case QMetaType::QJsonArray:
      writeValue(out, fromQJson(QJsonValue(v.toJsonArray())));
      return;
    default:
      writeStringUtf8(out, v.toString());
  }
}

}  // namespace

std::optional<QVariant> parse(QByteArrayView text, QString* error) {
  return Parser(text).run(error);
}

QByteArray write(const QVariant& value) {
  QByteArray out;
  writeValue(out, value);
  return out;
}

QVariant null() { return QVariant::fromValue(nullptr); }

bool isNull(const QVariant& v) { return !v.isValid() || v.typeId() == QMetaType::Nullptr; }

QJsonValue toQJson(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
      return QJsonValue(QJsonValue::Null);
    case QMetaType::QVariantMap: {
      QJsonObject o;
      const QVariantMap m = v.toMap();
      for (auto it = m.constBegin(); it != m.constEnd(); ++it) o.insert(it.key(), toQJson(*it));
      return o;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      QJsonArray a;
      for (const QVariant& e : v.toList()) a.append(toQJson(e));
      return a;
    }
    default:
      return QJsonValue::fromVariant(v);
  }
}

QVariant fromQJson(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      return null();
    case QJsonValue::Bool:
      return v.toBool();
    case QJsonValue::Double: {
      const QVariant n = v.toVariant();
      if (n.typeId() == QMetaType::LongLong) return n;
      return v.toDouble();
    }
    case QJsonValue::String:
      return v.toString();
    case QJsonValue::Array: {
      QVariantList l;
      for (const QJsonValue& e : v.toArray()) l.append(fromQJson(e));
      return l;
    }
    case QJsonValue::Object: {
      QVariantMap m;
      const QJsonObject o = v.toObject();
      for (auto it = o.constBegin(); it != o.constEnd(); ++it) m.insert(it.key(), fromQJson(*it));
      return m;
    }
  }
  return null();
}

}  // namespace zeb::json
