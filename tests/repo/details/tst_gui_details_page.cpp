// The details screen drawn on the X server: a film over its backdrop from
// the loopback server, the narrow layout, a series in the episode browser
// (sidebar and chips), a title to continue with its progress bar, and the
// failure view with its retry.
#include "repo/details/details_fixture.h"
#include "platform/downloads_platform.h"
#include "support/frame_gaps.h"
#include "support/log_capture.h"
#include "support/png_image.h"
#include "support/qml_host.h"

#include "core/navigation/app_navigator.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace zeb;
using namespace zeb::test;

namespace {

const QColor kBackdrop(0x20, 0xC0, 0x40);
// The most processor time the window's thread may spend between two frames
// while an answer arrives: far under the freeze it guards against (seconds),
// far over a frame drawn. Wall-clock gaps would also count a loaded machine
// leaving the thread unrun.
constexpr qint64 kStallBoundMs = 500;
const QColor kAccent(0xE5, 0x09, 0x14);

QByteArray film(const QString& base) {
  return json::write(
      QVariantMap{{"id", "f1"},
                  {"title", "Duna"},
                  {"type", "movie"},
                  {"backdrop", base + "/backdrop.png"},
                  {"poster", base + "/backdrop.png"},
                  {"rating", 8.25},
                  {"year", "2021"},
                  {"overview", "Un joven viaja al planeta más peligroso del universo."}});
}

QByteArray series() {
  return json::write(
      QVariantMap{{"id", "s1"},
                  {"title", "Lejos"},
                  {"type", "series"},
                  {"seasons", QVariantList{seasonJson(1, 3), seasonJson(2, 0, "Temporada 2"),
                                           seasonJson(3, 0, "El final")}}});
}

// Serves the pictures beside the addon's answers.
void servePictures(DetailsFixture& f, std::function<QByteArray()> title) {
  f.serve(std::move(title), [](qint64 n) {
    QVariantList seasons{seasonJson(1, 0), seasonJson(2, 0), seasonJson(3, 0)};
    seasons[n - 1] = seasonJson(n, 2);
    HttpTestResponse r =
        HttpTestResponse::text(json::write(QVariantMap{{"id", "s1"}, {"seasons", seasons}}));
    r.delayBeforeHeadMs = 300;
    return r;
  });
  auto addon = f.handler;
  f.handler = [addon](const AddonCall& c) {
    if (c.method == "backdrop.png") return HttpTestResponse::text(solidPng(kBackdrop, {160, 90}));
    return addon(c);
  };
}

QRectF sceneRect(QQuickItem* item) { return QRectF(item->mapToScene(QPointF(0, 0)), item->size()); }

QColor colorOf(QObject* o, const char* name) { return o->property(name).value<QColor>(); }

bool near(const QColor& a, const QColor& b) {
  return qAbs(a.red() - b.red()) < 4 && qAbs(a.green() - b.green()) < 4 &&
         qAbs(a.blue() - b.blue()) < 4;
}

}  // namespace

class TestGuiDetailsPage : public QObject {
  Q_OBJECT
  std::optional<LogCapture> log_;
  QTemporaryDir docs_;

 private slots:
  void initTestCase() {
    log_.emplace();
    platform::setDocumentsFolderForTesting(docs_.path());
  }
  void cleanupTestCase() { log_.reset(); }

  // A hostile repository's details: a 3 MB title, a 4 MB overview and
  // 20 000 genres. The page shows them cut to their bounds and the window
  // keeps its pace; laid out whole they held it for minutes.
  void aHugeAnswerIsShownCut() {
    DetailsFixture f;
    f.installDetails("demo");
    QVariantList genres;
    for (int i = 0; i < 20000; ++i) genres << QStringLiteral("Género %1").arg(i);
    const QByteArray answer =
        json::write(QVariantMap{{"id", "f1"},
                                {"title", QString(3 << 20, u'a')},
                                {"overview", QStringLiteral("Una historia. ").repeated(300000)},
                                {"genres", genres},
                                {"type", "movie"}});
    f.serve([answer] { return answer; });
    QmlHost host(QSize(1280, 800));
    DetailsController* page = f.open("demo", "f1");
    QVERIFY(host.show("repo/details/DetailsPage.qml", page));
    FrameGaps frames;
    QVERIFY(runLoopUntil([&] { return !page->busy() && !page->title().isEmpty(); }, 60000));
    runLoopFor(500);
    QVERIFY2(frames.worstWork() <= kStallBoundMs, qPrintable(QString::number(frames.worstWork())));
    const QString title = QStringLiteral("A") + QString(ContentBounds::kShortText - 1, u'a');
    QCOMPARE(page->title(), title);
    QCOMPARE(page->overview().size(), ContentBounds::kText);
    QVERIFY(host.visibleTexts().contains(title));
  }

