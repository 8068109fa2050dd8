#include "data/services/download_service.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/platform_channel.h"
#include "data/models/json_read.h"
#include "data/services/download/conversion_job.h"
#include "data/services/download/download_errors.h"
#include "data/services/download/hls_job.h"
#include "data/services/download/progressive_job.h"
#include "data/services/download/transfer_net.h"
#include "platform/downloads_platform.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <cmath>
#include <utility>

namespace zeb {

using namespace dl;

namespace {

const char* kTag = "Download";
const QString kChannel = QStringLiteral("com.zeb.nimo/downloads");

// An integer, or an integer's text, within [lo, hi]; a real (8.0) is neither.
std::optional<int> limit(const std::optional<QVariant>& v, int lo, int hi) {
  const std::optional<qint64> n = jr::parseInt(jr::text(v).value_or(QString()));
  if (!n || *n < lo || *n > hi) return std::nullopt;
  return int(*n);
}

}  // namespace

// --- the service ------------------------------------------------------------

DownloadService& DownloadService::instance() {
  static DownloadService* service = new DownloadService();
  return *service;
}

QCoro::Task<void> DownloadService::init() {
  if (!storage) co_return;
  QList<DownloadItem> loaded;
  const auto list = storage->getJson(QStringLiteral("downloads_v1"));
  if (list && list->typeId() == QMetaType::QVariantList) {
    for (const QVariant& entry : list->toList()) {
      if (entry.typeId() != QMetaType::QVariantMap) continue;
      try {
        DownloadItem item = DownloadItem::fromJson(entry.toMap());
        // A transfer the end of the process cut off goes back to the queue; a
        // conversion cut off leaves the finished download it started from.
        if (item.status == DownloadStatus::downloading) {
          item.status = DownloadStatus::queued;
        } else if (item.status == DownloadStatus::converting) {
          item.status = DownloadStatus::completed;
          item.error =
              QStringLiteral("Conversión interrumpida al cerrar la app (se conserva el original)");
        }
        loaded.append(std::move(item));
      } catch (const std::exception& e) {
        logWarning(kTag, QStringLiteral("skip: ") + errorText(e));
      }
    }
  }
  items_ = std::move(loaded);
  if (auto p = limit(storage->getJson(QStringLiteral("download_max_parallel")), 1, 16))
    maxParallel = *p;
  if (auto c = limit(storage->getJson(QStringLiteral("download_max_concurrent")), 1, 4))
    maxConcurrent = *c;
  emit changed();
  pumpQueue();
}

QCoro::Task<void> DownloadService::persist() {
  if (!storage) co_return;
  QVariantList list;
  for (const DownloadItem& item : items_) list.append(item.toJson());
  co_await storage->setJson(QStringLiteral("downloads_v1"), list);
}

QList<DownloadItem> DownloadService::active() const {
  QList<DownloadItem> out;
  for (const DownloadItem& i : items_)
    if (i.status == DownloadStatus::queued || i.status == DownloadStatus::downloading ||
        i.status == DownloadStatus::paused || i.status == DownloadStatus::converting)
      out << i;
  return out;
}

QList<DownloadItem> DownloadService::queued() const {
  QList<DownloadItem> out;
  for (const DownloadItem& i : items_)
    if (i.status == DownloadStatus::queued) out << i;
  return out;
}

std::optional<DownloadItem> DownloadService::item(const QString& id) const {
  const qsizetype i = indexOf(id);
  if (i < 0) return std::nullopt;
  return items_.at(i);
}

qsizetype DownloadService::indexOf(const QString& id) const {
  for (qsizetype i = 0; i < items_.size(); ++i)
    if (items_[i].id == id) return i;
  return -1;
}

void DownloadService::change(const QString& id, const DownloadChanges& changes) {
  const qsizetype i = indexOf(id);
  if (i >= 0) items_[i] = items_[i].copyWith(changes);
}

DownloadKind DownloadService::kindFor(const QString& url, bool isHls) {
  const QString u = url.toLower();
  if (isHls || u.contains(QLatin1String(".m3u8"))) return DownloadKind::hls;
  if (u.contains(QLatin1String(".ts"))) return DownloadKind::ts;
  return DownloadKind::progressive;
}

QCoro::Task<DownloadItem> DownloadService::enqueue(EnqueueRequest r) {
  DownloadItem item;
  item.id = QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_') +
            QString::number(QRandomGenerator::global()->bounded(9999));
  item.kind = kindFor(r.server.url, r.server.isHls);
  item.repoId = r.repoId;
  item.repoName = r.repoName;
  item.contentId = r.contentId;
  item.title = r.title;
  item.poster = r.poster;
  item.type = r.type;
  item.season = r.season;
  item.episode = r.episode;
  item.episodeTitle = r.episodeTitle;
  item.serverName = r.server.name;
  item.quality = r.server.quality;
  item.url = r.server.url;
  item.headers = r.server.headers;
  item.isHls = r.server.isHls || item.kind == DownloadKind::hls;
  for (const ExternalSubtitle& s : r.server.subtitles)
    if (!s.url.isEmpty()) item.subtitles << SubtitleDownload{s.lang, s.label, s.url, std::nullopt};
  item.convertOnMobile = r.convertOnMobile;
  item.status = DownloadStatus::queued;
  item.createdAt = QDateTime::currentDateTime();
  items_.prepend(item);
  hideOverlay = false;
  co_await persist();
  emit changed();
  pumpQueue();
  co_return item;
}

void DownloadService::pumpQueue() {
  if (pumping_) return;
  pumping_ = true;
  qsizetype free = maxConcurrent;
  for (const std::shared_ptr<TransferRun>& run : std::as_const(_runs)) {
    if (!run->holdsSlot) continue;
    const qsizetype i = indexOf(run->id());
    if (i < 0 || (items_[i].status != DownloadStatus::downloading &&
                  items_[i].status != DownloadStatus::converting))
      run->holdsSlot = false;
    else
      --free;
  }
  QList<DownloadItem> start;
  for (const DownloadItem& i : items_) {
    if (free <= 0) break;
    // A run that is still letting go (a pause just before) keeps its files:
    // the next run of that download waits for it.
    if (i.status != DownloadStatus::queued || _runs.contains(i.id)) continue;
    start << i;
    --free;
  }
  for (const DownloadItem& i : start) {
    const QString id = i.id;
    TransferRun::Sink sink;
    sink.change = [this, id](const DownloadChanges& c) {
      if (indexOf(id) < 0) return false;
      change(id, c);
      return true;
    };
    sink.speed = [this, id](qint64 bytes) { recordSpeed(id, bytes); };
    sink.announce = [this](bool notify) {
      emit changed();
      if (notify) notifyLater();
    };
    auto transfer = std::make_shared<TransferRun>(id, timeouts, std::move(sink));
    _runs.insert(id, transfer);
    auto run = [this](DownloadItem picked,
                      std::shared_ptr<TransferRun> transfer) -> QCoro::Task<void> {
      const QString id = picked.id;
      try {
        co_await runOne(std::move(picked), transfer);
      } catch (const std::exception& e) {
        logWarning(kTag, QStringLiteral("error ") + id + QStringLiteral(": ") + errorText(e));
      }
      if (_runs.value(id) == transfer) _runs.remove(id);
      pumpQueue();
    };
    detach(run(i, transfer), kTag);
  }
  pumping_ = false;
  detach(notifyNative(active().isEmpty()), kTag);
}

QCoro::Task<void> DownloadService::runOne(DownloadItem picked, std::shared_ptr<TransferRun> run) {
  const QString id = picked.id;
  if (indexOf(id) < 0) co_return;
  {
    DownloadChanges c;
    c.status = DownloadStatus::downloading;
    change(id, c);
  }
  co_await persist();
  emit changed();
  co_await notifyNative();
  QString folder;
  QString failure;
  const std::optional<DownloadItem> listed = item(id);
  if (!listed) co_return;
  try {
    folder = DownloadFolders::folderFor(*listed, items_);
    {
      DownloadChanges c;
      c.folderPath = folder;
      change(id, c);
    }
    DownloadItem current = item(id).value_or(picked);
    QJsonObject o;
    auto opt = [](const auto& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); };
    o.insert(QStringLiteral("title"), current.title);
    o.insert(QStringLiteral("poster"), opt(current.poster));
    o.insert(QStringLiteral("repoId"), current.repoId);
    o.insert(QStringLiteral("repoName"), current.repoName);
    o.insert(QStringLiteral("contentId"), current.contentId);
    o.insert(QStringLiteral("type"), current.type);
    o.insert(QStringLiteral("season"),
             current.season ? QJsonValue(*current.season) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("episode"),
             current.episode ? QJsonValue(*current.episode) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("episodeTitle"), opt(current.episodeTitle));
    o.insert(QStringLiteral("serverName"), current.serverName);
    o.insert(QStringLiteral("quality"), opt(current.quality));
    // QJsonObject sorts its keys; the file keeps the record's order.
    static const QStringList order = {"title",        "poster",     "repoId", "repoName",
                                      "contentId",    "type",       "season", "episode",
                                      "episodeTitle", "serverName", "quality"};
    QByteArray text = "{";
    for (const QString& k : order) {
      if (text.size() > 1) text += ',';
      const QJsonDocument one(QJsonObject{{k, o.value(k)}});
      QByteArray pair = one.toJson(QJsonDocument::Compact);
      text += pair.mid(1, pair.size() - 2);
    }
    text += '}';
    if (!writeFileAtomic(folder + QStringLiteral("/meta.json"), text))
      throw UserError(writeFailureText(folder, QStringLiteral("meta.json")));

    if (current.poster && current.poster->startsWith(QLatin1String("http")) &&
        isWebUrl(QUrl(*current.poster))) {
      try {
        const TransferRun::Client client = run->openClient();
        QNetworkRequest req{QUrl(*current.poster)};
        Fetched f = co_await fetchWhole(client->client(), req, timeouts.posterMs, kPosterCap);
        if (f.status == 200 && run->current())
          writeFileAtomic(folder + QStringLiteral("/poster.jpg"), f.body);
      } catch (const std::exception&) {
        // a missing poster is only missing
      }
    }

    QString path;
    if (current.kind == DownloadKind::hls)
      path = co_await HlsJob(*run, current, folder, maxParallel).run();
    else
      path = co_await ProgressiveJob(*run, current, folder, maxParallel).run();

    if (!run->current()) {
      // Paused, cancelled or replaced meanwhile: what cancel deleted stays deleted.
      if (run->cancelled()) {
        DownloadItem gone = picked;
        gone.folderPath = folder;
        DownloadFolders::deleteItemFiles(gone);
      }
      co_return;
    }
    if (run->cancelled()) {
      DownloadChanges c;
      c.status = DownloadStatus::cancelled;
      change(id, c);
      co_await persist();
      emit changed();
      DownloadFolders::deleteItemFiles(picked);
      co_return;
    }
    if (run->paused()) co_return;

    const QList<SubtitleDownload> saved = co_await downloadSubtitles(current, folder, *run);
    if (!run->live()) co_return;
    DownloadChanges c;
    c.status = DownloadStatus::completed;
    c.progress = 1.0;
    c.localPath = QFileInfo(path).absoluteFilePath();
    c.folderPath = QFileInfo(folder).absoluteFilePath();
    if (!saved.isEmpty()) c.subtitles = saved;
    change(id, c);
    co_await persist();
    emit changed();
    co_await notifyNative();
    co_return;
  } catch (const std::exception& e) {
    logWarning(kTag, QStringLiteral("error ") + id + QStringLiteral(": ") + errorText(e));
    failure = failureText(e);
  }
  if (!run->current()) {
    if (run->cancelled() && !folder.isEmpty()) {
      DownloadItem gone = picked;
      gone.folderPath = folder;
      DownloadFolders::deleteItemFiles(gone);
    }
    co_return;
  }
  if (run->paused() || run->cancelled() || indexOf(id) < 0) co_return;
  DownloadChanges c;
  c.status = DownloadStatus::failed;
  c.error = failure;
  change(id, c);
  co_await persist();
  emit changed();
  co_await notifyNative();
}

