/*
 * Picks a proxy for each URL and sends requests with a limit on the time taken to connect. A URL
 * passes the no_proxy list first, then the environment's proxy for its scheme, then the system's
 * setting, and goes direct when none applies. Qt reaches that choice through a proxy factory, set
 * on each client made here and, after install(), on the whole application. The time-out travels as
 * a property on the client, and sendRequest() reads it to arm a timer for each reply. The system
 * setting is read once and kept, so its reader must be set before the first lookup.
 */
#include "core/net/http_client.h"

#include "core/log.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QTimer>

namespace zeb {

namespace {
int g_defaultConnectTimeoutMs = 25000;
const char* kTimeoutProperty = "zebConnectTimeoutMs";
const char* kTimedOutProperty = "zebTimedOut";

// `resolved` tells "not read yet" from "read, and there is no proxy", which an empty `proxy` alone
// could not.
struct Memo {
  bool resolved = false;
  std::optional<QString> proxy;
};
Memo& memo() {
  static Memo m;
  return m;
}
SystemProxyOverrides::SystemReader& systemReader() {
  static SystemProxyOverrides::SystemReader read;
  return read;
}

// The lower-case name wins; a blank value counts as unset and lets the upper-case one through.
QString envValue(const char* lower, const char* upper) {
  QString v = qEnvironmentVariable(lower);
  if (v.trimmed().isEmpty()) v = qEnvironmentVariable(upper);
  return v.trimmed();
}

// The conventional no_proxy list: "*", host names (a leading "." or "*."
// also matches sub-domains, as a bare name does), optional ":port".
bool excludedByNoProxy(const QUrl& url) {
  const QString list = envValue("no_proxy", "NO_PROXY");
  if (list.isEmpty()) return false;
  const QString host = url.host().toLower();
  const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
  for (QString entry : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    entry = entry.trimmed().toLower();
    if (entry.isEmpty()) continue;
    if (entry == QLatin1String("*")) return true;
    // Stays -1 for an entry without a port, which then matches on the host alone. Text that is no
    // number gives 0 and does the same.
    int entryPort = -1;
    const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
    // Exactly one colon and no bracket means "host:port"; a bare IPv6 address such as "::1" has
    // more colons and stays whole.
    if (colon > 0 && !entry.contains(QLatin1Char(']')) && entry.count(QLatin1Char(':')) == 1) {
      entryPort = entry.mid(colon + 1).toInt();
      entry = entry.left(colon);
    }
    // "*.example.com" becomes ".example.com" and takes the leading-dot path below.
    if (entry.startsWith(QLatin1String("*."))) entry = entry.mid(1);
    if (entry.startsWith(QLatin1Char('['))) entry = entry.mid(1, entry.size() - 2);
    if (entryPort > 0 && entryPort != port) continue;
    // ".example.com" matches "api.example.com" and "example.com", but not "myexample.com", as the
    // dot is part of the compared suffix.
    if (entry.startsWith(QLatin1Char('.'))) {
      if (host.endsWith(entry) || host == entry.mid(1)) return true;
    } else if (host == entry || host.endsWith(QLatin1Char('.') + entry)) {
      return true;
    }
  }
  return false;
}

// Proxy value of the environment for the URL's scheme; empty when none.
QString envProxyFor(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
    return envValue("https_proxy", "HTTPS_PROXY");
  if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
    return envValue("http_proxy", "HTTP_PROXY");
  return {};
}

// "[scheme://][user:pass@]host[:port]" as a Qt proxy.
QNetworkProxy proxyFromValue(const QString& value, QNetworkProxy::ProxyType defaultType) {
  QString v = value;
  // Without a scheme QUrl would read "proxy.local:3128" as scheme "proxy.local" and path "3128",
  // leaving no host.
  if (!v.contains(QLatin1String("://")))
    v = (defaultType == QNetworkProxy::Socks5Proxy ? QStringLiteral("socks5://")
                                                   : QStringLiteral("http://")) +
        v;
  const QUrl url(v);
  // NoProxy here means "unusable value"; proxyFor() then goes on to the system's setting.
  if (url.host().isEmpty()) return QNetworkProxy(QNetworkProxy::NoProxy);
  const bool socks = url.scheme().toLower().startsWith(QLatin1String("socks"));
  QNetworkProxy proxy(socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy, url.host(),
                      quint16(url.port(socks ? 1080 : 80)));
  if (!url.userName().isEmpty()) {
    proxy.setUser(url.userName());
    proxy.setPassword(url.password());
  }
  return proxy;
}

// Reads the form textOf() writes. Both prefixes are six characters long, hence mid(6); other text,
// "DIRECT" included, means no proxy.
QNetworkProxy proxyFromText(const QString& text) {
  if (text.startsWith(QLatin1String("PROXY ")))
    return proxyFromValue(text.mid(6).trimmed(), QNetworkProxy::HttpProxy);
  if (text.startsWith(QLatin1String("SOCKS ")))
    return proxyFromValue(text.mid(6).trimmed(), QNetworkProxy::Socks5Proxy);
  return QNetworkProxy(QNetworkProxy::NoProxy);
}

QString textOf(const QNetworkProxy& proxy) {
  if (proxy.type() == QNetworkProxy::NoProxy) return QStringLiteral("DIRECT");
  QString host = proxy.hostName();
  // An IPv6 host gets its brackets back, so the port stays separable: "PROXY [::1]:3128".
  if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
  return (proxy.type() == QNetworkProxy::Socks5Proxy ? QStringLiteral("SOCKS ")
                                                     : QStringLiteral("PROXY ")) +
         host + QLatin1Char(':') + QString::number(proxy.port());
}

class ProxyFactory : public QNetworkProxyFactory {
 public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    QUrl url = query.url();
    // A query made for a plain socket carries no URL, so one is built from its tag, host and port
    // for the same rules to apply.
    if (url.isEmpty()) {
      url.setScheme(query.protocolTag().isEmpty() ? QStringLiteral("http") : query.protocolTag());
      url.setHost(query.peerHostName());
      if (query.peerPort() > 0) url.setPort(query.peerPort());
    }
    return {SystemProxyOverrides::proxyFor(url)};
  }
};

}  // namespace

