#include "data/services/download/size_estimate.h"

#include "core/net/http_client.h"
#include "data/services/download/transfer_net.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <cmath>

namespace zeb::dl {

namespace {

// The size a HEAD reply declares, when it declares one above 0.
std::optional<qint64> declaredLength(const QNetworkReply* reply) {
  bool ok = false;
  const qint64 n = reply->rawHeader("content-length").trimmed().toLongLong(&ok);
  if (ok && n > 0) return n;
  return std::nullopt;
}

// The HEAD of `url`, waited for at most `ms`; throws when it does not come.
// The headers were given for `origin`.
QCoro::Task<Reply> headOf(QNetworkAccessManager* client, QUrl origin, QUrl url,
                          QMap<QString, QString> headers, int ms) {
  Reply head(sendRequest(client, requestFor(origin, url, headers), QByteArrayLiteral("HEAD")));
  co_await waitHead(head.get(), ms);
  co_return head;
}

}  // namespace

QCoro::Task<std::optional<qint64>> estimateSize(QString url, QMap<QString, QString> headers) {
  // One client for every estimate of the run, as the picker asks for many at once.
  static QNetworkAccessManager* client = SystemProxyOverrides::createHttpClient();
  try {
    const QUrl target(url);
    requireWebUrl(target);
    // A playlist's own length says nothing of the video's, so HLS skips the HEAD.
    if (!url.toLower().contains(QLatin1String(".m3u8"))) {
      const Reply head = co_await headOf(client, target, target, headers, kEstimateHeadMs);
      const int status = statusOf(head.get());
      const std::optional<qint64> size = declaredLength(head.get());
      if (status >= 200 && status <= 399 && size) co_return size;
      co_return std::nullopt;
    }

    const Fetched playlist = co_await fetchWhole(client, requestFor(target, target, headers),
                                                 kEstimatePlaylistMs, kPlaylistCap);
    if (playlist.status != 200) co_return std::nullopt;
    const QString text = decodeText(playlist.body, playlist.contentType);
    const QStringList lines = text.split(QLatin1Char('\n'));

    if (text.contains(QLatin1String("#EXT-X-STREAM-INF"))) {
      static const QRegularExpression bw(QStringLiteral("BANDWIDTH=(\\d*)"));
      qint64 best = 0;
      for (const QString& line : lines) {
        if (!line.contains(QLatin1String("BANDWIDTH="))) continue;
        const auto m = bw.match(line);
        best = qMax(best, m.hasMatch() ? m.captured(1).toLongLong() : 0);
      }
      if (best > 0) co_return qint64(std::llround(double(best) / 8.0 * 45.0 * 60.0));
    }

    QList<QUrl> uris;
    double seconds = 0;
    static const QRegularExpression number(QStringLiteral("#EXTINF:([0-9.]*)"));
    for (const QString& raw : lines) {
      const QString line = raw.trimmed();
      if (line.isEmpty()) continue;
      if (line.startsWith(QLatin1Char('#'))) {
        const auto m = number.match(line);
        if (m.hasMatch()) {
          bool ok = false;
          const double d = m.captured(1).toDouble(&ok);
          if (ok) seconds += d;
        }
        continue;
      }
      // Against where the playlist was found, as the download resolves them.
      uris << resolveUri(line, playlist.url);
    }
    if (uris.isEmpty()) co_return std::nullopt;

    try {
      requireWebUrl(uris.first());
      const Reply first =
          co_await headOf(client, target, uris.first(), headers, kEstimateSegmentMs);
      if (const std::optional<qint64> size = declaredLength(first.get()))
        co_return qint64(uris.size()) * *size;
    } catch (const std::exception&) {
      // The duration still gives an estimate.
    }
    if (seconds > 0) co_return qint64(std::llround(312500.0 * seconds));
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

}  // namespace zeb::dl
