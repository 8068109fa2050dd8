// The key-value store of a real program under test, written beforehand by the
// store's own code: repositories installed through a RepoManager (secrets in
// memory, no cache or script runtime behind it) and any other keys.
#pragma once

#include <QString>

#include <functional>

namespace zeb {
class KeyValueStore;
class RepoManager;
}  // namespace zeb

namespace zeb::test {

// Writes `file` (its folder made); true when it exists afterwards. The
// process-wide store points at no file again when it returns.
bool writeProgramStore(const QString& file,
                       const std::function<void(RepoManager&, KeyValueStore&)>& fill);

}  // namespace zeb::test
