// The player page's commands: keys, taps and the wheel, seeking, volume,
// speed and the picture's fit, the notice (HUD), and when the controls,
// panels and help show.
#pragma once

#include "core/ui/change_groups.h"
#include "repo/player/desktop_player_controller.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointF>
#include <QRectF>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <optional>

class TestPlayerCommands;
class TestGuiPlayerScreen;

namespace zeb {

class KeyValueStore;

class PlayerCommands : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a part of the player page")
  Q_PROPERTY(bool showControls READ showControls NOTIFY chromeChanged)
  Q_PROPERTY(bool idle READ idle NOTIFY chromeChanged)
  // The controls show: also on a change of the window.
  Q_PROPERTY(bool chromeVisible READ chromeVisible NOTIFY chromeChanged)
  Q_PROPERTY(zeb::DesktopPlayerController::Panel panel READ panel NOTIFY panelChanged)
  Q_PROPERTY(bool showHelp READ showHelp NOTIFY panelChanged)
  Q_PROPERTY(int episodesScroll READ episodesScroll NOTIFY panelChanged)
  Q_PROPERTY(bool dragging READ dragging WRITE setDragging NOTIFY draggingChanged)
  Q_PROPERTY(double hoverFrac READ hoverFrac NOTIFY hoverChanged)
  Q_PROPERTY(QString hoverText READ hoverText NOTIFY hoverChanged)
  // The notice and the play/pause flash.
  Q_PROPERTY(QString hudIcon READ hudIcon NOTIFY hudChanged)
  Q_PROPERTY(QString hudText READ hudText NOTIFY hudChanged)
  Q_PROPERTY(double hudValue READ hudValue NOTIFY hudChanged)
  Q_PROPERTY(bool hudVisible READ hudVisible NOTIFY hudChanged)
  Q_PROPERTY(QString flashIcon READ flashIcon NOTIFY flashChanged)
  Q_PROPERTY(int flashTick READ flashTick NOTIFY flashChanged)
  Q_PROPERTY(double volume READ volume NOTIFY volumeChanged)
  Q_PROPERTY(QString volumeIcon READ volumeIcon NOTIFY volumeChanged)
  Q_PROPERTY(double speed READ speed NOTIFY speedChanged)
  Q_PROPERTY(QString speedText READ speedText NOTIFY speedChanged)
  Q_PROPERTY(QVariantList speedChips READ speedChips NOTIFY speedChanged)
  Q_PROPERTY(zeb::DesktopPlayerController::Fit fit READ fit NOTIFY fitChanged)
  Q_PROPERTY(QString fitLabel READ fitLabel NOTIFY fitChanged)
  Q_PROPERTY(QString fitIcon READ fitIcon NOTIFY fitChanged)
  Q_PROPERTY(int surfaceFit READ surfaceFit NOTIFY fitChanged)
  Q_PROPERTY(QVariantList fitChips READ fitChips NOTIFY fitChanged)

 public:
  using Panel = DesktopPlayerController::Panel;
  using Fit = DesktopPlayerController::Fit;

  // Reads `playback`; the session, episodes and the page's lifetime through `page`.
  PlayerCommands(DesktopPlayerController& page, const PlayerPlayback& playback);

  // The volume the user left.
  void restore(KeyValueStore& store);
  void stop();

  // True when the key was handled.
  bool onKey(const QKeyEvent& e);
  // The same as a key press from QML's key event.
  Q_INVOKABLE bool handleKey(int key, int modifiers, const QString& text, bool autoRepeat);
  Q_INVOKABLE void handleVideoTap(double x, double width);
  Q_INVOKABLE void togglePlay();
  Q_INVOKABLE void seekBy(qint64 stepMs);
  Q_INVOKABLE void seekToFrac(double frac);
  Q_INVOKABLE void setVolume(double v, bool hud = true);
  Q_INVOKABLE void toggleMute();
  Q_INVOKABLE void stepSpeed(int dir);
  Q_INVOKABLE void setSpeed(double rate);
  Q_INVOKABLE void cycleFit();
  void setFit(Fit f);
  Q_INVOKABLE void setFitAt(int f) { setFit(Fit(std::clamp(f, 0, 5))); }
  // `dy` positive when the wheel turns towards the user.
  Q_INVOKABLE void wheel(double dy);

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
  // The area the picture takes in a w × h surface with `fit`: the fit is an
  // argument, so a binding on it follows a change of fit as well as of size.
  Q_INVOKABLE static QRectF fitBox(zeb::DesktopPlayerController::Fit fit, double w, double h);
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
  bool chromeVisible() const;
  void armHideTimer();
  Q_INVOKABLE void onUserActivity();
  void onPlayingChanged(bool playing);
  Q_INVOKABLE void pointerMoved(double x, double y);
  Q_INVOKABLE void dismissIdleScreen();

  Panel panel() const { return panel_; }
  int episodesScroll() const { return episodesScroll_; }
  Q_INVOKABLE void openPanel(zeb::DesktopPlayerController::Panel p);
  Q_INVOKABLE void closePanel();
  bool showHelp() const { return showHelp_; }
  Q_INVOKABLE void hideHelp();
  Q_INVOKABLE void openHelpFromPanel();

  // --- the seek bar ---
  bool dragging() const { return dragging_; }
  void setDragging(bool d);
  Q_INVOKABLE void beginSeekDrag();
  Q_INVOKABLE void dragSeekTo(double ms);
  Q_INVOKABLE void endSeekDrag(double ms);
  QCoro::Task<void> endSeekDragTask(qint64 ms);
  double hoverFrac() const { return hoverFrac_.value_or(-1); }
  QString hoverText() const;
  // Left edge of the time preview over a bar of `barWidth`.
  Q_INVOKABLE double hoverLabelX(double barWidth) const;
  Q_INVOKABLE void setHover(double x, double barWidth);
  Q_INVOKABLE void clearHover();

 signals:
  // The groups of properties that change together (see ChangeGroups).
  void chromeChanged();
  void panelChanged();
  void draggingChanged();
  void hudChanged();
  void flashChanged();
  void volumeChanged();
  void speedChanged();
  void fitChanged();
  void hoverChanged();

 private:
  friend class ::TestPlayerCommands;
  friend class ::TestGuiPlayerScreen;
  void flash(const QString& icon);
  void showHelpNow();
  // The controls, the panel or the drag may have changed.
  void notify() { groups_.notify(); }

  // First, so that it outlives what may announce a change as it ends.
  ChangeGroups groups_;
  DesktopPlayerController& page_;
  const PlayerPlayback& playback_;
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
