// Keeps the screen from blanking while a video plays. On Linux it asks the
// session's org.freedesktop.ScreenSaver; without a session bus (Xvfb, a bare
// console) every call does nothing after one log line.
#pragma once

#include <QObject>
#include <QString>

namespace zeb {

class WakeLock : public QObject {
  Q_OBJECT
 public:
  explicit WakeLock(QObject* parent = nullptr) : QObject(parent) {}
  ~WakeLock() override = default;

  // Takes the lock; a second enable while it is held changes nothing.
  virtual void enable() = 0;
  virtual void disable() = 0;
  virtual bool held() const = 0;

  // The system's lock for this program.
  static WakeLock* createSystem(QObject* parent = nullptr);
};

class ScreenSaverWakeLock : public WakeLock {
  Q_OBJECT
 public:
  explicit ScreenSaverWakeLock(QObject* parent = nullptr) : WakeLock(parent) {}
  ~ScreenSaverWakeLock() override;

  void enable() override;
  void disable() override;
  bool held() const override { return cookie_ != 0 || pending_; }

 private:
  bool busAvailable();

  quint32 cookie_ = 0;
  bool pending_ = false;
  bool releaseWhenGranted_ = false;
};

}  // namespace zeb
