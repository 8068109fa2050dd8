// JSON to and from QVariant, keeping integers and reals apart: "2" reads as
// qint64 and "2.0" as double, and a double is written with a fraction part
// ("2.0"), so a value keeps its kind across a write and a read. Qt's own
// JSON classes fold both to one number.
//
// Values: QVariantMap (objects, keys sorted), QVariantList, QString, qint64,
// double, bool, and a null QVariant of type std::nullptr_t for null.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QJsonValue>
#include <QVariant>

#include <optional>

namespace zeb::json {

// The value of a JSON text, or nothing when the text is not valid JSON.
// Integers outside the 64-bit range read as doubles.
std::optional<QVariant> parse(QByteArrayView text, QString* error = nullptr);

// One member of an object: its key and its value, or, for a long string, the
// string's JSON text instead (a view into the text read).
struct Member {
  QString key;
  QVariant value;
  QByteArrayView text;  // set: the value was checked, not decoded
};

// The members of a JSON object text, in their order (a key twice: twice);
// string values of at least `lazyBytes` of text come undecoded. Nothing when
// the text is not a valid JSON object.
std::optional<QList<Member>> parseObject(QByteArrayView text, qsizetype lazyBytes,
                                         QString* error = nullptr);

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
