#include "main/assets.h"

#include "core/asset_folder.h"

namespace zeb {

Assets* Assets::create(QQmlEngine*, QJSEngine*) { return new Assets(); }

QUrl Assets::url(const QString& relative) const { return QUrl::fromLocalFile(assetPath(relative)); }

}  // namespace zeb
