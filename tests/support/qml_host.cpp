/*
 * Loads an ApplicationWindow from a string, places QML files of the program's module inside its
 * `host` item, and drives and inspects what they draw. The constructor leaves `host_` null on
 * failure; from then on show() and push() only delete the controller they were given and return
 * null. Lookups by name go through the window's object tree, its item tree, or both, and the mouse
 * helpers click whatever those lookups return. The picture helpers are static and work on an image
 * alone or on an image and an item.
 */
#include "support/qml_host.h"

#include "core/navigation/app_navigator.h"
#include "core/ui/screen_controller.h"
#include "main/main.h"

#include <QDir>
#include <QQmlComponent>
#include <QRegularExpression>
#include <QTest>

#include <array>

namespace zeb::test {

namespace {

// A hidden or fully transparent item ends the walk for its whole subtree, so a visible Text inside
// a faded-out parent is not reported. Class names are compared through the meta-object, which lets
// types derived from QQuickText count too.
void collectTexts(const QQuickItem* item, QStringList* out) {
  if (!item->isVisible() || item->opacity() <= 0) return;
  if (item->inherits("QQuickText")) out->append(item->property("text").toString());
  const QList<QQuickItem*> children = item->childItems();
  for (const QQuickItem* child : children) collectTexts(child, out);
}

}  // namespace

namespace {

// What the QML engine reports names a file and line, or comes from its
// components. QTest forgets the pattern after each test function, so every
// use of a host in another function sets it again.
void failOnQmlWarnings() {
  // One value for the whole process, so several hosts in one test function add the pattern once.
  // The data tag is part of the key because each data row needs the pattern again: row "a" of
  // function "f" gives "f/a".
  static QByteArray armedFor;
  const QByteArray now =
      QByteArray(QTest::currentTestFunction()) + '/' + QByteArray(QTest::currentDataTag());
  if (now == armedFor) return;
  armedFor = now;
  QTest::failOnWarning(
      QRegularExpression(QStringLiteral(R"(\.qml:\d+|^QQml|^QML |Component is not ready)")));
}

}  // namespace

QmlHost::QmlHost(QSize size) {
  failOnQmlWarnings();
  ensureUiBinding();
  prepareQmlEngine(&engine_);
  // The document imports ZebNimo and reads its Theme, so the engine has to be prepared before this
  // call.
  engine_.loadData(QStringLiteral("import QtQuick\nimport QtQuick.Controls\nimport ZebNimo\n"
                                  "ApplicationWindow { width: %1; height: %2; visible: true\n"
                                  "  color: Theme.background\n"
                                  "  Item { objectName: 'host'; anchors.fill: parent } }")
                       .arg(size.width())
                       .arg(size.height())
                       .toUtf8());
  if (engine_.rootObjects().isEmpty()) return;
  window_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
  if (!window_) return;
  host_ = window_->findChild<QQuickItem*>(QStringLiteral("host"));
  // A window that is never exposed counts as not ready: ready() turns false although `window_`
  // stays set, and find() and item() can still search it.
  if (!QTest::qWaitForWindowExposed(window_)) host_ = nullptr;
}

QmlHost::~QmlHost() = default;

QUrl QmlHost::moduleUrl(const QString& path) {
  return QUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/") + path);
}

// Takes the controller over in every case, so a caller must not delete it after a null result.
QObject* QmlHost::show(const QString& path, QObject* controller) {
  failOnQmlWarnings();
  if (!ready()) {
    delete controller;
    return nullptr;
  }
  const QUrl url = path.startsWith(QLatin1String("file:")) ? QUrl(path) : moduleUrl(path);
  QObject* made = AppNavigator::createWithController(url, controller, host_, host_);
  // The size is given once, after creation; a page does not follow a later resize of the host
  // through this. Objects that are not items, such as popups, are left as they are.
  if (auto* item = qobject_cast<QQuickItem*>(made)) item->setSize(host_->size());
  return made;
}

QQuickItem* QmlHost::push(const QString& path, ScreenController* controller) {
  failOnQmlWarnings();
  if (!ready()) {
    delete controller;
    return nullptr;
  }
  // The first push makes the stack and later ones reuse it. As a QPointer it turns null if the
  // stack is destroyed, and the next push then builds a new one.
  if (!stack_) {
    QQmlComponent component(&engine_);
    // Empty at first: the first page comes in without a transition.
    component.setData("import QtQuick\nimport QtQuick.Controls\nStackView { anchors.fill: parent }",
                      QUrl());
    stack_ = qobject_cast<QQuickItem*>(component.create(qmlContext(host_)));
    if (!stack_) return nullptr;
    // The object parent makes the stack die with the host item; the item parent puts it in the
    // scene and is what `anchors.fill: parent` refers to.
    stack_->setParent(host_);
    stack_->setParentItem(host_);
  }
  // Set on every push, because the navigator is shared by the process and another host may have
  // put its own stack there.
  AppNavigator::instance().setStackView(stack_);
  const QUrl url = path.startsWith(QLatin1String("file:")) ? QUrl(path) : moduleUrl(path);
  return AppNavigator::instance().push(url, controller);
}

namespace {

// Delegates of views and repeaters are in the item tree without being
// children of the window's objects.
QQuickItem* findItem(QQuickItem* item, const QString& objectName) {
  if (!item) return nullptr;
  if (item->objectName() == objectName) return item;
  const QList<QQuickItem*> children = item->childItems();
  for (QQuickItem* child : children)
    if (QQuickItem* found = findItem(child, objectName)) return found;
  return nullptr;
}

}  // namespace

QObject* QmlHost::find(const QString& objectName) const {
  failOnQmlWarnings();
  if (!window_) return nullptr;
  // The object tree comes first since it also holds popups, which are not items. Only when it has
  // no such name are the drawn items searched.
  if (QObject* o = window_->findChild<QObject*>(objectName)) return o;
  return findItem(window_->contentItem(), objectName);
}

QQuickItem* QmlHost::item(const QString& objectName) const {
  failOnQmlWarnings();
  if (!window_) return nullptr;
  // Asks for QQuickItem, so a popup or other plain object of the same name is passed over.
  if (QQuickItem* i = window_->findChild<QQuickItem*>(objectName)) return i;
  return findItem(window_->contentItem(), objectName);
}

QQuickItem* QmlHost::drawnItem(const QString& objectName) const {
  failOnQmlWarnings();
  return window_ ? findItem(window_->contentItem(), objectName) : nullptr;
}

bool QmlHost::tap(const QString& objectName) const {
  QQuickItem* item = drawnItem(objectName);
  if (!item || !item->isVisible()) return false;
  // Scene coordinates are the window's own, which mouseClick expects: an item of 100x40 at (200,
  // 300) is clicked at (250, 320). The click goes to whatever lies on top there, so true means it
  // was sent, not that this item took it.
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(window_, Qt::LeftButton, {}, centre.toPoint());
  return true;
}

QObject* QmlHost::waitFor(const QString& objectName, int timeoutMs) const {
  // Read as a property because popups have `visible` without being items.
  auto shown = [](QObject* o) { return o && o->property("visible").toBool(); };
  QObject* found = find(objectName);
  QDeadlineTimer deadline(timeoutMs);
  while (!shown(found) && !deadline.hasExpired()) {
    QTest::qWait(20);
    // Looked up afresh in each round, as the object may appear or be replaced while qWait runs the
    // event loop. A time-out of 0 still gets the one lookup before the loop.
    found = find(objectName);
  }
  return shown(found) ? found : nullptr;
}

bool QmlHost::click(const QString& objectName, Qt::MouseButton button) const {
  QQuickItem* item = this->item(objectName);
  if (!item || !item->isVisible()) return false;
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(window_, button, {}, centre.toPoint());
  return true;
}

void QmlHost::key(Qt::Key key) const {
  failOnQmlWarnings();
  QTest::keyClick(window_, key);
}

QStringList QmlHost::visibleTexts() const {
  failOnQmlWarnings();
  QStringList out;
  if (window_) collectTexts(window_->contentItem(), &out);
  return out;
}

void QmlHost::save(const QImage& shot, const QString& name) {
  const QString dir = QDir::temp().filePath(QStringLiteral("zeb-ui-shots"));
  QDir().mkpath(dir);
  shot.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

int QmlHost::pixelsNear(const QImage& img, const QColor& c, int tolerance) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      // The limits are inclusive and alpha is ignored: with a tolerance of 12, a channel wanted at
      // 100 accepts 88 to 112.
      const QColor p = img.pixelColor(x, y);
      if (qAbs(p.red() - c.red()) <= tolerance && qAbs(p.green() - c.green()) <= tolerance &&
          qAbs(p.blue() - c.blue()) <= tolerance)
        ++n;
    }
  return n;
}

