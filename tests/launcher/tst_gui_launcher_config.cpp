// The whole settings tab drawn on the X server over a real store and
// settings: every section, the selected chip and swatch, the bubbles, and
// taps reaching the store.
#include "desktop_window/desktop_window_controller.h"
#include "data/services/repo_manager.h"
#include "data/services/settings_service.h"
#include "data/services/ui_scale_service.h"
#include "launcher/launcher_config_page.h"
#include "support/qml_host.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QTemporaryDir>
#include <QQuickItem>
#include <QTest>

using namespace zeb;
using zeb::test::QmlHost;
using zeb::test::runTask;

namespace {

// Shows the settings page in a real window and checks it as a user would see it. One test seeds a
// temporary store and the settings service, shows the QML page with its controller, then compares
// drawn texts, item properties and pixel counts. It then drags a slider, taps items by name and
// reads the outcome back from the service, the store or the page. Seeding has to come before the
// page is shown, because the first checks expect the stored values.
QQuickItem* drawn(const QmlHost& host, const QString& name) { return host.drawnItem(name); }

bool tap(const QmlHost& host, const QString& name) { return host.tap(name); }

// An item that isn't drawn gives an invalid QVariant, which reads as an empty string, 0 or false.
// A check against real text then fails without touching a null pointer, but a check for false
// passes.
QVariant propOf(const QmlHost& host, const QString& name, const char* property) {
  QQuickItem* item = drawn(host, name);
  return item ? item->property(property) : QVariant();
}

}  // namespace

class TestGuiLauncherConfig : public QObject {
  Q_OBJECT

  QTemporaryDir config_;

 private slots:
  // Runs before the test, so config paths looked up later fall in the temporary directory and not
  // in the user's own.
  void initTestCase() { qputenv("XDG_CONFIG_HOME", config_.path().toUtf8()); }

