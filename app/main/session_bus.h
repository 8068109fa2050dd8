#pragma once

namespace zeb {

// With no session bus in the environment, libdbus starts `dbus-launch` the
// first time anything asks for the bus (Qt's accessibility bridge does, as
// the window is shown), at every start, to find the bus registered on the X
// display (and to start one when there is none). This reads that
// registration itself and puts the bus's address in the environment, so no
// process is started; without one registered, nothing changes.
void useDisplaySessionBus();

}  // namespace zeb
