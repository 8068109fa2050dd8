#include "data/services/download_service.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/platform_channel.h"
#include "core/storage/atomic_save.h"
#include "data/models/json_read.h"
#include "platform/downloads_platform.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QCoroTimer>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace zeb {

namespace {

const char* kTag = "Download";
const QString kChannel = QStringLiteral("com.zeb.nimo/downloads");
const QString kMarker = QStringLiteral(".download_id");
constexpr int kMaxRedirects = 6;
// A ranged run saves how far its parts are once a part has this many bytes
// more (or the time of Timeouts::progressSaveMs has passed), so a kill loses
// little of any part.
constexpr qint64 kProgressSaveBytes = 2 * 1024 * 1024;
// Progress is announced at most this often while bytes arrive.
constexpr qint64 kAnnounceMs = 200;
// What Qt may hold of a streamed body before we read it; its network thread
// reads the socket into a fresh block of up to this size each time. Blocks of
// several MiB make that thread's heap grow and shrink back over and over, a
// page fault every 4 KiB of regrowth; blocks this small are reused instead.
constexpr qint64 kStreamReadBuffer = 256 * 1024;
// Less than this free on the disk after a failed write: the disk is full.
constexpr qint64 kFullDiskBytes = 1024 * 1024;

// An integer, or an integer's text, within [lo, hi]; a real (8.0) is neither.
std::optional<int> limit(const std::optional<QVariant>& v, int lo, int hi) {
  const std::optional<qint64> n = jr::parseInt(jr::text(v).value_or(QString()));
  if (!n || *n < lo || *n > hi) return std::nullopt;
  return int(*n);
}

// A one-shot wake-up that resumes its waiter from the event loop, never from
// inside the signal that fired it.
class Latch {
 public:
  Latch() { timer_.setSingleShot(true); }
  void fire() {
    if (fired_) return;
    fired_ = true;
    timer_.start(0);
  }
  bool fired() const { return fired_; }
  QTimer* context() { return &timer_; }
  QCoro::Task<void> wait() {
    if (fired_ && !timer_.isActive()) co_return;
    co_await qCoro(&timer_, &QTimer::timeout);
  }

 private:
  QTimer timer_;
  bool fired_ = false;
};

struct ReplyDeleter {
  void operator()(QNetworkReply* r) const {
    if (!r) return;
    r->disconnect();
    if (r->isRunning()) r->abort();
    r->deleteLater();
  }
};
using Reply = std::unique_ptr<QNetworkReply, ReplyDeleter>;

bool isWebUrl(const QUrl& url) {
  const QString s = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() &&
         (s == QLatin1String("http") || s == QLatin1String("https"));
}

void requireWebUrl(const QUrl& url) {
  if (!isWebUrl(url)) throw Error(QStringLiteral("URL no permitida: solo http o https"));
}

int statusOf(const QNetworkReply* reply) {
  return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString replyError(const QNetworkReply* reply) {
  if (timedOut(reply)) return QStringLiteral("Tiempo de espera agotado al conectar");
  return reply->errorString();
}

// Waits until the reply's status and headers are in (or it ended), at most
// `ms`; a reply still silent then is aborted and the wait fails.
QCoro::Task<void> waitHead(QNetworkReply* reply, int ms) {
  if (reply->isFinished() || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
    co_return;
  Latch latch;
  bool late = false;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, latch.context(),
                   [&latch]() { latch.fire(); });
  QObject::connect(reply, &QNetworkReply::finished, latch.context(), [&latch]() { latch.fire(); });
  QObject::connect(&limit, &QTimer::timeout, latch.context(), [&]() {
    late = true;
    latch.fire();
  });
  if (ms > 0) limit.start(ms);
  co_await latch.wait();
  if (late && !reply->isFinished() &&
      !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
    reply->abort();
    throw Error(QStringLiteral("Tiempo de espera agotado"));
  }
  if (reply->isFinished() && reply->error() != QNetworkReply::NoError &&
      !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
    throw Error(replyError(reply));
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
  const QString s = a.scheme().toLower();
  const int port = s == QLatin1String("https") ? 443 : 80;
  return s == b.scheme().toLower() && a.host().toLower() == b.host().toLower() &&
         a.port(port) == b.port(port);
}

// Sends `request` and waits for its head (at most `ms` a hop), following
// redirects like the script bridge: at most six, only to http/https, never
// from https down to http, and credentials stay with their origin.
// `streamed`: the body is read piece by piece (streamBody), so Qt may hold at
// most kStreamReadBuffer of it. The limit goes on before the request leaves:
// set once the head is in, it comes late, and a fast source has meanwhile
// piled up hundreds of MiB while this thread handled the other parts.
QCoro::Task<Reply> openFollowing(QNetworkAccessManager* client, QNetworkRequest request, int ms,
                                 QByteArray verb = QByteArrayLiteral("GET"),
                                 bool streamed = false) {
  for (int hop = 0;; ++hop) {
    Reply reply(sendRequest(client, request, verb));
    if (streamed) reply->setReadBufferSize(kStreamReadBuffer);
    co_await waitHead(reply.get(), ms);
    const int st = statusOf(reply.get());
    const QByteArray location = reply->rawHeader("location");
    if ((st != 301 && st != 302 && st != 303 && st != 307 && st != 308) || location.isEmpty())
      co_return reply;
    if (hop >= kMaxRedirects) throw Error(QStringLiteral("Demasiadas redirecciones"));
    const QUrl from = request.url();
    const QUrl next = from.resolved(QUrl::fromEncoded(location));
    requireWebUrl(next);
    if (from.scheme().toLower() == QLatin1String("https") &&
        next.scheme().toLower() != QLatin1String("https"))
      throw Error(QStringLiteral("Redirección de https a http rechazada"));
    if (!sameOrigin(from, next))
      for (const char* name : {"Authorization", "Cookie", "Proxy-Authorization"})
        request.setRawHeader(name, QByteArray());
    request.setUrl(next);
    if (st == 303 && verb != "HEAD") verb = QByteArrayLiteral("GET");
  }
}

struct BodyResult {
  qint64 written = 0;
  bool stopped = false;       // the run stopped reading
  bool limitReached = false;  // all the bytes asked for are in
  QString error;              // network or file failure
  bool fileFailed = false;    // the error is the file's
  bool noSpace = false;       // the file's error is a full disk
};

// Streams a reply's body into `file` as it arrives: `skip` bytes first are
// dropped, at most `limit` bytes (-1: all) are written. `live` is asked
// between pieces; `onPiece` hears of every write.
QCoro::Task<BodyResult> streamBody(QNetworkReply* reply, QFile* file, qint64 skip, qint64 limit,
                                   std::function<bool()> live,
                                   std::function<void(qint64, qint64)> onPiece) {
  BodyResult result;
  Latch latch;
  bool ended = false;
  auto end = [&]() {
    ended = true;
    QPointer<QNetworkReply> guard(reply);
    QTimer::singleShot(0, reply, [guard]() {
      if (guard && guard->isRunning()) guard->abort();
    });
    latch.fire();
  };
  // One buffer for the whole body: a fresh one per read costs a page fault
  // every 4 KiB, which on a fast source is most of the time spent.
  QByteArray buffer(kStreamReadBuffer, Qt::Uninitialized);
  // Bounded, so that a disk slower than the network never piles the body up
  // in memory (openFollowing has set it already for the requests it streams).
  reply->setReadBufferSize(kStreamReadBuffer);
  auto drain = [&]() {
    while (!ended && reply->bytesAvailable() > 0) {
      const qint64 got =
          reply->read(buffer.data(), qMin<qint64>(reply->bytesAvailable(), buffer.size()));
      if (got <= 0) break;
      const char* data = buffer.constData();
      qint64 size = got;
      if (skip > 0) {
        const qint64 s = qMin<qint64>(skip, size);
        data += s;
        size -= s;
        skip -= s;
      }
      if (limit >= 0 && size > limit - result.written) size = limit - result.written;
      if (size > 0) {
        errno = 0;
        if (file->write(data, size) != size) {
          result.noSpace = errno == ENOSPC;
          result.error = file->errorString();
          result.fileFailed = true;
          end();
          return;
        }
        result.written += size;
        onPiece(result.written, size);
      }
      if (limit >= 0 && result.written >= limit) {
        result.limitReached = true;
        end();
        return;
      }
      if (!live()) {
        result.stopped = true;
        end();
        return;
      }
    }
  };
  const auto c1 = QObject::connect(reply, &QNetworkReply::readyRead, latch.context(), drain);
  const auto c2 = QObject::connect(reply, &QNetworkReply::finished, latch.context(), [&]() {
    drain();
    latch.fire();
  });
  if (!live()) {
    result.stopped = true;
    end();
  } else {
    drain();
    if (reply->isFinished()) latch.fire();
  }
  co_await latch.wait();
  QObject::disconnect(c1);
  QObject::disconnect(c2);
  file->flush();
  if (result.error.isEmpty() && !result.stopped && !result.limitReached &&
      reply->error() != QNetworkReply::NoError)
    result.error = replyError(reply);
  co_return result;
}

struct Fetched {
  int status = 0;
  QUrl url;  // after redirects: relative addresses in the body resolve against it
  QByteArray body;
  QByteArray contentType;
};

// A whole reply held in memory, for small things (playlists, subtitles,
// posters): at most `cap` bytes and `ms` for all of it.
QCoro::Task<Fetched> fetchWhole(QNetworkAccessManager* client, QNetworkRequest request, int ms,
                                qint64 cap, const QByteArray& verb = QByteArrayLiteral("GET")) {
  QElapsedTimer clock;
  clock.start();
  Reply reply = co_await openFollowing(client, request, ms, verb);
  Latch latch;
  bool late = false;
  bool tooBig = false;
  QTimer limit;
  limit.setSingleShot(true);
  QNetworkReply* r = reply.get();
  QObject::connect(r, &QNetworkReply::finished, latch.context(), [&latch]() { latch.fire(); });
  QObject::connect(r, &QNetworkReply::downloadProgress, latch.context(),
                   [&](qint64 received, qint64) {
                     if (received > cap && !tooBig) {
                       tooBig = true;
                       latch.fire();
                     }
                   });
  QObject::connect(&limit, &QTimer::timeout, latch.context(), [&]() {
    late = true;
    latch.fire();
  });
  if (ms > 0) limit.start(qMax<qint64>(1, ms - clock.elapsed()));
  if (!r->isFinished()) co_await latch.wait();
  if (tooBig) throw Error(QStringLiteral("Respuesta demasiado grande"));
  if (late && !r->isFinished()) throw Error(QStringLiteral("Tiempo de espera agotado"));
  Fetched out;
  out.status = statusOf(r);
  out.url = r->url();
  if (r->error() != QNetworkReply::NoError && out.status == 0) throw Error(replyError(r));
  out.body = r->readAll();
  if (out.body.size() > cap) throw Error(QStringLiteral("Respuesta demasiado grande"));
  out.contentType = r->header(QNetworkRequest::ContentTypeHeader).toByteArray();
  co_return out;
}

// Text in the charset the reply names, Latin-1 when it names none.
QString decodeText(const QByteArray& body, const QByteArray& contentType) {
  static const QRegularExpression re(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                     QRegularExpression::CaseInsensitiveOption);
  const auto m = re.match(QString::fromLatin1(contentType));
  if (m.hasMatch()) {
    QStringDecoder decoder(m.captured(1).toLatin1().constData());
    if (decoder.isValid()) return decoder.decode(body);
  }
  return QString::fromLatin1(body);
}

QUrl resolveUri(const QString& uri, const QUrl& base) {
  if (uri.startsWith(QLatin1String("http"))) return QUrl(uri);
  return base.resolved(QUrl(uri));
}

// Joins files in order into `target` through a temporary name; an error
// text, or empty. Runs on a worker.
QString joinFiles(const QStringList& sources, const QString& target) {
  const QString temp = target + QStringLiteral(".joining");
  QFile out(temp);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return out.errorString();
  // A join that fails (a full disk) leaves no half file taking the space.
  auto fail = qScopeGuard([&out]() { out.remove(); });
  QByteArray buffer;
  for (const QString& source : sources) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) continue;
    while (!in.atEnd()) {
      buffer = in.read(4 << 20);
      if (out.write(buffer) != buffer.size()) return out.errorString();
    }
  }
  if (!out.flush()) return out.errorString();
  fail.dismiss();
  out.close();
  QFile::remove(target);
  if (!QFile::rename(temp, target)) return QStringLiteral("no se pudo renombrar ") + temp;
  return {};
}

// Writes a ranged run's progress file over itself in one write of less than
// a page, padded to its old length: a kill never tears it (a write within a
// page is all or nothing) and a full disk never refuses it, since it takes no
// new space, so even a run the disk stopped saves where its parts stood.
// Runs on a worker.
bool writeProgressFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  if (!f.open(QIODevice::ReadWrite | QIODevice::Unbuffered | QIODevice::ExistingOnly)) return false;
  QByteArray padded = text;
  if (f.size() > padded.size()) padded.append(f.size() - padded.size(), ' ');
  return f.write(padded) == padded.size();
}

