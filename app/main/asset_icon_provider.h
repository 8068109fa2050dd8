// Icons of the asset folder for QML, decoded from the entry of the icon file
// that suits the size asked for: `Assets.icon("app_icon.ico")`.
#pragma once

#include <QQuickImageProvider>

namespace zeb {

class AssetIconProvider : public QQuickImageProvider {
 public:
  static constexpr const char* kName = "asseticon";
  AssetIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// Of an icon file's entry sizes, the one to decode for `wanted` (a side of 0
// or less asks for nothing; neither side: the largest): the smallest that
// covers it, else the largest; -1 when there is none.
int iconEntryFor(const QList<QSize>& entries, QSize wanted);

}  // namespace zeb
