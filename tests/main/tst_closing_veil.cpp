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

  // The spinner's animation is drawn (its red arc on a dark red track, which
  // the fallback busy indicator lacks) and plays: two frames apart, the arc
  // stands elsewhere.
  void theAnimationIsDrawnAndPlays() {
    QmlHost host;
    QVERIFY(host.ready());
    QVERIFY(host.show("main/ZebNimoDesktopApp.qml"));
    AppLifecycleUi::setClosing();
    QQuickItem* spinner = nullptr;
    QTRY_VERIFY((spinner = host.item("spinnerAnimation")));
    const QRect area = spinner->mapRectToScene(QRectF(0, 0, 96, 96)).toRect();
    const QColor arc(229, 9, 20), track(58, 3, 6);
    const auto shot = [&] { return host.grab().copy(area); };
    QImage first;
    QTRY_VERIFY(QmlHost::pixelsNear((first = shot()), arc, 30) > 100);
    QVERIFY(QmlHost::pixelsNear(first, track, 8) > 500);
    QTRY_VERIFY(shot() != first);
    QVERIFY(QmlHost::pixelsNear(shot(), arc, 30) > 100);
  }
};

QTEST_MAIN(TestClosingVeil)
#include "tst_closing_veil.moc"
