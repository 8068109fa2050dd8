#pragma once

#include <QString>

namespace zeb {

// With no session bus in the environment, libdbus starts `dbus-launch` the
// first time anything asks for the bus (Qt's accessibility bridge does, as
// the window is shown), and dbus-launch only looks up the bus already
// registered on the X display. This reads that registration itself and puts
// the bus's address in the environment, so no process is started; without
// one registered, nothing changes.
void useDisplaySessionBus();

// The X selection under which dbus-launch registers a user's bus.
QString sessionBusSelection(const QString& user, const QString& machineId);

}  // namespace zeb
