// The launcher on the X server over a real store and repositories served by
// the loopback code host: the invitation, the grid and the continue row, the
// search tab, the community cards with their icons, and the delete dialog.
#include "core/net/image_network.h"
#include "data/services/library_service.h"
#include "data/services/repo_manager.h"
#include "data/services/repos/fake_code_host.h"
#include "data/services/repos/memory_secret_store.h"
#include "data/services/settings_service.h"
#include "data/services/ui_scale_service.h"
#include "launcher/community_page.h"
#include "launcher/launcher_nav.h"
#include "main/services.h"
#include "support/log_capture.h"
#include "support/png_image.h"
#include "support/qml_host.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QImage>
#include <QQuickItem>
#include <QScopeGuard>
#include <QTest>
#include <algorithm>

#include <memory>

using namespace zeb;
using zeb::test::FakeCodeHost;
using zeb::test::HttpTestResponse;
using zeb::test::pngResponse;
using zeb::test::QmlHost;
using zeb::test::runTask;
using zeb::test::solidPng;

namespace {

// Polls every 20 ms, with events running in between so timers, replies and QML go on. The
// condition is read once more after the loop, so one that comes true during the last wait still
// counts. On success it therefore runs at least twice and must have no side effects.
template <typename F>
bool waitUntil(F done, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QTest::qWait(20);
  return done();
}

}  // namespace

// Qt Test runs the slots in the order they are declared, and they share one store, one manager and
// one window. The first needs an empty store; the second installs alfa and beta, which the delete
// dialog, the community tab and the card count in the last test rely on. Moving a slot or running
// one alone changes what it finds. Members are destroyed from last to first, so the window goes
// before the services and hosts it uses.
class TestGuiLauncher : public QObject {
  Q_OBJECT

  zeb::test::TempStore temp_;
  FakeCodeHost host_;
  zeb::test::HttpTestServer pictures_;
  zeb::test::MemorySecretStore secrets_;
  std::unique_ptr<RepoManager> manager_;
  std::unique_ptr<LibraryService> library_;
  std::unique_ptr<SettingsService> settings_;
  QTemporaryDir imageCache_;
  // Declared before qml_ so that it outlives it: the QML engine keeps a plain pointer to the
  // factory and does not own it. The cache folder above outlives both.
  std::unique_ptr<ImageNetworkFactory> images_;
  std::unique_ptr<QmlHost> qml_;
  // Set by the first test and not owned here; the delete dialog's test reaches the launcher's
  // controller through it.
  QObject* page_ = nullptr;

  // Installs through the manager's own two steps, preview and install, from a manifest put on the
  // fake host. The values are pasted into the JSON unescaped, so they must hold no quotes or
  // backslashes. An empty icon leaves the field out altogether.
  void install(const QString& path, const QString& id, const QString& name,
               const QString& icon = {}) {
    const QByteArray iconField = icon.isEmpty() ? "" : ",\"icon\":\"" + icon.toUtf8() + "\"";
    host_.putManifest(path, "main", "zeb.json",
                      "{\"id\":\"" + id.toUtf8() + "\",\"name\":\"" + name.toUtf8() +
                          "\",\"version\":\"1.0\",\"description\":\"Catálogo de prueba\"" +
                          iconField + "}");
    const RepoLoadResult preview = runTask(manager_->previewFromGithub(path));
    runTask(manager_->installFromPreview(preview));
  }

  // Reads the shared window only; a test that opens a QmlHost of its own has to ask that one for
  // its texts.
  QStringList texts() const { return qml_->visibleTexts(); }

