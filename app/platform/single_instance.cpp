#include "platform/single_instance.h"

#include "core/log.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <QCoroLocalSocket>
#include <QCoroTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zeb::platform {

namespace {

using std::chrono::milliseconds;

const QByteArray kShow = QByteArrayLiteral("show\n");
const QByteArray kShown = QByteArrayLiteral("ok\n");
// A request is one short line; a connection that sends more, or nothing for
// this long, is dropped.
constexpr qint64 kMaxRequest = 64;
constexpr int kConnectionMs = 5000;
// Between a taken lock and its program's socket: the holder may be about to
// listen, or ending.
constexpr milliseconds kRetry{100};

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// In the runtime folder (sockets belong there, and a home folder may be on a
// file system without them), named after the store's folder.
QString socketFor(const QString& folder) {
  const QByteArray key = QFileInfo(folder).canonicalFilePath().toUtf8();
  const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
         QStringLiteral("/zebnimo-") + QString::fromLatin1(hash.left(16)) + QStringLiteral(".sock");
}

milliseconds left(const QDeadlineTimer& deadline) {
  return milliseconds(qMax<qint64>(0, deadline.remainingTime()));
}

}  // namespace

SingleInstance::SingleInstance(QString storeFolder, QObject* parent)
    : QObject(parent), folder_(std::move(storeFolder)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
  if (lockFd_ >= 0) ::close(lockFd_);
}

QString SingleInstance::lockPath() const { return folder_ + QStringLiteral("/instance.lock"); }

QCoro::Task<SingleInstance::Role> SingleInstance::start(milliseconds bound) {
  QPointer<SingleInstance> self(this);
  const QDeadlineTimer deadline(bound);
  // An existing folder is only looked at: a later start writes nothing.
  QDir().mkpath(folder_);
  if (socketPath_.isEmpty()) socketPath_ = socketFor(folder_);
  while (true) {
    const Lock lock = claim();
    if (lock == Lock::Held) listen();
    if (lock != Lock::Taken) co_return Role::First;
    const bool shown = co_await askToShow(left(deadline));
    if (!self) co_return Role::Unanswered;
    if (shown) co_return Role::HandedOver;
    if (deadline.hasExpired()) co_return Role::Unanswered;
    co_await QCoro::sleepFor(kRetry);
    if (!self) co_return Role::Unanswered;
  }
}

SingleInstance::Lock SingleInstance::claim() {
  if (lockFd_ >= 0) return Lock::Held;
  const QByteArray path = QFile::encodeName(lockPath());
  // Opened, never written: the lock is the file's flock. Close-on-exec: a
  // child (the updater above all) must not keep the home held.
  const int fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    logWarning("main", QStringLiteral("no instance lock (") + lockPath() + QStringLiteral("): ") +
                           systemError());
    return Lock::Unavailable;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    const QString text = systemError();
    ::close(fd);
    if (error == EWOULDBLOCK) return Lock::Taken;
    logWarning("main",
               QStringLiteral("no instance lock (") + lockPath() + QStringLiteral("): ") + text);
    return Lock::Unavailable;
  }
  lockFd_ = fd;
  return Lock::Held;
}

void SingleInstance::listen() {
  if (server_) return;
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Holding the lock, a socket already there is one an ended program left.
  QLocalServer::removeServer(socketPath_);
  if (!server_->listen(socketPath_)) {
    logWarning("main", QStringLiteral("later starts cannot reach this program (") + socketPath_ +
                           QStringLiteral("): ") + server_->errorString());
    return;
  }
  connect(server_, &QLocalServer::newConnection, this, [this]() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) serve(socket);
  });
}

void SingleInstance::serve(QLocalSocket* socket) {
  connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  QTimer::singleShot(kConnectionMs, socket, [socket]() { socket->abort(); });
  connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
    if (!socket->canReadLine()) {
      if (socket->bytesAvailable() > kMaxRequest) socket->abort();
      return;
    }
    const QByteArray request = socket->readLine(kMaxRequest + 1);
    if (request == kShow) {
      emit showRequested();
      socket->write(kShown);
    }
    socket->disconnectFromServer();
  });
}

QCoro::Task<bool> SingleInstance::askToShow(milliseconds bound) {
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  // A refused or missing socket fails at once; only a full backlog waits.
  if (socket.state() == QLocalSocket::ConnectingState) {
    const bool connected = co_await qCoro(socket).waitForConnected(bound);
    if (!connected) co_return false;
  }
  if (socket.state() != QLocalSocket::ConnectedState) co_return false;
  socket.write(kShow);
  const QByteArray reply = co_await qCoro(socket).readLine(kMaxRequest, bound);
  co_return reply == kShown;
}

}  // namespace zeb::platform
