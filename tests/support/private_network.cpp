/*
 * Moves the calling process into new network and mount namespaces, brings up the loopback there
 * and lays its own file over /etc/hosts. The unshare has to come first, because both helpers
 * change whatever namespaces the process is in at the time. A step that fails ends the sequence
 * with false.
 */
#include "support/private_network.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zeb::test {

namespace {

bool loopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
  // SIOCSIFFLAGS replaces the whole flag set, so the two bits are added to the flags just read.
  req.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
  ::close(fd);
  return ok;
}

bool hostsFile(const QList<QPair<QString, QString>>& hosts) {
  QByteArray text = "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n";
  for (const auto& h : hosts) text += h.first.toUtf8() + ' ' + h.second.toUtf8() + '\n';
  // mkstemp writes the chosen name into this array, and mount and unlink then use it.
  char path[] = "/tmp/zeb-hosts-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
  ::fchmod(fd, 0644);
  ::close(fd);
  // The file stays reachable through the mount alone.
  const bool mounted = written && ::mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
  ::unlink(path);
  return mounted;
}

}  // namespace

bool enterPrivateNetwork(const QList<QPair<QString, QString>>& hosts) {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
  // Mounts made here must not reach the parent namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return loopbackUp() && hostsFile(hosts);
}

}  // namespace zeb::test
