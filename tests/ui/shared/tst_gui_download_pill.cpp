// The collapsed download panel (the pill) in the real frame over every
// screen it floats over: the launcher's tabs, a repository's home and tabs,
// a title's details and its episodes, at the usual window size and at the
// minimum, with the text at 1 and at 1.4. Nothing a screen shows or takes a
// press on lies beneath it. From where it rests it still drags, opens, and
// keeps the place it was dragged to.
#include "core/navigation/app_navigator.h"
#include "data/services/content_cache.h"
#include "data/services/download_service.h"
#include "data/services/library_service.h"
#include "data/services/repo_manager.h"
#include "data/services/repo_prefs.h"
#include "data/services/repos/fake_code_host.h"
#include "data/services/repos/memory_secret_store.h"
#include "data/services/settings_service.h"
#include "data/services/ui_scale_service.h"
#include "data/services/version_service.h"
#include "main/services.h"
#include "platform/downloads_platform.h"
#include "repo/details/details_controller.h"
#include "repo/repo_home_page.h"
#include "repo/repo_main_home.h"
#include "support/http_test_server.h"
#include "support/qml_host.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QQuickItem>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace zeb;
using zeb::test::FakeCodeHost;
using zeb::test::HttpTestResponse;
using zeb::test::HttpTestServer;
using zeb::test::QmlHost;
using zeb::test::runTask;

namespace {

// One id ties the fixture together: the installed manifest, the seeded download's repoId and the
// launcher item "homeRepo_paseo" are all built from it.
const QString kRepoId = QStringLiteral("paseo");

// Answers from the script itself: a hero, two rows (the first opens with a
// series), a discover grid, titles and no streams.
const char* const kAddon = R"JS(
function film(id, n) {
  return { id: id, title: 'Película ' + n, type: 'movie', year: '2024', overview: 'Un paseo' };
}
function films(prefix, n) {
  var out = [];
  for (var i = 1; i <= n; i++) out.push(film(prefix + i, i));
  return out;
}
var serie = { id: 'serie', title: 'Serie de paseo', type: 'series', year: '2023',
              overview: 'Dos temporadas' };
module.exports = {
  getHome: function () {
    return Promise.resolve({ rows: [{ id: 'r0', title: 'Destacado', catalogId: 'c0' },
                                    { id: 'r1', title: 'Series', catalogId: 'c1' },
                                    { id: 'r2', title: 'Estrenos', catalogId: 'c2' }] });
  },
  getCatalog: function (id) {
    var items = films(id + '-', 10);
    if (id === 'c1') items.unshift(serie);
    return Promise.resolve({ items: items, hasMore: false });
  },
  getDiscoverFilters: function () { return Promise.resolve([]); },
  getDiscover: function () { return Promise.resolve({ items: films('d', 20), hasMore: false }); },
  getMeta: function (id) {
    if (id !== 'serie') return Promise.resolve(film(id, 1));
    var episodes = [{ number: 1, title: 'Capítulo 1' }, { number: 2, title: 'Capítulo 2' }];
    return Promise.resolve(Object.assign({}, serie, {
      seasons: [{ number: 1, episodes: episodes }, { number: 2, episodes: episodes }] }));
  },
  getStreams: function () { return Promise.resolve([]); },
  search: function () { return Promise.resolve({ items: films('s', 4), hasMore: false }); }
};
)JS";

// How opaque `item` is drawn, with every item around it.
qreal drawnOpacity(const QQuickItem* item) {
  // Opacity multiplies up the parent chain, so 0.5 inside 0.5 gives 0.25, and one hidden item
  // makes the result 0. A null item would return 1, so callers test the pointer first.
  qreal opacity = 1;
  for (; item; item = item->parentItem()) opacity *= item->isVisible() ? item->opacity() : 0;
  return opacity;
}

// Polls every 20 ms with the event loop running, so animations and replies advance between looks.
// The condition is called many times and must give the same answer when repeated.
template <typename F>
bool waitUntil(F done, int ms = 10000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QTest::qWait(20);
  // Asked once more after the loop, so a condition that comes true during the last wait still
  // counts as success.
  return done();
}

