// The HTTP pieces every transfer uses: the clients of one run, requests that
// follow redirects safely, bodies streamed into a file or read whole.
#pragma once

#include "data/models/download_item.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoroSignal>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QFile;
class QNetworkAccessManager;

namespace zeb {

// The clients of one transfer. A Qt 6.4 client opens at most six
// connections to one host, so a transfer that needs more holds several and
// spreads its requests over them.
class DownloadClient : public QObject {
  Q_OBJECT
 public:
  DownloadClient(int maxConnections, int connectMs, QObject* parent = nullptr);
  ~DownloadClient() override;
  // The client for the k-th concurrent request.
  QNetworkAccessManager* client(int k = 0) const;
  int clientCount() const { return int(clients_.size()); }
  // Breaks off every request still running.
  void close();

 private:
  QList<QNetworkAccessManager*> clients_;
};

namespace dl {

// Size cap of a playlist, which is read whole.
constexpr qint64 kPlaylistCap = 8 * 1024 * 1024;
// Progress is announced at most this often while bytes arrive.
constexpr qint64 kAnnounceMs = 200;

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

bool isWebUrl(const QUrl& url);
void requireWebUrl(const QUrl& url);
// Same scheme, host and port (the scheme's default when none is written).
bool sameOrigin(const QUrl& a, const QUrl& b);
int statusOf(const QNetworkReply* reply);
QString replyError(const QNetworkReply* reply);
// Waits until the reply's status and headers are in (or it ended), at most
// `ms`; a reply still silent then is aborted and the wait fails.
QCoro::Task<void> waitHead(QNetworkReply* reply, int ms);
// A request for `url` with headers given for `origin`'s server: the
// credentials among them (Authorization, Cookie) go only to that origin.
QNetworkRequest requestFor(const QUrl& origin, const QUrl& url,
                           const QMap<QString, QString>& headers);
// The same with a record's headers, given for its URL.
QNetworkRequest itemRequest(const DownloadItem& item, const QUrl& url);

// Sends `request` and waits for its head (at most `ms` a hop), following
// redirects like the script bridge: at most six, only to http/https, never
// from https down to http, and credentials stay with their origin.
// `streamed`: the body is read piece by piece (streamBody), so Qt may hold at
// most a small buffer of it.
QCoro::Task<Reply> openFollowing(QNetworkAccessManager* client, QNetworkRequest request, int ms,
                                 QByteArray verb = QByteArrayLiteral("GET"), bool streamed = false);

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
// between pieces; `onPiece` hears of every write. A body that brings no byte
// for `idleMs` is broken off as a dropped connection, with its own error.
QCoro::Task<BodyResult> streamBody(QNetworkReply* reply, QFile* file, qint64 skip, qint64 limit,
                                   int idleMs, std::function<bool()> live,
                                   std::function<void(qint64, qint64)> onPiece);

struct Fetched {
  int status = 0;
  QUrl url;  // after redirects: relative addresses in the body resolve against it
  QByteArray body;
  QByteArray contentType;
};

// A whole reply held in memory, for small things (playlists, subtitles,
// posters): at most `cap` bytes and `ms` for all of it.
QCoro::Task<Fetched> fetchWhole(QNetworkAccessManager* client, QNetworkRequest request, int ms,
                                qint64 cap, const QByteArray& verb = QByteArrayLiteral("GET"));

// Text in the charset the reply names, Latin-1 when it names none.
QString decodeText(const QByteArray& body, const QByteArray& contentType);
QUrl resolveUri(const QString& uri, const QUrl& base);
// The whole size a Content-Range states ("bytes a-b/total", "bytes */total");
// absent for "*" or no header.
std::optional<qint64> statedTotal(const QNetworkReply* reply);

}  // namespace dl
}  // namespace zeb
