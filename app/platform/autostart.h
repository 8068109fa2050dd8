// Starting with the system: an XDG autostart entry on Linux, the per-user
// Run value of the registry on Windows.
#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

namespace zeb::platform {

// The Exec value for one program path, quoted and escaped by the Desktop
// Entry rules (argument quoting, then string escaping, "%" doubled).
QString desktopExecValue(const QString& executable);
// The whole autostart entry for the program.
QString autostartDesktopEntry(const QString& executable);
// $XDG_CONFIG_HOME/autostart/zebnimo.desktop (~/.config when unset).
QString autostartEntryPath();

// The `reg` arguments that add (on) or delete (off) the Run value.
QStringList windowsStartupRegArgs(bool on, const QString& executable);

// Registers or unregisters the program; throws when that cannot be done.
QCoro::Task<void> applyStartWithSystem(bool on, const QString& executable);

}  // namespace zeb::platform
