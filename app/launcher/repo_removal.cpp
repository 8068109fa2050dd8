/*
 * Removes a repository and then its library data, in that order: a failed uninstall answers its
 * text and leaves the data alone. Nullopt also comes back when there is no manager or only the
 * cleanup failed.
 */
#include "launcher/repo_removal.h"

#include "core/log.h"

#include <exception>

namespace zeb {

QCoro::Task<std::optional<QString>> uninstallWithLibrary(QPointer<RepoManager> repos,
                                                         QPointer<LibraryService> library,
                                                         QString id) {
  if (!repos) co_return std::nullopt;
  std::exception_ptr failure;
  try {
    co_await repos->uninstall(id);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return errorText(failure);
  if (library) {
    try {
      co_await library->clearRepoData(id);
    } catch (...) {
      // The repository is gone; stale history only costs space.
    }
  }
  co_return std::nullopt;
}

}  // namespace zeb