 private slots:
  void initTestCase() {
    manager_ = std::make_unique<RepoManager>(&temp_.storage(), host_.service());
    manager_->secrets = &secrets_;
    // Hooks with nothing to do. The co_return is what makes each lambda a coroutine that gives
    // back a finished task; with an empty body it would end without returning the Task it
    // promises.
    manager_->clearRepoCache = [](QString) -> QCoro::Task<void> { co_return; };
    manager_->dropScriptContext = [](QString) -> QCoro::Task<void> { co_return; };
    runTask(manager_->init());
    library_ = std::make_unique<LibraryService>(&temp_.storage());
    runTask(library_->init());
    settings_ = std::make_unique<SettingsService>(&temp_.storage());
    runTask(settings_->load());
    // Published before any page is created, so the launcher finds its services from its first
    // binding on. The two null places are services this test does not make.
    Services::instance().publish(manager_.get(), library_.get(), nullptr, settings_.get(), nullptr,
                                 &UiScaleService::instance());
    const HttpTestResponse png =
        pngResponse(solidPng(QColor(0, 200, 0), {64, 64}, QImage::Format_ARGB32));
    QVERIFY(pictures_.listen());
    pictures_.route("/img/green.png", png);
    // Black and white stripes 2 px wide: sharp where drawn as they are, an
    // even grey where blurred.
    QImage stripes(640, 400, QImage::Format_RGB32);
    // x / 2 numbers the stripes: columns 0 and 1 give stripe 0, black; 2 and 3 give stripe 1,
    // white; 4 and 5 are black again.
    for (int x = 0; x < stripes.width(); ++x)
      for (int y = 0; y < stripes.height(); ++y)
        stripes.setPixel(x, y, (x / 2) % 2 ? 0xFFFFFFFF : 0xFF000000);
    QByteArray stripesPng;
    QBuffer buffer(&stripesPng);
    buffer.open(QIODevice::WriteOnly);
    // PNG loses nothing, so the stripes keep their hard edges. A lossy format would soften them
    // before the launcher drew anything.
    stripes.save(&buffer, "PNG");
    pictures_.route("/img/stripes.png", pngResponse(stripesPng));
    images_ = std::make_unique<ImageNetworkFactory>(imageCache_.path());
    qml_ = std::make_unique<QmlHost>(QSize(1280, 800));
    // Has to come before the first page is loaded: the engine takes its network managers from the
    // factory it has when it first needs one.
    qml_->engine()->setNetworkAccessManagerFactory(images_.get());
    QVERIFY(qml_->ready());
  }

