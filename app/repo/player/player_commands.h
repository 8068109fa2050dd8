// The player page's commands: keys, taps and the wheel, seeking, volume,
// speed and the picture's fit, the notice (HUD), and when the controls,
// panels and help show.
#pragma once

#include "repo/player/desktop_player_page.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointF>
#include <QRectF>
#include <QTimer>
#include <QVariantList>

#include <optional>

class TestPlayerCommands;
class TestGuiPlayerScreen;

namespace zeb {

class KeyValueStore;

class PlayerCommands : public QObject {
  Q_OBJECT

 public:
  using Panel = DesktopPlayerPage::Panel;
  using Fit = DesktopPlayerPage::Fit;

  explicit PlayerCommands(DesktopPlayerPage& page);

  // The volume the user left.
  void restore(KeyValueStore& store);
  void stop();

  // True when the key was handled.
  bool onKey(const QKeyEvent& e);
  void handleVideoTap(double x, double width);
  void togglePlay();
  void seekBy(qint64 stepMs);
  void seekToFrac(double frac);
  void setVolume(double v, bool hud = true);
  void toggleMute();
  void stepSpeed(int dir);
  void setSpeed(double rate);
  void cycleFit();
  void setFit(Fit f);
  // `dy` positive when the wheel turns towards the user.
  void wheel(double dy);

  double volume() const { return volume_; }
  double lastVolume() const { return lastVolume_; }
  double speed() const { return speed_; }
  Fit fit() const { return fit_; }
  QString speedText() const { return speedLabel(speed_); }
  QString fitLabel() const;
  QString fitIcon() const;
  int surfaceFit() const;
  QString volumeIcon() const;
  QVariantList speedChips() const;
  QVariantList fitChips() const;
  // The area the picture takes in a w × h surface with `fit`.
  static QRectF fitBox(Fit fit, double w, double h);
  // "1.25x", "0.5x", "2.0x".
  static QString speedLabel(double rate);

  // --- the notice and the controls ---
  void hud(const QString& icon, const QString& text, std::optional<double> value = std::nullopt);
  QString hudIcon() const { return hudIcon_; }
  QString hudText() const { return hudText_; }
  double hudValue() const { return hudValue_.value_or(-1); }
  bool hudVisible() const { return hudVisible_; }
  QString flashIcon() const { return flashIcon_; }
  int flashTick() const { return flashTick_; }
  bool showControls() const { return showControls_; }
  bool idle() const { return idle_; }
  void armHideTimer();
  void onUserActivity();
  void onPlayingChanged(bool playing);
  void pointerMoved(double x, double y);
  void dismissIdleScreen();

  Panel panel() const { return panel_; }
  int episodesScroll() const { return episodesScroll_; }
  void openPanel(Panel p);
  void closePanel();
  bool showHelp() const { return showHelp_; }
  void hideHelp();
  void openHelpFromPanel();

  // --- the seek bar ---
  bool dragging() const { return dragging_; }
  void setDragging(bool d);
  void beginSeekDrag();
  void dragSeekTo(double ms);
  void endSeekDrag(double ms);
  QCoro::Task<void> endSeekDragTask(qint64 ms);
  double hoverFrac() const { return hoverFrac_.value_or(-1); }
  QString hoverText() const;
  // Left edge of the time preview over a bar of `barWidth`.
  double hoverLabelX(double barWidth) const;
  void setHover(double x, double barWidth);
  void clearHover();

 signals:
  // The controls, the panel, help, the idle screen and the seek bar's drag.
  void chromeChanged();
  void hudChanged();
  void volumeChanged();
  void speedChanged();
  void fitChanged();
  void hoverChanged();

 private:
  friend class ::TestPlayerCommands;
  friend class ::TestGuiPlayerScreen;
  void flash(const QString& icon);
  void showHelpNow();

  DesktopPlayerPage& page_;
  double volume_ = 100;
  double lastVolume_ = 100;
  double speed_ = 1.0;
  Fit fit_ = Fit::original;
  bool showControls_ = true;
  Panel panel_ = Panel::none;
  bool showHelp_ = false;
  bool idle_ = false;
  bool dragging_ = false;
  int episodesScroll_ = 0;
  QElapsedTimer lastTap_;
  QPointF lastPointer_{-1, -1};
  QString hudIcon_ = QStringLiteral("info");
  QString hudText_;
  std::optional<double> hudValue_;
  bool hudVisible_ = false;
  QString flashIcon_;
  int flashTick_ = 0;
  std::optional<double> hoverFrac_;
  QTimer hideTimer_, hudTimer_, idleTimer_, volumeSaveTimer_;
};

}  // namespace zeb
