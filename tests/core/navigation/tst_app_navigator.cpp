// Pages pushed from C++ with their controllers, inside the real frame:
// the controller lives as long as its page, and every back request (the
// title bar's button, Escape, the mouse's back button) asks the top page's
// controller first.
#include "core/navigation/app_navigator.h"
#include "core/ui/screen_controller.h"
#include "support/qml_host.h"

#include <QPointer>
#include <QTest>

using namespace zeb;
using zeb::test::QmlHost;

namespace {

class PageController : public ScreenController {
  Q_OBJECT
 public:
  bool allowPop = true;
  int asked = 0;
  bool mayPop() override {
    ++asked;
    return allowPop;
  }
};

QUrl fixturePage(const QString& name) {
  return QUrl::fromLocalFile(qEnvironmentVariable("ZEB_TEST_SOURCE_DIR") + "/" + name);
}
QUrl testPage() { return fixturePage("TestPage.qml"); }

const QColor kContent(0x20, 0xC0, 0x40);

}  // namespace

class TestAppNavigator : public QObject {
  Q_OBJECT

  std::unique_ptr<QmlHost> host_;
  QQuickItem* stack_ = nullptr;

  int depth() const { return stack_->property("depth").toInt(); }

  // The popup page on the stack, its transition over.
  PageController* pushPopupPage() {
    auto* controller = new PageController;
    if (!AppNavigator::instance().push(fixturePage("PopupPage.qml"), controller)) return nullptr;
    if (!QTest::qWaitFor([this] { return !stack_->property("busy").toBool(); })) return nullptr;
    return controller;
  }

  void sendBack(const QString& request) {
    if (request == "escape")
      host_->key(Qt::Key_Escape);
    else
      QTest::mouseClick(host_->window(), Qt::BackButton, {}, QPoint(450, 400));
  }

 private slots:
  void initTestCase() {
    host_ = std::make_unique<QmlHost>();
    QVERIFY(host_->ready());
    QVERIFY(host_->show("main/ZebNimoDesktopApp.qml"));
    stack_ = AppNavigator::instance().stackView();
    QVERIFY(stack_);
    QCOMPARE(depth(), 1);
  }

  void pushOwnsTheControllerAndPopsWithIt() {
    auto* controller = new PageController;
    QPointer<PageController> alive(controller);
    QQuickItem* page = AppNavigator::instance().push(testPage(), controller);
    QVERIFY(page);
    QCOMPARE(page->property("controller").value<QObject*>(), controller);
    QCOMPARE(depth(), 2);
    QVERIFY(AppNavigator::instance().back());
    QCOMPARE(depth(), 1);
    QTRY_VERIFY(!alive);                        // gone with its page
    QVERIFY(!AppNavigator::instance().back());  // the first page stays
  }

  void aPageThatCannotBeMadeDeletesItsController() {
    QPointer<PageController> alive(new PageController);
    QVERIFY(!AppNavigator::instance().push(QUrl("qrc:/nothing/here.qml"), alive.data()));
    QVERIFY(!alive);
    QCOMPARE(depth(), 1);
  }

  void everyBackRequestAsksTheTopPage_data() {
    QTest::addColumn<QString>("request");
    QTest::newRow("title bar") << "titleBar";
    QTest::newRow("escape") << "escape";
    QTest::newRow("mouse back button") << "mouse";
  }
  void everyBackRequestAsksTheTopPage() {
    QFETCH(QString, request);
    auto send = [&] {
      if (request == "titleBar")
        QVERIFY(host_->click("titleBarBack"));
      else if (request == "escape")
        host_->key(Qt::Key_Escape);
      else
        QVERIFY(host_->click("navigator", Qt::BackButton));
    };
    auto* controller = new PageController;
    controller->allowPop = false;
    QVERIFY(AppNavigator::instance().push(testPage(), controller));
    QTRY_VERIFY(!stack_->property("busy").toBool());
    send();
    QCOMPARE(controller->asked, 1);
    QCOMPARE(depth(), 2);  // the page said no
    controller->allowPop = true;
    send();
    QTRY_COMPARE(depth(), 1);
  }

  // A page scrolled past its top draws below the title bar, and the bar's
  // back arrow, over the scrolled content, takes the click.
  void aScrolledPageStaysBelowTheTitleBar() {
    QPointer<PageController> controller = pushPopupPage();
    QVERIFY(controller);
    QCOMPARE(depth(), 2);
    const QImage shot = host_->grab();
    QmlHost::save(shot, "navigator_scrolled_page");
    QCOMPARE(QmlHost::pixelsNear(shot.copy(0, 0, shot.width(), 36), kContent, 30), 0);
    QVERIFY(QmlHost::pixelsNear(shot.copy(0, 36, shot.width(), 40), kContent, 30) > 0);
    QVERIFY(host_->click("titleBarBack"));
    QVERIFY(controller);
    QCOMPARE(controller->objectName(), QString());  // the content under the bar got nothing
    QTRY_COMPARE(depth(), 1);
  }

  // Escape or the mouse's back button with a popup open closes the popup
  // alone; the next one goes back.
  void anOpenPopupTakesTheBackRequest_data() {
    QTest::addColumn<QString>("popup");
    QTest::addColumn<QString>("request");
    for (const char* popup : {"sheet", "popup", "menu", "dialog"})
      for (const char* request : {"escape", "mouse"})
        QTest::addRow("%s, %s", popup, request) << popup << request;
  }
  void anOpenPopupTakesTheBackRequest() {
    QFETCH(QString, popup);
    QFETCH(QString, request);
    QPointer<PageController> controller = pushPopupPage();
    QVERIFY(controller);
    QObject* shown = host_->find(popup);
    QVERIFY(shown);
    QMetaObject::invokeMethod(shown, "open");
    QTRY_VERIFY(shown->property("opened").toBool());
    sendBack(request);
    QTRY_VERIFY(!shown->property("visible").toBool());
    QTest::qWait(50);
    QCOMPARE(depth(), 2);
    QCOMPARE(controller->asked, 0);
    sendBack(request);
    QTRY_COMPARE(depth(), 1);
  }

  // A modal dialog that closes only by its own buttons keeps the page.
  void aDialogThatStaysOpenKeepsThePage() {
    QPointer<PageController> controller = pushPopupPage();
    QVERIFY(controller);
    QObject* locked = host_->find("lockedDialog");
    QMetaObject::invokeMethod(locked, "open");
    QTRY_VERIFY(locked->property("opened").toBool());
    for (const char* request : {"escape", "mouse"}) sendBack(request);
    QTest::qWait(100);
    QVERIFY(locked->property("visible").toBool());
    QCOMPARE(depth(), 2);
    QMetaObject::invokeMethod(locked, "close");
    QTRY_VERIFY(!locked->property("visible").toBool());
    sendBack("escape");
    QTRY_COMPARE(depth(), 1);
  }
};

QTEST_MAIN(TestAppNavigator)
#include "tst_app_navigator.moc"
