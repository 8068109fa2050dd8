// Scripts come from the internet and never reach the user's machine or home
// network through us: loopback, link-local, private, unique-local and
// unspecified addresses are refused to their requests and to every redirect
// those follow, by the addresses a name resolves to. Test and development
// worlds that serve addons on loopback set ZEB_SCRIPT_LOCAL_NETWORK=1; nothing
// a script can reach (a store key, a setting) turns the rule off.
#pragma once

#include <QCoroTask>
#include <QHostAddress>
#include <QUrl>

class QObject;

namespace zeb::js {

inline constexpr const char* kLocalNetworkVariable = "ZEB_SCRIPT_LOCAL_NETWORK";

// 0.0.0.0/8, 127.0.0.0/8, 10/8, 172.16/12, 192.168/16, 169.254/16, ::, ::1,
// fc00::/7, fe80::/10, and IPv4 ones mapped into IPv6 (::ffff:a.b.c.d).
bool isLocalNetworkAddress(const QHostAddress& address);

// Whether the environment lets scripts reach the local network.
bool scriptsMayReachLocalNetwork();

// Fails with the reason when the URL's host is a local address or a name
// that resolves to one (any of its addresses), or when a name without a
// proxy to resolve it does not resolve. The lookup lands in Qt's host
// cache, which the connection then reads. `context` lives on the calling
// thread.
QCoro::Task<void> refuseLocalNetwork(QUrl url, QObject* context);

}  // namespace zeb::js
