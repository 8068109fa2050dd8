#include "core/storage/atomic_save.h"

#include "core/reasons.h"

#include <cerrno>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace zeb {

bool AtomicSave::fail() {
  error_ = systemReason(file_.errorString());
  file_.cancelWriting();
  return false;
}

bool AtomicSave::write(const QByteArray& bytes) {
  if (!file_.open(QIODevice::WriteOnly)) return fail();
  errno = 0;
  const bool flushed = file_.write(bytes) == bytes.size() && file_.flush();
#ifdef Q_OS_UNIX
  // A file system that allocates late reports a full disk only here.
  const bool synced = flushed && ::fsync(file_.handle()) == 0;
#else
  const bool synced = flushed;
#endif
  if (!synced) {
    if (errno == 0) return fail();
    // Qt's text for a failed buffered flush is "Unknown error"; the system's says why.
    error_ = systemReason(qt_error_string(errno));
    file_.cancelWriting();
    return false;
  }
  written_ = true;
  return true;
}

bool AtomicSave::commit() {
  if (!written_) {
    if (error_.isEmpty()) error_ = QStringLiteral("nada escrito");
    file_.cancelWriting();
    return false;
  }
  if (!file_.commit()) {
    error_ = systemReason(file_.errorString());
    return false;
  }
  return true;
}

QString saveAtomically(const QString& path, const QByteArray& bytes) {
  AtomicSave save(path);
  if (!save.write(bytes) || !save.commit()) return save.error();
  return {};
}

}  // namespace zeb
