// The long-lived services the repository screens and players open their pages
// with. The boot hands them over when it publishes them (main/services.cpp);
// until then, and once one is deleted, it is null.
#pragma once

#include "data/services/download_service.h"
#include "data/services/library_service.h"
#include "data/services/repo_manager.h"
#include "data/services/repo_prefs.h"
#include "data/services/settings_service.h"

#include <QPointer>

namespace zeb {

struct RepoServices {
  QPointer<RepoManager> repos;
  QPointer<RepoPrefs> prefs;
  QPointer<LibraryService> library;
  QPointer<SettingsService> settings;
  QPointer<DownloadService> downloads;

  static const RepoServices& current();
  static void set(const RepoServices& services);
};

}  // namespace zeb
