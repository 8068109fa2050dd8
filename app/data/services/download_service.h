// The process-wide download manager: the list of downloads (newest first),
// stored under "downloads_v1", the queue that runs them and the native
// notice. The transfers themselves are jobs of their own (download/): one
// file in one stream or in ranged parts, an HLS stream segment by segment;
// subtitles go beside it, into a folder of its own under the downloads root;
// a finished download converts to MKV with ffmpeg.
#pragma once

#include "core/storage/local_storage.h"
#include "core/test_hooks.h"
#include "data/models/download_item.h"
#include "data/models/stream_server.h"
#include "data/services/download/download_folders.h"
#include "data/services/download/size_estimate.h"
#include "data/services/download/speed_meter.h"
#include "data/services/download/transfer_run.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class TestDownloadService;

namespace zeb {

class ConversionJob;

struct EnqueueRequest {
  QString contentId;
  bool convertOnMobile = false;
  std::optional<qint64> episode;
  std::optional<QString> episodeTitle;
  std::optional<QString> poster;
  QString repoId;
  QString repoName;
  std::optional<qint64> season;
  StreamServer server;
  QString title;
  QString type;
};

class DownloadService : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("published by the boot")
 public:
  static DownloadService& instance();

  // Set by the boot before init; while absent nothing is loaded or stored.
  LocalStorage* storage = nullptr;
  int maxParallel = 6;
  int maxConcurrent = 2;
  const bool soft = false;
  bool hideOverlay = false;

  using Timeouts = DownloadTimeouts;
  Timeouts timeouts;
  // Size caps of what is read whole.
  static constexpr qint64 kSubtitleCap = 16 * 1024 * 1024;
  static constexpr qint64 kPosterCap = 16 * 1024 * 1024;

  // Loads the saved list and limits, announces, starts the queue. Bad stored
  // content never makes it fail; a failure of the store does.
  QCoro::Task<void> init();

  // A copy of all downloads, newest first.
  QList<DownloadItem> items() const { return items_; }
  QList<DownloadItem> active() const;
  QList<DownloadItem> queued() const;
  int queuedCount() const { return int(queued().size()); }
  std::optional<DownloadItem> item(const QString& id) const;

  QCoro::Task<DownloadItem> enqueue(EnqueueRequest request);
  QCoro::Task<void> pause(QString id);
  QCoro::Task<void> resume(QString id);
  QCoro::Task<void> retry(QString id);
  QCoro::Task<void> cancel(QString id);
  QCoro::Task<void> remove(QString id);
  QCoro::Task<void> setMaxConcurrent(int value);
  QCoro::Task<void> setMaxParallel(int value);
  void setHideOverlay(bool value);

  double speedBps(const QString& id) const;
  std::optional<qint64> etaSeconds(const QString& id) const;
  std::optional<QString> etaLabel(const QString& id) const;
  static QString etaText(qint64 seconds);

  // Folder tree.
  QString downloadsRootPath() { return DownloadFolders::rootPath(); }
  static QString mkvFileName(const DownloadItem& item) {
    return DownloadFolders::mkvFileName(item);
  }
  QVariantList listDownloadTree() { return DownloadFolders::listTree(); }
  QCoro::Task<std::optional<qint64>> freeSpaceBytes();
  qint64 usedDownloadBytes() { return DownloadFolders::usedBytes(); }
  QCoro::Task<void> deleteDownloadFolder(QString path);
  QCoro::Task<void> openItemFolder(DownloadItem item);
  QCoro::Task<void> openDownloadsFolder(std::optional<QString> path = std::nullopt);

  // Conversion.
  QCoro::Task<void> convertItem(QString id);
  QCoro::Task<void> cancelConversion(QString id);

  // The kind a server's URL gives.
  static DownloadKind kindFor(const QString& url, bool isHls);

  // The size of the stream at `url` without downloading it (see dl::estimateSize).
  static QCoro::Task<std::optional<qint64>> estimateSize(QString url,
                                                         QMap<QString, QString> headers = {}) {
    return dl::estimateSize(std::move(url), std::move(headers));
  }

#if ZEB_HOOKS
  // Forgets everything (tests).
  void resetForTesting();
#endif

 signals:
  void changed();

 private:
  friend class ::TestDownloadService;
  DownloadService() = default;
  QCoro::Task<void> persist();
  void pumpQueue();
  QCoro::Task<void> runOne(DownloadItem picked, std::shared_ptr<TransferRun> run);
  QCoro::Task<void> notifyNative(bool hide = false);
  void notifyLater();
  QCoro::Task<QList<SubtitleDownload>> downloadSubtitles(DownloadItem item, QString folder,
                                                         TransferRun& run);
  qsizetype indexOf(const QString& id) const;
  void change(const QString& id, const DownloadChanges& changes);
  void recordSpeed(const QString& id, qint64 bytes);

  QList<DownloadItem> items_;
  // Runs still going, paused ones included: a new run of the same download
  // waits until the old one has let go of its files.
  QHash<QString, std::shared_ptr<TransferRun>> _runs;
  QHash<QString, std::shared_ptr<ConversionJob>> _conversions;
  QHash<QString, SpeedMeter> speed_;
  bool pumping_ = false;
};

}  // namespace zeb
