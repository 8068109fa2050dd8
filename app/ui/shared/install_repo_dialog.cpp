/*
 * Prepares what the install confirmation displays and turns the user's decision into a value a
 * coroutine can await. The controller works out its texts, icon and colour from the manifest, the
 * contract and the fallbacks it was built with, none of which change later. answer() emits
 * finished once; showInstallRepoDialog() stores that value in shared state and wakes its caller
 * from the event loop.
 */
#include "ui/shared/install_repo_dialog.h"

#include "core/navigation/app_navigator.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace zeb {

namespace {

// Manifest images reach QML only from the web.
bool isWebUrl(const QString& text) {
  const QUrl u(text, QUrl::StrictMode);
  const QString scheme = u.scheme().toLower();
  return u.isValid() && !u.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

}  // namespace

InstallRepoDialogController::InstallRepoDialogController(RepoManifest manifest,
                                                         std::optional<RepoContract> contract,
                                                         std::optional<QString> fallbackIcon,
                                                         QString repoPath, QObject* parent)
    : ScreenController(parent),
      manifest_(std::move(manifest)),
      contract_(std::move(contract)),
      fallbackIcon_(std::move(fallbackIcon)),
      repoPath_(std::move(repoPath)) {}

// A dialog torn down with its window still answers, so the waiter ends.
InstallRepoDialogController::~InstallRepoDialogController() { answer(false); }

QString InstallRepoDialogController::iconUrl() const {
  // A manifest icon that is set but is not a web URL gives no icon at all; the fallback is used
  // only when the manifest names none.
  if (manifest_.icon && !manifest_.icon->isEmpty())
    return isWebUrl(*manifest_.icon) ? *manifest_.icon : QString();
  const QString fallback = fallbackIcon_.value_or(QString());
  return isWebUrl(fallback) ? fallback : QString();
}

QColor InstallRepoDialogController::accent() const {
  // The theme's accent comes first, then the manifest's plain colour, then the default.
  if (manifest_.theme.accent) return toQColor(*manifest_.theme.accent);
  if (manifest_.color) return toQColor(*manifest_.color);
  return toQColor(kDefaultAccent);
}

QString InstallRepoDialogController::titleName() const {
  if (manifest_.section && !manifest_.section->isEmpty()) return *manifest_.section;
  return manifest_.name;
}

QString InstallRepoDialogController::letter() const {
  const QString& name = manifest_.name;
  return name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper();
}

QStringList InstallRepoDialogController::facts() const {
  return factLines(manifest_, contract_, repoPath_);
}

QStringList InstallRepoDialogController::factLines(const RepoManifest& m,
                                                   const std::optional<RepoContract>& c,
                                                   const QString& repoPath) {
  QStringList lines;
  // The version line is present even when the version is empty; the other lines appear only when
  // they have something to say.
  lines << QStringLiteral("Versión: ") + m.version;
  if (!m.author.isEmpty()) lines << QStringLiteral("Autor: ") + m.author;
  if (!repoPath.isEmpty()) lines << QStringLiteral("Repo: ") + repoPath;
  if (m.apiVersion) lines << QStringLiteral("apiVersion: ") + QString::number(*m.apiVersion);
  if (m.browser) lines << QStringLiteral("Puede abrir páginas web ocultas para encontrar el video");
  if (!m.capabilities.isEmpty())
    lines << QStringLiteral("Capacidades: ") + m.capabilities.join(QStringLiteral(", "));
  if (c) lines << c->summaryLines();
  // The empty string puts a blank line between the facts and the description.
  if (!m.description.isEmpty()) lines << QString() << m.description;
  return lines;
}

void InstallRepoDialogController::answer(bool install) {
  if (answered_) return;
  // Set before the signal, so an answer given from a slot, and the false from the destructor, are
  // ignored once the user has chosen.
  answered_ = true;
  emit finished(install);
}

namespace {

struct Answer {
  std::optional<bool> value;
  std::coroutine_handle<> waiter;
};

struct AnswerAwaiter {
  std::shared_ptr<Answer> answer;
  // Suspends even if the answer is already stored, since the timer set along with the answer does
  // the resuming.
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) noexcept { answer->waiter = h; }
  bool await_resume() const noexcept { return answer->value.value_or(false); }
};

const QUrl kDialogUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/ui/shared/InstallRepoDialog.qml"));
}  // namespace

QCoro::Task<bool> showInstallRepoDialog(QQuickItem* context, std::optional<RepoContract> contract,
                                        std::optional<QString> fallbackIconUrl,
                                        RepoManifest manifest, QString repoPath) {
  if (!context) co_return false;
  auto* controller = new InstallRepoDialogController(
      std::move(manifest), std::move(contract), std::move(fallbackIconUrl), std::move(repoPath));
  // Nothing has taken the controller over yet, so it is deleted here. Its destructor's answer
  // reaches no one, as finished is not connected yet.
  if (!context->window()) {
    delete controller;
    co_return false;
  }
  QPointer<QObject> dialog = AppNavigator::createWithController(kDialogUrl, controller, context,
                                                                context->window()->contentItem());
  if (!dialog) co_return false;
  // The answer is kept outside the dialog: a dialog torn down with its window
  // answers from its destructor, when a queued signal to it would be lost.
  auto answer = std::make_shared<Answer>();
  QObject::connect(controller, &InstallRepoDialogController::finished, [answer](bool install) {
    if (answer->value) return;
    answer->value = install;
    // finished can come from the controller's destructor, so the caller is resumed in a later turn
    // of the event loop and not inside that call. The lambda's copy of the shared state keeps the
    // answer alive until then.
    QTimer::singleShot(0, [answer]() {
      if (auto h = std::exchange(answer->waiter, {})) h.resume();
    });
  });
  QMetaObject::invokeMethod(dialog.data(), "open");
  const bool install = co_await AnswerAwaiter{answer};
  // Runs for both answers, and before the caller gets the result.
  AppNavigator::deleteWhenClosed(dialog);
  co_return install;
}

}  // namespace zeb
