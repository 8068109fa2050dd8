// The on-demand player page against the real libmpv, with media made by
// ffmpeg and served from 127.0.0.1; the window manager is a fake channel.
// Each part's test class derives from PlayerFixture.
#pragma once

#include "platform/video/test_media.h"
#include "support/fake_channel.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "support/process_counts.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include "core/navigation/app_navigator.h"
#include "core/storage/key_value_store.h"
#include "platform/video/video_engine.h"
#include "platform/wake_lock.h"
#include "repo/player/desktop_player_controller.h"
#include "repo/player/player_adjustments.h"
#include "repo/player/player_commands.h"
#include "repo/player/player_episodes.h"
#include "repo/player/player_progress.h"
#include "repo/player/player_session.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace zeb;
using zeb::test::FakeChannel;
using zeb::test::runTask;
using Page = DesktopPlayerController;

// Stands in for the platform lock. enables rises on each enable() call, even while the lock is
// held, so a second enable shows in the count but not in held().
class CountingWakeLock : public WakeLock {
 public:
  void enable() override { held_ = true, ++enables; }
  void disable() override { held_ = false; }
  bool held() const override { return held_; }
  int enables = 0;

 private:
  bool held_ = false;
};

using zeb::test::fdCount;
using zeb::test::threadCount;

inline StreamServer server(const QString& url, const QString& name,
                           std::optional<QString> lang = std::nullopt) {
  StreamServer s;
  s.url = url;
  s.name = name;
  s.language = lang;
  return s;
}

class PlayerFixture : public QObject {
 protected:
  QTemporaryDir media_;
  std::unique_ptr<test::HttpTestServer> http_;
  std::unique_ptr<test::TempStore> store_;
  std::unique_ptr<FakeChannel> wm_;
  // Read through a lambda when the page asks, so a test may fill it before or after it makes the
  // page.
  QList<DownloadItem> downloads_;
  // What the replacer was handed, in order. No second page is made; the test looks at the
  // arguments instead.
  QList<PlayerArgs> replaced_;

  QString at(const QString& path) const { return http_->base() + "/" + path; }

  PlayerArgs film() const {
    PlayerArgs a;
    a.title = QStringLiteral("Película");
    a.repo.manifest.id = QStringLiteral("repo.a");
    a.contentId = QStringLiteral("tt1");
    a.type = QStringLiteral("movie");
    return a;
  }
  // Built on film(), so the repo id stays repo.a. The list holds episodes 1 to 3, so episode 3 has
  // no next one in it.
  PlayerArgs series(qint64 episode) const {
    PlayerArgs a = film();
    a.title = QStringLiteral("Serie · T1 E%1").arg(episode);
    a.contentId = QStringLiteral("tv1");
    a.type = QStringLiteral("series");
    a.season = 1;
    a.episode = episode;
    a.listSeason = 1;
    for (int n = 1; n <= 3; ++n) {
      EpisodeInfo e;
      e.number = n;
      e.id = QStringLiteral("tv1:1:%1").arg(n);
      a.episodes << e;
    }
    return a;
  }

  // What a page works with here: the test's store and the navigator.
  static Page::Deps deps() {
    Page::Deps d;
    d.store = &KeyValueStore::instance();
    d.navigator = &AppNavigator::instance();
    return d;
  }

  // A page not started: for the rules that need no engine.
  std::unique_ptr<Page> bare(const PlayerArgs& a) {
    auto p = std::make_unique<Page>(a, deps());
    p->setDownloadSource([this] { return downloads_; });
    return p;
  }

  // The page becomes the lock's parent, so the lock goes when the page goes and the test must not
  // delete it.
  static void giveWakeLock(Page& p) {
    auto* lock = new CountingWakeLock;
    lock->setParent(&p);
    p.setWakeLock(lock);
  }

  // The list is captured by value, so the page can ask for it after this function has returned.
  // start() comes last because the source and the lock must be in place by then.
  std::unique_ptr<Page> started(const PlayerArgs& a, QList<StreamServer> servers) {
    auto p = bare(a);
    p->setStreamSource([servers](InstalledRepo, QString, QString, std::optional<qint64>,
                                 std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> {
      co_return servers;
    });
    giveWakeLock(*p);
    p->start();
    return p;
  }

  // Runs the event loop itself, since the page moves on through events. The condition is read
  // again after the loop, so a timeout gives false and a state reached in the last pass still
  // counts.
  static bool waitPlaying(Page& p, int ms = 15000) {
    QDeadlineTimer d(ms);
    while (!d.hasExpired() &&
           !(p.session().player() && p.playback().playing() && p.playback().started()))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return p.session().player() && p.playback().playing() && p.playback().started();
  }

  static void setProgress(Page& p, qint64 pos, qint64 dur) {
    p.playback().setDuration(dur);
    p.playback().setPosition(pos);
  }

  // Waits for the pending saves first; otherwise a save begun by a page that has just closed could
  // be missed.
  std::optional<QVariantMap> record(const QString& id, std::optional<qint64> s = {},
                                    std::optional<qint64> e = {}) {
    runTask(Page::savesIdle());
    return runTask(Page::loadHistorialEntry(id, QStringLiteral("repo.a"), s, e));
  }

  // QVERIFY leaves this function alone when it fails. A caller that has more to do must look at
  // QTest::currentTestFailed() before it goes on.
  void setUpFixture() {
    QVERIFY(media_.isValid());
    QString log;
    QVERIFY2(test::makeTestMedia(media_.path(), &log), qPrintable(log));
    http_ = std::make_unique<test::HttpTestServer>();
    http_->serveFolder(media_.path());
    test::HttpTestResponse hang;
    hang.neverAnswer = true;
    http_->route("/hang.mp4", hang);
    QVERIFY(http_->listen());
    Page::Timings t;
    t.networkTimeoutS = 2;
    t.resumeDelayMs = 50;
    t.sleepMinuteMs = 300;
    t.hudMs = 60000;
    Page::setTimingsForTesting(t);
    // Without a sound device libmpv deselects an audio track it cannot open,
    // which would undo a chosen track on such a machine.
    Page::setEnginePropsForTesting({{"ao", "null"}});
    // The replacer is static and holds this, so the fixture has to outlive the pages that may call
    // it.
    Page::setReplacer([this](Page*, PlayerArgs next) { replaced_ << next; });
  }

  void initFixture() {
    store_ = std::make_unique<test::TempStore>();
    wm_ = std::make_unique<FakeChannel>(QStringLiteral("window_manager"));
    downloads_.clear();
    replaced_.clear();
    Page::resetStaticsForTesting();
  }
  // The order matters: the saves need the store, and the engines have to be gone before the
  // channel and the store are taken away.
  void cleanupFixture() {
    runTask(Page::savesIdle());
    VideoEngine::waitForDestroyedCores();
    wm_.reset();
    store_.reset();
  }
};
