// The launcher's "Ajustes" tab: the home background and downloads through
// SettingsService, the text scale through UiScaleService, the window
// behaviour through DesktopWindowController, and the player's subtitle
// style, which the page keeps itself as nine typed values of the store.
#pragma once

#include "core/test_hooks.h"
#include "core/ui/screen_controller.h"

#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>

namespace zeb {

class DesktopWindowController;
class RepoManager;
class SettingsService;
class UiScaleService;

class LauncherConfigController : public ScreenController {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the launcher")
  Q_PROPERTY(double subSize READ subSize NOTIFY localChanged)
  Q_PROPERTY(double subMarginY READ subMarginY NOTIFY localChanged)
  Q_PROPERTY(double subBorder READ subBorder NOTIFY localChanged)
  Q_PROPERTY(bool subBold READ subBold NOTIFY localChanged)
  Q_PROPERTY(bool subBg READ subBg NOTIFY localChanged)
  Q_PROPERTY(QColor subColor READ subColor NOTIFY localChanged)
  Q_PROPERTY(bool startWithWindows READ startWithWindows NOTIFY localChanged)
  Q_PROPERTY(bool closeToTray READ closeToTray NOTIFY localChanged)
  Q_PROPERTY(double uiScale READ uiScale NOTIFY localChanged)
  Q_PROPERTY(QVariantList swatches READ swatches CONSTANT)
  Q_PROPERTY(int selectedSwatch READ selectedSwatch NOTIFY localChanged)
  Q_PROPERTY(QString versionText READ versionText CONSTANT)
  Q_PROPERTY(int bgChip READ bgChip NOTIFY settingsChanged)
  Q_PROPERTY(bool showUrlField READ showUrlField NOTIFY settingsChanged)
  Q_PROPERTY(QString homeBgUrl READ homeBgUrl NOTIFY settingsChanged)
  Q_PROPERTY(double homeBgBlur READ homeBgBlur NOTIFY settingsChanged)
  Q_PROPERTY(double homeBgDim READ homeBgDim NOTIFY settingsChanged)
  Q_PROPERTY(double dimLimit READ dimLimit CONSTANT)
  Q_PROPERTY(bool downloadsEnabled READ downloadsEnabled NOTIFY settingsChanged)
  Q_PROPERTY(QString reposText READ reposText NOTIFY reposChanged)
 public:
  // The chips of the home background, in their order on the page.
  enum BgChip { Off, AutoTmdb, SearchTmdb, ZebCatalog, FreeImages };
  Q_ENUM(BgChip)

  static constexpr quint32 kSwatches[4] = {0xFFFFFFFF, 0xFFFFEB3B, 0xFF18FFFF, 0xFFB2FF59};
  static constexpr int kUrlLiveMinLength = 9;  // shorter typed addresses wait for submit

  LauncherConfigController(SettingsService* settings, UiScaleService* scale,
                           DesktopWindowController* window, RepoManager* repos,
                           QObject* parent = nullptr);

  double subSize() const { return subSize_; }
  double subMarginY() const { return subMarginY_; }
  double subBorder() const { return subBorder_; }
  bool subBold() const { return subBold_; }
  bool subBg() const { return subBg_; }
  QColor subColor() const { return QColor::fromRgba(subColor_); }
  bool startWithWindows() const { return startWithWindows_; }
  bool closeToTray() const { return closeToTray_; }
  double uiScale() const { return uiScale_; }
  QVariantList swatches() const;
  static QString versionText();
  int bgChip() const;
  bool showUrlField() const;
  QString homeBgUrl() const;
  double homeBgBlur() const;
  double homeBgDim() const;
  double dimLimit() const;
  bool downloadsEnabled() const;
  QString reposText() const;

  // A slider's bubble: no decimals from 5 up, two below.
  Q_INVOKABLE static QString bubble(double value);
  Q_INVOKABLE static QString bubbleWhole(double value);
  Q_INVOKABLE static QString bubbleTwo(double value);
  // The swatch of the current colour, -1 when none is.
  int selectedSwatch() const;

  Q_INVOKABLE void setSubSize(double v);
  Q_INVOKABLE void setSubMarginY(double v);
  Q_INVOKABLE void setSubBorder(double v);
  Q_INVOKABLE void setSubBold(bool on);
  Q_INVOKABLE void setSubBg(bool on);
  Q_INVOKABLE void chooseSwatch(int index);
  Q_INVOKABLE void setStartWithWindows(bool on);
  Q_INVOKABLE void setCloseToTray(bool on);
  Q_INVOKABLE void setUiScale(double v);

  Q_INVOKABLE void chooseBgChip(int chip);
  Q_INVOKABLE void bgUrlEdited(const QString& text);
  Q_INVOKABLE void bgUrlSubmitted(const QString& text);
  Q_INVOKABLE void setBlur(double v);
  Q_INVOKABLE void setDim(double v);
  Q_INVOKABLE void setDownloadsEnabled(bool on);

  // "Verificar actualizaciones", over the page's window.
  Q_INVOKABLE void checkForUpdates(QQuickItem* context);
  Q_INVOKABLE void createShortcut();
  Q_INVOKABLE void clearCache();

  QCoro::Task<void> loadLocal();
  QCoro::Task<void> saveLocal();

#if ZEB_HOOKS
  // Tests: the update flow and the shortcut instead of the real ones; the
  // shortcut answers whether it was made and its failure text.
  void setUpdateFlowForTesting(std::function<void(QQuickItem*)> flow) {
    updateFlow_ = std::move(flow);
  }
  void setShortcutForTesting(std::function<QCoro::Task<bool>()> make,
                             std::function<QString()> error) {
    makeShortcut_ = std::move(make);
    shortcutError_ = std::move(error);
  }
#endif

 signals:
  void localChanged();
  void settingsChanged();
  void reposChanged();
  // A transient notice the page shows.
  void notice(const QString& text, int ms);

 private:
  void changedLocal();
  QCoro::Task<void> saveThen(std::function<QCoro::Task<void>()> next);
  QCoro::Task<void> makeShortcut();

  QPointer<SettingsService> settings_;
  QPointer<UiScaleService> scale_;
  QPointer<DesktopWindowController> window_;
  QPointer<RepoManager> repos_;

  double subSize_ = 42;
  double subMarginY_ = 18;
  double subBorder_ = 2;
  bool subBold_ = true;
  bool subBg_ = false;
  quint32 subColor_ = 0xFFFFFFFF;
  bool startWithWindows_ = false;
  bool closeToTray_ = true;
  double uiScale_ = 1.0;

  std::function<void(QQuickItem*)> updateFlow_;
  std::function<QCoro::Task<bool>()> makeShortcut_;
  std::function<QString()> shortcutError_;
};

}  // namespace zeb
