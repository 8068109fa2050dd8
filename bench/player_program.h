// The player benchmarks' world: a repository of ours ("Cine Norte") whose
// home turns a hero carousel and whose one film, "El faro del norte"
// (640x360, 24 frames a second), is served from loopback; the real program,
// from a private copy of the installation, driven the way a user does:
// a click on the hero opens the details, a click on their play button opens
// the player. Beside it, the `mpv` command on the same file and display.
#pragma once

#include "bench_support.h"

#include "core/json/json.h"
#include "core/storage/key_value_store.h"
#include "core/storage/local_storage.h"
#include "data/models/repo_manifest.h"
#include "data/services/repo_manager.h"
#include "platform/video/test_media.h"
#include "support/http_test_server.h"
#include "support/program_window.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include <memory>
#include <optional>

namespace zeb::bench {

inline const char* const kCineRepo = "cine.norte";
inline const char* const kStoreFolder = "/.config/Vorlanex/ZEB Nimo";

// The addon: a hero of two slides and a row, the film's details and its one stream.
inline const char* const kCineAddon = R"JS(
function base() { return globalThis.__orvaneConfig.current.base; }
function film(id) {
  return { id: id, title: 'El faro del norte', type: 'movie', year: '2024',
           genres: ['Drama'], overview: 'Un farero y su último invierno.',
           backdrop: base() + '/backdrop.jpg', poster: base() + '/backdrop.jpg' };
}
module.exports = {
  getHome: function () {
    return Promise.resolve([
      { id: 'destacados', type: 'hero', items: [film('faro'), film('faro-2')] },
      { id: 'mas', title: 'Más', items: [film('faro'), film('faro-2'), film('faro-3')] }]);
  },
  getMeta: function (id) { return Promise.resolve(film(id)); },
  getStreams: function () {
    return Promise.resolve([{ name: 'Servidor 1', language: 'es', url: base() + '/film.mp4' }]);
  }
};
)JS";

// The film, the backdrop, the server and a store with the repository installed.
class CineWorld {
 public:
  explicit CineWorld(int filmSeconds = 90) {
    QString log;
    const QStringList args{
        "-y",
        "-hide_banner",
        "-loglevel",
        "error",
        "-f",
        "lavfi",
        "-i",
        QStringLiteral("testsrc2=size=640x360:rate=24:duration=%1").arg(filmSeconds),
        "-f",
        "lavfi",
        "-i",
        QStringLiteral("sine=frequency=440:duration=%1").arg(filmSeconds),
        "-c:v",
        "libx264",
        "-preset",
        "veryfast",
        "-pix_fmt",
        "yuv420p",
        "-g",
        "48",
        "-c:a",
        "aac",
        "-movflags",
        "+faststart",
        media_.path() + "/film.mp4"};
    if (!test::runTool(QStringLiteral("ffmpeg"), args, &log))
      fail(QStringLiteral("ffmpeg failed: ") + log);
    QFile jpg(media_.path() + "/backdrop.jpg");
    if (!jpg.open(QIODevice::WriteOnly) ||
        jpg.write(gradientJpeg(1280, 720, QColor(40, 70, 120), QColor(10, 10, 20))) <= 0)
      fail(QStringLiteral("no backdrop"));
    jpg.close();
    server_.serveFolder(media_.path());
    if (!server_.listen()) fail(QStringLiteral("media server did not start"));
    seedStore();
  }

  QString filmUrl() const { return server_.base() + QStringLiteral("/film.mp4"); }

  // A fresh home with the seeded store: empty caches.
  void makeHome(const QString& home) const {
    QDir().mkpath(home + kStoreFolder);
    if (!QFile::copy(store_, home + kStoreFolder + QStringLiteral("/store.json")))
      fail(QStringLiteral("could not place the store"));
  }

 private:
  void seedStore() {
    store_ = seed_.path() + QStringLiteral("/store.json");
    KeyValueStore::instance().setFilePath(store_);
    LocalStorage storage;
    test::runTask(storage.init());
    RepoManifest m = RepoManifest::fromJson(
        QVariantMap{{"id", kCineRepo},
                    {"name", "Cine Norte"},
                    {"version", "1.0"},
                    {"tabs", QStringList{"home", "search", "library", "settings"}}});
    InstalledRepo repo(m, server_.base() + QStringLiteral("/manifest.json"),
                       QDateTime::currentDateTime());
    repo.jsCode = QString::fromUtf8(kCineAddon);
    repo.userConfig.insert(QStringLiteral("base"), server_.base());
    test::runTask(storage.setJson(RepoManager::kInstalledKey, QVariantList{repo.toJson()}));
    KeyValueStore::instance().flushNow();
    if (!QFile::exists(store_)) fail(QStringLiteral("the seeded store was not written"));
  }

  QTemporaryDir media_, seed_;
  test::HttpTestServer server_;
  QString store_;
};