QCoro::Task<void> DownloadService::pause(QString id) {
  const qsizetype i = indexOf(id);
  if (i < 0) co_return;
  const DownloadStatus s = items_[i].status;
  if (s != DownloadStatus::downloading && s != DownloadStatus::queued) co_return;
  if (const std::shared_ptr<TransferRun> run = _runs.value(id)) {
    run->pause();
    run->holdsSlot = false;
  }
  DownloadChanges c;
  c.status = DownloadStatus::paused;
  c.pausedAtBytes = items_[i].receivedBytes;
  change(id, c);
  co_await persist();
  emit changed();
  co_await notifyNative();
  pumpQueue();
}

QCoro::Task<void> DownloadService::resume(QString id) {
  if (indexOf(id) < 0) co_return;
  if (const std::shared_ptr<TransferRun> run = _runs.value(id)) run->replace();
  DownloadChanges c;
  c.status = DownloadStatus::queued;
  c.clearError = true;
  change(id, c);
  co_await persist();
  emit changed();
  pumpQueue();
}

QCoro::Task<void> DownloadService::retry(QString id) {
  if (indexOf(id) < 0) co_return;
  if (const std::shared_ptr<TransferRun> run = _runs.value(id)) run->replace();
  DownloadChanges c;
  c.status = DownloadStatus::queued;
  c.progress = 0;
  c.receivedBytes = 0;
  c.clearError = true;
  change(id, c);
  co_await persist();
  emit changed();
  pumpQueue();
}

