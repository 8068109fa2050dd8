/*
 * Plays a watch party with two real program windows, clicking and typing through xdotool as a
 * person would. Results are not read from the screen: they come from SQL on the party backend and
 * from each program's libmpv socket. enterRoom has to succeed first, because it fills the stores,
 * starts host and guest in that order and sets the room, windows and sockets that the later
 * actions use. Both programs share one pointer and keyboard focus, so an action brings its window
 * to the front before it acts. The media server lives in this process, so the longer waits keep
 * the event loop running to let it answer.
 */
#include "support/party_programs.h"

#include "core/json/json.h"
#include "core/storage/key_value_store.h"
#include "data/services/party/party_config.h"
#include "data/services/repo_manager.h"
#include "platform/video/test_media.h"
#include "support/program_store.h"
#include "support/program_window.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <cmath>

namespace zeb::test {

namespace {

// The installed repository, its saved configuration and the room must carry the same id, or the
// program could not match the room to its add-on.
const QString kRepoId = QStringLiteral("party.series");

// A series of two episodes whose streams are files of the media server.
const char* const kAddon = R"JS(
module.exports = {
  getMeta: function (id) {
    return Promise.resolve({ id: id, title: 'Serie de prueba', type: 'series',
      seasons: [{ number: 1, episodes: [{ number: 1, title: 'Uno' }, { number: 2, title: 'Dos' }] }] });
  },
  getStreams: function (id, type, season, episode) {
    var base = globalThis.__orvaneConfig.current.base;
    return Promise.resolve([{ name: 'Servidor 1', language: 'es', url: base + '/ep' + episode + '.mp4' }]);
  }
};
)JS";

// Where the launcher and the party page put what the test clicks, in a
// 1280x720 window.
constexpr int kSalasTabX = 80, kSalasTabY = 223;
// Pixels from the window's own top left corner, as clickAt moves the pointer relative to the
// window. A change of layout or window size makes them miss.
constexpr int kCodeFieldX = 358, kCodeFieldY = 196;
constexpr int kRoomTabX = 1222, kRoomTabY = 55;
constexpr int kEpisodeEntryX = 1047, kEpisodeEntryY = 312;
constexpr int kEpisodeRowX = 517, kFirstEpisodeRowY = 300;
constexpr int kHandOverX = 649, kHandOverY = 408;
constexpr int kFirstMemberX = 502, kFirstMemberY = 393;

// Gives the trimmed standard output and ignores the exit code, so a failed or timed-out command
// may look like an empty answer.
QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished();
  }
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// True only for exit code 0 within 10 s, so a missing xdotool or a focus change that never comes
// counts as a failure.
bool xdo(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  return p.waitForFinished(10000) && p.exitCode() == 0;
}

}  // namespace

// Tests the condition before the deadline, so it runs at least once and gets a last look after the
// final round of events. With a condition that is always false this is a plain pause that still
// serves events, which is how the fixed delays below are made.
bool waitUntilFor(const std::function<bool()>& done, int ms) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// --- the engine's socket -------------------------------------------------------

bool EngineSocket::ensure() {
  // The newest engine's socket: older ones go with their engines.
  int newest = -1;
  const QRegularExpression re(QStringLiteral("^party-(\\d+)\\.sock$"));
  // Qt lists sockets as system files, so without QDir::System none would be found.
  for (const QString& f : QDir(dir_).entryList(QDir::System | QDir::Files)) {
    const auto m = re.match(f);
    // Compared as numbers: party-10.sock is newer than party-9.sock, although it sorts before it
    // by name.
    if (m.hasMatch()) newest = std::max(newest, m.captured(1).toInt());
  }
  if (newest < 0) return false;
  // A live connection is kept only while no newer socket has appeared; otherwise queries would go
  // on reaching an engine that has been replaced.
  if (socket_ && generation_ == newest && socket_->state() == QLocalSocket::ConnectedState)
    return true;
  socket_ = std::make_unique<QLocalSocket>();
  socket_->connectToServer(dir_ + QStringLiteral("/party-%1.sock").arg(newest));
  if (!socket_->waitForConnected(1000)) {
    socket_.reset();
    return false;
  }
  generation_ = newest;
  // Half a line left from the old connection would be glued to the first reply of the new one and
  // spoil its JSON.
  pending_.clear();
  return true;
}

