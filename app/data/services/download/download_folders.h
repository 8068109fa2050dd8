// The downloads root and the folder tree below it: a folder of its own for
// every download, claimed by a marker with its id; deleting only inside the
// root; finding what to open and what takes the space.
#pragma once

#include "data/models/download_item.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace zeb {

class DownloadFolders {
 public:
  // The downloads root, made when missing; throws when it cannot be made.
  static QString root();
  // The downloads root, made when it can be.
  static QString rootPath();
  // A path that really lies inside the root (links resolved), not the root.
  static bool insideRoot(const QString& path);
  static QString safeName(const QString& title);
  static QString mkvFileName(const DownloadItem& item);
  // The folder a record's files belong in, made when missing; one of its
  // own even when another of `records` or a folder's marker has it.
  static QString folderFor(const DownloadItem& item, const QList<DownloadItem>& records);
  // The id in a download folder's marker; absent when the marker is missing,
  // empty or unreadable.
  static std::optional<QByteArray> owner(const QString& folder);
  // The folders below `root` whose marker names `id`. Runs on a worker.
  static QStringList ownedBy(const QString& root, const QByteArray& id);
  // Deletes the folder of a record's files, only inside the root.
  static void deleteItemFiles(const DownloadItem& item);
  // Where a file manager goes for a path: the folder to open and the file it
  // found there, if any.
  static QPair<QString, QString> openTarget(const QString& path);
  // The root's entries, biggest first, each with its files.
  static QVariantList listTree();
  static qint64 usedBytes();
  static bool sameOrBelow(const QString& path, const QString& parent);
};

namespace dl {
bool writeFileAtomic(const QString& path, const QByteArray& bytes);
}  // namespace dl

}  // namespace zeb
