// The one page stack of the application (`desktopNavigatorKey`): the frame
// hands its StackView here; C++ opens pages on it with push(), and every
// back request (title bar, Escape, the mouse's back button) goes through
// back(), which asks the top page's controller first.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace zeb {

class ScreenController;

class AppNavigator : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QQuickItem* stackView READ stackView WRITE setStackView NOTIFY stackViewChanged)
 public:
  static AppNavigator& instance();
  static AppNavigator* create(QQmlEngine*, QJSEngine*);

  QQuickItem* stackView() const { return stack_; }
  void setStackView(QQuickItem* stack);
  bool hasContext() const { return stack_ && stack_->isVisible() && stack_->window(); }

  // Pushes the page at `url` (a QML file whose root has a `controller`
  // property) with `controller`, which then lives as long as the page.
  // Returns the page, or null (the controller is deleted) when there is no
  // stack or the page cannot be made.
  QQuickItem* push(const QUrl& url, ScreenController* controller);
  // The same, in place of the top page (which the stack then destroys).
  QQuickItem* replace(const QUrl& url, ScreenController* controller);

  // A back request on the application's stack; true when a page was popped.
  Q_INVOKABLE bool back() { return popIfAllowed(stack_); }
  // Pops the top page of `stack` unless it is the first, or its controller's
  // mayPop() says no.
  Q_INVOKABLE static bool popIfAllowed(QQuickItem* stack);
  static bool canGoBack(const QQuickItem* stack);

  // Makes the object at `url` in the QML engine and context of `context`,
  // with `controller` as its `controller` and `parent` as its parent item;
  // the object owns the controller (which may be null for a file without
  // one). Null (and the controller deleted) on failure, logged with the
  // component's errors.
  static QObject* createWithController(const QUrl& url, QObject* controller, QQuickItem* context,
                                       QQuickItem* parent);

 signals:
  void stackViewChanged();

 private:
  AppNavigator() = default;
  QQuickItem* place(const QString& how, const QUrl& url, ScreenController* controller);
  QPointer<QQuickItem> stack_;
};

}  // namespace zeb
