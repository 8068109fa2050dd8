/*
 * Answers HTTP on a loopback port from a handler, a route table or a folder of files, over TLS
 * when asked, and can act as a proxy. takeRequests() parses and logs what a socket sends, then
 * passes it to serve(), forward() or tunnel(). Delayed steps and BodyStream write the answer from
 * the event loop, which must therefore be running, and answered() then closes the connection or
 * looks for its next request. What is known of a connection lives in properties on its socket:
 * unparsed bytes, and whether it is busy, answered, shut or a tunnel.
 */
#include "support/http_test_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#endif

namespace zeb::test {

namespace {

// Ends a connection once its answer is out, as careful servers do: what was
// written leaves first, then only our side closes and whatever the client
// still sends is read and dropped until it closes too. Closing outright with
// unread input makes the kernel reset the connection, which throws away the
// answer's bytes still in flight.
void endConnection(QTcpSocket* socket) {
  // From here takeRequests() only reads and drops what the client sends.
  socket->setProperty("zebAnswered", true);
  // A raw shutdown would cut in beneath the TLS layer, so Qt closes those sockets itself; a socket
  // that is not connected has no side left to shut.
  if (qobject_cast<QSslSocket*>(socket) || socket->state() != QAbstractSocket::ConnectedState) {
    socket->disconnectFromHost();
    return;
  }
  QPointer<QTcpSocket> guard(socket);
  auto shut = [guard]() {
    // Both the direct call and later bytesWritten signals can lead here, so a property lets the
    // shutdown happen once.
    if (!guard || guard->property("zebShut").toBool() ||
        guard->state() != QAbstractSocket::ConnectedState)
      return;
    guard->setProperty("zebShut", true);
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(guard->socketDescriptor()), SD_SEND);
#else
    ::shutdown(int(guard->socketDescriptor()), SHUT_WR);
#endif
  };
  // With nothing buffered no bytesWritten would come to trigger the shutdown, so it is done at
  // once.
  if (socket->bytesToWrite() == 0)
    shut();
  else
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [guard, shut]() {
      if (guard && guard->bytesToWrite() == 0) shut();
    });
  // A client that never closes its side is let go of.
  QTimer::singleShot(30000, socket, [guard]() {
    if (guard) guard->abort();
  });
}

