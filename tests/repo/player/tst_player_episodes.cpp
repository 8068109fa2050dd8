// The player's episodes: the skip card, completion and the next episode
// (streamed or downloaded) and the sleep timer.
#include "repo/player/player_fixture.h"

#include "repo/player/player_commands.h"
#include "repo/player/player_episodes.h"
#include "repo/player/player_session.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QThreadPool>

#include <functional>
#include <vector>

class TestPlayerEpisodes : public PlayerFixture {
  Q_OBJECT

 private slots:
  void initTestCase() { setUpFixture(); }
  void init() { initFixture(); }
  void cleanup() { cleanupFixture(); }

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
    auto p = bare(series(hasNext ? 1 : 3));
    StreamServer s = server(at("main.mp4"), "A");
    StreamSegments seg;
    seg.intro = SegmentRange{30, 90};
    if (outroStartS >= 0) seg.outro = SegmentRange{outroStartS, durationS};
    s.segments = seg;
    p->episodes().applySegments(s);
    setProgress(*p, positionS * 1000, durationS * 1000);
    p->episodes().updateSkipFlags();
    QCOMPARE(int(p->episodes().skipMode()), mode);
  }

  void introSkipSeeksPastItOnce() {
    StreamServer s = server(at("main.mp4"), "A");
    StreamSegments seg;
    seg.intro = SegmentRange{1, 3};
    s.segments = seg;
    auto p = started(film(), {s});
    QTRY_COMPARE_WITH_TIMEOUT(int(p->episodes().skipMode()), int(Page::SkipMode::intro), 15000);
    QVERIFY(p->commands().onKey(QKeyEvent(QEvent::KeyPress, Qt::Key_I, Qt::NoModifier, "i")));
    QTRY_VERIFY(p->session().player()->position() >= 3300);
    QCOMPARE(int(p->episodes().skipMode()), int(Page::SkipMode::none));
    runTask(p->session().player()->seek(2000));
    QTest::qWait(300);
    QCOMPARE(int(p->episodes().skipMode()), int(Page::SkipMode::none));
  }

  void completionAndNextEpisode() {
    auto p = bare(series(2));
    setProgress(*p, 79000, 100000);
    p->episodes().onCompleted();
    QVERIFY(replaced_.isEmpty());
    p->episodes().sleepMinutes_ = -1;
    setProgress(*p, 80000, 100000);
    p->episodes().onCompleted();
    QVERIFY(replaced_.isEmpty());
    QCOMPARE(p->commands().hudText(), QStringLiteral("Temporizador: reproducción detenida"));
    QCOMPARE(p->episodes().sleepMinutes(), 0);
    p->session().window_.adopt(PlayerWindow::Mode::fullScreen);
    p->episodes().onCompleted();
    QCOMPARE(replaced_.size(), 1);
    QCOMPARE(replaced_[0].title, QStringLiteral("Serie · T1 E3"));
    QCOMPARE(replaced_[0].episode, 3);
    QCOMPARE(replaced_[0].positionMs, 0);
    QVERIFY(p->episodes().replacing());
    QVERIFY(PlayerSession::carryFullscreen());
    // 80 % is not 90 %: the episode is left unfinished.
    QCOMPARE(record("tv1", 1, 2)->value("finished").toBool(), false);

    // The next page takes the window mode, and closing a replaced page leaves the window alone.
    p.reset();
    QVERIFY(!wm_->methods().contains("setFullScreen"));
    auto next = bare(replaced_[0]);
    giveWakeLock(*next);
    next->setStreamSource(
        [](InstalledRepo, QString, QString, std::optional<qint64>,
           std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> { co_return {}; });
    next->start();
    QVERIFY(next->session().fullscreen());
    QVERIFY(!PlayerSession::carryFullscreen());
    QVERIFY(!next->episodes().hasNext());  // no episode 4 in the list

    // Below a second of duration the end always counts.
    auto shortOne = bare(series(1));
    setProgress(*shortOne, 0, 500);
    shortOne->episodes().onCompleted();
    QCOMPARE(replaced_.size(), 2);
  }

  void sleepTimerPauses() {
    auto p = started(film(), {server(at("red.mp4"), "A")});
    QVERIFY(waitPlaying(*p));
    p->episodes().setSleep(1);
    QCOMPARE(p->commands().hudText(), QStringLiteral("Se pausará en 1 min"));
    QTRY_VERIFY(!p->playback().playing());
    QCOMPARE(p->episodes().sleepMinutes(), 0);
    QCOMPARE(p->commands().hudText(), QStringLiteral("Temporizador: en pausa"));
  }

  void nextDownloadedEpisode() {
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
    downloads_ << dl(5, "tv1") << dl(4, "tv1:1:4") << dl(3, "tv1")
               << dl(4, "tv1", DownloadStatus::failed) << dl(2, "tv10");
    PlayerArgs a = series(3);
    a.localPath = "/x/e3.mkv";
    auto p = bare(a);
    const auto next = p->episodes().computeNextDownloaded();
    QVERIFY(next);
    QCOMPARE(*next->episode, 4);
    QCOMPARE(next->contentId, QStringLiteral("tv1:1:4"));
    p->episodes().nextDownload_ = next;
    setProgress(*p, 10000, 100000);
    p->episodes().goNext();
    QCOMPARE(replaced_.size(), 1);
    QCOMPARE(replaced_[0].localPath, QStringLiteral("/x/e4.mkv"));
    // Pressing next early does not mark the episode as seen.
    QCOMPARE(record("tv1", 1, 3)->value("finished").toBool(), false);
  }
};

QTEST_GUILESS_MAIN(TestPlayerEpisodes)
#include "tst_player_episodes.moc"
