/*
 * Reads loosely typed JSON values as texts, integers, reals and dates under fixed rules. Lookups
 * go through firstOf, which treats null like a missing key, and the converters then either return
 * nothing, return a default or throw JsonReadError, as each caller needs. The text form made by
 * text() is also the input of parseInt, so how a real is written decides whether it can pass as an
 * integer.
 */
#include "data/models/json_read.h"

#include "core/json/json.h"

#include <QTimeZone>

#include <cmath>
#include <limits>

namespace zeb::jr {

bool isNull(const QVariant& v) { return !v.isValid() || json::isNull(v); }

// Booleans are left out, so true never reads as 1.
bool isInteger(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

bool isReal(const QVariant& v) {
  return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

bool isNumber(const QVariant& v) { return isInteger(v) || isReal(v); }
bool isString(const QVariant& v) { return v.typeId() == QMetaType::QString; }
bool isBool(const QVariant& v) { return v.typeId() == QMetaType::Bool; }
bool isMap(const QVariant& v) { return v.typeId() == QMetaType::QVariantMap; }
// A QStringList has its own type id and must be named beside QVariantList.
bool isList(const QVariant& v) {
  return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}
// 1 and "true" are neither isTrue nor isFalse; both need a real boolean.
bool isTrue(const QVariant& v) { return isBool(v) && v.toBool(); }
bool isFalse(const QVariant& v) { return isBool(v) && !v.toBool(); }

bool present(const QVariantMap& m, const QString& key) {
  const auto it = m.constFind(key);
  return it != m.constEnd() && !isNull(*it);
}

// Key order is priority, and a null gives way to the next key: with a null under the first and 2
// under the second, the result is 2. An empty string counts as found.
std::optional<QVariant> firstOf(const QVariantMap& m, Keys keys) {
  for (const char* k : keys) {
    const auto it = m.constFind(QString::fromUtf8(k));
    if (it != m.constEnd() && !isNull(*it)) return *it;
  }
  return std::nullopt;
}

std::optional<QVariant> get(const QVariantMap& m, const char* key) { return firstOf(m, {key}); }

namespace {

QString realText(double d) {
  // NaN fails every comparison below and would end up in the exponent branch, so it is handled
  // first.
  if (std::isnan(d)) return QStringLiteral("NaN");
  if (std::isinf(d)) return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  const double a = std::fabs(d);
  // Zero is named separately because it lies below the 1e-6 limit. Within the range 5 gives "5.0";
  // 1e21 is outside and gives "1.0e+21".
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    QString s = QString::number(d, 'f', QLocale::FloatingPointShortest);
    if (!s.contains(u'.')) s += QStringLiteral(".0");
    return s;
  }
  // Exponent form for very large and very small magnitudes; the mantissa keeps a
  // fraction part so the text still reads as a real.
  QString s = QString::number(d, 'e', QLocale::FloatingPointShortest);
  const qsizetype e = s.indexOf(u'e');
  if (e > 0 && !s.left(e).contains(u'.')) s.insert(e, QStringLiteral(".0"));
  return s;
}

}  // namespace

QString text(const QVariant& v) {
  if (isNull(v)) return QStringLiteral("null");
  if (isString(v)) return v.toString();
  if (isBool(v)) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  // Unsigned values are written as such, since toLongLong would turn those above 2^63 - 1
  // negative.
  if (v.typeId() == QMetaType::ULongLong || v.typeId() == QMetaType::ULong ||
      v.typeId() == QMetaType::UInt)
    return QString::number(v.toULongLong());
  if (isInteger(v)) return QString::number(v.toLongLong());
  if (isReal(v)) return realText(v.toDouble());
  if (isMap(v) || isList(v)) return QString::fromUtf8(json::write(v));
  return v.toString();
}

// Absent stays absent here instead of becoming the word "null".
std::optional<QString> text(const std::optional<QVariant>& v) {
  if (!v) return std::nullopt;
  return text(*v);
}

std::optional<QString> textOf(const QVariantMap& m, Keys keys) { return text(firstOf(m, keys)); }

QString textOr(const QVariantMap& m, Keys keys, const QString& fallback) {
  const auto t = textOf(m, keys);
  return t ? *t : fallback;
}

// Accepts one sign and ASCII digits after trimming: " +12 " gives 12, while "12.0", "1e3" and "-"
// give nothing.
std::optional<qint64> parseInt(const QString& s) {
  const QString t = s.trimmed();
  if (t.isEmpty()) return std::nullopt;
  qsizetype i = 0;
  if (t[0] == u'+' || t[0] == u'-') i = 1;
  if (i == t.size()) return std::nullopt;
  for (qsizetype k = i; k < t.size(); ++k)
    if (t[k] < u'0' || t[k] > u'9') return std::nullopt;
  bool ok = false;
  const qint64 n = t.toLongLong(&ok, 10);
  // The digits are already checked, so this catches numbers too large for 64 bits, such as
  // 9223372036854775808.
  if (!ok) return std::nullopt;
  return n;
}

namespace {

// Drops the fraction towards zero, so -2.7 gives -2. The range is tested before the cast because
// casting a double that does not fit is undefined behaviour.
std::optional<qint64> truncated(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  const double t = std::trunc(d);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
  return static_cast<qint64>(t);
}

std::optional<qint64> integerOf(const QVariant& v) {
  if (v.typeId() == QMetaType::ULongLong || v.typeId() == QMetaType::ULong) {
    const qulonglong u = v.toULongLong();
    // Refused rather than wrapped to a negative number.
    if (u > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(u);
  }
  return v.toLongLong();
}

}  // namespace

// A real is truncated but its text is not: 7.9 gives 7, "7.9" gives nothing.
std::optional<qint64> intFromNumberOrText(const std::optional<QVariant>& v) {
  if (!v || isNull(*v)) return std::nullopt;
  if (isInteger(*v)) return integerOf(*v);
  if (isReal(*v)) return truncated(v->toDouble());
  return parseInt(text(*v));
}

// Unlike intFromNumberOrText, a real goes through its text here, so 7.0 becomes "7.0" and yields
// 0, as does anything missing or unreadable.
qint64 intFromIntOrText(const std::optional<QVariant>& v) {
  if (!v || isNull(*v)) return 0;
  if (isInteger(*v)) return integerOf(*v).value_or(0);
  return parseInt(text(*v)).value_or(0);
}

std::optional<double> strictNumber(const std::optional<QVariant>& v, const char* what) {
  if (!v || isNull(*v)) return std::nullopt;
  // Text is not parsed, so even "5" throws; only missing and null pass as absent.
  if (!isNumber(*v))
    throw JsonReadError(QStringLiteral("%1: se esperaba un número, no %2")
                            .arg(QString::fromUtf8(what), QString::fromUtf8(v->typeName())));
  return v->toDouble();
}

std::optional<qint64> strictInt(const std::optional<QVariant>& v, const char* what) {
  if (!v || isNull(*v)) return std::nullopt;
  if (isInteger(*v)) {
    const auto n = integerOf(*v);
    if (n) return n;
    throw JsonReadError(QStringLiteral("%1: número fuera de rango").arg(QString::fromUtf8(what)));
  }
  const auto d = strictNumber(v, what);
  // Nulls returned earlier and non-numbers threw in strictNumber, so d holds a value. 12.9 gives
  // 12.
  const auto n = truncated(*d);
  if (!n)
    throw JsonReadError(QStringLiteral("%1: número fuera de rango").arg(QString::fromUtf8(what)));
  return n;
}

QStringList textList(const QVariant& v) {
  QStringList out;
  // A lone string is not wrapped into a list; it gives an empty one.
  if (!isList(v)) return out;
  const QVariantList list = v.toList();
  out.reserve(list.size());
  for (const QVariant& e : list) out.append(text(e));
  return out;
}

QString writeDate(const QDateTime& t) {
  // Only UTC times carry a Z; times with another offset are converted to local time and written
  // without a zone, which readDate reads back as local.
  const bool utc = t.timeSpec() == Qt::UTC;
  const QDateTime local = utc ? t : t.toLocalTime();
  QString s = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  if (utc) s += u'Z';
  return s;
}

std::optional<QDateTime> readDate(const QString& s) {
  const QString t = s.trimmed();
  if (t.isEmpty()) return std::nullopt;
  QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
  if (!d.isValid()) return std::nullopt;
  // A time with a zone or offset is normalised to UTC, so 10:00 at +02:00 becomes 08:00 UTC; one
  // without stays local.
  if (d.timeSpec() != Qt::LocalTime) return d.toUTC();
  return d;
}

}  // namespace zeb::jr
