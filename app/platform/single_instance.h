// One program per home. The first start on a home holds a lock file beside
// its store (flock, so the kernel lets go when the process ends, however it
// ends) and listens on a local socket in the user's runtime folder, named
// after the store's folder. A later start on the same home finds the lock
// taken, asks that program to show its window and ends without touching the
// home. Programs on other homes never meet.
#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>

class QLocalServer;
class QLocalSocket;

namespace zeb::platform {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Role {
    First,       // this process holds the home
    HandedOver,  // the program holding it was asked to show its window
    Unanswered,  // the home is held, and its program did not answer
  };

  // How long a later start waits for the first program's answer.
  static constexpr std::chrono::milliseconds kAnswerBound{10000};

  // `storeFolder`: the home's store folder, which keys the lock and the socket.
  explicit SingleInstance(QString storeFolder, QObject* parent = nullptr);
  ~SingleInstance() override;

  QCoro::Task<Role> start(std::chrono::milliseconds bound = kAnswerBound);

  QString lockPath() const;
  // The socket's path in the runtime folder; empty before start().
  QString socketPath() const { return socketPath_; }

 signals:
  // A later start on this home asked for the window.
  void showRequested();

 private:
  enum class Lock { Held, Taken, Unavailable };
  Lock claim();
  void listen();
  void serve(QLocalSocket* socket);
  QCoro::Task<bool> askToShow(std::chrono::milliseconds bound);

  QString folder_;
  QString socketPath_;
  int lockFd_ = -1;
  QLocalServer* server_ = nullptr;
};

}  // namespace zeb::platform
