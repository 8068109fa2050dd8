// A key-value store in a temporary folder: the process-wide store is pointed
// there and emptied while the fixture lives.
#pragma once

#include "core/storage/key_value_store.h"
#include "core/storage/local_storage.h"

#include <QTemporaryDir>

#include <memory>

namespace zeb::test {

class TempStore {
 public:
  TempStore();
  ~TempStore();

  QString folder() const { return dir_.path(); }
  QString filePath() const { return dir_.path() + QStringLiteral("/store.json"); }
  KeyValueStore& store() { return KeyValueStore::instance(); }
  // An opened LocalStorage over the fixture's store.
  LocalStorage& storage();
  // Writes everything, forgets memory and opens the file again, as a restart would.
  void reopen();

 private:
  QTemporaryDir dir_;
  std::unique_ptr<LocalStorage> storage_;
};

}  // namespace zeb::test
