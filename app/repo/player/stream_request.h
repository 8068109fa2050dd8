// What every player page sends and sets when it opens a stream from an
// addon's source: the request headers and the engine's network settings.
#pragma once

#include "platform/video/video_engine.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

namespace zeb {

// The browser User-Agent sent when a source names none.
extern const QString kStreamUserAgent;

// The source's headers with kStreamUserAgent added when it has no User-Agent.
QMap<QString, QString> streamRequestHeaders(QMap<QString, QString> headers);

// An engine instance for addon streams (local files only when `localFile`).
VideoEngineConfig streamEngineConfig(const QString& title, bool localFile = false);

// The libmpv properties for network streams, in the order they are written.
QList<QPair<QString, QString>> streamNetworkProperties(int networkTimeoutS);

}  // namespace zeb
