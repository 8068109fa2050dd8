/*
 * Finds the processes that belong to this program and ends them. listProcesses takes a snapshot
 * from /proc, relatedProcesses picks from such a list without touching the system, and
 * endProcesses signals the chosen ids and waits for them. The selection lists descendants before
 * their ancestors, and the signals go out in list order.
 */
#include "platform/processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <QCoroTimer>

#include <chrono>

#ifndef Q_OS_WIN
#include <signal.h>
#include <sys/stat.h>
#endif

namespace zeb::platform {

namespace {

// Appends after the recursion, so children come before their parent: with 20 under the root and 30
// under 20, out receives 30, then 20. The seen set ends the recursion if the parent links form a
// loop.
void addDescendants(const QMultiHash<qint64, qint64>& children, qint64 root, QList<qint64>& out,
                    QSet<qint64>& seen) {
  for (qint64 child : children.values(root)) {
    if (seen.contains(child)) continue;
    seen.insert(child);
    addDescendants(children, child, out, seen);
    out.append(child);
  }
}

#ifndef Q_OS_WIN
// Alive and not a zombie waiting to be reaped.
bool running(qint64 pid) {
  // Signal 0 delivers nothing and only tests whether the process can be signalled.
  if (::kill(pid_t(pid), 0) != 0) return false;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  // The process name stands in parentheses and may itself contain spaces or a closing one, so the
  // last one marks its end. The state letter follows after one space, hence close + 2.
  const qsizetype close = text.lastIndexOf(')');
  return close < 0 || text.mid(close + 2, 1) != "Z";
}
#endif

}  // namespace

QList<qint64> relatedProcesses(const QList<ProcessInfo>& all, qint64 self, qint64 uid,
                               const QString& installExecutable) {
  QMultiHash<qint64, qint64> children;
  QHash<qint64, ProcessInfo> byPid;
  for (const ProcessInfo& p : all) {
    byPid.insert(p.pid, p);
    // A process listed as its own parent would otherwise become its own child.
    if (p.pid != p.ppid) children.insert(p.ppid, p.pid);
  }
  QList<qint64> out;
  // Seeding the set with self keeps this process out of the result, even where its own executable
  // matches in the second search.
  QSet<qint64> seen{self};
  addDescendants(children, self, out, seen);
  if (installExecutable.isEmpty()) return out;
  for (const ProcessInfo& p : all) {
    // The second search finds copies that are not our descendants: same user, same executable, and
    // not already collected.
    if (seen.contains(p.pid) || p.uid != uid || p.executable != installExecutable) continue;
    seen.insert(p.pid);
    QList<qint64> tree;
    addDescendants(children, p.pid, tree, seen);
    // Descendants of such a copy may run as another user; those are dropped here, although they
    // stay marked as seen.
    for (qint64 pid : tree)
      if (byPid.value(pid).uid == uid) out.append(pid);
    out.append(p.pid);
  }
  return out;
}

QList<ProcessInfo> listProcesses() {
  QList<ProcessInfo> out;
#ifndef Q_OS_WIN
  const QStringList entries =
      QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& name : entries) {
    bool ok = false;
    const qint64 pid = name.toLongLong(&ok);
    // Only the numeric entries of /proc are processes.
    if (!ok) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A process may end between the listing and this read, so a failed open just skips it.
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) continue;
    // After the name, field 0 is the state and field 1 the parent id: "S 12 ..." gives 12.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 2) continue;
    ProcessInfo p;
    p.pid = pid;
    p.ppid = fields[1].toLongLong();
    struct stat st {};
    if (::stat(QFile::encodeName(QStringLiteral("/proc/%1").arg(pid)).constData(), &st) == 0)
      p.uid = st.st_uid;
    p.executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath();
    out.append(p);
  }
#endif
  return out;
}

QString installExecutable() {
#ifdef Q_OS_WIN
  const QString name = QStringLiteral("zebnimo.exe");
#else
  const QString name = QStringLiteral("zebnimo");
#endif
  const QFileInfo info(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name);
  // Canonical, so that it compares equal to the resolved exe links from listProcesses; when empty,
  // relatedProcesses skips its second search.
  return info.isFile() ? info.canonicalFilePath() : QString();
}

QCoro::Task<void> endProcesses(QList<qint64> pids, int timeoutMs) {
#ifndef Q_OS_WIN
  // Everyone is asked to quit first, then polled every 50 ms, so the wait ends early once all are
  // gone.
  for (qint64 pid : pids) ::kill(pid_t(pid), SIGTERM);
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    bool any = false;
    for (qint64 pid : pids) any = any || running(pid);
    if (!any) co_return;
    co_await QCoro::sleepFor(std::chrono::milliseconds(50));
  }
  // Checked again right before the kill, so that only those still running after the time limit are
  // forced.
  for (qint64 pid : pids)
    if (running(pid)) ::kill(pid_t(pid), SIGKILL);
#else
  Q_UNUSED(pids);
  Q_UNUSED(timeoutMs);
  co_return;
#endif
}

}  // namespace zeb::platform
