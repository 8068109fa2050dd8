/*
 * Gives C++ and QML one shared set of services. Boot fills the set through publish, and screens
 * then read it through the singleton that create hands to the engine. The singleton and the two
 * objects returned by the getters are marked as C++'s first, so QML's garbage collector never
 * deletes them.
 */
#include "main/services.h"

#include "data/services/content_service.h"
#include "data/services/party_service.h"
#include "data/services/ui_scale_service.h"
#include "repo/repo_services.h"

#include <QQmlEngine>

namespace zeb {

Services& Services::instance() {
  // Allocated once and not destroyed at exit, so code running during static destruction can still
  // reach it.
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
  // Here prefs comes before library; the call below takes them the other way round.
  RepoServices::set({repos, prefs, library, settings, downloads});
  // The process-wide two go with them: the tabs are handed one set.
  ServiceSet::publish(repos, library, prefs, settings, downloads, &ContentService::instance(),
                      &PartyService::instance());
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
