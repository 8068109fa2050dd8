// The downloads screens on the X server, with real downloads from the
// loopback server: the picker with its sizes, the downloads tab with every
// kind of row and its storage view, and the floating panel over the launcher.
#include "core/navigation/app_navigator.h"
#include "data/services/download_service.h"
#include "data/services/library_service.h"
#include "data/services/repo_manager.h"
#include "data/services/ui_scale_service.h"
#include "launcher/launcher_nav.h"
#include "main/services.h"
#include "platform/downloads_platform.h"
#include "support/http_test_server.h"
#include "support/qml_host.h"
#include "support/run_task.h"
#include "support/temp_store.h"
#include "ui/shared/download_overlay.h"
#include "ui/shared/download_picker_controller.h"

#include <QTemporaryDir>
#include <QTest>

using namespace zeb;
using zeb::test::HttpTestResponse;
using zeb::test::HttpTestServer;
using zeb::test::QmlHost;
using zeb::test::runTask;

namespace {

// Tests seed the shared DownloadService from stored JSON, load a QML screen into a QmlHost, drive
// it by object name and compare the texts drawn with the service's state. initTestCase must come
// first, because it sets up the server routes and publishes the services that the screens use. The
// service is a singleton, so seed() resets it before a test and cleanup() resets it afterwards.
// Waiting goes through this helper or QTest::qWait, which keep the event loop turning so that
// downloads and animations can advance.
template <typename F>
bool waitUntil(F done, int ms = 8000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QTest::qWait(20);
  // Asked once more after the loop, so a condition that came true during the last 20 ms pause
  // still counts. The predicate runs many times and must therefore have no side effects.
  return done();
}

// Builds a finished episode row. The callers here pass one title with different seasons and
// episodes, and the shared contentId below makes them parts of one series.
DownloadItem completed(const QString& id, const QString& title, qint64 season, qint64 episode,
                       const QString& episodeTitle = {}) {
  DownloadItem d;
  d.id = id;
  d.repoId = "cine";
  d.repoName = "Cine Libre";
  d.contentId = "serie-9";
  d.title = title;
  d.type = "tv";
  d.season = season;
  d.episode = episode;
  // Left unset when empty, which is what separates the two labels the tab test expects: "E1 ·
  // Piloto" with a title and "Episodio 2" without one.
  if (!episodeTitle.isEmpty()) d.episodeTitle = episodeTitle;
  d.serverName = "Rápido";
  d.quality = "1080p";
  d.status = DownloadStatus::completed;
  d.progress = 1;
  // 700 MiB (700 × 1048576), equal to receivedBytes and so in line with a progress of 1.
  d.totalBytes = 734003200;
  d.receivedBytes = 734003200;
  d.localPath = "/tmp/zeb-none/" + id + ".mp4";
  // A day old by default. The panel test overwrites this with the current time for the finished
  // download it expects to see counted.
  d.updatedAt = QDateTime::currentDateTime().addDays(-1);
  return d;
}

}  // namespace

class TestGuiDownloads : public QObject {
  Q_OBJECT
  QTemporaryDir docs_;
  // Declared before repos_ and library_, which are given a pointer to its storage. Members are
  // destroyed in reverse order, so the storage outlives both of them.
  zeb::test::TempStore temp_;
  HttpTestServer http_;
  std::unique_ptr<RepoManager> repos_;
  std::unique_ptr<LibraryService> library_;

  QString url(const QString& path) const { return http_.url(path).toString(); }

  // The service holds `items` as read at start; queued ones start at once.
  void seed(const QList<DownloadItem>& items) {
    // The reset comes before the new list is written, and the storage pointer is set before
    // init(), which reads the list and the limits. Calling init() earlier would start the service
    // without the seeded rows.
    DownloadService& d = DownloadService::instance();
    d.resetForTesting();
    QVariantList list;
    for (const DownloadItem& i : items) list << i.toJson();
    runTask(temp_.storage().setJson("downloads_v1", list));
    // Two at a time: with three unfinished downloads seeded, the third has to wait, and the panel
    // test relies on that for its "En cola" row.
    runTask(temp_.storage().setJson("download_max_concurrent", 2));
    runTask(temp_.storage().setJson("download_max_parallel", 6));
    d.storage = &temp_.storage();
    runTask(d.init());
  }

  // Leaves the status at its default, so the service picks the item up by itself. Tests that want
  // a paused or failed row change the status before seeding.
  DownloadItem running(const QString& id, const QString& title, const QString& path) {
    DownloadItem d;
    d.id = id;
    d.repoId = "cine";
    d.repoName = "Cine Libre";
    d.contentId = id;
    d.title = title;
    d.serverName = "Directo";
    d.quality = "720p";
    d.url = url(path);
    return d;
  }

