// The party player's tests: a host's and a guest's page in one process,
// each with its own PartyService against the real party backend on
// PostgreSQL, each playing media made by ffmpeg from 127.0.0.1 in the real
// libmpv. A test class derives from the fixture and calls setUp, beforeEach
// and afterEach from its initTestCase, init and cleanup.
#pragma once

#include "party/party_sync_player.h"

#include "data/services/party_service.h"
#include "platform/video/test_media.h"
#include "platform/video/video_engine.h"
#include "platform/wake_lock.h"
#include "support/fake_channel.h"
#include "support/http_test_server.h"
#include "support/party_backend_fixture.h"
#include "support/party_test_users.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>
#include <vector>

namespace zeb::test {

class PartyPlayerFixture {
 public:
  using Player = PartySyncPlayer;
  using User = PartyUser;

  class NoWakeLock : public WakeLock {
   public:
    void enable() override { held_ = true; }
    void disable() override { held_ = false; }
    bool held() const override { return held_; }
    bool held_ = false;
  };

  static StreamServer source(const QString& url, const QString& name,
                             std::optional<QString> lang = std::nullopt, bool hls = false) {
    StreamServer s;
    s.url = url;
    s.name = name;
    s.language = lang;
    s.isHls = hls;
    return s;
  }

  QTemporaryDir media_;
  std::unique_ptr<test::HttpTestServer> http_;
  std::unique_ptr<test::PartyBackendFixture> backend_;
  std::unique_ptr<test::TempStore> store_;
  std::unique_ptr<test::FakeChannel> wm_;
  std::vector<std::unique_ptr<User>> users_;
  std::vector<std::unique_ptr<Player>> players_;
  int streamCalls_ = 0;
  QList<StreamServer> sources_;

  QString at(const QString& path) const { return http_->base() + "/" + path; }

  User& user(const QString& name) {
    users_.push_back(makePartyUser(*backend_, name));
    return *users_.back();
  }

  PartyRoom create(User& u, bool isPublic) {
    const PartyRoom room = runTask(
        u->createRoom(partyRoomRequest(QStringLiteral("Serie · T1 E1"), isPublic,
                                       QStringLiteral("tv1"), QStringLiteral("series"), 1, 1)));
    waitFor([&] { return u->isChannelJoined(); }, 5000);
    return room;
  }

  // A page for `u`, started as the first frame would start it.
  Player& open(User& u, const PartyRoom& room, double width = 1280) {
    Player::Deps d;
    d.party = u.service.get();
    d.streams = [this](InstalledRepo, QString, QString, std::optional<qint64>,
                       std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> {
      ++streamCalls_;
      QList<StreamServer> copy = sources_;  // co_return would move from the member
      co_return copy;
    };
    d.details = [](InstalledRepo, QString) -> QCoro::Task<std::optional<ContentItem>> {
      co_return seriesOf(2, 3, 2);
    };
    auto* lock = new NoWakeLock;
    d.wakeLock = lock;
    InstalledRepo repo;
    repo.manifest.id = QStringLiteral("repo.a");
    auto p = std::make_unique<Player>(room, repo, d);
    lock->setParent(p.get());
    p->setScreenWidth(width);
    players_.push_back(std::move(p));
    return *players_.back();
  }

  static bool waitFor(const std::function<bool()>& f, int ms = 15000) {
    QDeadlineTimer d(ms);
    while (!d.hasExpired() && !f()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return f();
  }
  // A public room of `h` that `g` has joined, both players open and in
  // sync; nulls when that does not come.
  std::pair<Player*, Player*> syncedRoom(User& h, User& g) {
    const PartyRoom room = create(h, true);
    runTask(g->joinRoom(room.code));
    if (!waitFor([&] { return g->isChannelJoined(); }, 5000)) return {};
    Player& host = open(h, room);
    Player& guest = open(g, room);
    if (!waitFor([&] { return host.syncStarted() && guest.syncStarted(); })) return {};
    return {&host, &guest};
  }
  // The same, the host publishing only when told (its timer stopped) and the
  // guest done applying what it had: a record that comes while a guest still
  // applies is dropped for good, and no timer would send another.
  std::pair<Player*, Player*> quietRoom(User& h, User& g) {
    const auto pages = syncedRoom(h, g);
    if (!pages.first) return {};
    pushTimer(*pages.first).stop();
    if (!waitFor([&] { return !applying(*pages.second); })) return {};
    return pages;
  }
  static VideoEngine* engine(Player& p) { return p.mainPlayer_.data(); }
  static QTimer& pushTimer(Player& p) { return p.sync_.pushTimer_; }
  static QCoro::Task<void> push(Player& p) { return p.sync_.push(); }
  static bool applying(Player& p) { return p.sync_.applying(); }
  static QCoro::Task<void> togglePip(Player& p) { return p.togglePipTask(); }
  static QCoro::Task<void> toggleFullScreen(Player& p) { return p.toggleDesktopFullscreenTask(); }
  static bool enginePlaying(Player& p) { return engine(p) && engine(p)->playing(); }
  static qint64 drift(Player& a, Player& b) {
    return std::llabs(engine(a)->position() - engine(b)->position());
  }
  QString sql(const QString& s) { return backend_->sql(s); }

  void setUp() {
    QVERIFY(media_.isValid());
    // A minute to seek in, with two audio tracks; the second source is a copy.
    QString log;
    QVERIFY2(runTool(QStringLiteral("ffmpeg"),
                     {"-y",
                      "-hide_banner",
                      "-loglevel",
                      "error",
                      "-f",
                      "lavfi",
                      "-i",
                      "testsrc=size=160x120:rate=10:duration=60",
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=440:duration=60",
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=880:duration=60",
                      "-map",
                      "0:v",
                      "-map",
                      "1:a",
                      "-map",
                      "2:a",
                      "-c:v",
                      "libx264",
                      "-preset",
                      "ultrafast",
                      "-pix_fmt",
                      "yuv420p",
                      "-g",
                      "10",
                      "-c:a",
                      "aac",
                      "-b:a",
                      "32k",
                      media_.path() + "/long.mp4"},
                     &log),
             qPrintable(log));
    QVERIFY(QFile::copy(media_.path() + "/long.mp4", media_.path() + "/other.mp4"));
    http_ = std::make_unique<HttpTestServer>();
    http_->serveFolder(media_.path());
    QVERIFY(http_->listen());
    backend_ = std::make_unique<PartyBackendFixture>();
    QVERIFY2(backend_->ok(), qPrintable(backend_->error()));
  }

  void beforeEach() {
    backend_->reset();
    store_ = std::make_unique<TempStore>();
    wm_ = std::make_unique<FakeChannel>(QStringLiteral("window_manager"));
    streamCalls_ = 0;
    sources_ = {source(at("long.mp4"), QStringLiteral("Uno"), QStringLiteral("es")),
                source(at("other.mp4"), QStringLiteral("Dos"), QStringLiteral("en"))};
  }

  void afterEach() {
    players_.clear();
    users_.clear();
    VideoEngine::waitForDestroyedCores();
    wm_.reset();
    store_.reset();
  }
};

}  // namespace zeb::test
