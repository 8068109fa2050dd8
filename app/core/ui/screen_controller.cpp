/*
 * Wraps each operation of a screen so that its progress and failure show up as properties. run()
 * detaches runGuarded(), which counts itself in, awaits the task and counts itself out.
 */
#include "core/ui/screen_controller.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/log.h"

#include <QMetaObject>

namespace zeb {

void ScreenController::setErrorText(const QString& text) {
  if (errorText_ == text) return;
  errorText_ = text;
  emit errorTextChanged();
}

void ScreenController::run(QCoro::Task<void>&& task) {
  detach(runGuarded(std::move(task)), "ScreenController");
}

QCoro::Task<void> ScreenController::runGuarded(QCoro::Task<void> task) {
  QPointer<ScreenController> self(this);
  // Copied now: the class name is needed for the log line after the
  // controller may have gone.
  const QByteArray tag = metaObject()->className();
  // A count, not a flag: of two overlapping runs only the first start and the last end emit
  // busyChanged.
  if (++running_ == 1) emit busyChanged();
  setErrorText(QString());
  QString failure;
  try {
    co_await std::move(task);
  } catch (const UserError& e) {
    failure = e.message();
  } catch (...) {
    logWarning(tag.constData(), zeb::errorText(std::current_exception()));
  }
  // The task may have outlived the controller, so no member is touched before this check.
  if (!self) co_return;
  if (!failure.isEmpty()) setErrorText(failure);
  if (--running_ == 0) emit busyChanged();
}

}  // namespace zeb