// Saves a ranged run's progress off the UI thread, one write at a time: a
// save asked for while one runs follows it with the newest text.
class ProgressWriter {
 public:
  explicit ProgressWriter(QString path) : path_(std::move(path)) {
    QObject::connect(&watcher_, &QFutureWatcherBase::finished, &watcher_, [this]() {
      if (pending_) start();
    });
  }
  void save(QByteArray text) {
    pending_ = std::move(text);
    if (!watcher_.isRunning()) start();
  }
  // Waits until every save asked for has been written (or failed).
  QCoro::Task<void> flush() {
    while (watcher_.isRunning() || pending_) {
      if (!watcher_.isRunning()) start();
      co_await qCoro(&watcher_, &QFutureWatcherBase::finished);
    }
  }

 private:
  void start() {
    const QByteArray text = *std::exchange(pending_, std::nullopt);
    watcher_.setFuture(QtConcurrent::run(writeProgressFile, path_, text));
  }
  QString path_;
  QFutureWatcher<bool> watcher_;
  std::optional<QByteArray> pending_;
};

bool writeFileAtomic(const QString& path, const QByteArray& bytes) {
  return saveAtomically(path, bytes).isEmpty();
}

QString pad2(qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

QString normalSlashes(QString p) { return p.replace(QLatin1Char('\\'), QLatin1Char('/')); }

bool sameOrBelow(const QString& path, const QString& parent) {
  const QString p = normalSlashes(path), q = normalSlashes(parent);
  return p == q || p.startsWith(q.endsWith(QLatin1Char('/')) ? q : q + QLatin1Char('/'));
}

// The whole size a Content-Range states ("bytes a-b/total", "bytes */total");
// absent for "*" or no header.
std::optional<qint64> statedTotal(const QNetworkReply* reply) {
  static const QRegularExpression tail(QStringLiteral("/\\s*(\\d+)\\s*$"));
  const auto m = tail.match(QString::fromLatin1(reply->rawHeader("content-range")));
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1).toLongLong();
}

// The parts' answers give another total than the split was made for.
struct TotalRestated : Error {
  explicit TotalRestated(qint64 n)
      : Error(QStringLiteral("El servidor cambió el tamaño del archivo")), total(n) {}
  qint64 total;
};

UserError sizeMismatch(qint64 announced, qint64 received) {
  return UserError(QStringLiteral("El servidor anunció %1 bytes y entregó %2: la descarga no "
                                  "está completa")
                       .arg(announced)
                       .arg(received));
}

// Why a write into a download's folder failed, in words for the user. A write
// that does not fit is short without an error of its own ("Unknown error"),
// so a full disk is told by what is left on it.
QString writeFailureText(const QString& folder, const QString& detail, bool noSpace = false) {
  QStorageInfo disk(folder);
  disk.refresh();
  if (noSpace || (disk.isValid() && disk.bytesAvailable() < kFullDiskBytes))
    return QStringLiteral(
               "No queda espacio en el disco para la carpeta %1. Libera espacio y "
               "reintenta: lo descargado se conserva.")
        .arg(QDir::toNativeSeparators(folder));
  return QStringLiteral("No se pudo escribir en la carpeta %1: %2")
      .arg(QDir::toNativeSeparators(folder), detail);
}

// The id in a download folder's marker; absent when the marker is missing,
// empty or unreadable.
std::optional<QByteArray> folderOwner(const QString& folder) {
  QFile marker(folder + QLatin1Char('/') + kMarker);
  if (!marker.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray id = marker.read(256).trimmed();
  if (id.isEmpty()) return std::nullopt;
  return id;
}

// The folders below `root` whose marker names `id`. Runs on a worker.
QStringList foldersOwnedBy(const QString& root, const QByteArray& id) {
  QStringList out;
  QDirIterator it(root, {kMarker}, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString folder = QFileInfo(it.next()).absolutePath();
    if (folderOwner(folder) == id) out << folder;
  }
  return out;
}

QString failureText(const std::exception& e) {
  if (dynamic_cast<const UserError*>(&e)) return errorText(e);
  return QStringLiteral("Exception: ") + errorText(e);
}

}  // namespace

// --- clients ---------------------------------------------------------------

DownloadClient::DownloadClient(int maxConnections, QObject* parent) : QObject(parent) {
  const int count = qMax(1, (maxConnections + 5) / 6);
  for (int i = 0; i < count; ++i)
    clients_ << SystemProxyOverrides::createHttpClient(
        this, DownloadService::instance().timeouts.connectMs);
}

DownloadClient::~DownloadClient() { close(); }

QNetworkAccessManager* DownloadClient::client(int k) const {
  return clients_.at(qAbs(k) % clients_.size());
}

void DownloadClient::close() {
  for (QNetworkAccessManager* c : clients_)
    for (QNetworkReply* r : c->findChildren<QNetworkReply*>())
      if (r->isRunning()) r->abort();
}

DownloadClient* DownloadService::_createClient(const QString& id, int maxConnections) {
  auto* client = new DownloadClient(maxConnections, this);
  if (!id.isEmpty()) _clients[id].append(client);
  return client;
}

void DownloadService::_closeClients(const QString& id) {
  for (const QPointer<DownloadClient>& c : _clients.value(id))
    if (c) c->close();
}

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
        logLine(kTag, QStringLiteral("skip: ") + errorText(e));
      }
    }
  }
  _items = std::move(loaded);
  if (auto p = limit(storage->getJson(QStringLiteral("download_max_parallel")), 1, 16))
    maxParallel = *p;
  if (auto c = limit(storage->getJson(QStringLiteral("download_max_concurrent")), 1, 4))
    maxConcurrent = *c;
  emit changed();
  _pumpQueue();
}

QCoro::Task<void> DownloadService::_persist() {
  if (!storage) co_return;
  QVariantList list;
  for (const DownloadItem& item : _items) list.append(item.toJson());
  co_await storage->setJson(QStringLiteral("downloads_v1"), list);
}

QList<DownloadItem> DownloadService::active() const {
  QList<DownloadItem> out;
  for (const DownloadItem& i : _items)
    if (i.status == DownloadStatus::queued || i.status == DownloadStatus::downloading ||
        i.status == DownloadStatus::paused || i.status == DownloadStatus::converting)
      out << i;
  return out;
}

QList<DownloadItem> DownloadService::queued() const {
  QList<DownloadItem> out;
  for (const DownloadItem& i : _items)
    if (i.status == DownloadStatus::queued) out << i;
  return out;
}

std::optional<DownloadItem> DownloadService::item(const QString& id) const {
  const qsizetype i = _indexOf(id);
  if (i < 0) return std::nullopt;
  return _items.at(i);
}

qsizetype DownloadService::_indexOf(const QString& id) const {
  for (qsizetype i = 0; i < _items.size(); ++i)
    if (_items[i].id == id) return i;
  return -1;
}

void DownloadService::_change(const QString& id, const DownloadChanges& changes) {
  const qsizetype i = _indexOf(id);
  if (i >= 0) _items[i] = _items[i].copyWith(changes);
}

bool DownloadService::_live(const QString& id, quint64 token) const {
  return _tokens.value(id) == token && !_cancelled.value(id) && !_paused.value(id);
}

DownloadKind DownloadService::_kindFor(const QString& url, bool isHls) {
  const QString u = url.toLower();
  if (isHls || u.contains(QLatin1String(".m3u8"))) return DownloadKind::hls;
  if (u.contains(QLatin1String(".ts"))) return DownloadKind::ts;
  return DownloadKind::progressive;
}

QString DownloadService::_extFromUrl(const QString& url, DownloadKind kind) {
  QString u = url.toLower();
  const qsizetype q = u.indexOf(QLatin1Char('?'));
  if (q >= 0) u = u.left(q);
  if (u.endsWith(QLatin1String(".mp4"))) return QStringLiteral("mp4");
  if (u.endsWith(QLatin1String(".mkv"))) return QStringLiteral("mkv");
  if (u.endsWith(QLatin1String(".webm"))) return QStringLiteral("webm");
  if (u.endsWith(QLatin1String(".ts")) || kind == DownloadKind::ts) return QStringLiteral("ts");
  if (kind == DownloadKind::hls) return QStringLiteral("m3u8");
  return QStringLiteral("mp4");
}

QCoro::Task<DownloadItem> DownloadService::enqueue(EnqueueRequest r) {
  DownloadItem item;
  item.id = QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_') +
            QString::number(QRandomGenerator::global()->bounded(9999));
  item.kind = _kindFor(r.server.url, r.server.isHls);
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
  _items.prepend(item);
  hideOverlay = false;
  co_await _persist();
  emit changed();
  _pumpQueue();
  co_return item;
}

