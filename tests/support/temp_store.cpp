/*
 * Points the process-wide KeyValueStore at a file in a temporary folder, so two fixtures must not
 * live at once. storage() makes its LocalStorage on first use; reopen() destroys it, which ends
 * references handed out before.
 */
#include "support/temp_store.h"

#include "support/run_task.h"

namespace zeb::test {

TempStore::TempStore() {
  KeyValueStore::instance().resetForTesting();
  KeyValueStore::instance().setFilePath(filePath());
}

TempStore::~TempStore() {
  KeyValueStore::instance().resetForTesting();
  KeyValueStore::instance().setFilePath(QString());
}

LocalStorage& TempStore::storage() {
  if (!storage_) {
    storage_ = std::make_unique<LocalStorage>();
    runTask(storage_->init());
  }
  return *storage_;
}

void TempStore::reopen() {
  KeyValueStore::instance().resetForTesting();
  KeyValueStore::instance().setFilePath(filePath());
  storage_.reset();
  runTask(KeyValueStore::instance().open());
}

}  // namespace zeb::test