  void wholeTab() {
    test::TempStore temp;
    temp.storage();  // opens it
    runTask(temp.store().setInt("sub_color", 0xFFFFEB3B));
    SettingsService settings(&temp.storage());
    runTask(settings.load());
    // Custom mode keeps the address field on the page, which the bgUrlField check below relies on.
    runTask(settings.setHomeBgMode(SettingsService::HomeBgMode::Custom));
    runTask(settings.setHomeBgUrl("https://img.example/fondo.jpg"));
    runTask(settings.setHomeBgBlur(40));
    RepoManager repos(&temp.storage());
    auto window = DesktopWindowController::createForTesting();

    // Tall enough for the whole page at once.
    QmlHost host(QSize(900, 2300));
    auto* page =
        new LauncherConfigController(&settings, &UiScaleService::instance(), window.get(), &repos);
    QVERIFY(host.show("launcher/LauncherConfigPage.qml", page));
    // Nothing here awaits the page's own load, so poll until the stored yellow turns up as swatch
    // 1. The texts and bubbles below are read once, without retrying.
    QTRY_COMPARE(page->selectedSwatch(), 1);
    test::spin(200);

    const QStringList texts = host.visibleTexts();
    for (const char* t : {"Ajustes",
                          "Actualizaciones",
                          "Verificar actualizaciones",
                          "v0.1.2 · parche 019",
                          "Fondo del Home (launcher)",
                          "Desactivado",
                          "Automático TMDB",
                          "Buscar TMDB",
                          "Catálogo ZEB",
                          "Imágenes gratis",
                          "URL de imagen (elige una y pégala aquí)",
                          "Intensidad de blur",
                          "Oscurecer fondo",
                          "Subtítulos",
                          "Negrita",
                          "Fondo detrás del texto",
                          "Tamaño",
                          "Separación inferior",
                          "Grosor del borde (por letra)",
                          "Color del subtítulo",
                          "Descargas",
                          "Habilitar descargas",
                          "Windows",
                          "Crear acceso directo en el Escritorio",
                          "Iniciar con Windows",
                          "Cerrar a la bandeja",
                          "Escala de la UI",
                          "Repositorios",
                          "Instalados",
                          "0 repositorio(s)",
                          "Limpiar caché de contenido"})
      QVERIFY2(texts.contains(QString::fromUtf8(t)), t);
    // Bubbles: the blur shows its stored 40 with the slider at its end; outline two decimals.
    QCOMPARE(propOf(host, "blurBubble", "text").toString(), QString("40"));
    // The setting holds 40 but the slider ends at 32, so the two values differ on purpose: the
    // bubble follows the setting, the handle the range.
    QCOMPARE(propOf(host, "blurSlider", "value").toDouble(), 32.0);
    QCOMPARE(propOf(host, "subBorderBubble", "text").toString(), QString("2.00"));
    QCOMPARE(propOf(host, "subSizeBubble", "text").toString(), QString("42"));
    QCOMPARE(propOf(host, "uiScaleBubble", "text").toString(), QString("1.00"));
    QCOMPARE(propOf(host, "bgUrlField", "text").toString(),
             QString("https://img.example/fondo.jpg"));
    // border is a grouped QML property, reached as an object of its own before its colour can be
    // read.
    QObject* ring = propOf(host, "swatch1", "border").value<QObject*>();
    QVERIFY(ring);
    QCOMPARE(ring->property("color").value<QColor>(), QColor(0xE5, 0x09, 0x14));

    const QImage shot = host.grab();
    QmlHost::save(shot, "launcher_config");
    // The window has 900 x 2300 = 2,070,000 pixels, so this asks for about a twentieth of them in
    // the card colour.
    QVERIFY(QmlHost::pixelsNear(shot, QColor(0x14, 0x18, 0x20), 2) > 100000);  // the cards
    QVERIFY(QmlHost::pixelsNear(shot, QColor(0xE5, 0x09, 0x14), 20) >
            2000);  // chip, sliders, bubbles
    QVERIFY(QmlHost::pixelsNear(shot, QColor(0xFF, 0xEB, 0x3B), 8) > 300);  // the yellow swatch

    // Dragged to its end, the dim's handle stops at the 0.6 it keeps.
    QQuickItem* dim = drawn(host, "dimSlider");
    QVERIFY(dim);
    // Worked out anew on each call, in the slider's own coordinates, so the call after the drag
    // sees where the handle ended up.
    const auto handleCentre = [dim] {
      const auto* handle = dim->property("handle").value<QQuickItem*>();
      return handle->mapToItem(dim, QPointF(handle->width() / 2, handle->height() / 2));
    };
    const QPointF from = dim->mapToScene(handleCentre());
    const double track = dim->property("availableWidth").toDouble();
    QTest::mousePress(host.window(), Qt::LeftButton, {}, from.toPoint());
    // Each move adds a twentieth of the track. Starting from the handle's centre, a full track
    // length reaches the end wherever the handle stood.
    for (int i = 1; i <= 20; ++i)
      QTest::mouseMove(host.window(), (from + QPointF(track * i / 20.0, 0)).toPoint());
    QTest::mouseRelease(host.window(), Qt::LeftButton, {}, (from + QPointF(track, 0)).toPoint());
    QTRY_COMPARE(settings.homeBgDim(), 0.6);
    QTRY_COMPARE(propOf(host, "dimBubble", "text").toString(), QString("0.60"));
    QVERIFY(qAbs(dim->property("visualPosition").toDouble() - 0.6) < 0.01);
    const double handleWidth = dim->property("handle").value<QQuickItem*>()->width();
    // The handle's centre travels the track less one handle width. With a track of 400 and a
    // handle of 20, 0.6 puts it at 10 + 0.6 * 380 = 238 past the left padding.
    const double at =
        dim->property("leftPadding").toDouble() + handleWidth / 2 + 0.6 * (track - handleWidth);
    QVERIFY2(qAbs(handleCentre().x() - at) < 1.5, qPrintable(QString::number(handleCentre().x())));

    // Taps reach the settings and the store.
    QVERIFY(tap(host, "bgChip1"));
    QTRY_COMPARE(settings.homeBgMode(), SettingsService::HomeBgMode::Tmdb);
    // Passes whether the field is drawn with visible false or isn't found at all, since propOf
    // then gives an invalid value.
    QTRY_VERIFY(!propOf(host, "bgUrlField", "visible").toBool());
    QVERIFY(tap(host, "swatch3"));
    QTRY_COMPARE(temp.store().getInt("sub_color"), std::optional<qint64>(0xFFB2FF59));
    // Nothing was stored for sub_bold, so it starts on and a single tap turns it off.
    QVERIFY(tap(host, "subBoldSwitch"));
    QTRY_COMPARE(temp.store().getBool("sub_bold"), std::optional<bool>(false));
    QVERIFY(tap(host, "clearCache"));
    QTRY_VERIFY(host.visibleTexts().contains("Caché: usa pull-to-refresh en Home/Descubrir"));
    // Lets writes the taps started finish while the store and settings, which are locals, still
    // exist.
    test::spin(50);
  }
};

QTEST_MAIN(TestGuiLauncherConfig)
#include "tst_gui_launcher_config.moc"
