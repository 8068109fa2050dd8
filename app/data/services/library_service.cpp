#include "data/services/library_service.h"

namespace zeb {

QCoro::Task<void> LibraryService::init() { co_return; }

}  // namespace zeb
