// What every player does before it opens a stream: the address must be a web
// one, and the request carries a user agent unless the source names its own.
#pragma once

#include <QMap>
#include <QString>

namespace zeb {

// http or https, in any letter case.
bool isWebUrl(const QString& url);

// The source's headers with "User-Agent" = `userAgent` added when none of
// them is a user agent (the name compared without regard to case, as HTTP
// does; the video engine sends one user agent whatever the spelling).
QMap<QString, QString> withUserAgent(QMap<QString, QString> headers, const QString& userAgent);

}  // namespace zeb
