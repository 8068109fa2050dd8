// HTTP work against the code-hosting service: raw-file URLs with a branch
// probe, raw downloads and the community search. The raw-file and API roots
// are settings so tests can serve a repository tree from a local server.
#pragma once

#include "core/errors.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <optional>

namespace zeb {

struct CommunityRepoItem {
  QString fullName;  // "owner/name"
  QString name;
  std::optional<QString> avatarUrl;
  qint64 stars = 0;

  bool operator==(const CommunityRepoItem&) const = default;
};

// The community list; `unreachable` says why the built-in entry stands in
// when the search could not reach its host.
struct CommunitySearch {
  QList<CommunityRepoItem> items;
  QString unreachable;
};

// A raw-file probe: the URL where the file exists, or why no branch could be asked.
struct RawProbe {
  std::optional<QString> url;
  QString unreachable;  // the host could not be reached for any branch
};

// The user's sentence for a host that could not be reached.
QString unreachableHostText(const QUrl& url, const QString& reason);

// A raw file past the size its caller accepts.
class BodyTooLarge : public UserError {
  using UserError::UserError;
};

class GithubService {
 public:
  static inline const QString kDefaultRawRoot = QStringLiteral("https://raw.githubusercontent.com");
  static inline const QString kDefaultApiRoot = QStringLiteral("https://api.github.com");
  static inline const QString kSiteHost = QStringLiteral("github.com");
  static inline const QStringList kBranches{QStringLiteral("main"), QStringLiteral("master")};
  static inline const QStringList kTopics{QStringLiteral("zeb-tarn-repos")};
  static inline const QByteArray kUserAgent = QByteArrayLiteral("OrvaneLauncher/1.0");

  static constexpr int kProbeTimeoutMs = 8000;
  static constexpr int kRawTimeoutMs = 20000;
  static constexpr int kSearchTimeoutMs = 15000;

  explicit GithubService(QUrl rawRoot = QUrl(kDefaultRawRoot), QUrl apiRoot = QUrl(kDefaultApiRoot))
      : rawRoot_(std::move(rawRoot)), apiRoot_(std::move(apiRoot)) {}

  // The raw-file URL of `filePath` in `repoPath` on `branch`, built segment by
  // segment; nothing when a segment is empty, "..", "." or holds "?" or "#".
  std::optional<QUrl> rawUrl(const QString& repoPath, const QString& branch,
                             const QString& filePath) const;
  // Whether a path is made only of acceptable segments.
  static bool isSafePath(const QString& path);

  // The raw-file URL on the first branch where the file exists. Never fails.
  QCoro::Task<std::optional<QString>> resolveRawUrl(QString repoPath, QString filePath) const;
  // The same, telling a host that could not be reached from a missing file.
  QCoro::Task<RawProbe> probeRawUrl(QString repoPath, QString filePath) const;
  // The file text; throws UserError on a status other than 200 or a network
  // error (naming the host), BodyTooLarge (as soon as it shows) past
  // `maxChars` when that is > 0.
  QCoro::Task<QString> fetchRaw(QString url, qint64 maxChars = -1) const;
  // Repositories with the community topic, most stars first; `recommended`
  // when none was found. Never fails.
  QCoro::Task<CommunitySearch> fetchCommunity() const;
  static QList<CommunityRepoItem> recommended();

  // The search answer read into items, in the order given (tests use it too).
  static QList<CommunityRepoItem> parseSearchItems(const QVariant& answer);

  const QUrl& rawRoot() const { return rawRoot_; }
  const QUrl& apiRoot() const { return apiRoot_; }

 private:
  QUrl rawRoot_;
  QUrl apiRoot_;
};

}  // namespace zeb
