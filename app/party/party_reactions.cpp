/*
 * Turns reaction messages into short-lived emoji rows for the page. Incoming messages are filtered
 * by id, the newest ones each spawn a burst, and a timer per emoji takes it out again. The flight
 * list is the source of truth, and publish copies it to the model after a change. Once stopped,
 * new bursts and pending landings do nothing.
 */
#include "party/party_reactions.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>
#include <QTimer>

#include <algorithm>

namespace zeb {

QHash<int, QByteArray> FlyingEmojiModel::roleNames() const {
  // Named as PartyFlyingEmoji's required properties.
  return {{EmojiRole, "emoji"}, {StartXRole, "startX"}, {SizeRole, "emojiSize"},
          {SwayRole, "sway"},   {RiseRole, "rise"},     {DurationRole, "durationMs"}};
}

QVariant FlyingEmojiModel::roleData(const FlyingEmoji& e, int role) const {
  switch (role) {
    case EmojiRole:
      return e.emoji;
    case StartXRole:
      return e.x;
    case SizeRole:
      return e.size;
    case SwayRole:
      return e.sway;
    case RiseRole:
      return e.rise;
    case DurationRole:
      return e.durationMs;
  }
  return {};
}

void PartyReactions::arrived(const QList<PartyMessage>& messages) {
  if (stopped_) return;
  QStringList fresh;
  for (const PartyMessage& m : messages) {
    if (!m.isReaction() || seen_.contains(m.id)) continue;
    // Marked before the cut below, so a reaction skipped now does not fly when the same list comes
    // again.
    seen_.insert(m.id);
    fresh << m.message.mid(PartyMessage::kReactionPrefix.size());
  }
  // Five fresh reactions give mid(2), the last three; two give mid(0), both.
  for (const QString& emoji : fresh.mid(std::max<qsizetype>(0, fresh.size() - kBurstsAtOnce)))
    spawn(emoji);
}

void PartyReactions::spawn(const QString& emoji) {
  if (stopped_) return;
  // With 35 in flight, 35 + 7 - 35 drops the 7 oldest; with 28, nothing is dropped.
  const qsizetype over = flights_.size() + kFlightsPerBurst - kMaxFlights;
  if (over > 0) flights_.remove(0, over);
  QRandomGenerator rng(quint32(QRandomGenerator::global()->generate()));
  for (int i = 0; i < kFlightsPerBurst; ++i) {
    FlyingEmoji e;
    e.id = QDateTime::currentMSecsSinceEpoch() * 1000 + rng.bounded(99999) + 17 * i;
    e.emoji = emoji;
    e.x = 0.05 + 0.9 * rng.generateDouble();
    e.size = 52 + 36 * rng.generateDouble();
    e.sway = (rng.generateDouble() - 0.5) * 80;
    e.rise = 180 + 220 * rng.generateDouble();
    e.durationMs = 1800 + int(rng.bounded(1200));
    flights_ << e;
    const qint64 id = e.id;
    // The extra 200 ms keep the row until after its duration. An emoji already pushed out by a
    // newer burst is simply not found.
    QTimer::singleShot(e.durationMs + 200, this, [this, id] {
      if (stopped_) return;
      flights_.removeIf([id](const FlyingEmoji& f) { return f.id == id; });
      publish();
    });
  }
  publish();
}

void PartyReactions::publish() {
  model_.setRows(flights_);
  emit changed();
}

}  // namespace zeb