// A status not listed gets the filler word "Status"; clients go by the number.
QByteArray reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Parses one request head (and its Content-Length body) from `buffer`;
// false while it is incomplete.
bool parseRequest(QByteArray& buffer, HttpTestRequest& out, QByteArray& raw) {
  // Nothing is taken from `buffer` until the request is complete, so the caller can keep it and
  // try again with more bytes.
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  if (end < 0) return false;
  // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes
  // below.
  const QList<QByteArray> lines = buffer.left(end).split('\n');
  HttpTestRequest r;
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  r.method = first.value(0);
  r.target = first.value(1);
  for (int i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    // Skips lines without a colon or with nothing before it.
    if (colon > 0)
      r.headers.append(
          QPair<QByteArray, QByteArray>(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
  }
  // A missing header reads as empty, which converts to 0: no body is waited for.
  const qsizetype length = r.header("Content-Length").toLongLong();
  // The 4 is the blank line's "\r\n\r\n": with the head ending at 100 and a length of 20, 124
  // bytes must be there.
  if (buffer.size() < end + 4 + length) return false;
  r.body = buffer.mid(end + 4, length);
  raw = buffer.left(end + 4 + length);
  // Removes this request alone; one sent right behind it stays for the next call.
  buffer.remove(0, end + 4 + length);
  if (r.target.startsWith("http://") || r.target.startsWith("https://")) {
    const QUrl u(QString::fromLatin1(r.target));
    r.path = u.path(QUrl::FullyEncoded).toLatin1();
    if (u.hasQuery()) r.path += "?" + u.query(QUrl::FullyEncoded).toLatin1();
    if (r.path.isEmpty()) r.path = "/";
  } else {
    r.path = r.target;
  }
  out = r;
  return true;
}

// Even a delay of 0 goes through the event loop. The step is dropped if the socket is gone or no
// longer connected by then, which is why steps may capture the raw socket pointer.
void writeLater(QTcpSocket* socket, int ms, std::function<void()> step) {
  QPointer<QTcpSocket> guard(socket);
  QTimer::singleShot(ms, socket, [guard, step]() {
    if (guard && guard->state() == QAbstractSocket::ConnectedState) step();
  });
}

// Writes one chunk per call and books the next through writeLater(), so a long body does not
// deepen the stack and a lost connection ends the chain. `sent` counts body bytes handed to the
// socket, without the chunk framing.
void writeChunks(QTcpSocket* socket, std::shared_ptr<QList<QByteArray>> chunks, int delayMs,
                 std::shared_ptr<qint64> sent, std::function<void()> done) {
  // A chunk of size zero ends the body; an empty body comes straight here.
  if (chunks->isEmpty()) {
    socket->write("0\r\n\r\n");
    done();
    return;
  }
  const QByteArray c = chunks->takeFirst();
  // The size is in hexadecimal: 26 bytes go out as "1a", a line break, the bytes and another line
  // break.
  socket->write(QByteArray::number(c.size(), 16) + "\r\n" + c + "\r\n");
  *sent += c.size();
  writeLater(socket, delayMs, [socket, chunks, delayMs, sent, done]() {
    writeChunks(socket, chunks, delayMs, sent, done);
  });
}

// Bytes written to `socket` that have not yet reached the peer: Qt's buffer
// and, where the system tells, the kernel's queue of unsent or unacknowledged
// bytes. -1 once the connection is broken: the kernel then drops its queue,
// which says nothing more of what arrived.
qint64 notDelivered(QTcpSocket* socket) {
  // With 200 bytes in Qt's buffer and 300 in the kernel's queue the result is 500.
  qint64 n = socket->bytesToWrite();
#ifdef Q_OS_LINUX
  const int fd = int(socket->socketDescriptor());
  tcp_info info{};
  socklen_t size = sizeof info;
  int queued = 0;
  // Under TLS the kernel's queue counts encrypted bytes, which cannot be set against body bytes,
  // so only Qt's own buffer is counted there.
  if (!qobject_cast<QSslSocket*>(socket) &&
      ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0) {
    if (info.tcpi_state != TCP_ESTABLISHED || ::ioctl(fd, SIOCOUTQ, &queued) != 0) return -1;
    n += queued;
  }
#endif
  return n;
}

// Sends a body piece by piece from memory or from a file, keeping little in
// the socket's buffer, at most `rate` bytes per second, and breaks off or
// stalls after a number of bytes when asked. `sent` counts what of it has
// reached the peer, looked at as bytes leave and every few milliseconds;
// `done` follows the last byte. Lives as the socket's child.
class BodyStream : public QObject {
 public:
  // Only wires up the signals and starts the pacing clock; the creator must call pump() once to
  // send the first piece.
  BodyStream(QTcpSocket* socket, QByteArray bytes, std::unique_ptr<QFile> file, qint64 offset,
             qint64 length, qint64 rate, qint64 breakAfter, qint64 stallAfter,
             std::shared_ptr<qint64> sent, std::function<void()> done)
      : QObject(socket),
        socket_(socket),
        bytes_(std::move(bytes)),
        file_(std::move(file)),
        offset_(offset),
        length_(length),
        rate_(rate),
        breakAfter_(breakAfter),
        stallAfter_(stallAfter),
        log_(std::move(sent)),
        done_callback_(std::move(done)) {
    // Delivery is noted before pump() queues more.
    connect(socket_, &QTcpSocket::bytesWritten, this, [this]() {
      note();
      pump();
    });
    // Acknowledgements come without a signal: a peer killed mid-body has had
    // what was delivered up to the last look.
    connect(&watch_, &QTimer::timeout, this, &BodyStream::note);
    // Every 5 ms, until note() finds the connection over or everything delivered.
    watch_.start(5);
    // Encrypted bytes leaving the socket are a further sign that there may be room for more.
    if (auto* ssl = qobject_cast<QSslSocket*>(socket_))
      connect(ssl, &QSslSocket::encryptedBytesWritten, this, &BodyStream::pump);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &BodyStream::pump);
    clock_.start();
  }
  // Updates the shared count of delivered bytes, and stops watching once the count can no longer
  // change.
  void note() {
    if (socket_->state() != QAbstractSocket::ConnectedState) {
      watch_.stop();
      return;
    }
    // The answer's head may still be queued too: with none of the body sent and 200 bytes of head
    // waiting, the difference is -200, and the maximum keeps the count at 0. It also keeps the
    // count from falling.
    const qint64 left = notDelivered(socket_);
    // The connection broke, so the count stays at the last look.
    if (left < 0) {
      watch_.stop();
      return;
    }
    *log_ = qMax(*log_, sent_ - left);
    // The watch outlives the last write, since the tail is still on its way when `done_` is set.
    if (done_ && left == 0) watch_.stop();
  }
  // Fills the socket as far as buffer, rate and limits allow, then returns; signals or the timer
  // call it again. `done_` turns later calls into no-ops, so the end is handled once.
  void pump() {
    if (done_ || socket_->state() != QAbstractSocket::ConnectedState) return;
    constexpr qint64 kPiece = 256 * 1024;
    // A piece is added only while less than 512 KiB is waiting, so under 768 KiB is ever queued
    // here, however large the file.
    while (sent_ < length_ && socket_->bytesToWrite() < 2 * kPiece) {
      qint64 n = qMin(kPiece, length_ - sent_);
      // Clipping to the limits makes a break or stall fall on the exact byte. A negative limit is
      // off, and 0 takes effect right after the head.
      if (breakAfter_ >= 0) n = qMin(n, breakAfter_ - sent_);
      if (stallAfter_ >= 0) n = qMin(n, stallAfter_ - sent_);
      if (rate_ > 0) {
        // Pieces of a hundredth of a second: waiting for less would spin
        // here, writing crumbs the event loop never gets to send, while
        // every other connection waits.
        // In floating point: a rate meant as "no limit" times the nanoseconds
        // passed overflows 64 bits.
        const double paced = std::min(double(rate_) * double(clock_.nsecsElapsed()) / 1e9, 1e18);
        // What may have been sent by now: the time passed times the rate, plus a head start of a
        // fiftieth of a second, at most one piece. At 100000 bytes per second, 10 ms in, that is
        // 1000 + 2000 = 3000.
        const qint64 allowed = qint64(paced) + qMin<qint64>(rate_ / 50, kPiece);
        // The smaller of the two, so a short tail need not wait for a full step's allowance.
        const qint64 step = qMin<qint64>(n, rate_ / 100 + 1);
        if (allowed - sent_ < step) {
          // Sleeps until a whole step is allowed, at least 1 ms. At that rate a step is 1001
          // bytes; with 2500 sent and 3000 allowed the wait is 1000 * 501 / 100000, so 5 ms.
          timer_.start(qMax<qint64>(1, 1000 * (sent_ + step - allowed) / rate_));
          return;
        }
        n = qMin(n, allowed - sent_);
      }
      // Reached when a break or stall point leaves nothing to send; the checks below the loop then
      // act on it.
      if (n <= 0) break;
      QByteArray piece;
      if (file_) {
        // `offset_` is where a requested range begins, and `sent_` counts from there.
        file_->seek(offset_ + sent_);
        piece = file_->read(n);
        if (piece.isEmpty()) break;
      } else {
        piece = bytes_.mid(offset_ + sent_, n);
      }
      socket_->write(piece);
      sent_ += piece.size();
    }
    // Tested before the normal end, so a break at exactly the body's length still closes the
    // connection, even a kept-alive one. A break point beyond the length is never reached.
    if (breakAfter_ >= 0 && sent_ >= breakAfter_) {
      done_ = true;
      endConnection(socket_);
      return;
    }
    if (stallAfter_ >= 0 && sent_ >= stallAfter_) {
      done_ = true;  // holds the connection open without a word more
      return;
    }
    // The callback runs once the last byte is handed to the socket, which can be before the peer
    // has it.
    if (sent_ >= length_) {
      done_ = true;
      done_callback_();
    }
  }

 private:
  // Also this object's parent, so it outlives the stream.
  QTcpSocket* socket_;
  QByteArray bytes_;
  // Null when the body comes from `bytes_`.
  std::unique_ptr<QFile> file_;
  qint64 offset_;
  qint64 length_;
  // Bytes per second; 0 or less means no pacing.
  qint64 rate_;
  qint64 breakAfter_;
  qint64 stallAfter_;
  // Shared with the logged request, so a test can read the progress there.
  std::shared_ptr<qint64> log_;
  std::function<void()> done_callback_;
  // Bytes handed to the socket, always at or ahead of what the peer has.
  qint64 sent_ = 0;
  bool done_ = false;
  QTimer timer_;
  QTimer watch_;
  QElapsedTimer clock_;
};

// Goes by the file name's ending, in any case; other names get the generic binary type.
QByteArray contentType(const QString& file) {
  const QString f = file.toLower();
  if (f.endsWith(QLatin1String(".m3u8"))) return "application/vnd.apple.mpegurl";
  if (f.endsWith(QLatin1String(".mp4"))) return "video/mp4";
  if (f.endsWith(QLatin1String(".ts"))) return "video/mp2t";
  if (f.endsWith(QLatin1String(".vtt"))) return "text/vtt";
  if (f.endsWith(QLatin1String(".srt"))) return "application/x-subrip";
  if (f.endsWith(QLatin1String(".jpg"))) return "image/jpeg";
  return "application/octet-stream";
}

// "bytes=a-b", "bytes=a-" or "bytes=-n" against a size: the inclusive range,
// or from > to when it cannot be satisfied; false without a usable header.
bool parseRange(const QByteArray& header, qint64 size, qint64& from, qint64& to) {
  static const QRegularExpression rangeRe(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
  const auto m = rangeRe.match(QString::fromLatin1(header).trimmed());
  // A lone "bytes=-" or a list of ranges counts as no usable header. `from` and `to` are then left
  // as they were, which serveFile() relies on for its whole-file defaults.
  if (!m.hasMatch() || (m.captured(1).isEmpty() && m.captured(2).isEmpty())) return false;
  // For a size of 1000, "bytes=-200" gives 800 to 999, "bytes=900-" gives 900 to 999 and
  // "bytes=0-5000" is cut to 0 to 999. "bytes=1000-" gives 1000 to 999, which callers answer with
  // 416.
  from = m.captured(1).isEmpty() ? size - m.captured(2).toLongLong() : m.captured(1).toLongLong();
  to = m.captured(1).isEmpty() || m.captured(2).isEmpty() ? size - 1 : m.captured(2).toLongLong();
  to = qMin(to, size - 1);
  // A suffix longer than the body means the whole body.
  if (from < 0) from = 0;
  return true;
}

// Leaves the head open: the caller still adds the length and the Connection line, which brings the
// closing blank line.
QByteArray headText(int status, const QList<QPair<QByteArray, QByteArray>>& headers) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + reason(status) + "\r\n";
  for (const auto& h : headers) head += h.first + ": " + h.second + "\r\n";
  return head;
}

}  // namespace

