// Two real programs in one watch-party room, each in a home of its own,
// against the party backend on PostgreSQL and a loopback media server: the
// guest joins by code in its rooms tab, then follows the host's play,
// pause, seek and change of episode. The host is driven through its own
// engine (as its keys and slider would) and its room panel; both engines'
// positions are read from libmpv itself.
#include "support/party_programs.h"

#include <QTest>

#include <algorithm>

using namespace zeb::test;

class TestGuiPartyTwoPrograms : public QObject {
  Q_OBJECT

  std::unique_ptr<PartyPrograms> programs_;

  std::optional<QVariant> hostGet(const char* p) {
    return programs_->host.engine->get(QString::fromUtf8(p));
  }
  std::optional<QVariant> guestGet(const char* p) {
    return programs_->guest.engine->get(QString::fromUtf8(p));
  }
  double guestPos() { return guestGet("time-pos").value_or(-1).toDouble(); }
  bool guestPaused() { return guestGet("pause").value_or(false).toBool(); }

  // The guest's distance behind or ahead of the host, sampled for 4 s once
  // the guest has followed. A guest within 2 s of the record it last saw is
  // left alone; it sees the host's position as late as the record took to
  // reach it, and the two programs are read one after the other, so on a
  // loaded machine a sample may sit a little past the band, or pass it until
  // the host's next record (2 s later) seeks the guest back: most samples
  // are within the band and its small margins, none past the next correction.
  void checkDrift(const char* after) {
    QList<double> samples;
    for (int i = 0; i < 16; ++i) {
      waitUntilFor([] { return false; }, 250);
      const auto d = programs_->drift();
      QVERIFY2(d, after);
      samples << *d;
    }
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    qInfo("drift after %s: median %.2f s, at most %.2f s", after, median, samples.last());
    QVERIFY2(median <= 2.5 && samples.last() <= 4.0,
             qPrintable(QStringLiteral("drift after %1: median %2 s, at most %3 s")
                            .arg(QString::fromUtf8(after))
                            .arg(median)
                            .arg(samples.last())));
  }

 private slots:
  void initTestCase() {
    programs_ = std::make_unique<PartyPrograms>(120);
    QVERIFY2(programs_->ok(), qPrintable(programs_->error()));
    QVERIFY2(programs_->enterRoom(), qPrintable(programs_->error()));
  }
  void cleanupTestCase() { programs_.reset(); }

  void followsPlayPauseAndSeek() {
    // The room starts paused on both.
    QVERIFY(waitUntilFor([&] { return guestPaused(); }, 10000));
    QCOMPARE(hostGet("pause").value_or(false).toBool(), true);

    QVERIFY(programs_->host.engine->command({"set_property", "pause", false}));
    QVERIFY2(waitUntilFor([&] { return !guestPaused() && guestPos() > 0.5; }, 10000),
             "the guest did not start playing");
    checkDrift("play");

    QVERIFY(programs_->host.engine->command({"set_property", "pause", true}));
    QVERIFY2(waitUntilFor([&] { return guestPaused(); }, 10000), "the guest did not pause");
    checkDrift("pause");

    // Forward while paused, then resumed.
    QVERIFY(programs_->host.engine->command({"seek", 70, "absolute"}));
    QVERIFY2(waitUntilFor([&] { return guestPos() > 65; }, 10000), "the guest did not seek");
    checkDrift("seek while paused");
    QVERIFY(programs_->host.engine->command({"set_property", "pause", false}));
    QVERIFY2(waitUntilFor([&] { return !guestPaused(); }, 10000), "the guest did not resume");
    checkDrift("resume");

    // Back while playing.
    QVERIFY(programs_->host.engine->command({"seek", 20, "absolute"}));
    QVERIFY2(waitUntilFor([&] { return guestPos() > 0 && guestPos() < 40; }, 10000),
             "the guest did not seek back");
    checkDrift("seek back while playing");
  }

  void followsAChangeOfEpisode() {
    QVERIFY(programs_->hostChangesEpisode(2));
    // Episode 2 is 30 s shorter: the guest's engine has the new file open.
    const double ep2 = programs_->episodeSeconds - 30;
    QVERIFY2(waitUntilFor(
                 [&] {
                   return guestGet("path").value_or(QString()).toString().endsWith("/ep2.mp4") &&
                          std::abs(guestGet("duration").value_or(0).toDouble() - ep2) < 1;
                 },
                 20000),
             "the guest did not open episode 2");
    // Both wait at the start of episode 2, not where episode 1 was.
    QVERIFY(waitUntilFor([&] { return guestPaused(); }, 10000));
    checkDrift("change of episode");
    QVERIFY(programs_->host.engine->command({"set_property", "pause", false}));
    QVERIFY2(waitUntilFor([&] { return !guestPaused() && guestPos() > 0.5; }, 10000),
             "the guest did not play episode 2");
    checkDrift("play of episode 2");
  }

  // The host hands the room over while it plays and leaves: from then on the
  // room's record is the new host's, stamped anew every 2 s, and none is the
  // old host's. The old host's program then joins again by code, a member
  // who comes late, and lands within 2 s of the new host.
  void handOverWhilePlayingThenALateJoiner() {
    PartyProgram& ana = programs_->host;
    PartyProgram& ben = programs_->guest;
    QVERIFY(ana.engine->command({"set_property", "pause", false}));
    QVERIFY(waitUntilFor([&] { return !guestPaused(); }, 10000));
    QVERIFY2(programs_->handOver(ana), qPrintable(ana.output()));

    const QString benId = ben.user->id();
    auto stamp = [&] {
      return programs_->backend.sql(QStringLiteral(
          "SELECT (playback_state->>'updated_by') || ' ' || (playback_state->>'updated_at') "
          "FROM party_rooms"));
    };
    QVERIFY2(waitUntilFor([&] { return stamp().startsWith(benId); }, 5000), qPrintable(stamp()));
    QStringList stamps{stamp()};
    QDeadlineTimer watch(5000);
    while (!watch.hasExpired()) {
      waitUntilFor([] { return false; }, 200);
      const QString s = stamp();
      QVERIFY2(s.startsWith(benId), qPrintable(s));
      if (s != stamps.last()) stamps << s;
    }
    QVERIFY2(stamps.size() >= 3, qPrintable(stamps.join(", ")));
    QVERIFY(!guestPaused());

    QVERIFY2(programs_->enterAgain(ana), qPrintable(ana.output()));
    QVERIFY2(waitUntilFor([&] { return !hostGet("pause").value_or(true).toBool(); }, 10000),
             "the late joiner did not play");
    checkDrift("a late joiner after the hand-over");
    QVERIFY2(stamp().startsWith(benId), qPrintable(stamp()));
  }
};

QTEST_GUILESS_MAIN(TestGuiPartyTwoPrograms)
#include "tst_gui_party_two_programs.moc"