QCoro::Task<void> DownloadService::cancel(QString id) {
  if (const std::shared_ptr<TransferRun> run = _runs.value(id)) run->cancel();
  if (const std::shared_ptr<ConversionJob> job = _conversions.value(id)) job->cancel();
  const qsizetype i = indexOf(id);
  if (i < 0) co_return;
  const DownloadItem before = items_[i];
  DownloadChanges c;
  c.status = DownloadStatus::cancelled;
  c.error = before.status == DownloadStatus::converting ? QStringLiteral("Conversión cancelada")
                                                        : QStringLiteral("Cancelado");
  change(id, c);
  co_await persist();
  emit changed();
  co_await notifyNative();
  DownloadFolders::deleteItemFiles(before);
}

QCoro::Task<void> DownloadService::remove(QString id) {
  co_await cancel(id);
  // Folders an earlier run took and the record no longer names.
  const QStringList owned =
      co_await QtConcurrent::run(DownloadFolders::ownedBy, downloadsRootPath(), id.toUtf8());
  for (const QString& folder : owned) {
    DownloadItem gone;
    gone.folderPath = folder;
    DownloadFolders::deleteItemFiles(gone);
  }
  const qsizetype i = indexOf(id);
  if (i < 0) co_return;
  items_.removeAt(i);
  speed_.remove(id);
  co_await persist();
  emit changed();
  co_await notifyNative(active().isEmpty());
}

