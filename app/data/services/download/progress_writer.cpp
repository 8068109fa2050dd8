#include "data/services/download/progress_writer.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroSignal>

#include <utility>

namespace zeb::dl {

bool writeProgressFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  if (!f.open(QIODevice::ReadWrite | QIODevice::Unbuffered | QIODevice::ExistingOnly)) return false;
  QByteArray padded = text;
  if (f.size() > padded.size()) padded.append(f.size() - padded.size(), ' ');
  return f.write(padded) == padded.size();
}

ProgressWriter::ProgressWriter(QString path) : path_(std::move(path)) {
  QObject::connect(&watcher_, &QFutureWatcherBase::finished, &watcher_, [this]() {
    if (pending_) start();
  });
}

void ProgressWriter::save(QByteArray text) {
  pending_ = std::move(text);
  if (!watcher_.isRunning()) start();
}

QCoro::Task<void> ProgressWriter::flush() {
  while (watcher_.isRunning() || pending_) {
    if (!watcher_.isRunning()) start();
    co_await qCoro(&watcher_, &QFutureWatcherBase::finished);
  }
}

void ProgressWriter::start() {
  const QByteArray text = *std::exchange(pending_, std::nullopt);
  watcher_.setFuture(QtConcurrent::run(writeProgressFile, path_, text));
}

}  // namespace zeb::dl