  // Runs while nothing is installed yet, and ends back on the first tab because the next test
  // waits for the home's cards in this same window.
  void withoutRepositoriesTheInvitationLeadsToCommunity() {
    page_ = qml_->show("launcher/LauncherHome.qml");
    QVERIFY(page_);
    QVERIFY(qml_->waitFor("homeEmpty"));
    QTest::qWait(400);
    const QImage shot = qml_->grab();
    QmlHost::save(shot, "launcher_empty");
    QVERIFY(texts().contains("No tienes repositorios instalados"));
    QVERIFY(texts().contains("Inicio"));
    // The selected tab's tint and the accent button are drawn.
    QVERIFY(QmlHost::pixelsNear(shot, QColor(0xE5, 0x09, 0x14), 20) > 500);
    // The badge's inbox is drawn, not a glyph a font may lack.
    QQuickItem* badge = qml_->item("homeEmptyBadge");
    QVERIFY(badge);
    QVERIFY(!QmlHost::firstOfType(badge, "AppText"));
    // The badge's rectangle in scene coordinates is used directly as pixels of the shot, which
    // holds while one scene unit is one pixel.
    const QImage drawn =
        shot.copy(badge->mapRectToScene(QRectF(0, 0, badge->width(), badge->height())).toRect());
    // Counts the light pixels, those with a grey over 100. A badge that kept its place but drew no
    // icon would leave the count low, which finding the item alone would not show.
    int ink = 0;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x) ink += qGray(drawn.pixel(x, y)) > 100 ? 1 : 0;
    QVERIFY2(ink > 150, qPrintable(QString::number(ink)));
    QVERIFY(qml_->click("homeGoCommunity"));
    QVERIFY(
        waitUntil([&] { return texts().contains("Comunidad") && qml_->find("communityPage"); }));
    QVERIFY(qml_->click("launcherTab_0"));
    QVERIFY(qml_->waitFor("homeEmpty"));
  }

  void twoRepositoriesFillTheGridAndTheContinueRow() {
    // Recorded before either is installed, so beta has one use and alfa none. Both the order of
    // installation and the alphabet would put alfa first; only the count can put beta there, which
    // the positions below check.
    runTask(RepoUsage::record("beta"));
    install("own/alfa", "alfa", "Alfa Cine");
    install("own/beta", "beta", "Beta Series", pictures_.url("/img/green.png").toString());
    LibraryService::Progress p;
    p.repoId = "beta";
    p.contentId = "m1";
    p.title = "Una película a medias";
    p.poster = pictures_.url("/img/green.png").toString();
    // Stopped at 50 of 100 ms, halfway, so the title is neither unstarted nor finished and belongs
    // in the continue row.
    p.positionMs = 50;
    p.durationMs = 100;
    runTask(library_->saveProgress(p));
    // The page has been open since the first test and is not reloaded: the grid and the row have
    // to follow the installs and the saved progress by themselves.
    QVERIFY(qml_->waitFor("homeRepo_alfa"));
    QVERIFY(qml_->waitFor("homeContinue_0"));
    QTest::qWait(800);
    const QImage shot = qml_->grab();
    QmlHost::save(shot, "launcher_two_repos");
    const QStringList t = texts();
    QVERIFY(t.contains("Continuar viendo"));
    QVERIFY(t.contains("Una película a medias"));
    QVERIFY(t.contains("Alfa Cine") && t.contains("Beta Series"));
    QVERIFY(t.contains("Catálogo de prueba"));
    // The more opened repository comes first.
    QVERIFY(qml_->item("homeRepo_beta")->mapToScene({0, 0}).x() <
            qml_->item("homeRepo_alfa")->mapToScene({0, 0}).x());
    // The poster arrived through the image client.
    QVERIFY(QmlHost::pixelsNear(shot, QColor(0, 200, 0), 10) > 2000);
    // The cards' pictures take the cards' rounded top corners; their lower
    // corners lie under the cards' clip, where the texts start.
    const struct {
      const char* card;
      qreal radius;
    } pictures[] = {{"homeContinue_0", 10}, {"homeRepo_beta", 14}};
    for (const auto& [card, radius] : pictures) {
      QQuickItem* picture = QmlHost::firstOfType(qml_->item(card), "RoundedPicture");
      QVERIFY2(picture, card);
      // One mark a corner: "rr--" is the top two rounded and the lower two not. The picture is one
      // solid green, so its outline can be told from the card by colour alone.
      QCOMPARE(QmlHost::cornerShapes(shot, picture, QColor(0, 200, 0), radius), QString("rr--"));
    }
  }

  void theDeleteDialogAsksBeforeRemoving() {
    QQuickItem* bin = qml_->item("homeRepoDelete_alfa");
    QVERIFY(bin);
    // Calls the controller's method directly, not through a click on the bin, which is only
    // checked to exist. invokeMethod returns false when no method fits the name and argument, so a
    // renamed one fails here and not as a missing dialog.
    QVERIFY(QMetaObject::invokeMethod(page_->property("controller").value<QObject*>(), "deleteRepo",
                                      Q_ARG(QString, "alfa")));
    QVERIFY(qml_->waitFor("launcherDeleteDialog"));
    QTest::qWait(400);
    QmlHost::save(qml_->grab(), "launcher_delete_dialog");
    QVERIFY(texts().contains("Eliminar repositorio"));
    QVERIFY(
        texts().contains("¿Seguro que quieres desinstalar «Alfa Cine»?\nSe eliminarán sus datos de "
                         "biblioteca asociados."));
    // Looked up while the dialog is open, so that its visible property can still be polled after
    // the cancel button is clicked.
    QObject* dialog = qml_->find("launcherDeleteDialog");
    QVERIFY(qml_->click("launcherDeleteCancel"));
    // Until the dialog has closed, its modal overlay takes the next click.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 5000);
    // Alfa and beta are both still there: cancelling removed nothing. The community test needs
    // alfa installed to find its "Desinstalar" button.
    QCOMPARE(manager_->installed().size(), 2);
  }

  // The refresh button's tooltip, made the first time the pointer is over it.
  void theRefreshButtonsTooltip() {
    QQuickItem* refresh = qml_->drawnItem("launcherRefresh");
    QVERIFY(refresh);
    QVERIFY(!qml_->visibleTexts().contains("Actualizar repositorios"));
    const QPoint over =
        refresh->mapToScene(QPointF(refresh->width() / 2, refresh->height() / 2)).toPoint();
    // Two different points, 3 px apart and ending at the button's centre, so the pointer really
    // moves over the button wherever it was before.
    QTest::mouseMove(qml_->window(), over - QPoint(3, 0));
    QTest::mouseMove(qml_->window(), over);
    QTRY_VERIFY(qml_->visibleTexts().contains("Actualizar repositorios"));
    // The window's lower left corner, 2 px inside: the pointer leaves the button, and the tooltip
    // has to go before the following tests take their pictures.
    QTest::mouseMove(qml_->window(), QPoint(2, qml_->window()->height() - 2));
    QTRY_VERIFY(!qml_->visibleTexts().contains("Actualizar repositorios"));
  }

  void searchTabShowsTheHintThenRows() {
    QVERIFY(qml_->click("launcherTab_3"));
    QVERIFY(qml_->waitFor("searchHint"));
    QTest::qWait(400);  // the page fades in
    QVERIFY(texts().contains("Escribe al menos 2 caracteres"));
    QObject* controller =
        qml_->find("launcherSearchPage")->property("controller").value<QObject*>();
    QVERIFY(controller);
    // Hands the text to the controller without typing it. Its four characters are over the minimum
    // of two that the hint asks for, so a search starts.
    QVERIFY(QMetaObject::invokeMethod(controller, "textEdited", Q_ARG(QString, "peli")));
    // Without scripts every repository answers nothing: the list is empty.
    QVERIFY(waitUntil([&] { return !controller->property("searching").toBool(); }, 10000));
    // A search that found nothing still leaves the hint for the rows view; the view depends on the
    // text entered, not on there being results.
    QCOMPARE(controller->property("view").toString(), QString("rows"));
    QVERIFY(!texts().contains("Escribe al menos 2 caracteres"));
    QmlHost::save(qml_->grab(), "launcher_search");
  }

  // The build's placeholder backend address: the tab says the installation
  // has no watch party instead of listing no rooms, and the log names what
  // to set.
  void salasTabWithoutABackend() {
    // Made before the tab is clicked, so that a message logged while the page opens is caught too.
    zeb::test::LogCapture log;
    QVERIFY(qml_->click("launcherTab_2"));
    QVERIFY(qml_->waitFor("salasPage"));
    QTRY_VERIFY_WITH_TIMEOUT(
        texts().contains("Las salas Party no están configuradas en esta instalación."), 5000);
    QVERIFY(!texts().contains(
        "No hay salas públicas con ese filtro.\nCrea una desde el reproductor (botón Party)."));
    QVERIFY(texts().contains("Guardar"));
    QVERIFY(!texts().contains("Mis salas (0)"));
    // The log has to name both ways to set the address, the environment variable and the store's
    // key; the whole captured log is printed when either is missing.
    QVERIFY2(log.contains("[PartyService] Configura ZEB_PARTY_BACKEND_URL") &&
                 log.contains("nimo.party_backend_url"),
             qPrintable(log.text()));
    QVERIFY(!log.contains("PartyConfig"));
  }

  void communityTabShowsCardsWithIcons() {
    const QByteArray avatar = pictures_.url("/img/green.png").toString().toUtf8();
    // One result that is installed, own/alfa, and one that is not, so a single page shows both
    // button labels. Both avatars are the same green picture, which the pixel count and the corner
    // check look for.
    host_.search = HttpTestResponse::text(
        "{\"items\":[{\"full_name\":\"own/alfa\",\"name\":\"alfa\",\"stargazers_count\":12,"
        "\"owner\":{\"avatar_url\":\"" +
        avatar +
        "\"}},"
        "{\"full_name\":\"eva/mis-pelis\",\"name\":\"mis-pelis\",\"stargazers_count\":3,"
        "\"owner\":{\"avatar_url\":\"" +
        avatar + "\"}}]}");
    QVERIFY(qml_->click("launcherTab_1"));
    QVERIFY(qml_->waitFor("communityCard_eva/mis-pelis", 10000));
    QTest::qWait(1000);
    const QImage shot = qml_->grab();
    QmlHost::save(shot, "launcher_community");
    const QStringList t = texts();
    QVERIFY(t.contains("2 repositorios"));
    QVERIFY(t.contains("Mis Pelis"));
    QVERIFY(t.contains("Desinstalar"));  // own/alfa is installed
    QVERIFY(t.contains("Instalar"));
    QVERIFY(QmlHost::pixelsNear(shot, QColor(0, 200, 0), 10) > 1500);
    // Here all four corners are rounded, unlike the home's cards, since the icon stands free
    // inside its card.
    QCOMPARE(QmlHost::cornerShapes(shot, qml_->item("communityIcon_eva/mis-pelis"),
                                   QColor(0, 200, 0), 11),
             QString("rrrr"));
    // The card's buttons draw their 36 px; "Desinstalar" is outlined in red.
    for (const char* name : {"communityAction_own/alfa", "communityAction_eva/mis-pelis"}) {
      QQuickItem* button = qml_->item(name);
      QVERIFY(button);
      // The background is what the button paints. The control itself may be taller than that, so
      // its own height would not prove the 36 px.
      auto* drawn = button->property("background").value<QQuickItem*>();
      QCOMPARE(drawn->height(), 36.0);
    }
    QQuickItem* uninstall = qml_->item("communityAction_own/alfa");
    const QRect edge = QRectF(uninstall->mapToScene(QPointF(0, 0)), uninstall->size()).toRect();
    // A strip 2 px wide on the button's left edge, from row 12 to row 23 of its 36, clear of the
    // corners. Of its 24 pixels more than 4 must be near the red; the wide tolerance allows for
    // the outline blending with what lies under it.
    const QImage outline = shot.copy(edge.x(), edge.y() + 12, 2, 12);
    QVERIFY(QmlHost::pixelsNear(outline, QColor(0xE8, 0x11, 0x23), 70) > 4);
    // Pictures went through the one disk cache.
    QVERIFY(!QDir(imageCache_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
  }
  // Offline, the tab says which host it could not reach, in Spanish, on a
  // line of its own above the built-in card (no binding loop: the host fails
  // on the warning).
  void theOfflineCommunityTab() {
    // The manager is shared with the later tests, so its working service is kept here and put back
    // in the last step.
    const GithubService online = manager_->github;
    manager_->github = zeb::test::codeHostAt(zeb::test::refusingHost());
    // A new window, whose community tab makes its first search against the refusing host; the
    // shared one already holds the cards of the test before.
    QmlHost host(QSize(1280, 800));
    QVERIFY(host.show("launcher/LauncherHome.qml"));
    QVERIFY(host.click("launcherTab_1"));
    QVERIFY(host.waitFor("communitySearchFailure", 10000));
    QQuickItem* failure = host.item("communitySearchFailure");
    const QString line = failure->property("text").toString();
    QVERIFY2(line.endsWith(" (conexión rechazada); se muestra el repositorio recomendado"),
             qPrintable(line));
    QVERIFY(host.waitFor("communityCard_orvane-community/demo-movies"));
    QTest::qWait(400);
    QmlHost::save(host.grab(), "launcher_community_offline");
    QVERIFY(host.visibleTexts().contains(line));
    const QRectF text = failure->mapRectToScene(QRectF(0, 0, failure->width(), failure->height()));
    QQuickItem* grid = host.item("communityGrid");
    // At least its implicit height means no line of the message is squeezed or cut; the next check
    // puts the grid wholly below it.
    QVERIFY(text.height() >= failure->property("implicitHeight").toReal());
    QVERIFY(grid->mapToScene(QPointF(0, 0)).y() >= text.bottom());
    manager_->github = online;
  }

  // A card without stars gives their room to its title, and a narrow window
  // or a large text scale takes fewer columns: no title is cut.
  void communityTitlesAreWhole_data() {
    QTest::addColumn<QSize>("window");
    QTest::addColumn<double>("scale");
    QTest::newRow("900 px") << QSize(900, 524) << 1.0;
    QTest::newRow("text at 1.4") << QSize(1280, 684) << 1.4;
  }
  void communityTitlesAreWhole() {
    QFETCH(QSize, window);
    QFETCH(double, scale);
    // Two cards without stars and one with four digits of them, so titles are measured both with
    // the star count beside them and without it.
    host_.search = HttpTestResponse::text(
        "{\"items\":[{\"full_name\":\"ana/arranque-fallido\",\"name\":\"arranque-fallido\","
        "\"stargazers_count\":0},{\"full_name\":\"eva/mis-pelis\",\"name\":\"mis-pelis\","
        "\"stargazers_count\":1280},{\"full_name\":\"leo/cine-de-barrio\","
        "\"name\":\"cine-de-barrio\",\"stargazers_count\":0}]}");
    runTask(UiScaleService::instance().setScale(scale));
    // The scale belongs to the whole process. The guard puts 1.0 back even when a failed check
    // returns early, so later tests do not draw at 1.4.
    const auto back = qScopeGuard([] { runTask(UiScaleService::instance().setScale(1.0)); });
    QmlHost host(window);
    QVERIFY(host.show("launcher/LauncherHome.qml"));
    QVERIFY(host.click("launcherTab_1"));
    QVERIFY(host.waitFor("communityCard_leo/cine-de-barrio", 10000));
    QTest::qWait(400);
    // The row's tag is in the name, so the second row's picture does not replace the first one's.
    QmlHost::save(host.grab(),
                  QString("launcher_community_titles_%1").arg(QTest::currentDataTag()));
    for (const char* path : {"ana/arranque-fallido", "eva/mis-pelis", "leo/cine-de-barrio"}) {
      QQuickItem* title = host.item(QString("communityTitle_") + path);
      QVERIFY2(title, path);
      QVERIFY2(!title->property("truncated").toBool(),
               qPrintable(title->property("text").toString()));
    }
  }

  // An install the store cannot save is no install: the card still says
  // "Instalar", the error and the store's notice are in Spanish and each on
  // a spot of its own.
  void anInstallTheStoreCannotSaveStaysUninstalled() {
    host_.putManifest("nube/sin-sitio", "main", "zeb.json",
                      "{\"id\":\"sin-sitio\",\"name\":\"Sin Sitio\",\"version\":\"1.0\"}");
    host_.search = HttpTestResponse::text(
        "{\"items\":[{\"full_name\":\"nube/sin-sitio\",\"name\":\"sin-sitio\","
        "\"stargazers_count\":4}]}");
    // The launcher and the frame's store notice, as the frame lays them out.
    QTemporaryDir qml;
    QFile frame(qml.filePath("LauncherInFrame.qml"));
    QVERIFY(frame.open(QIODevice::WriteOnly));
    frame.write(
        "import QtQuick\nimport ZebNimo\n"
        "Item { LauncherHome { anchors.fill: parent }\n  StoreNotice {} }\n");
    // Closed before the page is loaded, so that the QML is on disk and not still in the file's
    // write buffer.
    frame.close();
    QmlHost host(QSize(1280, 800));
    QVERIFY(host.show(QUrl::fromLocalFile(frame.fileName()).toString()));
    QVERIFY(host.click("launcherTab_1"));
    QVERIFY(host.waitFor("communityAction_nube/sin-sitio", 10000));
    QTest::qWait(400);

    // A file where the store's folder should be: the write fails.
    QFile blocker(temp_.folder() + "/blocked");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // "blocked" is a plain file, so no folder can be made or opened under that path. Unlike a
    // read-only folder, this also stops a user who may write anywhere. It is done only once the
    // cards are shown, so the failure falls on the install.
    temp_.store().setFilePath(temp_.folder() + "/blocked/store.json");
    // The tests that follow save settings and installs in this same store, so the real path comes
    // back however this one ends.
    const auto unblock = qScopeGuard([this] { temp_.store().setFilePath(temp_.filePath()); });
    QVERIFY(host.click("communityAction_nube/sin-sitio"));
    QVERIFY(host.waitFor("installRepoConfirm", 10000));
    QTest::qWait(400);
    QVERIFY(host.click("installRepoConfirm"));
    QVERIFY(waitUntil([&] { return host.item("launcherNotice")->isVisible(); }, 10000));
    QVERIFY(waitUntil([&] { return host.find("storeNotice")->property("opened").toBool(); }));
    QTest::qWait(300);
    QmlHost::save(host.grab(), "launcher_install_unsaved");
    const QStringList t = host.visibleTexts();
    // filter() keeps the texts that contain the phrase; a size of one shows that the error is on
    // screen and not repeated.
    const QStringList error = t.filter("Error al instalar: no se pudo guardar el almacén: ");
    QCOMPARE(error.size(), 1);
    QVERIFY2(error.first().contains("una parte de la ruta no es una carpeta"),
             qPrintable(error.first()));
    QCOMPARE(t.filter("No se pudieron guardar los datos (").size(), 1);
    QVERIFY(!manager_->getById("sin-sitio"));
    QCOMPARE(host.item("communityAction_nube/sin-sitio")->property("text").toString(),
             QString("Instalar"));
    // The two notices have different parents, so their rectangles can be compared only in the
    // scene's coordinates.
    const auto sceneRect = [](const QQuickItem* i) {
      return i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
    };
    const QQuickItem* notice = host.item("launcherNotice");
    const QQuickItem* stored = host.drawnItem("updateNoticeText");
    QVERIFY(stored);
    QVERIFY2(!sceneRect(notice).intersects(sceneRect(stored)),
             qPrintable(
                 QStringLiteral("%1 / %2").arg(sceneRect(notice).y()).arg(sceneRect(stored).y())));
  }

  // A background picture: drawn sharp over the page (no blur asked) and
  // blurred under the sidebar's panel; without one the sidebar is plain.
  void theSidebarBlursTheBackgroundPicture() {
    QVERIFY(qml_->click("launcherTab_0"));
    QTest::qWait(400);
    // The greys of one row of pixels, 40 px above the sidebar's bottom edge, from 20 to 199 px in
    // from its left: 180 readings, taken the same way with and without a picture.
    const auto sidebarLine = [this](const QImage& shot) {
      QQuickItem* sidebar = qml_->item("launcherSidebar");
      const QPointF at = sidebar->mapToScene(QPointF(0, sidebar->height() - 40));
      QList<int> grey;
      for (int x = 20; x < 200; ++x) grey << qGray(shot.pixel(int(at.x()) + x, int(at.y())));
      return grey;
    };
    // Without a picture the row is one single grey, so its highest and lowest readings are equal.
    // It is also the base the blurred row is compared with below.
    const QList<int> plain = sidebarLine(qml_->grab());
    QCOMPARE(*std::max_element(plain.begin(), plain.end()),
             *std::min_element(plain.begin(), plain.end()));

    runTask(settings_->setHomeBgMode(SettingsService::HomeBgMode::Custom));
    runTask(settings_->setHomeBgUrl(pictures_.url("/img/stripes.png").toString()));
    // The page's own blur is off, so any blur found under the sidebar comes from the sidebar's
    // panel.
    runTask(settings_->setHomeBgBlur(0));
    QVERIFY(qml_->waitFor("launcherBackground"));
    QQuickItem* background = qml_->item("launcherBackground");
    QVERIFY(waitUntil([&] { return background->isVisible(); }));
    QTest::qWait(600);
    const QImage shot = qml_->grab();
    QmlHost::save(shot, "launcher_background");
    // The page beside the sidebar shows the stripes as they are...
    const QPointF page = qml_->item("launcherSidebar")->mapToScene(QPointF(400, 700));
    QList<int> sharp;
    // Across 32 px the drawn stripes still alternate. A spread of over 60 greys between the
    // lightest and the darkest shows that they were not averaged away.
    for (int x = 0; x < 32; ++x) sharp << qGray(shot.pixel(int(page.x()) + x, int(page.y())));
    QVERIFY(*std::max_element(sharp.begin(), sharp.end()) -
                *std::min_element(sharp.begin(), sharp.end()) >
            60);
    // ...and the sidebar a lighter, even grey of them.
    const QList<int> blurred = sidebarLine(shot);
    // The lowest reading must be lighter than the plain sidebar and the spread small: over a plain
    // grey of 20, readings from 30 to 38 pass, while 20 to 60 would mean that stripes show
    // through.
    const int low = *std::min_element(blurred.begin(), blurred.end());
    const int high = *std::max_element(blurred.begin(), blurred.end());
    QVERIFY2(low > plain.first() + 5,
             qPrintable(QStringLiteral("%1 %2").arg(low).arg(plain.first())));
    QVERIFY2(high - low < 12, qPrintable(QStringLiteral("%1..%2").arg(low).arg(high)));

    // An empty address hides the picture again, which also leaves a plain background for the next
    // test.
    runTask(settings_->setHomeBgUrl(QString()));
    QVERIFY(waitUntil([&] { return !background->isVisible(); }));
  }

  // With more repositories than fit, only the cards in sight are made; the
  // last one shows at its place once scrolled to, beneath the one above it.
  void manyRepositoriesMakeOnlyTheCardsInSight() {
    QVERIFY(qml_->click("launcherTab_0"));
    // 28 more beside alfa and beta make 30, the number the count below must stay under. Numbers
    // are padded to two digits, 7 becoming "r07", so that order by name is order by number and r27
    // comes last.
    for (int i = 0; i < 28; ++i)
      install(QString("own/r%1").arg(i, 2, 10, QChar('0')),
              QString("r%1").arg(i, 2, 10, QChar('0')),
              QString("Repositorio %1").arg(i, 2, 10, QChar('0')));
    QVERIFY(qml_->waitFor("homeRepo_r00"));
    // Collected anew at each call, since scrolling makes and drops cells and an old pointer could
    // be stale. The content item may hold other children, so only visible ones with the prefix
    // count; mid(9) cuts its nine characters, leaving "r27" of "homeRepo_r27".
    const auto cards = [this] {
      QMap<QString, QQuickItem*> out;
      auto* cells = qml_->item("homeRepoGrid")->property("contentItem").value<QQuickItem*>();
      for (QQuickItem* cell : cells->childItems())
        if (cell->objectName().startsWith("homeRepo_") && cell->isVisible())
          out.insert(cell->objectName().mid(9), cell);
      return out;
    };
    QVERIFY2(cards().size() < 30, qPrintable(QString::number(cards().size())));
    QVERIFY(!cards().contains("r27"));

    QQuickItem* scroll = qml_->item("homeScroll");
    // The content's height less the visible height is the furthest scroll position, with the last
    // row at the bottom of the view.
    scroll->setProperty("contentY", scroll->property("contentHeight").toReal() - scroll->height());
    QVERIFY(waitUntil([&] { return cards().contains("r27"); }));
    QTest::qWait(200);
    QmlHost::save(qml_->grab(), "launcher_many_repos_scrolled");
    QVERIFY(texts().contains("Repositorio 27"));
    const QRectF last = cards()["r27"]->mapRectToScene(QRectF(QPointF(), cards()["r27"]->size()));
    QVERIFY2(last.top() >= 0 && last.bottom() <= 800, qPrintable(QString::number(last.top())));
    const int columns = qml_->item("homeRepoGrid")->property("columns").toInt();
    // The card one row up comes as many places earlier as there are columns: with 4 columns, r23
    // is above r27.
    const QString above = QString("r%1").arg(27 - columns, 2, 10, QChar('0'));
    QVERIFY(cards().contains(above));
    const QRectF over = cards()[above]->mapRectToScene(QRectF(QPointF(), cards()[above]->size()));
    // The same left edge means the same column, and the upper card's bottom meeting the lower
    // one's top means that rows made while scrolling neither overlap nor leave a gap.
    QCOMPARE(over.left(), last.left());
    QCOMPARE(over.bottom(), last.top());
  }
};

// This test draws its windows in its own process, so it needs the main function that creates a GUI
// application.
QTEST_MAIN(TestGuiLauncher)
#include "tst_gui_launcher.moc"
