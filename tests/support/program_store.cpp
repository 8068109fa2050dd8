/*
 * Points the process-wide store at the given file, lets the callback fill it through an
 * initialised repository manager, then detaches the store again.
 */
#include "support/program_store.h"

#include "core/storage/key_value_store.h"
#include "core/storage/local_storage.h"
#include "data/services/repo_manager.h"
#include "data/services/repos/memory_secret_store.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zeb::test {

bool writeProgramStore(const QString& file,
                       const std::function<void(RepoManager&, KeyValueStore&)>& fill) {
  QDir().mkpath(QFileInfo(file).path());
  KeyValueStore& kv = KeyValueStore::instance();
  kv.resetForTesting();
  kv.setFilePath(file);
  {
    // Declaration order matters: the manager holds pointers to the storage and the secrets, so it
    // must be destroyed before them, and the scope ends before the store is reset.
    LocalStorage storage;
    runTask(storage.init());
    MemorySecretStore secrets;
    RepoManager manager(&storage);
    manager.secrets = &secrets;
    manager.clearRepoCache = [](QString) -> QCoro::Task<void> { co_return; };
    manager.dropScriptContext = [](QString) -> QCoro::Task<void> { co_return; };
    runTask(manager.init());
    fill(manager, kv);
  }
  kv.resetForTesting();
  kv.setFilePath(QString());
  return QFile::exists(file);
}

}  // namespace zeb::test