// The first header of that name wins, in any case. A missing one and an empty one look the same
// here; hasHeader() tells them apart.
QByteArray HttpTestRequest::header(const QByteArray& name) const {
  for (const auto& h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  return {};
}

HttpTestResponse HttpTestResponse::text(const QByteArray& body, int status) {
  HttpTestResponse r;
  r.status = status;
  r.body = body;
  r.headers.append(QPair<QByteArray, QByteArray>("Content-Type", "text/plain"));
  return r;
}

HttpTestResponse HttpTestResponse::redirect(const QByteArray& location, int status) {
  HttpTestResponse r;
  r.status = status;
  r.headers.append(QPair<QByteArray, QByteArray>("Location", location));
  return r;
}

bool HttpTestRequest::hasHeader(const QByteArray& name) const {
  for (const auto& h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Hands out plain or TLS sockets through the ordinary pending queue.
class HttpTestServer::Listener : public QTcpServer {
 public:
  explicit Listener(HttpTestServer* owner) : owner_(owner) {}

 protected:
  void incomingConnection(qintptr descriptor) override {
    if (!owner_->tls()) {
      QTcpServer::incomingConnection(descriptor);
      return;
    }
    // The server is the parent, so a socket still open goes with it.
    auto* ssl = new QSslSocket(this);
    if (!ssl->setSocketDescriptor(descriptor)) {
      delete ssl;
      return;
    }
    ssl->setLocalCertificate(owner_->cert_);
    ssl->setPrivateKey(owner_->key_);
    // Clients are not asked for a certificate of their own.
    ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
    // A failed handshake leaves a socket of no further use, so it is deleted here.
    connect(ssl, &QSslSocket::errorOccurred, ssl, [ssl](QAbstractSocket::SocketError e) {
      if (e == QAbstractSocket::SslHandshakeFailedError) ssl->deleteLater();
    });
    ssl->startServerEncryption();
    // Without this, nextPendingConnection() would never return the socket. It is queued before the
    // handshake is finished.
    addPendingConnection(ssl);
  }

 private:
  HttpTestServer* owner_;
};

HttpTestServer::HttpTestServer(QObject* parent)
    : QObject(parent), server_(std::make_unique<Listener>(this)) {
  connect(server_.get(), &QTcpServer::newConnection, this, &HttpTestServer::onConnection);
}

HttpTestServer::~HttpTestServer() = default;

// Port 0 lets the system pick a free port, so port(), base() and url() are of use only after this
// has succeeded.
bool HttpTestServer::listen() { return server_->listen(QHostAddress::LocalHost, 0); }

quint16 HttpTestServer::port() const { return server_->serverPort(); }

QUrl HttpTestServer::url(const QString& path) const { return QUrl(base() + path); }

QString HttpTestServer::base() const {
  return QStringLiteral("%1://127.0.0.1:%2")
      .arg(tls() ? QStringLiteral("https") : QStringLiteral("http"))
      .arg(port());
}

// The key is the path without its query, as serve() looks it up; a second route for the same path
// replaces the first.
void HttpTestServer::route(const QByteArray& path, const HttpTestResponse& response) {
  routes_.insert(path, [response](const HttpTestRequest&) { return response; });
}

void HttpTestServer::route(const QByteArray& path, Handler handler) {
  routes_.insert(path, std::move(handler));
}

bool HttpTestServer::useTls(const QString& certFile, const QString& keyFile) {
  QFile c(certFile), k(keyFile);
  if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly)) return false;
  const QSslCertificate cert(c.readAll(), QSsl::Pem);
  const QSslKey key(k.readAll(), QSsl::Rsa, QSsl::Pem);
  // The members are set only once both files have parsed, so a failure leaves the earlier settings
  // in place.
  if (cert.isNull() || key.isNull()) return false;
  cert_ = cert;
  key_ = key;
  certFile_ = certFile;
  return true;
}

bool HttpTestServer::useSelfSignedTls(QString* log) {
  certDir_ = std::make_unique<QTemporaryDir>();
  const QString dir = certDir_->path();
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("openssl"),
          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
           "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir + "/key.pem", "-out",
           dir + "/cert.pem"});
  // Also false when openssl is not installed, as a process that never started cannot finish.
  const bool ran =
      p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  if (log) *log = QString::fromLocal8Bit(p.readAll());
  return ran && useTls(dir + "/cert.pem", dir + "/key.pem");
}

