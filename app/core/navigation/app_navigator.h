// The one page stack of the application (`desktopNavigatorKey`): the frame
// hands its StackView here; the title bar, the update gate and dialogs that
// must appear over any page find it through this.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace zeb {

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

 signals:
  void stackViewChanged();

 private:
  AppNavigator() = default;
  QPointer<QQuickItem> stack_;
};

}  // namespace zeb