QCoro::Task<void> DownloadService::setMaxConcurrent(int value) {
  maxConcurrent = qBound(1, value, 4);
  if (storage)
    co_await storage->setJson(QStringLiteral("download_max_concurrent"), qint64(maxConcurrent));
  emit changed();
  pumpQueue();
}

QCoro::Task<void> DownloadService::setMaxParallel(int value) {
  maxParallel = qBound(1, value, 16);
  if (storage)
    co_await storage->setJson(QStringLiteral("download_max_parallel"), qint64(maxParallel));
  emit changed();
}

void DownloadService::setHideOverlay(bool value) {
  if (value == hideOverlay) return;
  hideOverlay = value;
  emit changed();
}

// --- speed -------------------------------------------------------------------

void DownloadService::recordSpeed(const QString& id, qint64 bytes) {
  speed_[id].record(QDateTime::currentMSecsSinceEpoch(), bytes);
}

double DownloadService::speedBps(const QString& id) const { return speed_.value(id).bps(); }

std::optional<qint64> DownloadService::etaSeconds(const QString& id) const {
  const auto it = item(id);
  if (!it || it->status == DownloadStatus::converting || !it->totalBytes || *it->totalBytes <= 0)
    return std::nullopt;
  const double bps = speedBps(id);
  if (bps < 2048) return std::nullopt;
  const qint64 left = *it->totalBytes - it->receivedBytes;
  if (left <= 0) return 0;
  return qint64(std::ceil(double(left) / bps));
}

