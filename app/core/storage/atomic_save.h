// Saving a file whole or not at all. The bytes go to a temporary file beside
// the target, which replaces the old file only once every byte has been
// written, flushed and synced; on any failure the temporary file is removed
// and the old file stays as it was. QSaveFile alone is not enough: in Qt 6.4
// its commit() renames after a buffered flush that failed (a full disk), so
// a cut-off file would replace a good one.
#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>

namespace zeb {

// The save in its steps, for a caller that decides between writing and
// renaming (the store drops a write that a newer one has overtaken).
class AtomicSave {
 public:
  explicit AtomicSave(const QString& path) : file_(path) {}
  // Opens the temporary file and writes, flushes and syncs the bytes; false
  // (see error()) when any of it failed.
  bool write(const QByteArray& bytes);
  // Replaces the old file; false when anything failed, then the old file stays.
  bool commit();
  // Drops the temporary file; the old one stays.
  void cancel() { file_.cancelWriting(); }
  QString error() const { return error_; }

 private:
  bool fail();
  QSaveFile file_;
  QString error_;
  bool written_ = false;
};

// The whole save; the error text, empty when the file holds `bytes`.
QString saveAtomically(const QString& path, const QByteArray& bytes);

}  // namespace zeb
