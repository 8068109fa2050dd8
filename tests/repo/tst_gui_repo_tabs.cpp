// The discover, settings and library tabs drawn on the X server: the filter
// sheet open over the grid, the form with every kind of field, and both
// library lists filled.
#include "data/services/library_service.h"
#include "repo/biblioteca_page.h"
#include "repo/discover_page.h"
#include "repo/repo_config_page.h"
#include "repo/repo_fixture.h"
#include "support/log_capture.h"
#include "support/png_image.h"
#include "support/qml_host.h"

#include <QQuickItem>
#include <QTest>

#include <optional>

using namespace zeb;
using namespace zeb::test;

namespace {

// The picture served for each poster is this one flat colour, so counting pixels near it tells
// whether pictures are really drawn.
const QColor kPoster(0x20, 0xC0, 0x40);
const QColor kDialog(0x1A, 0x1F, 0x2A);
const QColor kAccent(0xE5, 0x09, 0x14);

// Takes a QML property that holds an item, such as a popup's background, and gives its place in
// the window for cropping a grab. A variant without an item gives an empty rectangle. The size is
// the item's own, before any scaling, so callers first wait for the popup to be fully opened.
QRectF sceneRectOf(const QVariant& item) {
  auto* i = item.value<QQuickItem*>();
  return i ? QRectF(i->mapToScene(QPointF(0, 0)), i->size()) : QRectF();
}
const QByteArray kDemo = R"({"id":"demo","name":"Demo","version":"1"})";

// One field of every kind.
const QByteArray kSettings =
    R"({"id":"cfg","name":"Config","version":"2.0","author":"Ana","config":[)"
    R"({"key":"base","label":"Servidor","description":"Dirección del servicio"},)"
    R"({"key":"pass","label":"Contraseña","type":"password"},)"
    R"({"key":"num","label":"Resultados por página","type":"number","default":"20"},)"
    R"({"key":"col","label":"Color de acento","type":"color","default":"#2E7DFF"},)"
    R"({"key":"lang","label":"Idioma","type":"select","options":["es","en"],"default":"es"},)"
    R"({"key":"cats","label":"Categorías","type":"multiselect",)"
    R"("options":["Cine","Series","Anime"],"default":"Cine,Anime"},)"
    R"({"key":"hd","label":"Solo HD","type":"switch",)"
    R"("description":"Oculta lo de baja calidad","default":"yes"}]})";

// The id joins prefix and number while the title puts a space between: "Peli" and 1 give id
// "Peli1" and title "Peli 1". The prefix goes into the JSON unescaped, so it must hold no quotes
// or backslashes. With n = 0 the result is "[]".
QByteArray pictured(int n, const QString& prefix, const QString& base) {
  QByteArrayList items;
  for (int i = 1; i <= n; ++i)
    items << "{\"id\":\"" + prefix.toUtf8() + QByteArray::number(i) + "\",\"title\":\"" +
                 prefix.toUtf8() + " " + QByteArray::number(i) + "\",\"poster\":\"" +
                 base.toUtf8() + "/poster.png\"}";
  return "[" + items.join(',') + "]";
}

}  // namespace

class TestGuiRepoTabs : public QObject {
  Q_OBJECT
  std::optional<LogCapture> log_;

 private slots:
  void initTestCase() { log_.emplace(); }
  void cleanupTestCase() { log_.reset(); }

  // Follows a filter from the chip to the request: the grid fills, the first chip opens its sheet,
  // a tapped row changes the selected label, and the next call to the script carries that choice.
  void discoverWithFilterSheet() {
    RepoFixture f;
    f.install(kDemo, QString(), "tabs_addon.js");
    const QString base = f.server.base();
    // Whatever is not the picture or the filter list gets the same 18 items, whichever filter is
    // set. The grid therefore looks alike before and after the choice, and only the recorded
    // arguments can prove it. The two filters also differ in shape: objects with id and label, and
    // bare numbers.
    f.handler = [base](const AddonCall& c) {
      if (c.method == "poster.png") return HttpTestResponse::text(solidPng(kPoster, {60, 90}));
      if (c.method == "getDiscoverFilters")
        return HttpTestResponse::text(
            R"([{"id":"genero","label":"Género","options":[{"id":"accion","label":"Acción"},)"
            R"({"id":"drama","label":"Drama"},{"id":"comedia","label":"Comedia"}]},)"
            R"({"id":"anio","label":"Año","options":[2024,2023]}])");
      return HttpTestResponse::text("{\"items\":" + pictured(18, "Peli", base) +
                                    ",\"hasMore\":false}");
    };
    QmlHost host(QSize(1200, 800));
    auto* d = new DiscoverController(f.ctx, "demo");
    QVERIFY(host.show("repo/DiscoverPage.qml", d));
    QTRY_VERIFY(!d->loading());
    // About 2% of the 1200 by 800 window. It is polled because the pictures arrive after the items
    // do.
    QTRY_VERIFY(QmlHost::pixelsNear(host.grab(), kPoster, 30) > 20000);
    QVERIFY(host.visibleTexts().contains("Peli 1"));
    QVERIFY(host.click("discoverChip_0"));
    QVERIFY(host.waitFor("discoverSheet"));
    QTRY_VERIFY(host.find("discoverSheet")->property("opened").toBool());
    QTRY_VERIFY(host.visibleTexts().contains("Comedia"));
    const QStringList texts = host.visibleTexts();
    for (const char* t : {"Género", "Acción", "Drama", "✓"})
      QVERIFY2(texts.contains(t), qPrintable(texts.join(" | ")));
    QmlHost::save(host.grab(), "repo_discover_sheet");

    // A row of the sheet chooses: the grid loads again with it.
    QVERIFY(host.tap("discoverOption_1"));
    // Rows count from zero, so option 1 is the second one served, "Drama".
    QTRY_COMPARE(d->filters()->at(0).selectedLabel(), "Drama");
    QTRY_VERIFY(!d->loading());
    // The script is sent ids, not labels: the filter's id "genero" maps to "drama", though the
    // page shows "Drama".
    QCOMPARE(f.callsOf("getDiscover").last().args.value(0).toMap().value("genero"), "drama");
  }