void DownloadService::_pumpQueue() {
  if (_pumping) return;
  _pumping = true;
  for (auto it = _running.begin(); it != _running.end();) {
    const qsizetype i = _indexOf(*it);
    if (i < 0 || (_items[i].status != DownloadStatus::downloading &&
                  _items[i].status != DownloadStatus::converting))
      it = _running.erase(it);
    else
      ++it;
  }
  qsizetype free = maxConcurrent - _running.size();
  QList<DownloadItem> start;
  for (const DownloadItem& i : _items) {
    if (free <= 0) break;
    // A run that is still letting go (a pause just before) keeps its files:
    // the next run of that download waits for it.
    if (i.status != DownloadStatus::queued || _running.contains(i.id) || _liveRuns.contains(i.id))
      continue;
    start << i;
    --free;
  }
  for (const DownloadItem& i : start) {
    _running.insert(i.id);
    _liveRuns.insert(i.id);
    const quint64 token = ++_nextToken;
    _tokens[i.id] = token;
    auto run = [this](DownloadItem picked, quint64 token) -> QCoro::Task<void> {
      const QString id = picked.id;
      try {
        co_await _runOne(std::move(picked), token);
      } catch (const std::exception& e) {
        logLine(kTag, QStringLiteral("error ") + id + QStringLiteral(": ") + errorText(e));
      }
      _running.remove(id);
      _liveRuns.remove(id);
      _pumpQueue();
    };
    detach(run(i, token), kTag);
  }
  _pumping = false;
  detach(_notifyNative(active().isEmpty()), kTag);
}

QCoro::Task<void> DownloadService::_runOne(DownloadItem picked, quint64 token) {
  const QString id = picked.id;
  if (_indexOf(id) < 0) co_return;
  _cancelled.remove(id);
  _paused.remove(id);
  {
    DownloadChanges c;
    c.status = DownloadStatus::downloading;
    _change(id, c);
  }
  co_await _persist();
  emit changed();
  co_await _notifyNative();
  QString folder;
  QString failure;
  const std::optional<DownloadItem> listed = item(id);
  if (!listed) co_return;
  try {
    folder = _itemFolder(*listed);
    {
      DownloadChanges c;
      c.folderPath = folder;
      _change(id, c);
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
        DownloadClient* client = _createClient(id);
        QNetworkRequest req{QUrl(*current.poster)};
        Fetched f = co_await fetchWhole(client->client(), req, timeouts.posterMs, kPosterCap);
        client->deleteLater();
        if (f.status == 200 && _tokens.value(id) == token)
          writeFileAtomic(folder + QStringLiteral("/poster.jpg"), f.body);
      } catch (const std::exception&) {
        // a missing poster is only missing
      }
    }

    QString path;
    if (current.kind == DownloadKind::hls)
      path = co_await _downloadHls(current, folder, token);
    else
      path = co_await _downloadProgressive(current, folder, token);

    if (_tokens.value(id) != token) {
      // Paused, cancelled or replaced meanwhile: what cancel deleted stays deleted.
      if (_cancelled.value(id)) {
        DownloadItem gone = picked;
        gone.folderPath = folder;
        _deleteItemFiles(gone);
      }
      co_return;
    }
    if (_cancelled.value(id)) {
      DownloadChanges c;
      c.status = DownloadStatus::cancelled;
      _change(id, c);
      co_await _persist();
      emit changed();
      _deleteItemFiles(picked);
      co_return;
    }
    if (_paused.value(id)) co_return;

    const QList<SubtitleDownload> saved = co_await _downloadSubtitles(current, folder, token);
    if (!_live(id, token)) co_return;
    DownloadChanges c;
    c.status = DownloadStatus::completed;
    c.progress = 1.0;
    c.localPath = QFileInfo(path).absoluteFilePath();
    c.folderPath = QFileInfo(folder).absoluteFilePath();
    if (!saved.isEmpty()) c.subtitles = saved;
    _change(id, c);
    co_await _persist();
    emit changed();
    co_await _notifyNative();
    co_return;
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("error ") + id + QStringLiteral(": ") + errorText(e));
    failure = failureText(e);
  }
  if (_tokens.value(id) != token) {
    if (_cancelled.value(id) && !folder.isEmpty()) {
      DownloadItem gone = picked;
      gone.folderPath = folder;
      _deleteItemFiles(gone);
    }
    co_return;
  }
  if (_paused.value(id) || _cancelled.value(id) || _indexOf(id) < 0) co_return;
  DownloadChanges c;
  c.status = DownloadStatus::failed;
  c.error = failure;
  _change(id, c);
  co_await _persist();
  emit changed();
  co_await _notifyNative();
}

QCoro::Task<void> DownloadService::pause(QString id) {
  const qsizetype i = _indexOf(id);
  if (i < 0) co_return;
  const DownloadStatus s = _items[i].status;
  if (s != DownloadStatus::downloading && s != DownloadStatus::queued) co_return;
  _paused[id] = true;
  _cancelled.remove(id);
  _tokens[id] = ++_nextToken;
  _closeClients(id);
  DownloadChanges c;
  c.status = DownloadStatus::paused;
  c.pausedAtBytes = _items[i].receivedBytes;
  _change(id, c);
  _running.remove(id);
  co_await _persist();
  emit changed();
  co_await _notifyNative();
  _pumpQueue();
}

QCoro::Task<void> DownloadService::resume(QString id) {
  if (_indexOf(id) < 0) co_return;
  _paused.remove(id);
  _cancelled.remove(id);
  _tokens[id] = ++_nextToken;
  DownloadChanges c;
  c.status = DownloadStatus::queued;
  c.clearError = true;
  _change(id, c);
  co_await _persist();
  emit changed();
  _pumpQueue();
}

QCoro::Task<void> DownloadService::retry(QString id) {
  if (_indexOf(id) < 0) co_return;
  _paused.remove(id);
  _cancelled.remove(id);
  _tokens[id] = ++_nextToken;
  DownloadChanges c;
  c.status = DownloadStatus::queued;
  c.progress = 0;
  c.receivedBytes = 0;
  c.clearError = true;
  _change(id, c);
  co_await _persist();
  emit changed();
  _pumpQueue();
}

QCoro::Task<void> DownloadService::cancel(QString id) {
  _cancelled[id] = true;
  _paused.remove(id);
  _tokens[id] = ++_nextToken;
  _closeClients(id);
  if (QPointer<QProcess> p = _processes.take(id)) p->terminate();
  const qsizetype i = _indexOf(id);
  if (i < 0) co_return;
  const DownloadItem before = _items[i];
  DownloadChanges c;
  c.status = DownloadStatus::cancelled;
  c.error = before.status == DownloadStatus::converting ? QStringLiteral("Conversión cancelada")
                                                        : QStringLiteral("Cancelado");
  _change(id, c);
  co_await _persist();
  emit changed();
  co_await _notifyNative();
  _deleteItemFiles(before);
}

QCoro::Task<void> DownloadService::remove(QString id) {
  co_await cancel(id);
  // Folders an earlier run took and the record no longer names.
  const QStringList owned =
      co_await QtConcurrent::run(foldersOwnedBy, downloadsRootPath(), id.toUtf8());
  for (const QString& folder : owned) {
    DownloadItem gone;
    gone.folderPath = folder;
    _deleteItemFiles(gone);
  }
  const qsizetype i = _indexOf(id);
  if (i < 0) co_return;
  _items.removeAt(i);
  _speed.remove(id);
  co_await _persist();
  emit changed();
  co_await _notifyNative(active().isEmpty());
}

