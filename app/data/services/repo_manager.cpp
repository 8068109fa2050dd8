#include "data/services/repo_manager.h"

#include "core/json/json.h"
#include "data/services/content_cache.h"
#include "data/services/library_service.h"
#include "data/services/repo_prefs.h"
#include "data/services/secret_store.h"
#include "core/log.h"
#include "core/platform_channel.h"

#include <QDateTime>
#include <QPointer>

namespace zeb {

namespace {

constexpr auto kTag = "RepoManager";

QCoro::Task<void> clearContentCache(QString id) {
  auto clear = ContentCache::instance().clearRepo(id);
  co_await clear;
}

QMap<QString, QString> stringMap(const QVariantMap& m) {
  QMap<QString, QString> out;
  for (auto it = m.constBegin(); it != m.constEnd(); ++it) out.insert(it.key(), it.value().toString());
  return out;
}

QVariantList recordsOf(const QList<InstalledRepo>& list) {
  QVariantList out;
  for (const auto& r : list) out.append(r.toJson(false));
  return out;
}

QStringList keysWithPrefixes(const KeyValueStore& store, const QString& a, const QString& b) {
  QStringList out;
  for (const QString& k : store.keys())
    if (k.startsWith(a) || k.startsWith(b)) out.append(k);
  return out;
}

}  // namespace

RepoManager::RepoManager(LocalStorage* storage, GithubService github, QObject* parent)
    : QObject(parent),
      github(std::move(github)),
      clearRepoCache(clearContentCache),
      secrets(&SecretStore::keychain()),
      storage_(storage) {}

RepoManager::~RepoManager() = default;

RepoLoader& RepoManager::loader() {
  if (!loader_) loader_ = std::make_unique<RepoLoader>(github);
  return *loader_;
}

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
  const std::optional<QVariant> stored = storage_->getJson(kInstalledKey);
  if (stored && stored->typeId() == QMetaType::QVariantList) {
    for (const QVariant& v : stored->toList()) {
      if (v.typeId() != QMetaType::QVariantMap) continue;
      try {
        installed_.append(InstalledRepo::fromJson(v.toMap()));
      } catch (const std::exception& e) {
        logLine(kTag, QStringLiteral("skip invalid: ") + errorText(e));
      }
    }
  }
  auto secretsLoad = loadSecrets();
  co_await secretsLoad;
  if (!self) co_return;
  try {
    const PlatformChannel channel(kBgUpdatesChannel);
    auto call = channel.invoke(QStringLiteral("schedule"));
    co_await call;
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("schedule bg updates: ") + errorText(e));
  }
  if (!self) co_return;
  emit changed();
}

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
        logLine(kTag, QStringLiteral("keychain: ") + errorText(e));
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

QCoro::Task<void> RepoManager::storeSecrets(InstalledRepo repo, QStringList formerKeys) {
  const QStringList keys = repo.secretKeys();
  for (const QString& key : keys) {
    try {
      if (repo.userConfig.contains(key)) {
        auto write = secrets->write(repo.manifest.id, key, repo.userConfig.value(key));
        co_await write;
      } else {
        auto drop = secrets->remove(repo.manifest.id, key);
        co_await drop;
      }
    } catch (const std::exception& e) {
      logLine(kTag, QStringLiteral("keychain: ") + errorText(e));
    }
  }
  QStringList stale;
  for (const QString& key : formerKeys)
    if (!keys.contains(key)) stale.append(key);
  auto drop = dropSecrets(repo.manifest.id, stale);
  co_await drop;
}

QCoro::Task<void> RepoManager::dropSecrets(QString id, QStringList keys) {
  for (const QString& key : keys) {
    try {
      auto drop = secrets->remove(id, key);
      co_await drop;
    } catch (const std::exception& e) {
      logLine(kTag, QStringLiteral("keychain: ") + errorText(e));
    }
  }
}

QCoro::Task<RepoLoadResult> RepoManager::previewFromGithub(QString address) {
  auto load = loader().fromGithub(address);
  RepoLoadResult result = co_await load;
  co_return result;
}

QCoro::Task<InstalledRepo> RepoManager::installFromPreview(RepoLoadResult result) {
  auto commit = _commitInstall(std::move(result));
  InstalledRepo repo = co_await commit;
  co_return repo;
}

