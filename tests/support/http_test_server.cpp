#include "support/http_test_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

namespace zeb::test {

namespace {

QByteArray reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Parses one request head (and its Content-Length body) from `buffer`;
// false while it is incomplete.
bool parseRequest(QByteArray& buffer, HttpTestRequest& out, QByteArray& raw) {
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  if (end < 0) return false;
  const QList<QByteArray> lines = buffer.left(end).split('\n');
  HttpTestRequest r;
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  r.method = first.value(0);
  r.target = first.value(1);
  for (int i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) r.headers.append(QPair<QByteArray, QByteArray>(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
  }
  const qsizetype length = r.header("Content-Length").toLongLong();
  if (buffer.size() < end + 4 + length) return false;
  r.body = buffer.mid(end + 4, length);
  raw = buffer.left(end + 4 + length);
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

void writeLater(QTcpSocket* socket, int ms, std::function<void()> step) {
  QPointer<QTcpSocket> guard(socket);
  QTimer::singleShot(ms, socket, [guard, step]() {
    if (guard && guard->state() == QAbstractSocket::ConnectedState) step();
  });
}

void writeChunks(QTcpSocket* socket, std::shared_ptr<QList<QByteArray>> chunks, int delayMs) {
  if (chunks->isEmpty()) {
    socket->write("0\r\n\r\n");
    socket->disconnectFromHost();
    return;
  }
  const QByteArray c = chunks->takeFirst();
  socket->write(QByteArray::number(c.size(), 16) + "\r\n" + c + "\r\n");
  writeLater(socket, delayMs, [socket, chunks, delayMs]() { writeChunks(socket, chunks, delayMs); });
}

}  // namespace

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

HttpTestServer::HttpTestServer(QObject* parent) : QObject(parent) {
  connect(&server_, &QTcpServer::newConnection, this, &HttpTestServer::onConnection);
}

HttpTestServer::~HttpTestServer() = default;

bool HttpTestServer::listen() { return server_.listen(QHostAddress::LocalHost, 0); }

QUrl HttpTestServer::url(const QString& path) const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void HttpTestServer::route(const QByteArray& path, const HttpTestResponse& response) {
  routes_.insert(path, response);
}

QList<QByteArray> HttpTestServer::paths() const {
  QList<QByteArray> out;
  for (const auto& r : requests_) out << r.path;
  return out;
}

void HttpTestServer::onConnection() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer]() {
      if (socket->property("zebTunnel").toBool()) return;
      buffer->append(socket->readAll());
      // A kept-alive connection (after a HEAD) may carry further requests.
      HttpTestRequest request;
      QByteArray raw;
      while (!socket->property("zebTunnel").toBool() && parseRequest(*buffer, request, raw)) {
        requests_.append(request);
        emit requestReceived();
        if (proxy_ && request.method == "CONNECT") tunnel(socket, request);
        else if (proxy_ && request.target.startsWith("http://")) forward(socket, request, raw);
        else serve(socket, request);
      }
    });
  }
}

