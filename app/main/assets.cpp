#include "main/assets.h"

#include "nimo/engine.h"

#include <QQmlEngine>

namespace zeb {

Assets* Assets::create(QQmlEngine*, QJSEngine*) { return new Assets(); }

QString Assets::folder() {
  if (auto* e = nimo::Engine::current()) return e->assetsPath();
  const QString env = qEnvironmentVariable("ZEB_ASSETS_DIR");
  if (!env.isEmpty()) return env;
  const QString install = qEnvironmentVariable("ZEB_INSTALL_DIR");
  return install.isEmpty() ? QString() : install + QStringLiteral("/data/assets");
}

QString Assets::path(const QString& relative) {
  const QString rel = relative.startsWith(QLatin1String("assets/")) ? relative.mid(7) : relative;
  return folder() + QLatin1Char('/') + rel;
}

QUrl Assets::url(const QString& relative) const { return QUrl::fromLocalFile(path(relative)); }

}  // namespace zeb
