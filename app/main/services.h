// The long-lived services, published to every screen once boot has made
// them, in this order: RepoManager, LibraryService, RepoPrefs,
// SettingsService, DownloadService, UiScaleService; and the window controller.
#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "desktop_window/desktop_window_controller.h"
#include "data/services/service_set.h"
#include "data/services/ui_scale_service.h"

class QQmlEngine;
class QJSEngine;

namespace zeb {

// The published set, and the two process-wide objects every screen reads.
class Services : public zeb::ServiceSet {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(zeb::UiScaleService* uiScaleService READ uiScaleService CONSTANT)
  Q_PROPERTY(zeb::DesktopWindowController* windowController READ windowController CONSTANT)
 public:
  static Services& instance();
  static Services* create(QQmlEngine*, QJSEngine*);

  void publish(RepoManager* repos, LibraryService* library, RepoPrefs* prefs,
               SettingsService* settings, DownloadService* downloads, UiScaleService* scale);

  UiScaleService* uiScaleService() const;
  DesktopWindowController* windowController() const;

 private:
  Services() = default;
};

}  // namespace zeb