QCoro::Task<void> DownloadService::setMaxConcurrent(int value) {
  maxConcurrent = qBound(1, value, 4);
  if (storage)
    co_await storage->setJson(QStringLiteral("download_max_concurrent"), qint64(maxConcurrent));
  emit changed();
  _pumpQueue();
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

void DownloadService::_recordSpeed(const QString& id, qint64 bytes) {
  const qint64 now = _now ? _now() : QDateTime::currentMSecsSinceEpoch();
  auto it = _speed.find(id);
  if (it == _speed.end()) {
    _speed.insert(id, SpeedSample{now, bytes, 0});
    return;
  }
  const double elapsed = double(now - it->timeMs) / 1000.0;
  if (elapsed < 0.35) return;
  const double fresh = bytes - it->bytes > 0 ? double(bytes - it->bytes) / elapsed : 0;
  const double bps = it->bps > 0 ? 0.55 * it->bps + 0.45 * fresh : fresh;
  *it = SpeedSample{now, bytes, bps};
}

double DownloadService::speedBps(const QString& id) const { return _speed.value(id).bps; }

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

QCoro::Task<void> DownloadService::_notifyNative(bool hide) {
  try {
    const PlatformChannel channel(kChannel);
    const QList<DownloadItem> now = active();
    if (hide || now.isEmpty()) {
      co_await channel.invoke(QStringLiteral("hide"));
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
    co_await channel.invoke(QStringLiteral("update"), args);
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("notif: ") + errorText(e));
  }
}

void DownloadService::_notifyLater() { detach(_notifyNative(), kTag); }

QNetworkRequest DownloadService::_request(const DownloadItem& item, const QUrl& url) const {
  QNetworkRequest r(url);
  for (auto it = item.headers.begin(); it != item.headers.end(); ++it)
    r.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
  return r;
}

// --- progressive and ranged --------------------------------------------------

QList<QPair<qint64, qint64>> DownloadService::splitRanges(qint64 total, int parts) {
  QList<QPair<qint64, qint64>> out;
  if (total <= 0 || parts < 1) return out;
  const qint64 size = (total + parts - 1) / parts;
  for (int i = 0; i < parts; ++i) {
    const qint64 start = i * size;
    if (start >= total) break;
    out << qMakePair(start, qMin(start + size - 1, total - 1));
  }
  return out;
}

QCoro::Task<QString> DownloadService::_downloadProgressive(DownloadItem item, QString folder,
                                                           quint64 token) {
  const QString id = item.id;
  const QUrl url(item.url);
  requireWebUrl(url);
  const int parts = qBound(1, maxParallel, 16);
  // A client for every part: one client reads all its connections on one
  // network thread, which a fast source saturates.
  DownloadClient* client = _createClient(id, 6 * parts);
  const auto closeClient = qScopeGuard([this, id, client]() {
    _clients[id].removeAll(QPointer<DownloadClient>(client));
    client->close();
    client->deleteLater();
  });
  const QString file = folder + QStringLiteral("/video.") + _extFromUrl(item.url, item.kind);

  std::optional<qint64> total;
  // The total a Content-Range stated: it outranks every length.
  std::optional<qint64> rangeTotal;
  bool ranges = false;
  try {
    Reply head = co_await openFollowing(client->client(), _request(item, url), timeouts.probeMs,
                                        QByteArrayLiteral("HEAD"));
    const int st = statusOf(head.get());
    if (st >= 200 && st <= 399) {
      bool ok = false;
      const qint64 n = head->rawHeader("content-length").trimmed().toLongLong(&ok);
      if (ok) total = n;
      ranges = head->rawHeader("accept-ranges").toLower().contains("bytes");
    }
  } catch (const std::exception&) {
  }
  if (!_live(id, token))
    throw Error(_cancelled.value(id) ? QStringLiteral("Cancelado") : QStringLiteral("Pausado"));
  if (!total || *total < 1 || !ranges) {
    try {
      QNetworkRequest r = _request(item, url);
      r.setRawHeader("Range", "bytes=0-0");
      // Streamed, though never read: a server that ignores Range sends the
      // whole file, and Qt then holds only a little of it until the abort.
      Reply probe = co_await openFollowing(client->client(), r, timeouts.probeMs,
                                           QByteArrayLiteral("GET"), true);
      if (statusOf(probe.get()) == 206) {
        ranges = true;
        if (const auto t = statedTotal(probe.get())) total = rangeTotal = t;
      }
      // The head says all the probe asks; its body (the whole file from a
      // server that ignores Range) is not read.
    } catch (const std::exception&) {
    }
  }

  for (int split = 1; parts > 1 && ranges && total && *total > 262144; ++split) {
    const QFileInfo done(file);
    if (done.exists() && done.size() == *total &&
        !QFileInfo::exists(folder + QStringLiteral("/parts")))
      co_return file;
    try {
      const QString out =
          co_await _downloadProgressiveMulti(client, item, file, parts, *total, token);
      co_return out;
    } catch (const TotalRestated& r) {
      // The head lied about the size: split what the parts say instead.
      if (split == 3) throw sizeMismatch(*total, r.total);
      logLine(kTag, QStringLiteral("total ") + id + QStringLiteral(": ") + QString::number(*total) +
                        QStringLiteral(" -> ") + QString::number(r.total));
      total = rangeTotal = r.total;
    }
  }

  // One stream, continuing what an earlier run left; a connection that
  // breaks off mid-body is taken up again from what the file holds, with the
  // waits of a ranged part's attempts.
  for (int n = 1;; ++n) {
    const qint64 have = QFileInfo(file).exists() ? QFileInfo(file).size() : 0;
    QNetworkRequest r = _request(item, url);
    if (have > 0) r.setRawHeader("Range", "bytes=" + QByteArray::number(have) + "-");
    Reply reply = co_await openFollowing(client->client(), r, timeouts.streamHeadMs,
                                         QByteArrayLiteral("GET"), true);
    const int st = statusOf(reply.get());
    if (st == 416) {
      // Nothing past what the file holds: whole only at the size stated.
      if (const auto t = statedTotal(reply.get())) rangeTotal = t;
      const qint64 whole = rangeTotal.value_or(total.value_or(have));
      if (have == whole) co_return file;
      throw sizeMismatch(whole, have);
    }
    if (st < 200 || st > 299) throw Error(QStringLiteral("HTTP ") + QString::number(st));
    QFile out(file);
    qint64 count = 0;
    bool ok = false;
    const qint64 length = reply->rawHeader("content-length").trimmed().toLongLong(&ok);
    std::optional<qint64> expected;
    if (st == 206) {
      static const QRegularExpression startRe(QStringLiteral("^\\s*bytes\\s+(\\d+)-"));
      const auto m = startRe.match(QString::fromLatin1(reply->rawHeader("content-range")));
      if (!m.hasMatch() || m.captured(1).toLongLong() != have)
        throw Error(QStringLiteral("El servidor respondió otro rango del pedido"));
      if (!out.open(QIODevice::WriteOnly | QIODevice::Append)) throw Error(out.errorString());
      count = have;
      if (const auto t = statedTotal(reply.get())) rangeTotal = t;
      expected = rangeTotal ? rangeTotal
                 : ok       ? std::optional<qint64>(have + length)
                            : (total ? total : item.totalBytes);
    } else {
      if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw Error(out.errorString());
      expected = ok ? std::optional<qint64>(length) : (total ? total : item.totalBytes);
    }
    const qint64 base = count;
    QElapsedTimer announced;
    announced.start();
    const BodyResult body = co_await streamBody(
        reply.get(), &out, 0, -1, [this, id, token]() { return _live(id, token); },
        [&](qint64 written, qint64) {
          count = base + written;
          if (_indexOf(id) < 0) return;
          DownloadChanges c;
          c.progress = qBound(
              0.0, expected && *expected >= 1 ? double(count) / double(*expected) : 0.0, 0.99);
          c.receivedBytes = count;
          if (expected) c.totalBytes = *expected;
          _change(id, c);
          _recordSpeed(id, count);
          if (announced.elapsed() >= kAnnounceMs) {
            announced.restart();
            emit changed();
            _notifyLater();
          }
        });
    out.close();
    if (_cancelled.value(id)) throw Error(QStringLiteral("Cancelado"));
    if (!_live(id, token)) throw Error(QStringLiteral("Pausado"));
    if (body.error.isEmpty()) {
      // Whole only when the file agrees with every size the server gave; a
      // server that takes ranges is asked for what lies past the end.
      const qint64 size = QFileInfo(file).size();
      const std::optional<qint64> wanted = rangeTotal ? rangeTotal : total;
      const bool agrees = rangeTotal
                              ? size == *rangeTotal
                              : (!total || size == *total) && (!expected || size == *expected);
      if (agrees) co_return file;
      if (!ranges || n == 3) throw sizeMismatch(wanted.value_or(*expected), size);
      logLine(kTag, QStringLiteral("size ") + id + QStringLiteral(": ") + QString::number(size) +
                        QStringLiteral(" of ") + QString::number(wanted.value_or(*expected)));
      continue;
    }
    if (body.fileFailed) throw UserError(writeFailureText(folder, body.error, body.noSpace));
    if (n == 3) throw Error(body.error);
    logLine(kTag, QStringLiteral("again ") + id + QStringLiteral(": ") + body.error);
    co_await QCoro::sleepFor(std::chrono::milliseconds(timeouts.partRetryMs * n));
    if (_cancelled.value(id)) throw Error(QStringLiteral("Cancelado"));
    if (!_live(id, token)) throw Error(QStringLiteral("Pausado"));
  }
}

QCoro::Task<QString> DownloadService::_downloadProgressiveMulti(DownloadClient* client,
                                                                DownloadItem item, QString file,
                                                                int parts, qint64 total,
                                                                quint64 token) {
  const QString id = item.id;
  const QString partsDir = QFileInfo(file).absolutePath() + QStringLiteral("/parts");
  const QString dataFile = partsDir + QStringLiteral("/data.bin");
  const QString progressFile = partsDir + QStringLiteral("/progress.json");
  // The parts belong to one split; another split starts them afresh.
  const QByteArray split = QJsonDocument(QJsonObject{{QStringLiteral("total"), total},
                                                     {QStringLiteral("parts"), parts},
                                                     {QStringLiteral("url"), item.url}})
                               .toJson(QJsonDocument::Compact);
  {
    QFile f(partsDir + QStringLiteral("/split.json"));
    if (f.open(QIODevice::ReadOnly) && f.readAll() != split) {
      f.close();
      QDir(partsDir).removeRecursively();
    }
  }
  if (!QDir().mkpath(partsDir))
    throw Error(QStringLiteral("No se pudo crear la carpeta ") + partsDir);
  if (!QFileInfo::exists(partsDir + QStringLiteral("/split.json")) &&
      !writeFileAtomic(partsDir + QStringLiteral("/split.json"), split))
    throw Error(QStringLiteral("No se pudo escribir split.json"));

  const QList<QPair<qint64, qint64>> ranges = splitRanges(total, parts);
  auto needOf = [&](int i) { return ranges[i].second - ranges[i].first + 1; };

  // Every part is written in place into one file of the whole size; how much
  // of each is on disk is kept in progress.json, saved after the bytes were
  // written, so it never claims more than the file holds.
  QList<qint64> counts(ranges.size(), 0);
  {
    QFile f(progressFile);
    const QJsonArray have =
        f.open(QIODevice::ReadOnly)
            ? QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("have")).toArray()
            : QJsonArray();
    if (have.size() == ranges.size())
      for (int i = 0; i < ranges.size(); ++i)
        counts[i] = qBound<qint64>(0, qint64(have[i].toDouble()), needOf(i));
  }
  auto allWhole = [&]() {
    for (int i = 0; i < ranges.size(); ++i)
      if (counts[i] != needOf(i)) return false;
    return true;
  };
  // Killed after the rename, before the folder went: the file is whole.
  if (!QFileInfo::exists(dataFile) && allWhole() && QFileInfo(file).size() == total) {
    QDir(partsDir).removeRecursively();
    co_return file;
  }
  if (QFileInfo(dataFile).size() != total) {
    QFile f(dataFile);
    if (!f.open(QIODevice::ReadWrite) || !f.resize(total))
      throw Error(QStringLiteral("No se pudo preparar ") + dataFile + QStringLiteral(": ") +
                  f.errorString());
    counts.fill(0);
    QFile::remove(progressFile);
  }
  // Made here: a save on the worker only writes over it, and so never makes
  // it again in a folder that a cancel has just deleted.
  if (!QFileInfo::exists(progressFile)) QFile(progressFile).open(QIODevice::WriteOnly);
  // Every save is asked for after the bytes it counts were written.
  ProgressWriter writer(progressFile);
  QList<qint64> askedCounts = counts;
  QList<qint64> sinceSave(ranges.size(), 0);
  QElapsedTimer lastSave;
  lastSave.start();
  auto saveProgress = [&]() {
    lastSave.restart();
    sinceSave.fill(0);
    if (counts == askedCounts) return;
    askedCounts = counts;
    QJsonArray have;
    for (qint64 n : counts) have.append(double(n));
    writer.save(
        QJsonDocument(QJsonObject{{QStringLiteral("have"), have}}).toJson(QJsonDocument::Compact));
  };

  qint64 done = 0;
  for (qint64 n : counts) done += n;
  QElapsedTimer announced;
  announced.start();
  const QUrl url(item.url);

  // The total a part's Content-Range gave when it is not the split's: every
  // part stops, and the caller splits that total.
  std::optional<qint64> restated;
  // A full disk stops every part at once; what they hold stays for a retry.
  std::optional<QString> diskFailure;
  auto going = [this, id, token, &restated, &diskFailure]() {
    return _live(id, token) && !restated && !diskFailure;
  };

  auto downloadPart = [&, this](int i) -> QCoro::Task<void> {
    const qint64 start = ranges[i].first, end = ranges[i].second;
    const qint64 need = needOf(i);
    if (counts[i] >= need) co_return;
    auto onPiece = [&](qint64 h) {
      if (h > counts[i]) {
        done += h - counts[i];
        sinceSave[i] += h - counts[i];
        counts[i] = h;
      }
      if (sinceSave[i] >= kProgressSaveBytes || lastSave.elapsed() >= timeouts.progressSaveMs)
        saveProgress();
      if (_indexOf(id) < 0) return;
      DownloadChanges c;
      c.progress = qBound(0.0, double(done) / double(total), 0.99);
      c.receivedBytes = done;
      c.totalBytes = total;
      _change(id, c);
      _recordSpeed(id, done);
      if (announced.elapsed() >= kAnnounceMs) {
        announced.restart();
        emit changed();
        _notifyLater();
      }
    };
    for (int n = 1; n <= 3; ++n) {
      if (!going()) co_return;
      const qint64 have = counts[i];
      QString failure;
      try {
        QNetworkRequest r = _request(item, url);
        r.setRawHeader("Range",
                       "bytes=" + QByteArray::number(start + have) + "-" + QByteArray::number(end));
        Reply reply = co_await openFollowing(client->client(i), r, timeouts.partHeadMs,
                                             QByteArrayLiteral("GET"), true);
        const int st = statusOf(reply.get());
        const std::optional<qint64> stated = statedTotal(reply.get());
        if ((st == 206 || st == 416) && stated && *stated != total) {
          if (!restated) restated = stated;
          co_return;
        }
        QFile out(dataFile);
        qint64 skip = 0;
        qint64 from = have;
        if (st == 206) {
          static const QRegularExpression startRe(QStringLiteral("^\\s*bytes\\s+(\\d+)-"));
          const auto m = startRe.match(QString::fromLatin1(reply->rawHeader("content-range")));
          if (!m.hasMatch() || m.captured(1).toLongLong() != start + have)
            throw Error(QStringLiteral("Rango inesperado part ") + QString::number(i));
        } else if (st == 200) {
          // The whole file from its first byte: the part starts again from zero.
          skip = start;
          from = 0;
        } else {
          throw Error(QStringLiteral("HTTP ") + QString::number(st) + QStringLiteral(" part ") +
                      QString::number(i));
        }
        // Unbuffered: a byte counted in progress.json has reached the file.
        if (!out.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || !out.seek(start + from))
          throw Error(out.errorString());
        if (from < counts[i]) {
          done -= counts[i] - from;
          counts[i] = from;
        }
        const BodyResult body =
            co_await streamBody(reply.get(), &out, skip, need - from, going,
                                [&](qint64 written, qint64) { onPiece(from + written); });
        out.close();
        saveProgress();
        if (counts[i] >= need) co_return;
        if (body.fileFailed && !diskFailure)
          diskFailure = writeFailureText(QFileInfo(file).absolutePath(), body.error, body.noSpace);
        if (!going()) co_return;
        if (body.error.isEmpty()) continue;  // short without a word: ask again at once
        failure = body.error;
      } catch (const std::exception& e) {
        failure = errorText(e);
      }
      if (!going()) co_return;
      if (n == 3) throw Error(failure);
      co_await QCoro::sleepFor(std::chrono::milliseconds(timeouts.partRetryMs * n));
    }
    if (going()) throw Error(QStringLiteral("Parte incompleta ") + QString::number(i));
  };

  std::vector<QCoro::Task<void>> tasks;
  for (int i = 0; i < ranges.size(); ++i) tasks.push_back(downloadPart(i));
  std::optional<QString> firstFailure;
  for (auto& t : tasks) {
    try {
      co_await t;
    } catch (const std::exception& e) {
      if (!firstFailure) firstFailure = errorText(e);
    }
  }
  saveProgress();
  co_await writer.flush();
  if (_cancelled.value(id)) throw Error(QStringLiteral("Cancelado"));
  if (!_live(id, token)) throw Error(QStringLiteral("Pausado"));
  if (diskFailure) throw UserError(*diskFailure);
  if (restated) throw TotalRestated(*restated);
  if (firstFailure) throw Error(*firstFailure);

  for (int i = 0; i < ranges.size(); ++i)
    if (counts[i] != needOf(i)) throw Error(QStringLiteral("Falta parte ") + QString::number(i));
  QFile::remove(file);
  if (!QFile::rename(dataFile, file))
    throw Error(QStringLiteral("No se pudo renombrar ") + dataFile);
  QDir(partsDir).removeRecursively();
  if (_indexOf(id) >= 0 && _tokens.value(id) == token) {
    DownloadChanges c;
    c.progress = 0.99;
    c.receivedBytes = total;
    c.totalBytes = total;
    _change(id, c);
    emit changed();
  }
  co_return file;
}