// What of `item` shows, in window coordinates: inside every clipping item
// around it and the window; empty when it is hidden or transparent.
QRectF shownRect(const QQuickItem* item) {
  // isVisible() already takes hidden parents into account, so the walk below has just opacity and
  // clipping left to gather.
  if (!item->isVisible() || item->width() <= 0 || item->height() <= 0) return {};
  QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  qreal opacity = 1;
  // An item's own clip cuts its children, not itself, hence p != item. Each clipping parent
  // narrows the rectangle: an item 100 wide at x 850 in a 900 wide window ends up 50 wide.
  for (const QQuickItem* p = item; p; p = p->parentItem()) {
    opacity *= p->opacity();
    if (p->clip() && p != item) r &= p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
  }
  if (const QQuickWindow* w = item->window()) r &= QRectF(0, 0, w->width(), w->height());
  // The threshold applies to the product of all opacities, so a page faded out by its container
  // counts as gone. The empty rectangle returned then intersects nothing.
  return opacity > 0.01 ? r : QRectF();
}

bool takesPresses(const QQuickItem* item) {
  if (!item->isEnabled()) return false;
  // A mouse area that accepts no button just watches the pointer, so it doesn't count. This answer
  // is final: handlers inside a mouse area are not looked at.
  if (item->inherits("QQuickMouseArea"))
    return item->property("acceptedButtons").toInt() != Qt::NoButton;
  // Matched by class name because these Qt types have no public headers. inherits() follows base
  // classes, so a Button or a CheckBox is found through QQuickAbstractButton.
  for (const char* kind :
       {"QQuickAbstractButton", "QQuickTextInput", "QQuickTextEdit", "QQuickSlider",
        "QQuickRangeSlider", "QQuickComboBox", "QQuickSpinBox", "QQuickScrollBar", "QQuickDial"})
    if (item->inherits(kind)) return true;
  // Pointer handlers are plain objects and not items, so they appear in children() and never in
  // childItems(). Each has its own enabled flag, apart from the item's.
  for (const QObject* child : item->children())
    if ((child->inherits("QQuickTapHandler") || child->inherits("QQuickDragHandler")) &&
        child->property("enabled").toBool())
      return true;
  return false;
}

QString described(const QQuickItem* item, const QRectF& r) {
  // Falls back to the class name when there is no objectName. An item without a text property
  // yields an empty string and gets no quoted part, so a line reads like: QQuickText "Inicio" at
  // 10,20 80x16.
  QString name = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                              : item->objectName();
  const QString text = item->property("text").toString();
  if (!text.isEmpty()) name += " \"" + text + '"';
  return QStringLiteral("%1 at %2,%3 %4x%5")
      .arg(name)
      .arg(r.x())
      .arg(r.y())
      .arg(r.width())
      .arg(r.height());
}

// Every text, and every item that takes a press, drawn before `top` (not
// one around it) whose shown part meets it. The title bar's strip is the
// window's move area, which the pill rests on.
QStringList beneath(QQuickWindow* window, QQuickItem* top) {
  // Measured once, before the walk, so the pill has to be at rest when this is called.
  const QRectF over = shownRect(top);
  QStringList out;
  bool reached = false;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    // Skipping a hidden item skips its whole subtree, which is hidden with it. Once the pill is
    // reached, the same line ends the rest of the walk: what comes later is drawn above it.
    if (reached || !item->isVisible()) return;
    // Returns before visiting the pill's children, so its own label and buttons are not reported.
    if (item == top) {
      reached = true;
      return;
    }
    // Items around the pill would always meet it, so they are left out, but their other children
    // are still visited.
    if (!item->isAncestorOf(top) && item->objectName() != QLatin1String("titleBarStrip")) {
      const QRectF r = shownRect(item);
      const bool text =
          item->inherits("QQuickText") && !item->property("text").toString().isEmpty();
      // Rectangles that merely share an edge do not intersect, so an item ending exactly where the
      // pill begins is accepted.
      if ((text || takesPresses(item)) && r.intersects(over)) out << described(item, r);
    }
    QList<QQuickItem*> children = item->childItems();
    // Siblings are painted by z and, at equal z, in declaration order. The sort must be stable to
    // keep that second rule, or items could land on the wrong side of the pill.
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
    for (QQuickItem* child : children) walk(child);
  };
  walk(window->contentItem());
  return out;
}

}  // namespace

// The services are built once in initTestCase and shared by every test, while the download is
// seeded by each test and reset in cleanup. A test calls seedRunning, then creates its host, then
// asks framedPill for the panel.
class TestGuiDownloadPill : public QObject {
  Q_OBJECT
  QTemporaryDir docs_;
  QTemporaryDir cache_;
  // Declared before the services because they keep pointers to its storage. Members are destroyed
  // in reverse order, so the storage outlives them; the same holds for the secret store and the
  // manager.
  zeb::test::TempStore temp_;
  FakeCodeHost code_;
  HttpTestServer http_;
  zeb::test::MemorySecretStore secrets_;
  std::unique_ptr<RepoManager> repos_;
  std::unique_ptr<LibraryService> library_;
  std::unique_ptr<SettingsService> settings_;
  RepoPrefs prefs_;

