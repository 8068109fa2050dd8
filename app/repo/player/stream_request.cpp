/*
 * Holds the shared rules for opening a stream: which addresses count as web ones, which headers go
 * out, and how the engine and its network properties are set up. The functions keep no state and
 * build their results from their arguments and the two user agent constants.
 */
#include "repo/player/stream_request.h"

#include <QUrl>

namespace zeb {

const QString kStreamUserAgent = QStringLiteral(
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36");
const QString kLiveUserAgent = QStringLiteral(
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0.0.0 "
    "Safari/537.36");

bool isWebUrl(const QString& url) {
  const QString scheme = QUrl(url.trimmed()).scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QMap<QString, QString> withUserAgent(QMap<QString, QString> headers, const QString& userAgent) {
  // The keys are scanned because a QMap lookup is case-sensitive: "user-agent " must count too, or
  // a second user agent would be added.
  for (auto it = headers.cbegin(); it != headers.cend(); ++it)
    if (it.key().trimmed().compare(QLatin1String("User-Agent"), Qt::CaseInsensitive) == 0)
      return headers;
  headers.insert(QStringLiteral("User-Agent"), userAgent);
  return headers;
}

QMap<QString, QString> streamRequestHeaders(QMap<QString, QString> headers) {
  return withUserAgent(std::move(headers), kStreamUserAgent);
}

VideoEngineConfig streamEngineConfig(const QString& title, bool localFile) {
  VideoEngineConfig cfg;
  cfg.title = title;
  // 32 MiB, that is 33554432 bytes.
  cfg.bufferBytes = 32 * 1024 * 1024;
  cfg.logLevel = QStringLiteral("error");
  cfg.protocolWhitelist = {"udp", "rtp", "tcp", "tls", "data", "file", "http", "https", "crypto"};
  cfg.localFile = localFile;
  return cfg;
}

QList<QPair<QString, QString>> streamNetworkProperties(int networkTimeoutS) {
  // mpv takes its option values as text; the timeout is in seconds.
  return {qMakePair(QStringLiteral("demuxer-lavf-analyzeduration"), QStringLiteral("15")),
          qMakePair(QStringLiteral("demuxer-lavf-probesize"), QStringLiteral("50000000")),
          qMakePair(QStringLiteral("network-timeout"), QString::number(networkTimeoutS)),
          qMakePair(QStringLiteral("cache"), QStringLiteral("yes")),
          qMakePair(QStringLiteral("cache-secs"), QStringLiteral("30")),
          qMakePair(QStringLiteral("tls-verify"), QStringLiteral("yes"))};
}

}  // namespace zeb
