// The launcher's controllers without a window, over a real store and a
// repository manager whose repositories come from the loopback code host.
#include "core/storage/key_value_store.h"
#include "data/services/content_cache.h"
#include "data/services/content_service.h"
#include "data/services/js_addon_runtime.h"
#include "data/services/library_service.h"
#include "data/services/repo_manager.h"
#include "data/services/service_set.h"
#include "data/services/repos/fake_code_host.h"
#include "data/services/repos/memory_secret_store.h"
#include "launcher/community_page.h"
#include "launcher/home_repos.h"
#include "launcher/launcher_controller.h"
#include "launcher/launcher_nav.h"
#include "launcher/launcher_search.h"
#include "support/frame_gaps.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QCoroTimer>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace zeb;
using zeb::test::FakeCodeHost;
using zeb::test::MemorySecretStore;
using zeb::test::runTask;
using zeb::test::TempStore;

namespace {

// Builds the JSON by joining strings, with no escaping, so the id and name must hold no quotes or
// backslashes. Anything passed as extra lands just before the closing brace and has to bring its
// own leading comma.
QByteArray manifest(const QString& id, const QString& name, const QByteArray& extra = {}) {
  return "{\"id\":\"" + id.toUtf8() + "\",\"name\":\"" + name.toUtf8() + "\",\"version\":\"1.0\"" +
         extra + "}";
}

// Keeps the list's order, so the comparisons below check the order of the repositories as well as
// which ones are there.
QStringList idsOf(const QList<InstalledRepo>& list) {
  QStringList out;
  for (const auto& r : list) out << r.manifest.id;
  return out;
}

// A title watched to a tenth (10 of 100 ms): begun but not finished, which is what the
// continue-watching checks need.
LibraryService::Progress progress(const QString& repo, const QString& id, const QString& title) {
  LibraryService::Progress p;
  p.repoId = repo;
  p.contentId = id;
  p.title = title;
  p.positionMs = 10;
  p.durationMs = 100;
  return p;
}

// Polls with QTest::qWait, which runs the event loop, so timers and suspended coroutines go on
// between two looks. The condition is evaluated once more after the loop: one that came true
// during the last wait still counts, and false means the time ran out. It is called many times and
// must have no side effects.
template <typename F>
bool waitUntil(F done, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QTest::qWait(10);
  return done();
}

// A fresh world for one test. Members are destroyed in reverse order, so the service sets, the
// library and the manager go before the secrets, host and store they point to; keep that order
// when adding one. Tests declare the fixture before their controllers, so the controllers go
// first.
struct Fixture {
  TempStore temp;
  FakeCodeHost host;
  MemorySecretStore secrets;
  std::unique_ptr<RepoManager> manager;
  std::unique_ptr<LibraryService> library;
  // What a tab is handed: the manager alone, or with the library.
  ServiceSet reposOnly;
  ServiceSet services;

  Fixture() {
    // The open counts and the icon cache are static and outlive a fixture. Without these resets a
    // test would see what an earlier one loaded from another store.
    RepoUsage::resetForTesting();
    CommunityIconCache::resetForTesting();
    manager = std::make_unique<RepoManager>(&temp.storage(), host.service());
    manager->secrets = &secrets;
    // Both hooks do nothing by default, so a manager works here without a content cache or a
    // script runtime. A test that wants a slow or failing clear puts its own in place.
    manager->clearRepoCache = [](QString) -> QCoro::Task<void> { co_return; };
    manager->dropScriptContext = [](QString) -> QCoro::Task<void> { co_return; };
    // Run to the end before anything else uses the manager; the library below is brought up the
    // same way before the sets are published.
    runTask(manager->init());
    library = std::make_unique<LibraryService>(&temp.storage());
    runTask(library->init());
    // A set without a library: controllers given this one must cope with a null library pointer.
    reposOnly.publish(manager.get(), nullptr, nullptr, nullptr, nullptr);
    services.publish(manager.get(), library.get(), nullptr, nullptr, nullptr);
  }
  // Goes the whole way a user's install does: the manifest is put on the loopback host's main
  // branch, previewed from there, then installed. The path and the manifest id are independent, as
  // with "own/alpha" and "Alpha" further down. It returns only once the install has finished.
  InstalledRepo install(const QString& path, const QString& id, const QString& name) {
    host.putManifest(path, "main", "zeb.json", manifest(id, name));
    const RepoLoadResult preview = runTask(manager->previewFromGithub(path));
    return runTask(manager->installFromPreview(preview));
  }
};

}  // namespace

class TestLauncherControllers : public QObject {
  Q_OBJECT
  std::unique_ptr<zeb::test::LogCapture> log_;

 private slots:
  // Capturing starts before the first test and lasts as long as the test object, so a test can
  // look for a log line after the work that wrote it is over.
  void initTestCase() { log_ = std::make_unique<zeb::test::LogCapture>(); }

  void tabRequestsAreClampedAndTakenEachTime() {
    // The controller exists before the first request, and each request is acted on inside set():
    // the checks follow without running the event loop.
    LauncherController c;
    LauncherNav::goToTab().set(9);
    // Tabs run from 0 to 5, so 9 ends at 5 and, below, -3 ends at 0.
    QCOMPARE(c.currentTab(), 5);
    // A request is taken back once followed. Were it left standing, asking for the same tab twice
    // would be no change and the second request would be lost.
    QVERIFY(!LauncherNav::goToTab().value());
    LauncherNav::goToTab().set(-3);
    QCOMPARE(c.currentTab(), 0);
    QVERIFY(!LauncherNav::goToTab().value());

    LauncherNav::goToTab().set(4);
    QCOMPARE(c.currentTab(), 4);
    // Leaves tab 4 by hand, then asks for 4 again: this second, equal request must still move the
    // tab.
    c.selectTab(1);
    LauncherNav::goToTab().set(4);
    QCOMPARE(c.currentTab(), 4);
    QCOMPARE(c.title(), QString("Descargas"));
  }

