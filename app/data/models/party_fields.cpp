/*
 * Reads one column of a backend row, giving back a typed value or throwing a JsonReadError whose
 * text starts with the column name. The readers are stacked: textOrDefault and requiredText go
 * through optionalText, and requiredTime through requiredText, so a number in a text column is
 * refused by the four of them. idText is the lenient one and takes other kinds of value.
 */
#include "data/models/party_fields.h"

namespace zeb::party {

namespace {

JsonReadError refused(const char* key, const QString& why) {
  return JsonReadError(QString::fromUtf8(key) + QStringLiteral(": ") + why);
}

}  // namespace

QString requiredText(const QVariantMap& row, const char* key) {
  const auto t = optionalText(row, key);
  if (!t) throw refused(key, QStringLiteral("falta el texto"));
  return *t;
}

std::optional<QString> optionalText(const QVariantMap& row, const char* key) {
  const auto v = jr::get(row, key);
  if (!v) return std::nullopt;
  if (!jr::isString(*v)) throw refused(key, QStringLiteral("se esperaba un texto"));
  return v->toString();
}

// The fallback stands in for an absent column; a value of another type still throws.
QString textOrDefault(const QVariantMap& row, const char* key, const QString& fallback) {
  return optionalText(row, key).value_or(fallback);
}

std::optional<qint64> optionalInt(const QVariantMap& row, const char* key) {
  return jr::strictInt(jr::get(row, key), key);
}

// An id sent as the number 42 is accepted here and becomes "42".
QString idText(const QVariantMap& row, const char* key) {
  const auto v = jr::get(row, key);
  if (!v) throw refused(key, QStringLiteral("falta"));
  return jr::text(*v);
}

QDateTime requiredTime(const QVariantMap& row, const char* key) {
  const QString t = requiredText(row, key);
  const auto d = jr::readDate(t);
  if (!d) throw refused(key, QStringLiteral("fecha no válida: ") + t);
  return *d;
}

QString nowUtcText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

}  // namespace zeb::party
