// A loopback HTTP/1.1 server for tests (127.0.0.1, a free port). Each path
// answers a programmed response: status, headers, body (whole or chunked),
// delays before the head and inside the body, redirects, Range requests.
// A HEAD is answered as real servers do: the GET's head (Content-Length
// included), no body, and the connection kept open for the next request.
// Every request received is recorded. In proxy mode it is also a forward
// proxy: absolute-URI requests are passed to their origin and CONNECT opens
// a tunnel.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <functional>

namespace zeb::test {

struct HttpTestRequest {
  QByteArray method;
  QByteArray target;  // as sent: a path, or an absolute URI through a proxy
  QByteArray path;    // the path and query
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  QByteArray header(const QByteArray& name) const;
};

struct HttpTestResponse {
  int status = 200;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  bool chunked = false;
  int chunkSize = 1024;
  int delayBeforeHeadMs = 0;
  int delayInBodyMs = 0;  // after the first half of the body (or after each chunk)
  bool acceptRanges = false;  // answer "Range: bytes=a-b" with 206
  bool closeWithoutAnswer = false;

  static HttpTestResponse text(const QByteArray& body, int status = 200);
  static HttpTestResponse redirect(const QByteArray& location, int status = 302);
};

class HttpTestServer : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<HttpTestResponse(const HttpTestRequest&)>;

  explicit HttpTestServer(QObject* parent = nullptr);
  ~HttpTestServer() override;

  // Listens on 127.0.0.1 with a free port; false on failure.
  bool listen();
  quint16 port() const { return server_.serverPort(); }
  QUrl url(const QString& path = QStringLiteral("/")) const;

  // The response for a path (without the query); unknown paths answer 404.
  void route(const QByteArray& path, const HttpTestResponse& response);
  // Decides every response itself (takes precedence over routes).
  void setHandler(Handler handler) { handler_ = std::move(handler); }
  // Forward proxy for absolute-URI requests and CONNECT.
  void setProxyMode(bool on) { proxy_ = on; }

  const QList<HttpTestRequest>& requests() const { return requests_; }
  QList<QByteArray> paths() const;
  void clearRequests() { requests_.clear(); }

 signals:
  void requestReceived();

 private:
  void onConnection();
  void serve(class QTcpSocket* socket, const HttpTestRequest& request);
  void forward(QTcpSocket* socket, const HttpTestRequest& request, const QByteArray& raw);
  void tunnel(QTcpSocket* socket, const HttpTestRequest& request);

  QTcpServer server_;
  QHash<QByteArray, HttpTestResponse> routes_;
  Handler handler_;
  bool proxy_ = false;
  QList<HttpTestRequest> requests_;
};

}  // namespace zeb::test
