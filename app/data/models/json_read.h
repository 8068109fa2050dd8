// Loose reading of the JSON that repositories and addons send. Values come
// from zeb::json::parse (qint64 and double kept apart) as QVariant; other
// integer and real kinds a caller may hand in are treated alike.
#pragma once

#include "core/errors.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <initializer_list>
#include <optional>

namespace zeb {

// A record reader met a value it must refuse (a strict number of another type,
// a map where a list is required, ...).
class JsonReadError : public Error {
  using Error::Error;
};

namespace jr {

using Keys = std::initializer_list<const char*>;

bool isNull(const QVariant& v);  // invalid, or JSON null
bool isInteger(const QVariant& v);
bool isReal(const QVariant& v);
bool isNumber(const QVariant& v);
bool isString(const QVariant& v);
bool isBool(const QVariant& v);
bool isMap(const QVariant& v);
bool isList(const QVariant& v);
// Exactly the boolean true (not the text "true", not 1).
bool isTrue(const QVariant& v);
bool isFalse(const QVariant& v);

// The object holds the key with a value other than null.
bool present(const QVariantMap& m, const QString& key);
// The value of the first present key, in order.
std::optional<QVariant> firstOf(const QVariantMap& m, Keys keys);
std::optional<QVariant> get(const QVariantMap& m, const char* key);

// The text of a value: a string unchanged, an integer in decimal, a real in
// its shortest form with a fraction part (2.0 -> "2.0"), "true"/"false",
// null as "null"; lists and objects as their JSON text.
QString text(const QVariant& v);
std::optional<QString> text(const std::optional<QVariant>& v);
// Text of the first present key.
std::optional<QString> textOf(const QVariantMap& m, Keys keys);
QString textOr(const QVariantMap& m, Keys keys, const QString& fallback);

// A number's integer part (towards zero), else the text parsed as a decimal
// integer; nothing for null, absent or unparsable.
std::optional<qint64> intFromNumberOrText(const std::optional<QVariant>& v);
// An integer unchanged, any other present value its text parsed (0 when that
// fails, so the real 2.0 gives 0); absent gives 0.
qint64 intFromIntOrText(const std::optional<QVariant>& v);
// Decimal integer text, optional sign, surrounding blanks allowed.
std::optional<qint64> parseInt(const QString& s);

// A strict number: nothing when absent, the number when a number, and a
// JsonReadError naming `what` for any other type.
std::optional<double> strictNumber(const std::optional<QVariant>& v, const char* what);
// The same, as its integer part.
std::optional<qint64> strictInt(const std::optional<QVariant>& v, const char* what);

// The text of every element of a list; empty for anything else.
QStringList textList(const QVariant& v);

// Local date-time as ISO-8601 without a zone ("2024-05-01T10:00:00.000");
// a time held in UTC is written with a trailing "Z".
QString writeDate(const QDateTime& t);
// ISO-8601 text read back; a zone designator gives a UTC time. Nothing when
// the text is not a date-time.
std::optional<QDateTime> readDate(const QString& s);

}  // namespace jr
}  // namespace zeb
