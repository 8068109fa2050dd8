/*
 * Turns JSON text into QVariant trees and back. Reading is a recursive descent over a borrowed
 * byte view: parse() and parseObject() each make a Parser for one call, whose methods share a
 * cursor and an error text. Writing recurses over the value and appends to one QByteArray, with
 * strings copied in runs. The conversions at the end bridge to Qt's JSON classes, and the writer
 * uses one of them for values that already hold such a type.
 */
#include "core/json/json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringEncoder>
#include <QVariantList>
#include <QVariantMap>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace zeb::json {

namespace {

// Each reading method expects the cursor on the first byte of its token and leaves it just past
// the last one. On failure it returns false with err_ set and the cursor near the fault, which is
// what the reported offset shows. One object serves one text, because nothing resets the cursor.
class Parser {
 public:
  explicit Parser(QByteArrayView t) : s_(t.data()), n_(t.size()) {}

  std::optional<QVariant> run(QString* error) {
    QVariant v;
    ws();
    if (!value(v, 0)) return fail(error);
    ws();
    // One value must fill the whole text: "1 2" stops here with the cursor on the 2.
    if (i_ != n_) {
      err_ = QStringLiteral("trailing characters");
      return fail(error);
    }
    return v;
  }

  // Walks the outer object itself rather than through object(), because a QVariantMap would lose
  // the order of the members and merge repeated keys. Nested values still go through value().
  std::optional<QList<Member>> members(qsizetype lazyBytes, QString* error) {
    QList<Member> out;
    ws();
    if (i_ >= n_ || s_[i_] != '{') {
      err_ = QStringLiteral("expected an object");
      return failed(error);
    }
    ++i_;
    ws();
    if (i_ < n_ && s_[i_] == '}') {
      ++i_;
    } else {
      for (;;) {
        ws();
        Member m;
        if (i_ >= n_ || s_[i_] != '"') {
          err_ = QStringLiteral("expected a key");
          return failed(error);
        }
        if (!string(m.key)) return failed(error);
        ws();
        if (i_ >= n_ || s_[i_] != ':') {
          err_ = QStringLiteral("expected ':'");
          return failed(error);
        }
        ++i_;
        ws();
        const qsizetype start = i_;
        // The string is first checked without decoding, only to learn its length in the text. That
        // length includes the quotes and counts escapes as written, so "abc" measures 5 bytes and
        // stays undecoded when lazyBytes is 5 or less.
        if (i_ < n_ && s_[i_] == '"') {
          if (!skipString()) return failed(error);
          if (i_ - start >= lazyBytes) {
            // The view keeps both quotes, so it is a complete JSON text that parse() can decode
            // later. It points into the caller's buffer and is valid only as long as that is.
            m.text = QByteArrayView(s_ + start, i_ - start);
          } else {
            // Short enough to decode: go back to the opening quote, where string() expects the
            // cursor.
            i_ = start;
            QString text;
            if (!string(text)) return failed(error);
            m.value = text;
          }
        } else if (!value(m.value, 1)) {
          return failed(error);
        }
        out.append(std::move(m));
        ws();
        if (i_ < n_ && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < n_ && s_[i_] == '}') {
          ++i_;
          break;
        }
        err_ = QStringLiteral("expected ',' or '}'");
        return failed(error);
      }
    }
    ws();
    if (i_ != n_) {
      err_ = QStringLiteral("trailing characters");
      return failed(error);
    }
    return out;
  }

