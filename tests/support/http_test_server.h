// A loopback HTTP/1.1 server for tests (127.0.0.1, a free port). Each path
// answers a programmed response: status, headers, body (whole or chunked),
// delays before the head and inside the body, redirects, Range requests.
// A HEAD is answered as real servers do: the GET's head (Content-Length
// included), no body, and the connection kept open for the next request.
// Every request received is recorded. In proxy mode it is also a forward
// proxy: absolute-URI requests are passed to their origin and CONNECT opens
// a tunnel.
//
// It can also serve a folder (byte ranges with 206, Content-Range and 416),
// speak TLS with a certificate made at test time, throttle bodies per
// connection, and break off or stall a body after a number of bytes. Bodies
// are streamed, so a folder may hold files of any size. Each GET closes its
// connection once answered, unless keep-alive is on; every request records
// the body bytes of its answer that reached the client.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>

namespace zeb::test {

struct HttpTestRequest {
  QByteArray method;
  QByteArray target;  // as sent: a path, or an absolute URI through a proxy
  QByteArray path;    // the path and query
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  QByteArray header(const QByteArray& name) const;
  bool hasHeader(const QByteArray& name) const;
  // Body bytes of the answer to this request that have reached the client.
  qint64 bodyBytesSent() const { return sent ? *sent : 0; }
  std::shared_ptr<qint64> sent = std::make_shared<qint64>(0);
};

struct HttpTestResponse {
  int status = 200;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  bool chunked = false;
  int chunkSize = 1024;
  int delayBeforeHeadMs = 0;
  int delayInBodyMs = 0;      // after the first half of the body (or after each chunk)
  bool acceptRanges = false;  // answer "Range: bytes=a-b" with 206
  bool closeWithoutAnswer = false;
  // Accepts the request and never answers: the connection stays open.
  bool neverAnswer = false;
  // Bytes per second for this body on its connection; 0 takes the server's.
  qint64 throttleBytesPerSec = 0;
  // After this many body bytes the connection is closed (a short body).
  qint64 breakAfterBytes = -1;
  // After this many body bytes nothing more is sent; the connection stays open.
  qint64 stallAfterBytes = -1;
  // From a handler: answer from the routes and the folder as if there were no
  // handler, with this response's throttle, break, stall and head delay.
  bool fallThrough = false;
  // With fallThrough: the folder answers 200 with the whole file, whatever Range says.
  bool ignoreRange = false;

  static HttpTestResponse text(const QByteArray& body, int status = 200);
  static HttpTestResponse redirect(const QByteArray& location, int status = 302);
  static HttpTestResponse passOn() {
    HttpTestResponse r;
    r.fallThrough = true;
    return r;
  }
};

class HttpTestServer : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<HttpTestResponse(const HttpTestRequest&)>;

  explicit HttpTestServer(QObject* parent = nullptr);
  ~HttpTestServer() override;

  // Listens on 127.0.0.1 with a free port; false on failure.
  bool listen();
  quint16 port() const;
  // http://127.0.0.1:port + path (https in TLS mode).
  QUrl url(const QString& path = QStringLiteral("/")) const;
  // The same without a path, as text: "http://127.0.0.1:port".
  QString base() const;

  // The response for a path (without the query); unknown paths answer from
  // the folder, else 404.
  void route(const QByteArray& path, const HttpTestResponse& response);
  void route(const QByteArray& path, Handler handler);
  // Decides every response itself (takes precedence over routes).
  void setHandler(Handler handler) { handler_ = std::move(handler); }
  // Forward proxy for absolute-URI requests and CONNECT.
  void setProxyMode(bool on) { proxy_ = on; }

  // Serves the files below `root` for paths without a route.
  void serveFolder(const QString& root) { root_ = root; }
  // Every body is sent at most this fast on each connection (0: no limit).
  void setThrottle(qint64 bytesPerSec) { throttle_ = bytesPerSec; }
  // Answers GETs with "Connection: keep-alive" and takes the next request on
  // the same connection, as real hosts do.
  void setKeepAlive(bool on) { keepAlive_ = on; }

  // TLS with the given PEM certificate and key; false when they do not load.
  bool useTls(const QString& certFile, const QString& keyFile);
  // TLS with a self-signed certificate for 127.0.0.1 made now with openssl.
  bool useSelfSignedTls(QString* log = nullptr);
  // The PEM certificate in use (for a client that must trust it).
  QString certificateFile() const { return certFile_; }
  bool tls() const { return !cert_.isNull(); }

  const QList<HttpTestRequest>& requests() const { return requests_; }
  // The requests whose path (without the query) ends with `suffix`.
  QList<HttpTestRequest> requestsFor(const QByteArray& suffix) const;
  QList<QByteArray> paths() const;
  void clearRequests() { requests_.clear(); }
  void clear() { requests_.clear(); }

 signals:
  void requestReceived();

 private:
  class Listener;
  void onConnection();
  void takeRequests(class QTcpSocket* socket);
  // An answer is out whole: the connection ends, or with keep-alive takes
  // the next request.
  void answered(QTcpSocket* socket);
  QByteArray connectionHeader() const;
  // False when the answer ends the connection.
  bool serve(QTcpSocket* socket, const HttpTestRequest& request);
  bool serveFile(QTcpSocket* socket, const HttpTestRequest& request, const HttpTestResponse& how);
  void forward(QTcpSocket* socket, const HttpTestRequest& request, const QByteArray& raw);
  void tunnel(QTcpSocket* socket, const HttpTestRequest& request);

  std::unique_ptr<Listener> server_;
  QHash<QByteArray, Handler> routes_;
  Handler handler_;
  bool proxy_ = false;
  QString root_;
  qint64 throttle_ = 0;
  bool keepAlive_ = false;
  QSslCertificate cert_;
  QSslKey key_;
  QString certFile_;
  std::unique_ptr<QTemporaryDir> certDir_;
  QList<HttpTestRequest> requests_;
};

}  // namespace zeb::test
