// The install confirmation: what a previewed repository declares, and the
// user's answer. The controller derives every text and colour; the QML draws.
#pragma once

#include "core/ui/screen_controller.h"
#include "data/models/repo_manifest.h"

#include <QColor>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

class QQuickItem;

namespace zeb {

class InstallRepoDialogController : public ScreenController {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by showInstallRepoDialog")
  Q_PROPERTY(QString iconUrl READ iconUrl CONSTANT)
  Q_PROPERTY(QColor accent READ accent CONSTANT)
  Q_PROPERTY(QString titleName READ titleName CONSTANT)
  Q_PROPERTY(QString letter READ letter CONSTANT)
  Q_PROPERTY(QStringList facts READ facts CONSTANT)
  Q_PROPERTY(bool hasContract READ hasContract CONSTANT)
 public:
  static constexpr Argb kDefaultAccent = 0xFFE50914;

  InstallRepoDialogController(RepoManifest manifest, std::optional<RepoContract> contract,
                              std::optional<QString> fallbackIcon, QString repoPath,
                              QObject* parent = nullptr);
  ~InstallRepoDialogController() override;

  QString iconUrl() const;
  QColor accent() const;
  QString titleName() const;
  // The letter box's character: the name's first, upper case, "?" when empty.
  QString letter() const;
  QStringList facts() const;
  bool hasContract() const { return contract_.has_value(); }

  static QStringList factLines(const RepoManifest& m, const std::optional<RepoContract>& c,
                               const QString& repoPath);

  // The first answer counts; closing without one answers false.
  Q_INVOKABLE void answer(bool install);
  bool answered() const { return answered_; }

 signals:
  void finished(bool install);

 private:
  RepoManifest manifest_;
  std::optional<RepoContract> contract_;
  std::optional<QString> fallbackIcon_;
  QString repoPath_;
  bool answered_ = false;
};

// Shows the modal dialog over `context`'s window; true only when the user
// pressed "Instalar".
QCoro::Task<bool> showInstallRepoDialog(QQuickItem* context, std::optional<RepoContract> contract,
                                        std::optional<QString> fallbackIconUrl,
                                        RepoManifest manifest, QString repoPath);

}  // namespace zeb
