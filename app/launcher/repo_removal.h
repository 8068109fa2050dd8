// Uninstalling a repository from a launcher screen: the manager removes it,
// then its history and favourites go. Answers the failure's text, if any.
#pragma once

#include "data/services/library_service.h"
#include "data/services/repo_manager.h"

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace zeb {

QCoro::Task<std::optional<QString>> uninstallWithLibrary(QPointer<RepoManager> repos,
                                                         QPointer<LibraryService> library,
                                                         QString id);

}  // namespace zeb
