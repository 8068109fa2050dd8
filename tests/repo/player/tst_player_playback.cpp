// The playback state the three players share: its texts, the seek bar's
// values, which signal each change announces, and ticks held back; and the
// players' controllers, whose every signal announces a few properties only.
#include "repo/player/player_playback.h"

#include "party/party_sync_player.h"
#include "repo/player/desktop_player_controller.h"
#include "repo/player/player_adjustments.h"
#include "repo/player/player_commands.h"
#include "repo/player/live_player_controller.h"
#include "repo/player/player_episodes.h"
#include "repo/player/player_session.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

using namespace zeb;

class TestPlayerPlayback : public QObject {
  Q_OBJECT

 private slots:
  void timeText_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00";
    QTest::newRow("below zero") << qint64(-4500) << "00:00";
    QTest::newRow("a second short of one") << qint64(999) << "00:00";
    QTest::newRow("minutes") << qint64(309000) << "05:09";
    QTest::newRow("a part second dropped") << qint64(724999) << "12:04";
    QTest::newRow("hours") << qint64(3909000) << "1:05:09";
    QTest::newRow("many hours") << qint64(151209000) << "42:00:09";
  }
  void timeText() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(PlayerPlayback::timeText(ms), text);
  }

  // The bar never has an empty range, the position stays in it, and the
  // loaded end sits between the position and the end.
  void seekValues() {
    PlayerPlayback s;
    QCOMPARE(s.seekMax(), 1.0);
    QCOMPARE(s.fraction(), 0.0);
    s.setPosition(5000);
    QCOMPARE(s.seekValue(), 1.0);
    s.setDuration(10000);
    s.setBuffered(2000);
    QCOMPARE(s.seekValue(), 5000.0);
    QCOMPARE(s.seekBuffered(), 5000.0);
    QCOMPARE(s.fraction(), 0.5);
    s.setBuffered(20000);
    QCOMPARE(s.seekBuffered(), 10000.0);
    s.setPosition(15000);
    QCOMPARE(s.fraction(), 1.0);
    QCOMPARE(s.positionText(), QStringLiteral("00:15"));
    QCOMPARE(s.durationText(), QStringLiteral("00:10"));
  }

  // A tick announces only its own group, and only when the value changed; a
  // new duration moves the bar's values, so their groups hear of it too.
  void signalsByGroup() {
    PlayerPlayback s;
    QSignalSpy changed(&s, &PlayerPlayback::changed);
    QSignalSpy duration(&s, &PlayerPlayback::durationChanged);
    QSignalSpy position(&s, &PlayerPlayback::positionChanged);
    QSignalSpy buffered(&s, &PlayerPlayback::bufferedChanged);
    s.setPosition(1000);
    s.setPosition(1000);
    s.setBuffered(3000);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(position.count(), 1);
    QCOMPARE(buffered.count(), 1);
    s.setPlaying(true);
    s.setPlaying(true);
    s.setBuffering(false);
    s.setStarted(true);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(position.count(), 1);
    s.setDuration(60000);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(duration.count(), 1);
    QCOMPARE(position.count(), 2);
    QCOMPARE(buffered.count(), 2);
  }

  // Held, ticks change the values without a word; the release tells each
  // group that changed once, and one that did not stays quiet.
  void heldTicks() {
    PlayerPlayback s;
    QSignalSpy position(&s, &PlayerPlayback::positionChanged);
    QSignalSpy buffered(&s, &PlayerPlayback::bufferedChanged);
    s.holdTicks(true);
    for (qint64 ms : {1000, 2000, 3000}) s.setPosition(ms);
    QCOMPARE(s.position(), qint64(3000));
    QCOMPARE(position.count(), 0);
    s.holdTicks(false);
    QCOMPARE(position.count(), 1);
    QCOMPARE(buffered.count(), 0);
    s.holdTicks(true);
    s.holdTicks(false);
    QCOMPARE(position.count(), 1);
    s.setPosition(4000);
    QCOMPARE(position.count(), 2);
  }

  // A binding re-evaluates on every signal of the properties it reads: one
  // signal for many properties would have the whole page drawn again on any
  // change. The on-demand page shows its parts as constant sub-objects.
  void controllersNotifyInSmallGroups() {
    const QMetaObject* controllers[] = {
        &DesktopPlayerController::staticMetaObject, &PlayerSession::staticMetaObject,
        &PlayerCommands::staticMetaObject,          &PlayerEpisodes::staticMetaObject,
        &PlayerAdjustments::staticMetaObject,       &PlayerPlayback::staticMetaObject,
        &LivePlayerController::staticMetaObject,    &PartySyncPlayer::staticMetaObject};
    for (const QMetaObject* mo : controllers) {
      QHash<QByteArray, int> perSignal;
      for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        if (p.hasNotifySignal()) ++perSignal[p.notifySignal().name()];
      }
      for (auto it = perSignal.cbegin(); it != perSignal.cend(); ++it)
        QVERIFY2(it.value() <= 5, qPrintable(QStringLiteral("%1::%2 announces %3 properties")
                                                 .arg(mo->className(), it.key())
                                                 .arg(it.value())));
    }
    const QMetaObject& page = DesktopPlayerController::staticMetaObject;
    for (const char* part : {"playback", "session", "commands", "episodes", "adjustments"}) {
      const QMetaProperty p = page.property(page.indexOfProperty(part));
      QVERIFY2(p.isValid() && p.isConstant() && p.metaType().flags() & QMetaType::PointerToQObject,
               part);
    }
    for (const QMetaObject* mo :
         {&LivePlayerController::staticMetaObject, &PartySyncPlayer::staticMetaObject}) {
      const QMetaProperty p = mo->property(mo->indexOfProperty("playback"));
      QVERIFY(p.isConstant() && p.metaType() == QMetaType::fromType<PlayerPlayback*>());
    }
  }
};

QTEST_GUILESS_MAIN(TestPlayerPlayback)
#include "tst_player_playback.moc"
