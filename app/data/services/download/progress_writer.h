// How far each part of a ranged run is: parts/progress.json.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace zeb::dl {

// One record of fixed length, written over itself after every piece of data
// the parts write, so that it never claims a byte the data file does not
// hold and a kill loses only what was in flight. A write of less than a page
// at its start is never torn by a kill, and a full disk never refuses it, as
// it takes no new space. Not synced: a kill keeps what the system was given.
class ProgressFile {
 public:
  // What the record at `path` says for `parts` parts; empty when it says
  // nothing usable.
  static QList<qint64> read(const QString& path, int parts);
  // Opens (or makes) `path` with the record `have`; false when it cannot.
  bool open(const QString& path, const QList<qint64>& have);
  // Writes part `i`'s count, `n`, into the record.
  void save(int i, qint64 n);
  QString errorString() const { return file_.errorString(); }

 private:
  QFile file_;
  QByteArray text_;
};

}  // namespace zeb::dl