QCoro::Task<InstalledRepo> RepoManager::_commitInstall(RepoLoadResult result) {
  QPointer<RepoManager> self(this);
  const QString path = result.manifest.repo;
  int found = -1;
  if (!path.isEmpty())
    for (int i = 0; i < installed_.size() && found < 0; ++i)
      if (installed_[i].manifest.repo == path) found = i;
  if (found < 0) found = indexOf(result.manifest.id);

  const QDateTime now = QDateTime::currentDateTimeUtc();
  InstalledRepo repo(result.manifest, result.sourceUrl, now);
  repo.updatedAt = now;
  repo.enabled = true;
  repo.jsCode = result.jsCode;
  repo.contract = result.contract;

  // Another owner's repository taking over an id gets none of the old
  // settings; its secrets go.
  std::optional<InstalledRepo> former;
  bool samePath = false;
  if (found >= 0) {
    former = installed_[found];
    repo.installedAt = former->installedAt;
    samePath = former->manifest.repo == path;
    if (samePath) repo.userConfig = former->userConfig;
    installed_[found] = repo;
  } else {
    installed_.append(repo);
  }
  pendingUpdates_.remove(repo.manifest.id);
  auto persist = _persist();
  co_await persist;
  if (former) {
    if (samePath && former->manifest.id == repo.manifest.id) {
      auto store = storeSecrets(repo, former->secretKeys());
      co_await store;
    } else {
      auto drop = dropSecrets(former->manifest.id, former->secretKeys());
      co_await drop;
      auto store = storeSecrets(repo, QStringList());
      co_await store;
    }
  }
  if (self) emit self->changed();
  co_return repo;
}

QCoro::Task<void> RepoManager::uninstall(QString id) {
  QPointer<RepoManager> self(this);
  QStringList secretKeys;
  for (int i = installed_.size() - 1; i >= 0; --i) {
    if (installed_[i].manifest.id != id) continue;
    for (const QString& k : installed_[i].secretKeys())
      if (!secretKeys.contains(k)) secretKeys.append(k);
    installed_.removeAt(i);
  }
  pendingUpdates_.remove(id);
  auto persist = _persist();
  co_await persist;

  auto drop = dropSecrets(id, secretKeys);
  co_await drop;
  if (!self) co_return;
  try {
    auto clearCache = clearRepoCache(id);
    co_await clearCache;
    if (!self) co_return;
    KeyValueStore& store = storage_->prefs();
    const QStringList keys = keysWithPrefixes(store, RepoPrefs::_k(id, QString()),
                                              QStringLiteral("content_cache_") + id);
    for (const QString& key : keys) {
      auto removal = store.remove(key);
      co_await removal;
    }
    if (self && self->library) {
      auto clearLibrary = self->library->clearRepoData(id);
      co_await clearLibrary;
    }
    logLine(kTag, QStringLiteral("uninstalled and cleaned ") + id);
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("cleanup on uninstall: ") + errorText(e));
  }
  if (self) emit self->changed();
}

QCoro::Task<void> RepoManager::saveUserConfig(QString id, QVariantMap config) {
  QPointer<RepoManager> self(this);
  const int i = indexOf(id);
  if (i < 0) co_return;
  const QStringList formerKeys = installed_[i].secretKeys();
  installed_[i] = installed_[i].copyWith(std::nullopt, stringMap(config));
  const InstalledRepo repo = installed_[i];
  auto persist = _persist();
  co_await persist;
  auto store = storeSecrets(repo, formerKeys);
  co_await store;
  if (self) emit self->changed();
}

QCoro::Task<void> RepoManager::setEnabled(QString id, bool enabled) {
  QPointer<RepoManager> self(this);
  const int i = indexOf(id);
  if (i < 0) co_return;
  installed_[i] = installed_[i].copyWith(enabled);
  auto persist = _persist();
  co_await persist;
  if (self) emit self->changed();
}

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

QCoro::Task<QList<CommunityRepoItem>> RepoManager::fetchCommunity() {
  const GithubService service = github;
  auto fetch = service.fetchCommunity();
  QList<CommunityRepoItem> items = co_await fetch;
  co_return items;
}

QCoro::Task<void> RepoManager::_persist() {
  auto write = storage_->setJson(kInstalledKey, recordsOf(installed_));
  co_await write;
}

}  // namespace zeb