  void filmWide() {
    DetailsFixture f;
    f.installDetails("demo");
    const QString base = f.server.base();
    servePictures(f, [base] { return film(base); });
    QmlHost host(QSize(1280, 800));
    DetailsController* page = f.open("demo", "f1");
    QVERIFY(host.show("repo/details/DetailsPage.qml", page));
    QVERIFY(host.waitFor("detailsPlay"));
    QTRY_VERIFY(!page->busy());
    QTRY_COMPARE(host.item("detailsInfo")->property("reveal").toReal(), 1.0);
    const QStringList texts = host.visibleTexts();
    for (const char* t : {"Duna", "★ 8.3", "2021", "Película", "Ver ahora",
                          "Un joven viaja al planeta más peligroso del universo."})
      QVERIFY2(texts.contains(t), qPrintable(texts.join(" | ")));
    QVERIFY(!texts.contains("Ver capítulos"));
    QVERIFY(!texts.contains("Ver más"));  // the overview fits in its lines
    QVERIFY(!host.item("detailsProgress")->isVisible());

    // The backdrop came from the server and fills the view behind the text.
    QTRY_VERIFY(QmlHost::pixelsNear(host.grab(), kBackdrop, 40) > 100000);
    // Bottom left at the side inset (6 % of 1280), the poster card to the right.
    QQuickItem* play = host.item("detailsPlay");
    const QRectF playAt = sceneRect(play);
    QVERIFY2(qAbs(playAt.left() - 76.8) < 1.5, qPrintable(QString::number(playAt.left())));
    QVERIFY(playAt.bottom() > 800 - 48 - 60 && playAt.bottom() <= 800 - 48 + 0.5);
    QCOMPARE(play->height(), 56.0);
    QQuickItem* poster = host.item("detailsPoster");
    QVERIFY(poster->isVisible());
    QCOMPARE(poster->width(), 256.0);  // 20 % of the width
    QVERIFY(sceneRect(poster).left() > playAt.left() + 400);
    // The play button's red gradient is drawn.
    QVERIFY(QmlHost::pixelsNear(host.grab(), kAccent, 30) > 2000);

    // The buttons in order: play, favourite, download.
    QQuickItem* fav = host.item("detailsFavorite");
    QQuickItem* dl = host.item("detailsDownload");
    QVERIFY(sceneRect(fav).left() >= playAt.right() + 11.5);
    QVERIFY(sceneRect(dl).left() >= sceneRect(fav).right() + 11.5);
    QCOMPARE(fav->property("tooltip").toString(), "Añadir a favoritos");
    QCOMPARE(dl->property("tooltip").toString(), "Descargar");
    QVERIFY(near(colorOf(fav, "iconColor"), Qt::white));
    QVERIFY(host.click("detailsFavorite"));
    QTRY_VERIFY(f.library->isFavorite("demo", "f1"));
    QTRY_COMPARE(fav->property("tooltip").toString(), "Quitar de favoritos");
    QVERIFY(near(colorOf(fav, "iconColor"), kAccent));
    QmlHost::save(host.grab(), "details_film");

    // Play opens the player with the title.
    QVERIFY(host.click("detailsPlay"));
    QTRY_COMPARE(f.played.size(), 1);
    QCOMPARE(f.played[0].contentId, "f1");
  }

