// The player page's adjustments: subtitle and audio delays, the subtitle
// scale and margin, the picture's colours and the loop, kept across the
// engines of one page; and which settings groups are open.
#pragma once

#include "core/test_hooks.h"
#include "core/ui/change_groups.h"
#include "platform/video/video_engine.h"
#include "repo/player/player_playback.h"

#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <cmath>

namespace zeb {

class KeyValueStore;
class PlayerCommands;
class PlayerSession;

class PlayerAdjustments : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a part of the player page")
  Q_PROPERTY(double subDelay READ subDelay NOTIFY subtitlesChanged)
  Q_PROPERTY(QString subDelayText READ subDelayText NOTIFY subtitlesChanged)
  Q_PROPERTY(double subScale READ subScale NOTIFY subtitlesChanged)
  Q_PROPERTY(QString subScaleText READ subScaleText NOTIFY subtitlesChanged)
  Q_PROPERTY(double audioDelay READ audioDelay NOTIFY audioChanged)
  Q_PROPERTY(QString audioDelayText READ audioDelayText NOTIFY audioChanged)
  Q_PROPERTY(double brightness READ brightness NOTIFY colorChanged)
  Q_PROPERTY(double contrast READ contrast NOTIFY colorChanged)
  Q_PROPERTY(double saturation READ saturation NOTIFY colorChanged)
  // The settings groups' values: "Modificado" when changed.
  Q_PROPERTY(QString subsGroupValue READ subsGroupValue NOTIFY summaryChanged)
  Q_PROPERTY(QString colorGroupValue READ colorGroupValue NOTIFY summaryChanged)
  Q_PROPERTY(bool loop READ loop NOTIFY loopChanged)
  // Which settings groups are open.
  Q_PROPERTY(bool speedOpen READ speedOpen NOTIFY groupsChanged)
  Q_PROPERTY(bool imageOpen READ imageOpen NOTIFY groupsChanged)
  Q_PROPERTY(bool subsOpen READ subsOpen NOTIFY groupsChanged)
  Q_PROPERTY(bool colorOpen READ colorOpen NOTIFY groupsChanged)
  Q_PROPERTY(bool sleepOpen READ sleepOpen NOTIFY groupsChanged)

 public:
  // The engine from `session`, whether the controls show and the notice from
  // `commands`, the start of playback from `playback`.
  PlayerAdjustments(const PlayerSession& session, PlayerCommands& commands,
                    const PlayerPlayback& playback);

  // The user's subtitle margin from the settings.
  void restore(KeyValueStore& store);
  // Writes the adjustments that differ from libmpv's defaults to a new engine.
  QCoro::Task<void> applyTweaks(VideoEngine* p);

  double subDelay() const { return subDelay_; }
  double subScale() const { return subScale_; }
  double audioDelay() const { return audioDelay_; }
  double brightness() const { return brightness_; }
  double contrast() const { return contrast_; }
  double saturation() const { return saturation_; }
  bool loop() const { return loop_; }
  QString subsGroupValue() const;
  QString colorGroupValue() const;
  QString subScaleText() const;
  QString subDelayText() const { return signedSeconds(subDelay_); }
  QString audioDelayText() const { return signedSeconds(audioDelay_); }
  // "+0.1 s", "0.0 s", "-0.5 s".
  static QString signedSeconds(double s);
  static double round1(double v) { return std::round(v * 10) / 10; }

  Q_INVOKABLE void adjSubDelay(double step);
  Q_INVOKABLE void adjSubScale(double step);
  Q_INVOKABLE void adjAudioDelay(double step);
  Q_INVOKABLE void adjColor(const QString& prop, int step);
  Q_INVOKABLE void resetColor();
  Q_INVOKABLE void resetSubAudio();
  Q_INVOKABLE void toggleLoop();

  QStringList openGroups() const { return openGroups_; }
  bool groupOpen(const QString& key) const { return openGroups_.contains(key); }
  bool speedOpen() const { return groupOpen(QStringLiteral("speed")); }
  bool imageOpen() const { return groupOpen(QStringLiteral("image")); }
  bool subsOpen() const { return groupOpen(QStringLiteral("subs")); }
  bool colorOpen() const { return groupOpen(QStringLiteral("color")); }
  bool sleepOpen() const { return groupOpen(QStringLiteral("sleep")); }
  Q_INVOKABLE void toggleGroup(const QString& key);

  // The video surface's height and how much of it the dock covers from the
  // bottom: subtitles sit above the dock while it shows.
  Q_INVOKABLE void setSubtitleArea(double surfaceHeight, double dockOverlap);
  // libmpv's sub-margin-y for the current state (the user's margin, lifted).
  int subtitleMargin() const;
  void updateSubtitleMargin();

#if ZEB_HOOKS
  // libmpv properties every new engine gets first (tests: no sound card).
  static void setEnginePropsForTesting(QList<QPair<QString, QString>> props);
#endif

 signals:
  // The groups of properties that change together (see ChangeGroups).
  void subtitlesChanged();
  void audioChanged();
  void colorChanged();
  void summaryChanged();
  void loopChanged();
  void groupsChanged();

 private:
  void setProp(const QString& name, const QString& value);
  void notify() { groups_.notify(); }

  // First, so that it outlives what may announce a change as it ends.
  ChangeGroups groups_;
  const PlayerSession& session_;
  PlayerCommands& commands_;
  const PlayerPlayback& playback_;
  double subMarginBase_ = 18;
  double surfaceHeight_ = 0, dockOverlap_ = 0;
  // The margin last written, and to which engine.
  QPointer<VideoEngine> subMarginEngine_;
  int subMarginApplied_ = -1;
  double subDelay_ = 0, subScale_ = 1, audioDelay_ = 0;
  double brightness_ = 0, contrast_ = 0, saturation_ = 0;
  bool loop_ = false;
  QStringList openGroups_{QStringLiteral("speed")};
};

}  // namespace zeb
