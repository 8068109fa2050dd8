#include "platform/downloads_platform.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>

#include <QCoroProcess>

namespace zeb::platform {

namespace {
QString& documentsOverride() {
  static QString folder;
  return folder;
}
QStringList& ffmpegOverride() {
  static QStringList list;
  return list;
}
}  // namespace

QString documentsFolder() {
  if (!documentsOverride().isEmpty()) return documentsOverride();
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void setDocumentsFolderForTesting(const QString& folder) { documentsOverride() = folder; }

std::optional<qint64> freeBytes(const QString& path) {
  QStorageInfo info(path);
  if (!info.isValid() || !info.isReady()) return std::nullopt;
  const qint64 free = info.bytesAvailable();
  if (free < 1) return std::nullopt;
  return free;
}

QStringList openFolderArguments(const QString& folder) {
  return {QDir::toNativeSeparators(folder)};
}

QCoro::Task<bool> openFolder(QString folder) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.setStandardOutputFile(QProcess::nullDevice());
  process.start(QStringLiteral("xdg-open"), openFolderArguments(folder));
  const bool started = co_await qCoro(process).waitForStarted();
  if (!started) co_return false;
  co_await qCoro(process).waitForFinished(-1);
  co_return process.exitStatus() == QProcess::NormalExit&& process.exitCode() == 0;
}

QStringList ffmpegCandidates() {
  if (!ffmpegOverride().isEmpty()) return ffmpegOverride();
  QStringList list = {QStringLiteral("ffmpeg"), QStringLiteral("/usr/bin/ffmpeg"),
                      QStringLiteral("/usr/local/bin/ffmpeg"), QStringLiteral("/snap/bin/ffmpeg")};
  const QString home = QDir::homePath();
  if (!home.isEmpty())
    list << home + QStringLiteral("/.local/bin/ffmpeg") << home + QStringLiteral("/bin/ffmpeg");
  return list;
}

void setFfmpegCandidatesForTesting(const QStringList& candidates) { ffmpegOverride() = candidates; }

}  // namespace zeb::platform
