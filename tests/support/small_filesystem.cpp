/*
 * Mounts a size-limited tmpfs over a temporary folder and fills it up, so that tests can meet a
 * full disk. enterPrivateMountNamespace() must have succeeded before a SmallFilesystem is made:
 * without the flag it sets, the constructor mounts nothing, ok() is false and fill() refuses.
 */
#include "support/small_filesystem.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace zeb::test {

namespace {

bool g_private = false;

QString systemError(const char* what) {
  return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
}

}  // namespace

bool enterPrivateMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Mounts made here must not reach the parent namespace.
  g_private = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return g_private;
}

SmallFilesystem::SmallFilesystem(qint64 bytes) {
  if (!g_private) {
    error_ =
        QStringLiteral("no private mount namespace (needs root and enterPrivateMountNamespace)");
    return;
  }
  const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
  if (::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.constData()) != 0) {
    error_ = systemError("mount tmpfs");
    return;
  }
  mounted_ = true;
}

SmallFilesystem::~SmallFilesystem() {
  // Runs before `dir_` removes its folder, which could not be deleted while mounted on. Detaching
  // works even if a file in it is still open.
  if (mounted_) ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
}

bool SmallFilesystem::fill(qint64 freeBytes) {
  if (!mounted_) return false;
  const int fd =
      ::open(QFile::encodeName(fillerPath()).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return false;
  const QByteArray page(4096, 'f');
  while (::write(fd, page.constData(), page.size()) > 0) {
  }
  // Read at once, since the calls below may change errno.
  const bool full = errno == ENOSPC;
  // With `freeBytes` at 6000 the division gives 1, so the filler shrinks by 4096 bytes.
  const off_t size = ::lseek(fd, 0, SEEK_END);
  // tmpfs counts whole pages: shrinking the filler frees exactly that many.
  const bool shrunk = size >= freeBytes && ::ftruncate(fd, size - (freeBytes / 4096) * 4096) == 0;
  ::close(fd);
  return full && shrunk;
}

void SmallFilesystem::release() { QFile::remove(fillerPath()); }

}  // namespace zeb::test