// --- HLS -----------------------------------------------------------------------

QCoro::Task<QString> DownloadService::_downloadHls(DownloadItem item, QString folder,
                                                   quint64 token) {
  const QString id = item.id;
  const QUrl url(item.url);
  requireWebUrl(url);
  DownloadClient* client = _createClient(id, 12);
  const auto closeClient = qScopeGuard([this, id, client]() {
    _clients[id].removeAll(QPointer<DownloadClient>(client));
    client->close();
    client->deleteLater();
  });
  QString text;
  QUrl base = url;
  const Fetched master =
      co_await fetchWhole(client->client(), _request(item, url), timeouts.playlistMs, kPlaylistCap);
  if (master.status != 200)
    throw Error(QStringLiteral("No se pudo leer el m3u8 (") + QString::number(master.status) +
                QLatin1Char(')'));
  text = decodeText(master.body, master.contentType);
  base = master.url;
  if (text.contains(QLatin1String("#EXT-X-STREAM-INF"))) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    qint64 best = -1;
    std::optional<QString> chosen;
    static const QRegularExpression bw(QStringLiteral("BANDWIDTH=(\\d+)"));
    for (int i = 0; i < lines.size(); ++i) {
      const QString line = lines[i].trimmed();
      if (!line.startsWith(QLatin1String("#EXT-X-STREAM-INF"))) continue;
      const auto m = bw.match(line);
      const qint64 bandwidth = m.hasMatch() ? m.captured(1).toLongLong() : 0;
      const QString next = i + 1 < lines.size() ? lines[i + 1].trimmed() : QString();
      if (next.isEmpty() || next.startsWith(QLatin1Char('#'))) continue;
      if (bandwidth >= best) {
        chosen = next;
        best = bandwidth;
      }
    }
    if (chosen) {
      const QUrl variant = resolveUri(*chosen, base);
      requireWebUrl(variant);
      const Fetched media = co_await fetchWhole(client->client(), _request(item, variant),
                                                timeouts.playlistMs, kPlaylistCap);
      // A variant that cannot be read is no video: its error page is never saved as one.
      if (media.status != 200)
        throw Error(QStringLiteral("No se pudo leer la variante del m3u8 (") +
                    QString::number(media.status) + QLatin1Char(')'));
      text = decodeText(media.body, media.contentType);
      base = media.url;
    }
  }
  const QString hls = folder + QStringLiteral("/hls");
  if (!QDir().mkpath(hls)) throw Error(QStringLiteral("No se pudo crear la carpeta ") + hls);
  const QString out = co_await _downloadHlsSegments(item, text, base, hls, token);
  co_return out;
}

QCoro::Task<QString> DownloadService::_downloadHlsSegments(DownloadItem item, QString text,
                                                           QUrl base, QString hlsFolder,
                                                           quint64 token) {
  const QString id = item.id;
  struct Segment {
    QUrl url;
    double duration = 6;
  };
  const QList<Segment> segments = co_await QtConcurrent::run([text, base]() {
    QList<Segment> out;
    std::optional<double> held;
    static const QRegularExpression num(QStringLiteral("^[0-9.]+"));
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
      const QString line = raw.trimmed();
      if (line.isEmpty()) continue;
      if (line.startsWith(QLatin1String("#EXTINF:"))) {
        const auto m = num.match(line.mid(8));
        bool ok = false;
        const double d = m.hasMatch() ? m.captured(0).toDouble(&ok) : 0;
        held = ok ? d : 6.0;
        continue;
      }
      if (line.startsWith(QLatin1Char('#'))) continue;
      out.append(Segment{resolveUri(line, base), held.value_or(6.0)});
      held.reset();
    }
    return out;
  });
  if (segments.isEmpty()) throw Error(QStringLiteral("Playlist HLS sin segmentos"));
  for (const Segment& s : segments) requireWebUrl(s.url);

  const int w = qBound(1, maxParallel, 16);
  DownloadClient* client = _createClient(id, w + 4);
  const auto closeClient = qScopeGuard([this, id, client]() {
    _clients[id].removeAll(QPointer<DownloadClient>(client));
    client->close();
    client->deleteLater();
  });

  std::optional<QString> diskFailure;
  std::optional<qint64> estimate;
  try {
    Reply head = co_await openFollowing(client->client(), _request(item, segments.first().url),
                                        timeouts.sizeEstimateMs, QByteArrayLiteral("HEAD"));
    bool ok = false;
    const qint64 n = head->rawHeader("content-length").trimmed().toLongLong(&ok);
    if (ok && n > 0) estimate = n * segments.size();
  } catch (const std::exception&) {
  }

  qint64 doneBytes = 0;
  int doneCount = 0;
  int next = 0;
  const int count = int(segments.size());
  auto segFile = [&](int i) {
    return hlsFolder + QStringLiteral("/seg_%1.ts").arg(i, 5, 10, QLatin1Char('0'));
  };

  auto downloadOne = [&, this](int i, int worker) -> QCoro::Task<void> {
    if (!_live(id, token)) co_return;
    const QFileInfo saved(segFile(i));
    if (saved.exists() && saved.size() > 0) {
      doneBytes += saved.size();
      ++doneCount;
      co_return;
    }
    // Written under a temporary name, so a segment file on disk is always whole.
    const QString temp = segFile(i) + QStringLiteral(".part");
    QString failure;
    bool ok = false;
    for (int n = 1; n <= 4 && !ok; ++n) {
      if (!_live(id, token)) co_return;
      bool wait = false;
      try {
        Reply reply =
            co_await openFollowing(client->client(worker), _request(item, segments[i].url),
                                   timeouts.segmentMs, QByteArrayLiteral("GET"), true);
        QTimer whole;
        whole.setSingleShot(true);
        QPointer<QNetworkReply> guard(reply.get());
        QObject::connect(&whole, &QTimer::timeout, &whole, [guard]() {
          if (guard && guard->isRunning()) guard->abort();
        });
        whole.start(timeouts.segmentMs);
        const int st = statusOf(reply.get());
        if (st != 200) {
          failure = QStringLiteral("HTTP ") + QString::number(st);
          continue;
        }
        QFile out(temp);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw Error(out.errorString());
        bool lengthOk = false;
        const qint64 length = reply->rawHeader("content-length").trimmed().toLongLong(&lengthOk);
        const BodyResult body = co_await streamBody(
            reply.get(), &out, 0, -1, [this, id, token]() { return _live(id, token); },
            [](qint64, qint64) {});
        out.close();
        if (!_live(id, token)) {
          QFile::remove(temp);
          co_return;
        }
        if (body.fileFailed) {
          // Asking again cannot help a full disk: the run stops, the segments stay.
          QFile::remove(temp);
          if (!diskFailure)
            diskFailure =
                writeFailureText(QFileInfo(hlsFolder).absolutePath(), body.error, body.noSpace);
          co_return;
        }
        if (!body.error.isEmpty()) throw Error(body.error);
        if (body.written == 0 || (lengthOk && body.written != length)) {
          failure = QStringLiteral("segmento vacío o corto");
          continue;
        }
        QFile::remove(segFile(i));
        if (!QFile::rename(temp, segFile(i)))
          throw Error(QStringLiteral("No se pudo guardar ") + segFile(i));
        doneBytes += body.written;
        ok = true;
      } catch (const std::exception& e) {
        failure = errorText(e);
        wait = true;
      }
      if (!ok && wait && n < 4)
        co_await QCoro::sleepFor(std::chrono::milliseconds(timeouts.segmentRetryMs * n));
    }
    QFile::remove(temp);
    if (!ok) {
      if (!_live(id, token)) co_return;
      throw Error(QStringLiteral("Falta segmento ") + QString::number(i) + QStringLiteral(": ") +
                  failure);
    }
    ++doneCount;
    if (_indexOf(id) < 0) co_return;
    DownloadChanges c;
    c.progress = qBound(0.0, double(doneCount) / count, 0.99);
    c.receivedBytes = doneBytes;
    if (estimate) c.totalBytes = *estimate;
    _change(id, c);
    _recordSpeed(id, doneBytes);
    if (doneCount % w == 0 || doneCount % 8 == 0 || doneCount == count) {
      emit changed();
      _notifyLater();
    }
  };
  std::optional<QString> firstFailure;
  auto worker = [&, this](int k) -> QCoro::Task<void> {
    while (_live(id, token) && !firstFailure && !diskFailure) {
      const int i = next++;
      if (i >= count) break;
      try {
        co_await downloadOne(i, k);
      } catch (const std::exception& e) {
        if (!firstFailure) firstFailure = errorText(e);
      }
    }
  };
  std::vector<QCoro::Task<void>> workers;
  for (int k = 0; k < w; ++k) workers.push_back(worker(k));
  for (auto& t : workers) co_await t;
  if (_cancelled.value(id)) throw Error(QStringLiteral("Cancelado"));
  if (!_live(id, token)) throw Error(QStringLiteral("Pausado"));
  if (diskFailure) throw UserError(*diskFailure);
  if (firstFailure) throw Error(*firstFailure);

  double longest = 0;
  for (const Segment& s : segments) longest = qMax(longest, s.duration);
  QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" +
                        QByteArray::number(qBound(1, int(std::ceil(longest)), 60)) +
                        "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  QStringList files;
  for (int i = 0; i < count; ++i) {
    if (!QFileInfo::exists(segFile(i))) continue;
    playlist += "#EXTINF:" + QByteArray::number(segments[i].duration, 'f', 3) + ",\n" +
                QFileInfo(segFile(i)).fileName().toUtf8() + "\n";
    files << segFile(i);
  }
  playlist += "#EXT-X-ENDLIST\n";
  const QString index = hlsFolder + QStringLiteral("/index.m3u8");
  if (!writeFileAtomic(index, playlist))
    throw Error(QStringLiteral("No se pudo escribir ") + index);
  const QString joined = QFileInfo(hlsFolder).absolutePath() + QStringLiteral("/video.ts");
  const QString joinError = co_await QtConcurrent::run(joinFiles, files, joined);
  if (!joinError.isEmpty()) logLine(kTag, QStringLiteral("merge TS skip: ") + joinError);
  if (joinError.isEmpty() && QFileInfo(joined).size() > 0) co_return joined;
  co_return index;
}

