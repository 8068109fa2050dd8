#include "repo/player/stream_request.h"

#include <QUrl>

namespace zeb {

bool isWebUrl(const QString& url) {
  const QString scheme = QUrl(url.trimmed()).scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QMap<QString, QString> withUserAgent(QMap<QString, QString> headers, const QString& userAgent) {
  for (auto it = headers.cbegin(); it != headers.cend(); ++it)
    if (it.key().trimmed().compare(QLatin1String("User-Agent"), Qt::CaseInsensitive) == 0)
      return headers;
  headers.insert(QStringLiteral("User-Agent"), userAgent);
  return headers;
}

}  // namespace zeb
