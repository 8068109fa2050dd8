// Requests to switch the launcher's tab from anywhere in the module, and the
// open counts that order the home tab's repository grid.
#pragma once

#include <QMap>
#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace zeb {

// An optional tab index that announces every change of its value.
class TabRequest : public QObject {
  Q_OBJECT
 public:
  std::optional<int> value() const { return value_; }
  void set(std::optional<int> v) {
    value_ = v;
    emit changed();
  }
 signals:
  void changed();

 private:
  std::optional<int> value_;
};

class LauncherNav {
 public:
  // The launcher takes a request and empties the value again, so the same
  // index can be asked for twice in a row.
  static TabRequest& goToTab();
};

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
  // Tests: a fresh run.
  static void resetForTesting();

 private:
  static QCoro::Task<void> save();
};

}  // namespace zeb
