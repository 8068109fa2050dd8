/*
 * Provides per-user folders that only their owner can enter. Both public functions choose a base
 * and leave the work to privateFolderIn, which creates the folder, checks it and resets its mode
 * on every call.
 */
#include "platform/private_temp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace zeb::platform {

namespace {

// `base`/`name`, made and kept at mode 0700; empty when that cannot be done.
QString privateFolderIn(const QString& base, const QString& name) {
  if (base.isEmpty()) return {};
  const QString folder = base + QLatin1Char('/') + name;
  if (!QDir().mkpath(folder)) return {};
  const QFileInfo info(folder);
  // mkpath also succeeds on an existing link to a folder, so the link is refused here, before
  // setPermissions would follow it.
  if (info.isSymLink() || !info.isDir()) return {};
  // The execute bit is what lets the owner enter the folder.
  const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  if (!QFile::setPermissions(folder, mode)) return {};
  return info.absoluteFilePath();
}

QString cacheBase() { return QStandardPaths::writableLocation(QStandardPaths::CacheLocation); }

}  // namespace

QString privateTempFolder() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (base.isEmpty()) base = cacheBase();
  return privateFolderIn(base, QStringLiteral("zebnimo-tmp"));
}

QString privateCacheFolder(const QString& name) { return privateFolderIn(cacheBase(), name); }

}  // namespace zeb::platform
