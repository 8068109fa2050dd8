// The asset folder beside the module, as plain functions for every layer.
#pragma once

#include <QString>

namespace zeb {

// The engine's asset folder, else $ZEB_ASSETS_DIR, else $ZEB_INSTALL_DIR/data/assets (tests).
QString assetsFolder();
// A file of the asset folder; a leading "assets/" is accepted.
QString assetPath(const QString& relative);

}  // namespace zeb
