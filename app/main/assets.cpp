/*
 * Gives QML two kinds of URL for an asset: a direct file URL, or an image URL whose provider picks
 * and decodes the icon.
 */
#include "main/assets.h"

#include "core/asset_folder.h"
#include "main/asset_icon_provider.h"

namespace zeb {

Assets* Assets::create(QQmlEngine*, QJSEngine*) { return new Assets(); }

QUrl Assets::url(const QString& relative) const { return QUrl::fromLocalFile(assetPath(relative)); }

QUrl Assets::icon(const QString& name) const {
  return QUrl(QStringLiteral("image://%1/%2").arg(QLatin1String(AssetIconProvider::kName), name));
}

}  // namespace zeb