  // QTest runs the slot of the same name without "_data" once for each row here. Stored elements
  // have the form "id:count".
  void openCountElements_data() {
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("expected");  // "id=count"
    QTest::newRow("plain") << QStringList{"a:3", "b:0"} << QStringList{"a=3", "b=0"};
    // An id may itself hold colons, so the split is at the last one: "own/x:y:7" is the id
    // "own/x:y" with count 7.
    QTest::newRow("two colons: id up to the last")
        << QStringList{"own/x:y:7"} << QStringList{"own/x:y=7"};
    QTest::newRow("leading colon skipped") << QStringList{":5", "a:1"} << QStringList{"a=1"};
    QTest::newRow("no colon skipped") << QStringList{"abc"} << QStringList{};
    // A bad count does not drop the element, as a missing colon does: the id stays, with 0.
    QTest::newRow("count not a number") << QStringList{"a:x"} << QStringList{"a=0"};
    // The 9 replaces the 1, but "a" stays ahead of "b", so the result keeps the order in which ids
    // were first seen.
    QTest::newRow("later duplicate wins, first place kept")
        << QStringList{"a:1", "b:2", "a:9"} << QStringList{"a=9", "b=2"};
  }
  void openCountElements() {
    QFETCH(QStringList, stored);
    QFETCH(QStringList, expected);
    QStringList got;
    // Joined in the order parse returns them, so a row fails on a wrong order too.
    for (const auto& [id, n] : RepoUsage::parse(stored)) got << id + "=" + QString::number(n);
    QCOMPARE(got, expected);
  }

  void openCountsAreReadOnceAndStoredAfterEachOpen() {
    Fixture f;
    // Stored before the first load, since that is the one that reads the key. "junk" has no colon,
    // is skipped, and is gone from the store after the next write, because record stores the whole
    // list anew.
    runTask(f.temp.store().setStringList(RepoUsage::kKey, {"a:4", "junk"}));
    runTask(RepoUsage::load());
    QCOMPARE(RepoUsage::count("a"), 4);
    // An id not seen before starts at 1 and goes to the end; the second call below makes it 2
    // without adding another element.
    runTask(RepoUsage::record("new"));
    QCOMPARE(f.temp.store().getStringList(RepoUsage::kKey), QStringList({"a:4", "new:1"}));
    runTask(RepoUsage::record("new"));
    QCOMPARE(f.temp.store().getStringList(RepoUsage::kKey), QStringList({"a:4", "new:2"}));
    // Read at most once per run: a later change of the key is not seen.
    runTask(f.temp.store().setStringList(RepoUsage::kKey, {"a:100"}));
    runTask(RepoUsage::load());
    QCOMPARE(RepoUsage::count("a"), 4);
  }

