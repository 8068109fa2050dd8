/*
 * Builds the store keys of per-repository preferences and reads the preferred language, which is
 * empty while no store is set.
 */
#include "data/services/repo_prefs.h"

namespace zeb {

QString RepoPrefs::keyFor(const QString& repoId, const QString& name) {
  return QStringLiteral("repo_pref_") + repoId + u'_' + name;
}

QString RepoPrefs::preferredLanguage(const QString& repoId) const {
  if (!storage) return QString();
  return storage->getString(keyFor(repoId, QStringLiteral("pref_lang"))).value_or(QString());
}

}  // namespace zeb
