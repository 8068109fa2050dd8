// Offering an update: the update dialog's controller, the automatic gate that
// checks once per run, and the manual flow of the settings tab. Both flows
// reach the screen and the service only through the two tables below, so a
// test drives them with fakes and a fake clock.
#pragma once

#include "core/ui/screen_controller.h"
#include "data/services/version_service.h"

#include <QMap>
#include <QPointer>
#include <QQuickItem>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace zeb {

// The update dialog: the texts it shows and the package the user selects.
class UpdateModalController : public ScreenController {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the update flows")
  Q_PROPERTY(QString message READ message CONSTANT)
  Q_PROPERTY(QString installedText READ installedText CONSTANT)
  Q_PROPERTY(QString newText READ newText CONSTANT)
  Q_PROPERTY(bool versionBadge READ versionBadge CONSTANT)
  Q_PROPERTY(bool patchBadge READ patchBadge CONSTANT)
  Q_PROPERTY(QStringList notes READ notes CONSTANT)
  Q_PROPERTY(QVariantList packages READ packages CONSTANT)
  Q_PROPERTY(QString selectedId READ selectedId NOTIFY selectionChanged)
  Q_PROPERTY(QString selectedAddress READ selectedAddress NOTIFY selectionChanged)
  Q_PROPERTY(bool canDownload READ canDownload NOTIFY selectionChanged)
 public:
  enum class Choice { Dismissed, Later, Download };
  struct Answer {
    Choice choice = Choice::Dismissed;
    QString id;
    QString address;
  };

  UpdateModalController(UpdateStatus status, std::optional<QString> initialId,
                        QObject* parent = nullptr);
  ~UpdateModalController() override;

  QString message() const { return status_.message; }
  static QString installedText();
  QString newText() const;
  bool versionBadge() const { return status_.versionNewer; }
  bool patchBadge() const { return status_.patchNewer && !status_.versionNewer; }
  QStringList notes() const;
  // {id, label, selected} per package.
  QVariantList packages() const;
  QString selectedId() const;
  QString selectedAddress() const;
  bool canDownload() const { return !selectedAddress().isEmpty(); }

  Q_INVOKABLE void select(const QString& id);
  Q_INVOKABLE void later();
  // Does nothing while no package has an address.
  Q_INVOKABLE void download();
  // A tap outside, or the dialog torn down: the first answer counts.
  Q_INVOKABLE void dismiss();
  bool answered() const { return answered_; }

 signals:
  void selectionChanged();
  void finished(Answer answer);

 private:
  void finish(Answer a);
  QList<PackageChoice> packages_;
  UpdateStatus status_;
  QString abi_;
  bool answered_ = false;
};

// What the flows show; `context` decides whether the screen is still there.
struct UpdateUi {
  std::function<bool()> hasContext;
  std::function<QCoro::Task<UpdateModalController::Answer>(UpdateStatus, std::optional<QString>)>
      showModal;
  std::function<void()> openSpinner;
  std::function<void()> openProgress;
  // Closes whichever of the two is open.
  std::function<void()> closeDialog;
  std::function<void(QString text, int ms)> notice;

  // The dialogs and notices of the module, over `context`'s window.
  static UpdateUi onScreen(std::function<QQuickItem*()> context);
};

// What the flows do; the defaults are VersionService's, a real timer and the
// real end of the process.
struct UpdateDeps {
  std::function<QCoro::Task<UpdateStatus>(bool includePatches)> check;
  std::function<QCoro::Task<std::optional<QMap<QString, QString>>>()> loadLastDownload;
  std::function<QCoro::Task<std::optional<QString>>(QString url, bool withProgress)> download;
  std::function<QCoro::Task<bool>(AppVersionInfo, QString url, QString file)> runUpdateSequence;
  std::function<QString()> lastError;
  std::function<QCoro::Task<void>(int ms)> sleep;
  std::function<void(int code)> endProcess;

  static UpdateDeps real();
};

// The automatic check: once per run, after the gate's first frame; prompts at
// most once, and "Más tarde" ends the prompt for this run.
class UpdateGateController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // Read when the check starts: whether a newer patch alone counts.
  Q_PROPERTY(
      bool includePatches READ includePatches WRITE setIncludePatches NOTIFY includePatchesChanged)
 public:
  static constexpr int kNavigatorLooks = 20;
  static constexpr int kNavigatorLookMs = 100;
  static constexpr int kExitDelayMs = 500;
  static constexpr int kNoticeMs = 3000;

  explicit UpdateGateController(QObject* parent = nullptr);

  bool includePatches() const { return includePatches_; }
  void setIncludePatches(bool on);

  // Tests replace these before the first frame.
  void setDeps(UpdateDeps deps) { deps_ = std::move(deps); }
  void setUi(UpdateUi ui) { ui_ = std::move(ui); }

  // Starts the check after the first frame of `item`'s window.
  Q_INVOKABLE void watch(QQuickItem* item);
  // Starts the check the first time; later calls do nothing.
  void firstFrame();

  QCoro::Task<void> check();
  QCoro::Task<void> showUpdateModal(UpdateStatus status);
  QCoro::Task<void> install(QString id, QString address);

  const std::optional<UpdateStatus>& lastStatus() const { return lastStatus_; }
  bool prompted() const { return prompted_; }
  bool dismissed() const { return dismissed_; }
  const std::optional<QString>& rememberedId() const { return rememberedId_; }

 signals:
  void includePatchesChanged();

 private:
  QCoro::Task<void> installSteps(QPointer<UpdateGateController> self, AppVersionInfo info,
                                 QString address);
  void snack(const QString& text);

  UpdateDeps deps_;
  UpdateUi ui_;
  bool includePatches_ = true;
  bool started_ = false;
  QList<QMetaObject::Connection> frameHooks_;
  std::optional<UpdateStatus> lastStatus_;
  bool prompted_ = false;
  bool dismissed_ = false;
  std::optional<QString> rememberedId_;
};

// The settings tab's "Verificar actualizaciones" over `context`'s window.
QCoro::Task<void> showAppUpdateFlow(QPointer<QQuickItem> context);
// The same with its screen and its work given.
QCoro::Task<void> showAppUpdateFlow(UpdateUi ui, UpdateDeps deps);

namespace updateflow {
inline constexpr int kExitDelayMs = 800;
}

}  // namespace zeb