  // Below 800 the play button takes the row's width left of the round buttons.
  void seriesNarrow() {
    DetailsFixture f;
    f.installDetails("demo");
    servePictures(f, [] { return series(); });
    QmlHost host(QSize(799, 700));
    DetailsController* page = f.open("demo", "s1");
    QVERIFY(host.show("repo/details/DetailsPage.qml", page));
    QVERIFY(host.waitFor("detailsPlay"));
    QTRY_VERIFY(!page->busy());
    QTRY_COMPARE(host.item("detailsInfo")->property("reveal").toReal(), 1.0);
    QQuickItem* play = host.item("detailsPlay");
    QQuickItem* fav = host.item("detailsFavorite");
    QQuickItem* eps = host.item("detailsEpisodesButton");
    QVERIFY(eps->isVisible());
    QVERIFY(!host.item("detailsDownload")->isVisible());  // a series has no film download
    QVERIFY(!host.item("detailsPoster")->isVisible());
    const QRectF playAt = sceneRect(play), favAt = sceneRect(fav), epsAt = sceneRect(eps);
    QCOMPARE(playAt.left(), 20.0);
    QCOMPARE(favAt.right(), 799.0 - 20);
    QCOMPARE(playAt.right() + 12, favAt.left());
    QCOMPARE(epsAt.top(), playAt.bottom() + 12);
    QCOMPARE(epsAt.width(), 799.0 - 40);
    QVERIFY(host.visibleTexts().contains("Serie"));
    QmlHost::save(host.grab(), "details_series_narrow");
  }

  void episodeBrowser() {
    DetailsFixture f;
    f.installDetails("demo");
    servePictures(f, [] { return series(); });
    f.downloads({QVariantMap{{"id", "d1"},
                             {"repoId", "demo"},
                             {"contentId", "s1"},
                             {"season", 1},
                             {"episode", 2},
                             {"status", "completed"}}});
    QmlHost host(QSize(1280, 800));
    DetailsController* page = f.open("demo", "s1");
    QVERIFY(host.show("repo/details/DetailsPage.qml", page));
    QVERIFY(host.waitFor("detailsEpisodesButton"));
    QTRY_VERIFY(!page->busy());
    // Taps land once the view has risen into place.
    QTRY_COMPARE(host.item("detailsInfo")->property("reveal").toReal(), 1.0);
    QVERIFY(host.click("detailsEpisodesButton"));
    QVERIFY(host.waitFor("detailsSidebar"));
    QTRY_VERIFY(!host.item("detailsInfo")->isVisible());
    QTRY_VERIFY(host.drawnItem("episodeCard-3"));
    QStringList texts = host.visibleTexts();
    for (const char* t : {"Lejos", "3 temporadas · 3 episodios", "Temporada 1", "Temporada 2",
                          "Temporada 3", "El final", "Capítulo 1-1", "Episodio 2", "Resumen 1-3"})
      QVERIFY2(texts.contains(t), qPrintable(texts.join(" | ")));
    QCOMPARE(texts.count("Temporada 2"), 1);  // its name adds nothing
    QVERIFY(!host.item("detailsChips")->isVisible());
    // The list stands right of the 230 wide sidebar, inset 24.
    QQuickItem* card = host.drawnItem("episodeCard-1");
    QCOMPARE(sceneRect(card).left(), 230.0 + 24);
    // Badges: episode 2 is downloaded (green tick), the others offer the download.
    QQuickItem* done = host.drawnItem("episodeDownload-2");
    QQuickItem* idle = host.drawnItem("episodeDownload-1");
    QCOMPARE(done->property("icon").toString(), "✓");
    QVERIFY(near(colorOf(done, "iconColor"), QColor(0x4A, 0xDE, 0x80)));
    QCOMPARE(idle->property("icon").toString(), "↓");
    // The selected season's entry carries the accent border.
    QQuickItem* s0 = host.drawnItem("season-0");
    QVERIFY(s0);
    const QRectF s0At = sceneRect(s0);
    QVERIFY(QmlHost::pixelsNear(host.grab().copy(s0At.toRect()), kAccent, 30) > 200);
    QVERIFY(QmlHost::pixelsNear(host.grab().copy(sceneRect(host.drawnItem("season-1")).toRect()),
                                kAccent, 30) == 0);
    QmlHost::save(host.grab(), "details_episodes");

    // Another season: its spinner, then its two episodes.
    QVERIFY(host.tap("season-1"));
    QTRY_VERIFY(page->seasonLoading());
    QTRY_VERIFY(host.item("detailsSeasonSpinner") &&
                host.drawnItem("detailsSeasonSpinner")->isVisible());
    QTRY_VERIFY(!page->seasonLoading());
    QTRY_VERIFY(host.visibleTexts().contains("Capítulo 2-1"));
    QVERIFY(host.visibleTexts().contains("3 temporadas · 2 episodios"));

    // An episode card plays that episode.
    QTRY_VERIFY(host.drawnItem("episodeCard-1") && host.drawnItem("episodeCard-1")->opacity() == 1);
    QVERIFY(host.tap("episodeCard-1"));
    QTRY_COMPARE(f.played.size(), 1);
    QCOMPARE(f.played[0].season, std::optional<qint64>(2));
    QCOMPARE(f.played[0].episode, std::optional<qint64>(1));

    // Its download button asks for the download and plays nothing.
    QList<DetailsDownloadRequest> asked;
    DetailsController::setDownloadOpener(
        [&asked](QObject*, DetailsDownloadRequest r) -> QCoro::Task<void> {
          asked << r;
          co_return;
        });
    QVERIFY(host.tap("episodeDownload-2"));
    QTRY_COMPARE(asked.size(), 1);
    QCOMPARE(asked[0].season, std::optional<qint64>(2));
    QCOMPARE(asked[0].episode, std::optional<qint64>(2));
    QTest::qWait(100);
    QCOMPARE(f.played.size(), 1);

    // Narrow: chips instead of the sidebar.
    host.item("detailsPage")->setWidth(700);
    QTRY_VERIFY(host.item("detailsChips")->isVisible());
    QVERIFY(!host.item("detailsSidebar")->isVisible());
    QmlHost::save(host.grab(), "details_episodes_chips");

    // Back returns to the information view.
    QVERIFY(host.click("detailsEpisodesBack"));
    QTRY_VERIFY(host.item("detailsInfo")->isVisible());
    QVERIFY(!page->browsing());
  }