// Qt takes ownership of the factory; later calls do nothing.
void SystemProxyOverrides::install() {
  static bool done = false;
  if (done) return;
  done = true;
  QNetworkProxyFactory::setApplicationProxyFactory(new ProxyFactory());
}

// The client owns its proxy factory. Redirects are not followed, so the caller receives the 3xx
// reply itself. A time-out of zero or less takes the default of this moment, and a later change of
// the default leaves this client as it is.
QNetworkAccessManager* SystemProxyOverrides::createHttpClient(QObject* parent,
                                                              int connectTimeoutMs) {
  auto* client = new QNetworkAccessManager(parent);
  client->setCookieJar(nullptr);
  client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  client->setProxyFactory(new ProxyFactory());
  client->setProperty(kTimeoutProperty,
                      connectTimeoutMs > 0 ? connectTimeoutMs : g_defaultConnectTimeoutMs);
  return client;
}

// A null client, or one without the property, gets the current default.
int SystemProxyOverrides::connectTimeoutOf(const QNetworkAccessManager* client) {
  const QVariant v = client ? client->property(kTimeoutProperty) : QVariant();
  return v.isValid() ? v.toInt() : g_defaultConnectTimeoutMs;
}

void SystemProxyOverrides::setDefaultConnectTimeoutMs(int ms) { g_defaultConnectTimeoutMs = ms; }
int SystemProxyOverrides::defaultConnectTimeoutMs() { return g_defaultConnectTimeoutMs; }

QNetworkProxy SystemProxyOverrides::proxyFor(const QUrl& url) {
  // no_proxy holds for the system proxy as well as for the environment's.
  if (excludedByNoProxy(url)) return QNetworkProxy(QNetworkProxy::NoProxy);
  const QString env = envProxyFor(url);
  if (!env.isEmpty()) {
    const QNetworkProxy p = proxyFromValue(env, QNetworkProxy::HttpProxy);
    if (p.type() != QNetworkProxy::NoProxy) return p;
  }
  const std::optional<QString> system = windowsSystemProxy();
  if (system && !system->isEmpty()) return proxyFromText(*system);
  return QNetworkProxy(QNetworkProxy::NoProxy);
}

