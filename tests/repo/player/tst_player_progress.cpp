// The player's progress: when and what it records, the record index and
// where a title resumes.
#include "repo/player/player_fixture.h"

#include "repo/player/player_progress.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QThreadPool>

#include <functional>
#include <vector>

// Checks when watch progress is recorded, under which keys, and where a title starts again. The
// data-driven tests put a position and duration, or a stored record, into a page that is not
// started, then compare the record or the resolved start. The later tests let a page's scope end
// before reading the store, since closing is part of what they cover. The last one plays a real
// stream and reopens the store between two pages.
class TestPlayerProgress : public PlayerFixture {
  Q_OBJECT

 private slots:
  // Qt Test runs this once, while init and cleanup run around each test function and again around
  // each data row.
  void initTestCase() { setUpFixture(); }
  void init() { initFixture(); }
  void cleanup() { cleanupFixture(); }

  void progressRules_data() {
    QTest::addColumn<qint64>("pos");
    QTest::addColumn<qint64>("dur");
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<qint64>("savedPos");
    QTest::addColumn<bool>("finished");
    QTest::newRow("1999 ms not saved") << 1999LL << 100000LL << false << false << 0LL << false;
    // 2000 ms is the first position saved without force; the row above stops 1 ms short and leaves
    // no record.
    QTest::newRow("2000 ms saved") << 2000LL << 100000LL << false << true << 2000LL << false;
    // 90000 / 100000 is exactly 0.9, which already counts as finished, and the stored position
    // then jumps to the full duration, 100000.
    QTest::newRow("90 % finished") << 90000LL << 100000LL << false << true << 100000LL << true;
    QTest::newRow("89.9 % unchanged") << 89900LL << 100000LL << false << true << 89900LL << false;
    QTest::newRow("no duration") << 50000LL << 0LL << false << true << 50000LL << false;
    // Force lifts the 2000 ms minimum, and with no duration to measure against the record is
    // marked finished while its position stays 1000.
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
      // The page is gone before the record is read below.
      auto p = bare(film());
      p->disposed_ = true;  // only the save under test
      setProgress(*p, pos, dur);
      p->progress().saveProgressNow(force);
    }
    const auto r = record("tt1");
    QCOMPARE(r.has_value(), saved);
    // A row that expects no record ends here, as r is empty and must not be dereferenced.
    if (!saved) return;
    QCOMPARE(r->value("positionMs").toLongLong(), savedPos);
    QCOMPARE(r->value("durationMs").toLongLong(), dur);
    QCOMPARE(r->value("finished").toBool(), finished);
    // The seconds are rounded, not cut: 89900 ms gives 89.9 and is stored as 90.
    QCOMPARE(r->value("segundo").toLongLong(), std::llround(savedPos / 1000.0));
    QVERIFY(r->value("poster").isNull());
  }

  void startPosition_data() {
    QTest::addColumn<qint64>("callerMs");
    QTest::addColumn<QByteArray>("recordJson");  // empty: none
    QTest::addColumn<qint64>("expected");
    // 95000 / 100000 reaches the 0.95 limit, so the title starts from 0; 94900 in the next row is
    // just under it and resumes.
    QTest::newRow("95 % not resumed")
        << 0LL << QByteArray(R"({"positionMs":95000,"durationMs":100000})") << 0LL;
    QTest::newRow("94.9 % resumed")
        << 0LL << QByteArray(R"({"positionMs":94900,"durationMs":100000})") << 94900LL;
    QTest::newRow("1500 ms not resumed")
        << 0LL << QByteArray(R"({"positionMs":1500,"durationMs":100000})") << 0LL;
    // 1501 is the first whole position past the 1500 ms limit. The fraction is dropped, 1501.7
    // giving 1501, and a duration of 0 does not prevent resuming.
    QTest::newRow("1501 ms resumed")
        << 0LL << QByteArray(R"({"positionMs":1501.7,"durationMs":0})") << 1501LL;
    // A caller's position above 1500 ms beats the record, even one that is further on.
    QTest::newRow("caller 1501 wins") << 1501LL << QByteArray(R"({"positionMs":50000})") << 1501LL;
    // A record holding only seconds is converted: 75 * 1000 = 75000 ms, well below 95 % of 600 s.
    QTest::newRow("segundo") << 0LL << QByteArray(R"({"segundo":75,"durationSec":600})") << 75000LL;
    // A position stored as text is not read as a number, so the caller's 700 stands although it is
    // below the resume limit.
    QTest::newRow("not a number") << 700LL << QByteArray(R"({"positionMs":"50000"})") << 700LL;
    QTest::newRow("no record") << 900LL << QByteArray() << 900LL;
  }

  void startPosition() {
    QFETCH(qint64, callerMs);
    QFETCH(QByteArray, recordJson);
    QFETCH(qint64, expected);
    // The store has to be open and hold the record before the page resolves its start.
    runTask(store_->store().open());
    if (!recordJson.isEmpty())
      runTask(
          store_->store().setString("continue_watch_repo.a_tt1", QString::fromUtf8(recordJson)));
    PlayerArgs a = film();
    a.positionMs = callerMs;
    auto p = bare(a);
    QCOMPARE(runTask(p->progress().resolveStartPositionMs()), expected);
  }

  void recordIndex() {
    // An episode: title key first, episode key second; the episode read ignores a newer title key.
    {
      // Episode 3 goes first, so that episode 2 later takes over the shared title key while
      // episode 3 keeps its own.
      auto p = bare(series(3));
      setProgress(*p, 30000, 100000);
    }
    {
      auto p = bare(series(2));
      setProgress(*p, 10000, 100000);
    }
    QCOMPARE(record("tv1", 1, 3)->value("positionMs").toLongLong(), 30000);
    QCOMPARE(record("tv1")->value("episode").toLongLong(), 2);
    // Newest first, and without duplicates: the title key was written by both episodes but appears
    // once, moved back to the front.
    QCOMPARE(store_->store().getStringList(PlayerProgress::kIndexKey)->mid(0, 3),
             QStringList({"continue_watch_repo.a_tv1", "continue_watch_repo.a_tv1_s1_e2",
                          "continue_watch_repo.a_tv1_s1_e3"}));
    // Past 80 keys the oldest falls off with its record.
    for (int i = 0; i < 78; ++i) {
      // Three keys are already listed, so 78 films make 81, one above the limit, and only the last
      // key, episode 3's, has to go.
      PlayerArgs a = film();
      a.contentId = QStringLiteral("f%1").arg(i);
      auto p = bare(a);
      setProgress(*p, 5000, 0);
    }
    // Saves may still be running after their pages have gone; the index is complete only once they
    // are idle.
    runTask(Page::savesIdle());
    const QStringList index = *store_->store().getStringList(PlayerProgress::kIndexKey);
    QCOMPARE(index.size(), 80);
    QCOMPARE(index.first(), QStringLiteral("continue_watch_repo.a_f77"));
    QVERIFY(!index.contains("continue_watch_repo.a_tv1_s1_e3"));
    QVERIFY(!store_->store().contains("continue_watch_repo.a_tv1_s1_e3"));
    // Episode 2's key is now the 80th and last, so it shows that no more than one was dropped.
    QVERIFY(store_->store().contains("continue_watch_repo.a_tv1_s1_e2"));
  }

  // Played, closed, and opened again: the second page starts where the first stopped.
  void progressSurvivesThePage() {
    {
      auto p = started(series(1), {server(at("main.mp4"), "A")});
      QVERIFY(waitPlaying(*p));
      runTask(p->session().player()->seek(6000));
      QTRY_VERIFY(p->playback().position() >= 6000);
      // Pausing keeps the position from running on, so the saved value can be held to the second
      // between 6000 and 7000.
      runTask(p->session().player()->pause());
      QTRY_VERIFY(!p->playback().playing());
    }
    const auto r = record("tv1", 1, 1);
    QVERIFY(r);
    const qint64 saved = r->value("positionMs").toLongLong();
    QVERIFY2(saved >= 6000 && saved < 7000, qPrintable(QString::number(saved)));
    QCOMPARE(r->value("finished").toBool(), false);
    // The second page must find the record in the reopened store, not in state kept by the first
    // page.
    store_->reopen();

    auto again = started(series(1), {server(at("main.mp4"), "A")});
    QTRY_VERIFY_WITH_TIMEOUT(again->playback().position() >= saved, 15000);
    // The notice shows whole seconds: a saved 6200 would read 00:06. One digit is enough because
    // saved is below 7000.
    QTRY_COMPARE(again->commands().hudText(),
                 QStringLiteral("Continuando desde 00:0%1").arg(saved / 1000));
  }
};

QTEST_GUILESS_MAIN(TestPlayerProgress)
#include "tst_player_progress.moc"