QList<HttpTestRequest> HttpTestServer::requestsFor(const QByteArray& suffix) const {
  QList<HttpTestRequest> out;
  for (const auto& r : requests_) {
    // The query is left out of the comparison: "/a/seg1.ts?x=1" matches "seg1.ts".
    const qsizetype q = r.path.indexOf('?');
    if ((q < 0 ? r.path : r.path.left(q)).endsWith(suffix)) out << r;
  }
  return out;
}

QList<QByteArray> HttpTestServer::paths() const {
  QList<QByteArray> out;
  for (const auto& r : requests_) out << r.path;
  return out;
}

void HttpTestServer::onConnection() {
  // One signal may stand for several waiting connections, so the queue is emptied.
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { takeRequests(socket); });
  }
}

void HttpTestServer::takeRequests(QTcpSocket* socket) {
  // A tunnel's bytes are left unread here for the handler that tunnel() installs.
  if (socket->property("zebTunnel").toBool()) return;
  if (socket->property("zebAnswered").toBool()) {
    // Its last answer said "Connection: close": nothing more is taken.
    socket->readAll();
    return;
  }
  // A request can arrive in several reads; what earlier ones left over goes in front.
  QByteArray buffer = socket->property("zebBuffer").toByteArray() + socket->readAll();
  // A kept-alive connection carries further requests, each taken once the
  // answer before it is out.
  HttpTestRequest request;
  QByteArray raw;
  // Stops at a busy connection, so answers leave in the order of their requests.
  while (!socket->property("zebBusy").toBool() && !socket->property("zebTunnel").toBool() &&
         parseRequest(buffer, request, raw)) {
    // Logged before it is answered, so requests that never get an answer show up too. The copy
    // shares the `sent` counter with the one being served.
    requests_.append(request);
    emit requestReceived();
    bool keep = false;
    if (proxy_ && request.method == "CONNECT")
      tunnel(socket, request);
    else if (proxy_ && request.target.startsWith("http://"))
      forward(socket, request, raw);
    else
      keep = serve(socket, request);
    // The connection ends with this answer, so requests already received behind it are dropped.
    if (!keep && !socket->property("zebTunnel").toBool()) {
      socket->setProperty("zebAnswered", true);
      buffer.clear();
      break;
    }
  }
  // Keeps a partial request, or those waiting behind a busy one, for the next call.
  socket->setProperty("zebBuffer", buffer);
}

