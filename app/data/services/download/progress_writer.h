// A ranged run's progress file, saved off the UI thread.
#pragma once

#include <QByteArray>
#include <QFutureWatcher>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace zeb::dl {

// Writes a ranged run's progress file over itself in one write of less than
// a page, padded to its old length: a kill never tears it (a write within a
// page is all or nothing) and a full disk never refuses it, since it takes no
// new space, so even a run the disk stopped saves where its parts stood.
// Runs on a worker.
bool writeProgressFile(const QString& path, const QByteArray& text);

// Saves a ranged run's progress off the UI thread, one write at a time: a
// save asked for while one runs follows it with the newest text.
class ProgressWriter {
 public:
  explicit ProgressWriter(QString path);
  void save(QByteArray text);
  // Waits until every save asked for has been written (or failed).
  QCoro::Task<void> flush();

 private:
  void start();
  QString path_;
  QFutureWatcher<bool> watcher_;
  std::optional<QByteArray> pending_;
};

}  // namespace zeb::dl