QCoro::Task<QList<SubtitleDownload>> DownloadService::_downloadSubtitles(DownloadItem item,
                                                                         QString folder,
                                                                         quint64 token) {
  QList<SubtitleDownload> saved;
  if (item.subtitles.isEmpty()) co_return saved;
  DownloadClient* client = _createClient(item.id);
  const auto closeClient = qScopeGuard([this, id = item.id, client]() {
    _clients[id].removeAll(QPointer<DownloadClient>(client));
    client->close();
    client->deleteLater();
  });
  static const QRegularExpression unsafe(QStringLiteral("[<>:\"/\\\\|?*\\x00-\\x1F]"));
  for (int i = 0; i < item.subtitles.size(); ++i) {
    if (!_live(item.id, token)) break;
    const SubtitleDownload& s = item.subtitles[i];
    try {
      const QUrl url(s.url);
      requireWebUrl(url);
      const Fetched f = co_await fetchWhole(client->client(), _request(item, url),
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

// --- folder tree ---------------------------------------------------------------

QString DownloadService::_baseDir() {
  QString docs = platform::documentsFolder();
  if (docs.isEmpty()) docs = QDir::tempPath();
  const QString root = docs + QStringLiteral("/zeb_downloads");
  if (!QFileInfo::exists(root) && !QDir().mkpath(root))
    throw Error(QStringLiteral("No se pudo crear la carpeta de descargas ") + root);
  return root;
}

QString DownloadService::downloadsRootPath() {
  try {
    return _baseDir();
  } catch (const std::exception&) {
    QString docs = platform::documentsFolder();
    return (docs.isEmpty() ? QDir::tempPath() : docs) + QStringLiteral("/zeb_downloads");
  }
}

QString DownloadService::_canonicalRoot() {
  return QFileInfo(downloadsRootPath()).canonicalFilePath();
}

bool DownloadService::_insideRoot(const QString& path) {
  const QString root = _canonicalRoot();
  const QString real = QFileInfo(path).canonicalFilePath();
  return !root.isEmpty() && !real.isEmpty() && real != root &&
         real.startsWith(root + QLatin1Char('/'));
}

QString DownloadService::_safeName(const QString& title) {
  static const QRegularExpression bad(QStringLiteral("[<>:\"/\\\\|?*\\x00-\\x1F]"));
  static const QRegularExpression spaces(QStringLiteral("\\s+"));
  static const QRegularExpression tail(QStringLiteral("[. ]+$"));
  QString s = title;
  s.replace(bad, QStringLiteral("_"));
  s = s.replace(spaces, QStringLiteral(" ")).trimmed();
  s.remove(tail);
  s.replace(QStringLiteral(".."), QStringLiteral("_"));
  if (s.isEmpty()) s = QStringLiteral("video");
  if (s.size() > 120) s = s.left(120).trimmed();
  // Names Windows keeps for devices, with or without an extension.
  static const QRegularExpression reserved(
      QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
      QRegularExpression::CaseInsensitiveOption);
  if (reserved.match(s).hasMatch()) s.prepend(QLatin1Char('_'));
  return s;
}

QString DownloadService::mkvFileName(const DownloadItem& item) {
  if (item.season && item.episode)
    return _safeName(item.title) + QStringLiteral("-T") + pad2(*item.season) + QLatin1Char('E') +
           pad2(*item.episode) + QStringLiteral(".mkv");
  return _safeName(item.title) + QStringLiteral(".mkv");
}

QString DownloadService::_itemFolder(const DownloadItem& item) {
  const QString root = _baseDir();
  if (item.folderPath && !item.folderPath->isEmpty() && sameOrBelow(*item.folderPath, root)) {
    // The record's folder stays its own unless another download's id is in
    // its marker: a marker a full disk left empty claims nothing.
    const std::optional<QByteArray> owner = folderOwner(*item.folderPath);
    if (!owner || *owner == item.id.toUtf8()) {
      if (!QDir().mkpath(*item.folderPath))
        throw Error(QStringLiteral("No se pudo crear la carpeta ") + *item.folderPath);
      if (!owner) writeFileAtomic(*item.folderPath + QLatin1Char('/') + kMarker, item.id.toUtf8());
      return *item.folderPath;
    }
  }
  QString base;
  if (item.season && item.episode)
    base = root + QStringLiteral("/Series/") + _safeName(item.title) +
           QStringLiteral("/Temporada ") + pad2(*item.season) + QStringLiteral("/Capitulo ") +
           pad2(*item.episode);
  else
    base = root + QStringLiteral("/Peliculas/") + _safeName(item.title);
  auto taken = [&](const QString& folder) {
    for (const DownloadItem& other : _items)
      if (other.id != item.id && other.folderPath &&
          QDir::cleanPath(*other.folderPath) == QDir::cleanPath(folder))
        return true;
    const std::optional<QByteArray> owner = folderOwner(folder);
    return owner && *owner != item.id.toUtf8();
  };
  QString folder = base;
  for (int n = 2; taken(folder); ++n) folder = base + QStringLiteral(" (%1)").arg(n);
  if (!QDir().mkpath(folder)) throw Error(QStringLiteral("No se pudo crear la carpeta ") + folder);
  if (!writeFileAtomic(folder + QLatin1Char('/') + kMarker, item.id.toUtf8()))
    throw UserError(writeFailureText(folder, kMarker));
  return folder;
}

void DownloadService::_deleteItemFiles(const DownloadItem& item) {
  try {
    std::optional<QString> target;
    if (item.folderPath && !item.folderPath->isEmpty()) {
      target = *item.folderPath;
    } else if (item.localPath && !item.localPath->isEmpty()) {
      const QString lower = item.localPath->toLower();
      if (!lower.contains(QLatin1String("\\download")) &&
          !lower.contains(QLatin1String("/download")) &&
          !lower.contains(QLatin1String("zebnimo")) &&
          !item.localPath->startsWith(QLatin1String("content:"))) {
        QString dir = QFileInfo(*item.localPath).absolutePath();
        if (dir.endsWith(QLatin1String("\\hls")) || dir.endsWith(QLatin1String("/hls")))
          dir = QFileInfo(dir).absolutePath();
        if (dir.contains(QLatin1String("zeb_downloads"))) target = dir;
      }
    }
    if (!target || !target->contains(QLatin1String("zeb_downloads")) || !QFileInfo(*target).isDir())
      return;
    // Only a folder that really lies inside the root, links resolved.
    if (!_insideRoot(*target)) {
      logLine(kTag, QStringLiteral("delete files: fuera de la carpeta de descargas: ") + *target);
      return;
    }
    if (!QDir(QFileInfo(*target).canonicalFilePath()).removeRecursively())
      logLine(kTag, QStringLiteral("delete files: no se pudo borrar ") + *target);
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("delete files: ") + errorText(e));
  }
}

QPair<QString, QString> DownloadService::_openTarget(const QString& path) {
  const QString root = downloadsRootPath();
  const QString target = path.trimmed().isEmpty() ? root : path.trimmed();
  const QFileInfo info(target);
  QString folder, file;
  if (info.isFile()) {
    file = info.absoluteFilePath();
    folder = info.absolutePath();
  } else if (info.isDir()) {
    folder = info.absoluteFilePath();
  } else if (QFileInfo(info.absolutePath()).isDir()) {
    folder = info.absolutePath();
    QDirIterator it(folder, QDir::Files | QDir::NoSymLinks);
    while (it.hasNext()) {
      const QString f = it.next();
      const QString lower = f.toLower();
      if (lower.endsWith(QLatin1String(".mkv")) || lower.endsWith(QLatin1String(".ts")) ||
          lower.endsWith(QLatin1String(".mp4")) || lower.contains(QLatin1String("video."))) {
        file = QFileInfo(f).absoluteFilePath();
        break;
      }
    }
  } else {
    const QString last = info.fileName().toLower();
    if (!last.isEmpty() && QFileInfo(root).isDir()) {
      QDirIterator it(root, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString f = it.next();
        if (f.toLower().endsWith(last)) {
          file = QFileInfo(f).absoluteFilePath();
          folder = QFileInfo(f).absolutePath();
          break;
        }
      }
    }
  }
  if (folder.isEmpty()) folder = root;
  return {folder, file};
}

QCoro::Task<void> DownloadService::openDownloadsFolder(std::optional<QString> path) {
  const QString root = downloadsRootPath();
  try {
    const auto [folder, file] = _openTarget(path.value_or(QString()));
    logLine(kTag, QStringLiteral("open file=") + (file.isEmpty() ? QStringLiteral("null") : file) +
                      QStringLiteral(" folder=") + folder + QStringLiteral(" root=") + root);
    // The file manager shows the file selected when it can; else the folder opens.
    if (!file.isEmpty() && QFileInfo::exists(file)) {
      const bool shown = co_await platform::showItem(file);
      if (shown) co_return;
    }
    const bool opened = co_await platform::openFolder(folder);
    if (opened) co_return;
    logLine(kTag, QStringLiteral("open folder: no se pudo abrir ") + folder);
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("open folder: ") + errorText(e));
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

QVariantList DownloadService::listDownloadTree() {
  QList<QVariantMap> entries;
  try {
    const QString root = downloadsRootPath();
    if (!QFileInfo(root).isDir()) return {};
    auto fileMap = [](const QFileInfo& f) {
      return QVariantMap{{QStringLiteral("path"), f.filePath()},
                         {QStringLiteral("name"), f.fileName()},
                         {QStringLiteral("size"), f.size()}};
    };
    const QFileInfoList top =
        QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& e : top) {
      if (e.isSymLink()) continue;
      if (e.isDir()) {
        qint64 size = 0;
        QVariantList files;
        QDirIterator it(e.filePath(), QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
          it.next();
          const QFileInfo f = it.fileInfo();
          size += f.size();
          files << fileMap(f);
        }
        entries << QVariantMap{{QStringLiteral("path"), e.filePath()},
                               {QStringLiteral("name"), e.fileName()},
                               {QStringLiteral("size"), size},
                               {QStringLiteral("files"), files}};
      } else if (e.isFile()) {
        QVariantMap m = fileMap(e);
        m.insert(QStringLiteral("files"), QVariantList{fileMap(e)});
        entries << m;
      }
    }
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("listTree: ") + errorText(e));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const QVariantMap& a, const QVariantMap& b) {
    return a.value(QStringLiteral("size")).toLongLong() >
           b.value(QStringLiteral("size")).toLongLong();
  });
  QVariantList out;
  for (const QVariantMap& m : entries) out << m;
  return out;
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

qint64 DownloadService::usedDownloadBytes() {
  const QString root = downloadsRootPath();
  if (!QFileInfo(root).isDir()) return 0;
  qint64 sum = 0;
  QDirIterator it(root, QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    sum += it.fileInfo().size();
  }
  return sum;
}

QCoro::Task<void> DownloadService::deleteDownloadFolder(QString path) {
  try {
    if (!_insideRoot(path))
      throw Error(QStringLiteral("fuera de la carpeta de descargas: ") + path);
    const QFileInfo info(QFileInfo(path).canonicalFilePath());
    if (info.isDir()) {
      if (!QDir(info.filePath()).removeRecursively())
        throw Error(QStringLiteral("no se pudo borrar ") + path);
    } else if (info.isFile()) {
      if (!QFile::remove(info.filePath())) throw Error(QStringLiteral("no se pudo borrar ") + path);
    }
    QList<DownloadItem> kept;
    for (const DownloadItem& i : _items) {
      const bool under = (i.localPath && sameOrBelow(*i.localPath, path)) ||
                         (i.folderPath && sameOrBelow(*i.folderPath, path));
      if (!under) kept << i;
    }
    _items = kept;
    co_await _persist();
    emit changed();
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("delete folder: ") + errorText(e));
  }
}

// --- conversion -----------------------------------------------------------------

QStringList DownloadService::ffmpegArgs(const QString& input, const QList<PreparedSub>& subs,
                                        bool reencode, const QString& output) {
  QStringList a = {"-y", "-hide_banner", "-loglevel", "error", "-nostats", "-progress", "pipe:1"};
  if (input.toLower().endsWith(QLatin1String(".m3u8")))
    a << "-allowed_extensions"
      << "ALL";
  a << "-i" << input;
  for (const PreparedSub& s : subs) a << "-i" << s.path;
  a << "-map"
    << "0:v?"
    << "-map"
    << "0:a?";
  for (int k = 1; k <= subs.size(); ++k) a << "-map" << QString::number(k) + QStringLiteral(":0?");
  if (reencode)
    a << "-c:v"
      << "libx264"
      << "-preset"
      << "veryfast"
      << "-crf"
      << "20"
      << "-c:a"
      << "aac"
      << "-b:a"
      << "192k";
  else
    a << "-c:v"
      << "copy"
      << "-c:a"
      << "copy";
  if (!subs.isEmpty()) {
    a << "-c:s"
      << "srt";
    for (int k = 0; k < subs.size(); ++k) {
      if (!subs[k].lang.isEmpty())
        a << QStringLiteral("-metadata:s:s:%1").arg(k)
          << QStringLiteral("language=") + subs[k].lang;
      if (!subs[k].title.isEmpty())
        a << QStringLiteral("-metadata:s:s:%1").arg(k) << QStringLiteral("title=") + subs[k].title;
    }
  }
  a << output;
  return a;
}

QCoro::Task<std::optional<QString>> DownloadService::_findFfmpeg() {
  for (const QString& candidate : platform::ffmpegCandidates()) {
    if (candidate.contains(QLatin1Char('/'))) {
      const QFileInfo f(candidate);
      if (f.isFile() && f.isExecutable()) co_return candidate;
      continue;
    }
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(candidate, {QStringLiteral("-version")});
    const bool started = co_await qCoro(p).waitForStarted();
    if (!started) continue;
    co_await qCoro(p).waitForFinished(30000);
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) co_return candidate;
  }
  co_return std::nullopt;
}

