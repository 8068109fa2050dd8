// Ending the processes that belong to this program at exit: its own
// children, then other copies of this installation run by the same user.
#pragma once

#include <QList>
#include <QString>

#include <QCoroTask>

namespace zeb::platform {

struct ProcessInfo {
  qint64 pid = 0;
  qint64 ppid = 0;
  qint64 uid = -1;
  QString executable;  // resolved path; empty when unreadable
};

// The processes to end, from a snapshot: every descendant of `self`, then
// every process of user `uid` whose executable is `installExecutable`
// (never `self`), with its descendants of the same user. Children before
// parents.
QList<qint64> relatedProcesses(const QList<ProcessInfo>& all, qint64 self, qint64 uid,
                               const QString& installExecutable);

// A snapshot of the system's processes (Linux: /proc).
QList<ProcessInfo> listProcesses();

// This installation's host program, resolved; empty when absent.
QString installExecutable();

// Asks each process to end, and forces those still there after `timeoutMs`.
QCoro::Task<void> endProcesses(QList<qint64> pids, int timeoutMs);

}  // namespace zeb::platform
