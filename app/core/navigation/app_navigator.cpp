#include "core/navigation/app_navigator.h"

#include <QQmlEngine>

namespace zeb {

AppNavigator& AppNavigator::instance() {
  static AppNavigator* nav = new AppNavigator();
  return *nav;
}

AppNavigator* AppNavigator::create(QQmlEngine*, QJSEngine*) {
  QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
  return &instance();
}

void AppNavigator::setStackView(QQuickItem* stack) {
  if (stack_ == stack) return;
  stack_ = stack;
  emit stackViewChanged();
}

}  // namespace zeb