// Called when an answer has been fully handed to the socket.
void HttpTestServer::answered(QTcpSocket* socket) {
  if (!keepAlive_) {
    endConnection(socket);
    return;
  }
  socket->setProperty("zebBusy", false);
  QPointer<QTcpSocket> guard(socket);
  // Requests already in the buffer raise no new readyRead, so they are looked for here. Going
  // through the event loop lets the code that finished the answer return first.
  QTimer::singleShot(0, socket, [this, guard]() {
    if (guard) takeRequests(guard);
  });
}

// Includes the blank line that ends the head, so it must be appended last.
QByteArray HttpTestServer::connectionHeader() const {
  return keepAlive_ ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
}

// Asks the handler, then the route, then the folder, and falls back to a 404. Returns whether the
// connection may carry further requests.
bool HttpTestServer::serve(QTcpSocket* socket, const HttpTestRequest& request) {
  HttpTestResponse response;
  QByteArray path = request.path;
  const qsizetype q = path.indexOf('?');
  if (q >= 0) path = path.left(q);
  bool answered = false;
  if (handler_) {
    response = handler_(request);
    answered = !response.fallThrough;
  }
  // Kept because a route may overwrite `response`, while the handler's settings can still shape a
  // file's answer.
  const HttpTestResponse how = response;
  if (!answered && routes_.contains(path)) {
    response = routes_.value(path)(request);
    answered = !response.fallThrough;
  }
  if (!answered) {
    // A handler that fell through decides the delays, rate and breaks of the file; otherwise the
    // route's response does.
    if (serveFile(socket, request, how.fallThrough ? how : response)) return keepAlive_;
    response = HttpTestResponse::text("not found", 404);
  }

  // The socket stays open and silent; returning false makes takeRequests() ignore whatever else
  // comes in.
  if (response.neverAnswer) return false;
  if (response.closeWithoutAnswer) {
    writeLater(socket, response.delayBeforeHeadMs, [socket]() { endConnection(socket); });
    return false;
  }

  QByteArray body = request.method == "HEAD" ? QByteArray() : response.body;
  int status = response.status;
  QList<QPair<QByteArray, QByteArray>> headers = response.headers;
  if (response.acceptRanges) {
    headers.append(QPair<QByteArray, QByteArray>("Accept-Ranges", "bytes"));
    // Taken from the response, as `body` is already empty for a HEAD.
    const qint64 size = response.body.size();
    qint64 from = 0, to = 0;
    if (parseRange(request.header("Range"), size, from, to)) {
      if (from >= size || from > to) {
        status = 416;
        headers.append(
            QPair<QByteArray, QByteArray>("Content-Range", "bytes */" + QByteArray::number(size)));
        body.clear();
      } else {
        status = 206;
        headers.append(QPair<QByteArray, QByteArray>(
            "Content-Range", "bytes " + QByteArray::number(from) + "-" + QByteArray::number(to) +
                                 "/" + QByteArray::number(size)));
        // Both ends are included: 0 to 99 is 100 bytes.
        body = request.method == "HEAD" ? QByteArray() : response.body.mid(from, to - from + 1);
      }
    }
  }

  QByteArray head = headText(status, headers);
  if (response.chunked)
    head += "Transfer-Encoding: chunked\r\n";
  else
    head += "Content-Length: " +
            QByteArray::number(request.method == "HEAD" ? response.body.size() : body.size()) +
            "\r\n";
  // As real servers do, a HEAD gets the GET's head, no body, and the
  // connection stays open: only a client that knows HEAD has no body ends.
  const bool isHead = request.method == "HEAD";
  head += isHead ? QByteArray("Connection: keep-alive\r\n\r\n") : connectionHeader();
  // Set before the delay starts, so a request arriving meanwhile waits in the buffer.
  if (keepAlive_) socket->setProperty("zebBusy", true);
  const std::shared_ptr<qint64> sent = request.sent;
  const std::function<void()> done = [this, socket]() { this->answered(socket); };

  const int delayHead = response.delayBeforeHeadMs;
  const int delayBody = response.delayInBodyMs;
  const bool chunked = response.chunked;
  // At least 1, or the loop that cuts the chunks would never advance.
  const int chunkSize = qMax(1, response.chunkSize);
  // The response's own rate goes before the server-wide one.
  const qint64 rate = response.throttleBytesPerSec > 0 ? response.throttleBytesPerSec : throttle_;
  const bool streamed = rate > 0 || response.breakAfterBytes >= 0 || response.stallAfterBytes >= 0;
  const qint64 breakAfter = response.breakAfterBytes;
  const qint64 stallAfter = response.stallAfterBytes;
  const bool keepAlive = keepAlive_;
  // Everything is captured by value, since `response` is gone when the step runs.
  writeLater(socket, delayHead,
             [socket, head, body, delayBody, chunked, chunkSize, streamed, rate, breakAfter,
              stallAfter, isHead, sent, done, keepAlive]() {
               socket->write(head);
               // Without keep-alive done() would close the connection, which a HEAD must leave
               // open.
               if (isHead) {
                 if (keepAlive) done();
                 return;
               }
               // Rate, break and stall apply to bodies with a length; a chunked one ignores them.
               if (!chunked && streamed) {
                 auto* stream = new BodyStream(socket, body, nullptr, 0, body.size(), rate,
                                               breakAfter, stallAfter, sent, done);
                 stream->pump();
                 return;
               }
               if (!chunked) {
                 // The body goes in two halves with the delay between them: 5 bytes leave as 2,
                 // then 3.
                 const qsizetype half = body.size() / 2;
                 socket->write(body.left(half));
                 *sent += half;
                 writeLater(socket, delayBody, [socket, body, half, sent, done]() {
                   socket->write(body.mid(half));
                   *sent += body.size() - half;
                   done();
                 });
                 return;
               }
               auto chunks = std::make_shared<QList<QByteArray>>();
               // With a chunk size of 4, 10 bytes become 4, 4 and 2.
               for (qsizetype i = 0; i < body.size(); i += chunkSize)
                 chunks->append(body.mid(i, chunkSize));
               writeChunks(socket, chunks, delayBody, sent, done);
             });
  return isHead || keepAlive_;
}

