// Handing an unpacked update to the updater that runs after the program has
// ended: on Linux the fixed script of the asset folder, started in a session
// of its own; on Windows a generated PowerShell script and its batch launcher.
// Also the desktop entries the update and the shortcut button write.
#pragma once

#include <QString>
#include <QStringList>

namespace zeb::platform {

struct LinuxUpdate {
  QString script;     // a copy of the asset script outside the installation
  QString appDir;     // the installation, resolved
  QString sourceDir;  // the unpacked new tree
  qint64 pid = 0;     // the process to wait for
  int waitMs = 20000;
  int startMs = 5000;  // how long the new program must keep running
  QString workDir;     // log, success marker, prepared entries
  QString autostartPath;
  QStringList shortcutPaths;
};

// The program and arguments that start the updater: setsid, sh, the script
// and its arguments, one value each.
QStringList linuxUpdaterCommand(const LinuxUpdate& update);
// Starts it detached; `error` tells why not.
bool startLinuxUpdater(const LinuxUpdate& update, QString* error);

// The menu and desktop entry for the program.
QString shortcutDesktopEntry(const QString& executable, const QString& workingDir);
// Where the entries go: the desktop folder and the applications folder.
QStringList shortcutPaths();

struct WindowsUpdate {
  QString appDir;
  QString sourceDir;
  QString exe;
  qint64 pid = 0;
  QString log;
  QString marker;
};

// The update script (.ps1, written as UTF-8) and the batch file that starts it.
QString windowsUpdateScript(const WindowsUpdate& update);
QString windowsUpdateLauncher(const QString& ps1Path);
// The -Command text that writes the desktop shortcut.
QString windowsShortcutCommand(const QString& link, const QString& target,
                               const QString& workingDir);

}  // namespace zeb::platform
