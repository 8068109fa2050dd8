/*
 * Finds the system's proxy in two stages: a reader runs the system's own query tool, and a parser
 * that touches nothing outside its arguments turns the output into proxy text. The platform picks
 * the reader at compile time, and no result is kept, so a new call runs the tools again. A missing
 * tool or a proxy that is off gives nullopt, while a tool that fails to start or hangs throws
 * std::runtime_error out of the reader, so callers must expect both.
 */
#include "platform/system_proxy.h"

#include "core/log.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

namespace zeb::platform {

namespace {

// Runs a small program synchronously; the setting is read once per run.
std::optional<QString> runForOutput(const QString& program, const QStringList& args) {
  if (QStandardPaths::findExecutable(program).isEmpty()) return std::nullopt;
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(3000)) throw std::runtime_error(p.errorString().toStdString());
  // One call can block for about 7 s: 3 to start, 3 to finish and 1 after the kill, which lets the
  // process go before `p` is destroyed.
  if (!p.waitForFinished(3000)) {
    p.kill();
    p.waitForFinished(1000);
    throw std::runtime_error("time-out");
  }
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// "host:port" from a value that may carry a scheme.
QString hostPortOf(const QString& value) {
  const QUrl url(value);
  if (!url.host().isEmpty())
    return url.port() > 0 ? url.host() + QLatin1Char(':') + QString::number(url.port())
                          : url.host();
  QString v = value;
  const qsizetype scheme = v.indexOf(QLatin1String("://"));
  if (scheme >= 0) v = v.mid(scheme + 3);
  return v;
}

#ifdef Q_OS_WIN
std::optional<QString> readWindows() {
  const QString key =
      QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
  const auto enable = runForOutput(
      QStringLiteral("reg"),
      {QStringLiteral("query"), key, QStringLiteral("/v"), QStringLiteral("ProxyEnable")});
  // The made-up server text always matches, so this call tests the enable flag alone and saves the
  // second query when the proxy is off.
  if (!enable || !parseWindowsProxy(*enable, QStringLiteral("ProxyServer REG_SZ x")))
    return std::nullopt;
  const auto server = runForOutput(
      QStringLiteral("reg"),
      {QStringLiteral("query"), key, QStringLiteral("/v"), QStringLiteral("ProxyServer")});
  return parseWindowsProxy(*enable, server.value_or(QString()));
}
#else
QString unquote(QString v) {
  v = v.trimmed();
  // gsettings prints strings in single quotes and numbers without: 'manual' loses its quotes, 8080
  // stays as it is. The size test keeps a lone quote from counting as both ends.
  if (v.size() >= 2 && v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\'')))
    v = v.mid(1, v.size() - 2);
  return v;
}

std::optional<QString> readGnome() {
  const QString gs = QStringLiteral("gsettings");
  auto get = [&](const char* schema, const char* key) {
    const auto out =
        runForOutput(gs, {QStringLiteral("get"), QLatin1String(schema), QLatin1String(key)});
    return out ? unquote(*out) : QString();
  };
  if (QStandardPaths::findExecutable(gs).isEmpty()) return std::nullopt;
  GnomeProxyValues v;
  v.mode = get("org.gnome.system.proxy", "mode");
  // Leaving here spares six more process runs when no manual proxy is set.
  if (v.mode != QLatin1String("manual")) return std::nullopt;
  v.httpsHost = get("org.gnome.system.proxy.https", "host");
  v.httpsPort = get("org.gnome.system.proxy.https", "port");
  v.httpHost = get("org.gnome.system.proxy.http", "host");
  v.httpPort = get("org.gnome.system.proxy.http", "port");
  v.socksHost = get("org.gnome.system.proxy.socks", "host");
  v.socksPort = get("org.gnome.system.proxy.socks", "port");
  return parseGnomeProxy(v);
}
#endif

}  // namespace

SystemProxyReader systemProxyReader() {
#ifdef Q_OS_WIN
  return readWindows;
#else
  return readGnome;
#endif
}

