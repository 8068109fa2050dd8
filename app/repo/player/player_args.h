// What the on-demand player is opened with: the title, its repository and
// where to start. The party's create-room dialog reads it too.
#pragma once

#include "data/models/content_item.h"
#include "data/models/repo_manifest.h"

#include <QList>
#include <QString>

#include <optional>

namespace zeb {

struct PlayerArgs {
  QString title;
  InstalledRepo repo;
  QString contentId;
  std::optional<QString> poster;
  std::optional<QString> backdrop;
  std::optional<QString> logo;
  std::optional<QString> type;
  std::optional<QString> preferredLanguage;
  std::optional<qint64> season;
  std::optional<qint64> episode;
  QList<EpisodeInfo> episodes;
  std::optional<qint64> listSeason;
  qint64 positionMs = 0;
  std::optional<QString> localPath;
};

}  // namespace zeb