 private slots:
  void initTestCase() {
    // Sends anything written to the documents folder into a temporary directory that goes away
    // with the fixture.
    platform::setDocumentsFolderForTesting(docs_.path());
    QVERIFY(http_.listen());
    // Slow enough to stay running for the whole test, with a known size.
    HttpTestResponse slow = HttpTestResponse::text(QByteArray(8 << 20, 'v'));
    // 8 MiB at 200 KiB per second takes about 41 seconds.
    slow.throttleBytesPerSec = 200 * 1024;
    http_.route("/slow.mp4", slow);
    // Exactly 3 MiB, which the picker must show as "3.0 MB".
    http_.route("/sized.mp4", HttpTestResponse::text(QByteArray(3 << 20, 'v')));
    HttpTestResponse stall;
    // The request stays open without a reply, so the size is never learned and the picker's row
    // keeps saying "Calculando…".
    stall.neverAnswer = true;
    http_.route("/stall.mp4", stall);
    // The playlist carries a bit rate but no size, so the picker can only estimate one. The
    // expected 1.57 GB agrees with 45 minutes at this rate: 5000000 / 8 × 2700 s = 1687500000
    // bytes, divided by 1024 three times.
    http_.route("/master.m3u8", HttpTestResponse::text("#EXTM3U\n"
                                                       "#EXT-X-STREAM-INF:BANDWIDTH=5000000\n"
                                                       "hi.m3u8\n"));
    repos_ = std::make_unique<RepoManager>(&temp_.storage());
    // Both hooks become coroutines that finish at once, so the manager works without a page cache
    // or a script engine. They are set before init() so that they are in place from its first
    // step.
    repos_->clearRepoCache = [](QString) -> QCoro::Task<void> { co_return; };
    repos_->dropScriptContext = [](QString) -> QCoro::Task<void> { co_return; };
    runTask(repos_->init());
    library_ = std::make_unique<LibraryService>(&temp_.storage());
    runTask(library_->init());
    // Raw pointers are published, so the fixture must keep repos_ and library_ alive for as long
    // as a screen may use them.
    Services::instance().publish(repos_.get(), library_.get(), nullptr, nullptr,
                                 &DownloadService::instance(), &UiScaleService::instance());
  }
  void cleanup() {
    DownloadService::instance().resetForTesting();
    // Gives the event loop a moment to handle what the reset left queued before the next test
    // begins.
    QTest::qWait(50);
  }

