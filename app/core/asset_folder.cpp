/*
 * Works out the asset folder afresh on every call, so the answer follows the engine that is
 * current at that moment.
 */
#include "core/asset_folder.h"

#include "nimo/engine.h"

namespace zeb {

QString assetsFolder() {
  if (auto* e = nimo::Engine::current()) return e->assetsPath();
  const QString env = qEnvironmentVariable("ZEB_ASSETS_DIR");
  if (!env.isEmpty()) return env;
  const QString install = qEnvironmentVariable("ZEB_INSTALL_DIR");
  return install.isEmpty() ? QString() : install + QStringLiteral("/data/assets");
}

QString assetPath(const QString& relative) {
  // The folder stands for "assets/" itself, so "assets/a.png" becomes "a.png"; 7 is the prefix's
  // length.
  const QString rel = relative.startsWith(QLatin1String("assets/")) ? relative.mid(7) : relative;
  return assetsFolder() + QLatin1Char('/') + rel;
}

}  // namespace zeb
