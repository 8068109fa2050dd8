// JSON to and from QVariant, keeping integers and reals apart: "2" reads as
// qint64 and "2.0" as double, and a double is written with a fraction part
// ("2.0"), so a value keeps its kind across a write and a read. Qt's own
// JSON classes fold both to one number.
//
// Values: QVariantMap (objects, keys sorted), QVariantList, QString, qint64,
// double, bool, and a null QVariant of type std::nullptr_t for null.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QVariant>

#include <optional>

namespace zeb::json {

// The value of a JSON text, or nothing when the text is not valid JSON.
// Integers outside the 64-bit range read as doubles.
std::optional<QVariant> parse(QByteArrayView text, QString* error = nullptr);

// The JSON text of a value. Unknown types are written as their string form;
// non-finite doubles as null.
QByteArray write(const QVariant& value);

// A null JSON value.
QVariant null();
bool isNull(const QVariant& v);

// Conversions for code that talks to Qt's JSON classes.
QJsonValue toQJson(const QVariant& v);
QVariant fromQJson(const QJsonValue& v);

}  // namespace zeb::json
