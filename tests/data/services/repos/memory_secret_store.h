// Secrets in memory, for tests that do not exercise the keychain itself.
#pragma once

#include "core/errors.h"
#include "data/services/secret_store.h"

#include <QMap>
#include <QPair>

namespace zeb::test {

class MemorySecretStore : public SecretStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString repoId, QString key) override {
    const auto k = qMakePair(repoId, key);
    if (!entries.contains(k)) co_return std::nullopt;
    co_return entries.value(k);
  }
  QCoro::Task<void> write(QString repoId, QString key, QString value) override {
    if (failWrites) throw Error(QStringLiteral("keychain locked"));
    entries.insert(qMakePair(repoId, key), value);
    co_return;
  }
  QCoro::Task<void> remove(QString repoId, QString key) override {
    entries.remove(qMakePair(repoId, key));
    co_return;
  }
  QMap<QPair<QString, QString>, QString> entries;
  // A keychain that refuses every write (locked, no service).
  bool failWrites = false;
};

}  // namespace zeb::test