void HttpTestServer::serve(QTcpSocket* socket, const HttpTestRequest& request) {
  HttpTestResponse response;
  QByteArray path = request.path;
  const qsizetype q = path.indexOf('?');
  if (q >= 0) path = path.left(q);
  if (handler_) response = handler_(request);
  else if (routes_.contains(path)) response = routes_.value(path);
  else response = HttpTestResponse::text("not found", 404);

  if (response.closeWithoutAnswer) {
    writeLater(socket, response.delayBeforeHeadMs, [socket]() { socket->disconnectFromHost(); });
    return;
  }

  QByteArray body = request.method == "HEAD" ? QByteArray() : response.body;
  int status = response.status;
  QList<QPair<QByteArray, QByteArray>> headers = response.headers;
  if (response.acceptRanges) {
    headers.append(QPair<QByteArray, QByteArray>("Accept-Ranges", "bytes"));
    static const QRegularExpression rangeRe(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const auto m = rangeRe.match(QString::fromLatin1(request.header("Range")));
    if (m.hasMatch()) {
      const qint64 size = response.body.size();
      qint64 from = m.captured(1).isEmpty() ? size - m.captured(2).toLongLong() : m.captured(1).toLongLong();
      qint64 to = m.captured(1).isEmpty() || m.captured(2).isEmpty() ? size - 1 : m.captured(2).toLongLong();
      to = qMin(to, size - 1);
      if (from < 0) from = 0;
      if (from >= size || from > to) {
        status = 416;
        headers.append(QPair<QByteArray, QByteArray>("Content-Range", "bytes */" + QByteArray::number(size)));
        body.clear();
      } else {
        status = 206;
        headers.append(QPair<QByteArray, QByteArray>("Content-Range", "bytes " + QByteArray::number(from) + "-" + QByteArray::number(to) +
                                             "/" + QByteArray::number(size)));
        body = response.body.mid(from, to - from + 1);
      }
    }
  }

  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + reason(status) + "\r\n";
  for (const auto& h : headers) head += h.first + ": " + h.second + "\r\n";
  if (response.chunked) head += "Transfer-Encoding: chunked\r\n";
  else head += "Content-Length: " + QByteArray::number(request.method == "HEAD" ? response.body.size() : body.size()) + "\r\n";
  // As real servers do, a HEAD gets the GET's head, no body, and the
  // connection stays open: only a client that knows HEAD has no body ends.
  const bool isHead = request.method == "HEAD";
  head += isHead ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";

  const int delayHead = response.delayBeforeHeadMs;
  const int delayBody = response.delayInBodyMs;
  const bool chunked = response.chunked;
  const int chunkSize = qMax(1, response.chunkSize);
  writeLater(socket, delayHead, [socket, head, body, delayBody, chunked, chunkSize, isHead]() {
    socket->write(head);
    if (isHead) return;
    if (!chunked) {
      const qsizetype half = body.size() / 2;
      socket->write(body.left(half));
      writeLater(socket, delayBody, [socket, body, half]() {
        socket->write(body.mid(half));
        socket->disconnectFromHost();
      });
      return;
    }
    auto chunks = std::make_shared<QList<QByteArray>>();
    for (qsizetype i = 0; i < body.size(); i += chunkSize) chunks->append(body.mid(i, chunkSize));
    writeChunks(socket, chunks, delayBody);
  });
}

void HttpTestServer::forward(QTcpSocket* socket, const HttpTestRequest& request, const QByteArray& raw) {
  const QUrl target(QString::fromLatin1(request.target));
  auto* upstream = new QTcpSocket(socket);
  // The origin gets an origin-form request line and no proxy headers.
  QByteArray head = request.method + " " + request.path + " HTTP/1.1\r\n";
  const qsizetype headEnd = raw.indexOf("\r\n\r\n");
  for (const auto& h : request.headers) {
    if (h.first.toLower().startsWith("proxy-") || h.first.compare("Connection", Qt::CaseInsensitive) == 0) continue;
    head += h.first + ": " + h.second + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  const QByteArray payload = head + raw.mid(headEnd + 4);
  connect(upstream, &QTcpSocket::connected, upstream, [upstream, payload]() { upstream->write(payload); });
  connect(upstream, &QTcpSocket::readyRead, socket, [socket, upstream]() { socket->write(upstream->readAll()); });
  connect(upstream, &QTcpSocket::disconnected, socket, [socket]() { socket->disconnectFromHost(); });
  connect(upstream, &QTcpSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
    socket->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
  });
  upstream->connectToHost(target.host(), quint16(target.port(80)));
}

void HttpTestServer::tunnel(QTcpSocket* socket, const HttpTestRequest& request) {
  const QList<QByteArray> hostPort = request.target.split(':');
  socket->setProperty("zebTunnel", true);
  auto* upstream = new QTcpSocket(socket);
  connect(upstream, &QTcpSocket::connected, socket, [socket]() {
    socket->write("HTTP/1.1 200 Connection Established\r\n\r\n");
    connect(socket, &QTcpSocket::readyRead, socket, [socket]() {
      if (auto* up = socket->findChild<QTcpSocket*>()) up->write(socket->readAll());
    });
  });
  connect(upstream, &QTcpSocket::readyRead, socket, [socket, upstream]() { socket->write(upstream->readAll()); });
  connect(upstream, &QTcpSocket::disconnected, socket, [socket]() { socket->disconnectFromHost(); });
  connect(upstream, &QTcpSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
    socket->disconnectFromHost();
  });
  upstream->connectToHost(QString::fromLatin1(hostPort.value(0)), quint16(hostPort.value(1).toUInt()));
}

}  // namespace zeb::test