  void thePickerShowsServersAndSizes() {
    // Starts from an empty list, so that the single item counted at the end can only be the one
    // queued by the picker.
    seed({});
    QmlHost host(QSize(1000, 760));
    QVERIFY(host.ready());
    ContentItem item;
    item.id = "serie-9";
    item.title = "La serie";
    item.type = "tv";
    RepoManifest m;
    m.id = "cine";
    m.name = "Cine Libre";
    auto* picker =
        new DownloadPickerController(item, InstalledRepo(m, {}, QDateTime::currentDateTime()), 1, 3,
                                     std::nullopt, QString("Tercero"));
    QList<StreamServer> servers;
    // The servers are collected before the stream source is set, since that lambda captures the
    // list by value and would miss later additions.
    auto add = [&](const QString& name, const QString& path, const QString& quality, bool hls,
                   const QString& lang) {
      StreamServer s;
      s.name = name;
      s.url = url(path);
      s.quality = quality;
      s.isHls = hls;
      s.language = lang;
      servers << s;
    };
    // Three entries share the name "Rápido" and fold into one row, "3 calidades". With "Espejo"
    // that makes two rows, 0 and 1, which is why the test waits for downloadSheetRow_1.
    add("Rápido", "/sized.mp4", "1080p", false, "Español");
    add("Rápido", "/master.m3u8", "Auto HLS", true, "Español");
    // With no language the label starts at the kind of stream: "Directo · Calculando…" rather than
    // "Español · Directo · …".
    add("Rápido", "/stall.mp4", "480p", false, "");
    add("Espejo", "/sized.mp4", "720p", false, "Latino");
    // Stands in for the addon's server lookup and must be set before load(), which asks for the
    // list.
    picker->setStreamSource([servers](InstalledRepo, QString, QString, std::optional<qint64>,
                                      std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> {
      co_return QList<StreamServer>(servers);
    });
    QObject* sheet =
        AppNavigator::createWithController(QmlHost::moduleUrl("ui/shared/DownloadSheet.qml"),
                                           picker, host.host(), host.window()->contentItem());
    QVERIFY(sheet);
    QMetaObject::invokeMethod(sheet, "open");
    picker->load();
    QVERIFY(host.waitFor("downloadSheetRow_1"));
    QTest::qWait(400);
    QStringList texts = host.visibleTexts();
    QVERIFY(texts.contains("Elegir servidor"));
    QVERIFY(texts.contains("La serie · T1 E3"));
    QVERIFY(texts.contains("Repo: Cine Libre"));
    QVERIFY(texts.contains("3 calidades"));
    QmlHost::save(host.grab(), "download_picker_servers");

    // Opens the first server. The same row names now number its qualities, so the next tap on
    // downloadSheetRow_0 picks the 1080p file and not a server.
    QVERIFY(host.tap("downloadSheetRow_0"));
    QVERIFY(waitUntil([&] {
      return host.visibleTexts().contains("Español · Directo · 3.0 MB") &&
             host.visibleTexts().contains("Español · HLS · 1.57 GB");
    }));
    QTest::qWait(300);
    texts = host.visibleTexts();
    QVERIFY(texts.contains("Elegir calidad"));
    QVERIFY(texts.contains("Directo · Calculando…"));
    QmlHost::save(host.grab(), "download_picker_qualities");

    // Choosing one queues it and the sheet goes away.
    QVERIFY(host.tap("downloadSheetRow_0"));
    // The controller closes first and the sheet becomes invisible some time later, so the two are
    // waited for separately before the sheet is deleted.
    QVERIFY(waitUntil([&] { return picker->isClosed(); }));
    QCOMPARE(DownloadService::instance().items().size(), 1);
    QVERIFY(waitUntil([&] { return !sheet->property("visible").toBool(); }));
    delete sheet;
  }

  // Opened through its entry with a repository whose addon is not loaded: no
  // servers, and the entry completes once the sheet is closed.
  void theEntryOpensTheSheetAndReturnsWhenItCloses() {
    QmlHost host(QSize(900, 700));
    QVERIFY(host.ready());
    ContentItem item;
    item.id = "peli-1";
    item.title = "Una película";
    RepoManifest m;
    m.id = "ausente";
    m.name = "Ausente";
    bool done = false;
    // The task and the flag are passed as parameters because a coroutine copies those into its own
    // frame, while captures would stay behind in the lambda object.
    auto waiter = [](QCoro::Task<void> t, bool* d) -> QCoro::Task<void> {
      co_await std::move(t);
      *d = true;
    };
    auto pending = waiter(
        DownloadSheet::show(host.host(), item, InstalledRepo(m, {}, QDateTime::currentDateTime()),
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt),
        &done);
    QVERIFY(host.waitFor("downloadSheet"));
    QVERIFY(
        waitUntil([&] { return host.visibleTexts().contains("No hay servidores disponibles"); }));
    QVERIFY(host.visibleTexts().contains("Una película"));
    // The lookup has already ended with nothing found, yet the entry must still be waiting:
    // closing the sheet completes it, not the end of loading.
    QVERIFY(!done);
    QMetaObject::invokeMethod(host.find("downloadSheet"), "close");
    QVERIFY(waitUntil([&] { return done; }));
  }

  void theTabShowsEveryKindOfDownload() {
    DownloadItem paused = running("pausada", "Pausada a medias", "/stall.mp4");
    paused.status = DownloadStatus::paused;
    paused.progress = 0.37;
    // 37 of 100 MiB, matching the progress of 0.37 set above.
    paused.receivedBytes = 37 << 20;
    paused.totalBytes = 100 << 20;
    paused.folderPath = docs_.path();
    DownloadItem failed = running("fallida", "Con error", "/stall.mp4");
    failed.status = DownloadStatus::failed;
    failed.error = "Exception: HTTP 500";
    seed({running("activa", "Descarga en curso", "/slow.mp4"), paused, failed,
          completed("s1e2", "Serie Larga", 1, 2), completed("s1e1", "Serie Larga", 1, 1, "Piloto"),
          completed("s2e1", "Serie Larga", 2, 1)});
    QmlHost host(QSize(1200, 980));
    QVERIFY(host.ready());
    auto* tab = qobject_cast<QQuickItem*>(host.show("launcher/DownloadsPage.qml"));
    QVERIFY(tab);
    // Beside the launcher's sidebar, as in the program.
    tab->setX(228);
    tab->setWidth(1200 - 228);
    QVERIFY(DownloadService::instance().hideOverlay);
    // 2 % of 8 MiB is about 164 KiB, so this takes a little under a second at the throttled rate.
    // It proves that bytes are arriving, not merely that the download has started.
    QVERIFY(waitUntil([&] {
      const auto d = DownloadService::instance().item("activa");
      return d && d->status == DownloadStatus::downloading && d->progress > 0.02;
    }));
    // Row numbers count section headings too: 0 is "En curso", 1 and 2 its downloads, 3
    // "Completadas", 4 and 5 the two seasons. Opening season 4 inserts its episodes as 5 and 6,
    // which moves the failed download to 9. A change in the seeded rows or their order shifts
    // these names.
    QVERIFY(host.waitFor("downloadsSeason_5"));
    QVERIFY(host.tap("downloadsSeason_4"));
    QVERIFY(host.waitFor("downloadsTile_6"));
    QTest::qWait(600);
    const QStringList texts = host.visibleTexts();
    // "En curso" counts the paused download along with the active one. The limits 6 and 2 are
    // those written by seed().
    for (const char* t :
         {"Hilos 6", "A la vez 2", "En curso (2)", "Completadas (3)", "Canceladas / error (1)",
          "Descargando", "Pausada", "Error", "Exception: HTTP 500", "E1 · Piloto", "Episodio 2",
          "Temporada 1 · 2 ep.", "Temporada 2 · 1 ep."})
      QVERIFY2(texts.contains(t), t);
    QVERIFY(host.find("downloadsAction_2_resume"));
    QVERIFY(host.find("downloadsAction_2_folder"));
    QVERIFY(host.find("downloadsAction_9_retry"));
    QmlHost::save(host.grab(), "downloads_tab");

    // The storage view.
    QVERIFY(host.click("downloadsStorage"));
    QVERIFY(host.waitFor("downloadsStorageDialog"));
    // The amounts depend on the machine, so only the fixed start of the line is matched, and it
    // must occur exactly once.
    QVERIFY(
        waitUntil([&] { return host.visibleTexts().filter("Usado por descargas: ").size() == 1; }));
    QTest::qWait(400);
    QVERIFY(host.visibleTexts().contains("Almacenamiento"));
    QVERIFY(host.visibleTexts().filter("Libre en dispositivo: ").size() == 1);
    QmlHost::save(host.grab(), "downloads_storage");
    QVERIFY(host.click("downloadsStorageClose"));
    QVERIFY(waitUntil(
        [&] { return !host.find("downloadsStorageDialog")->property("visible").toBool(); }));

    // The limit sheets stop at their ends.
    runTask(DownloadService::instance().setMaxConcurrent(4));
    QVERIFY(host.click("downloadsConcurrentChip"));
    QVERIFY(host.waitFor("downloadsConcurrentSheetPlus"));
    QTest::qWait(400);
    QVERIFY(!host.item("downloadsConcurrentSheetPlus")->isEnabled());
    QVERIFY(host.item("downloadsConcurrentSheetMinus")->isEnabled());
    QVERIFY(host.click("downloadsConcurrentSheetMinus"));
    QVERIFY(waitUntil([] { return DownloadService::instance().maxConcurrent == 3; }));
    QVERIFY(waitUntil([&] { return host.item("downloadsConcurrentSheetPlus")->isEnabled(); }));
    QCOMPARE(host.item("downloadsConcurrentSheetValue")->property("text").toString(),
             QStringLiteral("3"));
    host.key(Qt::Key_Escape);
    QVERIFY(waitUntil(
        [&] { return !host.find("downloadsConcurrentSheet")->property("visible").toBool(); }));
    // One is the lower end for threads, so here it is minus that must be disabled.
    runTask(DownloadService::instance().setMaxParallel(1));
    QVERIFY(host.click("downloadsThreadsChip"));
    QVERIFY(host.waitFor("downloadsThreadsSheetMinus"));
    QTest::qWait(400);
    QVERIFY(!host.item("downloadsThreadsSheetMinus")->isEnabled());
    QVERIFY(host.visibleTexts().contains("Recomendado: 4–8 (HLS), 6–12 (archivos grandes)"));
    QmlHost::save(host.grab(), "downloads_threads_sheet");
    host.key(Qt::Key_Escape);
    QVERIFY(waitUntil(
        [&] { return !host.find("downloadsThreadsSheet")->property("visible").toBool(); }));

    // Every sheet is the app's dark card across the whole window, not the
    // style's light panel as wide as the tab.
    for (const char* name :
         {"downloadsThreadsSheet", "downloadsConcurrentSheet", "downloadsQueueSheet"}) {
      QObject* sheet = host.find(name);
      QVERIFY2(sheet, name);
      QVERIFY(QMetaObject::invokeMethod(sheet, "open"));
      // Position 1.0 means fully open. Measured earlier, the card would still be sliding and the
      // sampled row would miss it.
      QVERIFY(waitUntil([&] { return sheet->property("position").toDouble() == 1.0; }));
      const auto* card = sheet->property("background").value<QQuickItem*>();
      QVERIFY2(card, name);
      // Scene coordinates show how far the card reaches in the 1200 pixel window. One only as wide
      // as the tab would start at 228 and fail the check on its left edge.
      const QRectF drawn = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
      QVERIFY2(drawn.left() < 1 && drawn.right() > 1199, name);
      const QImage shot = host.grab();
      QmlHost::save(shot, QString("downloads_sheet_") + name);
      // A strip one pixel high, 8 pixels below the card's top edge and 20 in from each side of the
      // window. At least 1101 of its 1160 pixels must be close to the dark colour, leaving room
      // for at most 59 others.
      const QImage band = shot.copy(20, int(drawn.top()) + 8, 1160, 1);
      QVERIFY2(QmlHost::pixelsNear(band, QColor(0x1A, 0x1F, 0x2A), 6) > 1100, name);
      QVERIFY(QMetaObject::invokeMethod(sheet, "close"));
      QVERIFY(waitUntil([&] { return !sheet->property("visible").toBool(); }));
    }
  }

  void thePanelFloatsOverTheLauncher() {
    DownloadItem done = completed("recien", "Recién terminada", 1, 1);
    done.updatedAt = QDateTime::currentDateTime();
    // Three unfinished downloads against a limit of two: two show a percentage, one waits in the
    // queue, and the finished one brings the total to "4 descargas".
    seed({running("uno", "Primera en curso", "/slow.mp4"),
          running("dos", "Segunda en curso", "/slow.mp4"),
          running("tres", "Tercera en cola", "/slow.mp4"), done});
    QTemporaryDir qml;
    QFile wrapper(qml.filePath("PanelOverLauncher.qml"));
    QVERIFY(wrapper.open(QIODevice::WriteOnly));
    wrapper.write(
        "import QtQuick\nimport ZebNimo\n"
        "DownloadProgressOverlay { objectName: \"overlayHost\"\n"
        "  LauncherHome { anchors.fill: parent } }\n");
    // Closing flushes the text to disk, which has to happen before the host loads the file by its
    // address.
    wrapper.close();
    QmlHost host(QSize(1280, 800));
    QVERIFY(host.ready());
    QVERIFY(host.show(QUrl::fromLocalFile(wrapper.fileName()).toString()));
    QVERIFY(host.waitFor("downloadPanel"));
    QVERIFY(host.waitFor("downloadCard_3"));
    // Each of the two running downloads should show a percentage, so two such texts mean that both
    // have reported progress.
    QVERIFY(waitUntil([&] { return host.visibleTexts().filter("%").size() >= 2; }));
    QTest::qWait(500);
    QStringList texts = host.visibleTexts();
    QVERIFY(texts.contains("4 descargas"));
    QVERIFY(texts.contains("En cola"));
    QVERIFY(texts.contains("Ver descarga"));
    QVERIFY(texts.contains("Inicio"));
    QmlHost::save(host.grab(), "download_panel_expanded");

    QVERIFY(host.click("downloadPanelCollapse"));
    QVERIFY(host.waitFor("downloadPanelChip"));
    QTest::qWait(500);
    QVERIFY(host.visibleTexts().contains("⇩ 4"));
    QmlHost::save(host.grab(), "download_panel_collapsed");
    QVERIFY(host.click("downloadPanelExpand"));
    // The cards have to be waited for again after expanding, before one of them can be tapped.
    QVERIFY(host.waitFor("downloadCard_3"));

    // "Ver descarga" switches the launcher to its downloads tab, which hides
    // the finished one but keeps the running ones.
    QVERIFY(host.tap("downloadCardOpen_3"));
    QVERIFY(host.waitFor("downloadsPage"));
    QVERIFY(waitUntil(
        [&] { return host.item("launcherTitle")->property("text").toString() == "Descargas"; }));
    QVERIFY(host.item("downloadPanel")->isVisible());
    // The request to change tab must be used up once the launcher has followed it, leaving the
    // value empty.
    QCOMPARE(LauncherNav::goToTab().value(), std::nullopt);
  }
};

// The class with Q_OBJECT lives in this source file, so the generated moc code is included below
// it; without that include the test would not link.
QTEST_MAIN(TestGuiDownloads)
#include "tst_gui_downloads.moc"
