// This process's threads and open file descriptors, read from /proc: what a
// leak of engines or connections shows in.
#pragma once

#include <QDir>
#include <QFile>

namespace zeb::test {

inline int threadCount() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
  return -1;
}

inline int fdCount() {
  return QDir(QStringLiteral("/proc/self/fd"))
      .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
      .size();
}

}  // namespace zeb::test
