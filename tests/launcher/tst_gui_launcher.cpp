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
#include "support/png_image.h"
#include "support/qml_host.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QImage>
#include <QQuickItem>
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

template <typename F>
bool waitUntil(F done, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QTest::qWait(20);
  return done();
}

}  // namespace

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
  std::unique_ptr<ImageNetworkFactory> images_;
  std::unique_ptr<QmlHost> qml_;
  QObject* page_ = nullptr;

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

  QStringList texts() const { return qml_->visibleTexts(); }

 private slots:
  void initTestCase() {
    manager_ = std::make_unique<RepoManager>(&temp_.storage(), host_.service());
    manager_->secrets = &secrets_;
    manager_->clearRepoCache = [](QString) -> QCoro::Task<void> { co_return; };
    manager_->dropScriptContext = [](QString) -> QCoro::Task<void> { co_return; };
    runTask(manager_->init());
    library_ = std::make_unique<LibraryService>(&temp_.storage());
    runTask(library_->init());
    settings_ = std::make_unique<SettingsService>(&temp_.storage());
    runTask(settings_->load());
    Services::instance().publish(manager_.get(), library_.get(), nullptr, settings_.get(), nullptr,
                                 &UiScaleService::instance());
    const HttpTestResponse png =
        pngResponse(solidPng(QColor(0, 200, 0), {64, 64}, QImage::Format_ARGB32));
    QVERIFY(pictures_.listen());
    pictures_.route("/img/green.png", png);
    // Black and white stripes 2 px wide: sharp where drawn as they are, an
    // even grey where blurred.
    QImage stripes(640, 400, QImage::Format_RGB32);
    for (int x = 0; x < stripes.width(); ++x)
      for (int y = 0; y < stripes.height(); ++y)
        stripes.setPixel(x, y, (x / 2) % 2 ? 0xFFFFFFFF : 0xFF000000);
    QByteArray stripesPng;
    QBuffer buffer(&stripesPng);
    buffer.open(QIODevice::WriteOnly);
    stripes.save(&buffer, "PNG");
    pictures_.route("/img/stripes.png", pngResponse(stripesPng));
    images_ = std::make_unique<ImageNetworkFactory>(imageCache_.path());
    qml_ = std::make_unique<QmlHost>(QSize(1280, 800));
    qml_->engine()->setNetworkAccessManagerFactory(images_.get());
    QVERIFY(qml_->ready());
  }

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
    QVERIFY(qml_->click("homeGoCommunity"));
    QVERIFY(
        waitUntil([&] { return texts().contains("Comunidad") && qml_->find("communityPage"); }));
    QVERIFY(qml_->click("launcherTab_0"));
    QVERIFY(qml_->waitFor("homeEmpty"));
  }

  void twoRepositoriesFillTheGridAndTheContinueRow() {
    runTask(RepoUsage::record("beta"));
    install("own/alfa", "alfa", "Alfa Cine");
    install("own/beta", "beta", "Beta Series", pictures_.url("/img/green.png").toString());
    LibraryService::Progress p;
    p.repoId = "beta";
    p.contentId = "m1";
    p.title = "Una película a medias";
    p.poster = pictures_.url("/img/green.png").toString();
    p.positionMs = 50;
    p.durationMs = 100;
    runTask(library_->saveProgress(p));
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
      QCOMPARE(QmlHost::cornerShapes(shot, picture, QColor(0, 200, 0), radius), QString("rr--"));
    }
  }

  void theDeleteDialogAsksBeforeRemoving() {
    QQuickItem* bin = qml_->item("homeRepoDelete_alfa");
    QVERIFY(bin);
    QVERIFY(QMetaObject::invokeMethod(page_->property("controller").value<QObject*>(), "deleteRepo",
                                      Q_ARG(QString, "alfa")));
    QVERIFY(qml_->waitFor("launcherDeleteDialog"));
    QTest::qWait(400);
    QmlHost::save(qml_->grab(), "launcher_delete_dialog");
    QVERIFY(texts().contains("Eliminar repositorio"));
    QVERIFY(
        texts().contains("¿Seguro que quieres desinstalar «Alfa Cine»?\nSe eliminarán sus datos de "
                         "biblioteca asociados."));
    QObject* dialog = qml_->find("launcherDeleteDialog");
    QVERIFY(qml_->click("launcherDeleteCancel"));
    // Until the dialog has closed, its modal overlay takes the next click.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 5000);
    QCOMPARE(manager_->installed().size(), 2);
  }

  void searchTabShowsTheHintThenRows() {
    QVERIFY(qml_->click("launcherTab_3"));
    QVERIFY(qml_->waitFor("searchHint"));
    QTest::qWait(400);  // the page fades in
    QVERIFY(texts().contains("Escribe al menos 2 caracteres"));
    QObject* controller =
        qml_->find("launcherSearchPage")->property("controller").value<QObject*>();
    QVERIFY(controller);
    QVERIFY(QMetaObject::invokeMethod(controller, "textEdited", Q_ARG(QString, "peli")));
    // Without scripts every repository answers nothing: the list is empty.
    QVERIFY(waitUntil([&] { return !controller->property("searching").toBool(); }, 10000));
    QCOMPARE(controller->property("view").toString(), QString("rows"));
    QVERIFY(!texts().contains("Escribe al menos 2 caracteres"));
    QmlHost::save(qml_->grab(), "launcher_search");
  }

  void salasTabWithoutABackend() {
    QVERIFY(qml_->click("launcherTab_2"));
    QVERIFY(qml_->waitFor("salasPage"));
    // The placeholder backend address: no rooms, and the way to make one.
    QTRY_VERIFY_WITH_TIMEOUT(texts().contains("Salas públicas en vivo (0)"), 5000);
    QTRY_VERIFY(texts().contains(
        "No hay salas públicas con ese filtro.\nCrea una desde el reproductor (botón Party)."));
    QVERIFY(texts().contains("Guardar"));
    QVERIFY(!texts().contains("Mis salas (0)"));
  }

  void communityTabShowsCardsWithIcons() {
    const QByteArray avatar = pictures_.url("/img/green.png").toString().toUtf8();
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
    QCOMPARE(QmlHost::cornerShapes(shot, qml_->item("communityIcon_eva/mis-pelis"),
                                   QColor(0, 200, 0), 11),
             QString("rrrr"));
    // The card's buttons draw their 36 px; "Desinstalar" is outlined in red.
    for (const char* name : {"communityAction_own/alfa", "communityAction_eva/mis-pelis"}) {
      QQuickItem* button = qml_->item(name);
      QVERIFY(button);
      auto* drawn = button->property("background").value<QQuickItem*>();
      QCOMPARE(drawn->height(), 36.0);
    }
    QQuickItem* uninstall = qml_->item("communityAction_own/alfa");
    const QRect edge = QRectF(uninstall->mapToScene(QPointF(0, 0)), uninstall->size()).toRect();
    const QImage outline = shot.copy(edge.x(), edge.y() + 12, 2, 12);
    QVERIFY(QmlHost::pixelsNear(outline, QColor(0xE8, 0x11, 0x23), 70) > 4);
    // Pictures went through the one disk cache.
    QVERIFY(!QDir(imageCache_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
  }
  // A background picture: drawn sharp over the page (no blur asked) and
  // blurred under the sidebar's panel; without one the sidebar is plain.
  void theSidebarBlursTheBackgroundPicture() {
    QVERIFY(qml_->click("launcherTab_0"));
    QTest::qWait(400);
    const auto sidebarLine = [this](const QImage& shot) {
      QQuickItem* sidebar = qml_->item("launcherSidebar");
      const QPointF at = sidebar->mapToScene(QPointF(0, sidebar->height() - 40));
      QList<int> grey;
      for (int x = 20; x < 200; ++x) grey << qGray(shot.pixel(int(at.x()) + x, int(at.y())));
      return grey;
    };
    const QList<int> plain = sidebarLine(qml_->grab());
    QCOMPARE(*std::max_element(plain.begin(), plain.end()),
             *std::min_element(plain.begin(), plain.end()));

    runTask(settings_->setHomeBgMode(SettingsService::HomeBgMode::Custom));
    runTask(settings_->setHomeBgUrl(pictures_.url("/img/stripes.png").toString()));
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
    for (int x = 0; x < 32; ++x) sharp << qGray(shot.pixel(int(page.x()) + x, int(page.y())));
    QVERIFY(*std::max_element(sharp.begin(), sharp.end()) -
                *std::min_element(sharp.begin(), sharp.end()) >
            60);
    // ...and the sidebar a lighter, even grey of them.
    const QList<int> blurred = sidebarLine(shot);
    const int low = *std::min_element(blurred.begin(), blurred.end());
    const int high = *std::max_element(blurred.begin(), blurred.end());
    QVERIFY2(low > plain.first() + 5,
             qPrintable(QStringLiteral("%1 %2").arg(low).arg(plain.first())));
    QVERIFY2(high - low < 12, qPrintable(QStringLiteral("%1..%2").arg(low).arg(high)));

    runTask(settings_->setHomeBgUrl(QString()));
    QVERIFY(waitUntil([&] { return !background->isVisible(); }));
  }
};

QTEST_MAIN(TestGuiLauncher)
#include "tst_gui_launcher.moc"
