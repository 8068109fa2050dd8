// Secrets of repositories (values of password configuration fields), kept in
// the system keychain, one entry per repository id and field key.
#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

namespace zeb {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Nothing when no entry exists; throws Error when the keychain fails.
  virtual QCoro::Task<std::optional<QString>> read(QString repoId, QString key) = 0;
  // Throws Error when the keychain fails.
  virtual QCoro::Task<void> write(QString repoId, QString key, QString value) = 0;
  // A missing entry is no failure; throws Error when the keychain fails.
  virtual QCoro::Task<void> remove(QString repoId, QString key) = 0;

  // The system keychain through QtKeychain.
  static SecretStore& keychain();
};

class KeychainSecretStore : public SecretStore {
 public:
  static inline const QString kService = QStringLiteral("ZEB Nimo repositories");

  QCoro::Task<std::optional<QString>> read(QString repoId, QString key) override;
  QCoro::Task<void> write(QString repoId, QString key, QString value) override;
  QCoro::Task<void> remove(QString repoId, QString key) override;

  // The entry name: both parts as a JSON list, so no id can collide with another's key.
  static QString entryName(const QString& repoId, const QString& key);
};

}  // namespace zeb
