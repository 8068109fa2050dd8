#include "platform/private_temp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace zeb::platform {

QString privateTempFolder() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (base.isEmpty()) return {};
  const QString folder = base + QStringLiteral("/zebnimo-tmp");
  if (!QDir().mkpath(folder)) return {};
  const QFileInfo info(folder);
  if (info.isSymLink() || !info.isDir()) return {};
  const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  if (!QFile::setPermissions(folder, mode)) return {};
  return info.absoluteFilePath();
}

}  // namespace zeb::platform
