#include "core/navigation/app_navigator.h"

#include "core/log.h"
#include "core/ui/screen_controller.h"

#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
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

bool AppNavigator::canGoBack(const QQuickItem* stack) {
  return stack && stack->inherits("QQuickStackView") && stack->property("depth").toInt() > 1;
}

bool AppNavigator::popIfAllowed(QQuickItem* stack) {
  if (!canGoBack(stack)) return false;
  auto* top = stack->property("currentItem").value<QQuickItem*>();
  auto* controller =
      top ? qobject_cast<ScreenController*>(top->property("controller").value<QObject*>())
          : nullptr;
  if (controller && !controller->mayPop()) return false;
  // StackView's pop() is reachable from JavaScript only.
  QQmlEngine* engine = qmlEngine(stack);
  if (!engine) return false;
  QJSValue view = engine->newQObject(stack);
  return !view.property(QStringLiteral("pop")).callWithInstance(view).isNull();
}

QObject* AppNavigator::createWithController(const QUrl& url, QObject* controller,
                                            QQuickItem* context, QQuickItem* parent) {
  QQmlEngine* engine = context ? qmlEngine(context) : nullptr;
  if (!engine || !parent) {
    delete controller;
    return nullptr;
  }
  QQmlComponent component(engine, url);
  QVariantMap props;
  if (controller) {
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    props.insert(QStringLiteral("controller"), QVariant::fromValue(controller));
  }
  props.insert(QStringLiteral("parent"), QVariant::fromValue(parent));
  QObject* made = component.createWithInitialProperties(props, qmlContext(context));
  if (!made) {
    logLine("AppNavigator", url.toString() + QStringLiteral(": ") + component.errorString());
    delete controller;
    return nullptr;
  }
  made->setParent(parent);
  if (controller) controller->setParent(made);
  return made;
}

QQuickItem* AppNavigator::push(const QUrl& url, ScreenController* controller) {
  QQmlEngine* engine = stack_ ? qmlEngine(stack_) : nullptr;
  if (!engine) {
    delete controller;
    return nullptr;
  }
  // Pushed by URL, the page is made and, once popped, destroyed by the
  // stack; a file that does not compile is caught here, since push() then
  // only warns.
  QQmlComponent probe(engine, url);
  if (!probe.isReady()) {
    logLine("AppNavigator", url.toString() + QStringLiteral(": ") + probe.errorString());
    delete controller;
    return nullptr;
  }
  QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
  QJSValue props = engine->newObject();
  props.setProperty(QStringLiteral("controller"), engine->newQObject(controller));
  QJSValue view = engine->newQObject(stack_);
  const QJSValue pushed = view.property(QStringLiteral("push"))
                              .callWithInstance(view, {engine->toScriptValue(url), props});
  auto* page = qobject_cast<QQuickItem*>(pushed.toQObject());
  if (!page || page->property("controller").value<QObject*>() != controller) {
    logLine("AppNavigator", url.toString() + QStringLiteral(": no se pudo abrir la página"));
    delete controller;
    return nullptr;
  }
  controller->setParent(page);
  return page;
}

}  // namespace zeb
