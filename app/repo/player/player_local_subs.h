// Subtitles beside a downloaded file: its download's, then its folder's.
#pragma once

#include "data/models/download_item.h"
#include "data/models/stream_server.h"

#include <optional>

namespace zeb {

// The download that made the file at `path`: by its path, else by its name
// (the file may have moved since).
std::optional<DownloadItem> findDownloadForLocal(const QList<DownloadItem>& downloads,
                                                 const QString& path);
QList<ExternalSubtitle> scanLocalSubs(const QList<DownloadItem>& downloads, const QString& path);

}  // namespace zeb
