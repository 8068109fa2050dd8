/*
 * Tests a URL's host against the local address ranges and throws when it falls in one. A literal
 * address goes straight to the range test, while a name is first looked up without blocking and
 * then has its results tested. IPv4 addresses mapped into IPv6 share the IPv4 test. The
 * environment switch is not consulted by refuseLocalNetwork, so its callers have to ask
 * scriptsMayReachLocalNetwork themselves.
 */
#include "data/services/js/local_network.h"

#include "core/errors.h"
#include "core/net/http_client.h"

#include <QFuture>
#include <QHostInfo>
#include <QPromise>

#include <QCoroFuture>

#include <memory>

namespace zeb::js {

namespace {

bool isLocalIPv4(quint32 a) {
  const quint32 top = a >> 24;
  return top == 0 || top == 127 || top == 10 || (a & 0xFFF00000u) == 0xAC100000u ||
         (a & 0xFFFF0000u) == 0xC0A80000u || (a & 0xFFFF0000u) == 0xA9FE0000u;
}

QCoro::Task<QHostInfo> lookUp(QString host, QObject* context) {
  // Shared because QPromise can only be moved, and the callback holding it must stay copyable.
  auto promise = std::make_shared<QPromise<QHostInfo>>();
  QFuture<QHostInfo> future = promise->future();
  promise->start();
  QHostInfo::lookupHost(host, context, [promise](const QHostInfo& info) {
    promise->addResult(info);
    promise->finish();
  });
  const QHostInfo info = co_await future;
  co_return info;
}

Error refused(const QString& host) {
  return Error(QStringLiteral("dirección de la red local no permitida: ") + host);
}

}  // namespace

bool isLocalNetworkAddress(const QHostAddress& address) {
  switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol:
      return isLocalIPv4(address.toIPv4Address());
    case QAbstractSocket::IPv6Protocol: {
      const Q_IPV6ADDR b = address.toIPv6Address();
      bool zero = true;  // the first ten bytes
      for (int i = 0; i < 10; ++i) zero = zero && b[i] == 0;
      if (zero && b[10] == 0xFF && b[11] == 0xFF)
        return isLocalIPv4(quint32(b[12]) << 24 | quint32(b[13]) << 16 | quint32(b[14]) << 8 |
                           quint32(b[15]));
      if (zero && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] <= 1)
        return true;  // :: and ::1
      // The masks keep fc and fd for unique-local, and fe80 to febf for link-local: 0xBF & 0xC0 is
      // 0x80, but 0xC0 & 0xC0 is not.
      return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
    }
    default:
      return true;  // not an address the rule can place
  }
}

bool scriptsMayReachLocalNetwork() { return qEnvironmentVariable(kLocalNetworkVariable) == "1"; }

QCoro::Task<void> refuseLocalNetwork(QUrl url, QObject* context) {
  const QString host = url.host();
  QHostAddress literal;
  if (literal.setAddress(host)) {
    if (isLocalNetworkAddress(literal)) throw refused(host);
    co_return;
  }
  const QHostInfo info = co_await lookUp(host, context);
  if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
    // A proxy resolves the name itself; without one the request would fail anyway.
    if (SystemProxyOverrides::proxyFor(url).type() != QNetworkProxy::NoProxy) co_return;
    throw Error(QStringLiteral("no se encontró el servidor ") + host);
  }
  const QList<QHostAddress> addresses = info.addresses();
  for (const QHostAddress& a : addresses)
    if (isLocalNetworkAddress(a)) throw refused(host);
}

}  // namespace zeb::js