QString SystemProxyOverrides::findProxy(const QUrl& url) { return textOf(proxyFor(url)); }

// Returns the kept answer after the first call, even when that answer was "none".
std::optional<QString> SystemProxyOverrides::windowsSystemProxy() {
  Memo& m = memo();
  if (m.resolved) return m.proxy;
  // Set before the read, so a reader that throws is not asked again on the next request.
  m.resolved = true;
  try {
    const SystemReader read = systemReader();
    // Calling an empty std::function would throw, so a missing reader is turned into "no proxy"
    // here.
    m.proxy = read ? read() : std::nullopt;
  } catch (const std::exception& e) {
    logWarning("Proxy", QStringLiteral("windows reg: ") + errorText(e));
    m.proxy.reset();
  }
  return m.proxy;
}

// Has no effect on an answer windowsSystemProxy() has already kept.
void SystemProxyOverrides::setSystemReader(SystemReader reader) {
  systemReader() = std::move(reader);
}

#if ZEB_HOOKS
// Forgets the kept answer but leaves the reader in place, so the next lookup reads again.
void SystemProxyOverrides::resetMemoForTesting() { memo() = Memo(); }
#endif

namespace {
// Each verb through its own call: only `head()` tells Qt's HTTP reader that
// no body follows, so a HEAD answered with Content-Length on a kept-alive
// connection finishes at the head instead of waiting for bytes.
QNetworkReply* dispatch(QNetworkAccessManager* client, const QNetworkRequest& request,
                        const QByteArray& verb, const QByteArray& body) {
  // Upper case serves the comparison only; a custom verb goes out as the caller spelled it.
  const QByteArray v = verb.toUpper();
  if (v == "GET") return client->get(request);
  if (v == "HEAD") return client->head(request);
  if (v == "POST") return client->post(request, body);
  if (v == "PUT") return client->put(request, body);
  // deleteResource() takes no body, so a DELETE with one goes out as a custom request.
  if (v == "DELETE" && body.isEmpty()) return client->deleteResource(request);
  return client->sendCustomRequest(request, verb, body);
}
}  // namespace

QNetworkReply* sendRequest(QNetworkAccessManager* client, const QNetworkRequest& request,
                           const QByteArray& verb, const QByteArray& body, int connectTimeoutMs) {
  QNetworkReply* reply = dispatch(client, request, verb, body);
  // A child of the reply, so the timer goes when the reply is deleted.
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  QPointer<QNetworkReply> guard(reply);
  QObject::connect(timer, &QTimer::timeout, reply, [guard]() {
    if (!guard || !guard->isRunning()) return;
    // Marked before abort(), because abort() emits finished() and handlers of that signal may
    // already ask timedOut().
    guard->setProperty(kTimedOutProperty, true);
    guard->abort();
  });
  // The request is written once the connection (and TLS, or the proxy's
  // tunnel) stands: from then on only the caller's own limits apply.
  QObject::connect(reply, &QNetworkReply::requestSent, timer, &QTimer::stop);
  // A report of zero bytes sent proves no connection, so it leaves the timer running.
  QObject::connect(reply, &QNetworkReply::uploadProgress, timer, [timer](qint64 sent, qint64) {
    if (sent > 0) timer->stop();
  });
  // Headers have arrived, so the wait for a connection is over even if no earlier signal said so.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, &QTimer::stop);
  QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
  // A positive argument wins over the client's own limit.
  timer->start(connectTimeoutMs > 0 ? connectTimeoutMs
                                    : SystemProxyOverrides::connectTimeoutOf(client));
  return reply;
}

// A null reply, or one never marked, gives false.
bool timedOut(const QNetworkReply* reply) {
  return reply && reply->property(kTimedOutProperty).toBool();
}

}  // namespace zeb
