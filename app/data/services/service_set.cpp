/*
 * Hands the boot's long-lived services over as one group: the five that QML can read are pinned to
 * C++ ownership, all are stored, and publishedChanged is emitted once after the last assignment,
 * so a handler sees the complete set.
 */
#include "data/services/service_set.h"

#include "data/services/content_service.h"
#include "data/services/party_service.h"

#include <QQmlEngine>

namespace zeb {

void ServiceSet::publish(RepoManager* repos, LibraryService* library, RepoPrefs* prefs,
                         SettingsService* settings, DownloadService* downloads,
                         ContentService* content, PartyService* party) {
  // QML reads them through this object; they stay C++'s.
  for (QObject* o : std::initializer_list<QObject*>{repos, library, prefs, settings, downloads})
    if (o) QQmlEngine::setObjectOwnership(o, QQmlEngine::CppOwnership);
  repoManager_ = repos;
  library_ = library;
  prefs_ = prefs;
  settings_ = settings;
  downloads_ = downloads;
  content_ = content;
  party_ = party;
  emit publishedChanged();
}

ContentService* ServiceSet::contentService() const { return content_; }
PartyService* ServiceSet::partyService() const { return party_; }

}  // namespace zeb
