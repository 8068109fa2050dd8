// The frame's closing veil: once the program is closing it covers the whole
// frame, title bar included, with the spinner and "Cerrando..."; before, none
// of its spinner exists (its animation, hidden, kept the window redrawing).
#include "core/app_lifecycle_ui.h"
#include "support/qml_host.h"

#include <QQuickItem>
#include <QTest>

using namespace zeb;
using zeb::test::QmlHost;

class TestClosingVeil : public QObject {
  Q_OBJECT
 private slots:
  void spinnerOnlyWhileClosing() {
    QmlHost host;
    QVERIFY(host.ready());
    auto* frame = qobject_cast<QQuickItem*>(host.show("main/ZebNimoDesktopApp.qml"));
    QVERIFY(frame);
    QQuickItem* veil = host.item("closingVeil");
    QVERIFY(veil);
    QVERIFY(!veil->isVisible());
    QVERIFY(!QmlHost::firstOfType(veil, "SpinnerScreen"));
    QVERIFY(!host.visibleTexts().contains("Cerrando..."));

    AppLifecycleUi::setClosing();
    QTRY_VERIFY(veil->isVisible());
    QVERIFY(QmlHost::firstOfType(veil, "SpinnerScreen"));
    QTRY_VERIFY(host.visibleTexts().contains("Cerrando..."));
    QCOMPARE(veil->size(), frame->size());
    QVERIFY(veil->z() > host.item("titleBar")->z());
  }
};

QTEST_MAIN(TestClosingVeil)
#include "tst_closing_veil.moc"
