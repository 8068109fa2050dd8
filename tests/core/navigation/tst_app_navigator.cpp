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

QUrl testPage() {
  return QUrl::fromLocalFile(qEnvironmentVariable("ZEB_TEST_SOURCE_DIR") + "/TestPage.qml");
}

}  // namespace

class TestAppNavigator : public QObject {
  Q_OBJECT

  std::unique_ptr<QmlHost> host_;
  QQuickItem* stack_ = nullptr;

  int depth() const { return stack_->property("depth").toInt(); }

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
};

QTEST_MAIN(TestAppNavigator)
#include "tst_app_navigator.moc"
