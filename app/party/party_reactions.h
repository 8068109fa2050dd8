// The reactions flying over the party player's video: a reaction flies as a
// burst of emojis; of the reactions announced together only the newest few
// do, and at most so many emojis fly at once (the oldest make room).
#pragma once

#include "core/ui/record_list_model.h"
#include "data/models/party_message.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QtQml/qqmlregistration.h>

namespace zeb {

// One emoji of a reaction burst; every field is fixed when it is made.
struct FlyingEmoji {
  qint64 id = 0;
  QString emoji;
  double x = 0.5;     // horizontal start, fraction of the width
  double size = 60;   // font size
  double sway = 0;    // horizontal drift
  double rise = 200;  // vertical travel
  int durationMs = 2000;
  bool operator==(const FlyingEmoji&) const = default;
};

// The emojis in flight, changed row by row so a new burst leaves the
// flights already under way alone.
class FlyingEmojiModel : public RecordListModel<FlyingEmoji> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the party player")
 public:
  enum Roles { EmojiRole = Qt::UserRole, StartXRole, SizeRole, SwayRole, RiseRole, DurationRole };
  using RecordListModel::RecordListModel;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  QString keyOf(const FlyingEmoji& e) const override { return QString::number(e.id); }
  QVariant roleData(const FlyingEmoji& e, int role) const override;
};

class PartyReactions : public QObject {
  Q_OBJECT
 public:
  static constexpr int kFlightsPerBurst = 7;
  static constexpr int kBurstsAtOnce = 3;
  static constexpr int kMaxFlights = 5 * kFlightsPerBurst;

  using QObject::QObject;

  const QList<FlyingEmoji>& flights() const { return flights_; }
  FlyingEmojiModel* model() { return &model_; }

  // A burst of `emoji`; each flight lands on its own after its duration.
  void spawn(const QString& emoji);
  // The room's messages as announced: reactions not seen before fly, the newest few.
  void arrived(const QList<PartyMessage>& messages);
  // Nothing flies or lands from here (the page has closed).
  void stop() { stopped_ = true; }

 signals:
  void changed();

 private:
  void publish();

  QList<FlyingEmoji> flights_;
  FlyingEmojiModel model_;
  QSet<QString> seen_;
  bool stopped_ = false;
};

}  // namespace zeb
