/*
 * Keeps repository secrets in the system keychain through QtKeychain. Each operation builds one
 * job, configures it with makeQuiet, runs it with runJob and then judges it by the job's error
 * code. The operation's unique_ptr owns the job throughout, and a missing entry is an ordinary
 * outcome for read and remove.
 */
#include "data/services/secret_store.h"

#include "core/json/json.h"
#include "core/errors.h"

#include <QPointer>
#include <QVariantList>

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

#include <memory>

namespace zeb {

namespace {

// Runs a job to its end; the job is deleted with the unique_ptr.
QCoro::Task<void> runJob(QKeychain::Job* job) {
  // Set up before start(), so that a job which ends quickly cannot emit its signal before anyone
  // waits for it.
  auto finished = qCoro(job, &QKeychain::Job::finished);
  job->start();
  co_await finished;
}

void makeQuiet(QKeychain::Job* job, const QString& name) {
  // Auto-deletion would destroy a job that the unique_ptr still owns and whose error is read after
  // the end.
  job->setAutoDelete(false);
  // Without a usable keychain the job fails instead of storing the secret in plain text.
  job->setInsecureFallback(false);
  job->setKey(name);
}

Error keychainError(const char* what, const QKeychain::Job& job) {
  return Error(QStringLiteral("keychain %1: %2").arg(QLatin1String(what), job.errorString()));
}

}  // namespace

SecretStore& SecretStore::keychain() {
  static KeychainSecretStore store;
  return store;
}

QString KeychainSecretStore::entryName(const QString& repoId, const QString& key) {
  QVariantList parts;
  parts << repoId << key;
  return QString::fromUtf8(json::write(parts));
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString repoId, QString key) {
  auto job = std::make_unique<QKeychain::ReadPasswordJob>(kService);
  makeQuiet(job.get(), entryName(repoId, key));
  auto run = runJob(job.get());
  co_await run;
  if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
  if (job->error() != QKeychain::NoError) throw keychainError("read", *job);
  co_return job->textData();
}

QCoro::Task<void> KeychainSecretStore::write(QString repoId, QString key, QString value) {
  auto job = std::make_unique<QKeychain::WritePasswordJob>(kService);
  makeQuiet(job.get(), entryName(repoId, key));
  job->setTextData(value);
  auto run = runJob(job.get());
  co_await run;
  if (job->error() != QKeychain::NoError) throw keychainError("write", *job);
}

QCoro::Task<void> KeychainSecretStore::remove(QString repoId, QString key) {
  auto job = std::make_unique<QKeychain::DeletePasswordJob>(kService);
  makeQuiet(job.get(), entryName(repoId, key));
  auto run = runJob(job.get());
  co_await run;
  if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
    throw keychainError("delete", *job);
}

}  // namespace zeb
