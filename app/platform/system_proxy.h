// The system's own proxy setting, behind one interface: on Windows the
// per-user Internet Settings (two `reg query` runs), on Linux GNOME's manual
// proxy when one is configured. Answers proxy text ("PROXY host[:port]",
// "SOCKS host[:port]") or nothing.
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace zeb::platform {

// Reads the setting; may block briefly (it runs a small program).
using SystemProxyReader = std::function<std::optional<QString>()>;

// The reader of this system; the boot hands it to the HTTP client factory.
SystemProxyReader systemProxyReader();

// The outputs of `reg query ... /v ProxyEnable` and `... /v ProxyServer`
// turned into proxy text; nothing when the proxy is off or unreadable.
std::optional<QString> parseWindowsProxy(const QString& enableOutput, const QString& serverOutput);

// GNOME's `gsettings get` answers (mode, then host and port of the https and
// the http proxy) turned into proxy text; nothing unless the mode is manual.
struct GnomeProxyValues {
  QString mode;
  QString httpsHost;
  QString httpsPort;
  QString httpHost;
  QString httpPort;
  QString socksHost;
  QString socksPort;
};
std::optional<QString> parseGnomeProxy(const GnomeProxyValues& values);

}  // namespace zeb::platform
