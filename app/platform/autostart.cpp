/*
 * Turns starting with the system on or off, and applyStartWithSystem is where the pieces meet. On
 * Windows it hands the arguments from windowsStartupRegArgs to the reg tool. Elsewhere it writes
 * or removes one desktop entry, whose text is built around the escaped program path. No state is
 * kept here: the registry value or the file is the setting.
 */
#include "platform/autostart.h"

#include "core/errors.h"
#include "core/storage/atomic_save.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <QCoroProcess>

namespace zeb::platform {

// Two passes whose order matters, since the second must also escape the backslashes that the first
// one adds. For /opt/a$b the first pass gives "/opt/a\$b" and the second "/opt/a\\$b"; a single
// backslash in the path ends up as four.
QString desktopExecValue(const QString& executable) {
  // Inside double quotes, `"`, `` ` ``, `$` and `\` take a backslash.
  QString quoted;
  for (const QChar c : executable) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
        c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    quoted += c;
  }
  // The enclosing quotes go on after the loop, which would otherwise put a backslash before them.
  quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
  // Then the value is a string: its backslashes and control characters are escaped again.
  QString out;
  for (const QChar c : quoted) {
    if (c == QLatin1Char('\\'))
      out += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\n'))
      out += QStringLiteral("\\n");
    else if (c == QLatin1Char('\t'))
      out += QStringLiteral("\\t");
    else if (c == QLatin1Char('\r'))
      out += QStringLiteral("\\r");
    else if (c == QLatin1Char('%'))
      out += QStringLiteral("%%");
    else
      out += c;
  }
  return out;
}

QString autostartDesktopEntry(const QString& executable) {
  // The path is inserted by a single arg() call, so percent signs in it are not taken for further
  // placeholders.
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=ZEB Nimo\n"
             "Exec=%1\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n")
      .arg(desktopExecValue(executable));
}

QString autostartEntryPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored like an empty one, as it would depend on the working
  // directory.
  if (base.isEmpty() || !QDir::isAbsolutePath(base))
    base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/autostart/zebnimo.desktop");
}

QStringList windowsStartupRegArgs(bool on, const QString& executable) {
  // Backslashes on every system, so the line tested here is the one Windows runs.
  const QString key = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  // The /f flag keeps reg from asking before it overwrites or deletes, a question nobody could
  // answer here.
  if (on)
    return {QStringLiteral("add"),
            key,
            QStringLiteral("/v"),
            QStringLiteral("ZebNimoDesktop"),
            QStringLiteral("/t"),
            QStringLiteral("REG_SZ"),
            QStringLiteral("/d"),
            QLatin1Char('"') + QString(executable).replace(QLatin1Char('/'), QLatin1Char('\\')) +
                QLatin1Char('"'),
            QStringLiteral("/f")};
  return {QStringLiteral("delete"), key, QStringLiteral("/v"), QStringLiteral("ZebNimoDesktop"),
          QStringLiteral("/f")};
}

QCoro::Task<void> applyStartWithSystem(bool on, const QString& executable) {
#ifdef Q_OS_WIN
  QProcess process;
  const QStringList args = windowsStartupRegArgs(on, executable);
  process.start(QStringLiteral("reg"), args);
  const bool started = co_await qCoro(process).waitForStarted();
  if (!started) throw Error(process.errorString());
  co_await qCoro(process).waitForFinished();  // the exit code is not examined
#else
  const QString path = autostartEntryPath();
  // Switching off when no entry exists is a success; only a file that is there and cannot be
  // removed throws.
  if (on) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
      throw Error(QStringLiteral("cannot create ") + path);
    // saveAtomically reports by text: an empty result means the entry was saved.
    const QString failure = saveAtomically(path, autostartDesktopEntry(executable).toUtf8());
    if (!failure.isEmpty()) throw Error(failure);
  } else if (QFileInfo::exists(path) && !QFile::remove(path)) {
    throw Error(QStringLiteral("cannot remove ") + path);
  }
  co_return;
#endif
}

}  // namespace zeb::platform
