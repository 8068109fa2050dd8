#include "data/services/repo_manager.h"

namespace zeb {

QCoro::Task<void> RepoManager::init() { co_return; }

}  // namespace zeb
