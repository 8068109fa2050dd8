// The long-lived services the boot makes, as one object a screen is handed
// (a launcher tab's page sets `services: Services`). Null until published,
// and once one is deleted; publishedChanged says when they change.
#pragma once

#include "data/services/download_service.h"
#include "data/services/library_service.h"
#include "data/services/repo_manager.h"
#include "data/services/repo_prefs.h"
#include "data/services/settings_service.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace zeb {

class ContentService;
class PartyService;

class ServiceSet : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("published by the boot as Services")
  Q_PROPERTY(bool published READ published NOTIFY publishedChanged)
  Q_PROPERTY(zeb::RepoManager* repoManager READ repoManager NOTIFY publishedChanged)
  Q_PROPERTY(zeb::LibraryService* libraryService READ libraryService NOTIFY publishedChanged)
  Q_PROPERTY(zeb::RepoPrefs* repoPrefs READ repoPrefs NOTIFY publishedChanged)
  Q_PROPERTY(zeb::SettingsService* settingsService READ settingsService NOTIFY publishedChanged)
  Q_PROPERTY(zeb::DownloadService* downloadService READ downloadService NOTIFY publishedChanged)
 public:
  explicit ServiceSet(QObject* parent = nullptr) : QObject(parent) {}

  void publish(RepoManager* repos, LibraryService* library, RepoPrefs* prefs,
               SettingsService* settings, DownloadService* downloads,
               ContentService* content = nullptr, PartyService* party = nullptr);

  bool published() const { return repoManager_ != nullptr; }
  RepoManager* repoManager() const { return repoManager_; }
  LibraryService* libraryService() const { return library_; }
  RepoPrefs* repoPrefs() const { return prefs_; }
  SettingsService* settingsService() const { return settings_; }
  DownloadService* downloadService() const { return downloads_; }
  // The addons' content and the watch party's backend, for C++ only.
  ContentService* contentService() const;
  PartyService* partyService() const;

 signals:
  void publishedChanged();

 private:
  QPointer<RepoManager> repoManager_;
  QPointer<LibraryService> library_;
  QPointer<RepoPrefs> prefs_;
  QPointer<SettingsService> settings_;
  QPointer<DownloadService> downloads_;
  QPointer<ContentService> content_;
  QPointer<PartyService> party_;
};

}  // namespace zeb
