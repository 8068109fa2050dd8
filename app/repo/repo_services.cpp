/*
 * Keeps one process-wide set of service pointers in a function-local static, which set()
 * overwrites whole.
 */
#include "repo/repo_services.h"

namespace zeb {

namespace {
RepoServices& services() {
  static RepoServices s;
  return s;
}
}  // namespace

const RepoServices& RepoServices::current() { return services(); }
void RepoServices::set(const RepoServices& s) { services() = s; }

}  // namespace zeb