QString DownloadService::etaText(qint64 s) {
  if (s < 60) return QString::number(s) + QLatin1Char('s');
  if (s < 3600) {
    const qint64 m = s / 60, r = s % 60;
    return r == 0
               ? QString::number(m) + QLatin1Char('m')
               : QString::number(m) + QStringLiteral("m ") + QString::number(r) + QLatin1Char('s');
  }
  const qint64 h = s / 3600, m = (s % 3600) / 60;
  if (h <= 48 && m > 0)
    return QString::number(h) + QStringLiteral("h ") + QString::number(m) + QLatin1Char('m');
  return QString::number(h) + QLatin1Char('h');
}

std::optional<QString> DownloadService::etaLabel(const QString& id) const {
  const auto s = etaSeconds(id);
  if (!s || *s < 0) return std::nullopt;
  return etaText(*s);
}

// --- channel -----------------------------------------------------------------

QCoro::Task<void> DownloadService::notifyNative(bool hide) {
  try {
    const PlatformChannel channel(kChannel);
    const QList<DownloadItem> now = active();
    // This host has no handler for the channel: every call fails.
    ChannelOutcome out;
    if (hide || now.isEmpty()) {
      out = co_await channel.call(QStringLiteral("hide"));
      if (out.error) logWarning(kTag, QStringLiteral("notif: ") + errorText(*out.error));
      co_return;
    }
    const DownloadItem& first = now.first();
    QVariantMap args;
    args.insert(QStringLiteral("title"), first.displayTitle());
    args.insert(QStringLiteral("progress"),
                qint64(qBound(0.0, std::round(first.progress * 100), 100.0)));
    args.insert(QStringLiteral("status"), downloadStatusName(first.status));
    args.insert(QStringLiteral("count"), qint64(now.size()));
    args.insert(QStringLiteral("repo"), first.repoName);
    args.insert(QStringLiteral("soft"), soft);
    out = co_await channel.call(QStringLiteral("update"), args);
    if (out.error) logWarning(kTag, QStringLiteral("notif: ") + errorText(*out.error));
  } catch (const std::exception& e) {
    logWarning(kTag, QStringLiteral("notif: ") + errorText(e));
  }
}

void DownloadService::notifyLater() { detach(notifyNative(), kTag); }

QCoro::Task<QList<SubtitleDownload>> DownloadService::downloadSubtitles(DownloadItem item,
                                                                        QString folder,
                                                                        TransferRun& run) {
  QList<SubtitleDownload> saved;
  if (item.subtitles.isEmpty()) co_return saved;
  const TransferRun::Client client = run.openClient();
  static const QRegularExpression unsafe(QStringLiteral("[<>:\"/\\\\|?*\\x00-\\x1F]"));
  for (int i = 0; i < item.subtitles.size(); ++i) {
    if (!run.live()) break;
    const SubtitleDownload& s = item.subtitles[i];
    try {
      const QUrl url(s.url);
      requireWebUrl(url);
      const Fetched f = co_await fetchWhole(client->client(), itemRequest(item, url),
                                            timeouts.subtitleMs, kSubtitleCap);
      if (f.status != 200) continue;
      const QString ext = s.url.contains(QLatin1String(".vtt"))   ? QStringLiteral("vtt")
                          : s.url.contains(QLatin1String(".srt")) ? QStringLiteral("srt")
                                                                  : QStringLiteral("txt");
      QString lang = s.lang;
      lang.replace(unsafe, QStringLiteral("_"));
      lang.replace(QStringLiteral(".."), QStringLiteral("_"));
      const QString path = folder + QStringLiteral("/sub_") + QString::number(i) +
                           QLatin1Char('.') + lang + QLatin1Char('.') + ext;
      if (!writeFileAtomic(path, f.body)) continue;
      saved << SubtitleDownload{s.lang, s.label, s.url, QFileInfo(path).absoluteFilePath()};
    } catch (const std::exception&) {
      // a subtitle that fails is left out
    }
  }
  co_return saved;
}