 private:
  // Lets members() return fail()'s outcome although its own optional holds another type: nullopt
  // converts to either.
  std::nullopt_t failed(QString* error) {
    fail(error);
    return std::nullopt;
  }
  // The offset counts bytes of UTF-8, not characters.
  std::optional<QVariant> fail(QString* error) {
    if (error) *error = QStringLiteral("%1 at offset %2").arg(err_).arg(i_);
    return std::nullopt;
  }
  void ws() {
    while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // The cursor moves only on a full match, so a misspelt word is reported at its first letter.
  // What follows the word is left to the caller: "truex" matches here and fails on the x.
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
    // Bounds the recursion, so deeply nested input gives an error instead of exhausting the stack.
    // The outermost value has depth 0, so 513 arrays inside one another still parse and a 514th
    // fails.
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
    // The comma operator stores the value first and then returns true.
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
    // The empty object is settled before the loop, because the loop demands a key on each pass.
    // That also makes a trailing comma, as in {"a":1,}, an error.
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
      // insert() replaces an earlier value, so {"a":1,"a":2} yields 2.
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
    // As with objects, emptiness is settled first, so that "[1,]" fails in value() on the bracket.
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
  // Reads four hex digits as one UTF-16 code unit and moves the cursor only if all four are valid.
  // "00e9" runs through 0, 0, 14 and 14 * 16 + 9 = 233, which is 0xE9.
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
    ++i_;            // opening quote
    QByteArray raw;  // UTF-8 of what follows the last escaped code unit
    QString result;
    auto flush = [&]() {
      if (raw.isEmpty()) return;
      if (result.isEmpty())
        result = QString::fromUtf8(raw);
      else
        result += QString::fromUtf8(raw);
      raw.clear();
    };
    while (i_ < n_) {
      // Plain characters are taken as one run, never one by one.
      const qsizetype run = i_;
      while (i_ < n_ && s_[i_] != '"' && s_[i_] != '\\' &&
             static_cast<unsigned char>(s_[i_]) >= 0x20)
        ++i_;
      // Both buffers empty means nothing came before this run, so the string is this run alone.
      // For "" the result is a null QString, which compares equal to an empty one.
      if (i_ < n_ && s_[i_] == '"' && raw.isEmpty() && result.isEmpty()) {
        // No escape: straight from the text, no copy between.
        out = i_ > run ? QString::fromUtf8(s_ + run, i_ - run) : QString();
        ++i_;
        return true;
      }
      // The run is stored before the byte that ended it is handled, which keeps the text in order.
      raw.append(s_ + run, i_ - run);
      if (i_ >= n_) break;
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        flush();
        out = result;
        return true;
      }
      if (c != '\\') {
        err_ = QStringLiteral("control character in string");
        return false;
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
  // Checks a string as string() reads it, keeping nothing.
  bool skipString() {
    ++i_;  // opening quote
    while (i_ < n_) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) {
        err_ = QStringLiteral("control character in string");
        return false;
      }
      if (c != '\\') continue;
      if (i_ >= n_) break;
      const char e = s_[i_++];
      char16_t u;
      // The byte after the backslash is already consumed, so an escaped quote cannot end the
      // string. For 'u', hex4() also steps over the digits.
      const bool known = e == 'u' ? hex4(u)
                                  : e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' ||
                                        e == 'n' || e == 'r' || e == 't';
      if (!known) {
        err_ = QStringLiteral("bad escape");
        return false;
      }
    }
    err_ = QStringLiteral("unterminated string");
    return false;
  }
  // Checks the JSON grammar by hand and only then converts the text, since the conversion
  // functions accept forms that JSON does not. A fraction or an exponent makes the value a double,
  // even for "2.0" or "1e2".
  bool number(QVariant& out) {
    const qsizetype start = i_;
    bool real = false;
    if (s_[i_] == '-') ++i_;
    if (i_ >= n_ || !(s_[i_] >= '0' && s_[i_] <= '9')) {
      err_ = QStringLiteral("bad number");
      return false;
    }
    // A leading zero stands alone: for "012" the number ends after the 0, and the caller rejects
    // the 1 that follows.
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
    // An integer that does not fit falls through to the double conversion: 9223372036854775807
    // stays a qint64, and 9223372036854775808 becomes a double.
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
      // The search starts at the exponent, so the number's own sign is not mistaken for the
      // exponent's: "1e-400" gives zero, and "-1e400" gives negative infinity.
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

  // Borrowed and not necessarily NUL-terminated, so each read is checked against n_ first.
  const char* s_;
  qsizetype n_;
  qsizetype i_ = 0;
  QString err_;
};

// Converted straight into `out`; each run on its own (a lone surrogate
// becomes a replacement character, as it did in a whole-text conversion).
void appendUtf8(QByteArray& out, QStringView run) {
  if (run.isEmpty()) return;
  // A long run through a copy of its own: the room for its worst case stays off `out`.
  if (run.size() > 4096) {
    out.append(run.toUtf8());
    return;
  }
  // Stateless, so a lone surrogate at the end of a run is converted at once instead of waiting for
  // a further call.
  QStringEncoder utf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
  const qsizetype used = out.size();
  // Grows the buffer to the worst case, encodes in place and then cuts it back to the bytes really
  // written.
  out.resize(used + utf8.requiredSpace(run.size()));
  char* end = utf8.appendToBuffer(out.data() + used, run);
  out.resize(end - out.constData());
}

// Characters that need no escape go out as whole runs, never one by one (a
// 50 MB value took seconds). A run ends only at an ASCII character, so
// surrogate pairs stay together.
void writeString(QByteArray& out, QStringView s) {
  out.append('"');
  qsizetype pending = 0;  // start of the characters not yet written
  for (qsizetype i = 0; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    const char* escape = nullptr;
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      default:
        if (c >= 0x20) continue;
    }
    // Writes the run before the special character and restarts after it. For a"b the quote is at
    // index 1: a goes out, then the escape, and pending becomes 2, so b is left for the call after
    // the loop.
    appendUtf8(out, s.sliced(pending, i - pending));
    pending = i + 1;
    if (escape)
      out.append(escape);
    else
      out.append(QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0')).toLatin1());
  }
  appendUtf8(out, s.sliced(pending));
  out.append('"');
}

// Appends the JSON text of the value to out and calls itself for nested values. Numbers are sorted
// by their stored type, not their magnitude, so that a double never comes out looking like an
// integer.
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
    // Kept apart from the signed types because values above 9223372036854775807 do not fit a
    // qint64.
    case QMetaType::ULongLong:
    case QMetaType::ULong:
      out.append(QByteArray::number(v.toULongLong()));
      return;
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = v.toDouble();
      // JSON has no notation for infinity or NaN.
      if (!std::isfinite(d)) {
        out.append("null");
        return;
      }
      QByteArray t = QByteArray::number(d, 'g', 17);
      // Shortest text that reads back as the same double.
      for (int prec = 1; prec <= 17; ++prec) {
        // 17 significant digits are enough for any finite double, so the loop finds a match by
        // then. 0.1 already matches at one digit, and 100.0 does too, as "1e+02".
        QByteArray c = QByteArray::number(d, 'g', prec);
        if (c.toDouble() == d) {
          t = c;
          break;
        }
      }
      // A bare "2" would read back as an integer, so it becomes "2.0". Text with an exponent needs
      // nothing added, because number() takes that as a double too.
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
        writeString(out, it.key());
        out.append(':');
        writeValue(out, it.value());
      }
      out.append('}');
      return;
    }
    case QMetaType::QVariantHash: {
      const QVariantHash h = v.toHash();
      QVariantMap m;
      // A hash has no fixed order; going through a map sorts the keys, so equal hashes give the
      // same text.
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
      writeString(out, v.toString());
  }
}

}  // namespace

// The result owns its data, so the text may be freed afterwards.
std::optional<QVariant> parse(QByteArrayView text, QString* error) {
  return Parser(text).run(error);
}

// Members left undecoded point into the text, which must therefore outlive the returned list.
std::optional<QList<Member>> parseObject(QByteArrayView text, qsizetype lazyBytes, QString* error) {
  return Parser(text).members(lazyBytes, error);
}

QByteArray write(const QVariant& value) {
  QByteArray out;
  writeValue(out, value);
  return out;
}

// Holds a nullptr so that a JSON null is a valid QVariant, distinct from a default-constructed
// one; isNull() accepts both.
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
    // Undefined has no JSON form and is folded into null.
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
  // Reached only by a type outside the cases above.
  return null();
}

}  // namespace zeb::json
