// The one page stack of the application (`desktopNavigatorKey`): the frame
// hands its StackView here; C++ opens pages on it with push(), and every
// back request of the user (title bar, Escape, the mouse's back button)
// goes to an open popup first, then to back(), which asks the top page's
// controller first.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;
class QQuickWindow;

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

  // Pops the application's stack (see popIfAllowed); true when a page was popped.
  Q_INVOKABLE bool back() { return popIfAllowed(stack_); }
  // A back request of the user (Escape, the mouse's back button, the title
  // bar): an open popup takes it first, otherwise back(). True when either
  // took it.
  Q_INVOKABLE bool requestBack() { return takenByPopup(stack_) || back(); }
  // Whether an open sheet, popup, menu or dialog in the window of `item`
  // takes a back request: the topmost one that is modal or closes on Escape
  // does, and closes when it closes on Escape.
  static bool takenByPopup(const QQuickItem* item);
  // The open sheets, popups, menus and dialogs in the window of `item` that
  // take a back request, the topmost last.
  static QList<QObject*> backPopups(const QQuickItem* item);
  // Pops the top page of `stack` unless it is the first, or its controller's
  // mayPop() says no.
  Q_INVOKABLE static bool popIfAllowed(QQuickItem* stack);
  static bool canGoBack(const QQuickItem* stack);

  // Makes the object at `url` in the QML engine and context of `context`,
  // with `controller` as its `controller`, `parent` as its parent item and
  // `properties` set from the start; the object owns the controller (which
  // may be null for a file without one). Null (and the controller deleted)
  // on failure, logged with the component's errors.
  static QObject* createWithController(const QUrl& url, QObject* controller, QQuickItem* context,
                                       QQuickItem* parent, const QVariantMap& properties = {});
  // Closes a popup made so, no longer modal, and deletes it once it has
  // closed: one deleted while it still slides away never gives the keyboard
  // focus back.
  static void deleteWhenClosed(QObject* popup);

 signals:
  void stackViewChanged();

 protected:
  // The mouse's back button anywhere in the stack's window, before any
  // popup sees the press (a press outside would close it and go on).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AppNavigator() = default;
  void watchWindow(QQuickWindow* window);
  QPointer<QQuickWindow> window_;
  QQuickItem* place(const QString& how, const QUrl& url, ScreenController* controller);
  QPointer<QQuickItem> stack_;
};

}  // namespace zeb