  // One download that runs for the whole test: the panel shows it.
  void seedRunning() {
    // The service is a singleton, so what an earlier test left is cleared first. The list is
    // written to storage and the storage assigned before init() runs.
    DownloadService& d = DownloadService::instance();
    d.resetForTesting();
    DownloadItem item;
    item.id = "lenta";
    item.repoId = kRepoId;
    item.repoName = "Paseo";
    item.contentId = "lenta";
    item.title = "Descarga lenta";
    item.serverName = "Directo";
    item.quality = "720p";
    item.url = http_.url("/slow.mp4").toString();
    runTask(temp_.storage().setJson("downloads_v1", QVariantList{item.toJson()}));
    d.storage = &temp_.storage();
    runTask(d.init());
  }

  // The real frame with the panel collapsed and come to rest.
  QQuickItem* framedPill(QmlHost& host) {
    // Returns null on any failure, since QVERIFY cannot be used in a function that returns a
    // value; callers verify the pointer. The panel belongs to the host's scene, so it must not be
    // used after the host is gone.
    if (!host.ready() || !host.show("main/ZebNimoDesktopApp.qml")) return nullptr;
    if (!host.waitFor("downloadPanelCollapse") || !host.click("downloadPanelCollapse"))
      return nullptr;
    QQuickItem* panel = host.item("downloadPanel");
    QQuickItem* chip = host.item("downloadPanelChip");
    // The chip can be visible while the panel is still shrinking. Equal heights mark the end of
    // the collapse, and positions read earlier could still change.
    const bool rests = waitUntil([&] {
      return chip && chip->isVisible() && panel->height() == chip->height() &&
             !shownRect(panel).isEmpty();
    });
    return rests ? panel : nullptr;
  }

  QQuickItem* topPage() {
    QQuickItem* stack = AppNavigator::instance().stackView();
    return stack ? stack->property("currentItem").value<QQuickItem*>() : nullptr;
  }
  // The depth changes as soon as a page is pushed, while busy stays true through the transition,
  // so both are needed to know that the pages have stopped moving.
  bool stackAtRest(int depth) {
    QQuickItem* stack = AppNavigator::instance().stackView();
    return stack && stack->property("depth").toInt() == depth && !stack->property("busy").toBool();
  }

 private slots:
  void initTestCase() {
    platform::setDocumentsFolderForTesting(docs_.path());
    ContentCache::instance().folder = cache_.path();
    QVERIFY(http_.listen());
    // 8 MiB at 100 KiB per second takes about 82 seconds, long enough for the download to be still
    // running while the screens are visited.
    HttpTestResponse slow = HttpTestResponse::text(QByteArray(8 << 20, 'v'));
    slow.throttleBytesPerSec = 100 * 1024;
    http_.route("/slow.mp4", slow);
    // The update check stays on this machine (and finds nothing).
    VersionService::instance().setManifestUrl(http_.url("/no-release.json"));

    repos_ = std::make_unique<RepoManager>(&temp_.storage(), code_.service());
    // The store and both hooks are set before init() and the install. The hooks are coroutines
    // that finish at once, as there is no cache or script context to drop here.
    repos_->secrets = &secrets_;
    repos_->clearRepoCache = [](QString) -> QCoro::Task<void> { co_return; };
    repos_->dropScriptContext = [](QString) -> QCoro::Task<void> { co_return; };
    runTask(repos_->init());
    RepoLoadResult r;
    r.manifest = RepoManifest::fromJson(
        {{"id", kRepoId},
         {"name", QStringLiteral("Paseo")},
         {"version", "1.0"},
         {"tabs", QStringList{"home", "discover", "search", "library", "settings"}},
         {"config", QVariantList{QVariantMap{{"key", "zona"}, {"label", "Zona"}}}}});
    r.jsCode = QString::fromUtf8(kAddon);
    r.sourceUrl = code_.server.url("/raw/ana/paseo/main/zeb.json").toString();
    runTask(repos_->commitInstall(r));
    library_ = std::make_unique<LibraryService>(&temp_.storage());
    runTask(library_->init());
    settings_ = std::make_unique<SettingsService>(&temp_.storage());
    runTask(settings_->load());
    prefs_.storage = &temp_.storage();
    // Raw pointers are handed over, so the objects behind them have to live as long as the frame
    // is in use.
    Services::instance().publish(repos_.get(), library_.get(), &prefs_, settings_.get(),
                                 &DownloadService::instance(), &UiScaleService::instance());
  }
  // Runs after every test function and every data row. The short wait gives queued events a turn
  // before the next one seeds again.
  void cleanup() {
    DownloadService::instance().resetForTesting();
    QTest::qWait(50);
  }
  void cleanupTestCase() {
    runTask(ContentCache::instance().settled());
    ContentCache::instance().folder.clear();
  }