// Sends one JSON line and blocks up to 2 s for the reply with the same id. An empty result stands
// for no socket, no answer or an error from libmpv, such as a property that is not available yet;
// callers poll on it.
std::optional<QVariant> EngineSocket::request(const QVariantList& command) {
  if (!ensure()) return std::nullopt;
  const qint64 id = nextId_++;
  QVariantMap m{{QStringLiteral("command"), command}, {QStringLiteral("request_id"), id}};
  socket_->write(json::write(QVariant(m)) + '\n');
  socket_->flush();
  // libmpv answers from its own thread within milliseconds; events between
  // are skipped.
  QDeadlineTimer deadline(2000);
  while (!deadline.hasExpired()) {
    int nl;
    while ((nl = pending_.indexOf('\n')) >= 0) {
      const QByteArray line = pending_.left(nl);
      pending_.remove(0, nl + 1);
      const QVariantMap reply = json::parse(line).value_or(QVariant()).toMap();
      if (reply.value(QStringLiteral("request_id")).toLongLong() != id) continue;
      if (reply.value(QStringLiteral("error")).toString() != QLatin1String("success"))
        return std::nullopt;
      // A command without data gives an invalid QVariant inside a filled optional, so success is
      // told by has_value(), not by the value.
      return reply.value(QStringLiteral("data"));
    }
    if (socket_->state() != QLocalSocket::ConnectedState) break;
    if (socket_->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
      pending_ += socket_->readAll();
  }
  // After a timeout or a lost connection the socket is dropped, so a late reply cannot turn up in
  // the next request.
  socket_.reset();
  return std::nullopt;
}

std::optional<QVariant> EngineSocket::get(const QString& property) {
  return request({QStringLiteral("get_property"), property});
}

bool EngineSocket::command(const QVariantList& args) { return request(args).has_value(); }

// --- the two programs ----------------------------------------------------------

PartyPrograms::PartyPrograms(int seconds, int fps) : episodeSeconds(seconds) {
  host.name = QStringLiteral("Ana");
  guest.name = QStringLiteral("Ben");
  for (int ep = 1; ep <= 2; ++ep) {
    // With 120 seconds the files last 120 s and 90 s. The argument must be above 30, or the second
    // one has no length.
    const int length = ep == 1 ? seconds : seconds - 30;
    QString log;
    // The file names must match the URLs the add-on builds, "/ep1.mp4" and "/ep2.mp4". The -g
    // value equals the frame rate, which puts a keyframe at least every second of video for
    // seeking.
    if (!runTool(QStringLiteral("ffmpeg"),
                 {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                  QStringLiteral("testsrc=size=160x120:rate=%1:duration=%2").arg(fps).arg(length),
                  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g",
                  QString::number(fps), mediaDir_.path() + QStringLiteral("/ep%1.mp4").arg(ep)},
                 &log)) {
      error_ = QStringLiteral("ffmpeg: ") + log;
      return;
    }
  }
  media.serveFolder(mediaDir_.path());
  if (!media.listen()) {
    error_ = QStringLiteral("no loopback port for the media");
    return;
  }
  // The backend is a member and was started before this body ran; its failure becomes the error of
  // the whole set.
  if (!backend.ok()) error_ = backend.error();
}

PartyPrograms::~PartyPrograms() {
  // This runs before the members are destroyed, so the programs are gone while the media server
  // and the backend still exist.
  for (PartyProgram* p : {&guest, &host}) {
    if (p->process.state() == QProcess::NotRunning) continue;
    p->process.terminate();
    if (!p->process.waitForFinished(10000)) p->process.kill();
    p->process.waitForFinished(5000);
  }
}

// Creates the backend user and writes the store file the program loads from its own home folder.
// It must run before start(), which launches the program with that home.
bool PartyPrograms::prepare(PartyProgram& p) {
  PartyService::Options o;
  p.user = makePartyUser(backend, p.name, o);
  if (!p.user->service->userId()) return false;
  const QString file = p.home.path() + QStringLiteral("/.config/Vorlanex/ZEB Nimo/store.json");
  QDir().mkpath(p.home.path() + QStringLiteral("/ipc"));
  QFile::setPermissions(p.home.path() + QStringLiteral("/ipc"),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return writeProgramStore(file, [&](RepoManager& manager, KeyValueStore& kv) {
    RepoLoadResult r;
    r.manifest = RepoManifest::fromJson(
        {{"id", kRepoId}, {"name", QStringLiteral("Serie")}, {"version", QStringLiteral("1")}});
    r.jsCode = QString::fromUtf8(kAddon);
    r.sourceUrl = media.url(QStringLiteral("/manifest.json")).toString();
    runTask(manager.commitInstall(r));
    // The add-on reads this value as current.base and puts it before the file name. It can't be
    // written into the script, since the media server's port differs from run to run.
    runTask(manager.saveUserConfig(kRepoId, {{QStringLiteral("base"), media.base()}}));
    runTask(kv.setString(PartyConfig::kUrlKey, backend.url()));
    runTask(kv.setString(PartyConfig::kAnonKeyKey, backend.anonKey()));
    // The program takes over the identity of p.user, so it is the same person to the backend. This
    // lets the test look its rows up by user id and act as the host through host.user.
    for (auto it = p.user->identity.values.cbegin(); it != p.user->identity.values.cend(); ++it)
      runTask(kv.setString(it.key(), it.value()));
  });
}

bool PartyPrograms::start(PartyProgram& p) {
  const QString ipc = p.home.path() + QStringLiteral("/ipc");
  p.engine = std::make_unique<EngineSocket>(ipc);
  // A child gets the environment as it is at launch, so the variable is set just around it. Each
  // program so has its own socket folder, and nothing started later inherits it.
  qputenv("ZEB_TEST_ENGINE_IPC_DIR", ipc.toUtf8());
  startProgram(p.process, p.home.path());
  qunsetenv("ZEB_TEST_ENGINE_IPC_DIR");
  if (!p.process.waitForStarted(10000)) return false;
  // Its largest window (Qt keeps small helper windows of the same title
  // too) that is not the other program's: both carry the same title.
  const QString other = &p == &host ? guest.window : host.window;
  const bool found = waitUntilFor(
      [&] {
        const QStringList ids =
            run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^ZEB Nimo$"})
                .split('\n', Qt::SkipEmptyParts);
        // "Geometry: 1280x720" gives a width of 1280, which passes the limit of 1000. While the
        // host starts, the guest's window is still empty and excludes nothing; the guest's search
        // skips the host's.
        for (const QString& id : ids) {
          if (id == other) continue;
          const QString g = run(QStringLiteral("xdotool"), {"getwindowgeometry", id});
          const auto m = QRegularExpression(QStringLiteral("Geometry: (\\d+)x")).match(g);
          if (m.hasMatch() && m.captured(1).toInt() >= 1000) p.window = id;
        }
        return !p.window.isEmpty();
      },
      20000);
  // The launcher draws its first frame and settles its start-up pages.
  if (found) waitUntilFor([] { return false; }, 1500);
  return found;
}

// Both steps are needed: a click goes to the topmost window under the pointer, typed keys to the
// one with the focus. With --sync the call returns once the focus has changed.
bool PartyPrograms::raise(PartyProgram& p) {
  return xdo({"windowraise", p.window}) && xdo({"windowfocus", "--sync", p.window});
}

bool PartyPrograms::clickAt(PartyProgram& p, int x, int y) {
  return raise(p) && xdo({"mousemove", "--window", p.window, QString::number(x), QString::number(y),
                          "click", "1"});
}

// Types into whatever field has the focus, so the field has to be clicked first. The 40 ms between
// keys give the program time to take each one.
bool PartyPrograms::typeInto(PartyProgram& p, const QString& text) {
  return raise(p) && xdo({"type", "--delay", "40", text});
}

// Needs room to be set. Only `entered` decides success; a click that missed is not noticed until
// its 15 s run out. Four attempts with their pauses of 1.7 s wait about 67 s at most, xdotool's
// own time aside, while a failing xdotool call ends it at once.
bool PartyPrograms::enterByCode(PartyProgram& p, const std::function<bool()>& entered) {
  // The rooms tab, its code field, the code and Enter; clicks that land
  // before the launcher is ready are repeated.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // The program may start on the installed repository's screen: back to
    // the launcher first.
    if (!raise(p) || !xdo({"key", "Escape"})) return false;
    waitUntilFor([] { return false; }, 500);
    if (!clickAt(p, kSalasTabX, kSalasTabY)) return false;
    waitUntilFor([] { return false; }, 1000);
    if (!clickAt(p, kCodeFieldX, kCodeFieldY)) return false;
    waitUntilFor([] { return false; }, 200);
    // The field keeps a code typed before: it is replaced.
    if (!xdo({"key", "ctrl+a"}) || !typeInto(p, room.code) || !xdo({"key", "Return"})) return false;
    if (waitUntilFor(entered, 15000)) return true;
  }
  return false;
}

bool PartyPrograms::enterRoom() {
  if (!ok()) return false;
  if (!prepare(host) || !prepare(guest)) {
    error_ = QStringLiteral("the stores were not prepared");
    return false;
  }
  // The host's identity makes the room from the test; the program enters it
  // as its host.
  PartyService::NewRoom r;
  r.title = QStringLiteral("Serie de prueba · T1 E1");
  r.contentId = QStringLiteral("serie1");
  // The program has this repository in its store, and its getStreams turns the episode number 1
  // set below into ep1.mp4.
  r.repoId = kRepoId;
  r.contentType = QStringLiteral("series");
  r.season = 1;
  r.episode = 1;
  // Entry to this room needs the host's consent, which is given near the end of this function.
  r.isPublic = false;
  room = runTask(host.user->service->createRoom(r));

  if (!start(host)) {
    error_ = QStringLiteral("no window of the host's program: ") + host.output();
    return false;
  }
  // The host's page is open when its engine's socket answers.
  if (!enterByCode(host, [&] { return host.engine->get(QStringLiteral("pid")).has_value(); })) {
    error_ = QStringLiteral("the host's program did not enter the room: ") + host.output();
    return false;
  }
  // The socket answers before the video is loaded, so the episode gets its own wait. The guest is
  // started only after it and finds a host that already plays.
  if (!waitUntilFor([&] { return ready(host); }, 20000)) {
    error_ = QStringLiteral("the host's engine did not open: ") + host.output();
    return false;
  }
  if (!start(guest)) {
    error_ = QStringLiteral("no window of the guest's program: ") + guest.output();
    return false;
  }
  // The guest's request is its member row.
  if (!enterByCode(guest, [&] {
        return backend
                   .sql(QStringLiteral("SELECT count(*) FROM party_members WHERE user_id = '%1'")
                            .arg(guest.user->id()))
                   .toInt() > 0;
      })) {
    error_ = QStringLiteral("the guest's program did not ask to join: ") + guest.output();
    return false;
  }
  // The host's answer, as a person gives it: once, after the request shows.
  waitUntilFor([] { return false; }, 1000);
  // Sent through the test's own service object for the host's user, not by a click in the host's
  // window.
  runTask(host.user->service->respondJoinRequest(guest.user->id(), true));
  if (!waitUntilFor([&] { return ready(guest); }, 20000)) {
    error_ = QStringLiteral("the guest's engine did not open: ") + guest.output();
    return false;
  }
  return true;
}

// Asks both sides: the member row must say the page has its server, and libmpv knows a duration
// only once the file is open. psql prints a boolean as "t" or "f"; a user without a row gives an
// empty text, which counts as not ready.
bool PartyPrograms::ready(PartyProgram& p) {
  return backend.sql(QStringLiteral(
                         "SELECT has_server_ready FROM party_members WHERE user_id = '%1'")
                         .arg(p.user->id()))
                 .trimmed() == QLatin1String("t") &&
         p.engine->get(QStringLiteral("duration")).has_value();
}

// `from` must be the room's present host, because the dialog clicked here is the one a host gets.
bool PartyPrograms::handOver(PartyProgram& from) {
  PartyProgram& to = &from == &host ? guest : host;
  // Three answers: "t" for the host, "f" for another member and an empty text when the user has no
  // row.
  const auto member = [&](PartyProgram& p) {
    return backend.sql(
        QStringLiteral("SELECT is_host FROM party_members WHERE user_id = '%1'").arg(p.user->id()));
  };
  // The back action asks the host what to do; the hand-over lists the
  // other program's user alone.
  if (!raise(from) || !xdo({"key", "Escape"})) return false;
  waitUntilFor([] { return false; }, 800);
  if (!clickAt(from, kHandOverX, kHandOverY)) return false;
  waitUntilFor([] { return false; }, 800);
  if (!clickAt(from, kFirstMemberX, kFirstMemberY)) return false;
  // Done only when the old host's row is gone and the other user is marked as host; either one
  // alone could be a state halfway.
  return waitUntilFor([&] { return member(from).isEmpty() && member(to) == QLatin1String("t"); },
                      15000);
}

bool PartyPrograms::enterAgain(PartyProgram& p) {
  const QString where = QStringLiteral("user_id = '%1'").arg(p.user->id());
  // The user must have no member row at this point, as after a hand-over. A row left from before
  // would pass for a new request at once.
  if (!enterByCode(p, [&] {
        return backend.sql(QStringLiteral("SELECT count(*) FROM party_members WHERE ") + where)
                   .toInt() > 0;
      }))
    return false;
  // The host's answer, as a person gives it.
  waitUntilFor([] { return false; }, 1000);
  // Written straight into both tables, so it does not matter which program is the host by now.
  backend.sql(QStringLiteral("UPDATE party_join_requests SET status = 'accepted' WHERE ") + where);
  backend.sql(QStringLiteral("UPDATE party_members SET status = 'accepted' WHERE ") + where);
  p.engine->reconnect();
  return waitUntilFor([&] { return ready(p); }, 20000);
}

// Reading takes time while both videos play, so the host is read before and after the guest and
// the mean is used. Host readings of 10.00 and 10.04 give 10.02 to set against a guest at 10.05, a
// drift of 0.03 s.
std::optional<std::pair<double, double>> PartyPrograms::positions() {
  const auto a = host.engine->get(QStringLiteral("time-pos"));
  const auto b = guest.engine->get(QStringLiteral("time-pos"));
  const auto c = host.engine->get(QStringLiteral("time-pos"));
  if (!a || !b || !c) return std::nullopt;
  return std::make_pair((a->toDouble() + c->toDouble()) / 2, b->toDouble());
}

// In seconds and without a sign: it doesn't tell which program is ahead. Empty when either engine
// gave no position.
std::optional<double> PartyPrograms::drift() {
  const auto p = positions();
  if (!p) return std::nullopt;
  return std::abs(p->first - p->second);
}

bool PartyPrograms::hostChangesEpisode(int episode) {
  // The side panel's room tab, its episode entry, then the episode's row of
  // the dialog (season 1 shown, 40 px a row).
  const QString file = QStringLiteral("/ep%1.mp4").arg(episode);
  if (!clickAt(host, kRoomTabX, kRoomTabY)) return false;
  waitUntilFor([] { return false; }, 800);
  if (!clickAt(host, kEpisodeEntryX, kEpisodeEntryY)) return false;
  waitUntilFor([] { return false; }, 1500);
  // Episode 1 is clicked at y 300, episode 2 at 300 + 40 = 340.
  if (!clickAt(host, kEpisodeRowX, kFirstEpisodeRowY + 40 * (episode - 1))) return false;
  // The path can change before the new file is open, so a duration is required as well. Only the
  // host is checked; a test that needs the guest on the new episode has to wait for it separately.
  return waitUntilFor(
      [&] {
        return host.engine->get(QStringLiteral("path"))
                   .value_or(QString())
                   .toString()
                   .endsWith(file) &&
               host.engine->get(QStringLiteral("duration")).has_value();
      },
      20000);
}

}  // namespace zeb::test
