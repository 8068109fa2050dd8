// The reactions over the party player's video: bursts, the newest few of a
// batch, the cap on flights, and landing.
#include "party/party_reactions.h"

#include <QSignalSpy>
#include <QTest>

using namespace zeb;
using R = PartyReactions;

namespace {

PartyMessage message(const QString& id, const QString& text) {
  PartyMessage m;
  m.id = id;
  m.message = text;
  return m;
}

PartyMessage reaction(const QString& id, const QString& emoji) {
  return message(id, PartyMessage::kReactionPrefix + emoji);
}

}  // namespace

class TestPartyReactions : public QObject {
  Q_OBJECT

 private slots:
  // A reaction flies once per message id, as a burst whose flights lie in
  // their ranges; chat does not fly. Every flight lands, and the model follows.
  void burstsAndLanding() {
    R r;
    QSignalSpy changed(&r, &R::changed);
    r.arrived({message("1", "hola"), reaction("2", "🔥")});
    QCOMPARE(r.flights().size(), R::kFlightsPerBurst);
    QCOMPARE(r.model()->rowCount(), R::kFlightsPerBurst);
    for (const FlyingEmoji& e : r.flights()) {
      QCOMPARE(e.emoji, QStringLiteral("🔥"));
      QVERIFY(e.x >= 0.05 && e.x < 0.95 && e.size >= 52 && e.size < 88);
      QVERIFY(e.sway >= -40 && e.sway < 40 && e.rise >= 180 && e.rise < 400);
      QVERIFY(e.durationMs >= 1800 && e.durationMs < 3000);
    }
    r.arrived({message("1", "hola"), reaction("2", "🔥")});
    QCOMPARE(r.flights().size(), R::kFlightsPerBurst);
    QTRY_VERIFY_WITH_TIMEOUT(r.flights().isEmpty(), 4000);
    QCOMPARE(r.model()->rowCount(), 0);
    QVERIFY(changed.count() > R::kFlightsPerBurst);
  }

  // Of a batch only the newest few fly; bursts past the cap push the oldest
  // flights out; once stopped nothing flies.
  void newestFewAndTheCap() {
    R r;
    QList<PartyMessage> batch;
    for (int i = 0; i < 10; ++i) batch << reaction(QString::number(i), QString::number(i));
    r.arrived(batch);
    QCOMPARE(r.flights().size(), R::kBurstsAtOnce * R::kFlightsPerBurst);
    QCOMPARE(r.flights().first().emoji, QStringLiteral("7"));
    QCOMPARE(r.flights().last().emoji, QStringLiteral("9"));

    for (int i = 0; i < 4; ++i) r.spawn(QStringLiteral("👍"));
    QCOMPARE(r.flights().size(), R::kMaxFlights);
    QCOMPARE(r.flights().first().emoji, QStringLiteral("9"));

    r.stop();
    r.spawn(QStringLiteral("🎉"));
    r.arrived({reaction("x", "🎉")});
    QCOMPARE(r.flights().last().emoji, QStringLiteral("👍"));
  }
};

QTEST_MAIN(TestPartyReactions)
#include "tst_party_reactions.moc"