  // Two window sizes by two text scales. The row's name also goes into the screenshot names, which
  // keeps the rows from overwriting one another.
  void thePillCoversNothingOfAnyScreen_data() {
    QTest::addColumn<QSize>("window");
    QTest::addColumn<double>("scale");
    QTest::newRow("1280x720") << QSize(1280, 720) << 1.0;
    QTest::newRow("900x560") << QSize(900, 560) << 1.0;
    QTest::newRow("1280x720, text at 1.4") << QSize(1280, 720) << 1.4;
    QTest::newRow("900x560, text at 1.4") << QSize(900, 560) << 1.4;
  }
  void thePillCoversNothingOfAnyScreen() {
    QFETCH(QSize, window);
    QFETCH(double, scale);
    runTask(UiScaleService::instance().setScale(scale));
    // The scale lives in a singleton, so it is restored even when a QVERIFY returns early.
    // Declared before the host, the guard runs after the window is destroyed.
    const auto unscale = qScopeGuard([] { runTask(UiScaleService::instance().setScale(1.0)); });
    seedRunning();
    QmlHost host(window);
    QQuickItem* pill = framedPill(host);
    QVERIFY(pill);
    QVERIFY(host.visibleTexts().contains("⇩ 1"));

    // Findings are gathered and judged at the end, so one run reports every screen and not just
    // the first that fails.
    QStringList covered;
    const auto check = [&](const QString& screen) {
      for (const QString& c : beneath(host.window(), pill)) covered << screen + ": " + c;
      QmlHost::save(host.grab(),
                    QStringLiteral("download_pill_%1_%2").arg(QTest::currentDataTag(), screen));
    };

    // The launcher's tabs, each once its page has faded in.
    QObject* launcher = host.item("launcherHome")->property("controller").value<QObject*>();
    QVERIFY(launcher);
    for (int tab = 0; tab < 6; ++tab) {
      QVERIFY(host.click("launcherTab_" + QString::number(tab)));
      // The page is looked up anew at each poll because changing tabs can replace it. An opacity
      // of exactly 1 means the fade is over; a fainter page could be measured too early.
      QVERIFY2(waitUntil([&] {
                 const auto* page =
                     host.item("launcherBody")->property("item").value<QQuickItem*>();
                 return launcher->property("currentTab").toInt() == tab && page &&
                        page->opacity() == 1.0;
               }),
               qPrintable(QString::number(tab)));
      check(QStringLiteral("launcher tab %1").arg(tab));
    }
    QVERIFY(host.click("launcherTab_0"));
    QVERIFY(host.waitFor("homeRepo_" + kRepoId));

    // The repository: its home with rows, every tab of the bar.
    RepoMainHomeController* shell = RepoMainHomeController::open(kRepoId);
    QVERIFY(shell);
    QVERIFY(waitUntil([&] { return stackAtRest(2) && host.drawnItem("homeCard_0"); }));
    for (const char* id : {"home", "discover", "library", "search", "settings"}) {
      shell->goToId(id);
      QVERIFY2(waitUntil([&] {
                 const QQuickItem* page = host.item(QStringLiteral("tabPage_") + id);
                 return shell->selectedId() == id && page && !shownRect(page).isEmpty();
               }),
               id);
      check(QStringLiteral("repository %1").arg(id));
    }

    // A title's details, then the series' episodes.
    shell->goToId("home");
    // The rows arrive asynchronously, and openItem below names row r1, so it has to be there
    // first.
    QVERIFY(waitUntil([&] {
      const QList<HomeRow>& rows = shell->home()->shownRows();
      return std::any_of(rows.begin(), rows.end(), [](const HomeRow& r) { return r.id == "r1"; });
    }));
    // The script puts the series at the front of r1, so index 1 is the film c1-1, a title without
    // seasons. Index 0, opened further down, is the series with two seasons.
    shell->home()->openItem("r1", 1);
    QVERIFY(waitUntil([&] { return stackAtRest(3) && host.drawnItem("detailsTitleText"); }));
    check("details");
    QVERIFY(AppNavigator::instance().back());
    QVERIFY(waitUntil([&] { return stackAtRest(2); }));
    shell->home()->openItem("r1", 0);
    QVERIFY(waitUntil([&] { return stackAtRest(3) && host.drawnItem("detailsEpisodesButton"); }));
    check("series");
    auto* details = topPage()->property("controller").value<QObject*>();
    QVERIFY(details);
    QVERIFY(host.tap("detailsEpisodesButton"));
    QVERIFY(waitUntil([&] {
      const QQuickItem* back = host.drawnItem("detailsEpisodesBack");
      // The button can be present while its container is still fading in, so the opacity is
      // multiplied through its parents.
      return details->property("browsing").toBool() && back && drawnOpacity(back) == 1.0;
    }));
    check("episodes");

    QVERIFY2(covered.isEmpty(), qPrintable(covered.join('\n')));
  }