  void settingsForm() {
    RepoFixture f;
    f.install(kSettings);
    // Saved before the page is built, so the form opens with these two values. The other fields
    // have nothing stored and show their defaults.
    runTask(f.manager->saveUserConfig("cfg",
                                      QVariantMap{{"base", f.server.base()}, {"pass", "s3cret"}}));
    FakeClock clock;  // outlives the page
    QmlHost host(QSize(1000, 1300));
    auto* c = new RepoConfigController(f.ctx, "cfg", clock);
    QVERIFY(host.show("repo/RepoConfigPage.qml", c));
    QVERIFY(host.waitFor("repoConfigSave"));
    const QStringList texts = host.visibleTexts();
    for (const char* t : {"Ajustes de Config", "Repositorio activado", "v2.0", "Ana",
                          "Configuración del repositorio", "Servidor", "Dirección del servicio",
                          "Contraseña", "Resultados por página", "Color de acento", "Idioma",
                          "✓ Cine", "Series", "✓ Anime", "Solo HD", "Oculta lo de baja calidad",
                          "Guardar configuración", "🗑  Desinstalar repositorio"})
      QVERIFY2(texts.contains(t), qPrintable(t + QStringLiteral(" in ") + texts.join(" | ")));
    // The number in a field's name is its position in the config array, counted over all kinds: 2
    // is "num", 4 is "lang", 6 is "hd". A missing or hidden item gives an empty string, which
    // fails the comparison instead of crashing.
    const auto shown = [&host](const char* name, const char* property) {
      QQuickItem* item = host.item(name);
      return item && item->isVisible() ? item->property(property).toString() : QString();
    };
    QCOMPARE(shown("configText_2", "text"), "20");
    QCOMPARE(shown("configText_3", "text"), "#2E7DFF");
    QCOMPARE(shown("configSelect_4", "displayText"), "es");
    // The default is the text "yes", which the switch has to read as on.
    QVERIFY(host.item("configSwitch_6")->property("checked").toBool());
    // The password is drawn masked.
    QCOMPARE(shown("configText_1", "displayText"), "••••••");
    QmlHost::save(host.grab(), "repo_settings_form");

    // The drop-down opens dark with white rows, the chosen one in the accent.
    QVERIFY(host.click("configSelect_4"));
    QObject* popup = host.item("configSelect_4")->property("popup").value<QObject*>();
    QTRY_VERIFY(popup->property("opened").toBool());
    // Cropped to the popup's background, so white text elsewhere on the form is not counted.
    const QImage list = host.grab().copy(sceneRectOf(popup->property("background")).toRect());
    QmlHost::save(list, "repo_settings_select");
    // Shares of the area hold whatever size the list has: at 200 by 80, over 8000 pixels must be
    // the dark card and under 1600 near pure white. The wide tolerance of 60 in the text checks
    // also takes in the blended edges of thin letters.
    QVERIFY(QmlHost::pixelsNear(list, kDialog, 3) > list.width() * list.height() / 2);
    QVERIFY(QmlHost::pixelsNear(list, Qt::white, 60) > 8);  // "en"
    QVERIFY(QmlHost::pixelsNear(list, kAccent, 60) > 8);    // "es"
    QVERIFY(QmlHost::pixelsNear(list, Qt::white, 10) < list.width() * list.height() / 10);
    host.key(Qt::Key_Escape);
    // "opened" already turns false when closing starts, while "visible" lasts until the popup is
    // gone. Waiting for the latter keeps it from taking the click on the save button.
    QTRY_VERIFY(!popup->property("visible").toBool());

    QVERIFY(host.click("repoConfigSave"));
    QTRY_VERIFY(host.visibleTexts().contains("Configuración guardada"));
    // "cats" was never stored or touched, so this shows that saving writes a field's default too,
    // with the choices joined by commas.
    QCOMPARE(f.manager->getById("cfg")->userConfig.value("cats"), "Cine,Anime");

    // The uninstall asks first; "Cancelar" keeps the repository.
    QVERIFY(host.click("repoUninstall"));
    QVERIFY(host.waitFor("repoUninstallDialog"));
    QTRY_VERIFY(host.visibleTexts().contains("¿Desinstalar Config?"));
    // One dark card, its title strip included.
    QObject* dialog = host.find("repoUninstallDialog");
    QTRY_VERIFY(dialog->property("opened").toBool());
    const QImage card = host.grab().copy(sceneRectOf(dialog->property("background")).toRect());
    QmlHost::save(card, "repo_settings_uninstall");
    // The top 56 pixels, less 16 at each side to stay clear of the card's corners. A card 400 wide
    // gives a strip of 368 by 56, or 20608 pixels, of which more than 15456 must be the card's
    // colour; the rest is room for the title.
    const QImage strip = card.copy(16, 0, card.width() - 32, 56);
    QVERIFY(QmlHost::pixelsNear(strip, kDialog, 3) > strip.width() * strip.height() * 3 / 4);
    QVERIFY(QmlHost::pixelsNear(strip, Qt::white, 60) > 20);  // "Desinstalar"
    QVERIFY(host.tap("repoUninstallCancel"));
    QTRY_VERIFY(!c->confirmingUninstall());
    QVERIFY(f.manager->getById("cfg"));
  }

