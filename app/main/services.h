// The long-lived services, published to every screen once boot has made
// them, in this order: RepoManager, LibraryService, RepoPrefs,
// SettingsService, DownloadService, UiScaleService; and the window controller.
#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "desktop_window/desktop_window_controller.h"
#include "data/services/download_service.h"
#include "data/services/library_service.h"
#include "data/services/repo_manager.h"
#include "data/services/repo_prefs.h"
#include "data/services/settings_service.h"
#include "data/services/ui_scale_service.h"

class QQmlEngine;
class QJSEngine;

namespace zeb {

class Services : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool published READ published NOTIFY publishedChanged)
  Q_PROPERTY(zeb::RepoManager* repoManager READ repoManager NOTIFY publishedChanged)
  Q_PROPERTY(zeb::LibraryService* libraryService READ libraryService NOTIFY publishedChanged)
  Q_PROPERTY(zeb::RepoPrefs* repoPrefs READ repoPrefs NOTIFY publishedChanged)
  Q_PROPERTY(zeb::SettingsService* settingsService READ settingsService NOTIFY publishedChanged)
  Q_PROPERTY(zeb::DownloadService* downloadService READ downloadService NOTIFY publishedChanged)
  Q_PROPERTY(zeb::UiScaleService* uiScaleService READ uiScaleService CONSTANT)
  Q_PROPERTY(zeb::DesktopWindowController* windowController READ windowController CONSTANT)
 public:
  static Services& instance();
  static Services* create(QQmlEngine*, QJSEngine*);

  void publish(RepoManager* repos, LibraryService* library, RepoPrefs* prefs,
               SettingsService* settings, DownloadService* downloads, UiScaleService* scale);

  bool published() const { return repoManager_ != nullptr; }
  RepoManager* repoManager() const { return repoManager_; }
  LibraryService* libraryService() const { return library_; }
  RepoPrefs* repoPrefs() const { return prefs_; }
  SettingsService* settingsService() const { return settings_; }
  DownloadService* downloadService() const { return downloads_; }
  UiScaleService* uiScaleService() const;
  DesktopWindowController* windowController() const;

 signals:
  void publishedChanged();

 private:
  Services() = default;
  QPointer<RepoManager> repoManager_;
  QPointer<LibraryService> library_;
  QPointer<RepoPrefs> prefs_;
  QPointer<SettingsService> settings_;
  QPointer<DownloadService> downloads_;
};

}  // namespace zeb
