// The process-wide download manager: the list of downloads (newest first),
// stored under "downloads_v1", and the queue that runs them: one file in one
// stream or in ranged parts, an HLS stream segment by segment, subtitles
// beside it, into a folder of its own under the downloads root; and the
// conversion of a finished download to MKV with ffmpeg.
#pragma once

#include "core/storage/local_storage.h"
#include "data/models/download_item.h"
#include "data/models/stream_server.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QProcess;
class TestDownloadService;

namespace zeb {

// The clients of one transfer. A Qt 6.4 client opens at most six
// connections to one host, so a transfer that needs more holds several and
// spreads its requests over them.
class DownloadClient : public QObject {
  Q_OBJECT
 public:
  explicit DownloadClient(int maxConnections, QObject* parent = nullptr);
  ~DownloadClient() override;
  // The client for the k-th concurrent request.
  QNetworkAccessManager* client(int k = 0) const;
  int clientCount() const { return int(clients_.size()); }
  // Breaks off every request still running.
  void close();

 private:
  QList<QNetworkAccessManager*> clients_;
};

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

  // Waits of the transfers, in milliseconds; tests shorten them.
  struct Timeouts {
    int connectMs = 20000;
    int probeMs = 12000;
    int streamHeadMs = 30000;
    int partHeadMs = 45000;
    int playlistMs = 20000;
    int segmentMs = 30000;
    int sizeEstimateMs = 6000;
    int posterMs = 15000;
    int subtitleMs = 20000;
    int partRetryMs = 250;
    int progressSaveMs = 2000;
    int segmentRetryMs = 150;
    int ffmpegMs = 5400 * 1000;
  };
  Timeouts timeouts;
  // Size caps of what is read whole.
  static constexpr qint64 kPlaylistCap = 8 * 1024 * 1024;
  static constexpr qint64 kSubtitleCap = 16 * 1024 * 1024;
  static constexpr qint64 kPosterCap = 16 * 1024 * 1024;

  // Loads the saved list and limits, announces, starts the queue. Bad stored
  // content never makes it fail; a failure of the store does.
  QCoro::Task<void> init();

  // A copy of all downloads, newest first.
  QList<DownloadItem> items() const { return _items; }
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
  QString downloadsRootPath();
  static QString _safeName(const QString& title);
  static QString mkvFileName(const DownloadItem& item);
  // The folder a record's files belong in, made when missing; one of its
  // own even when another download has the same title.
  QString _itemFolder(const DownloadItem& item);
  QVariantList listDownloadTree();
  QCoro::Task<std::optional<qint64>> freeSpaceBytes();
  qint64 usedDownloadBytes();
  QCoro::Task<void> deleteDownloadFolder(QString path);
  void _deleteItemFiles(const DownloadItem& item);
  QCoro::Task<void> openItemFolder(DownloadItem item);
  QCoro::Task<void> openDownloadsFolder(std::optional<QString> path = std::nullopt);
  // Where openDownloadsFolder would go for a path: the folder to open and
  // the file it found there, if any.
  QPair<QString, QString> _openTarget(const QString& path);

  // Conversion.
  QCoro::Task<void> convertItem(QString id);
  QCoro::Task<void> cancelConversion(QString id);
  struct PreparedSub {
    QString path;
    QString lang;
    QString title;
  };
  static QStringList ffmpegArgs(const QString& input, const QList<PreparedSub>& subs, bool reencode,
                                const QString& output);
  QCoro::Task<std::optional<QString>> _findFfmpeg();
  static std::optional<QString> _findBaseVideo(const QString& folder, const QString& current);
  static bool _vttToSrt(const QString& source, const QString& target);

  // The queue: the kind a server's URL gives, the extension of its file.
  static DownloadKind _kindFor(const QString& url, bool isHls);
  static QString _extFromUrl(const QString& url, DownloadKind kind);
  // The byte ranges of a split, both ends inclusive.
  static QList<QPair<qint64, qint64>> splitRanges(qint64 total, int parts);

  // The size of the stream at `url` without downloading it: the HEAD's
  // length, else for HLS the playlist's bit rate over 45 minutes, its
  // segments' sizes or its duration at 2.5 Mbit/s; absent when none is known.
  static QCoro::Task<std::optional<qint64>> estimateSize(QString url,
                                                         QMap<QString, QString> headers = {});
  static constexpr int kEstimateHeadMs = 8000;
  static constexpr int kEstimatePlaylistMs = 12000;
  static constexpr int kEstimateSegmentMs = 6000;

  // Forgets everything (tests).
  void resetForTesting();
  // Milliseconds of the clock the speed is measured with (tests).
  void setClockForTesting(std::function<qint64()> nowMs) { _now = std::move(nowMs); }
  void _recordSpeed(const QString& id, qint64 bytes);

 signals:
  void changed();

 private:
  friend class ::TestDownloadService;
  DownloadService() = default;
  QCoro::Task<void> _persist();
  void _pumpQueue();
  QCoro::Task<void> _runOne(DownloadItem picked, quint64 token);
  QCoro::Task<void> _notifyNative(bool hide = false);
  void _notifyLater();
  QCoro::Task<QString> _downloadProgressive(DownloadItem item, QString folder, quint64 token);
  QCoro::Task<QString> _downloadProgressiveMulti(DownloadClient* client, DownloadItem item,
                                                 QString file, int parts, qint64 total,
                                                 quint64 token);
  QCoro::Task<QString> _downloadHls(DownloadItem item, QString folder, quint64 token);
  QCoro::Task<QString> _downloadHlsSegments(DownloadItem item, QString text, QUrl base,
                                            QString hlsFolder, quint64 token);
  QCoro::Task<QList<SubtitleDownload>> _downloadSubtitles(DownloadItem item, QString folder,
                                                          quint64 token);
  QCoro::Task<std::optional<QString>> _convertToMkv(QString folder, QString input, QString id,
                                                    std::function<void(double)> setProgress,
                                                    QString outputName,
                                                    QList<SubtitleDownload> subtitles);
  QCoro::Task<std::optional<QString>> _runFfmpeg(QString ffmpeg, QStringList args, QString folder,
                                                 QString id, QString output,
                                                 std::function<void(double)> setProgress);

  QString _baseDir();
  // The canonical downloads root, or empty when it cannot be resolved.
  QString _canonicalRoot();
  bool _insideRoot(const QString& path);
  DownloadClient* _createClient(const QString& id, int maxConnections = 12);
  void _closeClients(const QString& id);
  // The run with `token` may go on: not paused, cancelled or replaced.
  bool _live(const QString& id, quint64 token) const;
  qsizetype _indexOf(const QString& id) const;
  void _change(const QString& id, const DownloadChanges& changes);
  QNetworkRequest _request(const DownloadItem& item, const QUrl& url) const;

  struct SpeedSample {
    qint64 timeMs = 0;
    qint64 bytes = 0;
    double bps = 0;
  };

  QList<DownloadItem> _items;
  QHash<QString, QList<QPointer<DownloadClient>>> _clients;
  QHash<QString, bool> _cancelled;
  QHash<QString, bool> _paused;
  QHash<QString, QPointer<QProcess>> _processes;
  QHash<QString, SpeedSample> _speed;
  QSet<QString> _running;
  // Runs still going, paused ones included: a new run of the same download
  // waits until the old one has let go of its files.
  QSet<QString> _liveRuns;
  QHash<QString, quint64> _tokens;
  quint64 _nextToken = 0;
  bool _pumping = false;
  std::function<qint64()> _now;
};

}  // namespace zeb