// True means the request is taken care of, even if by silence or a 416; false lets serve() answer
// 404.
bool HttpTestServer::serveFile(QTcpSocket* socket, const HttpTestRequest& request,
                               const HttpTestResponse& how) {
  if (root_.isEmpty()) return false;
  QByteArray path = request.path;
  const qsizetype q = path.indexOf('?');
  if (q >= 0) path = path.left(q);
  // Decoded before the check for "..", so an escaped "%2e%2e" is caught as well. Dropping the
  // leading slash makes the path relative to the folder.
  const QString rel = QString::fromUtf8(QByteArray::fromPercentEncoding(path)).mid(1);
  if (rel.split(QLatin1Char('/')).contains(QStringLiteral(".."))) return false;
  const QString file = QDir(root_).absoluteFilePath(rel);
  if (!QFileInfo(file).isFile()) return false;
  auto f = std::make_unique<QFile>(file);
  if (!f->open(QIODevice::ReadOnly)) return false;
  if (how.neverAnswer) return true;
  if (keepAlive_) socket->setProperty("zebBusy", true);
  const std::function<void()> done = [this, socket]() { answered(socket); };
  const qint64 size = f->size();
  QList<QPair<QByteArray, QByteArray>> headers = {{"Content-Type", contentType(file)}};
  int status = 200;
  // The whole file unless a range replaces it. An empty file gives 0 to -1, so a length of 0.
  qint64 from = 0, to = size - 1;
  // When ranges are ignored, none are offered either, and the full file goes out with status 200.
  if (!how.ignoreRange) {
    headers.append(QPair<QByteArray, QByteArray>("Accept-Ranges", "bytes"));
    if (parseRange(request.header("Range"), size, from, to)) {
      if (from >= size || from > to) {
        headers.append(
            QPair<QByteArray, QByteArray>("Content-Range", "bytes */" + QByteArray::number(size)));
        QByteArray head = headText(416, headers) + "Content-Length: 0\r\n" + connectionHeader();
        writeLater(socket, how.delayBeforeHeadMs, [socket, head, done]() {
          socket->write(head);
          done();
        });
        return true;
      }
      status = 206;
      headers.append(QPair<QByteArray, QByteArray>(
          "Content-Range", "bytes " + QByteArray::number(from) + "-" + QByteArray::number(to) +
                               "/" + QByteArray::number(size)));
    }
  }
  const qint64 length = to - from + 1;
  const QByteArray head = headText(status, headers) +
                          "Content-Length: " + QByteArray::number(length) + "\r\n" +
                          connectionHeader();
  const bool isHead = request.method == "HEAD";
  const qint64 rate = how.throttleBytesPerSec > 0 ? how.throttleBytesPerSec : throttle_;
  // std::function needs a copyable lambda and a unique_ptr is not, hence the shared wrapper. The
  // step runs once and moves the file out of it.
  auto shared = std::make_shared<std::unique_ptr<QFile>>(std::move(f));
  const qint64 breakAfter = how.breakAfterBytes, stallAfter = how.stallAfterBytes;
  const std::shared_ptr<qint64> sent = request.sent;
  writeLater(
      socket, how.delayBeforeHeadMs,
      [socket, head, isHead, shared, from, length, rate, breakAfter, stallAfter, sent, done]() {
        socket->write(head);
        // Unlike serve(), this ends a HEAD through done(), so the connection closes unless
        // keep-alive is on.
        if (isHead) {
          done();
          return;
        }
        auto* stream = new BodyStream(socket, {}, std::move(*shared), from, length, rate,
                                      breakAfter, stallAfter, sent, done);
        stream->pump();
      });
  return true;
}