std::optional<QString> DownloadService::_findBaseVideo(const QString& folder,
                                                       const QString& current) {
  const QString cur = QFileInfo(current).absoluteFilePath();
  for (const char* name :
       {"video.ts", "video.mp4", "video.mkv", "video.m4v", "video.webm", "video.avi"}) {
    const QFileInfo f(folder + QLatin1Char('/') + QLatin1String(name));
    if (f.exists() && f.absoluteFilePath() != cur) return f.absoluteFilePath();
  }
  QDirIterator it(folder, QDir::Files | QDir::NoSymLinks);
  while (it.hasNext()) {
    const QString f = it.next();
    const QString l = f.toLower();
    for (const char* ext : {".ts", ".mp4", ".m4v", ".webm", ".avi"})
      if (l.endsWith(QLatin1String(ext))) return QFileInfo(f).absoluteFilePath();
  }
  return std::nullopt;
}

bool DownloadService::_vttToSrt(const QString& source, const QString& target) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) {
    logLine(kTag, QStringLiteral("vtt→srt: ") + in.errorString());
    return false;
  }
  QString text = QString::fromUtf8(in.readAll());
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
      .replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const QStringList lines = text.split(QLatin1Char('\n'));
  static const QRegularExpression noHours(QStringLiteral("^\\d{2}:\\d{2}\\.\\d"));
  static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
  auto clean = [](QString t) {
    t = t.trimmed();
    const qsizetype blank = t.indexOf(QLatin1Char(' '));
    if (blank >= 0) t = t.left(blank);
    if (noHours.match(t).hasMatch()) t.prepend(QStringLiteral("00:"));
    return t.replace(QLatin1Char('.'), QLatin1Char(','));
  };
  QString out;
  int counter = 1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString line = lines[i].trimmed();
    if (!line.contains(QLatin1String("-->"))) continue;
    const QStringList parts = line.split(QStringLiteral("-->"));
    out += QString::number(counter) + QLatin1Char('\n') + clean(parts.value(0)) +
           QStringLiteral(" --> ") + clean(parts.value(1)) + QLatin1Char('\n');
    while (i + 1 < lines.size() && !lines[i + 1].trimmed().isEmpty()) {
      ++i;
      const QString t = lines[i].trimmed();
      if (t.contains(QLatin1String("-->")) || t.startsWith(QLatin1String("WEBVTT")) ||
          t.startsWith(QLatin1String("NOTE")))
        continue;
      out += QString(t).remove(tag) + QLatin1Char('\n');
    }
    out += QLatin1Char('\n');
    ++counter;
  }
  if (counter == 1) return false;
  if (!writeFileAtomic(target, out.toUtf8())) {
    logLine(kTag, QStringLiteral("vtt→srt: no se pudo escribir ") + target);
    return false;
  }
  return true;
}

