#include "data/services/download/transfer_net.h"

#include "core/reasons.h"
#include "core/errors.h"
#include "core/net/http_client.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>

namespace zeb {

DownloadClient::DownloadClient(int maxConnections, int connectMs, QObject* parent)
    : QObject(parent) {
  const int count = qMax(1, (maxConnections + 5) / 6);
  for (int i = 0; i < count; ++i)
    clients_ << SystemProxyOverrides::createHttpClient(this, connectMs);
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

namespace dl {

namespace {

constexpr int kMaxRedirects = 6;
// What Qt may hold of a streamed body before we read it; its network thread
// reads the socket into a fresh block of up to this size each time. Blocks of
// several MiB make that thread's heap grow and shrink back over and over, a
// page fault every 4 KiB of regrowth; blocks this small are reused instead.
constexpr qint64 kStreamReadBuffer = 256 * 1024;

// The headers that carry the user's credentials for one origin.
constexpr const char* kCredentialHeaders[] = {"Authorization", "Cookie", "Proxy-Authorization"};

bool isCredential(const QString& name) {
  for (const char* c : kCredentialHeaders)
    if (name.compare(QLatin1String(c), Qt::CaseInsensitive) == 0) return true;
  return false;
}

QString idleText(int idleMs) {
  return QStringLiteral("El servidor dejó de enviar datos (%1 s sin recibir nada)")
      .arg(QString::number(idleMs / 1000.0));
}

}  // namespace

bool sameOrigin(const QUrl& a, const QUrl& b) {
  const QString s = a.scheme().toLower();
  const int port = s == QLatin1String("https") ? 443 : 80;
  return s == b.scheme().toLower() && a.host().toLower() == b.host().toLower() &&
         a.port(port) == b.port(port);
}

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
  return networkReason(reply);
}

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

QNetworkRequest requestFor(const QUrl& origin, const QUrl& url,
                           const QMap<QString, QString>& headers) {
  QNetworkRequest r(url);
  const bool own = sameOrigin(origin, url);
  for (auto it = headers.begin(); it != headers.end(); ++it)
    if (own || !isCredential(it.key())) r.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
  return r;
}

QNetworkRequest itemRequest(const DownloadItem& item, const QUrl& url) {
  return requestFor(QUrl(item.url), url, item.headers);
}

// Sends `request` and waits for its head (at most `ms` a hop), following
// redirects like the script bridge: at most six, only to http/https, never
// from https down to http, and credentials stay with their origin.
// `streamed`: the body is read piece by piece (streamBody), so Qt may hold at
// most kStreamReadBuffer of it. The limit goes on before the request leaves:
// set once the head is in, it comes late, and a fast source has meanwhile
// piled up hundreds of MiB while this thread handled the other parts.
QCoro::Task<Reply> openFollowing(QNetworkAccessManager* client, QNetworkRequest request, int ms,
                                 QByteArray verb, bool streamed) {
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
      for (const char* name : kCredentialHeaders) request.setRawHeader(name, QByteArray());
    request.setUrl(next);
    if (st == 303 && verb != "HEAD") verb = QByteArrayLiteral("GET");
  }
}

// Streams a reply's body into `file` as it arrives: `skip` bytes first are
// dropped, at most `limit` bytes (-1: all) are written. `live` is asked
// between pieces; `onPiece` hears of every write. A body that brings no byte
// for `idleMs` is broken off as a dropped connection, with its own error.
QCoro::Task<BodyResult> streamBody(QNetworkReply* reply, QFile* file, qint64 skip, qint64 limit,
                                   int idleMs, std::function<bool()> live,
                                   std::function<void(qint64, qint64)> onPiece) {
  BodyResult result;
  Latch latch;
  bool ended = false;
  bool idle = false;
  auto end = [&]() {
    ended = true;
    QPointer<QNetworkReply> guard(reply);
    QTimer::singleShot(0, reply, [guard]() {
      if (guard && guard->isRunning()) guard->abort();
    });
    latch.fire();
  };
  // Bounded, so that a disk slower than the network never piles the body up
  // in memory (openFollowing has set it already for the requests it streams).
  reply->setReadBufferSize(kStreamReadBuffer);
  auto drain = [&]() {
    while (!ended && reply->bytesAvailable() > 0) {
      // Asked for all it holds, which is one piece when every arrival is read
      // at once, Qt hands that piece over instead of copying it: the copy was
      // most of the processor time a fast source costs.
      const QByteArray piece = reply->read(reply->bytesAvailable());
      if (piece.isEmpty()) break;
      const char* data = piece.constData();
      qint64 size = piece.size();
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
  // Restarted by every arrival; a server that holds the connection open
  // without a word would otherwise keep the download waiting for ever.
  QTimer silence;
  silence.setSingleShot(true);
  QObject::connect(&silence, &QTimer::timeout, latch.context(), [&]() {
    if (ended) return;
    idle = true;
    end();
  });
  const auto c1 = QObject::connect(reply, &QNetworkReply::readyRead, latch.context(), [&]() {
    if (idleMs > 0) silence.start(idleMs);
    drain();
  });
  const auto c2 = QObject::connect(reply, &QNetworkReply::finished, latch.context(), [&]() {
    drain();
    latch.fire();
  });
  if (idleMs > 0) silence.start(idleMs);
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
  silence.stop();
  // QFile holds the last small pieces in its buffer: a full disk may show only here.
  errno = 0;
  if (!file->flush() && !result.fileFailed) {
    result.noSpace = errno == ENOSPC;
    result.error = file->errorString();
    result.fileFailed = true;
  }
  if (idle && result.error.isEmpty() && !result.stopped && !result.limitReached)
    result.error = idleText(idleMs);
  else if (result.error.isEmpty() && !result.stopped && !result.limitReached &&
           reply->error() != QNetworkReply::NoError)
    result.error = replyError(reply);
  co_return result;
}

// A whole reply held in memory, for small things (playlists, subtitles,
// posters): at most `cap` bytes and `ms` for all of it.
QCoro::Task<Fetched> fetchWhole(QNetworkAccessManager* client, QNetworkRequest request, int ms,
                                qint64 cap, const QByteArray& verb) {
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

// The whole size a Content-Range states ("bytes a-b/total", "bytes */total");
// absent for "*" or no header.
std::optional<qint64> statedTotal(const QNetworkReply* reply) {
  static const QRegularExpression tail(QStringLiteral("/\\s*(\\d+)\\s*$"));
  const auto m = tail.match(QString::fromLatin1(reply->rawHeader("content-range")));
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1).toLongLong();
}

}  // namespace dl
}  // namespace zeb