// Passes a plain HTTP request on to its origin and copies the reply back unparsed; `raw` is needed
// only for the body.
void HttpTestServer::forward(QTcpSocket* socket, const HttpTestRequest& request,
                             const QByteArray& raw) {
  const QUrl target(QString::fromLatin1(request.target));
  // A child of the client's socket, so it goes when the client does.
  auto* upstream = new QTcpSocket(socket);
  // The origin gets an origin-form request line and no proxy headers.
  QByteArray head = request.method + " " + request.path + " HTTP/1.1\r\n";
  const qsizetype headEnd = raw.indexOf("\r\n\r\n");
  for (const auto& h : request.headers) {
    if (h.first.toLower().startsWith("proxy-") ||
        h.first.compare("Connection", Qt::CaseInsensitive) == 0)
      continue;
    head += h.first + ": " + h.second + "\r\n";
  }
  // Makes the origin close after its answer, which is what ends the client's connection below.
  head += "Connection: close\r\n\r\n";
  const QByteArray payload = head + raw.mid(headEnd + 4);
  connect(upstream, &QTcpSocket::connected, upstream,
          [upstream, payload]() { upstream->write(payload); });
  connect(upstream, &QTcpSocket::readyRead, socket,
          [socket, upstream]() { socket->write(upstream->readAll()); });
  connect(upstream, &QTcpSocket::disconnected, socket,
          [socket]() { socket->disconnectFromHost(); });
  connect(upstream, &QTcpSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
    socket->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
  });
  // Port 80 when the URL names none.
  upstream->connectToHost(target.host(), quint16(target.port(80)));
}