  void backgroundFromSettings_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<double>("blur");
    QTest::addColumn<double>("dim");
    QTest::addColumn<QString>("drawnUrl");
    QTest::addColumn<double>("drawnBlur");
    QTest::addColumn<double>("layer");
    // With no dimming asked for, a layer of 0.32 is still drawn; the last row shows 0.745 for full
    // dimming. An address of blanks counts as no picture.
    QTest::newRow("blanks only") << "   " << 0.0 << 0.0 << "" << 0.0 << 0.32;
    // The address is trimmed, and a blur of exactly 0.5 is drawn as none at all; the next row
    // shows that 0.6 is kept as it is.
    QTest::newRow("blur 0.5 sharp")
        << " https://h/b.jpg " << 0.5 << 0.0 << "https://h/b.jpg" << 0.0 << 0.32;
    QTest::newRow("blur 0.6 blurs")
        << "https://h/b.jpg" << 0.6 << 0.0 << "https://h/b.jpg" << 0.6 << 0.32;
    QTest::newRow("blur 40 drawn as 32")
        << "https://h/b.jpg" << 40.0 << 0.0 << "https://h/b.jpg" << 32.0 << 0.32;
    QTest::newRow("dim 1") << "" << 0.0 << 1.0 << "" << 0.0 << 0.745;
  }
  void backgroundFromSettings() {
    QFETCH(QString, url);
    QFETCH(double, blur);
    QFETCH(double, dim);
    const BackgroundLook look = BackgroundLook::from(url, blur, dim);
    QTEST(look.url, "drawnUrl");
    QTEST(look.blur, "drawnBlur");
    QFETCH(double, layer);
    // The opacity is computed, so it is compared with a relative tolerance. qFuzzyCompare does not
    // work against 0, which no row expects; the message prints the value that came out.
    QVERIFY2(qFuzzyCompare(look.dimOpacity, layer), qPrintable(QString::number(look.dimOpacity)));
  }

  void refreshClearsItsFlagEvenWhenClearingFails() {
    Fixture f;
    f.install("own/a", "a", "A");
    // The wait keeps the refresh running long enough to see the flag and press again; the throw
    // then takes the failing way out.
    f.manager->clearRepoCache = [](QString) -> QCoro::Task<void> {
      co_await QCoro::sleepFor(std::chrono::milliseconds(30));
      throw std::runtime_error("disk gone");
    };
    LauncherController c;
    c.setServices(&f.reposOnly);
    c.refresh();
    // The flag is up before refresh() returns, so a second press right after the first already
    // finds it set.
    QVERIFY(c.refreshing());
    c.refresh();  // pressed again while running: nothing new starts
    // A flag left standing after the exception would run this into its five-second limit and fail.
    QVERIFY(waitUntil([&] { return !c.refreshing(); }));
  }

  void deleteAsksThenUninstallsAndClearsLibrary() {
    Fixture f;
    f.install("own/a", "a", "Alfa");
    f.install("own/b", "b", "Beta");
    // Saved under the id of the repository about to go, so the last check can tell that its
    // library data went with it.
    runTask(f.library->saveProgress(progress("a", "m1", "Peli")));
    LauncherController c;
    // Uses the set with the library, as uninstalling is also to clear the repository's entries
    // there.
    c.setServices(&f.services);
    QSignalSpy notices(&c, &LauncherController::notice);

    c.deleteRepo("a");
    QVERIFY(c.deleteAsked());
    QCOMPARE(c.deleteText(), QString("¿Seguro que quieres desinstalar «Alfa»?\nSe eliminarán sus "
                                     "datos de biblioteca asociados."));
    // After a refusal there is no signal to wait for. The 50 ms give an uninstall started by
    // mistake time to show in the list or as a notice.
    c.answerDelete(false);
    QTest::qWait(50);
    QCOMPARE(idsOf(f.manager->installed()), QStringList({"a", "b"}));
    QCOMPARE(notices.size(), 0);

    c.deleteRepo("a");
    c.answerDelete(true);
    // The notice comes after the work: the installed list and the library are read right behind it
    // with no further wait. Emitting it earlier would make those checks fail.
    QVERIFY(waitUntil([&] { return notices.size() == 1; }));
    QCOMPARE(notices.at(0).at(0).toString(), QString("Alfa eliminado"));
    // The second argument tells an error from a plain message: false here, true in the test of the
    // failing store.
    QCOMPARE(notices.at(0).at(1).toBool(), false);
    QCOMPARE(idsOf(f.manager->installed()), QStringList({"b"}));
    QVERIFY(f.library->continueWatching("a").isEmpty());
  }

  void deleteThatCannotBeStoredShowsTheError() {
    Fixture f;
    f.install("own/a", "a", "Alfa");
    LauncherController c;
    c.setServices(&f.reposOnly);
    QSignalSpy notices(&c, &LauncherController::notice);
    // The store's file becomes a folder: the next write fails.
    QFile::remove(f.temp.filePath());
    // mkpath turns the store's own path into a folder with another inside, so it can neither be
    // opened as a file nor be removed as an empty folder.
    QVERIFY(QDir().mkpath(f.temp.filePath() + "/blocked"));
    c.deleteRepo("a");
    c.answerDelete(true);
    QVERIFY(waitUntil([&] { return notices.size() == 1; }));
    QVERIFY(notices.at(0).at(0).toString().startsWith("Error: "));
    QCOMPARE(notices.at(0).at(1).toBool(), true);
    QDir(f.temp.filePath()).removeRecursively();
  }

  // Opens come first, highest on top, and names only break ties. "beta" and "alpha2" have five
  // each, so "alpha2" leads although it was installed later; "Alpha" has none and comes last
  // although its name would sort first.
  void homeOrdersByCountsThenLowerCasedName() {
    Fixture f;
    f.install("own/beta", "beta", "beta");
    f.install("own/alpha2", "alpha2", "alpha2");
    f.install("own/alpha", "Alpha", "Alpha");
    for (int i = 0; i < 5; ++i) {
      runTask(RepoUsage::record("beta"));
      runTask(RepoUsage::record("alpha2"));
    }
    QStringList names;
    // Only the list is passed in; the counts come from the static RepoUsage, which is why the
    // opens recorded above matter here.
    for (const auto& r : HomeReposController::sortedRepos(f.manager->installed()))
      names << r.manifest.name;
    QCOMPARE(names, QStringList({"alpha2", "beta", "Alpha"}));
  }

  void newsElementFields_data() {
    QTest::addColumn<QVariantMap>("element");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("contentId");
    QTest::newRow("name without title") << QVariantMap{{"name", "N"}} << "N"
                                        << ""
                                        << "";
    // Only a missing or null title falls back to the name. An empty one is an answer and stays, so
    // "N" is not used.
    QTest::newRow("empty title counts") << QVariantMap{{"title", ""}, {"name", "N"}} << ""
                                        << ""
                                        << "";
    QTest::newRow("null title skipped")
        << QVariantMap{{"title", QVariant::fromValue(nullptr)}, {"name", "N"}} << "N"
        << ""
        << "";
    QTest::newRow("image before backdrop")
        << QVariantMap{{"image", "https://h/i.jpg"}, {"backdrop", "https://h/b.jpg"}} << ""
        << "https://h/i.jpg"
        << "";
    // Numbers from a script arrive as doubles; the id has to come out as "42", without a decimal
    // part.
    QTest::newRow("numeric id") << QVariantMap{{"id", 42.0}} << ""
                                << ""
                                << "42";
    QTest::newRow("contentId fallback") << QVariantMap{{"contentId", "c7"}} << ""
                                        << ""
                                        << "c7";
    // A picture with a file address is left out and the image field stays empty.
    QTest::newRow("local picture dropped") << QVariantMap{{"poster", "file:///etc/passwd"}} << ""
                                           << ""
                                           << "";
  }
  void newsElementFields() {
    QFETCH(QVariantMap, element);
    const QVariantMap f = HomeReposController::newsFields(element);
    QTEST(f.value("title").toString(), "title");
    QTEST(f.value("image").toString(), "image");
    QTEST(f.value("contentId").toString(), "contentId");
  }

  // A tab's page hands it the set before the boot has published it: the tab
  // follows the services once they come, and their changes from then on.
  void aTabHandedTheSetBeforeItIsPublishedFollowsIt() {
    Fixture f;
    f.install("own/a", "a", "A");
    ServiceSet later;
    HomeReposController home;
    // Answers with no news, so the test needs neither scripts nor a content service.
    home.fetchNews = [](InstalledRepo) -> QCoro::Task<QList<QVariantMap>> { co_return {}; };
    home.setServices(&later);
    // An unpublished set is a valid state: the tab shows no repositories instead of failing.
    QCOMPARE(home.repoCount(), 0);
    later.publish(f.manager.get(), f.library.get(), nullptr, nullptr, nullptr);
    // publish() reaches the tab directly, so the count is right without running the event loop.
    QCOMPARE(home.repoCount(), 1);
    runTask(f.manager->uninstall("a"));
    QVERIFY(waitUntil([&] { return home.repoCount() == 0; }));
  }

  void newsPerRepositoryAndReloadOnlyWhenTheCountChanges() {
    Fixture f;
    f.install("own/a", "a", "A");
    f.install("own/b", "b", "B");
    f.install("own/c", "c", "C");
    QStringList asked;
    HomeReposController home;
    // One repository for each outcome: "a" has an item, "b" fails and "c" answers with nothing.
    home.fetchNews = [&asked](InstalledRepo repo) -> QCoro::Task<QList<QVariantMap>> {
      asked << repo.manifest.id;
      if (repo.manifest.id == "b") throw std::runtime_error("boom");
      if (repo.manifest.id == "c") co_return QList<QVariantMap>{};
      co_return QList<QVariantMap>{{{"title", "Nuevo"}, {"id", "n1"}}};
    };
    home.setServices(&f.reposOnly);
    QVERIFY(waitUntil([&] { return !home.newsLoading(); }));
    // Only "a" gets a section. The failure of "b" is logged and does not keep the others from
    // showing, and an empty answer takes no place.
    QCOMPARE(home.news().size(), 1);
    QCOMPARE(home.news().at(0).toMap().value("repoId").toString(), QString("a"));
    QVERIFY(log_->contains("[LauncherHome] news b: boom"));
    // Sorted first, because the test does not rely on the order in which repositories are asked.
    asked.sort();
    QCOMPARE(asked, QStringList({"a", "b", "c"}));

    asked.clear();
    // Disabling changes the repository but leaves three installed, so no news is asked for again.
    // The short wait gives an unwanted reload time to start.
    runTask(f.manager->setEnabled("c", false));
    QTest::qWait(30);
    QVERIFY(asked.isEmpty());
    runTask(f.manager->uninstall("c"));
    // Two are left after the uninstall, and both are asked again, not just the ones that changed.
    QVERIFY(waitUntil([&] { return asked.size() == 2 && !home.newsLoading(); }));
  }

  // Many repositories: their news calls go out a few at a time, every one
  // is asked, and a page that goes asks no more.
  void newsOfManyRepositoriesGoOutAFewAtATime() {
    Fixture f;
    for (int i = 0; i < 10; ++i)
      f.install(QString("own/r%1").arg(i), QString("r%1").arg(i), QString("R%1").arg(i));
    struct Calls {
      int inFlight = 0, most = 0, asked = 0;
    };
    auto calls = std::make_shared<Calls>();
    auto fetch = [calls](InstalledRepo repo) -> QCoro::Task<QList<QVariantMap>> {
      ++calls->asked;
      // Counted before the first suspension, so the peak covers each call from its start; the 20
      // ms sleep makes calls overlap so that the limit is really reached.
      calls->most = std::max(calls->most, ++calls->inFlight);
      co_await QCoro::sleepFor(std::chrono::milliseconds(20));
      --calls->inFlight;
      co_return QList<QVariantMap>{{{"title", repo.manifest.id}}};
    };
    {
      HomeReposController home;
      home.fetchNews = fetch;
      home.setServices(&f.reposOnly);
      QVERIFY(waitUntil([&] { return !home.newsLoading(); }));
      QCOMPARE(home.news().size(), 10);
    }
    QCOMPARE(calls->asked, 10);
    // Equality checks both sides: more at once would break the limit, fewer would mean the calls
    // are needlessly held back.
    QCOMPARE(calls->most, HomeReposController::kNewsAtOnce);

    *calls = {};
    {
      HomeReposController home;
      home.fetchNews = fetch;
      home.setServices(&f.reposOnly);
      // The first calls start inside setServices, before the event loop runs. The page then goes
      // out of scope while they are still asleep.
      QCOMPARE(calls->asked, HomeReposController::kNewsAtOnce);
    }
    // The calls already out are left to finish. Each one ending would normally make room for the
    // next, so an unchanged total shows that nothing more was asked after the page went.
    QVERIFY(waitUntil([&] { return calls->inFlight == 0; }));
    QCOMPARE(calls->asked, HomeReposController::kNewsAtOnce);
  }

  void laterNewsLoadWinsOverAnEarlierSlowOne() {
    Fixture f;
    f.install("own/a", "a", "A");
    int call = 0;
    HomeReposController home;
    home.fetchNews = [&call](InstalledRepo) -> QCoro::Task<QList<QVariantMap>> {
      // Numbers the call before it sleeps, so the title tells which load an answer came from. Call
      // 1 takes 300 ms, later ones 10.
      const int mine = ++call;
      co_await QCoro::sleepFor(std::chrono::milliseconds(mine == 1 ? 300 : 10));
      co_return QList<QVariantMap>{{{"title", QString("carga %1").arg(mine)}}};
    };
    home.setServices(&f.reposOnly);
    f.install("own/b", "b", "B");  // a second load while the first is slow
    // The first load makes one call, and the reload after the second install asks both
    // repositories, which brings the count to at least 3.
    QVERIFY(waitUntil([&] { return call >= 3 && !home.newsLoading(); }));
    // Longer than the 300 ms of call 1, so its late answer has arrived by now and would show if it
    // were not dropped.
    QTest::qWait(400);
    const QVariantList items = home.news().at(0).toMap().value("items").toList();
    QVERIFY(items.at(0).toMap().value("title").toString() != "carga 1");
  }

  void continueRowHoldsTheTwelveNewest() {
    Fixture f;
    f.install("own/a", "a", "A");
    for (int i = 0; i < 20; ++i)
      runTask(f.library->saveProgress(progress("a", QString("m%1").arg(i), QString("T%1").arg(i))));
    HomeReposController home;
    home.fetchNews = [](InstalledRepo) -> QCoro::Task<QList<QVariantMap>> { co_return {}; };
    home.setServices(&f.services);
    // Twenty titles are saved, T0 to T19, and the row keeps twelve. T19, saved last, comes first.
    QCOMPARE(home.continueWatching()->rowCount(), 12);
    QCOMPARE(home.continueWatching()->rows().first().title, QString("T19"));
  }

  void searchFansOutAndShowsEachAnswerAsItArrives() {
    Fixture f;
    f.install("own/fast", "fast", "Rápido");
    f.install("own/slow", "slow", "Lento");
    f.install("own/bad", "bad", "Roto");
    QStringList queries;
    LauncherSearchController s;
    // "fast" answers at once, "slow" after 200 ms and "bad" fails, so one search passes through
    // each state a row can have.
    s.fetch = [&queries](InstalledRepo repo, QString q) -> QCoro::Task<QList<ContentItem>> {
      queries << repo.manifest.id + ":" + q;
      if (repo.manifest.id == "bad") throw std::runtime_error("no search");
      if (repo.manifest.id == "slow") co_await QCoro::sleepFor(std::chrono::milliseconds(200));
      ContentItem item;
      item.id = repo.manifest.id + "-1";
      item.title = "Resultado";
      co_return QList<ContentItem>{item};
    };
    s.setServices(&f.reposOnly);
    QCOMPARE(s.view(), QString("hint"));

    // A single letter starts no search.
    s.textEdited("h");
    QVERIFY(queries.isEmpty());
    // The text is trimmed before it is measured and used: "  ho " becomes "ho", whose two letters
    // are enough.
    s.textEdited("  ho ");
    QCOMPARE(s.lastQuery(), QString("ho"));
    // The limit of 150 ms is below the 200 ms of "slow", so the rows are seen half done. Two are
    // left of three because the row of "bad" goes when its search fails.
    QVERIFY(waitUntil([&] { return s.rows()->rowCount() == 2; }, 150));
    QStringList rowsNow;
    for (const SearchRow& r : s.rows()->rows()) rowsNow << r.repoId + (r.loading ? "*" : "");
    QCOMPARE(rowsNow, QStringList({"fast", "slow*"}));
    QVERIFY(s.searching());
    QVERIFY(waitUntil([&] { return !s.searching(); }));
    QCOMPARE(s.rows()->rowCount(), 2);
    queries.sort();
    // Each repository was asked exactly once, with the trimmed text.
    QCOMPARE(queries, QStringList({"bad:ho", "fast:ho", "slow:ho"}));

    // Back to one letter: the results stay; a blank text empties them.
    s.textEdited("h");
    QCOMPARE(s.rows()->rowCount(), 2);
    s.textEdited("");
    QCOMPARE(s.view(), QString("hint"));
    QCOMPARE(s.rows()->rowCount(), 0);
    // Enter with one letter empties too.
    s.textEdited("ho");
    // The search for "ho" is still running here, so clearing the rows must also make its answers
    // stale.
    s.submit("h");
    QCOMPARE(s.view(), QString("hint"));
    // Outlasts the 200 ms of "slow", so that its answer has had the chance to come back.
    QTest::qWait(250);
    QCOMPARE(s.rows()->rowCount(), 0);  // the late answers of "ho" are dropped
  }

  // One repository answers 50 000 results, another a single one, both
  // through real scripts: the answers become records on their script
  // threads, cut to the results' bound there, so the window's thread never
  // works long between two frames, neither while the rows fill nor when the
  // page goes away with them.
  void aHugeAnswerNeverHoldsTheWindow() {
    Fixture f;
    f.install("own/huge", "huge", "Enorme");
    f.install("own/small", "small", "Pequeño");
    // Declared before the content service, which is built on it, and before the controller whose
    // searches use both, so it is the last of the three to go.
    JsAddonRuntime rt;
    ContentService content(rt, ContentCache::instance());
    const QHash<QString, QString> scripts{
        {"huge",
         "module.exports = { search: function (q) { var out = [];\n"
         "  for (var i = 0; i < 50000; i++) out.push({ id: 'h' + i, title: q + ' ' + i,\n"
         "    poster: 'https://img.example/' + i + '.jpg', year: '2001', genres: ['a', 'b'] });\n"
         "  return out; } };"},
        {"small",
         "module.exports = { search: function (q) { return [{ id: 's1', title: q }]; } };"}};
    auto s = std::make_unique<LauncherSearchController>();
    // The repository comes by value, so the script is set on a copy and the installed one keeps
    // its own. The lambda is no coroutine itself: it hands on the task that search() returns.
    s->fetch = [&](InstalledRepo repo, QString q) {
      repo.jsCode = scripts.value(repo.manifest.id);
      return content.search(repo, q);
    };
    s->setServices(&f.reposOnly);
    // -1 stands for no row at all, which keeps it apart from a row that has no cards yet.
    auto cards = [&](const char* id) {
      const SearchItemModel* m = s->rows()->itemsOf(id);
      return m ? m->rowCount() : -1;
    };

    // Bounded by the processor time the window's thread spends between two
    // frames: parsing the answer on it, the fault this test was written for,
    // takes 450 to 750 ms; the cards take 30 at most. A gap of wall time also
    // counts what a loaded machine leaves the thread unrun (over a second
    // beside eight busy loops); bench_js_runtime measures the stall itself.
    test::FrameGaps frames;
    s->search("peli");
    // Waits for the full row and for the end of the whole search, so the work of both repositories
    // falls inside the measured time.
    QVERIFY(test::runLoopUntil(
        [&] { return cards("huge") == ContentBounds::kItems && !s->searching(); }, 60000));
    QVERIFY2(frames.worstWork() <= 150, qPrintable(QString::number(frames.worstWork())));
    QCOMPARE(cards("small"), 1);
    QStringList rows;
    for (const SearchRow& r : s->rows()->rows())
      rows << QString("%1:%2%3").arg(r.repoId).arg(r.count).arg(r.loading ? "*" : "");
    QCOMPARE(rows, QStringList({QStringLiteral("huge:%1").arg(ContentBounds::kItems), "small:1"}));
    const SearchItemModel* huge = s->rows()->itemsOf("huge");
    // The last card kept is the one at index kItems - 1 of the script's answer: the bound cuts the
    // tail and leaves the order alone. The query "peli" comes back as "Peli" in the title.
    QCOMPARE(huge->at(ContentBounds::kItems - 1).title,
             QStringLiteral("Peli %1").arg(ContentBounds::kItems - 1));
    QCOMPARE(huge->data(huge->index(7), ContentItemModel::PosterRole).toString(),
             QString("https://img.example/7.jpg"));

    // Starts measuring afresh, so filling the rows no longer counts and only tearing them down
    // does.
    frames.restart();
    s.reset();
    // Keeps the loop going after the controller is gone, so clean-up that was put off to later
    // frames is measured as well.
    test::runLoopFor(300);
    QVERIFY2(frames.worstWork() <= 150, qPrintable(QString::number(frames.worstWork())));
  }

  void searchWithNothingInstalledShowsAnEmptyList() {
    Fixture f;
    LauncherSearchController s;
    s.setServices(&f.reposOnly);
    s.textEdited("ab");
    // A search with nobody to ask still counts as one: the view leaves "hint" and the search is
    // over at once, since no answer will come to end it.
    QCOMPARE(s.view(), QString("rows"));
    QCOMPARE(s.rows()->rowCount(), 0);
    QVERIFY(!s.searching());
  }

  void titlesAndAuthors_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::newRow("hyphen and underscore") << "my-cool_repo"
                                           << "My Cool Repo";
    // Blanks, hyphens and underscores all separate words, and empty pieces between them are
    // dropped, so a doubled hyphen leaves a single space.
    QTest::newRow("two letters, two hyphens, blanks") << " a -- b "
                                                      << "A B";
    QTest::newRow("one letter") << "x"
                                << "X";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only separators") << "-_-"
                                     << "";
  }
  void titlesAndAuthors() {
    QFETCH(QString, text);
    QTEST(displayTitle(text), "title");
    // The author is the part before the slash, or the whole text if there is none. These three
    // checks do not depend on the row.
    QCOMPARE(displayAuthor("owner/name"), QString("owner"));
    QCOMPARE(displayAuthor("plain"), QString("plain"));
    QCOMPARE(displayAuthor(""), QString(""));
  }

  // A stored element is "path|||address". An empty address is kept as "looked up, none found",
  // while an element with more or fewer than two parts is skipped: of the four here, "c/z" and
  // "nothing" go.
  void iconCacheElementsAndLimit() {
    Fixture f;
    const auto parsed =
        CommunityIconCache::parse({"a/x|||https://h/i.png", "b/y|||", "c/z|||u|||v", "nothing"});
    QCOMPARE(parsed.size(), 2);
    QCOMPARE(parsed.at(0).second, std::optional<QString>("https://h/i.png"));
    QCOMPARE(parsed.at(1).second, std::optional<QString>());

    runTask(f.temp.store().setStringList(CommunityIconCache::kKey, {"a/x|||https://h/i.png"}));
    runTask(CommunityIconCache::load());
    QCOMPARE(CommunityIconCache::get("a/x"), std::optional<QString>("https://h/i.png"));
    // With "a/x" from the store this makes 101 entries, more than the 80 that are written.
    for (int i = 0; i < 100; ++i)
      CommunityIconCache::put(QString("o/r%1").arg(i), QString("https://h/%1").arg(i));
    CommunityIconCache::put("a/x", std::nullopt);  // keeps its place
    runTask(CommunityIconCache::save());
    const QStringList stored = *f.temp.store().getStringList(CommunityIconCache::kKey);
    QCOMPARE(stored.size(), 80);
    // Putting "a/x" again changed its value but not its place at the front, and the entry at the
    // front survives the cut to 80.
    QCOMPARE(stored.first(), QString("a/x|||"));
  }

  void communityListFilterAndInstalledByWholeIds() {
    Fixture f;
    // Five elements, two of them usable: one is a string, one has an empty full_name and one
    // repeats "ana/cine-max".
    f.host.search = zeb::test::HttpTestResponse::text(
        "{\"items\":["
        "      "
        "{\"full_name\":\"ana/"
        "cine-max\",\"name\":\"cine-max\",\"stargazers_count\":9,\"owner\":{\"avatar_url\":\"https:"
        "//h/ana.png\"}},"
        "      \"not an object\","
        "      {\"full_name\":\"\",\"name\":\"empty\"},"
        "      {\"full_name\":\"ana/cine-max\",\"name\":\"dup\"},"
        "      {\"full_name\":\"bo/cine\",\"name\":\"cine\",\"stargazers_count\":1}"
        "    ]}");
    f.install("bo/cine", "cine", "Cine");
    CommunityPageController page;
    page.setServices(&f.reposOnly);
    runTask(page.load(false));
    // load() returns while the icons are still being looked up, so the test waits for that to end
    // before going on.
    QVERIFY(waitUntil([&] { return !page.prefetching(); }, 20000));
    QStringList paths;
    for (const auto& item : page.items()) paths << item.fullName;
    // Objects only, a name each, no repeats, most stars first.
    QCOMPARE(paths, QStringList({"ana/cine-max", "bo/cine"}));

    // "bo/cine" is installed; "ana/cine-max" only contains its id.
    QVERIFY(page.installedFor("bo/cine").has_value());
    QVERIFY(!page.installedFor("ana/cine-max").has_value());

    page.setFilter("zzz");
    // The Spanish wording has a plural for 0 and a singular for 1; the next filter also shows that
    // case is ignored.
    QCOMPARE(page.countText(), QString("0 repositorios"));
    page.setFilter("MAX");
    QCOMPARE(page.countText(), QString("1 repositorio"));
    // A filter of blanks only is no filter, and the whole list comes back.
    page.setFilter("   ");
    QCOMPARE(page.filtered().size(), page.items().size());
    // A trailing blank stays: only the title "Cine Max" has "cine ".
    page.setFilter("cine ");
    QCOMPARE(page.filtered().size(), 1);
    QCOMPARE(page.filtered().first().fullName, QString("ana/cine-max"));
  }

  void iconPrefetchStopsAtFortyAndSkipsCachedOnes() {
    Fixture f;
    QByteArray items = "{\"items\":[";
    // Stars fall from 100 to 56, so sorting by stars keeps r0 to r44 in this order and the first
    // forty are r0 to r39.
    for (int i = 0; i < 45; ++i) {
      if (i) items += ",";
      items += "{\"full_name\":\"o/r" + QByteArray::number(i) + "\",\"name\":\"r" +
               QByteArray::number(i) + "\",\"stargazers_count\":" + QByteArray::number(100 - i) +
               "}";
    }
    items += "]}";
    f.host.search = zeb::test::HttpTestResponse::text(items);
    // Only o/r0 has an icon on the host; the lookups of the others find nothing.
    f.host.put("o/r0/main/icon.png", "png");
    runTask(CommunityIconCache::load());
    CommunityIconCache::put("o/r1", QString("https://h/cached.png"));
    CommunityPageController page;
    page.setServices(&f.reposOnly);
    runTask(page.load(false));
    QCOMPARE(page.items().size(), 45);
    QVERIFY(waitUntil([&] { return !page.prefetching(); }, 30000));
    // The host's own address comes before this part, so only the end is compared.
    QVERIFY(CommunityIconCache::get("o/r0")->endsWith("o/r0/main/icon.png"));
    QCOMPARE(CommunityIconCache::get("o/r1"), std::optional<QString>("https://h/cached.png"));
    const QStringList stored = CommunityIconCache::elements();
    QVERIFY(stored.contains("o/r39|||"));  // looked up, nothing found, no avatar
    // The forty are places in the list, not lookups: the cached o/r1 uses up one, o/r39 is the
    // last looked at and o/r40 gets no entry.
    for (const QString& e : stored) QVERIFY2(!e.startsWith("o/r40|||"), qPrintable(e));
    QStringList looked;
    // The slash after "o/r1" matters: without it the requests for o/r10 to o/r19 would match too.
    for (const QString& r : f.host.rawRequests())
      if (r.contains("o/r1/")) looked << r;
    QVERIFY2(looked.isEmpty(), qPrintable(looked.join(",")));
  }

  void installThroughTheDialogThenUninstall() {
    Fixture f;
    f.host.search = zeb::test::HttpTestResponse::text(
        "{\"items\":[{\"full_name\":\"eva/"
        "pelis\",\"name\":\"pelis\",\"owner\":{\"avatar_url\":\"https://h/eva.png\"}}]}");
    f.host.putManifest("eva/pelis", "main", "zeb.json", manifest("pelis", "Mis Pelis"));
    CommunityPageController page;
    page.setServices(&f.services);
    runTask(page.load(false));
    QVERIFY(waitUntil([&] { return !page.prefetching(); }, 20000));
    QSignalSpy notices(&page, &CommunityPageController::notice);
    std::optional<QString> askedAvatar;
    bool answer = false;
    // Stands in for the dialog. The answer is captured by reference, so the same hook says no the
    // first time and yes the second.
    page.confirmInstall = [&](RepoLoadResult, QString,
                              std::optional<QString> avatar) -> QCoro::Task<bool> {
      askedAvatar = avatar;
      co_return answer;
    };

    // Cancelled: the learnt title stays, nothing is installed.
    runTask(page.installTask(page.items().first()));
    // The repository has no icon on the host, so the dialog is given its owner's avatar.
    QCOMPARE(askedAvatar, std::optional<QString>("https://h/eva.png"));
    // The name comes from the manifest read for the preview. Without it the title could only be
    // made from the path, giving "Pelis".
    QCOMPARE(page.titleFor(page.items().first()), QString("Mis Pelis"));
    QVERIFY(f.manager->installed().isEmpty());
    QCOMPARE(notices.size(), 0);

    answer = true;
    runTask(page.installTask(page.items().first()));
    QCOMPARE(idsOf(f.manager->installed()), QStringList({"pelis"}));
    QCOMPARE(notices.last().at(0).toString(), QString("Mis Pelis instalado"));
    QVERIFY(page.cards().first().toMap().value("installed").toBool());

    // Gives the library something to lose, so the last wait can tell that uninstalling from this
    // page clears it too.
    runTask(f.library->saveProgress(progress("pelis", "m1", "Peli")));
    page.uninstall("eva/pelis");
    QVERIFY(page.uninstallAsked());
    QCOMPARE(page.uninstallText(), QString("¿Seguro que quieres desinstalar «Mis Pelis»?"));
    page.answerUninstall(true);
    // answerUninstall returns before the work is done, so the list and the library are each waited
    // for instead of read at once.
    QVERIFY(waitUntil([&] { return f.manager->installed().isEmpty(); }));
    QVERIFY(waitUntil([&] { return f.library->continueWatching("pelis").isEmpty(); }));
    QVERIFY(!page.cards().first().toMap().value("installed").toBool());
  }

  // Offline, the tab keeps its built-in card and says which host it could not reach.
  void offlineCommunityTabNamesTheHost() {
    Fixture f;
    // An address that refuses connections, so the failure comes quickly and with a known reason.
    const QString host = zeb::test::refusingHost();
    f.manager->github = zeb::test::codeHostAt(host);
    CommunityPageController page;
    page.setServices(&f.reposOnly);
    runTask(page.load(false));
    // An unreachable host is not a load error: the list falls back to the recommended repositories
    // and the reason goes to searchFailure, so the page still has cards to show.
    QVERIFY(page.loadError().isEmpty());
    QCOMPARE(page.items(), GithubService::recommended());
    QCOMPARE(page.searchFailure(),
             "No se pudo conectar con " + host +
                 " (conexión rechazada); se muestra el repositorio recomendado");
    // Lets the lookups of this load end before the test goes on and the service is swapped.
    QVERIFY(waitUntil([&] { return !page.prefetching(); }, 20000));

    QSignalSpy notices(&page, &CommunityPageController::notice);
    // Installing needs the same host, so it fails with the same reason, this time as one notice.
    runTask(page.installTask(page.items().first()));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(),
             "Error: No se pudo conectar con " + host + " (conexión rechazada)");

    // Back online: the line goes.
    f.manager->github = f.host.service();
    runTask(page.load(false));
    QVERIFY(page.searchFailure().isEmpty());
    QVERIFY(waitUntil([&] { return !page.prefetching(); }, 20000));
  }

  void installOfARepositoryWithoutManifestShowsTheError() {
    Fixture f;
    // The host lists this repository, but no manifest is ever put there, so the preview fails.
    f.host.search = zeb::test::HttpTestResponse::text(
        "{\"items\":[{\"full_name\":\"eva/vacio\",\"name\":\"vacio\"}]}");
    CommunityPageController page;
    page.setServices(&f.reposOnly);
    runTask(page.load(false));
    QVERIFY(waitUntil([&] { return !page.prefetching(); }, 20000));
    QSignalSpy notices(&page, &CommunityPageController::notice);
    // Shows that the failure comes before the dialog: the user is never asked about a repository
    // that cannot be read.
    bool asked = false;
    page.confirmInstall = [&](RepoLoadResult, QString,
                              std::optional<QString>) -> QCoro::Task<bool> {
      asked = true;
      co_return true;
    };
    runTask(page.installTask(page.items().first()), 30000);
    QVERIFY(!asked);
    QCOMPARE(notices.size(), 1);
    QVERIFY(notices.at(0).at(0).toString().startsWith("Error: "));
    // The busy flag must be cleared on the failing way out too, or the page would stay blocked.
    QVERIFY(!page.working());
  }
};

// The class with Q_OBJECT is declared in a .cpp, so the code moc generates for it has to be
// included here, after the class.
QTEST_MAIN(TestLauncherControllers)
#include "tst_launcher_controllers.moc"
