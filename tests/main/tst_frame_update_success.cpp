// The frame's "Actualización instalada" dialog: made only when the boot asks
// for it, then shown with the boot's text over the frame.
#include "main/bootstrap_app.h"
#include "support/qml_host.h"

#include <QQuickItem>
#include <QTest>

using namespace zeb;
using zeb::test::QmlHost;

class TestFrameUpdateSuccess : public QObject {
  Q_OBJECT
 private slots:
  void madeAndShownWhenTheBootAsks() {
    QmlHost host;
    QVERIFY(host.ready());
    QObject* frame = host.show("main/ZebNimoDesktopApp.qml");
    QVERIFY(frame);
    BootstrapApp boot;
    frame->setProperty("bootstrap", QVariant::fromValue(&boot));
    QTest::qWait(100);
    QVERIFY(!host.find("updateSuccessTitle"));

    emit boot.showUpdateSuccess(QStringLiteral("Versión 0.2.0"));
    QTRY_VERIFY(host.drawnItem("updateSuccessTitle"));
    QTRY_VERIFY(host.visibleTexts().contains("Actualización instalada"));
    QVERIFY(host.visibleTexts().contains("Versión 0.2.0"));
  }
};

QTEST_MAIN(TestFrameUpdateSuccess)
#include "tst_frame_update_success.moc"
