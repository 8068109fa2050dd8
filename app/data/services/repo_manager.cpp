/*
 * Holds the installed repositories in memory and keeps the stored list, the keychain, the script
 * contexts and the content cache in step with them. A change edits installed_ first, awaits
 * persist(), then brings the keychain and contexts into line where they are concerned, and emits
 * changed() last. init() has to finish before any change, because it replaces the list with what
 * was stored. While a coroutine is suspended, other calls may alter the list or the manager may be
 * destroyed, hence the QPointer checks and the repeated indexOf() after awaits.
 */
#include "data/services/repo_manager.h"

#include "core/json/json.h"
#include "data/models/json_read.h"
#include "data/services/content_cache.h"
#include "data/services/js_addon_runtime.h"
#include "data/services/repo_prefs.h"
#include "data/services/secret_store.h"
#include "core/log.h"
#include "core/platform_channel.h"

#include <QDateTime>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <exception>

namespace zeb {

namespace {

constexpr auto kTag = "RepoManager";

QCoro::Task<void> clearContentCache(QString id) {
  auto clear = ContentCache::instance().clearRepo(id);
  co_await clear;
}

// Values by the shared text rule: 2.0 stays "2.0", a list becomes its JSON text.
QMap<QString, QString> textMap(const QVariantMap& m) {
  QMap<QString, QString> out;
  for (auto it = m.constBegin(); it != m.constEnd(); ++it)
    out.insert(it.key(), jr::text(it.value()));
  return out;
}

QCoro::Task<void> dropContext(QString id) {
  auto drop = JsAddonRuntime::instance().dropRepo(id);
  co_await drop;
}

// The stored list and why records of it were left out.
struct StoredList {
  QList<InstalledRepo> repos;
  QStringList skipped;
};

// Runs on a worker thread, so it touches no member and hands the reasons for skipped records back
// for the caller to log. Absent text, invalid JSON or a document that is not a list gives an empty
// result.
StoredList readStoredList(const std::optional<QString>& text) {
  StoredList out;
  if (!text) return out;
  const std::optional<QVariant> stored = json::parse(text->toUtf8());
  if (!stored || stored->typeId() != QMetaType::QVariantList) return out;
  for (const QVariant& v : stored->toList()) {
    // An entry that is not an object is passed over without a reason; only a record that
    // fromJson() refuses adds one to skipped.
    if (v.typeId() != QMetaType::QVariantMap) continue;
    try {
      out.repos.append(InstalledRepo::fromJson(v.toMap()));
    } catch (const std::exception& e) {
      out.skipped.append(errorText(e));
    }
  }
  return out;
}

// A record that was never updated counts by its installation time.
QDateTime lastChange(const InstalledRepo& r) { return r.updatedAt.value_or(r.installedAt); }

QVariantList recordsOf(const QList<InstalledRepo>& list) {
  QVariantList out;
  for (const auto& r : list) out.append(r.toJson(false));
  return out;
}

// The repository's preference keys, matched by their repository part,
// never by a bare prefix of another repository's id.
QStringList keysOfRepo(const KeyValueStore& store, const QString& id) {
  QStringList out;
  const QString prefs = RepoPrefs::keyFor(id, QString());
  for (const QString& k : store.keys())
    if (k.startsWith(prefs)) out.append(k);
  return out;
}

}  // namespace

RepoManager::RepoManager(LocalStorage* storage, GithubService github, QObject* parent)
    : QObject(parent),
      github(std::move(github)),
      clearRepoCache(clearContentCache),
      dropScriptContext(dropContext),
      secrets(&SecretStore::keychain()),
      storage_(storage) {}

RepoManager::~RepoManager() = default;

// Built on first use with a copy of github, so a service assigned to github later does not reach a
// loader that already exists.
RepoLoader& RepoManager::loader() {
  if (!loader_) loader_ = std::make_unique<RepoLoader>(github);
  return *loader_;
}

// Gives the first match or -1. The index holds only until the list changes, so look it up again
// after a co_await.
int RepoManager::indexOf(const QString& id) const {
  for (int i = 0; i < installed_.size(); ++i)
    if (installed_[i].manifest.id == id) return i;
  return -1;
}

std::optional<InstalledRepo> RepoManager::getById(const QString& id) const {
  const int i = indexOf(id);
  if (i < 0) return std::nullopt;
  return installed_[i];
}

QCoro::Task<void> RepoManager::init() {
  QPointer<RepoManager> self(this);
  installed_.clear();
  // Scripts make the list large (500 repositories of 100 KB: 50 MB): it is
  // decoded and read on workers while the window draws.
  auto text = storage_->prefs().readString(kInstalledKey);
  const std::optional<QString> list = co_await text;
  if (!self) co_return;
  QFuture<StoredList> reading = QtConcurrent::run(&readStoredList, list);
  StoredList stored = co_await reading;
  if (!self) co_return;
  installed_ = std::move(stored.repos);
  for (const QString& why : std::as_const(stored.skipped))
    logWarning(kTag, QStringLiteral("skip invalid: ") + why);
  // One id is one repository: of several records with an id, the latest stays.
  bool repaired = false;
  // Walks backwards so that removeAt() does not shift the entries still to be visited. For ids A,
  // B, A the last A is compared with the one at 0, copied over it if its change is later, and then
  // removed; the list ends as A, B. On equal times the earlier entry stays.
  for (int i = installed_.size() - 1; i >= 0; --i) {
    const int first = indexOf(installed_[i].manifest.id);
    if (first == i) continue;
    repaired = true;
    if (lastChange(installed_[i]) > lastChange(installed_[first]))
      installed_[first] = installed_[i];
    installed_.removeAt(i);
  }
  if (repaired) {
    logWarning(kTag, QStringLiteral("lista reparada: ids repetidos"));
    auto write = persist();
    co_await write;
    if (!self) co_return;
  }
  // Comes after the repair, so that each id has one record left to receive its keychain values.
  auto secretsLoad = loadSecrets();
  co_await secretsLoad;
  if (!self) co_return;
  {
    // This host has no handler for the channel: the call fails every start.
    const PlatformChannel channel(kBgUpdatesChannel);
    const ChannelOutcome out = co_await channel.call(QStringLiteral("schedule"));
    if (out.error)
      logWarning(kTag, QStringLiteral("schedule bg updates: ") + errorText(*out.error));
  }
  if (!self) co_return;
  emit changed();
}

// Puts the keychain values back into userConfig in memory. It walks a copy because installed_ may
// change during the reads, and finds each repository again by id before writing to it.
QCoro::Task<void> RepoManager::loadSecrets() {
  QPointer<RepoManager> self(this);
  const QList<InstalledRepo> list = installed_;
  for (const InstalledRepo& repo : list) {
    QMap<QString, QString> found;
    for (const QString& key : repo.secretKeys()) {
      try {
        auto read = secrets->read(repo.manifest.id, key);
        const std::optional<QString> value = co_await read;
        if (value) found.insert(key, *value);
      } catch (const std::exception& e) {
        // A key that cannot be read is left out of the configuration; the remaining keys and
        // repositories are still loaded.
        logWarning(kTag, QStringLiteral("keychain: ") + errorText(e));
      }
    }
    if (!self) co_return;
    if (found.isEmpty()) continue;
    const int i = indexOf(repo.manifest.id);
    if (i < 0) continue;
    for (auto it = found.constBegin(); it != found.constEnd(); ++it)
      installed_[i].userConfig.insert(it.key(), it.value());
  }
}

// Makes the keychain match the repository's current secret fields and returns the keys for which a
// write or a removal failed.
QCoro::Task<QStringList> RepoManager::storeSecrets(InstalledRepo repo, QStringList formerKeys) {
  const QStringList keys = repo.secretKeys();
  QStringList failed;
  for (const QString& key : keys) {
    try {
      if (repo.userConfig.contains(key)) {
        auto write = secrets->write(repo.manifest.id, key, repo.userConfig.value(key));
        co_await write;
      } else {
        // A secret without a value is deleted rather than skipped; otherwise loadSecrets() would
        // bring the old value back at the next start.
        auto drop = secrets->remove(repo.manifest.id, key);
        co_await drop;
      }
    } catch (const std::exception& e) {
      logWarning(kTag, QStringLiteral("keychain: ") + errorText(e));
      failed.append(key);
    }
  }
  // Keys that used to be secret and no longer are: with former keys "token" and "pin" and only
  // "token" now, "pin" is removed from the keychain.
  QStringList stale;
  for (const QString& key : formerKeys)
    if (!keys.contains(key)) stale.append(key);
  auto drop = dropSecrets(repo.manifest.id, stale);
  co_await drop;
  co_return failed;
}

// Each key has its own try, so one refusal does not keep the others from being removed. Failures
// are logged and do not reach the caller.
QCoro::Task<void> RepoManager::dropSecrets(QString id, QStringList keys) {
  for (const QString& key : keys) {
    try {
      auto drop = secrets->remove(id, key);
      co_await drop;
    } catch (const std::exception& e) {
      logWarning(kTag, QStringLiteral("keychain: ") + errorText(e));
    }
  }
}

QCoro::Task<RepoLoadResult> RepoManager::previewFromGithub(QString address) {
  auto load = loader().fromGithub(address);
  RepoLoadResult result = co_await load;
  co_return result;
}

QCoro::Task<InstalledRepo> RepoManager::installFromPreview(RepoLoadResult result) {
  auto commit = commitInstall(std::move(result));
  InstalledRepo repo = co_await commit;
  co_return repo;
}

// Works in phases: rearrange installed_, write it with a way back, then clean up secrets and
// script contexts. Keychain entries are deleted only once the store has accepted the list, so a
// rolled-back install still finds the old ones.
QCoro::Task<InstalledRepo> RepoManager::commitInstall(RepoLoadResult result) {
  QPointer<RepoManager> self(this);
  const QString path = result.manifest.repo;
  const QString id = result.manifest.id;
  // Both copies must be taken before the first edit below; the rollback restores them whole.
  const QList<InstalledRepo> before = installed_;
  const QMap<QString, QString> pendingBefore = pendingUpdates_;
  // An empty path matches no record, so such a repository can only replace another one through its
  // id.
  int samePath = -1;
  if (!path.isEmpty())
    for (int i = 0; i < installed_.size() && samePath < 0; ++i)
      if (installed_[i].manifest.repo == path) samePath = i;

  const QDateTime now = QDateTime::currentDateTime();
  InstalledRepo repo(result.manifest, result.sourceUrl, now);
  repo.updatedAt = now;
  repo.enabled = true;
  repo.jsCode = result.jsCode;
  repo.contract = result.contract;

  // Every other repository holding the new id is replaced, the way a
  // takeover replaces it: its settings and secrets go with it.
  QList<int> holders;
  for (int i = 0; i < installed_.size(); ++i)
    if (i != samePath && installed_[i].manifest.id == id) holders.append(i);
  QList<InstalledRepo> displaced;
  for (int i : std::as_const(holders)) displaced.append(installed_[i]);
  // The new record takes the position of the same path, else that of the first holder of its id,
  // else it is appended. Say X has id b at 0 and Y has path p at 1, and path p now arrives with id
  // b: place starts at 1, X is removed, and place drops to 0, where Y has moved.
  int place = samePath >= 0 ? samePath : (holders.isEmpty() ? -1 : holders.first());
  for (int k = holders.size() - 1; k >= 0; --k) {
    const int i = holders[k];
    // The holder at this position is overwritten further down instead of removed, which keeps the
    // repository's place in the list.
    if (i == place) continue;
    installed_.removeAt(i);
    if (place > i) --place;
  }
  if (samePath >= 0) samePath = place;

  std::optional<InstalledRepo> former;
  if (samePath >= 0) {
    former = installed_[samePath];
    repo.installedAt = former->installedAt;
    // The same repository keeps its values, but a value that was a secret
    // never moves into the stored record.
    const QStringList nowSecret = repo.secretKeys();
    // A plain value is carried over, also when its field has become secret, since storeSecrets()
    // then puts it in the keychain. A secret is carried over only if its field is still secret.
    for (auto it = former->userConfig.constBegin(); it != former->userConfig.constEnd(); ++it)
      if (!former->secretKeys().contains(it.key()) || nowSecret.contains(it.key()))
        repo.userConfig.insert(it.key(), it.value());
  } else if (!displaced.isEmpty()) {
    // displaced.first() is the record whose position the new one takes, so its installation date
    // stays with that position.
    repo.installedAt = displaced.first().installedAt;
  }
  if (place >= 0)
    installed_[place] = repo;
  else
    installed_.append(repo);
  pendingUpdates_.remove(id);
  // The exception is kept for later because C++ does not allow co_await inside a catch handler,
  // and the rollback has to await a write.
  std::exception_ptr unsaved;
  try {
    auto write = persist();
    co_await write;
  } catch (...) {
    unsaved = std::current_exception();
  }
  if (unsaved) {
    // What the store did not take is not installed for the session either;
    // the store gets the list in force back, so that a later write that
    // succeeds does not install it after all.
    if (!self) std::rethrow_exception(unsaved);
    installed_ = before;
    pendingUpdates_ = pendingBefore;
    emit changed();
    try {
      auto restore = persist();
      co_await restore;
    } catch (...) {
      // The disk refuses this write as it refused the first.
    }
    // The caller gets the error of the first write, whatever became of the restoring one.
    std::rethrow_exception(unsaved);
  }

  // The script context of an id whose repository changed starts afresh.
  QStringList dropped;
  // Must run before storeSecrets(): displaced records share the new repository's id, so dropping
  // their keys afterwards would delete the values just written.
  for (const InstalledRepo& d : std::as_const(displaced)) {
    auto drop = dropSecrets(d.manifest.id, d.secretKeys());
    co_await drop;
    if (!dropped.contains(d.manifest.id)) dropped.append(d.manifest.id);
  }
  // The same repository under a new id leaves its keychain entries behind under the old id, so
  // they are removed there.
  if (former && former->manifest.id != id) {
    auto drop = dropSecrets(former->manifest.id, former->secretKeys());
    co_await drop;
    if (!dropped.contains(former->manifest.id)) dropped.append(former->manifest.id);
  }
  // Former keys are passed only when the id is unchanged, because storeSecrets() looks for stale
  // keys under the new id.
  auto store = storeSecrets(
      repo, former && former->manifest.id == id ? former->secretKeys() : QStringList());
  co_await store;
  if (!self) co_return repo;
  for (const QString& d : std::as_const(dropped)) {
    try {
      auto drop = dropScriptContext(d);
      co_await drop;
    } catch (const std::exception& e) {
      logWarning(kTag, QStringLiteral("script context: ") + errorText(e));
    }
  }
  if (self) emit self->changed();
  co_return repo;
}

// Removes each record with the id, along with its secrets, script context, cached content and
// preferences. An unknown id goes through the same cleanup.
QCoro::Task<void> RepoManager::uninstall(QString id) {
  QPointer<RepoManager> self(this);
  QStringList secretKeys;
  for (int i = installed_.size() - 1; i >= 0; --i) {
    if (installed_[i].manifest.id != id) continue;
    // The key names come from the record, so they have to be collected before it is removed.
    for (const QString& k : installed_[i].secretKeys())
      if (!secretKeys.contains(k)) secretKeys.append(k);
    installed_.removeAt(i);
  }
  pendingUpdates_.remove(id);
  // Written before anything is deleted: if the write throws, keychain, cache and preferences are
  // still as they were.
  auto write = persist();
  co_await write;

  auto drop = dropSecrets(id, secretKeys);
  co_await drop;
  if (!self) co_return;
  // Has a try of its own, so that a context that fails to drop does not prevent the cache and
  // preference cleanup below.
  try {
    auto context = dropScriptContext(id);
    co_await context;
  } catch (const std::exception& e) {
    logWarning(kTag, QStringLiteral("script context: ") + errorText(e));
  }
  if (!self) co_return;
  try {
    auto clearCache = clearRepoCache(id);
    co_await clearCache;
    if (!self) co_return;
    KeyValueStore& store = storage_->prefs();
    // The keys are gathered first, so the loop does not walk the store's key list while removing
    // from it.
    const QStringList keys = keysOfRepo(store, id);
    for (const QString& key : keys) {
      auto removal = store.remove(key);
      co_await removal;
    }
    logLine(kTag, QStringLiteral("uninstalled and cleaned ") + id);
  } catch (const std::exception& e) {
    logWarning(kTag, QStringLiteral("cleanup on uninstall: ") + errorText(e));
  }
  if (self) emit self->changed();
}

// An unknown id returns without a write or a signal. The given config replaces the former one
// whole: a field missing from it loses its value, and a missing secret is removed from the
// keychain.
QCoro::Task<void> RepoManager::saveUserConfig(QString id, QVariantMap config) {
  QPointer<RepoManager> self(this);
  const int i = indexOf(id);
  if (i < 0) co_return;
  // Keeps the former values for undoing refused secrets, and the former secret keys so that stale
  // ones can be found.
  const InstalledRepo before = installed_[i];
  installed_[i] = installed_[i].copyWith(std::nullopt, textMap(config));
  const InstalledRepo repo = installed_[i];
  auto write = persist();
  co_await write;
  auto store = storeSecrets(repo, before.secretKeys());
  const QStringList failed = co_await store;
  if (!self) co_return;
  if (!failed.isEmpty()) {
    // What the keychain did not take is not kept as if it were saved.
    const int j = indexOf(id);
    // Only the refused keys go back. If "token" changed from "a" to "b" and the keychain refused
    // it, memory holds "a" again, while the other new values stay; a key that had no value before
    // is taken out.
    if (j >= 0) {
      QMap<QString, QString> cfg = installed_[j].userConfig;
      for (const QString& key : failed) {
        if (before.userConfig.contains(key))
          cfg.insert(key, before.userConfig.value(key));
        else
          cfg.remove(key);
      }
      installed_[j] = installed_[j].copyWith(std::nullopt, cfg);
    }
    // Emitted before the throw, so that listeners also see the values that were put back.
    emit changed();
    throw UserError(QStringLiteral("No se pudo guardar la contraseña en el llavero del sistema: ") +
                    failed.join(QStringLiteral(", ")));
  }
  emit changed();
}

QCoro::Task<void> RepoManager::setEnabled(QString id, bool enabled) {
  QPointer<RepoManager> self(this);
  const int i = indexOf(id);
  if (i < 0) co_return;
  // Only the flag is passed, so copyWith() keeps the configuration.
  installed_[i] = installed_[i].copyWith(enabled);
  auto write = persist();
  co_await write;
  if (self) emit self->changed();
}

// Clears the caches and then emits changed(), although the list itself stays the same. The ids are
// copied first because installed_ may change while a cache is being cleared.
QCoro::Task<void> RepoManager::refreshAllContent() {
  QPointer<RepoManager> self(this);
  QStringList ids;
  for (const auto& r : installed_) ids.append(r.manifest.id);
  for (const QString& id : ids) {
    try {
      auto clear = clearRepoCache(id);
      co_await clear;
    } catch (const std::exception&) {
      // One repository's cache failing does not stop the others.
    }
  }
  if (self) emit self->changed();
}

QCoro::Task<CommunitySearch> RepoManager::fetchCommunity() {
  // The coroutine owns this copy, so the request does not depend on the manager's member while it
  // is suspended.
  const GithubService service = github;
  auto fetch = service.fetchCommunity();
  CommunitySearch found = co_await fetch;
  co_return found;
}

// The records are built before the first suspension, so a change to installed_ during the write is
// not part of it and needs a persist() of its own. A failed write throws to the caller.
QCoro::Task<void> RepoManager::persist() {
  auto write = storage_->setJson(kInstalledKey, recordsOf(installed_));
  co_await write;
}

}  // namespace zeb
