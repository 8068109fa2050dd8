// The base of every screen's controller: a busy flag, the text of the last
// failure the user must see, and run(), which starts an operation of the
// screen and turns what it throws into those two.
//
//   class DetailsController : public ScreenController {
//     void load() { run(loadDetails()); }  // busy while it runs
//   };
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zeb {

class ScreenController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a base of screen controllers")
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
 public:
  explicit ScreenController(QObject* parent = nullptr) : QObject(parent) {}

  bool busy() const { return running_ > 0; }
  QString errorText() const { return errorText_; }
  Q_INVOKABLE void clearError() { setErrorText(QString()); }

  // Whether the page may leave the stack on a back request (title bar,
  // Escape, the mouse's back button). A page that has something to close
  // first closes it and answers false.
  Q_INVOKABLE virtual bool mayPop() { return true; }

 signals:
  void busyChanged();
  void errorTextChanged();

 protected:
  // Runs `task` to its end without anyone awaiting it. busy is true while
  // any run is going; a UserError becomes errorText, anything else is
  // logged under the class name. The task should check a QPointer to the
  // controller after each co_await; once the controller is gone nothing
  // here touches it.
  void run(QCoro::Task<void>&& task);
  void setErrorText(const QString& text);

 private:
  QCoro::Task<void> runGuarded(QCoro::Task<void> task);

  int running_ = 0;
  QString errorText_;
};

}  // namespace zeb