QQuickItem* QmlHost::firstOfType(QQuickItem* root, const char* type) {
  if (!root) return nullptr;
  // The engine adds a suffix such as _QMLTYPE_12 to the class name of a QML type, hence the prefix
  // test. A longer type name with the same beginning matches as well.
  if (QByteArray(root->metaObject()->className()).startsWith(type)) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = firstOfType(child, type)) return found;
  return nullptr;
}

QString QmlHost::cornerShapes(const QImage& shot, const QQuickItem* item, const QColor& colour,
                              qreal radius) {
  if (!item) return {};
  // Scene positions are used as pixel positions, so the shot must have a device pixel ratio of 1.
  // A point outside the shot counts as no picture.
  auto isPicture = [&](QPointF local) {
    const QPoint p = item->mapToScene(local).toPoint();
    return shot.rect().contains(p) && pixelsNear(shot.copy(QRect(p, QSize(1, 1))), colour, 40) == 1;
  };
  // For an item of 100x60 and a radius of 16, w is 99, h is 59 and `in` is 8. The top left corner
  // is probed at (1, 1), outside the rounding, and at (9, 9), inside it; the bottom right one at
  // (98, 58) and (90, 50).
  const qreal w = item->width() - 1, h = item->height() - 1, in = radius / 2;
  QString shapes;
  for (const auto [x, y, dx, dy] : {std::array<qreal, 4>{1, 1, 1, 1},
                                    {w - 1, 1, -1, 1},
                                    {w - 1, h - 1, -1, -1},
                                    {1, h - 1, 1, -1}}) {
    const bool inner = isPicture({x + dx * in, y + dy * in});
    shapes += !inner ? '-' : isPicture({x, y}) ? 's' : 'r';
  }
  return shapes;
}

}  // namespace zeb::test