  // Fills the library through its service, then checks the watch list, the switch to favourites
  // and the opening of one of them.
  void libraryBothTabs() {
    RepoFixture f;
    f.install(kDemo);
    const QString base = f.server.base();
    f.handler = [](const AddonCall& c) {
      if (c.method == "poster.png") return HttpTestResponse::text(solidPng(kPoster, {60, 90}));
      return HttpTestResponse::text("{}", 404);
    };
    // Works on the fixture's storage, so it is declared after the fixture. It is initialised and
    // put in the context before the controller is built from it.
    LibraryService lib(&f.store.storage());
    runTask(lib.init());
    f.ctx.library = &lib;
    using P = LibraryService::Progress;
    for (const char* t : {"Primera", "Segunda"})
      runTask(lib.saveProgress(P{.contentId = t,
                                 .durationMs = 100000,
                                 .positionMs = 20000,
                                 .poster = base + "/poster.png",
                                 .repoId = "demo",
                                 .title = t,
                                 .type = "movie"}));
    // Toggling an id that is not yet a favourite adds it, so each title is toggled exactly once.
    for (const char* t : {"Favorita uno", "Favorita dos"})
      runTask(lib.toggleFavorite(LibraryService::Favorite{
          .contentId = t, .poster = std::nullopt, .repoId = "demo", .title = t, .type = "movie"}));
    QmlHost host(QSize(900, 600));
    auto* b = new BibliotecaController(f.ctx, "demo");
    QVERIFY(host.show("repo/BibliotecaPage.qml", b));
    QTRY_VERIFY(host.visibleTexts().contains("Segunda"));
    QmlHost::save(host.grab(), "repo_library_watching");
    QTRY_VERIFY(host.visibleTexts().contains("Primera"));
    QVERIFY(host.visibleTexts().contains("Continuar viendo"));
    // Room for two posters of at least 40 by 70 pixels, 5600 in all, so one small picture alone
    // does not pass.
    QTRY_VERIFY(QmlHost::pixelsNear(host.grab(), kPoster, 30) > 2 * 40 * 70);
    QmlHost::save(host.grab(), "repo_library_watching");

    QVERIFY(host.tap("bibliotecaTab_1"));
    QCOMPARE(b->tab(), 1);
    QTRY_VERIFY(host.visibleTexts().contains("Favorita dos"));
    // The favourites slide in where the watch list was.
    QTRY_VERIFY(host.drawnItem("favoriteRow_0"));
    // Polled until the row rests at its 24 pixel margin, as a tap during the slide could miss it.
    QTRY_COMPARE(host.drawnItem("favoriteRow_0")->mapToScene(QPointF(0, 0)).x(), 24.0);
    QmlHost::save(host.grab(), "repo_library_favorites");
    QVERIFY(host.tap("favoriteRow_0"));
    // Row 0 is the favourite added last, so the list runs newest first. The id doubles as the
    // title here.
    QCOMPARE(f.opened, QStringList{"details|demo|Favorita dos"});
  }
};

QTEST_MAIN(TestGuiRepoTabs)
#include "tst_gui_repo_tabs.moc"