QCoro::Task<std::optional<QString>> DownloadService::_runFfmpeg(
    QString ffmpeg, QStringList args, QString folder, QString id, QString output,
    std::function<void(double)> setProgress) {
  if (_cancelled.value(id)) co_return std::nullopt;
  logLine(kTag, QStringLiteral("ffmpeg ") + args.join(QLatin1Char(' ')));
  setProgress(0.25);
  QProcess process;
  process.setWorkingDirectory(folder);
  process.setStandardErrorFile(QProcess::nullDevice());
  // Progress from ffmpeg's own report: output bytes against the input's size,
  // which a stream copy nearly matches.
  const qint64 inputSize = QFileInfo(args.value(args.indexOf(QStringLiteral("-i")) + 1)).size();
  QObject::connect(
      &process, &QProcess::readyReadStandardOutput, &process, [&process, inputSize, setProgress]() {
        while (process.canReadLine()) {
          const QByteArray line = process.readLine().trimmed();
          if (!line.startsWith("total_size=") || inputSize <= 0) continue;
          const qint64 written = line.mid(11).toLongLong();
          setProgress(0.25 + 0.65 * qBound(0.0, double(written) / double(inputSize), 1.0));
        }
      });
  process.start(ffmpeg, args);
  _processes.insert(id, &process);
  const bool started = co_await qCoro(process).waitForStarted();
  if (!started) {
    _processes.remove(id);
    throw Error(process.errorString());
  }
  const bool finished = co_await qCoro(process).waitForFinished(timeouts.ffmpegMs);
  int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  if (!finished) {
    process.kill();
    co_await qCoro(process).waitForFinished(5000);
    code = -1;
  }
  _processes.remove(id);
  if (_cancelled.value(id)) co_return std::nullopt;
  setProgress(0.9);
  const QFileInfo out(output);
  if (code == 0 && out.exists() && out.size() > 0) co_return out.absoluteFilePath();
  logLine(kTag, QStringLiteral("ffmpeg exit=") + QString::number(code));
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> DownloadService::_convertToMkv(
    QString folder, QString input, QString id, std::function<void(double)> setProgress,
    QString outputName, QList<SubtitleDownload> subtitles) {
  const QString output = folder + QLatin1Char('/') + outputName;
  if (input.toLower().endsWith(QLatin1String(".mkv"))) {
    if (QFileInfo::exists(input) &&
        QFileInfo(input).absoluteFilePath() != QFileInfo(output).absoluteFilePath()) {
      QFile::remove(output);
      co_return QFile::copy(input, output) ? output : input;
    }
    if (QFileInfo(input).absoluteFilePath() == QFileInfo(output).absoluteFilePath())
      co_return output;
  }
  const std::optional<QString> ffmpeg = co_await _findFfmpeg();
  if (!ffmpeg) {
    logLine(kTag, QStringLiteral("ffmpeg no encontrado; se deja archivo original"));
    co_return std::nullopt;
  }
  auto toSrt = [](const QString& path) {
    if (!path.toLower().endsWith(QLatin1String(".vtt"))) return path;
    const QString srt = path.left(path.size() - 4) + QStringLiteral(".srt");
    return _vttToSrt(path, srt) && QFileInfo::exists(srt) ? srt : path;
  };
  QList<PreparedSub> subs;
  for (const SubtitleDownload& s : subtitles) {
    if (!s.localPath || s.localPath->isEmpty() || !QFileInfo(*s.localPath).isFile()) continue;
    subs << PreparedSub{toSrt(*s.localPath), s.lang, s.label};
  }
  if (subs.isEmpty()) {
    QDirIterator it(folder, QDir::Files | QDir::NoSymLinks);
    while (it.hasNext()) {
      const QString f = it.next();
      const QString l = f.toLower();
      if (!l.contains(QLatin1String("sub_"))) continue;
      if (l.endsWith(QLatin1String(".srt")) || l.endsWith(QLatin1String(".vtt")) ||
          l.endsWith(QLatin1String(".ass"))) {
        // The SubRip made from a WebVTT beside it is the same track.
        if (l.endsWith(QLatin1String(".srt")) &&
            QFileInfo::exists(f.left(f.size() - 4) + QStringLiteral(".vtt")))
          continue;
        subs << PreparedSub{toSrt(f), QString(), QFileInfo(f).fileName()};
      }
    }
  }
  try {
    std::optional<QString> r = co_await _runFfmpeg(*ffmpeg, ffmpegArgs(input, subs, false, output),
                                                   folder, id, output, setProgress);
    if (r) co_return r;
    if (_cancelled.value(id)) co_return std::nullopt;
    r = co_await _runFfmpeg(*ffmpeg, ffmpegArgs(input, subs, true, output), folder, id, output,
                            setProgress);
    co_return r;
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("ffmpeg error: ") + errorText(e));
  }
  co_return std::nullopt;
}

QCoro::Task<void> DownloadService::convertItem(QString id) {
  const qsizetype at = _indexOf(id);
  if (at < 0 || !_items[at].localPath || _items[at].status == DownloadStatus::converting) co_return;
  const DownloadItem before = _items[at];
  _cancelled.remove(id);
  {
    DownloadChanges c;
    c.status = DownloadStatus::converting;
    c.progress = 0.05;
    c.clearError = true;
    _change(id, c);
  }
  emit changed();
  auto setProgress = [this, id](double p) {
    const auto it = item(id);
    if (!it || it->status != DownloadStatus::converting) return;
    DownloadChanges c;
    c.progress = qBound(0.0, p, 0.99);
    _change(id, c);
    emit changed();
  };
  // Back to the finished download it started from, unless cancel took the
  // record (and its files) away meanwhile.
  auto restore = [this, id, &before](const QString& error,
                                     DownloadStatus status = DownloadStatus::completed) {
    const qsizetype i = _indexOf(id);
    if (i < 0 || _items[i].status == DownloadStatus::cancelled) return;
    DownloadItem back = before.copyWith();
    back.status = status;
    back.error = error;
    _items[i] = back;
  };
  try {
    QString input = *before.localPath;
    const QString folder = QFileInfo(input).absolutePath();
    if (input.toLower().endsWith(QLatin1String(".mkv")))
      if (auto base = _findBaseVideo(folder, input)) input = *base;
    if (!QFileInfo::exists(input)) {
      restore(QStringLiteral("No se encontró el archivo de video base para convertir"),
              DownloadStatus::failed);
      co_await _persist();
      emit changed();
      co_return;
    }
    if (_cancelled.value(id)) {
      restore(QStringLiteral("Conversión cancelada"));
      co_await _persist();
      emit changed();
      co_return;
    }
    setProgress(0.15);
    const std::optional<QString> out = co_await _convertToMkv(
        folder, input, id, setProgress, mkvFileName(before), before.subtitles);
    if (_cancelled.value(id)) {
      restore(QStringLiteral("Conversión cancelada"));
      co_await _persist();
      emit changed();
      co_return;
    }
    if (_indexOf(id) < 0) co_return;
    if (out && !out->isEmpty() && QFileInfo(*out).isFile()) {
      DownloadChanges c;
      c.status = DownloadStatus::completed;
      c.localPath = QFileInfo(*out).absoluteFilePath();
      c.folderPath = QFileInfo(folder).absoluteFilePath();
      c.progress = 1.0;
      c.clearError = true;
      _change(id, c);
    } else {
      restore(QStringLiteral(
          "No se pudo convertir a MKV. Instala ffmpeg y agrégalo al PATH (ej. C:\\ffmpeg\\bin) y "
          "reinicia la app. El archivo original se conserva."));
    }
  } catch (const std::exception& e) {
    restore(QStringLiteral("Convert: ") + errorText(e) +
            QStringLiteral(" (se conserva el original)"));
  }
  co_await _persist();
  emit changed();
  co_await _notifyNative(active().isEmpty());
}

QCoro::Task<void> DownloadService::cancelConversion(QString id) {
  _cancelled[id] = true;
  if (QPointer<QProcess> p = _processes.take(id)) p->terminate();
  const qsizetype i = _indexOf(id);
  if (i < 0 || _items[i].status != DownloadStatus::converting) co_return;
  DownloadChanges c;
  c.status = DownloadStatus::completed;
  c.progress = 1.0;
  c.error = QStringLiteral("Conversión cancelada");
  _change(id, c);
  co_await _persist();
  emit changed();
}

void DownloadService::resetForTesting() {
  for (auto it = _clients.begin(); it != _clients.end(); ++it)
    for (const auto& c : *it)
      if (c) c->close();
  for (const auto& p : _processes)
    if (p) p->kill();
  _items.clear();
  _clients.clear();
  _cancelled.clear();
  _paused.clear();
  _processes.clear();
  _speed.clear();
  _running.clear();
  _liveRuns.clear();
  _tokens.clear();
  _pumping = false;
  storage = nullptr;
  maxParallel = 6;
  maxConcurrent = 2;
  hideOverlay = false;
  timeouts = Timeouts();
  _now = nullptr;
}

// --- size estimate -----------------------------------------------------------

namespace {

// The size a HEAD reply declares, when it declares one above 0.
std::optional<qint64> declaredLength(const QNetworkReply* reply) {
  bool ok = false;
  const qint64 n = reply->rawHeader("content-length").trimmed().toLongLong(&ok);
  if (ok && n > 0) return n;
  return std::nullopt;
}

QNetworkRequest estimateRequest(const QUrl& url, const QMap<QString, QString>& headers) {
  QNetworkRequest r(url);
  for (auto it = headers.begin(); it != headers.end(); ++it)
    r.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
  return r;
}

// The HEAD of `url`, waited for at most `ms`; throws when it does not come.
QCoro::Task<Reply> headOf(QNetworkAccessManager* client, QUrl url, QMap<QString, QString> headers,
                          int ms) {
  Reply head(sendRequest(client, estimateRequest(url, headers), QByteArrayLiteral("HEAD")));
  co_await waitHead(head.get(), ms);
  co_return head;
}

}  // namespace

QCoro::Task<std::optional<qint64>> DownloadService::estimateSize(QString url,
                                                                 QMap<QString, QString> headers) {
  // One client for every estimate of the run, as the picker asks for many at once.
  static QNetworkAccessManager* client = SystemProxyOverrides::createHttpClient();
  try {
    const QUrl target(url);
    requireWebUrl(target);
    // A playlist's own length says nothing of the video's, so HLS skips the HEAD.
    if (!url.toLower().contains(QLatin1String(".m3u8"))) {
      const Reply head = co_await headOf(client, target, headers, kEstimateHeadMs);
      const int status = statusOf(head.get());
      const std::optional<qint64> size = declaredLength(head.get());
      if (status >= 200 && status <= 399 && size) co_return size;
      co_return std::nullopt;
    }

    const Fetched playlist = co_await fetchWhole(client, estimateRequest(target, headers),
                                                 kEstimatePlaylistMs, kPlaylistCap);
    if (playlist.status != 200) co_return std::nullopt;
    const QString text = decodeText(playlist.body, playlist.contentType);
    const QStringList lines = text.split(QLatin1Char('\n'));

    if (text.contains(QLatin1String("#EXT-X-STREAM-INF"))) {
      static const QRegularExpression bw(QStringLiteral("BANDWIDTH=(\\d*)"));
      qint64 best = 0;
      for (const QString& line : lines) {
        if (!line.contains(QLatin1String("BANDWIDTH="))) continue;
        const auto m = bw.match(line);
        best = qMax(best, m.hasMatch() ? m.captured(1).toLongLong() : 0);
      }
      if (best > 0) co_return qint64(std::llround(double(best) / 8.0 * 45.0 * 60.0));
    }

    QList<QUrl> uris;
    double seconds = 0;
    static const QRegularExpression number(QStringLiteral("#EXTINF:([0-9.]*)"));
    for (const QString& raw : lines) {
      const QString line = raw.trimmed();
      if (line.isEmpty()) continue;
      if (line.startsWith(QLatin1Char('#'))) {
        const auto m = number.match(line);
        if (m.hasMatch()) {
          bool ok = false;
          const double d = m.captured(1).toDouble(&ok);
          if (ok) seconds += d;
        }
        continue;
      }
      uris << resolveUri(line, target);
    }
    if (uris.isEmpty()) co_return std::nullopt;

    try {
      requireWebUrl(uris.first());
      const Reply first = co_await headOf(client, uris.first(), headers, kEstimateSegmentMs);
      if (const std::optional<qint64> size = declaredLength(first.get()))
        co_return qint64(uris.size()) * *size;
    } catch (const std::exception&) {
      // The duration still gives an estimate.
    }
    if (seconds > 0) co_return qint64(std::llround(312500.0 * seconds));
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

}  // namespace zeb
