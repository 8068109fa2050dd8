// Two running programs in one watch-party room, for the test and the
// benchmark that watch both: each in a home of its own with a prepared store
// (an installed repository whose addon serves a series from the loopback
// media server, the backend's address and a party identity), each entering
// the room through its rooms tab, each party engine read and driven through
// libmpv's JSON socket (ZEB_TEST_ENGINE_IPC_DIR).
#pragma once

#include "support/http_test_server.h"
#include "support/party_backend_fixture.h"
#include "support/party_test_users.h"

#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace zeb::test {

// The JSON socket of a program's newest party engine.
class EngineSocket {
 public:
  explicit EngineSocket(QString dir) : dir_(std::move(dir)) {}
  // A property's value; nothing when no engine answers.
  std::optional<QVariant> get(const QString& property);
  bool command(const QVariantList& args);
  // Forgets the connection, so the next request finds the newest engine.
  void reconnect() { socket_.reset(); }

 private:
  bool ensure();
  std::optional<QVariant> request(const QVariantList& command);
  QString dir_;
  std::unique_ptr<QLocalSocket> socket_;
  int generation_ = -1;
  qint64 nextId_ = 1;
  QByteArray pending_;
};

struct PartyProgram {
  QString name;
  std::unique_ptr<PartyUser> user;  // the program's identity, as a service of the test
  QTemporaryDir home;
  QProcess process;
  std::unique_ptr<EngineSocket> engine;
  QString window;  // X window id
  QString output() { return QString::fromUtf8(process.readAll()); }
};

class PartyPrograms {
 public:
  // Episodes 1 and 2 of a series, the first `episodeSeconds` long, the
  // second 30 s shorter (so its engine tells them apart), at `fps` frames a
  // second: positions move in steps of one frame.
  explicit PartyPrograms(int episodeSeconds = 120, int fps = 10);
  ~PartyPrograms();

  bool ok() const { return error_.isEmpty(); }
  QString error() const { return error_; }

  // Starts both, the host hosting a new room of episode 1, each entering it
  // by its code in the rooms tab; the host's identity accepts the guest.
  // False (with error()) when a step does not come.
  bool enterRoom();

  // Both engines' positions in seconds, read back to back (the host's is the
  // mean of a read before and after the guest's).
  std::optional<std::pair<double, double>> positions();
  // |host - guest| in seconds, or nothing.
  std::optional<double> drift();

  // The host changes episode through its room panel; true when its engine
  // opened the new one.
  bool hostChangesEpisode(int episode);
  // `from`, the room's host, hands it to the other program with "Ceder host
  // y salir" (its back action, then the only member offered); true when its
  // member row is gone and the other's row is the host's.
  bool handOver(PartyProgram& from);
  // `p` enters the room again by its code in the rooms tab and is accepted
  // (the room is private); true once its new engine has opened.
  bool enterAgain(PartyProgram& p);
  // Its member row is ready and its engine has a stream open.
  bool ready(PartyProgram& p);

  bool clickAt(PartyProgram& p, int x, int y);
  bool typeInto(PartyProgram& p, const QString& text);

  PartyBackendFixture backend;
  HttpTestServer media;
  PartyProgram host, guest;
  PartyRoom room;
  int episodeSeconds;

 private:
  bool prepare(PartyProgram& p);
  bool start(PartyProgram& p);
  bool enterByCode(PartyProgram& p, const std::function<bool()>& entered);
  bool raise(PartyProgram& p);

  QTemporaryDir mediaDir_;
  QString error_;
};

// Waits turning the event loop (the media server lives on this thread).
bool waitUntilFor(const std::function<bool()>& done, int ms);

}  // namespace zeb::test
