// The installed repositories: loaded at boot, written whole under
// "installed_repos" after every change, announced through `changed`.
// Values of password fields live in the keychain, never in the store.
#pragma once

#include "core/storage/local_storage.h"
#include "data/models/repo_manifest.h"
#include "data/services/github_service.h"
#include "data/services/repo_loader.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace zeb {

class SecretStore;

class RepoManager : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("published by the boot")
 public:
  static inline const QString kInstalledKey = QStringLiteral("installed_repos");
  static inline const QString kBgUpdatesChannel = QStringLiteral("com.zeb.nimo/bg_updates");

  using RepoTask = std::function<QCoro::Task<void>(QString repoId)>;

  explicit RepoManager(LocalStorage* storage, QObject* parent = nullptr)
      : RepoManager(storage, GithubService(), parent) {}
  RepoManager(LocalStorage* storage, GithubService github, QObject* parent = nullptr);
  ~RepoManager() override;

  LocalStorage* storage() const { return storage_; }
  GithubService github;

  // Clears one repository's cached content: ContentCache::clearRepo, unless a test sets another.
  RepoTask clearRepoCache;
  // Drops a repository's script context: JsAddonRuntime::dropRepo, unless a test sets another.
  RepoTask dropScriptContext;
  // Where secrets go; the system keychain unless a test sets another.
  SecretStore* secrets;

  QCoro::Task<void> init();

  QList<InstalledRepo> installed() const { return installed_; }
  std::optional<InstalledRepo> getById(const QString& id) const;

  QCoro::Task<RepoLoadResult> previewFromGithub(QString address);
  QCoro::Task<InstalledRepo> installFromPreview(RepoLoadResult result);
  QCoro::Task<InstalledRepo> commitInstall(RepoLoadResult result);
  QCoro::Task<void> uninstall(QString id);
  QCoro::Task<void> saveUserConfig(QString id, QVariantMap config);
  QCoro::Task<void> setEnabled(QString id, bool enabled);
  QCoro::Task<void> refreshAllContent();
  bool hasUpdate(const QString& id) const { return pendingUpdates_.contains(id); }
  QCoro::Task<CommunitySearch> fetchCommunity();
  QCoro::Task<void> persist();

  RepoLoader& loader();

 signals:
  void changed();

 private:
  int indexOf(const QString& id) const;
  // The keys whose value the keychain did not take.
  QCoro::Task<QStringList> storeSecrets(InstalledRepo repo, QStringList formerKeys);
  QCoro::Task<void> dropSecrets(QString id, QStringList keys);
  QCoro::Task<void> loadSecrets();

  LocalStorage* storage_;
  std::unique_ptr<RepoLoader> loader_;
  QList<InstalledRepo> installed_;
  QMap<QString, QString> pendingUpdates_;
};

}  // namespace zeb