// Processor time a process has used so far (all its threads), in seconds.
inline double cpuSeconds(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray s = f.readAll();
  // Fields after the command's closing parenthesis; utime and stime are 14 and 15.
  const QList<QByteArray> w = s.mid(s.lastIndexOf(')') + 2).split(' ');
  return (w.value(11).toDouble() + w.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Turns the event loop (the server lives on this thread) for `ms`.
inline void spin(int ms) {
  QDeadlineTimer d(ms);
  while (!d.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

inline bool xdo(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  while (p.state() != QProcess::NotRunning)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return p.exitCode() == 0;
}

// The real program in a home of its own, on the X server.
class ProgramRun {
 public:
  ProgramRun(const QString& program, const CineWorld& world) {
    world.makeHome(home_.path());
    QProcessEnvironment env = programEnvironment(home_.path());
    env.insert("ZEB_BENCH_OPEN_REPO", kCineRepo);
    env.insert("ZEB_BENCH_WATCH_PLAYER", "detailsPlay");
    p_.setProcessEnvironment(env);
    p_.setWorkingDirectory(QFileInfo(program).absolutePath());
    p_.setProcessChannelMode(QProcess::MergedChannels);
    p_.start(program, {});
    if (!p_.waitForStarted(10000)) fail(program + QStringLiteral(" did not start"));
  }
  ~ProgramRun() {
    p_.terminate();
    if (!p_.waitForFinished(10000)) p_.kill();
  }

  qint64 pid() const { return p_.processId(); }

  // The engine's and the surface's own lines go on to the benchmark's output.
  void note(const QByteArray& line) {
    tail_ = (tail_ + line + '\n').right(4000);
    if (line.contains("[Video]")) std::fprintf(stderr, "program: %s\n", line.constData());
  }

  // Waits for a "bench <what> ..." line; its words after "bench".
  QList<QByteArray> await(const QByteArray& what, int ms = 60000) {
    QDeadlineTimer d(ms);
    while (!d.hasExpired() && p_.state() == QProcess::Running) {
      for (const QByteArray& line : readLines(p_, pending_)) {
        note(line);
        if (line.startsWith("bench " + what + ' ')) return line.mid(6 + what.size() + 1).split(' ');
      }
    }
    fail(QStringLiteral("the program did not report \"%1\": %2")
             .arg(QString::fromUtf8(what), QString::fromUtf8(tail_)));
  }

  void clickAt(double x, double y) {
    if (!window_.found) window_ = test::findWindow(QStringLiteral("ZEB Nimo"));
    if (!window_.found) fail(QStringLiteral("no program window"));
    xdo({"mousemove", QString::number(window_.x + int(x)), QString::number(window_.y + int(y)),
         "click", "1"});
  }

  // Opens the repository (the hook does), clicks the hero, then the details'
  // play button; the time from the press on play to the first frame that
  // shows the film, in ms.
  double clickPlayToFirstFrame() {
    await("rows drawn");
    // A slide of the hero, under the shell's top bar.
    clickAt(400, 300);
    QList<QByteArray> play = await("item detailsPlay");
    // The details at rest, as a user sees them before clicking: where the
    // button stands once their reveal has ended.
    QDeadlineTimer rest(1500);
    while (!rest.hasExpired())
      for (const QByteArray& line : readLines(p_, pending_)) {
        note(line);
        if (line.startsWith("bench item detailsPlay ")) play = line.mid(23).split(' ');
      }
    clickAt(play.value(0).toDouble(), play.value(1).toDouble());
    // The last press before the frame is the click on play.
    double pressed = -1;
    QDeadlineTimer d(60000);
    while (!d.hasExpired() && p_.state() == QProcess::Running) {
      for (const QByteArray& line : readLines(p_, pending_)) {
        note(line);
        const QList<QByteArray> w = line.split(' ');
        if (line.startsWith("bench press ")) pressed = w.value(2).toDouble();
        if (line.startsWith("bench video frame ") && pressed > 0)
          return w.value(3).toDouble() - pressed;
      }
    }
    fail(QStringLiteral("no video frame: ") + QString::fromUtf8(tail_));
  }

  // Turns the event loop for `ms`, reading what the program writes (a full
  // pipe would stop it); the frames it swapped meanwhile.
  int idle(int ms) {
    int first = -1, last = -1;
    QDeadlineTimer d(ms);
    while (!d.hasExpired() && p_.state() == QProcess::Running)
      for (const QByteArray& line : readLines(p_, pending_)) {
        note(line);
        if (!line.startsWith("bench swaps ")) continue;
        last = line.mid(12).toInt();
        if (first < 0) first = last;
      }
    return first < 0 ? 0 : last - first;
  }

  // A tap on the picture: play or pause.
  void tapPicture() { clickAt(640, 400); }

 private:
  QTemporaryDir home_;
  QProcess p_;
  QByteArray pending_, tail_;
  test::WindowGeometry window_;
};

// The mpv command drawing in a window of the program's size on the same
// display, with the audio outputs `ao` (the engine's own list, or null).
inline QStringList mpvWindowArgs(const QString& url, const QString& ao = QStringLiteral("null")) {
  return {"--no-config",         "--vo=gpu",   "--gpu-context=x11egl",
          "--geometry=1280x720", "--ao=" + ao, url};
}

inline QString mpvCommand() {
  const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
  if (mpv.isEmpty()) fail(QStringLiteral("the mpv command is missing (tools/packages-test.txt)"));
  return mpv;
}

}  // namespace zeb::bench
