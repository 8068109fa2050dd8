// The self-update service: the release manifest and the version check, the
// download of a signed package, its hand-over to the updater, and the marker
// an applied update leaves for the next start.
#pragma once

#include "core/test_hooks.h"
#include "data/models/app_version_info.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace zeb {

struct UpdateStatus {
  bool hasUpdate = false;
  bool versionNewer = false;
  bool patchNewer = false;  // computed whether or not patches count
  std::optional<AppVersionInfo> info;
  QString message;
};

class VersionService : public QObject {
  Q_OBJECT
 public:
  static inline const QString kOwnVersion = QStringLiteral("0.1.2");
  static inline const QString kOwnParche = QStringLiteral("019");
  static constexpr qint64 kMinPackageBytes = 20480;

  struct Timeouts {
    int manifestMs = 12000;       // the whole manifest response
    int packageHeadMs = 1800000;  // the package's response head
    int packageIdleMs = 60000;    // no body bytes for this long ends the download
    int updaterWaitMs = 20000;    // the updater's wait for this process to end
    int updaterStartMs = 5000;    // how long the new program must run before the old tree goes
  };

  static VersionService& instance();

  // The installation's values (InstallationValues); tests aim them at a
  // loopback server and a key of their own.
  QUrl manifestUrl() const { return manifestUrl_; }
  void setManifestUrl(const QUrl& url) { manifestUrl_ = url; }
  // Ed25519 key (raw, base64) whose private half signs the release packages.
  QByteArray publicKey() const { return publicKey_; }
  void setPublicKey(const QByteArray& base64) { publicKey_ = base64; }
  Timeouts timeouts() const { return timeouts_; }
  void setTimeouts(const Timeouts& t) { timeouts_ = t; }
#if ZEB_HOOKS
  // Where an update is installed and which process the updater waits for,
  // instead of this program's own folder and id.
  void setInstallTargetForTesting(const QString& folder, qint64 pid);
#endif

  // --- release manifest and version check ---

  // This program's entry of the manifest; nothing on any failure.
  QCoro::Task<std::optional<AppVersionInfo>> fetchRemote();
  // Never fails.
  QCoro::Task<UpdateStatus> checkForUpdate(bool includePatches);
  static UpdateStatus statusFor(const std::optional<AppVersionInfo>& info, bool includePatches);

  // Negative, zero or positive as `a` is older than, equal to or newer than `b`.
  static int compareVersionNames(const QString& a, const QString& b);
  // The same for a patch level against the own one.
  static int compareParche(const QString& parche);

  static std::optional<QString> resolveApkUrl(const AppVersionInfo& info, const QString& preferred);
  static std::optional<QString> resolveDesktopUrl(const AppVersionInfo& info);
  static QList<PackageChoice> availableAbis(const AppVersionInfo& info);

  QCoro::Task<void> saveLastDownload(QString abi, QString parche, QString url, QString version);
  // "abi", "version", "parche", "url", "at"; nothing without a record.
  QCoro::Task<std::optional<QMap<QString, QString>>> loadLastDownload();

  // --- download and installation ---

  QString lastError() const { return lastError_; }

  // The package, streamed to our temporary folder, and its signature beside
  // it when the server has one; nothing on failure. `onProgress` gets 0..1.
  QCoro::Task<std::optional<QString>> downloadDesktopPackage(
      QString url, std::function<void(double)> onProgress = {});
  // Verifies and unpacks the package and starts the updater; false with
  // `lastError` set when nothing was started. The package is removed either
  // way, the unpacked tree on failure.
  QCoro::Task<bool> applyDesktopUpdate(QString file);
  // The update sequence both update screens run once a package is down:
  // last-download record, pending marker, application; the marker is
  // withdrawn again when the application fails. True: the caller ends the
  // process and the updater does the rest.
  QCoro::Task<bool> runUpdateSequence(AppVersionInfo info, QString url, QString file);

  std::optional<QString> installDirectory() const;
  bool isRunningFromBuildFolder() const;
  static bool isBuildFolder(const QString& installDirectory);
  QString portableInstallDirectory() const;
  // Our private folder on disk for the package, extraction, scripts and log.
  QString workFolder() const;
  // The folder of an unpacked package that holds the program: the package's
  // only top folder when it has one, else the extraction folder, else one of
  // their direct subfolders; nothing when none does.
  static std::optional<QString> packageSource(const QString& extracted);
  // Left by the updater when it has finished its work.
  QString successMarkerPath() const;

  // Records that an update labelled `label` ("version · patch") was handed over.
  void markUpdatePending(const QString& label);
  // The label of an update handed over since the last start ("" when none was
  // recorded), or nothing when none is pending or it did not complete; clears
  // the marker.
  std::optional<QString> consumeUpdateSuccessMessage();

  // Writes the desktop and menu entries; false with `lastError` set.
  QCoro::Task<bool> createDesktopShortcut();

 private:
  VersionService();
  bool fail(const QString& message);
  QCoro::Task<bool> applyPackage(QString file);
  QCoro::Task<bool> fetchSignature(QUrl url, QString path);

  QUrl manifestUrl_;
  QByteArray publicKey_;
  Timeouts timeouts_;
  QString installOverride_;
  qint64 pidOverride_ = 0;
  QString lastError_;
};

}  // namespace zeb