void HttpTestServer::tunnel(QTcpSocket* socket, const HttpTestRequest& request) {
  const QList<QByteArray> hostPort = request.target.split(':');
  // Set before connecting, so bytes the client sends early stay in its socket until the tunnel
  // stands.
  socket->setProperty("zebTunnel", true);
  auto* upstream = new QTcpSocket(socket);
  // Success is reported only once the far side is connected; from then on the bytes pass both ways
  // unread.
  connect(upstream, &QTcpSocket::connected, socket, [socket]() {
    socket->write("HTTP/1.1 200 Connection Established\r\n\r\n");
    connect(socket, &QTcpSocket::readyRead, socket, [socket]() {
      // The upstream socket is found as the client socket's child.
      if (auto* up = socket->findChild<QTcpSocket*>()) up->write(socket->readAll());
    });
  });
  connect(upstream, &QTcpSocket::readyRead, socket,
          [socket, upstream]() { socket->write(upstream->readAll()); });
  connect(upstream, &QTcpSocket::disconnected, socket,
          [socket]() { socket->disconnectFromHost(); });
  connect(upstream, &QTcpSocket::errorOccurred, socket,
          [socket](QAbstractSocket::SocketError) { socket->disconnectFromHost(); });
  // The target has the form "host:443"; a missing port converts to 0.
  upstream->connectToHost(QString::fromLatin1(hostPort.value(0)),
                          quint16(hostPort.value(1).toUInt()));
}

}  // namespace zeb::test
