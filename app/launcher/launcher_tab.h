// The base of the launcher tabs' controllers: the program's services, handed
// in once as one object (`services: Services` in the tab's page) and read
// from it at each use. A tab that follows one of them overrides
// onServicesChanged(), called when the object or what it holds changes.
// A tab names this base in full (`zeb::LauncherTab`): the QML type registrar
// resolves it by that name.
#pragma once

#include "core/ui/screen_controller.h"
#include "data/services/service_set.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace zeb {

class LauncherTab : public zeb::ScreenController {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a base of the launcher tabs' controllers")
  Q_PROPERTY(zeb::ServiceSet* services READ services WRITE setServices NOTIFY servicesChanged)
 public:
  explicit LauncherTab(QObject* parent = nullptr) : ScreenController(parent) {}

  ServiceSet* services() const { return services_; }
  void setServices(ServiceSet* services);

  RepoManager* repoManager() const { return services_ ? services_->repoManager() : nullptr; }
  LibraryService* libraryService() const {
    return services_ ? services_->libraryService() : nullptr;
  }
  SettingsService* settingsService() const {
    return services_ ? services_->settingsService() : nullptr;
  }
  DownloadService* downloadService() const {
    return services_ ? services_->downloadService() : nullptr;
  }

 signals:
  void servicesChanged();

 protected:
  virtual void onServicesChanged() {}

 private:
  QPointer<ServiceSet> services_;
  QMetaObject::Connection link_;
};

}  // namespace zeb