QCoro::Task<void> DownloadService::openDownloadsFolder(std::optional<QString> path) {
  const QString root = downloadsRootPath();
  try {
    const auto [folder, file] = DownloadFolders::openTarget(path.value_or(QString()));
    logLine(kTag, QStringLiteral("open file=") + (file.isEmpty() ? QStringLiteral("null") : file) +
                      QStringLiteral(" folder=") + folder + QStringLiteral(" root=") + root);
    // The file manager shows the file selected when it can; else the folder opens.
    if (!file.isEmpty() && QFileInfo::exists(file)) {
      const bool shown = co_await platform::showItem(file);
      if (shown) co_return;
    }
    const bool opened = co_await platform::openFolder(folder);
    if (opened) co_return;
    logWarning(kTag, QStringLiteral("open folder: no se pudo abrir ") + folder);
  } catch (const std::exception& e) {
    logWarning(kTag, QStringLiteral("open folder: ") + errorText(e));
  }
  co_await platform::openFolder(root);
}

QCoro::Task<void> DownloadService::openItemFolder(DownloadItem item) {
  // The finished file when it lies in the record's folder: that folder opens
  // with the file selected.
  const bool fileInFolder =
      item.folderPath && item.localPath && QFileInfo(*item.localPath).isFile() &&
      QFileInfo(*item.localPath).absolutePath() == QFileInfo(*item.folderPath).absoluteFilePath();
  if (fileInFolder)
    co_await openDownloadsFolder(*item.localPath);
  else if (item.folderPath && !item.folderPath->isEmpty() && QFileInfo(*item.folderPath).isDir())
    co_await openDownloadsFolder(*item.folderPath);
  else if (item.localPath && !item.localPath->isEmpty())
    co_await openDownloadsFolder(*item.localPath);
  else
    co_await openDownloadsFolder(downloadsRootPath());
}

QCoro::Task<std::optional<qint64>> DownloadService::freeSpaceBytes() {
  try {
    const QVariant v = co_await PlatformChannel(kChannel).invoke(QStringLiteral("freeSpace"));
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (ok && n >= 1) co_return n;
  } catch (const std::exception&) {
  }
  co_return platform::freeBytes(downloadsRootPath());
}

QCoro::Task<void> DownloadService::deleteDownloadFolder(QString path) {
  try {
    if (!DownloadFolders::insideRoot(path))
      throw Error(QStringLiteral("fuera de la carpeta de descargas: ") + path);
    const QFileInfo info(QFileInfo(path).canonicalFilePath());
    if (info.isDir()) {
      if (!QDir(info.filePath()).removeRecursively())
        throw Error(QStringLiteral("no se pudo borrar ") + path);
    } else if (info.isFile()) {
      if (!QFile::remove(info.filePath())) throw Error(QStringLiteral("no se pudo borrar ") + path);
    }
    QList<DownloadItem> kept;
    for (const DownloadItem& i : items_) {
      const bool under = (i.localPath && DownloadFolders::sameOrBelow(*i.localPath, path)) ||
                         (i.folderPath && DownloadFolders::sameOrBelow(*i.folderPath, path));
      if (!under) kept << i;
    }
    items_ = kept;
    co_await persist();
    emit changed();
  } catch (const std::exception& e) {
    logWarning(kTag, QStringLiteral("delete folder: ") + errorText(e));
  }
}

