// The on-demand player page's controller against the real libmpv, with media
// made by ffmpeg and served from 127.0.0.1; the window manager is a fake channel.
#include "platform/video/test_media.h"
#include "support/fake_channel.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include "core/storage/key_value_store.h"
#include "platform/video/video_engine.h"
#include "platform/wake_lock.h"
#include "repo/player/desktop_player_page.h"

#include <QDir>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <functional>
#include <vector>
#include <memory>

using namespace zeb;
using zeb::test::FakeChannel;
using zeb::test::runTask;
using Page = DesktopPlayerPage;

namespace {

// Lets the page take and release a lock without touching the platform. enables counts calls, held_
// keeps the last state alone.
class CountingWakeLock : public WakeLock {
 public:
  void enable() override { held_ = true, ++enables; }
  void disable() override { held_ = false; }
  bool held() const override { return held_; }
  int enables = 0;

 private:
  bool held_ = false;
};

// Linux only. The count stands after the eight characters of "Threads:", so "Threads:\t12" gives
// 12 once the tab is trimmed. Without the file or the line the result is -1.
int threadCount() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
  return -1;
}
// Linux keeps one entry per open descriptor in this folder. The two dot entries are left out
// because they are no descriptors. A folder that cannot be read gives 0.
int fdCount() {
  return QDir(QStringLiteral("/proc/self/fd"))
      .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
      .size();
}

// Without lang the server has no language at all, which is not the same as an empty one:
// choosesServerByLanguage expects such a server to match any preference.
StreamServer server(const QString& url, const QString& name,
                    std::optional<QString> lang = std::nullopt) {
  StreamServer s;
  s.url = url;
  s.name = name;
  s.language = lang;
  return s;
}

}  // namespace

// Qt Test runs initTestCase once and init and cleanup around each test row. Media, server and
// timings therefore last for the whole run, while the store, the fake channel and the two lists
// are new for each row. Rules that need no engine use bare() and write the page's fields directly;
// the others use started() and wait for libmpv.
class TestDesktopPlayerPage : public QObject {
  Q_OBJECT

  QTemporaryDir media_;
  // Kept for the whole run, so its list of requests grows from test to test. A test that counts
  // requests calls clearRequests() first.
  std::unique_ptr<test::HttpTestServer> http_;
  std::unique_ptr<test::TempStore> store_;
  std::unique_ptr<FakeChannel> wm_;
  // The page reads this list through the lambda set in bare(), so entries added before the page
  // asks are seen.
  QList<DownloadItem> downloads_;
  // Filled by the replacer from initTestCase. A test checks the arguments the next page would get,
  // without that page being opened.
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
  // Starts from film() to keep its repo id. The list has episodes 1 to 3 whatever number is
  // passed, so series(3) is the case without a next episode.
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

  // A page not started: for the rules that need no engine.
  std::unique_ptr<Page> bare(const PlayerArgs& a) {
    auto p = std::make_unique<Page>(a);
    // The lambda holds this and not a copy of the list, so the page must not outlive the test
    // object.
    p->setDownloadSource([this] { return downloads_; });
    return p;
  }

