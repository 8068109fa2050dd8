// A small HTTP/1.1 server on 127.0.0.1 for the script runtime's tests: each
// path answers from a table; every request is recorded.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace zeb::test {

// One parsed request. Headers stay in a list in arrival order, so repeated names survive and tests
// can check what was sent.
struct LoopbackRequest {
  QByteArray method;
  QByteArray path;  // with the query
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  // Names compare without regard to case and the first match wins. A missing header and one with
  // an empty value both give an empty array; hasHeader tells them apart.
  QByteArray header(const QByteArray& name) const {
    for (const auto& h : headers)
      if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
  }
  bool hasHeader(const QByteArray& name) const {
    for (const auto& h : headers)
      if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
  }
};

struct LoopbackResponse {
  int status = 200;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  int headDelayMs = 0;  // before anything is sent
  int bodyDelayMs = 0;  // between the head and the body
};

// Runs on the event loop of the thread that made it, so a caller that blocks that thread without
// running the loop gets no answer.
class LoopbackServer {
 public:
  using Handler = std::function<LoopbackResponse(const LoopbackRequest&)>;

  LoopbackServer() {
    server_ = std::make_unique<QTcpServer>();
    // Port 0 lets the system pick a free port, so parallel runs don't collide; base() reads the
    // chosen one back.
    server_->listen(QHostAddress::LocalHost, 0);
    QObject::connect(server_.get(), &QTcpServer::newConnection, server_.get(), [this]() {
      while (QTcpSocket* s = server_->nextPendingConnection()) accept(s);
    });
  }

  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_->serverPort()); }
  QString url(const QString& path) const { return base() + path; }
  // Keys carry no query string. Routing a path again replaces its earlier answer.
  void route(const QByteArray& path, Handler h) { routes_.insert(path, std::move(h)); }
  void route(const QByteArray& path, LoopbackResponse r) {
    routes_.insert(path, [r](const LoopbackRequest&) { return r; });
  }
  const QList<LoopbackRequest>& requests() const { return requests_; }
  void clear() { requests_.clear(); }

 private:
  void accept(QTcpSocket* s) {
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    // A request may come in several pieces. The buffer is shared with the lambda, and parsing
    // starts over on each piece until head and body are complete.
    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer]() {
      buffer->append(s->readAll());
      const int end = buffer->indexOf("\r\n\r\n");
      if (end < 0) return;
      LoopbackRequest req;
      const QList<QByteArray> lines = buffer->left(end).split('\n');
      const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
      req.method = first.value(0);
      req.path = first.value(1);
      qsizetype length = 0;
      for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0) continue;
        req.headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
        if (line.left(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0)
          length = line.mid(colon + 1).trimmed().toLongLong();
      }
      // With the blank line at 40 and a Content-Length of 5, this waits for 40 + 4 + 5 = 49 bytes.
      // Without the header, length is 0.
      if (buffer->size() < end + 4 + length) return;
      req.body = buffer->mid(end + 4, length);
      buffer->clear();
      // Recorded before the handler runs, so unrouted paths, answered 404, are listed too.
      requests_.append(req);
      // "/a?x=1" is looked up as "/a", while the recorded path keeps the query.
      const QByteArray routeKey = req.path.left(req.path.indexOf('?') < 0 ? req.path.size() : req.path.indexOf('?'));
      LoopbackResponse res;
      if (routes_.contains(routeKey)) res = routes_.value(routeKey)(req);
      else res.status = 404, res.body = "not found";
      respond(s, res);
    });
  }

  static void respond(QTcpSocket* s, const LoopbackResponse& res) {
    QPointer<QTcpSocket> guard(s);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(res.status) + " X\r\n";
    for (const auto& h : res.headers) head += h.first + ": " + h.second + "\r\n";
    head += "Content-Length: " + QByteArray::number(res.body.size()) + "\r\nConnection: close\r\n\r\n";
    const QByteArray body = res.body;
    const int bodyDelay = res.bodyDelayMs;
    // The socket is the timer's context and is also guarded, since the client may hang up during
    // either delay and the socket is then deleted.
    QTimer::singleShot(res.headDelayMs, s, [guard, head, body, bodyDelay]() {
      if (!guard) return;
      guard->write(head);
      QTimer::singleShot(bodyDelay, guard, [guard, body]() {
        if (!guard) return;
        guard->write(body);
        // Closes only after the pending bytes are written, so the body isn't cut off.
        guard->disconnectFromHost();
      });
    });
  }

  std::unique_ptr<QTcpServer> server_;
  QHash<QByteArray, Handler> routes_;
  QList<LoopbackRequest> requests_;
};

}  // namespace zeb::test
