// JSON fixtures written inline in tests.
#pragma once

#include "core/json/json.h"

#include <QByteArray>
#include <QVariantMap>
#include <QtGlobal>

namespace zeb::test {

// The object a fixture's JSON text holds; a broken fixture ends the test run.
inline QVariantMap obj(const QByteArray& json) {
  const auto v = json::parse(json);
  if (!v || v->typeId() != QMetaType::QVariantMap) qFatal("bad fixture %s", json.constData());
  return v->toMap();
}

}  // namespace zeb::test
