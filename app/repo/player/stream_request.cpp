#include "repo/player/stream_request.h"

namespace zeb {

const QString kStreamUserAgent = QStringLiteral(
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36");

QMap<QString, QString> streamRequestHeaders(QMap<QString, QString> headers) {
  if (!headers.contains(QStringLiteral("User-Agent")))
    headers.insert(QStringLiteral("User-Agent"), kStreamUserAgent);
  return headers;
}

VideoEngineConfig streamEngineConfig(const QString& title, bool localFile) {
  VideoEngineConfig cfg;
  cfg.title = title;
  cfg.bufferBytes = 32 * 1024 * 1024;
  cfg.logLevel = QStringLiteral("error");
  cfg.protocolWhitelist = {"udp", "rtp", "tcp", "tls", "data", "file", "http", "https", "crypto"};
  cfg.localFile = localFile;
  return cfg;
}

QList<QPair<QString, QString>> streamNetworkProperties(int networkTimeoutS) {
  return {qMakePair(QStringLiteral("demuxer-lavf-analyzeduration"), QStringLiteral("15")),
          qMakePair(QStringLiteral("demuxer-lavf-probesize"), QStringLiteral("50000000")),
          qMakePair(QStringLiteral("network-timeout"), QString::number(networkTimeoutS)),
          qMakePair(QStringLiteral("cache"), QStringLiteral("yes")),
          qMakePair(QStringLiteral("cache-secs"), QStringLiteral("30")),
          qMakePair(QStringLiteral("tls-verify"), QStringLiteral("yes"))};
}

}  // namespace zeb
