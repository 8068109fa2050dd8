// A window for screen tests: it hosts a QML file of the module with its
// controller (offscreen or on the X server), clicks items by object name,
// collects the visible texts, counts pixels and saves screenshots.
//
//   QmlHost host;
//   host.show("ui/shared/InstallRepoDialog.qml", new InstallRepoDialogController(...));
//   QVERIFY(host.click("installRepoConfirm"));
#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QUrl>

namespace zeb {
class ScreenController;
}

namespace zeb::test {

// Made inside a test function, a host fails that function on any QML warning
// or error (a binding's TypeError, a component that is not ready).
class QmlHost {
 public:
  explicit QmlHost(QSize size = QSize(900, 700));
  ~QmlHost();

  QQmlEngine* engine() { return &engine_; }
  QQuickWindow* window() const { return window_; }
  // The item hosted pages fill.
  QQuickItem* host() const { return host_; }
  bool ready() const { return window_ && host_; }

  // The module's QML file at `path` (relative to app/) as a URL.
  static QUrl moduleUrl(const QString& path);

  // Makes the module's file at `path` (or a file: URL) inside the host
  // with `controller` as its `controller` (it owns the controller; null for
  // a file without one); null on failure.
  QObject* show(const QString& path, QObject* controller = nullptr);
  // The same the way the program opens a page: pushed with `controller` on
  // a StackView filling the host (the application's stack from then on),
  // which sets the page's size before its controller.
  QQuickItem* push(const QString& path, ScreenController* controller);
  QQuickItem* stackView() const { return stack_; }

  // The item or popup named `objectName` anywhere in the window.
  QObject* find(const QString& objectName) const;
  QQuickItem* item(const QString& objectName) const;
  // Waits until that item or popup exists and is visible.
  QObject* waitFor(const QString& objectName, int timeoutMs = 5000) const;
  // A left click (or `button`) in the item's centre; false when it is not shown.
  bool click(const QString& objectName, Qt::MouseButton button = Qt::LeftButton) const;
  // The same through the drawn items alone (repeater delegates, popups).
  QQuickItem* drawnItem(const QString& objectName) const;
  bool tap(const QString& objectName) const;
  void key(Qt::Key key) const;

  // The first item under `root` (itself included) made from the module's QML type `type`.
  static QQuickItem* firstOfType(QQuickItem* root, const char* type);

  // Texts of every visible text item, in drawing order.
  QStringList visibleTexts() const;

  QImage grab() const { return window_->grabWindow(); }
  // Writes `shot` as <temp>/zeb-ui-shots/<name>.png, for a person to look at.
  static void save(const QImage& shot, const QString& name);
  // Pixels within `tolerance` of `colour` on each channel.
  static int pixelsNear(const QImage& img, const QColor& colour, int tolerance = 12);
  // How `item`'s corners (top left, top right, bottom right, bottom left) draw a
  // picture of `colour` in `shot`: 'r' rounded (the pixel in the very corner is
  // something else, one `radius` / 2 in along the diagonal is the picture), 's'
  // square (both are the picture), '-' no picture there.
  static QString cornerShapes(const QImage& shot, const QQuickItem* item, const QColor& colour,
                              qreal radius);

 private:
  QQmlApplicationEngine engine_;
  QPointer<QQuickWindow> window_;
  QPointer<QQuickItem> host_;
  QPointer<QQuickItem> stack_;
};

}  // namespace zeb::test
