/*
 * Holds a screen-saver inhibition over D-Bus without blocking the caller. Enabling sends an
 * asynchronous Inhibit and keeps the cookie from its reply; disabling hands that cookie back with
 * UnInhibit. Between request and reply there is no cookie yet, so a disable in that gap only
 * leaves a mark, which the reply handler acts on.
 */
#include "platform/wake_lock.h"

#include "core/log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace zeb {

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

// Shared by every lock in the process, so the missing bus is logged once and not at each enable.
bool& noBusLogged() {
  static bool logged = false;
  return logged;
}

void uninhibit(quint32 cookie) {
  auto msg = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
  msg << cookie;
  QDBusConnection::sessionBus().asyncCall(msg);
}
}  // namespace

WakeLock* WakeLock::createSystem(QObject* parent) { return new ScreenSaverWakeLock(parent); }

ScreenSaverWakeLock::~ScreenSaverWakeLock() {
  if (cookie_ != 0) uninhibit(cookie_);
}

bool ScreenSaverWakeLock::busAvailable() {
  if (QDBusConnection::sessionBus().isConnected()) return true;
  if (!noBusLogged()) {
    noBusLogged() = true;
    logWarning("WakeLock", QStringLiteral("sin bus de sesión; la pantalla puede apagarse"));
  }
  return false;
}

void ScreenSaverWakeLock::enable() {
  // Runs before the early return, so that enable, disable, enable during one pending request ends
  // with the lock kept.
  releaseWhenGranted_ = false;
  if (cookie_ != 0 || pending_ || !busAvailable()) return;
  auto msg = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
  msg << QStringLiteral("ZEB Nimo") << QStringLiteral("Reproduciendo vídeo");
  pending_ = true;
  // The watcher is a child of this lock and goes with it, so the handler cannot run on a destroyed
  // object.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(msg), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    pending_ = false;
    QDBusPendingReply<quint32> reply = *w;
    if (reply.isError()) {
      logWarning("WakeLock", QStringLiteral("Inhibit: ") + reply.error().message());
      return;
    }
    if (releaseWhenGranted_) {
      releaseWhenGranted_ = false;
      uninhibit(reply.value());
      return;
    }
    cookie_ = reply.value();
  });
}

void ScreenSaverWakeLock::disable() {
  if (pending_) {
    releaseWhenGranted_ = true;
    return;
  }
  if (cookie_ == 0) return;
  uninhibit(cookie_);
  cookie_ = 0;
}

}  // namespace zeb
