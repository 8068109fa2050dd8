// The update dialog, the progress dialog and the notices drawn on the X
// server: what the dialog lists, the keyboard and the answers it gives.
#include "core/async/detach.h"
#include "support/qml_host.h"
#include "support/run_task.h"
#include "ui/shared/update_flow.h"

#include <QQuickItem>
#include <QTest>

using namespace zeb;
using zeb::test::QmlHost;
using Choice = UpdateModalController::Choice;

namespace {

bool tap(const QmlHost& host, const QString& name) { return host.tap(name); }

}  // namespace

class TestGuiUpdateDialogs : public QObject {
  Q_OBJECT

  std::unique_ptr<QmlHost> host_;
  // Outlives each test: a dialog torn down later still answers.
  std::optional<UpdateModalController::Answer> answer_;

  // Opens the dialog; `answer` is filled when it closes.
  void open(UpdateUi& ui, const AppVersionInfo& info,
            std::optional<UpdateModalController::Answer>* answer) {
    *answer = std::nullopt;
    auto waiter = [](QCoro::Task<UpdateModalController::Answer> t,
                     std::optional<UpdateModalController::Answer>* out) -> QCoro::Task<void> {
      *out = co_await t;
    };
    detach(waiter(ui.showModal(VersionService::statusFor(info, true), std::nullopt), answer),
           "Test");
    QObject* dialog = host_->waitFor("updateModal");
    QVERIFY(dialog);
    // Until its opening transition ends the dialog is still transparent; on
    // a loaded machine that outlasts any fixed pause.
    QTRY_VERIFY(dialog->property("opened").toBool());
  }

 private slots:
  void initTestCase() {
    host_ = std::make_unique<QmlHost>(QSize(900, 1000));
    QVERIFY(host_->ready());
    // Keys reach only the active window; there is no window manager to make it so.
    host_->window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(host_->window()));
  }
  void cleanupTestCase() { host_.reset(); }

  void listsTheReleaseAndDownloadsWithEnter() {
    UpdateUi ui = UpdateUi::onScreen([this]() { return host_->host(); });
    AppVersionInfo info;
    info.version = "0.2.0";
    info.parche = "020";
    info.desktopUrl = "http://127.0.0.1:1/app.zip";
    info.arm64Url = "http://127.0.0.1:1/app.apk";
    for (int i = 1; i <= 8; ++i) info.novedades << QString("Mejora %1").arg(i);
    auto& answer = answer_;
    open(ui, info, &answer);
    const QStringList texts = host_->visibleTexts();
    for (const char* t : {"Actualización disponible", "Instalada", "v0.1.2 · parche 019", "Nueva",
                          "v0.2.0 · parche 020", "Cambio de versión", "Novedades", "Mejora 6",
                          "Elige la versión del APK", "Windows (desktop)",
                          "ARM64 (recomendado móviles)", "Más tarde", "Descargar"})
      QVERIFY2(texts.contains(QString::fromUtf8(t)), t);
    QVERIFY(!texts.contains("Mejora 7"));
    QVERIFY(!texts.contains("Nuevo parche"));
    QmlHost::save(host_->grab(), "update_modal");
    QVERIFY(tap(*host_, "updatePackage1"));
    host_->key(Qt::Key_Return);
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(int(answer->choice), int(Choice::Download));
    QCOMPARE(answer->id, QString("arm64"));
  }

  void withoutPackagesOnlyLater() {
    UpdateUi ui = UpdateUi::onScreen([this]() { return host_->host(); });
    AppVersionInfo info;
    info.version = "0.2.0";
    info.parche = "001";
    auto& answer = answer_;
    open(ui, info, &answer);
    QVERIFY(host_->visibleTexts().contains("No hay paquetes disponibles"));
    host_->key(Qt::Key_Return);
    QVERIFY(tap(*host_, "updateDownload"));
    test::spin(100);
    QVERIFY(!answer.has_value());
    QVERIFY(tap(*host_, "updateLater"));
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(int(answer->choice), int(Choice::Later));
  }

  void progressAndNotice() {
    UpdateUi ui = UpdateUi::onScreen([this]() { return host_->host(); });
    ui.openProgress();
    QTRY_VERIFY(host_->visibleTexts().contains("Descargando actualización"));
    QVERIFY(host_->visibleTexts().contains("No cierres la app…"));
    ui.closeDialog();
    QTRY_VERIFY(!host_->visibleTexts().contains("Descargando actualización"));
    // Long enough to be seen between two looks of a loaded machine.
    ui.notice("Error al descargar la actualización", 1500);
    QTRY_VERIFY(host_->visibleTexts().contains("Error al descargar la actualización"));
    QTRY_VERIFY(!host_->visibleTexts().contains("Error al descargar la actualización"));
  }

  // "Actualización instalada": the green check mark and the title share one centre line.
  void successDialogCentresItsCheckMark() {
    QObject* dialog = host_->show("main/UpdateSuccessDialog.qml");
    QVERIFY(dialog);
    dialog->setProperty("message", "Versión 0.2.0");
    QMetaObject::invokeMethod(dialog, "open");
    QTRY_VERIFY(dialog->property("opened").toBool());
    QQuickItem* check = host_->drawnItem("updateSuccessCheck");
    QQuickItem* title = host_->drawnItem("updateSuccessTitle");
    QVERIFY(check && title);
    const qreal checkCentre = check->mapToScene(QPointF(0, check->height() / 2)).y();
    const qreal titleCentre = title->mapToScene(QPointF(0, title->height() / 2)).y();
    QVERIFY2(qAbs(checkCentre - titleCentre) <= 2,
             qPrintable(QString("%1 vs %2").arg(checkCentre).arg(titleCentre)));
    QMetaObject::invokeMethod(dialog, "close");
    QTRY_VERIFY(!dialog->property("visible").toBool());
    delete dialog;
  }
};

QTEST_MAIN(TestGuiUpdateDialogs)
#include "tst_gui_update_dialogs.moc"