  void continueWithProgress() {
    DetailsFixture f;
    f.installDetails("demo");
    const QString base = f.server.base();
    servePictures(f, [base] { return film(base); });
    f.record("continue_watch_demo_f1", {{"positionMs", 754000}, {"durationMs", 1000000}});
    QmlHost host(QSize(1280, 800));
    DetailsController* page = f.open("demo", "f1");
    QVERIFY(host.show("repo/details/DetailsPage.qml", page));
    QVERIFY(host.waitFor("detailsProgress"));
    QTRY_COMPARE(host.item("detailsInfo")->property("reveal").toReal(), 1.0);
    QVERIFY(host.visibleTexts().contains("Continuar · 12:34"));
    QQuickItem* track = host.item("detailsProgress");
    QQuickItem* fill = host.item("detailsProgressFill");
    QCOMPARE(track->width(), 340.0);
    QTRY_VERIFY(qAbs(fill->width() - 340 * 0.754) < 0.5);
    QVERIFY(near(colorOf(fill, "color"), kAccent));
    QmlHost::save(host.grab(), "details_continue");
    QVERIFY(host.click("detailsPlay"));
    QTRY_COMPARE(f.played.size(), 1);
    QCOMPARE(f.played[0].positionMs, 754000);
  }

  // A long overview folds to three lines on narrow layouts and unfolds.
  void overviewAndBusyDownload() {
    DetailsFixture f;
    f.installDetails("demo");
    const QString base = f.server.base();
    QString longText;
    for (int i = 0; i < 40; ++i) longText += QStringLiteral("Una frase más del resumen. ");
    servePictures(f, [longText] {
      return json::write(QVariantMap{{"id", "f1"}, {"title", "Duna"}, {"overview", longText}});
    });
    f.downloads({QVariantMap{{"id", "d1"},
                             {"repoId", "demo"},
                             {"contentId", "f1"},
                             {"status", "queued"},
                             {"url", base + "/hang"}}});
    QmlHost host(QSize(700, 800));
    DetailsController* page = f.open("demo", "f1");
    QVERIFY(host.show("repo/details/DetailsPage.qml", page));
    QVERIFY(host.waitFor("detailsPlay"));
    QTRY_COMPARE(host.item("detailsInfo")->property("reveal").toReal(), 1.0);
    QQuickItem* body = host.item("detailsOverview");
    QTRY_VERIFY(host.visibleTexts().contains("Ver más"));
    const qreal folded = body->height();
    QVERIFY(body->property("lineCount").toInt() <= 3);
    QVERIFY(host.click("detailsOverviewToggle"));
    QTRY_VERIFY(host.visibleTexts().contains("Ver menos"));
    QTRY_VERIFY(body->height() > folded * 2);

    // A film downloading: a spinner in its button, which takes no taps.
    QQuickItem* dl = host.item("detailsDownload");
    QCOMPARE(dl->property("tooltip").toString(), "Descargando…");
    QVERIFY(dl->property("spinning").toBool());
    QVERIFY(!dl->isEnabled());
    QmlHost::save(host.grab(), "details_overview_open");
  }

