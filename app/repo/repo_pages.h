// The pages the repository screens open, and the record lookup they share:
// every content call reads the repository afresh from the manager, so a
// configuration saved meanwhile is the one the addon gets.
#pragma once

#include "core/ui/screen_controller.h"
#include "data/models/repo_manifest.h"

#include <QColor>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace zeb {

class ContentService;
class LibraryService;
class RepoManager;
class RepoPrefs;

// What the on-demand player is opened with from a repository screen.
struct PlayerRequest {
  QString manifestId;
  QString title;
  QString contentId;
  QString type;
  std::optional<QString> poster;
  std::optional<QString> backdrop;
  QString preferredLanguage;
  qint64 positionMs = 0;
  std::optional<qint64> season;
  std::optional<qint64> episode;
};

// Where a tile or a row leads. Tests replace these to see what was opened.
struct RepoOpeners {
  std::function<void(QString manifestId, QString catalogId, QString title)> catalog;
  std::function<void(QString manifestId, QString contentId)> details;
  std::function<void(PlayerRequest)> player;
};

// The services every repository screen works with.
struct RepoContext {
  ContentService* content = nullptr;
  RepoManager* repos = nullptr;
  RepoPrefs* prefs = nullptr;
  LibraryService* library = nullptr;
  RepoOpeners open;

  // The installed record of `manifestId` now; throws UserError when it is
  // no longer installed.
  InstalledRepo repo(const QString& manifestId) const;
  // The accent of the repository's theme, else its colour, else the red of the program.
  QColor accent(const QString& manifestId) const;

  // The services the boot published, with the pushes below as openers.
  static RepoContext fromServices();
  // The same services with the openers below (used when a test leaves them unset).
  RepoContext withDefaultOpeners() const;
};

inline constexpr Argb kRepoDefaultAccent = 0xFFE50914;

// Pushes the catalogue grid of `catalogId`.
void pushCatalogPage(const RepoContext& ctx, const QString& manifestId, const QString& catalogId,
                     const QString& title);
// Pushes the details screen of `contentId`, with `initialSeason` selected first when it has one.
void pushDetailsPage(const RepoContext& ctx, const QString& manifestId, const QString& contentId,
                     std::optional<qint64> initialSeason = std::nullopt);
void pushPlayerPage(const PlayerRequest& request);

}  // namespace zeb
