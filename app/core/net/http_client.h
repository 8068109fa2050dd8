// The one HTTP client factory of the module: every QNetworkAccessManager is
// made here, with the proxy rule, no cookie jar and a connection time-out.
// Qt has no connection time-out of its own, so `sendRequest` enforces it.
#pragma once

#include "core/test_hooks.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace zeb {

class SystemProxyOverrides {
 public:
  // Makes the proxy rule the application-wide one too, so Qt's own clients
  // (QML images, web sockets) follow it. Once, first thing in `main`.
  static void install();

  // A new client: proxy from `findProxy`, no cookie jar, the default
  // connection time-out (25 s) unless `connectTimeoutMs` is given.
  static QNetworkAccessManager* createHttpClient(QObject* parent = nullptr,
                                                 int connectTimeoutMs = -1);
  // The connection time-out of a client made here.
  static int connectTimeoutOf(const QNetworkAccessManager* client);
  // The default for new clients; tests shorten it.
  static void setDefaultConnectTimeoutMs(int ms);
  static int defaultConnectTimeoutMs();

  // The proxy text for a request: "DIRECT", "PROXY host[:port]" or
  // "SOCKS host[:port]". Never carries credentials.
  static QString findProxy(const QUrl& url);
  // The same choice as a Qt proxy, credentials included.
  static QNetworkProxy proxyFor(const QUrl& url);

  // Reads the system's own proxy setting as proxy text ("PROXY host:port", "SOCKS
  // host:port") or nothing. The boot hands over the platform's reader, tests a fake
  // one; with none the system has no proxy.
  using SystemReader = std::function<std::optional<QString>()>;
  static void setSystemReader(SystemReader reader);

  // The system's proxy, read once per run (memoised, failures too).
  static std::optional<QString> windowsSystemProxy();
#if ZEB_HOOKS
  static void resetMemoForTesting();
#endif
};

// Sends a request through a client of the factory, each verb through its own
// call of the manager; the reply is aborted (OperationCanceledError,
// `timedOut` true) when the connection is not made within the client's
// connection time-out (or `connectTimeoutMs`, when positive: a client shared
// by callers with bounds of their own).
QNetworkReply* sendRequest(QNetworkAccessManager* client, const QNetworkRequest& request,
                           const QByteArray& verb = QByteArrayLiteral("GET"),
                           const QByteArray& body = {}, int connectTimeoutMs = 0);
// Whether `sendRequest` aborted the reply for its connection time-out.
bool timedOut(const QNetworkReply* reply);

}  // namespace zeb