  // Dragged from where it rests, the pill follows the pointer (no jump) and
  // does not open; opened and collapsed again, it stays where it was left.
  void thePillDragsAndOpensFromItsPlace() {
    seedRunning();
    QmlHost host(QSize(1280, 720));
    QQuickItem* pill = framedPill(host);
    QVERIFY(pill);
    const QPointF rest = pill->position();
    QQuickItem* expand = host.item("downloadPanelExpand");
    // The press point is the middle of the expand area, 16 below its top, in window coordinates as
    // the mouse events expect.
    const QPoint from = expand->mapToScene(QPointF(expand->width() / 2, 16)).toPoint();
    const QPoint by(-300, 240);
    QTest::mousePress(host.window(), Qt::LeftButton, {}, from);
    // Ten steps of -30,24, so the drag passes through points on the way like a real one.
    // Multiplying before dividing keeps them exact: step 3 is -900,720 over 10, or -90,72.
    for (int i = 1; i <= 10; ++i) QTest::mouseMove(host.window(), from + by * i / 10);
    QTest::mouseRelease(host.window(), Qt::LeftButton, {}, from + by);
    QVERIFY(waitUntil([&] { return pill->position() != rest; }));
    // The whole distance has to show in the position, including what was travelled before the drag
    // was recognised.
    QCOMPARE(pill->position(), rest + QPointF(by));
    // A chip still visible means the release was not taken as a click that opens the panel.
    QVERIFY(host.item("downloadPanelChip")->isVisible());
    QmlHost::save(host.grab(), "download_pill_dragged");

    QVERIFY(host.click("downloadPanelExpand"));
    QVERIFY(host.waitFor("downloadCard_0"));
    QCOMPARE(pill->position(), rest + QPointF(by));
    QVERIFY(host.click("downloadPanelCollapse"));
    QVERIFY(host.waitFor("downloadPanelChip"));
    QCOMPARE(pill->position(), rest + QPointF(by));
  }

  // Opened from where it rests, the panel shows its cards below the title
  // bar; collapsed, it goes back there.
  void thePanelOpensFromTheRestingPill() {
    seedRunning();
    QmlHost host(QSize(900, 560));
    QQuickItem* pill = framedPill(host);
    QVERIFY(pill);
    const QPointF rest = pill->position();
    QVERIFY(host.click("downloadPanelExpand"));
    QVERIFY(host.waitFor("downloadCard_0"));
    QmlHost::save(host.grab(), "download_pill_opened");
    QQuickItem* bar = host.item("titleBar");
    // shownRect of a hidden card is empty with its top at 0, so a card that does not show fails
    // here too.
    QVERIFY(shownRect(host.item("downloadCard_0")).top() >= bar->height());
    QVERIFY(
        !shownRect(host.item("downloadPanel")).intersects(shownRect(host.item("titleBarClose"))));
    QVERIFY(host.click("downloadPanelCollapse"));
    QVERIFY(waitUntil([&] { return host.item("downloadPanelChip")->isVisible(); }));
    // Compared exactly: opening may shift the panel, but collapsing has to undo all of it.
    QCOMPARE(pill->position(), rest);
  }
};

QTEST_MAIN(TestGuiDownloadPill)
#include "tst_gui_download_pill.moc"