std::optional<QString> parseWindowsProxy(const QString& enableOutput, const QString& serverOutput) {
  static const QRegularExpression enableRe(
      QStringLiteral("ProxyEnable\\s+REG_DWORD\\s+0x([0-9a-fA-F]+)"));
  const auto enable = enableRe.match(enableOutput);
  if (!enable.hasMatch()) return std::nullopt;
  bool ok = false;
  // The digits are hexadecimal and 1 alone means on; a number too large for 64 bits fails the
  // conversion and counts as off.
  if (enable.captured(1).toULongLong(&ok, 16) != 1 || !ok) return std::nullopt;

  // `.` stops at the line's end, so the capture is the value alone.
  static const QRegularExpression serverRe(QStringLiteral("ProxyServer\\s+REG_SZ\\s+(.+)"));
  const auto server = serverRe.match(serverOutput);
  if (!server.hasMatch()) return std::nullopt;
  QString value = server.captured(1).trimmed();
  if (value.isEmpty()) return std::nullopt;

  // A list by protocol, such as "http=a:80;https=b:443", yields "PROXY b:443": https goes before
  // http, and socks comes last. If a protocol is repeated, its last entry wins.
  if (value.contains(QLatin1Char('='))) {
    QString http, https, socks;
    for (const QString& part : value.split(QLatin1Char(';'))) {
      const QStringList kv = part.split(QLatin1Char('='));
      // Also skips the empty piece after a closing semicolon.
      if (kv.size() != 2) continue;
      const QString proto = kv[0].trimmed().toLower();
      const QString v = kv[1].trimmed();
      if (proto == QLatin1String("https"))
        https = v;
      else if (proto == QLatin1String("http"))
        http = v;
      else if (proto == QLatin1String("socks"))
        socks = v;
    }
    if (!https.isEmpty())
      value = https;
    else if (!http.isEmpty())
      value = http;
    // A SOCKS-only list names a SOCKS proxy, not a host called "socks=...".
    else if (!socks.isEmpty())
      return QStringLiteral("SOCKS ") + hostPortOf(socks);
  }

  const QString lower = value.toLower();
  if (lower.startsWith(QLatin1String("socks"))) return QStringLiteral("SOCKS ") + hostPortOf(value);
  if (!lower.startsWith(QLatin1String("http://")) && !lower.startsWith(QLatin1String("https://")))
    return QStringLiteral("PROXY ") + value;
  const QUrl url(value);
  if (!url.host().isEmpty()) {
    QString out = QStringLiteral("PROXY ") + url.host();
    if (url.port() >= 0) out += QLatin1Char(':') + QString::number(url.port());
    return out;
  }
  return QStringLiteral("PROXY ") + value.mid(value.indexOf(QLatin1String("://")) + 3);
}

std::optional<QString> parseGnomeProxy(const GnomeProxyValues& v) {
  if (v.mode.trimmed() != QLatin1String("manual")) return std::nullopt;
  auto join = [](const QString& host, const QString& port) {
    // Text that is not a number converts to 0, so an unset or unreadable port leaves the host
    // alone.
    const int p = port.trimmed().toInt();
    return p > 0 ? host.trimmed() + QLatin1Char(':') + QString::number(p) : host.trimmed();
  };
  // The first host that is not blank wins, in the order https, http, SOCKS; manual mode with no
  // host at all gives nothing.
  if (!v.httpsHost.trimmed().isEmpty())
    return QStringLiteral("PROXY ") + join(v.httpsHost, v.httpsPort);
  if (!v.httpHost.trimmed().isEmpty())
    return QStringLiteral("PROXY ") + join(v.httpHost, v.httpPort);
  if (!v.socksHost.trimmed().isEmpty())
    return QStringLiteral("SOCKS ") + join(v.socksHost, v.socksPort);
  return std::nullopt;
}

}  // namespace zeb::platform
