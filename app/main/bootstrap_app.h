// The boot sequence and what the root element shows: the spinner while
// booting, then the application frame, or the start-up error screen.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace zeb {

class DownloadService;
class LocalStorage;

// Steps a test can replace; the defaults are the real ones.
struct BootSteps {
  std::function<void()> initVideoEngine;
  std::function<QCoro::Task<void>()> initWindowController;
  std::function<QCoro::Task<void>(DownloadService&)> initDownloads;
  // Wraps load `index` (0 RepoManager, 1 LibraryService, 2 SettingsService,
  // 3 UiScaleService) around the real one.
  std::function<QCoro::Task<void>(int index, QCoro::Task<void> real)> aroundLoad;
};

// Awaits every task, then throws the first failure among them.
QCoro::Task<void> awaitAllThenRethrow(std::vector<QCoro::Task<void>> tasks);

// The text of the update-success dialog for a consumed marker.
QString updateSuccessText(const QString& message);

class BootstrapApp : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)
  Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
  Q_PROPERTY(int bootScreenDelayMs READ bootScreenDelayMs CONSTANT)
 public:
  explicit BootstrapApp(QObject* parent = nullptr);

  bool ready() const { return ready_; }
  bool failed() const { return errorText_.has_value(); }
  QString errorText() const { return errorText_.value_or(QString()); }
  // How long a boot may take before the window shows the boot screen rather
  // than wait for the frame.
  int bootScreenDelayMs() const { return bootScreenDelayMs_; }

  BootSteps steps;
  // 700 ms in the program; tests shorten it.
  int updateCheckDelayMs = 700;
  // Whether the navigator has a context on screen; the frame tells.
  std::function<bool()> navigatorHasContext;

  QCoro::Task<void> boot();
  // Runs the update-success check now.
  void checkUpdateSuccess();

  void classBegin() override {}
  void componentComplete() override;

 signals:
  void stateChanged();
  void showUpdateSuccess(const QString& text);

 private:
  bool ready_ = false;
  std::optional<QString> errorText_;
  int bootScreenDelayMs_ = 200;
};

}  // namespace zeb
