// What a folder holds, to show that something wrote nothing there: one line
// per file (sub-folders included) with its size, change time and inode, so
// a write of any kind, or an atomic replace, changes its line.
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>

namespace zeb::test {

inline QStringList fileStates(const QString& dir) {
  QStringList out;
  QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    out << QStringLiteral("%1 %2 %3.%4 %5")
               .arg(path)
               .arg(st.st_size)
               .arg(st.st_ctim.tv_sec)
               .arg(st.st_ctim.tv_nsec)
               .arg(st.st_ino);
  }
  out.sort();
  return out;
}

// The lines of `after` that `before` lacks, and those gone ("gone: ...").
inline QStringList changedStates(const QStringList& before, const QStringList& after) {
  QStringList changed;
  for (const QString& line : after)
    if (!before.contains(line)) changed << line;
  for (const QString& line : before)
    if (!after.contains(line)) changed << QStringLiteral("gone: ") + line;
  return changed;
}

}  // namespace zeb::test
