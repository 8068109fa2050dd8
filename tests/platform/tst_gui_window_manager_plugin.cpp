// The window_manager plugin on a real window of the X server: bounds read
// and set, and the picture-in-picture placement by alignment.
#include "nimo/engine.h"
#include "nimo/messenger.h"
#include "nimo_plugins.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

namespace {

// The plugin sees this window as the engine's view.
class ViewEngine : public nimo::Engine {
 public:
  explicit ViewEngine(QQuickWindow* view) { view_ = view; }
};

// Turns the messenger's callback into a return value. It keeps the event loop running in 5 ms
// waits, so replies and window events still arrive, and gives up after 5 seconds with "no answer"
// as the error code.
nimo::ChannelReply call(const QString& method, const QVariant& args = {}) {
  nimo::ChannelReply out;
  bool done = false;
  nimo::Messenger::instance().send(QStringLiteral("window_manager"), method, args,
                                   [&](nimo::ChannelReply r) {
                                     out = std::move(r);
                                     done = true;
                                   });
  QDeadlineTimer deadline(5000);
  while (!done && !deadline.hasExpired()) QTest::qWait(5);
  if (!done) out.errorCode = QStringLiteral("no answer");
  return out;
}

// A missing key reads as 0, so a reply without bounds gives an empty rectangle that matches none
// of the expected ones.
QRect rectOf(const QVariant& v) {
  const QVariantMap m = v.toMap();
  return QRect(m.value("x").toInt(), m.value("y").toInt(), m.value("width").toInt(),
               m.value("height").toInt());
}

}  // namespace

class TestWindowManagerPlugin : public QObject {
  Q_OBJECT

  QQuickWindow window;
  // Members are destroyed in reverse order: the registrar goes before the engine it was given, and
  // the engine before the window it points to.
  std::unique_ptr<ViewEngine> engine;
  std::unique_ptr<nimo::PluginRegistrar> registrar;

 private slots:
  // The window must be exposed before the plugin is registered on it, since the tests compare real
  // positions on the screen.
  void initTestCase() {
    window.setFlag(Qt::FramelessWindowHint);  // as the program's window
    window.setGeometry(100, 80, 1280, 720);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    engine = std::make_unique<ViewEngine>(&window);
    registrar =
        std::make_unique<nimo::PluginRegistrar>(QStringLiteral("window_manager"), engine.get());
    WindowManagerPluginRegisterWithRegistrar(
        reinterpret_cast<NimoPluginRegistrarRef>(registrar.get()));
  }

  // Runs first, while the window still has the geometry from initTestCase. The comparisons retry
  // because the X server applies a new geometry some time after the call.
  void boundsGoThereAndBack() {
    QTRY_COMPARE(rectOf(call("getBounds").value), QRect(100, 80, 1280, 720));
    const nimo::ChannelReply set =
        call("setBounds", QVariantMap{{"x", 30}, {"y", 40}, {"width", 900}, {"height", 560}});
    QVERIFY2(set.ok, qPrintable(set.errorCode));
    QTRY_COMPARE(window.geometry(), QRect(30, 40, 900, 560));
    QCOMPARE(rectOf(call("getBounds").value), QRect(30, 40, 900, 560));
    // What a call leaves out keeps its value.
    call("setBounds", QVariantMap{{"width", 1000}});
    QTRY_COMPARE(window.geometry(), QRect(30, 40, 1000, 560));
  }

  void alignmentPlacesTheWindowOnItsScreen_data() {
    QTest::addColumn<QString>("alignment");
    QTest::addColumn<int>("column");  // 0 left, 1 centre, 2 right
    QTest::addColumn<int>("row");     // 0 top, 1 centre, 2 bottom
    QTest::newRow("bottomRight") << "bottomRight" << 2 << 2;
    QTest::newRow("topLeft") << "topLeft" << 0 << 0;
    QTest::newRow("center") << "center" << 1 << 1;
    QTest::newRow("bottomCenter") << "bottomCenter" << 1 << 2;
    QTest::newRow("centerRight") << "centerRight" << 2 << 1;
  }
  void alignmentPlacesTheWindowOnItsScreen() {
    QFETCH(QString, alignment);
    QFETCH(int, column);
    QFETCH(int, row);
    // The size has to settle first, because the expected position is worked out from 420 x 260.
    call("setSize", QVariantMap{{"width", 420}, {"height", 260}});
    QTRY_COMPARE(window.size(), QSize(420, 260));
    const nimo::ChannelReply r = call("setAlignment", QVariantMap{{"alignment", alignment}});
    QVERIFY2(r.ok, qPrintable(r.errorCode));
    const QRect avail = window.screen()->availableGeometry();
    // Column and row count halves of the free space. With 1920 x 1040 available at 0,0,
    // bottomRight gives 2 * 1500 / 2 = 1500 and 2 * 780 / 2 = 780, and center gives 750 and 390.
    const QPoint expected(avail.x() + column * (avail.width() - 420) / 2,
                          avail.y() + row * (avail.height() - 260) / 2);
    QTRY_COMPARE(window.position(), expected);
  }

  void anUnknownAlignmentIsAnErrorAndMovesNothing() {
    const QPoint before = window.position();
    const nimo::ChannelReply r = call("setAlignment", QVariantMap{{"alignment", "middle"}});
    QCOMPARE(r.errorCode, QStringLiteral("bad-arguments"));
    // A move would show up late, so the position is compared only after a short wait.
    QTest::qWait(50);
    QCOMPARE(window.position(), before);
  }
};

QTEST_MAIN(TestWindowManagerPlugin)
#include "tst_gui_window_manager_plugin.moc"
