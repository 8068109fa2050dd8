#include "core/navigation/app_navigator.h"

#include "core/app_lifecycle_ui.h"
#include "core/log.h"
#include "core/ui/screen_controller.h"

#include <QJSValue>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>
#include <utility>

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
  if (stack_) disconnect(stack_, &QQuickItem::windowChanged, this, nullptr);
  stack_ = stack;
  watchWindow(stack ? stack->window() : nullptr);
  if (stack) connect(stack, &QQuickItem::windowChanged, this, &AppNavigator::watchWindow);
  emit stackViewChanged();
}

void AppNavigator::watchWindow(QQuickWindow* window) {
  if (window_ == window) return;
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (window_) window_->installEventFilter(this);
}

bool AppNavigator::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseButtonDblClick)
    return QObject::eventFilter(watched, event);
  if (static_cast<QMouseEvent*>(event)->button() != Qt::BackButton) return false;
  // While the program closes, nothing goes back.
  if (type == QEvent::MouseButtonPress && !AppLifecycleUi::instance().isClosing()) requestBack();
  return true;
}

bool AppNavigator::canGoBack(const QQuickItem* stack) {
  return stack && stack->inherits("QQuickStackView") && stack->property("depth").toInt() > 1;
}

namespace {

// QQuickPopup's values, which are not public C++ API.
constexpr int kCloseOnEscape = 0x10;

// Every popup declared by an item of the tree under `item`, with its place
// in the drawing order of the window's overlay (popups of views' delegates
// are children of the delegates, so the item tree finds them all).
void collectPopups(const QQuickItem* item, QList<QObject*>* out) {
  const QObjectList children = item->children();
  for (QObject* child : children)
    if (child->inherits("QQuickPopup") && !child->inherits("QQuickToolTip")) out->append(child);
  const QList<QQuickItem*> items = item->childItems();
  for (const QQuickItem* child : items) collectPopups(child, out);
}

// The popup's item in the overlay and its index there, -1 when not shown.
int overlayIndex(QObject* popup) {
  auto* content = popup->property("contentItem").value<QQuickItem*>();
  for (QQuickItem* p = content; p && p->parentItem(); p = p->parentItem())
    if (p->parentItem()->inherits("QQuickOverlay"))
      return int(p->parentItem()->childItems().indexOf(p));
  return -1;
}

}  // namespace

QList<QObject*> AppNavigator::backPopups(const QQuickItem* item) {
  QQuickWindow* window = item ? item->window() : nullptr;
  if (!window) return {};
  QList<QObject*> popups;
  collectPopups(window->contentItem(), &popups);
  // Of two at one place the first made is taken as the upper one.
  QList<std::pair<std::pair<qreal, int>, QObject*>> open;
  for (auto it = popups.crbegin(); it != popups.crend(); ++it) {
    QObject* popup = *it;
    if (!popup->property("visible").toBool()) continue;
    const bool escape = popup->property("closePolicy").toInt() & kCloseOnEscape;
    if (!escape && !popup->property("modal").toBool()) continue;
    open.append({{popup->property("z").toReal(), overlayIndex(popup)}, popup});
  }
  std::stable_sort(open.begin(), open.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  QList<QObject*> out;
  for (const auto& [key, popup] : open) out.append(popup);
  return out;
}

bool AppNavigator::takenByPopup(const QQuickItem* item) {
  const QList<QObject*> open = backPopups(item);
  if (open.isEmpty()) return false;
  QObject* top = open.last();
  if (top->property("closePolicy").toInt() & kCloseOnEscape)
    QMetaObject::invokeMethod(top, "close");
  return true;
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
                                            QQuickItem* context, QQuickItem* parent,
                                            const QVariantMap& properties) {
  QQmlEngine* engine = context ? qmlEngine(context) : nullptr;
  if (!engine || !parent) {
    delete controller;
    return nullptr;
  }
  QQmlComponent component(engine, url);
  QVariantMap props = properties;
  if (controller) {
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    props.insert(QStringLiteral("controller"), QVariant::fromValue(controller));
  }
  props.insert(QStringLiteral("parent"), QVariant::fromValue(parent));
  QObject* made = component.createWithInitialProperties(props, qmlContext(context));
  if (!made) {
    logWarning("AppNavigator", url.toString() + QStringLiteral(": ") + component.errorString());
    delete controller;
    return nullptr;
  }
  made->setParent(parent);
  if (controller) controller->setParent(made);
  return made;
}

void AppNavigator::deleteWhenClosed(QObject* popup) {
  if (!popup) return;
  // Closing, a popup is no longer visible but its item still is.
  auto* content = popup->property("contentItem").value<QQuickItem*>();
  QQuickItem* item = content ? content->parentItem() : nullptr;
  if (!popup->property("visible").toBool() && !(item && item->isVisible())) {
    popup->deleteLater();
    return;
  }
  // While it slides away it takes no press: a modal one's dimming would
  // swallow the first one meant for the page beneath.
  popup->setProperty("dim", false);
  popup->setProperty("modal", false);
  QObject::connect(popup, SIGNAL(closed()), popup, SLOT(deleteLater()));
  QMetaObject::invokeMethod(popup, "close");
}

QQuickItem* AppNavigator::push(const QUrl& url, ScreenController* controller) {
  return place(QStringLiteral("push"), url, controller);
}

QQuickItem* AppNavigator::replace(const QUrl& url, ScreenController* controller) {
  return place(QStringLiteral("replace"), url, controller);
}

QQuickItem* AppNavigator::place(const QString& how, const QUrl& url, ScreenController* controller) {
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
    logWarning("AppNavigator", url.toString() + QStringLiteral(": ") + probe.errorString());
    delete controller;
    return nullptr;
  }
  QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
  QJSValue props = engine->newObject();
  props.setProperty(QStringLiteral("controller"), engine->newQObject(controller));
  QJSValue view = engine->newQObject(stack_);
  const QJSValue pushed =
      view.property(how).callWithInstance(view, {engine->toScriptValue(url), props});
  auto* page = qobject_cast<QQuickItem*>(pushed.toQObject());
  if (!page || page->property("controller").value<QObject*>() != controller) {
    logWarning("AppNavigator", url.toString() + QStringLiteral(": no se pudo abrir la página"));
    delete controller;
    return nullptr;
  }
  controller->setParent(page);
  return page;
}

}  // namespace zeb
