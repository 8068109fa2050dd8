#include "main/services.h"

#include "data/services/download_service.h"
#include "data/services/library_service.h"
#include "data/services/repo_manager.h"
#include "data/services/repo_prefs.h"
#include "data/services/settings_service.h"
#include "data/services/ui_scale_service.h"
#include "repo/repo_services.h"

#include <QQmlEngine>

namespace zeb {

Services& Services::instance() {
  static Services* services = new Services();
  return *services;
}

Services* Services::create(QQmlEngine*, QJSEngine*) {
  QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
  return &instance();
}

void Services::publish(RepoManager* repos, LibraryService* library, RepoPrefs* prefs,
                       SettingsService* settings, DownloadService* downloads,
                       UiScaleService* /*scale: process-wide*/) {
  for (QObject* o : std::initializer_list<QObject*>{repos, library, prefs, settings, downloads})
    if (o) QQmlEngine::setObjectOwnership(o, QQmlEngine::CppOwnership);
  repoManager_ = repos;
  library_ = library;
  prefs_ = prefs;
  settings_ = settings;
  downloads_ = downloads;
  RepoServices::set({repos, prefs, library, settings, downloads});
  emit publishedChanged();
}

UiScaleService* Services::uiScaleService() const {
  QQmlEngine::setObjectOwnership(&UiScaleService::instance(), QQmlEngine::CppOwnership);
  return &UiScaleService::instance();
}

DesktopWindowController* Services::windowController() const {
  QQmlEngine::setObjectOwnership(&DesktopWindowController::instance(), QQmlEngine::CppOwnership);
  return &DesktopWindowController::instance();
}

}  // namespace zeb
