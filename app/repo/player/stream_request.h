// What every player page does before it opens an addon's stream: the address
// must be a web one, the request carries a user agent unless the source names
// its own, and the engine gets the same network settings.
#pragma once

#include "platform/video/video_engine.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

namespace zeb {

// The browser User-Agent sent when a source names none.
extern const QString kStreamUserAgent;
// The user agent of the live players.
extern const QString kLiveUserAgent;

// http or https, in any letter case.
bool isWebUrl(const QString& url);

// The source's headers with "User-Agent" = `userAgent` added when none of
// them is a user agent (the name compared without regard to case, as HTTP
// does; the video engine sends one user agent whatever the spelling).
QMap<QString, QString> withUserAgent(QMap<QString, QString> headers, const QString& userAgent);

// The source's headers with kStreamUserAgent added when it has no user agent.
QMap<QString, QString> streamRequestHeaders(QMap<QString, QString> headers);

// An engine instance for addon streams (local files only when `localFile`).
VideoEngineConfig streamEngineConfig(const QString& title, bool localFile = false);

// The libmpv properties for network streams, in the order they are written.
QList<QPair<QString, QString>> streamNetworkProperties(int networkTimeoutS);

}  // namespace zeb