QCoro::Task<void> DownloadService::convertItem(QString id) {
  const qsizetype at = indexOf(id);
  if (at < 0 || !items_[at].localPath || items_[at].status == DownloadStatus::converting) co_return;
  const DownloadItem before = items_[at];
  const auto job = std::make_shared<ConversionJob>(timeouts.ffmpegMs);
  _conversions.insert(id, job);
  const auto forget = qScopeGuard([this, id, job]() {
    if (_conversions.value(id) == job) _conversions.remove(id);
  });
  {
    DownloadChanges c;
    c.status = DownloadStatus::converting;
    c.progress = 0.05;
    c.clearError = true;
    change(id, c);
  }
  emit changed();
  auto setProgress = [this, id](double p) {
    const auto it = item(id);
    if (!it || it->status != DownloadStatus::converting) return;
    DownloadChanges c;
    c.progress = qBound(0.0, p, 0.99);
    change(id, c);
    emit changed();
  };
  // Back to the finished download it started from, unless cancel took the
  // record (and its files) away meanwhile.
  auto restore = [this, id, &before](const QString& error,
                                     DownloadStatus status = DownloadStatus::completed) {
    const qsizetype i = indexOf(id);
    if (i < 0 || items_[i].status == DownloadStatus::cancelled) return;
    DownloadItem back = before.copyWith();
    back.status = status;
    back.error = error;
    items_[i] = back;
  };
  try {
    QString input = *before.localPath;
    const QString folder = QFileInfo(input).absolutePath();
    if (input.toLower().endsWith(QLatin1String(".mkv")))
      if (auto base = ConversionJob::findBaseVideo(folder, input)) input = *base;
    if (!QFileInfo::exists(input)) {
      restore(QStringLiteral("No se encontró el archivo de video base para convertir"),
              DownloadStatus::failed);
      co_await persist();
      emit changed();
      co_return;
    }
    if (job->cancelled()) {
      restore(QStringLiteral("Conversión cancelada"));
      co_await persist();
      emit changed();
      co_return;
    }
    setProgress(0.15);
    const std::optional<QString> out = co_await job->convertToMkv(
        folder, input, setProgress, mkvFileName(before), before.subtitles);
    if (job->cancelled()) {
      restore(QStringLiteral("Conversión cancelada"));
      co_await persist();
      emit changed();
      co_return;
    }
    if (indexOf(id) < 0) co_return;
    if (out && !out->isEmpty() && QFileInfo(*out).isFile()) {
      DownloadChanges c;
      c.status = DownloadStatus::completed;
      c.localPath = QFileInfo(*out).absoluteFilePath();
      c.folderPath = QFileInfo(folder).absoluteFilePath();
      c.progress = 1.0;
      c.clearError = true;
      change(id, c);
    } else {
      restore(QStringLiteral(
          "No se pudo convertir a MKV. Instala ffmpeg y agrégalo al PATH (ej. C:\\ffmpeg\\bin) y "
          "reinicia la app. El archivo original se conserva."));
    }
  } catch (const std::exception& e) {
    restore(QStringLiteral("Convert: ") + errorText(e) +
            QStringLiteral(" (se conserva el original)"));
  }
  co_await persist();
  emit changed();
  co_await notifyNative(active().isEmpty());
}

QCoro::Task<void> DownloadService::cancelConversion(QString id) {
  if (const std::shared_ptr<ConversionJob> job = _conversions.value(id)) job->cancel();
  const qsizetype i = indexOf(id);
  if (i < 0 || items_[i].status != DownloadStatus::converting) co_return;
  DownloadChanges c;
  c.status = DownloadStatus::completed;
  c.progress = 1.0;
  c.error = QStringLiteral("Conversión cancelada");
  change(id, c);
  co_await persist();
  emit changed();
}

#if ZEB_HOOKS
void DownloadService::resetForTesting() {
  for (const std::shared_ptr<TransferRun>& run : std::as_const(_runs)) run->closeClients();
  for (const std::shared_ptr<ConversionJob>& job : std::as_const(_conversions)) job->kill();
  items_.clear();
  _runs.clear();
  _conversions.clear();
  speed_.clear();
  pumping_ = false;
  storage = nullptr;
  maxParallel = 6;
  maxConcurrent = 2;
  hideOverlay = false;
  timeouts = Timeouts();
}
#endif

}  // namespace zeb
