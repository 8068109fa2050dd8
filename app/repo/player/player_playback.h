// What every player shows of its playback: whether it plays or waits for
// data, whether playback has really begun, where it is, how long it runs and
// how far it has loaded, with their texts and the seek bar's values. The
// position and the loaded end tick several times a second, so each has a
// signal of its own; a player may hold those ticks back while nothing shows
// them and announce them once when something does again.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zeb {

class PlayerPlayback : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by a player")
  Q_PROPERTY(bool playing READ playing NOTIFY changed)
  Q_PROPERTY(bool buffering READ buffering NOTIFY changed)
  Q_PROPERTY(bool started READ started NOTIFY changed)
  Q_PROPERTY(qint64 duration READ duration NOTIFY durationChanged)
  Q_PROPERTY(QString durationText READ durationText NOTIFY durationChanged)
  Q_PROPERTY(double seekMax READ seekMax NOTIFY durationChanged)
  Q_PROPERTY(qint64 position READ position NOTIFY positionChanged)
  Q_PROPERTY(QString positionText READ positionText NOTIFY positionChanged)
  Q_PROPERTY(double seekValue READ seekValue NOTIFY positionChanged)
  Q_PROPERTY(double fraction READ fraction NOTIFY positionChanged)
  Q_PROPERTY(qint64 buffered READ buffered NOTIFY bufferedChanged)
  Q_PROPERTY(double seekBuffered READ seekBuffered NOTIFY bufferedChanged)

 public:
  explicit PlayerPlayback(QObject* parent = nullptr) : QObject(parent) {}

  bool playing() const { return playing_; }
  bool buffering() const { return buffering_; }
  bool started() const { return started_; }
  qint64 duration() const { return duration_; }
  qint64 position() const { return position_; }
  qint64 buffered() const { return buffered_; }
  QString durationText() const { return timeText(duration_); }
  QString positionText() const { return timeText(position_); }
  // The seek bar's range, never empty, and the position and loaded end in it.
  double seekMax() const;
  double seekValue() const;
  double seekBuffered() const;
  // The position as a share of the duration, 0 without one.
  double fraction() const;

  void setPlaying(bool v);
  void setBuffering(bool v);
  void setStarted(bool v);
  void setDuration(qint64 ms);
  void setPosition(qint64 ms);
  void setBuffered(qint64 ms);

  // While held, position and buffered changes are kept unannounced; the
  // release announces each that changed meanwhile, once.
  void holdTicks(bool hold);
  bool ticksHeld() const { return held_; }

  // "4:05", "1:02:03"; nothing below zero.
  static QString timeText(qint64 ms);

 signals:
  // Playing, buffering and started.
  void changed();
  void durationChanged();
  void positionChanged();
  void bufferedChanged();

 private:
  void announcePosition();
  void announceBuffered();

  bool playing_ = false;
  bool buffering_ = true;
  bool started_ = false;
  qint64 duration_ = 0;
  qint64 position_ = 0;
  qint64 buffered_ = 0;
  bool held_ = false;
  bool positionHeld_ = false;
  bool bufferedHeld_ = false;
};

}  // namespace zeb