  // The servers are copied into the source, which may be asked after this function has returned.
  // The caller owns the page, and destroying it is how the tests close a page.
  std::unique_ptr<Page> started(const PlayerArgs& a, QList<StreamServer> servers) {
    auto p = bare(a);
    p->setStreamSource([servers](InstalledRepo, QString, QString, std::optional<qint64>,
                                 std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> {
      co_return servers;
    });
    auto* lock = new CountingWakeLock;
    // Parenting ties the lock to the page's lifetime; nobody else deletes it.
    lock->setParent(p.get());
    p->setWakeLock(lock);
    p->start();
    return p;
  }

  // player() is looked at first because there is none until an engine has opened. The last line
  // tests the state anew, so running out of time gives false and the caller's QVERIFY reports it.
  static bool waitPlaying(Page& p, int ms = 15000) {
    QDeadlineTimer d(ms);
    while (!d.hasExpired() && !(p.player() && p.playing() && p.started()))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return p.player() && p.playing() && p.started();
  }

  // Sets both values without an engine. Nothing is worked out from them here, so a test that wants
  // the skip mode calls updateSkipFlags() afterwards.
  static void setProgress(Page& p, qint64 pos, qint64 dur) {
    p.position_ = pos;
    p.duration_ = dur;
  }

  // Saves run in the background, so they are waited for before the read. Without season and
  // episode the title's own record is read, with them the record of that episode.
  std::optional<QVariantMap> record(const QString& id, std::optional<qint64> s = {},
                                    std::optional<qint64> e = {}) {
    runTask(Page::savesIdle());
    return runTask(Page::loadHistorialEntry(id, QStringLiteral("repo.a"), s, e));
  }

 private slots:
  void initTestCase() {
    QVERIFY(media_.isValid());
    QString log;
    // The log of the media maker is the failure message, since without the media nearly nothing
    // below could run.
    QVERIFY2(test::makeTestMedia(media_.path(), &log), qPrintable(log));
    http_ = std::make_unique<test::HttpTestServer>();
    http_->serveFolder(media_.path());
    test::HttpTestResponse hang;
    // A request for this path arrives but gets no answer, which holds a page in the opening state
    // for as long as a test needs it.
    hang.neverAnswer = true;
    http_->route("/hang.mp4", hang);
    QVERIFY(http_->listen());
    Page::Timings t;
    // Short values keep the run quick: a sleep timer of one minute fires after 300 ms. The
    // on-screen message gets 60 s instead, so that it is still there when a test reads it.
    t.networkTimeoutS = 2;
    t.resumeDelayMs = 50;
    t.sleepMinuteMs = 300;
    t.hudMs = 60000;
    Page::setTimingsForTesting(t);
    // The replacer is static, so one call serves all pages of the run. It records the request and
    // leaves the old page to the test.
    Page::setReplacer([this](Page*, PlayerArgs next) { replaced_ << next; });
  }

  void init() {
    store_ = std::make_unique<test::TempStore>();
    wm_ = std::make_unique<FakeChannel>(QStringLiteral("window_manager"));
    downloads_.clear();
    replaced_.clear();
    // The full-screen mark handed from page to page is static and would otherwise leak into the
    // next test. The timings are set just once, so this call has to leave them in place;
    // sleepTimerPauses depends on that.
    Page::resetStaticsForTesting();
  }
  void cleanup() {
    // Saves still running write to the store, so they must end before store_ is reset. The engines
    // are waited for as well, so that none reaches into the next test.
    runTask(Page::savesIdle());
    VideoEngine::waitForDestroyedCores();
    wm_.reset();
    store_.reset();
  }

  // The region does not count in either direction: es accepts es-MX, and es-419 accepts es. A
  // server without a language matches any preference, so "-" at index 0 wins over es at index 1.
  void choosesServerByLanguage_data() {
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QStringList>("languages");  // "-" for none
    QTest::addColumn<int>("chosen");
    QTest::newRow("es finds es-MX after en") << "es" << QStringList{"en", "es-MX"} << 1;
    QTest::newRow("es-419 finds es") << "es-419" << QStringList{"en", "es"} << 1;
    QTest::newRow("no language matches any") << "es" << QStringList{"-", "es"} << 0;
    QTest::newRow("no preference takes the first") << "" << QStringList{"en", "es"} << 0;
  }
  void choosesServerByLanguage() {
    QFETCH(QString, preferred);
    QFETCH(QStringList, languages);
    QFETCH(int, chosen);
    QList<StreamServer> list;
    // All entries play the same file. The number in the query just makes the addresses differ, as
    // in main.mp4?s=0 and main.mp4?s=1.
    for (int i = 0; i < languages.size(); ++i)
      list << server(at("main.mp4?s=%1").arg(i), QStringLiteral("S%1").arg(i),
                     languages[i] == "-" ? std::nullopt : std::optional<QString>(languages[i]));
    PlayerArgs a = film();
    a.preferredLanguage = preferred;
    auto p = started(a, list);
    QVERIFY(waitPlaying(*p));
    QCOMPARE(p->serverIndex(), chosen);
    QCOMPARE(p->serverCount(), languages.size());
    // main.mp4 brings two audio tracks and one subtitle track. trackChoices counts on the same
    // numbers.
    QTRY_COMPARE(p->audioTracks().size(), 2);  // "auto" and "no" left out
    QCOMPARE(p->subtitleTracks().size(), 1);
  }

  // The chosen server alone is opened: a 404 or a file: URL stays with its
  // error and the next server is never asked for; the user's pick plays.
  void failedServerStaysUntilTheUserPicksAnother() {
    // The capture has to exist before the page starts, or the line about the failed open could be
    // missed.
    test::LogCapture log;
    http_->clearRequests();
    auto p = started(film(), {server(at("missing.mp4?token=secreto"), "404"),
                              server(at("hls/index.m3u8"), "hls")});
    QTRY_VERIFY_WITH_TIMEOUT(!p->error().isEmpty(), 15000);
    QVERIFY2(p->error().startsWith("No se pudo abrir el stream: "), qPrintable(p->error()));
    QCOMPARE(p->serverIndex(), 0);
    // That something does not happen cannot be polled for. The pause gives a switch to the second
    // server time to show up before the two checks below.
    QTest::qWait(300);
    QVERIFY(!p->player());
    QVERIFY(http_->requestsFor("/index.m3u8").isEmpty());
    QCOMPARE(log.count("[Player] open failed: "), 1);
    // The token sits in the query of the failing address, so neither the error line nor any other
    // line may carry that query.
    QVERIFY(!log.text().contains("secreto"));
    p->openServerAt(1);
    QVERIFY(waitPlaying(*p));
    QCOMPARE(p->error(), QString());
    QCOMPARE(p->serverIndex(), 1);
    QVERIFY(log.contains("hls=true url=" + at("hls/index.m3u8")));
    // A playlist from the web names further addresses. With file missing from the list, it cannot
    // make the engine open something on the local disk.
    QVERIFY(!p->player()->protocolWhitelist().contains("file"));

    // The file exists and would play, so the error comes from the kind of address and not from a
    // failed read. The working web server after it stays unused, as above.
    auto file = started(
        film(), {server(QUrl::fromLocalFile(media_.path() + "/main.mp4").toString(), "file"),
                 server(at("main.mp4"), "web")});
    QTRY_VERIFY(!file->error().isEmpty());
    QVERIFY(file->error().startsWith("No se pudo abrir el stream: "));
    QCOMPARE(file->serverIndex(), 0);
    QVERIFY(!file->player());

    // An empty list is an error with its own text and not an endless wait.
    auto none = started(film(), {});
    QTRY_COMPARE(none->error(), QStringLiteral("No se encontraron servidores ni streams"));
  }

  // The limits are 2000 ms for saving at all and 90 % for finished. At 90000 of 100000 the stored
  // position jumps to the full 100000; at 89900 it stays as it is. With no duration a plain save
  // keeps the position unfinished, while a forced one also goes below 2000 ms and marks the record
  // finished.
  void progressRules_data() {
    QTest::addColumn<qint64>("pos");
    QTest::addColumn<qint64>("dur");
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<qint64>("savedPos");
    QTest::addColumn<bool>("finished");
    QTest::newRow("1999 ms not saved") << 1999LL << 100000LL << false << false << 0LL << false;
    QTest::newRow("2000 ms saved") << 2000LL << 100000LL << false << true << 2000LL << false;
    QTest::newRow("90 % finished") << 90000LL << 100000LL << false << true << 100000LL << true;
    QTest::newRow("89.9 % unchanged") << 89900LL << 100000LL << false << true << 89900LL << false;
    QTest::newRow("no duration") << 50000LL << 0LL << false << true << 50000LL << false;
    QTest::newRow("no duration forced") << 1000LL << 0LL << true << true << 1000LL << true;
  }
  void progressRules() {
    QFETCH(qint64, pos);
    QFETCH(qint64, dur);
    QFETCH(bool, force);
    QFETCH(bool, saved);
    QFETCH(qint64, savedPos);
    QFETCH(bool, finished);
    {
      // The page lives in its own block so that it is destroyed before the record is read.
      auto p = bare(film());
      // Closing a page saves its progress too, which recordIndex relies on. With the flag set the
      // destructor adds no second save that could hide the result.
      p->disposed_ = true;  // only the save under test
      setProgress(*p, pos, dur);
      p->saveProgressNow(force);
    }
    const auto r = record("tt1");
    QCOMPARE(r.has_value(), saved);
    // With nothing stored there are no fields to compare.
    if (!saved) return;
    QCOMPARE(r->value("positionMs").toLongLong(), savedPos);
    QCOMPARE(r->value("durationMs").toLongLong(), dur);
    QCOMPARE(r->value("finished").toBool(), finished);
    // segundo holds the position in whole seconds, rounded: 89900 ms gives 90, not 89.
    QCOMPARE(r->value("segundo").toLongLong(), std::llround(savedPos / 1000.0));
    QVERIFY(r->value("poster").isNull());
  }

  // A stored position is used when it is above 1500 ms and below 95 % of the duration: 94900 of
  // 100000 resumes, 95000 does not. A fraction is cut, so 1501.7 becomes 1501, and a duration of 0
  // puts no upper limit on it.
  void startPosition_data() {
    QTest::addColumn<qint64>("callerMs");
    QTest::addColumn<QByteArray>("recordJson");  // empty: none
    QTest::addColumn<qint64>("expected");
    QTest::newRow("95 % not resumed")
        << 0LL << QByteArray(R"({"positionMs":95000,"durationMs":100000})") << 0LL;
    QTest::newRow("94.9 % resumed")
        << 0LL << QByteArray(R"({"positionMs":94900,"durationMs":100000})") << 94900LL;
    QTest::newRow("1500 ms not resumed")
        << 0LL << QByteArray(R"({"positionMs":1500,"durationMs":100000})") << 0LL;
    QTest::newRow("1501 ms resumed")
        << 0LL << QByteArray(R"({"positionMs":1501.7,"durationMs":0})") << 1501LL;
    // A caller's position above 1500 ms beats the record, here 1501 against 50000.
    QTest::newRow("caller 1501 wins") << 1501LL << QByteArray(R"({"positionMs":50000})") << 1501LL;
    // Records may hold seconds instead of milliseconds: 75 becomes 75000, and 75 of 600 is well
    // under the 95 % limit.
    QTest::newRow("segundo") << 0LL << QByteArray(R"({"segundo":75,"durationSec":600})") << 75000LL;
    // A position stored as text is not taken as a number, so the record counts for nothing. The
    // caller's 700 then comes back unchanged, although it is below the 1500 ms limit.
    QTest::newRow("not a number") << 700LL << QByteArray(R"({"positionMs":"50000"})") << 700LL;
    QTest::newRow("no record") << 900LL << QByteArray() << 900LL;
  }
  void startPosition() {
    QFETCH(qint64, callerMs);
    QFETCH(QByteArray, recordJson);
    QFETCH(qint64, expected);
    // The record has to be in place before the page looks for it, so the test opens the store
    // itself.
    runTask(store_->store().open());
    if (!recordJson.isEmpty())
      runTask(
          store_->store().setString("continue_watch_repo.a_tt1", QString::fromUtf8(recordJson)));
    PlayerArgs a = film();
    a.positionMs = callerMs;
    auto p = bare(a);
    QCOMPARE(runTask(p->resolveStartPositionMs()), expected);
  }

  void recordIndex() {
    // An episode: title key first, episode key second; the episode read ignores a newer title key.
    {
      // No save is called here: the page saves when it is destroyed at the closing brace. Episode
      // 3 is closed first and episode 2 second, so episode 2 is the newer one.
      auto p = bare(series(3));
      setProgress(*p, 30000, 100000);
    }
    {
      auto p = bare(series(2));
      setProgress(*p, 10000, 100000);
    }
    QCOMPARE(record("tv1", 1, 3)->value("positionMs").toLongLong(), 30000);
    // The title's record is shared by its episodes and tells which was watched last. Episode 3's
    // own record, read above, is not touched by that.
    QCOMPARE(record("tv1")->value("episode").toLongLong(), 2);
    // After the first page the index is title, e3. The second moves the title key to the front and
    // puts e2 behind it, so e3 is third and the oldest.
    QCOMPARE(store_->store().getStringList(Page::kIndexKey)->mid(0, 3),
             QStringList({"continue_watch_repo.a_tv1", "continue_watch_repo.a_tv1_s1_e2",
                          "continue_watch_repo.a_tv1_s1_e3"}));
    // Past 80 keys the oldest falls off with its record.
    for (int i = 0; i < 78; ++i) {
      PlayerArgs a = film();
      a.contentId = QStringLiteral("f%1").arg(i);
      auto p = bare(a);
      setProgress(*p, 5000, 0);
    }
    runTask(Page::savesIdle());
    const QStringList index = *store_->store().getStringList(Page::kIndexKey);
    QCOMPARE(index.size(), 80);
    QCOMPARE(index.first(), QStringLiteral("continue_watch_repo.a_f77"));
    QVERIFY(!index.contains("continue_watch_repo.a_tv1_s1_e3"));
    QVERIFY(!store_->store().contains("continue_watch_repo.a_tv1_s1_e3"));
    QVERIFY(store_->store().contains("continue_watch_repo.a_tv1_s1_e2"));
  }

  // Played, closed, and opened again: the second page starts where the first stopped.
  void progressSurvivesThePage() {
    {
      auto p = started(series(1), {server(at("main.mp4"), "A")});
      QVERIFY(waitPlaying(*p));
      runTask(p->player()->seek(6000));
      QTRY_VERIFY(p->positionMs() >= 6000);
      // Paused before closing, so the position stands still and the range checked below can be
      // narrow.
      runTask(p->player()->pause());
      QTRY_VERIFY(!p->playing());
    }
    const auto r = record("tv1", 1, 1);
    QVERIFY(r);
    const qint64 saved = r->value("positionMs").toLongLong();
    // The seek went to 6000 ms, and playback ran on for a moment before the pause took hold. The
    // upper bound of 7000 also keeps the second at 6 for the message compared below.
    QVERIFY2(saved >= 6000 && saved < 7000, qPrintable(QString::number(saved)));
    QCOMPARE(r->value("finished").toBool(), false);
    // Reopened between the two pages, so the second one has to start from what the store kept.
    store_->reopen();

    auto again = started(series(1), {server(at("main.mp4"), "A")});
    QTRY_VERIFY_WITH_TIMEOUT(again->positionMs() >= saved, 15000);
    // One digit is enough for the seconds: a saved position from 6000 to 6999 gives 6, so the text
    // ends in 00:06.
    QTRY_COMPARE(again->hudText(), QStringLiteral("Continuando desde 00:0%1").arg(saved / 1000));
  }

  // Both ends of the intro, 30 and 90 s, belong to it. Credits at 200 of 600 s start before half,
  // which is 300, and are ignored. Without credits the end begins at 92 %: 552 of 600 offers the
  // next episode, 546 is 91 % and does not. A 30 s title at 29 s is past 96 %, yet offers nothing.
  void skipActions_data() {
    QTest::addColumn<qint64>("positionS");
    QTest::addColumn<bool>("hasNext");
    QTest::addColumn<qint64>("outroStartS");  // -1: no credits segment
    QTest::addColumn<qint64>("durationS");
    QTest::addColumn<int>("mode");
    const int none = int(Page::SkipMode::none), intro = int(Page::SkipMode::intro),
              outro = int(Page::SkipMode::outro), next = int(Page::SkipMode::next);
    QTest::newRow("before intro") << 29LL << true << 500LL << 600LL << none;
    QTest::newRow("intro start") << 30LL << true << 500LL << 600LL << intro;
    QTest::newRow("intro end inclusive") << 90LL << true << 500LL << 600LL << intro;
    QTest::newRow("after intro") << 91LL << true << 500LL << 600LL << none;
    QTest::newRow("credits with next") << 510LL << true << 500LL << 600LL << next;
    QTest::newRow("credits, last episode") << 510LL << false << 500LL << 600LL << outro;
    QTest::newRow("credits before half never") << 250LL << false << 200LL << 600LL << none;
    QTest::newRow("92 % without credits") << 552LL << true << -1LL << 600LL << next;
    QTest::newRow("91 % without credits") << 546LL << true << -1LL << 600LL << none;
    QTest::newRow("short title never near end") << 29LL << true << -1LL << 30LL << none;
  }
  void skipActions() {
    QFETCH(qint64, positionS);
    QFETCH(bool, hasNext);
    QFETCH(qint64, outroStartS);
    QFETCH(qint64, durationS);
    QFETCH(int, mode);
    // Of the three episodes in the list the first has a next one and the third has none.
    auto p = bare(series(hasNext ? 1 : 3));
    StreamServer s = server(at("main.mp4"), "A");
    StreamSegments seg;
    seg.intro = SegmentRange{30, 90};
    // A start of -1 leaves outro empty, which makes the page judge the end by the duration alone.
    if (outroStartS >= 0) seg.outro = SegmentRange{outroStartS, durationS};
    s.segments = seg;
    p->applySegments(s);
    setProgress(*p, positionS * 1000, durationS * 1000);
    // Comes after the segments and the progress, because the mode is worked out from both.
    p->updateSkipFlags();
    QCOMPARE(int(p->skipMode()), mode);
  }

  void introSkipSeeksPastItOnce() {
    StreamServer s = server(at("main.mp4"), "A");
    StreamSegments seg;
    // The intro runs from 1 to 3 s, so normal playback enters it soon after the start and the
    // offer appears without a seek.
    seg.intro = SegmentRange{1, 3};
    s.segments = seg;
    auto p = started(film(), {s});
    QTRY_COMPARE_WITH_TIMEOUT(int(p->skipMode()), int(Page::SkipMode::intro), 15000);
    QVERIFY(p->onKey(QKeyEvent(QEvent::KeyPress, Qt::Key_I, Qt::NoModifier, "i")));
    // The skip goes a little beyond the end of the intro: 3300 ms where the segment ends at 3000.
    QTRY_VERIFY(p->player()->position() >= 3300);
    QCOMPARE(int(p->skipMode()), int(Page::SkipMode::none));
    // Back inside the intro by hand. The offer was used once and must not return; the pause gives
    // the engine time to report positions in that range first.
    runTask(p->player()->seek(2000));
    QTest::qWait(300);
    QCOMPARE(int(p->skipMode()), int(Page::SkipMode::none));
  }

  void completionAndNextEpisode() {
    auto p = bare(series(2));
    // An end reported at 79 % does not count as one, so no next page is asked for. At 80 % it
    // does.
    setProgress(*p, 79000, 100000);
    p->onCompleted();
    QVERIFY(replaced_.isEmpty());
    // -1 is the choice to stop at the end of the episode. The end is then used up by the timer: it
    // shows its text, goes back to 0 and leaves the next episode alone, so the same call further
    // down does move on.
    p->sleepMinutes_ = -1;
    setProgress(*p, 80000, 100000);
    p->onCompleted();
    QVERIFY(replaced_.isEmpty());
    QCOMPARE(p->hudText(), QStringLiteral("Temporizador: reproducción detenida"));
    QCOMPARE(p->sleepMinutes(), 0);
    // Puts the page into full screen without a call on the channel, which the check for
    // setFullScreen after p.reset() needs.
    p->window_.adopt(PlayerWindow::Mode::fullScreen);
    p->onCompleted();
    QCOMPARE(replaced_.size(), 1);
    QCOMPARE(replaced_[0].title, QStringLiteral("Serie · T1 E3"));
    QCOMPARE(replaced_[0].episode, 3);
    // The next episode starts from its beginning and does not inherit the 80000 ms of this one.
    QCOMPARE(replaced_[0].positionMs, 0);
    QVERIFY(p->replacing());
    QVERIFY(Page::carryFullscreen());
    // 80 % is not 90 %: the episode is left unfinished.
    QCOMPARE(record("tv1", 1, 2)->value("finished").toBool(), false);

    // The next page takes the window mode, and closing a replaced page leaves the window alone.
    p.reset();
    QVERIFY(!wm_->methods().contains("setFullScreen"));
    // Built from the recorded arguments, as the real replacement would be. started() is not used,
    // since an empty server list is enough for the window mode, which start() takes over.
    auto next = bare(replaced_[0]);
    next->setWakeLock(new CountingWakeLock);
    next->wakeLock_->setParent(next.get());
    next->setStreamSource(
        [](InstalledRepo, QString, QString, std::optional<qint64>,
           std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> { co_return {}; });
    next->start();
    QVERIFY(next->fullscreen());
    // The mark is used up by the page that takes it, so a page opened later on its own does not
    // start in full screen.
    QVERIFY(!Page::carryFullscreen());
    QVERIFY(!next->hasNext());  // no episode 4 in the list

    // Below a second of duration the end always counts.
    auto shortOne = bare(series(1));
    // 0 of 500 ms is 0 %, far below the 80 % asked for above, and still moves on.
    setProgress(*shortOne, 0, 500);
    shortOne->onCompleted();
    QCOMPARE(replaced_.size(), 2);
  }

  void sleepTimerPauses() {
    auto p = started(film(), {server(at("red.mp4"), "A")});
    QVERIFY(waitPlaying(*p));
    // One minute lasts 300 ms here because of the timings set in initTestCase.
    p->setSleep(1);
    QCOMPARE(p->hudText(), QStringLiteral("Se pausará en 1 min"));
    QTRY_VERIFY(!p->playing());
    // The timer clears itself after it has fired, so playing on does not pause a second time.
    QCOMPARE(p->sleepMinutes(), 0);
    QCOMPARE(p->hudText(), QStringLiteral("Temporizador: en pausa"));
  }

  // The rows share one page and run in order, and many build on the one before: mute stores 35, a
  // held M leaves that alone, and the next M brings 35 back. A new row must leave the state that
  // its follower expects.
  void keyMap() {
    PlayerArgs a = film();
    auto p = started(a, {server(at("main.mp4"), "A")});
    QVERIFY(waitPlaying(*p));
    // Paused, so that playback does not move the position between a key and the check of its
    // result.
    runTask(p->player()->pause());
    QTRY_VERIFY(!p->playing());
    QSignalSpy closes(p.get(), &Page::closeRequested);

    // setup runs right before the key. handled is what onKey() must return, and check must come
    // true in time but not at once. Keys marked as repeats test what holding a key does.
    struct Row {
      const char* name;
      std::function<void()> setup;
      // -1 is no key: the loop turns it into a release instead of a press.
      int key;
      QString text;
      Qt::KeyboardModifiers mods;
      bool repeat;
      bool handled;
      std::function<bool()> check;
      QString hud;  // empty: not checked
    };
    // Returns a setup function. ms is copied into it because the outer call is over by the time
    // the row runs; p is taken by reference and outlives the rows.
    auto pos = [&](qint64 ms) { return [&p, ms] { p->position_ = ms; }; };
    // Values stop at their bounds: 5 s minus 10 s gives 00:00, volume 98 goes up to 100, and speed
    // 2.0 stays. Speed moves by 0.25, from 1.0 to 1.25 and from 0.75 to 0.5. Escape closes one
    // layer per press, first the panel, then picture-in-picture, then full screen, and the page
    // last.
    const std::vector<Row> rows{
        {"left at 00:05",
         pos(5000),
         Qt::Key_Left,
         "",
         {},
         false,
         true,
         [&] { return p->positionMs() < 100; },
         QStringLiteral("−10 s  ·  00:00")},
        {"shift left", pos(9000), Qt::Key_Left, "", Qt::ShiftModifier, false, true,
         [&] { return p->positionMs() < 100; }, QStringLiteral("−30 s  ·  00:00")},
        {"right near the end",
         pos(5000),
         Qt::Key_Right,
         "",
         {},
         false,
         true,
         [] { return true; },
         "+10 s  ·  " + Page::fmt(p->durationMs())},
        {"digit 5",
         [] {},
         Qt::Key_5,
         "5",
         {},
         false,
         true,
         [] { return true; },
         "50%  ·  " + Page::fmt(p->durationMs() / 2)},
        {"up repeat to 100",
         [&] { p->volume_ = 98; },
         Qt::Key_Up,
         "",
         {},
         true,
         true,
         [&] { return p->volume() == 100; },
         QStringLiteral("100%")},
        {"mute from 35",
         [&] { p->setVolume(35, false); },
         Qt::Key_M,
         "m",
         {},
         false,
         true,
         [&] { return p->volume() == 0; },
         QStringLiteral("Silencio")},
        {"held M does nothing",
         [] {},
         Qt::Key_M,
         "m",
         {},
         true,
         true,
         [&] { return p->volume() == 0; },
         ""},
        {"unmute restores 35",
         [] {},
         Qt::Key_M,
         "m",
         {},
         false,
         true,
         [&] { return p->volume() == 35; },
         QStringLiteral("35%")},
        {"> at 2.0",
         [&] { p->speed_ = 2.0; },
         Qt::Key_Greater,
         ">",
         {},
         false,
         true,
         [&] { return p->speed() == 2.0; },
         QStringLiteral("Velocidad 2.0x")},
        {"< at 0.75",
         [&] { p->speed_ = 0.75; },
         Qt::Key_Less,
         "<",
         {},
         false,
         true,
         [&] { return p->speed() == 0.5; },
         QStringLiteral("Velocidad 0.5x")},
        {". at 1.0",
         [&] { p->speed_ = 1.0; },
         Qt::Key_Period,
         ".",
         {},
         false,
         true,
         [&] { return p->speed() == 1.25; },
         QStringLiteral("Velocidad 1.25x")},
        {"A cycles fit",
         [] {},
         Qt::Key_A,
         "a",
         {},
         false,
         true,
         [&] { return p->fit() == Page::Fit::cover; },
         QStringLiteral("Imagen: Rellenar")},
        {"E without episodes",
         [] {},
         Qt::Key_E,
         "e",
         {},
         false,
         false,
         [&] { return p->panel() == Page::Panel::none; },
         ""},
        {"unknown key", [] {}, Qt::Key_Q, "q", {}, false, false, [] { return true; }, ""},
        {"H shows help", [] {}, Qt::Key_H, "h", {}, false, true, [&] { return p->showHelp(); }, ""},
        {"any key hides help",
         [] {},
         Qt::Key_Q,
         "q",
         {},
         false,
         true,
         [&] { return !p->showHelp(); },
         ""},
        {"C opens tracks",
         [] {},
         Qt::Key_C,
         "c",
         {},
         false,
         true,
         [&] { return p->panel() == Page::Panel::tracks && p->showControls(); },
         ""},
        {"panel takes arrows", [] {}, Qt::Key_Left, "", {}, false, false, [] { return true; }, ""},
        {"panel repeat not handled",
         [] {},
         Qt::Key_M,
         "m",
         {},
         true,
         false,
         [] { return true; },
         ""},
        {"escape closes panel",
         [] {},
         Qt::Key_Escape,
         "",
         {},
         false,
         true,
         [&] { return p->panel() == Page::Panel::none; },
         ""},
        {"escape in pip leaves pip",
         [&] { p->window_.adopt(PlayerWindow::Mode::pip); },
         Qt::Key_Escape,
         "",
         {},
         false,
         true,
         [&] { return !p->pip() && wm_->methods().contains("setAlwaysOnTop"); },
         ""},
        {"escape leaves full screen",
         [&] { p->window_.adopt(PlayerWindow::Mode::fullScreen); },
         Qt::Key_Escape,
         "",
         {},
         false,
         true,
         [&] { return !p->fullscreen(); },
         ""},
        {"escape leaves the page",
         [] {},
         Qt::Key_Escape,
         "",
         {},
         false,
         true,
         [&] { return closes.count() == 1; },
         ""},
        {"key release ignored", [] {}, -1, "", {}, false, false, [] { return true; }, ""},
    };
    for (const Row& r : rows) {
      r.setup();
      const bool release = r.key == -1;
      const QKeyEvent e(release ? QEvent::KeyRelease : QEvent::KeyPress,
                        release ? Qt::Key_Space : r.key, r.mods, r.text, r.repeat);
      QVERIFY2(p->onKey(e) == r.handled, r.name);
      // Polled, since seeks and window calls finish after onKey() has returned. A failure names
      // the row.
      QTRY_VERIFY2(r.check(), r.name);
      if (!r.hud.isEmpty()) QCOMPARE(p->hudText(), r.hud);
    }
    // Digits do nothing while the duration is unknown.
    p->duration_ = 0;
    p->position_ = 1234;
    QVERIFY(p->onKey(QKeyEvent(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, "7")));
    QCOMPARE(p->positionMs(), 1234);
  }

  void windowModesOnTheChannel() {
    // The bounds the page reads before it shrinks the window, and must give back when it closes.
    wm_->answer("getBounds", QVariantMap{{"x", 10}, {"y", 20}, {"width", 1000}, {"height", 600}});
    auto p = bare(film());
    // No stream is needed, so the source answers with an empty list and the page works without an
    // engine.
    p->setWakeLock(new CountingWakeLock);
    p->wakeLock_->setParent(p.get());
    p->setStreamSource(
        [](InstalledRepo, QString, QString, std::optional<qint64>,
           std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> { co_return {}; });
    p->start();
    p->toggleFullscreen();
    QTRY_VERIFY(p->fullscreen());
    QCOMPARE(wm_->calls().last().second.toMap().value("isFullScreen").toBool(), true);
    p->togglePip();
    QTRY_VERIFY(p->pip());
    QVERIFY(!p->fullscreen());
    // The first call is the setFullScreen of the toggle above and is cut off. What remains is the
    // way into picture-in-picture: remember the bounds, leave full screen, then shape the small
    // window.
    QStringList after = wm_->methods().mid(1);
    QCOMPARE(after, QStringList({"getBounds", "setFullScreen", "setAlwaysOnTop", "setMinimumSize",
                                 "setSize", "setAlignment"}));
    // Index 5 counts the first call too: setFullScreen, getBounds, setFullScreen, setAlwaysOnTop,
    // setMinimumSize and then setSize, which is the one looked at.
    QCOMPARE(wm_->calls()[5].second.toMap(), QVariantMap({{"width", 420}, {"height", 260}}));
    // Closing the page in picture-in-picture gives the window back its bounds.
    p.reset();
    QTRY_VERIFY(wm_->methods().contains("setBounds"));
    QCOMPARE(wm_->calls().last().second.toMap().value("width").toInt(), 1000);
    // The call just before setBounds carries 800 by 500, so this size is sent before the window
    // grows back to a width of 1000.
    QCOMPARE(wm_->calls()[wm_->calls().size() - 2].second.toMap(),
             QVariantMap({{"width", 800}, {"height", 500}}));

    // When one step of the change fails, the page has to tell the user and must not believe it is
    // in the small mode.
    wm_->fail("setSize", "unavailable");
    auto q = bare(film());
    q->togglePip();
    QTRY_COMPARE(q->hudText(), QStringLiteral("PiP no disponible en esta plataforma"));
    QVERIFY(!q->pip());
  }

  void localFileWithScannedSubtitles() {
    QTemporaryDir folder;
    // Copied into a folder of its own, so that the scan finds just the files written below.
    QVERIFY(QFile::copy(media_.path() + "/main.mp4", folder.path() + "/video.mp4"));
    // The first is also known from the download and may appear once only. movie.srt is listed as
    // vie, the last three letters of its name. notes.srt.srt gives no language, so it becomes und
    // and loses one ending. The text file is no subtitle.
    for (const char* name : {"pelicula.es.srt", "movie.srt", "notes.srt.srt", "readme.txt"})
      QVERIFY(test::writeText(folder.path() + "/" + name,
                              "1\n00:00:00,000 --> 00:00:05,000\nHola\n\n"));
    DownloadItem d;
    d.repoId = "repo.a";
    d.contentId = "tt1";
    d.title = "Película";
    d.status = DownloadStatus::completed;
    d.localPath = "/old/place/video.mp4";  // moved since: found by its name
    SubtitleDownload s;
    s.lang = "es";
    s.label = "Español";
    // Differs from the file on disk in upper and lower case and in its separators. It must still
    // be seen as the same file, with the label of the download kept.
    s.localPath = QString(folder.path() + "/Pelicula.ES.srt").replace('/', '\\');
    d.subtitles << s;
    // A subtitle without a path has nothing to open and must not turn up in the list.
    SubtitleDownload noPath;
    noPath.lang = "en";
    d.subtitles << noPath;
    downloads_ << d;

    PlayerArgs a = film();
    // The spaces around the path are deliberate: the page has to trim them before it opens the
    // file.
    a.localPath = "  " + folder.path() + "/video.mp4 ";
    // Set by the stream source. A page with a local file must play without asking for servers at
    // all.
    bool asked = false;
    auto p = bare(a);
    p->setWakeLock(new CountingWakeLock);
    p->wakeLock_->setParent(p.get());
    p->setStreamSource([&asked](InstalledRepo, QString, QString, std::optional<qint64>,
                                std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> {
      asked = true;
      co_return {};
    });
    p->start();
    QVERIFY(waitPlaying(*p));
    QVERIFY(!asked);
    QCOMPARE(p->serverCount(), 0);
    QVERIFY(p->player()->isLocalFile());
    QStringList got;
    for (const auto& e : p->externalSubs()) got << e.lang + "|" + e.label;
    QCOMPARE(got, QStringList({"es|Español", "vie|Subtítulos (VIE)", "und|notes.srt"}));
    QVERIFY(p->externalSubs()[1].url.startsWith("file:///"));

    // A blank localPath fetches servers.
    PlayerArgs blank = film();
    // Spaces alone count as no path, so the page falls back to servers, and the empty list gives
    // the usual error.
    blank.localPath = "   ";
    auto b = started(blank, {});
    QTRY_COMPARE(b->error(), QStringLiteral("No se encontraron servidores ni streams"));
  }

  void nextDownloadedEpisode() {
    // Builds one entry of the list; status and content id vary because the search has to look at
    // both.
    auto dl = [](qint64 ep, const QString& id, DownloadStatus st = DownloadStatus::completed) {
      DownloadItem d;
      d.repoId = "repo.a";
      d.contentId = id;
      d.season = 1;
      d.episode = ep;
      d.status = st;
      d.title = "Serie";
      d.localPath = QStringLiteral("/x/e%1.mkv").arg(ep);
      return d;
    };
    // Out of order on purpose. After episode 3 the nearest finished download is 4, whose id
    // tv1:1:4 still belongs to tv1. The failed 4 does not count, 5 is further away, and episode 2
    // of tv10 is left out.
    downloads_ << dl(5, "tv1") << dl(4, "tv1:1:4") << dl(3, "tv1")
               << dl(4, "tv1", DownloadStatus::failed) << dl(2, "tv10");
    PlayerArgs a = series(3);
    a.localPath = "/x/e3.mkv";
    auto p = bare(a);
    const auto next = p->computeNextDownloaded();
    QVERIFY(next);
    QCOMPARE(*next->episode, 4);
    QCOMPARE(next->contentId, QStringLiteral("tv1:1:4"));
    // Set by hand, because this page was not started.
    p->nextDownload_ = next;
    setProgress(*p, 10000, 100000);
    p->goNext();
    QCOMPARE(replaced_.size(), 1);
    // The next page gets the path of the download and so plays from disk as well.
    QCOMPARE(replaced_[0].localPath, QStringLiteral("/x/e4.mkv"));
    // Pressing next early does not mark the episode as seen.
    QCOMPARE(record("tv1", 1, 3)->value("finished").toBool(), false);
  }

  // Steps and bounds of the adjustments; the values keep one decimal.
  void adjustmentSteps_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("times");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // Delays start at 0 and the scale at 1.0. Added up as plain doubles, ten steps of 0.1 fall
    // just short of 1.0, hence the rounding to one decimal.
    QTest::newRow("ten audio steps give 1.0") << "audio" << 10 << 0.1 << 1.0 << "+1.0 s";
    // 51 steps would give 5.1, so the last one has to be stopped by the bound.
    QTest::newRow("audio stops at 5") << "audio" << 51 << 0.1 << 5.0 << "+5.0 s";
    QTest::newRow("audio stops at -5") << "audio" << 60 << -0.1 << -5.0 << "-5.0 s";
    QTest::newRow("subtitle delay stops at -10") << "delay" << 101 << -0.1 << -10.0 << "-10.0 s";
    QTest::newRow("three subtitle steps") << "delay" << 3 << 0.1 << 0.3 << "+0.3 s";
    // Six steps down from 1.0 would be 0.4 and sixteen up 2.6, each one step past its bound.
    QTest::newRow("scale stops at 0.5") << "scale" << 6 << -0.1 << 0.5 << "50%";
    QTest::newRow("scale stops at 2.5") << "scale" << 16 << 0.1 << 2.5 << "250%";
    QTest::newRow("scale 1.3") << "scale" << 3 << 0.1 << 1.3 << "130%";
    // 21 steps of 5 make 105. Colours have no text of their own, so the last column is empty here.
    QTest::newRow("saturation stays at 100") << "saturation" << 21 << 5.0 << 100.0 << "";
    QTest::newRow("brightness stops at -100") << "brightness" << 25 << -5.0 << -100.0 << "";
  }
  void adjustmentSteps() {
    QFETCH(QString, what);
    QFETCH(int, times);
    QFETCH(double, step);
    QFETCH(double, value);
    QFETCH(QString, text);
    auto p = bare(film());
    for (int i = 0; i < times; ++i) {
      if (what == "audio")
        p->adjAudioDelay(step);
      else if (what == "delay")
        p->adjSubDelay(step);
      else if (what == "scale")
        p->adjSubScale(step);
      else
        p->adjColor(what, int(step));
    }
    // The values are read by the same names as above; what is neither a delay, the scale nor
    // saturation is brightness.
    const double got = what == "audio"        ? p->audioDelay()
                       : what == "delay"      ? p->subDelay()
                       : what == "scale"      ? p->subScale()
                       : what == "saturation" ? p->saturation()
                                              : p->brightness();
    QCOMPARE(got, value);  // exact: no drift after many steps
    const QString shown = what == "audio"   ? p->audioDelayText()
                          : what == "delay" ? p->subDelayText()
                          : what == "scale" ? p->subScaleText()
                                            : QString();
    QCOMPARE(shown, text);
    // Delays and scale form one group and the colours another, each with its own mark and its own
    // reset.
    const bool subs = what == "audio" || what == "delay" || what == "scale";
    QCOMPARE(subs ? p->subsGroupValue() : p->colorGroupValue(), QStringLiteral("Modificado"));
    subs ? p->resetSubAudio() : p->resetColor();
    // An empty text is the sign of an unchanged group, so the reset must clear the mark and not
    // just the numbers.
    QCOMPARE(subs ? p->subsGroupValue() : p->colorGroupValue(), QString());
    QCOMPARE(p->subScaleText(), QStringLiteral("100%"));
  }

  // What the page writes reaches libmpv, the new engine of a server switch
  // gets the same values, and the subtitle style comes from the settings keys.
  void adjustmentsLiveAndAcrossServers() {
    runTask(store_->store().open());
    // Stored with a fraction to show that the font size reaches the engine as 50. The keys are
    // written before the page starts.
    runTask(store_->store().setDouble("sub_size", 50.4));
    runTask(store_->store().setBool("sub_bold", false));
    runTask(store_->store().setBool("sub_bg", true));
    // Alpha comes first in this notation: ff for opaque, then red ff, green ff and blue 00. The
    // engine gives back the same eight digits.
    runTask(store_->store().setInt("sub_color", 0xFFFFFF00LL));
    auto p = started(film(), {server(at("main.mp4?a"), "A"), server(at("main.mp4?b"), "B")});
    QVERIFY(waitPlaying(*p));
    // Kept to tell the engines apart by address; it must not be followed once the server has been
    // switched.
    VideoEngine* first = p->player();
    for (int i = 0; i < 10; ++i) p->adjAudioDelay(0.1);
    p->adjSubDelay(-0.1);
    p->adjSubDelay(-0.1);
    p->adjSubScale(0.1);
    p->adjColor("brightness", 5);
    p->adjColor("brightness", 5);
    p->adjColor("contrast", -5);
    p->toggleLoop();
    QCOMPARE(p->hudText(), QStringLiteral("Repetir: activado"));
    // Asks for the player at each call, so after the switch the same lambda reads from the new
    // engine.
    auto prop = [&p](const char* name) { return p->player()->readProperty(name).toDouble(); };
    QTRY_COMPARE(prop("audio-delay"), 1.0);
    QTRY_COMPARE(prop("sub-delay"), -0.2);
    QTRY_COMPARE(p->player()->readProperty("loop-file"), QStringLiteral("inf"));
    QCOMPARE(prop("sub-font-size"), 50.0);
    QCOMPARE(p->player()->readProperty("sub-bold"), QStringLiteral("no"));
    QCOMPARE(p->player()->readProperty("sub-color").toLower(), QStringLiteral("#ffffff00"));
    QVERIFY(p->player()->readProperty("sub-back-color") != QStringLiteral("#00000000"));

    p->chooseServer(1);
    QTRY_VERIFY_WITH_TIMEOUT(p->player() && p->player() != first && p->playing(), 15000);
    QCOMPARE(p->serverIndex(), 1);
    // Read without waiting, unlike above: a new engine must have the values by the time it plays,
    // so that the user hears and sees no jump.
    QCOMPARE(prop("audio-delay"), 1.0);
    QCOMPARE(prop("sub-delay"), -0.2);
    QCOMPARE(prop("sub-scale"), 1.1);
    QCOMPARE(prop("brightness"), 10.0);
    QCOMPARE(prop("contrast"), -5.0);
    QCOMPARE(prop("saturation"), 0.0);
    QCOMPARE(p->player()->readProperty("loop-file"), QStringLiteral("inf"));

    // Auto-next is stored; a new page starts from the defaults but keeps it.
    p->toggleAutoNext();
    QVERIFY(!p->autoNext());
    p.reset();
    // The page is gone, but its write of the setting may still be under way.
    runTask(Page::savesIdle());
    QTRY_COMPARE(store_->store().getBool("player_autonext"), std::optional<bool>(false));
    auto next = started(series(2), {server(at("main.mp4"), "A")});
    // Polled, because the stored choice arrives after start() has returned.
    QTRY_VERIFY(!next->autoNext());
    QCOMPARE(next->audioDelay(), 0.0);
    QCOMPARE(next->subDelay(), 0.0);
    QCOMPARE(next->subScale(), 1.0);
    QCOMPARE(next->brightness(), 0.0);
    QVERIFY(!next->loop());
    QVERIFY(waitPlaying(*next));
    // The new engine is asked too: the defaults have to hold there and not just in the page's own
    // fields.
    QCOMPARE(next->player()->readProperty("audio-delay").toDouble(), 0.0);
    QCOMPARE(next->player()->readProperty("loop-file"), QStringLiteral("no"));
  }

  // A drag moves the thumb only; the release seeks once and lets the
  // controls hide again.
  void seekBarDragSeeksOnRelease() {
    auto p = started(film(), {server(at("main.mp4"), "A")});
    QVERIFY(waitPlaying(*p));
    // The buffered mark follows the engine, never behind the thumb.
    QTRY_VERIFY(p->bufferedMs() > p->positionMs());
    // The engine may report more than the bar can show, so the mark is capped at the bar's end.
    QCOMPARE(p->seekBuffered(), std::min<double>(p->bufferedMs(), p->seekMax()));
    p->beginSeekDrag();
    QVERIFY(p->dragging());
    // With the timer running the controls could vanish under the pointer in the middle of a drag.
    QVERIFY(!p->hideTimer_.isActive());
    // The bar works with fractions, the position with whole milliseconds, so 7000.4 becomes 7000.
    p->dragSeekTo(7000.4);
    QCOMPARE(p->positionMs(), 7000);
    QTest::qWait(400);  // engine ticks meanwhile leave the thumb alone
    QCOMPARE(p->positionMs(), 7000);
    // The thumb is at 7000 while the engine is still near the start, which proves that no seek was
    // sent during the drag.
    QVERIFY(p->player()->position() < 5000);
    // The release brings its own target, which replaces the last place of the drag.
    p->endSeekDrag(8000);
    QVERIFY(p->dragging());  // until the seek has completed
    QTRY_VERIFY(!p->dragging());
    QVERIFY(p->player()->position() >= 8000);
    QVERIFY(p->hideTimer_.isActive());

    // Hover: the time under the pointer and where its label sits.
    p->setHover(50, 200);
    QCOMPARE(p->hoverFrac(), 0.25);
    QCOMPARE(p->hoverText(), Page::fmt(std::llround(p->durationMs() * 0.25)));
    QCOMPARE(p->hoverLabelX(200), 20.0);
    p->setHover(2, 200);
    QCOMPARE(p->hoverLabelX(200), 0.0);
    p->setHover(400, 200);
    QCOMPARE(p->hoverFrac(), 1.0);
    QCOMPARE(p->hoverLabelX(200), 140.0);
    p->clearHover();
    QCOMPARE(p->hoverText(), QString());

    // Without an engine the flag still clears and nothing seeks.
    auto none = bare(film());
    none->beginSeekDrag();
    none->endSeekDrag(3000);
    QTRY_VERIFY(!none->dragging());
    QCOMPARE(none->seekMax(), 1.0);  // no duration: 0 to 1
    none->duration_ = 0;
    none->setHover(10, 100);
    // -1 means no hover; with no duration there is no time to show under the pointer.
    QCOMPARE(none->hoverFrac(), -1.0);
  }

  void panelRows() {
    auto p = bare(series(2));
    // The address has both .m3u8 and .ts in it, and HLS must win.
    StreamServer hls = server("http://a/x.m3u8?seg=1.ts", "", "es");
    hls.quality = "1080p";
    StreamServer ts = server("http://cdn.tsukuba.example/v", "");
    StreamServer plain = server("http://b/v.mp4", "Uno", "en");
    plain.quality = "";
    p->servers_ = {hls, ts, plain};
    p->server_ = ts;
    QStringList got;
    for (const QVariant& v : p->serverRows()) {
      const QVariantMap m = v.toMap();
      got << m["title"].toString() + "|" + m["subtitle"].toString() + "|" +
                 (m["selected"].toBool() ? "sel" : "");
    }
    // The title is the name, else the quality, else the place in the list counted from 1. That is
    // why the first row reads 1080p and the second Servidor 2.
    QCOMPARE(got, QStringList({"1080p|es · 1080p · HLS|", "Servidor 2|TS|sel", "Uno|en|"}));

    p->args_.episodes[0].title = "Piloto";
    // Episode 2 is the one playing, so the note about that takes the place of its overview.
    // Episode 3 has no title and falls back to its number.
    p->args_.episodes[1].overview = "Sigue";
    const QVariantList eps = p->episodeRows();
    QCOMPARE(eps[0].toMap()["title"].toString(), QStringLiteral("Piloto"));
    QCOMPARE(eps[1].toMap()["subtitle"].toString(), QStringLiteral("Reproduciendo ahora"));
    QVERIFY(eps[1].toMap()["selected"].toBool());
    QCOMPARE(eps[2].toMap()["title"].toString(), QStringLiteral("Episodio 3"));

    // Settings: speed chips and the sleep chip for the end of an episode.
    p->speed_ = 1.25;
    int selected = 0;
    for (const QVariant& v : p->speedChips())
      if (v.toMap()["selected"].toBool()) {
        ++selected;
        QCOMPARE(v.toMap()["label"].toString(), QStringLiteral("1.25x"));
      }
    // Counted, because a loop without any selected chip would otherwise pass unnoticed.
    QCOMPARE(selected, 1);
    QCOMPARE(p->sleepChips().last().toMap()["label"].toString(),
             QStringLiteral("Fin del episodio"));
    QCOMPARE(bare(film())->sleepChips().size(), 5);
    // Groups stay as the user left them.
    QVERIFY(p->speedOpen());
    p->toggleGroup("speed");
    p->openPanel(Page::Panel::settings);
    p->closePanel();
    p->openPanel(Page::Panel::settings);
    QVERIFY(!p->speedOpen());
    // Picking the current server only closes the panel.
    p->openPanel(Page::Panel::servers);
    // Index 1 is the server set above as the current one, so no new open may begin.
    p->chooseServer(1);
    QCOMPARE(p->panel(), Page::Panel::none);
    QCOMPARE(p->serverIndex(), 1);
  }

  // The tracks panel: the mark moves once the engine has switched; an
  // external file and a video track exclude each other.
  void trackChoices() {
    test::LogCapture log;
    StreamServer s = server(at("main.mp4"), "A");
    ExternalSubtitle ext;
    ext.lang = "es";
    ext.label = "Externo";
    ext.url = at("subs.srt");
    // Its file does not exist on the test server, which makes this the choice that fails.
    ExternalSubtitle broken;
    broken.label = "Roto";
    broken.url = at("missing.srt");
    s.subtitles = {ext, broken};
    auto p = started(film(), {s});
    QVERIFY(waitPlaying(*p));
    QTRY_COMPARE(p->audioRows().size(), 2);
    QVERIFY(p->hasTracks());
    const QString second = p->audioRows()[1].toMap()["id"].toString();
    p->chooseAudio(second);
    QTRY_VERIFY(p->audioRows()[1].toMap()["selected"].toBool());

    // Puts a star behind each selected title, so one list shows both the texts and the marks.
    // Filtering by the star then counts the marks.
    auto rows = [&p] {
      QStringList out;
      for (const QVariant& v : p->subtitleRows())
        out << v.toMap()["title"].toString() + (v.toMap()["selected"].toBool() ? "*" : "");
      return out;
    };
    p->chooseExternal(0);
    QTRY_COMPARE(p->externalSubUrl(), ext.url);
    QVERIFY(rows().contains("Externo*"));
    QCOMPARE(rows().filter("*").size(), 1);
    p->chooseExternal(1);
    // A failed choice changes nothing on the page, so the log line is what tells that the attempt
    // is over. The earlier subtitle must still be the chosen one.
    QTRY_VERIFY(log.contains("[Player] external sub: "));
    QCOMPARE(p->externalSubUrl(), ext.url);
    const QString track = p->subtitleTracks().first().id;
    p->chooseSubtitle(track);
    // The address is emptied when a track of the video takes over; if it stayed, two rows would
    // carry the mark.
    QTRY_COMPARE(p->externalSubUrl(), QString());
    QCOMPARE(p->subtitleTrack().id, track);
    QCOMPARE(rows().filter("*").size(), 1);
    p->subtitlesOff();
    // Turning subtitles off is a row of its own at the top and carries the mark like any other
    // choice.
    QTRY_COMPARE(rows().first(), QStringLiteral("Desactivados*"));
  }

  void screenTexts() {
    PlayerArgs a = series(2);
    // The title ends at the dot and loses the spaces around it, since season and episode have a
    // label of their own.
    a.title = "  Serie  · T1 E2";
    a.season.reset();  // the list's season stands in
    a.episodes[1].title = "El regreso";
    auto p = bare(a);
    QCOMPARE(p->displayTitle(), QStringLiteral("Serie"));
    QCOMPARE(p->episodeLabel(), QStringLiteral("Temporada 1 · Episodio 2 — El regreso"));
    // Without a title the dash goes as well, so that no label ends in a loose separator.
    a.episodes[1].title = "";
    QCOMPARE(bare(a)->episodeLabel(), QStringLiteral("Temporada 1 · Episodio 2"));
    QCOMPARE(bare(film())->episodeLabel(), QString());
    QCOMPARE(Page::speedLabel(2), QStringLiteral("2.0x"));
    QCOMPARE(Page::speedLabel(0.5), QStringLiteral("0.5x"));
    // Zero gets no sign, while positive and negative values do.
    QCOMPARE(Page::signedSeconds(0), QStringLiteral("0.0 s"));
    QCOMPARE(Page::signedSeconds(-0.5), QStringLiteral("-0.5 s"));
    p->fit_ = Page::Fit::r21_9;
    QCOMPARE(p->fitBox(1920, 1080).size().width(), 1920.0);
    // The width is the tighter side here: 1920 * 9 / 21 = 822.857, less than the 1080 available.
    QVERIFY(qAbs(p->fitBox(1920, 1080).height() - 822.857) < 0.01);
    p->fit_ = Page::Fit::r4_3;
    // Now the height limits: 1080 * 4 / 3 = 1440, and the 480 px left over are split into 240 on
    // each side.
    QCOMPARE(p->fitBox(1920, 1080), QRectF(240, 0, 1440, 1080));
    QCOMPARE(p->fitBox(0, 1080), QRectF());
    // The end time: the clock plus what is left, only wider than 640 px.
    Page::setNowForTesting([] { return QDateTime(QDate(2026, 1, 1), QTime(23, 50)); });
    p->started_ = true;
    // The duration is 16 minutes and one has passed, so 15 are left. 23:50 plus 15 minutes crosses
    // midnight and gives 00:05.
    setProgress(*p, 60000, 60000 + 15 * 60000);
    p->setViewWidth(641);
    QCOMPARE(p->endTimeText(), QStringLiteral("Termina a las 00:05"));
    p->setViewWidth(640);
    QCOMPARE(p->endTimeText(), QString());
    // The clock belongs to the class and not to this page, so it is taken back before anything
    // else asks for the time.
    Page::setNowForTesting({});
    p->setViewWidth(820);
    QVERIFY(!p->compact());
    p->setViewWidth(819);
    QVERIFY(p->compact());
    // Both sides of the middle limit are covered: 49.9 still shows the low icon, 50 the loud one.
    for (const auto& [v, icon] :
         {std::pair{0.0, "volume_off"}, {49.9, "volume_down"}, {50.0, "volume_up"}}) {
      p->volume_ = v;
      QCOMPARE(p->volumeIcon(), QString::fromLatin1(icon));
    }
    // The wheel: nothing with a panel open, clamped at 100.
    p->volume_ = 100;
    // A negative turn raises the volume and a positive one lowers it, by 5 for 120.
    p->wheel(-120);
    QCOMPARE(p->volume(), 100.0);
    p->wheel(120);
    QCOMPARE(p->volume(), 95.0);
    p->openPanel(Page::Panel::settings);
    p->wheel(120);
    QCOMPARE(p->volume(), 95.0);
  }

  // The engine is offered to the surface from its creation; a server picked
  // while another still opens takes over: the first engine goes and the new
  // open keeps its events.
  void serverPickedWhileOpeningTakesOver() {
    http_->clearRequests();
    auto p = started(film(), {server(at("hang.mp4"), "A"), server(at("main.mp4"), "B"),
                              server(at("hls/index.m3u8"), "C")});
    // Waits until the first server has been asked, so that the pick below really meets an open
    // under way.
    QTRY_VERIFY(!http_->requestsFor("/hang.mp4").isEmpty());
    // A QPointer turns null when its object is destroyed, which is how the check further down sees
    // the first engine go.
    QPointer<VideoEngine> first = p->surfaceEngine();
    QVERIFY(first);
    // player() stays empty until the open has succeeded, while surfaceEngine() has the engine
    // already.
    QVERIFY(!p->player());
    p->openServerAt(1);
    QVERIFY(p->surfaceEngine() && p->surfaceEngine() != first);
    QTRY_VERIFY(!first);
    QVERIFY(waitPlaying(*p));
    QCOMPARE(p->player(), p->surfaceEngine());
    QCOMPARE(p->serverIndex(), 1);
    QTRY_VERIFY(p->positionMs() > 0);
    // Leaves time for late events of the first engine, which must neither report an error nor move
    // the page to another server.
    QTest::qWait(300);
    QCOMPARE(p->serverIndex(), 1);
    QCOMPARE(VideoEngine::liveCores(), 1);
    QVERIFY(http_->requestsFor("/index.m3u8").isEmpty());
  }

  // Pages closed while opening, while seeking and while playing leave nothing behind.
  void closingFreesTheEngine() {
    // 0 closes the page while it opens, 1 right after a seek was begun, 2 during playback. The
    // page closes at the end of the call. A failed QVERIFY leaves the lambda alone, so the loop
    // goes on, but the test is still marked as failed.
    auto cycle = [&](int mode) {
      auto p = started(film(), {server(at(mode == 0 ? "hang.mp4" : "main.mp4"), "A")});
      if (mode == 0) {
        QTest::qWait(50);
      } else {
        QVERIFY(waitPlaying(*p));
        if (mode == 1) p->seekBy(5000);
      }
    };
    // Idle threads of the store's writes end soon instead of after 30 s, so
    // the count shows only what the pages leave.
    QThreadPool::globalInstance()->setExpiryTimeout(500);
    // One round before counting, so that threads and descriptors made on first use and then kept
    // are part of the baseline.
    cycle(2);
    VideoEngine::waitForDestroyedCores();
    QTest::qWait(200);
    const int threads = threadCount(), fds = fdCount();
    // Twenty rounds over three ways of closing, seven for modes 0 and 1 and six for mode 2, so
    // even one thread left per page would stand out.
    for (int i = 0; i < 20; ++i) cycle(i % 3);
    QTRY_COMPARE(VideoEngine::liveCores(), 0);
    VideoEngine::waitForDestroyedCores();
    // Fewer than before is fine, as idle threads may have ended in the meantime. Polled, because
    // the last ones need a moment to go.
    QTRY_VERIFY2_WITH_TIMEOUT(threadCount() <= threads && fdCount() <= fds,
                              qPrintable(QStringLiteral("threads %1/%2 fds %3/%4")
                                             .arg(threadCount())
                                             .arg(threads)
                                             .arg(fdCount())
                                             .arg(fds)),
                              10000);
  }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the class with Q_OBJECT is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestDesktopPlayerPage)
#include "tst_desktop_player_page.moc"
