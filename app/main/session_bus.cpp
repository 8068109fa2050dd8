/*
 * Finds the address of the user's running session bus through the X display and exports it to this
 * process's environment. The search goes from user name and machine id to a selection atom, from
 * there to the window owning the selection, and then to the property on that window which holds
 * the address. A step that finds nothing ends the search with the environment untouched. It
 * borrows Qt's X connection, so the application object must exist first.
 */
#include "main/session_bus.h"

#include <QFile>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace zeb {

namespace {

// XCB allocates replies with malloc and leaves them to the caller, hence free as the deleter.
template <class T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

QString machineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    QFile f(QString::fromLatin1(path));
    if (f.open(QIODevice::ReadOnly)) {
      const QString id = QString::fromLatin1(f.readAll()).trimmed();
      if (!id.isEmpty()) return id;
    }
  }
  return {};
}

// The 1 asks for the atom only if it already exists, so looking for a bus registers no new name on
// the server.
xcb_atom_t existingAtom(xcb_connection_t* c, const QByteArray& name) {
  XcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, name.size(), name.constData()), nullptr),
      &std::free);
  return reply ? reply->atom : XCB_ATOM_NONE;
}

// The X selection under which dbus-launch registers a user's bus.
QString sessionBusSelection(const QString& user, const QString& machineId) {
  return QStringLiteral("_DBUS_SESSION_BUS_SELECTION_") + user + QLatin1Char('_') + machineId;
}

}  // namespace

void useDisplaySessionBus() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  const passwd* pw = getpwuid(getuid());
  const QString id = machineId();
  if (!c || !pw || id.isEmpty()) return;
  const xcb_atom_t selection =
      existingAtom(c, sessionBusSelection(QString::fromLocal8Bit(pw->pw_name), id).toLatin1());
  const xcb_atom_t addressAtom = existingAtom(c, "_DBUS_SESSION_BUS_ADDRESS");
  if (selection == XCB_ATOM_NONE || addressAtom == XCB_ATOM_NONE) return;
  XcbReply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
  if (!owner || owner->owner == XCB_WINDOW_NONE) return;
  // The length counts 32-bit units: 1024 of them allow an address of up to 4096 bytes.
  XcbReply<xcb_get_property_reply_t> property(
      xcb_get_property_reply(
          c, xcb_get_property(c, 0, owner->owner, addressAtom, XCB_ATOM_STRING, 0, 1024), nullptr),
      &std::free);
  if (!property || property->type != XCB_ATOM_STRING || property->format != 8) return;
  // The property's bytes carry no terminating zero, so the length goes with them.
  const QByteArray address(static_cast<const char*>(xcb_get_property_value(property.get())),
                           xcb_get_property_value_length(property.get()));
  if (!address.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", address);
}

}  // namespace zeb
