/*
 * Wraps the desktop services that downloads rely on: folder lookup, free space, opening a folder,
 * pointing at a file, and the places to look for ffmpeg. The two file manager calls are coroutines
 * that answer with a plain bool, one through a child process and one over the session bus. The
 * Documents folder and the ffmpeg list each consult a process-wide override before asking the
 * system.
 */
#include "platform/downloads_platform.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUrl>

#include <QCoroProcess>
#include <QCoroSignal>

namespace zeb::platform {

namespace {
// Returned by reference, so the same function serves for reading and for setting the override;
// empty means that none is set.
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

#if ZEB_HOOKS
void setDocumentsFolderForTesting(const QString& folder) { documentsOverride() = folder; }
#endif

std::optional<qint64> freeBytes(const QString& path) {
  QStorageInfo info(path);
  if (!info.isValid() || !info.isReady()) return std::nullopt;
  const qint64 free = info.bytesAvailable();
  // Zero is reported as unknown too, so a value that is returned is at least 1.
  if (free < 1) return std::nullopt;
  return free;
}

QStringList openFolderArguments(const QString& folder) {
  return {QDir::toNativeSeparators(folder)};
}

// The folder is taken by value because the coroutine may outlive the caller's string while it is
// suspended.
QCoro::Task<bool> openFolder(QString folder) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // Standard output is dropped, while errors still reach our own error stream.
  process.setStandardOutputFile(QProcess::nullDevice());
  process.start(QStringLiteral("xdg-open"), openFolderArguments(folder));
  const bool started = co_await qCoro(process).waitForStarted();
  if (!started) co_return false;
  // The -1 removes the default time limit, so the exit status read next belongs to a finished
  // process.
  co_await qCoro(process).waitForFinished(-1);
  co_return process.exitStatus() == QProcess::NormalExit&& process.exitCode() == 0;
}

QCoro::Task<bool> showItem(QString file) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) co_return false;
  const QString service = QStringLiteral("org.freedesktop.FileManager1");
  QDBusMessage call =
      QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                     service, QStringLiteral("ShowItems"));
  // ShowItems takes a list of URIs, not paths, and then a startup id, which is left empty.
  call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
  // A file manager started by the bus for this call may take a moment.
  QDBusPendingCallWatcher watcher(bus.asyncCall(call, 10000));
  co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
  co_return !watcher.isError();
}

QStringList ffmpegCandidates() {
  if (!ffmpegOverride().isEmpty()) return ffmpegOverride();
  QStringList list = {QStringLiteral("ffmpeg"), QStringLiteral("/usr/bin/ffmpeg"),
                      QStringLiteral("/usr/local/bin/ffmpeg"), QStringLiteral("/snap/bin/ffmpeg")};
  // Without a home folder the per-user entries would turn into paths at the root, so they are left
  // out.
  const QString home = QDir::homePath();
  if (!home.isEmpty())
    list << home + QStringLiteral("/.local/bin/ffmpeg") << home + QStringLiteral("/bin/ffmpeg");
  return list;
}

#if ZEB_HOOKS
void setFfmpegCandidatesForTesting(const QStringList& candidates) { ffmpegOverride() = candidates; }
#endif

}  // namespace zeb::platform
