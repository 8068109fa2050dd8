// Strict readers for the party backend's rows: a required text must be a
// string, a typed column must hold its kind, a row time must be ISO-8601.
// Each refusal is a JsonReadError naming the column.
#pragma once

#include "data/models/json_read.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace zeb::party {

QString requiredText(const QVariantMap& row, const char* key);
std::optional<QString> optionalText(const QVariantMap& row, const char* key);
QString textOrDefault(const QVariantMap& row, const char* key, const QString& fallback);
std::optional<qint64> optionalInt(const QVariantMap& row, const char* key);
// The value's text form; refused when absent.
QString idText(const QVariantMap& row, const char* key);
QDateTime requiredTime(const QVariantMap& row, const char* key);

// The current instant as the backend compares it: UTC with its designator.
QString nowUtcText();

}  // namespace zeb::party
