// Per-repository preferences, read from the store under
// "repo_pref_" + repository id + "_" + name. Nothing here writes them.
#pragma once

#include "core/storage/local_storage.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zeb {

class RepoPrefs : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("published by the boot")
 public:
  explicit RepoPrefs(QObject* parent = nullptr) : QObject(parent) {}
  // Set by the boot after construction.
  LocalStorage* storage = nullptr;

  // The store key of one preference; with an empty name, the prefix of all of
  // a repository's preferences.
  static QString keyFor(const QString& repoId, const QString& name);

  // Empty when none is stored.
  Q_INVOKABLE QString preferredLanguage(const QString& repoId) const;

 signals:
  void changed();
};

}  // namespace zeb
