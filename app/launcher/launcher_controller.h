// The launcher's shell: the selected tab, tab requests from elsewhere, and
// the actions on installed repositories (open, refresh all, delete).
#pragma once

#include "data/models/repo_manifest.h"
#include "data/models/watch_entry.h"
#include "data/services/ui_scale_service.h"
#include "desktop_window/desktop_window_controller.h"
#include "launcher/launcher_tab.h"

#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace zeb {

class LauncherConfigController;

// How the launcher's background is drawn from the settings.
struct BackgroundLook {
  QString url;               // trimmed; empty draws the plain colour
  double blur = 0;           // the blur's deviation; 0 draws the picture sharp
  double dimOpacity = 0.32;  // of the black layer over the picture
  static BackgroundLook from(const QString& url, double blur, double dim);
};

class LauncherController : public zeb::LauncherTab {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString backgroundUrl READ backgroundUrl NOTIFY backgroundChanged)
  Q_PROPERTY(double backgroundBlur READ backgroundBlur NOTIFY backgroundChanged)
  Q_PROPERTY(double backgroundDim READ backgroundDim NOTIFY backgroundChanged)
  Q_PROPERTY(int currentTab READ currentTab NOTIFY currentTabChanged)
  Q_PROPERTY(QString title READ title NOTIFY currentTabChanged)
  Q_PROPERTY(QStringList tabLabels READ tabLabels CONSTANT)
  Q_PROPERTY(QStringList tabKeys READ tabKeys CONSTANT)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
  Q_PROPERTY(QString deleteText READ deleteText NOTIFY deletePromptChanged)
  Q_PROPERTY(bool deleteAsked READ deleteAsked NOTIFY deletePromptChanged)
 public:
  static constexpr int kTabCount = 6;

  explicit LauncherController(QObject* parent = nullptr);
  ~LauncherController() override;

  BackgroundLook background() const;
  QString backgroundUrl() const { return background().url; }
  double backgroundBlur() const { return background().blur; }
  double backgroundDim() const { return background().dimOpacity; }

  int currentTab() const { return tab_; }
  QString title() const;
  static QStringList tabLabels();
  static QStringList tabKeys();
  bool refreshing() const { return refreshing_; }
  QString deleteText() const { return deleteText_; }
  bool deleteAsked() const { return deleteAsked_; }

  Q_INVOKABLE void selectTab(int index);
  Q_INVOKABLE void refresh();
  // Asks for confirmation (deleteAsked), then uninstalls.
  Q_INVOKABLE void deleteRepo(const QString& id);
  // The confirmation's answer; closing the dialog otherwise answers false.
  Q_INVOKABLE void answerDelete(bool yes);
  Q_INVOKABLE void openRepo(const QString& id);
  // The settings tab's controller; the previous one goes with its page.
  Q_INVOKABLE zeb::LauncherConfigController* makeConfigController(
      zeb::UiScaleService* scale, zeb::DesktopWindowController* window);

  // Where the launcher leads: the repository's screen, a title's details, and
  // the player resuming a watch entry. Each is the one place that pushes it.
  static void openRepo(const InstalledRepo& repo);
  static void openDetails(const InstalledRepo& repo, const QString& contentId);
  static void resume(const InstalledRepo& repo, const WatchEntry& entry);

 signals:
  void backgroundChanged();
  void currentTabChanged();
  void refreshingChanged();
  void deletePromptChanged();
  void deleteAnswered(bool yes);
  // A transient notice: on the accent colour, or on red when `error`.
  void notice(const QString& text, bool error);

 protected:
  void onServicesChanged() override;

 private:
  void onNavRequest();
  QCoro::Task<void> refreshTask();
  QCoro::Task<void> deleteTask(QString id);

  QPointer<LauncherConfigController> config_;
  // The settings whose changes the background follows.
  QPointer<SettingsService> linkedSettings_;
  QMetaObject::Connection settingsLink_;
  int tab_ = 0;
  bool refreshing_ = false;
  bool deleteAsked_ = false;
  QString deleteText_;
};

}  // namespace zeb
