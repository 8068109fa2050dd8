// The window's shape as a player has asked it of the host's window manager
// (the "window_manager" platform channel): normal, full screen, or the
// small always-on-top picture-in-picture window in the bottom-right corner.
// The on-demand, live and party players each own one; the shapes exclude
// each other, and entering one leaves the other first.
#pragma once

#include <QObject>
#include <QSize>
#include <QVariantMap>

#include <QCoroTask>

#include <optional>

namespace zeb {

class PlayerWindow : public QObject {
  Q_OBJECT
 public:
  enum class Mode { normal, fullScreen, pip };

  // What differs between the players.
  struct Profile {
    const char* tag = "Player";  // of the log lines; a string literal
    // The minimum size the normal window gets back when picture-in-picture ends.
    QSize normalMinimum{800, 500};
    // Logged before the error when giving the normal shape back fails.
    const char* restoreLog = "exit pip: ";
    // Without saved bounds the window given back at the page's end is centred too.
    bool centreOnClose = true;
    // After leaving full screen, ask again while the manager still reports it.
    bool confirmLeave = false;
    // Entering full screen re-draws before the window manager is asked.
    bool drawBeforeAsk = false;
  };
  static Profile onDemand();
  static Profile live();
  static Profile party();

  static constexpr QSize kPipMinimum{320, 180};
  static constexpr QSize kPipSize{420, 260};
  static constexpr QSize kNormalSize{1280, 720};  // given back when no bounds were saved

  // `sharedBounds`, when given, keeps the bounds saved before picture-in-picture
  // beyond this object (the on-demand player's serve every later page).
  explicit PlayerWindow(Profile profile, std::optional<QVariantMap>* sharedBounds = nullptr,
                        QObject* parent = nullptr);

  Mode mode() const { return mode_; }
  bool fullScreen() const { return mode_ == Mode::fullScreen; }
  bool pip() const { return mode_ == Mode::pip; }
  const std::optional<QVariantMap>& boundsBeforePip() const { return *bounds_; }

  // Takes a shape the window already has, asking nothing.
  void adopt(Mode mode);

  // Full screen on or off (from picture-in-picture, that is left first). The
  // shape follows the request even when the window manager fails (logged):
  // without one the window is drawn as asked.
  QCoro::Task<void> toggleFullScreen();
  // Saves the bounds, leaves full screen and shapes the small window; false
  // when the window manager failed (logged), and the shape stays as it got.
  QCoro::Task<bool> enterPip();
  // Gives the normal window back; the shape is normal even when that fails (logged).
  QCoro::Task<void> exitPip();
  // At the page's end: gives the normal shape back without waiting (failures
  // logged); the work goes on after this object has gone.
  void giveBack();

 signals:
  void changed();
  // Picture-in-picture has ended (by exitPip, or on the way to full screen).
  void pipLeft();

 private:
  void setMode(Mode mode);

  Profile profile_;
  Mode mode_ = Mode::normal;
  std::optional<QVariantMap> ownBounds_;
  std::optional<QVariantMap>* bounds_;
};

}  // namespace zeb
