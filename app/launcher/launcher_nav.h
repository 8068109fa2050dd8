// The open counts that order the home tab's repository grid, and (from
// core/navigation) the requests to switch the launcher's tab.
#pragma once

#include "core/test_hooks.h"
#include "core/navigation/tab_request.h"

#include <QMap>
#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace zeb {

// How often each repository was opened from the launcher, stored under
// "repo_open_counts_v1" as "id:count" strings; read once per run.
class RepoUsage {
 public:
  static inline const QString kKey = QStringLiteral("repo_open_counts_v1");

  static QCoro::Task<void> load();
  static QCoro::Task<void> record(QString id);
  static int count(const QString& id);

  // The stored elements as (id, count) in their order; a later id replaces
  // an earlier one's count.
  static QList<std::pair<QString, int>> parse(const QStringList& elements);
  static bool loaded();
#if ZEB_HOOKS
  // Tests: a fresh run.
  static void resetForTesting();
#endif

 private:
  static QCoro::Task<void> save();
};

}  // namespace zeb