  // Opened the way every tile opens it, on the application's page stack: a
  // back request closes the episode browser first, then leaves the screen.
  void pushedAndPopped() {
    DetailsFixture f;
    f.installDetails("demo");
    servePictures(f, [] { return series(); });
    QmlHost host(QSize(1280, 800));
    QQmlComponent component(host.engine());
    component.setData(
        "import QtQuick\nimport QtQuick.Controls\n"
        "StackView { anchors.fill: parent; initialItem: Item {} }",
        QUrl("qrc:/details_stack.qml"));
    std::unique_ptr<QObject> made(component.createWithInitialProperties(
        {{"parent", QVariant::fromValue(host.host())}}, host.engine()->rootContext()));
    auto* stack = qobject_cast<QQuickItem*>(made.get());
    QVERIFY2(stack, qPrintable(component.errorString()));
    AppNavigator::instance().setStackView(stack);
    pushDetailsPage(f.ctx, "demo", "s1");
    QCOMPARE(stack->property("depth").toInt(), 2);
    auto* top = stack->property("currentItem").value<QQuickItem*>();
    QPointer<DetailsController> page =
        qobject_cast<DetailsController*>(top->property("controller").value<QObject*>());
    QVERIFY(page);
    QTRY_VERIFY(!page->busy());
    QTRY_VERIFY(host.visibleTexts().contains("Lejos"));
    page->openEpisodes();
    QVERIFY(page->browsing());
    QVERIFY(!AppNavigator::popIfAllowed(stack));
    QVERIFY(!page->browsing());
    QCOMPARE(stack->property("depth").toInt(), 2);
    QVERIFY(AppNavigator::popIfAllowed(stack));
    QTRY_COMPARE(stack->property("depth").toInt(), 1);
    QTRY_VERIFY(!page);  // the page and its controller are gone
    AppNavigator::instance().setStackView(nullptr);
  }

  void failureView() {
    DetailsFixture f;
    f.installDetails("demo");
    bool up = false;
    const QString base = f.server.base();
    servePictures(f, [&up, base] { return up ? film(base) : QByteArray("null"); });
    QmlHost host(QSize(1000, 700));
    DetailsController* page = f.open("demo", "f1");
    QVERIFY(host.show("repo/details/DetailsPage.qml", page));
    QVERIFY(host.waitFor("detailsError"));
    const QStringList texts = host.visibleTexts();
    for (const char* t : {"No se pudo cargar el contenido", "Reintentar", "Volver"})
      QVERIFY2(texts.contains(t), qPrintable(texts.join(" | ")));
    QVERIFY(!texts.contains("Duna"));
    // Centred.
    QQuickItem* retry = host.item("detailsRetry");
    QVERIFY(qAbs(sceneRect(retry).center().x() - 500) < 1);
    QmlHost::save(host.grab(), "details_failure");
    up = true;
    QVERIFY(host.click("detailsRetry"));
    QTRY_VERIFY(host.visibleTexts().contains("Duna"));
    QVERIFY(!host.item("detailsError")->isVisible());
  }
};

QTEST_MAIN(TestGuiDetailsPage)
#include "tst_gui_details_page.moc"
