#include "main/asset_icon_provider.h"

#include "core/asset_folder.h"

#include <QImageReader>

#include <climits>

namespace zeb {

namespace {

bool covers(const QSize& entry, const QSize& wanted) {
  return entry.width() >= wanted.width() && entry.height() >= wanted.height();
}

qint64 area(const QSize& s) { return qint64(s.width()) * s.height(); }

}  // namespace

int iconEntryFor(const QList<QSize>& entries, QSize wanted) {
  // Nothing asked: the whole picture, so the largest.
  if (wanted.width() <= 0 && wanted.height() <= 0) wanted = QSize(INT_MAX, INT_MAX);
  int best = -1;
  for (int i = 0; i < entries.size(); ++i) {
    const QSize& s = entries[i];
    if (s.isEmpty()) continue;
    if (best < 0) {
      best = i;
      continue;
    }
    const QSize& b = entries[best];
    const bool sCovers = covers(s, wanted), bCovers = covers(b, wanted);
    if (sCovers && !bCovers)
      best = i;
    else if (sCovers == bCovers && (sCovers ? area(s) < area(b) : area(s) > area(b)))
      best = i;
  }
  return best;
}

QImage AssetIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  // An icon file holds one picture per size, the largest a 256 px PNG;
  // decoding that one for an 18 px title-bar icon cost more than the rest of
  // the icon's drawing.
  QImageReader reader(assetPath(id), QByteArrayLiteral("ico"));
  QSize wanted = requestedSize;
  if (wanted.width() <= 0) wanted.setWidth(wanted.height());
  if (wanted.height() <= 0) wanted.setHeight(wanted.width());
  QList<QSize> entries;
  for (int i = 0, n = reader.imageCount(); i < n && reader.jumpToImage(i); ++i)
    entries << reader.size();
  const int entry = iconEntryFor(entries, wanted);
  if (entry < 0 || !reader.jumpToImage(entry)) return {};
  QImage image = reader.read();
  if (image.isNull()) return {};
  *size = image.size();
  if (!wanted.isEmpty() && image.size() != wanted)
    image = image.scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

}  // namespace zeb
