// The player page's adjustments: subtitle and audio delays, the subtitle
// scale and margin, the picture's colours and the loop, kept across the
// engines of one page; and which settings groups are open.
#pragma once

#include "core/test_hooks.h"
#include "platform/video/video_engine.h"

#include <QPointer>
#include <QStringList>

#include <QCoroTask>

#include <cmath>

namespace zeb {

class DesktopPlayerPage;
class KeyValueStore;

class PlayerAdjustments : public QObject {
  Q_OBJECT

 public:
  explicit PlayerAdjustments(DesktopPlayerPage& page);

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

  void adjSubDelay(double step);
  void adjSubScale(double step);
  void adjAudioDelay(double step);
  void adjColor(const QString& prop, int step);
  void resetColor();
  void resetSubAudio();
  void toggleLoop();

  QStringList openGroups() const { return openGroups_; }
  bool groupOpen(const QString& key) const { return openGroups_.contains(key); }
  void toggleGroup(const QString& key);

  // The video surface's height and how much of it the dock covers from the
  // bottom: subtitles sit above the dock while it shows.
  void setSubtitleArea(double surfaceHeight, double dockOverlap);
  // libmpv's sub-margin-y for the current state (the user's margin, lifted).
  int subtitleMargin() const;
  void updateSubtitleMargin();

#if ZEB_HOOKS
  // libmpv properties every new engine gets first (tests: no sound card).
  static void setEnginePropsForTesting(QList<QPair<QString, QString>> props);
#endif

 signals:
  void changed();

 private:
  void setProp(const QString& name, const QString& value);

  DesktopPlayerPage& page_;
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
