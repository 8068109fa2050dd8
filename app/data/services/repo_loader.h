// Turns a repository address on the code-hosting service into what an
// installation needs (manifest, script, contract, the manifest's URL),
// without installing anything.
#pragma once

#include "data/models/repo_manifest.h"
#include "data/services/github_service.h"
#include "core/errors.h"

#include <QString>
#include <QVariantMap>

#include <QCoroTask>

#include <optional>

namespace zeb {

// A manifest or contract text that is not a JSON object.
class RepoFormatError : public UserError {
  using UserError::UserError;
};

struct RepoLoadResult {
  std::optional<RepoContract> contract;
  std::optional<QString> jsCode;
  RepoManifest manifest;
  QString sourceUrl;  // raw-file URL of the manifest that was found
};

class RepoLoader {
 public:
  static inline const QStringList kManifestNames{
      QStringLiteral("zeb.json"), QStringLiteral("orvane.json"), QStringLiteral("manifest.json"),
      QStringLiteral("addon.json")};
  static inline const QStringList kContractNames{QStringLiteral("contract.json"),
                                                 QStringLiteral("vexa.contract.json")};
  static inline const QString kFallbackIcon = QStringLiteral("icon.png");
  static constexpr qsizetype kMaxScriptChars = 1048576;
  static constexpr qsizetype kMaxContractChars = 262144;

  explicit RepoLoader(GithubService github = GithubService()) : github(std::move(github)) {}

  GithubService github;

  // Throws UserError (missing manifest, download, format, refused path).
  QCoro::Task<RepoLoadResult> fromGithub(QString address);
  // The repository's icon URL, or nothing. Never fails.
  QCoro::Task<std::optional<QString>> peekIcon(QString address);
  // Throws RepoFormatError.
  static QVariantMap parseJsonMap(const QString& text, const QString& label);

  // The repository path of an address: the site prefix and one trailing "/" removed.
  static QString normalizeAddress(const QString& address, bool keepTrailingSlash = false);

  QCoro::Task<std::optional<QString>> resolveAsset(QString path, std::optional<QString> value);
  QCoro::Task<std::optional<RepoContract>> loadContractGithub(QString path);
};

}  // namespace zeb
