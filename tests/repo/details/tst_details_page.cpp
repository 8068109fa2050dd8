// The details screen's controller without a window: loading films and
// series from the addon in the real script runtime, season requests that
// overlap or come back partial, watch state from the player's record and
// from the history, favourites, download badges and what the player gets.
#include "repo/details/details_fixture.h"
#include "platform/downloads_platform.h"
#include "support/log_capture.h"

#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace zeb;
using namespace zeb::test;

namespace {

// The id is a parameter so that a reply can name another id than the one asked for. The rating of
// 8.25 needs rounding to one decimal.
QByteArray film(const QString& id = "f1") {
  return json::write(QVariantMap{{"id", id},
                                 {"title", "Duna"},
                                 {"type", "movie"},
                                 {"poster", "http://127.0.0.1:1/p.png"},
                                 {"rating", 8.25},
                                 {"year", "2021"}});
}

// Three seasons; only the first comes with its episodes.
QByteArray series(const QString& id = "s1") {
  // The name of season 2 only repeats its label, while "Final" adds something. The subtitle checks
  // in seasonsLoadOnceAndMerge() depend on that difference.
  return json::write(
      QVariantMap{{"id", id},
                  {"title", "Lejos"},
                  {"type", "series"},
                  {"seasons", QVariantList{seasonJson(1, 3), seasonJson(2, 0, "Temporada 2"),
                                           seasonJson(3, 0, "Final")}}});
}

// A season reply as addons send it: the title with only that season filled.
HttpTestResponse seasonReply(qint64 n, int episodes, int delayMs = 0) {
  // n counts from 1 and must be at most 3, as it indexes this list with n - 1. For n = 2 and 4
  // episodes, season 2 carries s2e1 to s2e4 while 1 and 3 are sent empty, which must not wipe out
  // what the controller already knows.
  QVariantList seasons{seasonJson(1, 0), seasonJson(2, 0), seasonJson(3, 0)};
  seasons[n - 1] = seasonJson(n, episodes);
  HttpTestResponse r = HttpTestResponse::text(json::write(
      QVariantMap{{"id", "s1"}, {"title", "Lejos"}, {"type", "series"}, {"seasons", seasons}}));
  // Holds the reply back before its first byte, so that a test can have two season requests open
  // at once.
  r.delayBeforeHeadMs = delayMs;
  return r;
}

// For "demo" and "f1" this gives continue_watch_demo_f1. The record of a single episode has the
// same key with a suffix such as _s2_e5.
QString key(const QString& repo, const QString& id) { return "continue_watch_" + repo + "_" + id; }

QStringList episodeTitles(DetailsController& p) {
  QStringList out;
  for (const DetailsEpisodeRow& r : p.episodes()->rows()) out << r.title;
  return out;
}

// A timeout returns only from this helper. The calling test is marked as failed but runs on, so
// further failures after it may be mere consequences.
void waitIdle(DetailsController& p) { QTRY_VERIFY_WITH_TIMEOUT(!p.busy(), 10000); }

}  // namespace

class TestDetailsPage : public QObject {
  Q_OBJECT
  std::optional<LogCapture> log_;
  QTemporaryDir docs_;

 private slots:
  void initTestCase() {
    log_.emplace();
    // Moves the documents folder into a temporary directory, which keeps the tests away from the
    // user's own.
    platform::setDocumentsFolderForTesting(docs_.path());
  }
  void cleanupTestCase() { log_.reset(); }
  // Runs before every test function and every data row, so log counts belong to one run only.
  void init() { log_->clear(); }

  void typeLabels() {
    // Known types are matched without regard to case, an empty one gets a general word, and an
    // unknown one is shown with its first letter raised. Whether a title is a series is decided
    // more strictly, see seriesOrFilm_data().
    QCOMPARE(DetailsController::typeLabel("MOVIE"), "Película");
    QCOMPARE(DetailsController::typeLabel("series"), "Serie");
    QCOMPARE(DetailsController::typeLabel("Tv"), "TV");
    QCOMPARE(DetailsController::typeLabel("anime"), "Anime");
    QCOMPARE(DetailsController::typeLabel(""), "Contenido");
    QCOMPARE(DetailsController::typeLabel("documental"), "Documental");
  }

  void filmLoads() {
    DetailsFixture f;
    f.installDetails("demo");
    f.serve([] { return film(); });
    // Declared after the fixture and so destroyed before it. The controller holds plain pointers
    // to the fixture's services, and this order must be kept in each test.
    std::unique_ptr<DetailsController> p(f.open("demo", "f1"));
    // True straight after construction, before the event loop has had a turn.
    QVERIFY(p->loading());
    waitIdle(*p);
    QVERIFY(!p->failed());
    QCOMPARE(p->title(), "Duna");
    QCOMPARE(p->typeText(), "Película");
    // 8.25 is shown with one decimal, and the half is rounded up.
    QCOMPARE(p->ratingText(), "8.3");
    QCOMPARE(p->year(), "2021");
    QVERIFY(!p->isSeries());
    QCOMPARE(p->playLabel(), "Ver ahora");
    // -1 stands for no progress to show, which keeps it apart from a real 0.
    QCOMPARE(p->progressValue(), -1.0);
    QVERIFY(p->filmDownloadShown());
    QCOMPARE(p->filmDownload(), "none");
    QCOMPARE(f.metaCalls(), QStringList{"f1"});
    QVERIFY(p->mayPop());
  }

  void failureAndRetry() {
    DetailsFixture f;
    f.installDetails("demo");
    // Captured by reference, so the same handler answers "null" first and the film after the
    // switch. A reply of null arrives without any transport error and must still count as a failed
    // load.
    bool up = false;
    f.serve([&up] { return up ? film() : QByteArray("null"); });
    std::unique_ptr<DetailsController> p(f.open("demo", "f1"));
    waitIdle(*p);
    QVERIFY(p->failed());
    QCOMPARE(p->failureText(), "No se pudo cargar el contenido");
    up = true;
    // The same controller is used again: a successful retry has to clear the failed state.
    p->retry();
    waitIdle(*p);
    QVERIFY(!p->failed());
    QCOMPARE(p->title(), "Duna");
  }

  // Which titles count as series, and what that shows.
  void seriesOrFilm_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("series");
    // Taken together the rows fix the rule. Without seasons the type decides, and only in lower
    // case. A single season with a single episode is a film even if the type says series. Two
    // episodes, or two seasons even when empty, make a series without any type.
    QTest::newRow("series type without seasons")
        << json::write(QVariantMap{{"id", "x"}, {"type", "series"}}) << true;
    QTest::newRow("tv type without seasons")
        << json::write(QVariantMap{{"id", "x"}, {"type", "tv"}}) << true;
    QTest::newRow("Series is not series")
        << json::write(QVariantMap{{"id", "x"}, {"type", "Series"}}) << false;
    QTest::newRow("one season, one episode")
        << json::write(QVariantMap{
               {"id", "x"}, {"type", "series"}, {"seasons", QVariantList{seasonJson(1, 1)}}})
        << false;
    QTest::newRow("one season, two episodes")
        << json::write(QVariantMap{{"id", "x"}, {"seasons", QVariantList{seasonJson(1, 2)}}})
        << true;
    QTest::newRow("two empty seasons")
        << json::write(QVariantMap{{"id", "x"},
                                   {"seasons", QVariantList{seasonJson(1, 0), seasonJson(2, 0)}}})
        << true;
  }
  void seriesOrFilm() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, series);
    DetailsFixture f;
    f.installDetails("demo");
    // A title with empty seasons may lead to season requests, and these get a reply that brings no
    // episodes.
    f.serve([reply] { return reply; }, [](qint64) { return HttpTestResponse::text("null"); });
    std::unique_ptr<DetailsController> p(f.open("demo", "x"));
    waitIdle(*p);
    QCOMPARE(p->isSeries(), series);
    QCOMPARE(p->filmDownloadShown(), !series);
    // Called for films too, where it must do nothing: browsing() stays false.
    p->openEpisodes();
    QCOMPARE(p->browsing(), series);
    if (series) {
      // Back closes the browser first, then leaves.
      QVERIFY(!p->mayPop());
      // The mayPop() call above answered false and closed the browser as a side effect. That is
      // why the same call gives true next, and why these three checks cannot be reordered.
      QVERIFY(!p->browsing());
      QVERIFY(p->mayPop());
    }
  }

  // Season 1 comes with the title; 2 and 3 are asked for once each, their
  // partial replies keep what is known, and overlapping requests keep
  // each season's spinner.
  void seasonsLoadOnceAndMerge() {
    DetailsFixture f;
    f.installDetails("demo");
    // Season 2 answers at once with 4 episodes, season 3 after 1500 ms with 2, and season 1 has 3
    // from the title. The different counts show which season's list is on display.
    f.serve([] { return series(); },
            [](qint64 n) { return seasonReply(n, n == 2 ? 4 : 2, n == 3 ? 1500 : 0); });
    std::unique_ptr<DetailsController> p(f.open("demo", "s1"));
    waitIdle(*p);
    QCOMPARE(f.metaCalls(), QStringList{"s1"});
    QCOMPARE(p->seasons()->count(), 3);
    QCOMPARE(p->seasons()->at(1).subtitle, QString());  // its name says no more than the label
    QCOMPARE(p->seasons()->at(2).subtitle, "Final");
    // Every second episode is sent with an empty title, so its row falls back to "Episodio 2".
    QCOMPARE(episodeTitles(*p), (QStringList{"Capítulo 1-1", "Episodio 2", "Capítulo 1-3"}));
    QCOMPARE(p->seasonLine(), "3 temporadas · 3 episodios");

    // The argument is the position in the list and not the season's number: 2 selects season 3.
    p->selectSeason(2);  // season 3: slow
    QVERIFY(p->seasonLoading());
    p->selectSeason(1);  // season 2: fast
    QVERIFY(p->seasonLoading());
    QTRY_COMPARE(p->episodes()->count(), 4);
    // Season 3 is still being loaded at this point. The spinner follows the selected season, so it
    // is off for season 2.
    QVERIFY(!p->seasonLoading());
    p->selectSeason(2);
    QVERIFY2(p->seasonLoading(), "season 3 is still on its way");
    QTRY_COMPARE(p->episodes()->count(), 2);
    QVERIFY(!p->seasonLoading());
    // Built from the season's number, 3, and not from its index, 2.
    QCOMPARE(p->listKey(), "list-3");

    // Back to season 1: its episodes stayed although the season replies left them out.
    p->selectSeason(0);
    QCOMPARE(p->episodes()->count(), 3);
    p->selectSeason(1);
    QCOMPARE(p->episodes()->count(), 4);
    waitIdle(*p);
    // The order is that in which the seasons were selected, 3 before 2, although 2 was answered
    // first. Going back and forth between loaded seasons adds no call.
    QCOMPARE(f.metaCalls(), (QStringList{"s1", "s1/3", "s1/2"}));

    // A reload keeps the selection and the known episodes.
    p->retry();
    // The new reply lists season 2 without episodes again. The four known ones have to survive the
    // merge, as does the selection.
    waitIdle(*p);
    QCOMPARE(p->selectedSeasonIndex(), 1);
    QCOMPARE(p->episodes()->count(), 4);
    // Three calls from before and one for the title: the reload does not ask for the seasons
    // again.
    QCOMPARE(f.metaCalls().size(), 4);
  }

  // A season whose reply has no episodes is asked for again next time.
  void emptySeasonAskedAgain() {
    DetailsFixture f;
    f.installDetails("demo");
    f.serve([] { return series(); }, [](qint64 n) { return seasonReply(n, 0); });
    std::unique_ptr<DetailsController> p(f.open("demo", "s1"));
    waitIdle(*p);
    p->selectSeason(1);
    waitIdle(*p);
    // An empty reply still ends the loading state, so the spinner does not stay on for good.
    QCOMPARE(p->episodes()->count(), 0);
    QVERIFY(!p->seasonLoading());
    // Leaving the season and coming back is what triggers the second request. A season counts as
    // loaded only once it has episodes.
    p->selectSeason(0);
    p->selectSeason(1);
    waitIdle(*p);
    QCOMPARE(f.metaCalls(), (QStringList{"s1", "s1/2", "s1/2"}));
  }

  void initialSeason_data() {
    QTest::addColumn<qint64>("first");
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("calls");
    // The value is a season number, so 2 lands on index 1, and its episodes are fetched right
    // after the title. A number that does not exist falls back to index 0, which needs no request
    // since season 1 came filled.
    QTest::newRow("matching") << qint64(2) << 1 << QStringList{"s1", "s1/2"};
    QTest::newRow("no such season") << qint64(9) << 0 << QStringList{"s1"};
  }
  void initialSeason() {
    QFETCH(qint64, first);
    DetailsFixture f;
    f.installDetails("demo");
    f.serve([] { return series(); }, [](qint64 n) { return seasonReply(n, 4); });
    std::unique_ptr<DetailsController> p(f.open("demo", "s1", first));
    waitIdle(*p);
    QTEST(p->selectedSeasonIndex(), "index");
    QTEST(f.metaCalls(), "calls");
  }

  void watchStateFromRecord_data() {
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("progress");
    // Resuming needs a position above 1500 ms and below 90 % of the duration, and a record that is
    // not finished. This row and the next sit exactly on the two limits, and both are excluded.
    QTest::newRow("at 1500 ms") << QVariantMap{{"positionMs", 1500}, {"durationMs", 100000}}
                                << "Ver ahora" << -1.0;
    QTest::newRow("at 90 %") << QVariantMap{{"positionMs", 90000}, {"durationMs", 100000}}
                             << "Ver ahora" << -1.0;
    // Just inside both limits: 1501 is one above the lower one, and 1501 / 1687 is about 0.89. The
    // label drops the fraction of a second and shows 00:01.
    QTest::newRow("1501 ms at 89 %") << QVariantMap{{"positionMs", 1501}, {"durationMs", 1687}}
                                     << "Continuar · 00:01" << 1501.0 / 1687.0;
    // With a duration of 0 there is no ratio to compute. The position alone is enough for the
    // label, while the progress stays at -1.
    QTest::newRow("no duration") << QVariantMap{{"positionMs", 5000}, {"durationMs", 0}}
                                 << "Continuar · 00:05" << -1.0;
    // At 30 % the position would qualify, so it is the finished flag that decides here.
    QTest::newRow("finished") << QVariantMap{{"positionMs", 30000},
                                             {"durationMs", 100000},
                                             {"finished", true}}
                              << "Ver ahora" << -1.0;
    // 754000 ms are 754 s, or 12 minutes and 34 seconds. The season and episode in the record
    // leave no trace in the label because the title is a film.
    QTest::newRow("an episode of a film is no episode") << QVariantMap{{"positionMs", 754000},
                                                                       {"durationMs", 1000000},
                                                                       {"season", 2},
                                                                       {"episode", 5}}
                                                        << "Continuar · 12:34" << 0.754;
  }
  void watchStateFromRecord() {
    QFETCH(QVariantMap, record);
    DetailsFixture f;
    f.installDetails("demo");
    f.serve([] { return film(); });
    // Stored before the controller is created, which reads the watch state as part of its first
    // load.
    f.record(key("demo", "f1"), record);
    std::unique_ptr<DetailsController> p(f.open("demo", "f1"));
    waitIdle(*p);
    QTEST(p->playLabel(), "label");
    QFETCH(double, progress);
    QVERIFY2(qAbs(p->progressValue() - progress) < 1e-9,
             qPrintable(QString::number(p->progressValue())));
  }

  void unreadableRecordIsLogged() {
    DetailsFixture f;
    f.installDetails("demo");
    f.serve([] { return film(); });
    // A position that is no number makes the record useless. The screen then behaves as if there
    // were none, and the problem is logged exactly once.
    f.record(key("demo", "f1"), {{"positionMs", "mucho"}});
    std::unique_ptr<DetailsController> p(f.open("demo", "f1"));
    waitIdle(*p);
    QCOMPARE(p->playLabel(), "Ver ahora");
    QCOMPARE(log_->count("[Details] watch: "), 1);
  }

  // Without a record the newest history entry that qualifies wins; another
  // repository's entry with the same id does not count.
  void watchStateFromHistory() {
    DetailsFixture f;
    f.installDetails("demo");
    f.installDetails("other");
    f.serve([] { return film(); });
    // Writes to the library's history and not to the player's record, so the controller finds no
    // record and has to fall back.
    auto save = [&f](const QString& repo, qint64 pos, qint64 dur) {
      LibraryService::Progress pr;
      pr.contentId = "f1";
      pr.repoId = repo;
      pr.title = "Duna";
      pr.positionMs = pos;
      pr.durationMs = dur;
      runTask(f.library->saveProgress(pr));
    };
    save("other", 60000, 100000);
    std::unique_ptr<DetailsController> p(f.open("demo", "f1"));
    waitIdle(*p);
    QCOMPARE(p->playLabel(), "Ver ahora");

    save("demo", 20000, 100000);
    // Reads the state again on the same controller, so what it keeps from one read to the next is
    // tested as well.
    runTask(p->loadWatchState());
    QCOMPARE(p->playLabel(), "Continuar · 00:20");
    QCOMPARE(p->progressValue(), 0.2);
    // Play starts where the label says.
    runTask(p->playTask(std::nullopt, std::nullopt));
    QCOMPARE(f.played.size(), 1);
    QCOMPARE(f.played[0].positionMs, 20000);

    // An entry that no longer qualifies leaves the shown state as it was.
    save("demo", 1000, 100000);
    runTask(p->loadWatchState());
    QCOMPARE(p->playLabel(), "Continuar · 00:20");
  }

  // What the player is opened with, and the state it leaves behind.
  void filmPlay() {
    DetailsFixture f;
    f.installDetails("demo");
    f.serve([] { return film("addon-id"); });  // the addon's reply names another id
    // The language saved here is what the player must receive as preferredLanguage. The server's
    // address is stored along with it in the same configuration.
    runTask(f.manager->saveUserConfig("demo",
                                      {{"base", f.server.base()}, {"preferred_language", "lat"}}));
    // Ruled out twice, by the finished flag and by its 95 %, so neither the label nor the start
    // position may use it.
    f.record(key("demo", "f1"),
             {{"positionMs", 95000}, {"durationMs", 100000}, {"finished", true}});
    std::unique_ptr<DetailsController> p(f.open("demo", "f1"));
    waitIdle(*p);
    QCOMPARE(p->playLabel(), "Ver ahora");
    // Stands in for the player: it stores a new record and then returns, which to the controller
    // means that the player was closed.
    f.whilePlaying = [](PlayerArgs) -> QCoro::Task<void> {
      co_await KeyValueStore::instance().setString(
          key("demo", "f1"), R"({"positionMs":600000,"durationMs":1000000,"finished":false})");
    };
    p->play();
    waitIdle(*p);
    QCOMPARE(f.played.size(), 1);
    // A reference into the list. The second play below appends to that list and may move its
    // elements, so this must not be read after it.
    const PlayerArgs& a = f.played[0];
    QCOMPARE(a.title, "Duna");
    // The id the screen was opened with, not the "addon-id" of the reply. The stored records are
    // found under this one.
    QCOMPARE(a.contentId, "f1");
    QCOMPARE(a.repo.manifest.id, "demo");
    QCOMPARE(a.positionMs, 0);  // a finished title starts from the beginning
    QCOMPARE(a.preferredLanguage, std::optional<QString>("lat"));
    QCOMPARE(a.type, std::optional<QString>("movie"));
    QCOMPARE(a.poster, std::optional<QString>("http://127.0.0.1:1/p.png"));
    QVERIFY(!a.season && !a.episode && !a.listSeason && a.episodes.isEmpty());
    // The watch state is read again when the player closes.
    QCOMPARE(p->playLabel(), "Continuar · 10:00");
    p->play();
    waitIdle(*p);
    QCOMPARE(f.played.size(), 2);
    // The record left by the first play is at 60 % and not finished, so the second one starts at
    // its 600000 ms, the 10:00 shown on the button.
    QCOMPARE(f.played[1].positionMs, 600000);
  }

  // Resuming S2E5 while season 1 is selected plays season 2 with its own list.
  void seriesResume() {
    DetailsFixture f;
    f.installDetails("demo");
    f.serve([] { return series(); }, [](qint64 n) { return seasonReply(n, 6); });
    // The record of the series names the episode watched last. The two records below belong to
    // single episodes and hold the position of each.
    f.record(key("demo", "s1"),
             {{"positionMs", 724000}, {"durationMs", 2400000}, {"season", 2}, {"episode", 5}});
    f.record(key("demo", "s1") + "_s2_e5", {{"positionMs", 724000}, {"durationMs", 2400000}});
    f.record(key("demo", "s1") + "_s1_e2", {{"positionMs", 99000}, {"durationMs", 100000}});
    std::unique_ptr<DetailsController> p(f.open("demo", "s1"));
    waitIdle(*p);
    // 724000 ms are 724 s, or 12 minutes and 4 seconds, and about 30 % of the duration.
    QCOMPARE(p->playLabel(), "Continuar T2 E5 · 12:04");
    // The record does not move the selection. Season 2 is therefore not loaded yet, and play() has
    // to fetch its list before it opens the player.
    QCOMPARE(p->selectedSeasonIndex(), 0);
    p->play();
    waitIdle(*p);
    QCOMPARE(f.played.size(), 1);
    // A copy, because the variable is assigned again after the next play.
    PlayerArgs a = f.played[0];
    QCOMPARE(a.title, "Lejos · T2 E5");
    QCOMPARE(a.season, std::optional<qint64>(2));
    QCOMPARE(a.episode, std::optional<qint64>(5));
    QCOMPARE(a.listSeason, std::optional<qint64>(2));
    QCOMPARE(a.episodes.size(), 6);
    QCOMPARE(a.episodes[0].id, "s2e1");
    QCOMPARE(a.positionMs, 724000);
    // The only season request is the one made by play().
    QCOMPARE(f.metaCalls(), (QStringList{"s1", "s1/2"}));

    // An episode from the browser: its own record, here one that is finished.
    runTask(p->playTask(1, 2));
    a = f.played.last();
    QCOMPARE(a.title, "Lejos · T1 E2");
    QCOMPARE(a.listSeason, std::optional<qint64>(1));
    // The list of season 1 came with the title, so it has 3 episodes and not the 6 that a season
    // reply would bring.
    QCOMPARE(a.episodes.size(), 3);
    // 99000 of 100000 ms is past the 90 % limit, so the episode starts over even without a
    // finished flag.
    QCOMPARE(a.positionMs, 0);
  }

  void seriesWithoutResumePlaysSelectedSeason() {
    DetailsFixture f;
    f.installDetails("demo");
    f.serve([] { return series(); }, [](qint64 n) { return seasonReply(n, 4); });
    std::unique_ptr<DetailsController> p(f.open("demo", "s1"));
    waitIdle(*p);
    p->selectSeason(1);
    waitIdle(*p);
    // Two empty arguments mean the main play button. With no record to resume, the selected season
    // is used and the choice of episode is left open, so the title carries no season or episode
    // mark either.
    runTask(p->playTask(std::nullopt, std::nullopt));
    const PlayerArgs& a = f.played.last();
    QCOMPARE(a.title, "Lejos");
    QCOMPARE(a.season, std::optional<qint64>(2));
    QVERIFY(!a.episode);
    QCOMPARE(a.listSeason, std::optional<qint64>(2));
    QCOMPARE(a.episodes.size(), 4);
  }

  // The heart follows the library, keyed by the id the screen was opened with.
  void favoriteToggle() {
    DetailsFixture f;
    f.installDetails("demo");
    f.serve([] { return film("addon-id"); });
    std::unique_ptr<DetailsController> p(f.open("demo", "f1"));
    waitIdle(*p);
    QVERIFY(!p->favorite());
    p->toggleFavorite();
    QVERIFY(p->favorite());  // at once
    // The display changes before the work is done, so the library is checked only once the
    // controller is idle.
    waitIdle(*p);
    QVERIFY(f.library->isFavorite("demo", "f1"));
    QVERIFY(!f.library->isFavorite("other", "f1"));
    // Stored: a library read afresh from the store has it too.
    LibraryService again(&f.store.storage());
    runTask(again.init());
    QCOMPARE(again.favorites("demo").size(), 1);
    QCOMPARE(again.favorites("demo")[0].title, "Duna");
    p->toggleFavorite();
    waitIdle(*p);
    QVERIFY(!p->favorite());
    QVERIFY(!f.library->isFavorite("demo", "f1"));
  }

  void downloadBadges() {
    DetailsFixture f;
    f.installDetails("demo");
    f.serve([] { return series(); });
    // An address that gets no answer keeps the queued downloads running for as long as the test
    // looks at them.
    const QString hang = f.server.base() + "/hang";
    auto item = [](const QString& id, const QString& repo, const QString& content,
                   const QString& status, QVariant season = {}, QVariant episode = {}) {
      QVariantMap m{{"id", id}, {"repoId", repo}, {"contentId", content}, {"status", status}};
      if (season.isValid()) m.insert("season", season);
      if (episode.isValid()) m.insert("episode", episode);
      return m;
    };
    QVariantMap running = item("d1", "demo", "s1", "queued", 1, 1);
    running.insert("url", hang);
    QVariantMap filmRunning = item("d7", "demo", "f3", "queued");
    filmRunning.insert("url", hang);
    // Apart from the two running items there is one for each case: completed, failed, the same
    // series in another repository, paused, and a film with a season but no episode.
    f.downloads({filmRunning, running, item("d2", "demo", "s1", "completed", 1, 2),
                 item("d3", "demo", "s1", "failed", 1, 3),
                 item("d4", "other", "s1", "completed", 2, 1), item("d5", "demo", "f1", "paused"),
                 item("d6", "demo", "f2", "completed", 1)});
    std::unique_ptr<DetailsController> p(f.open("demo", "s1"));
    waitIdle(*p);
    QStringList badges;
    for (const DetailsEpisodeRow& r : p->episodes()->rows()) badges << r.download;
    // Queued counts as in progress and completed as done. A failed download shows none, so that it
    // can be started again.
    QCOMPARE(badges, (QStringList{"progress", "done", "none"}));
    // There is a completed download of this very episode, d4, but it belongs to another repository
    // and must not match.
    QCOMPARE(DetailsController::downloadState(p->statusFor(&DownloadService::instance(), 2, 1)),
             "none");
    QVERIFY(!p->statusFor(nullptr, 1, 2));

    // A film: a paused download shows "Descargar"; a season without an episode stands for the
    // title.
    std::unique_ptr<DetailsController> paused(f.open("demo", "f1"));
    std::unique_ptr<DetailsController> done(f.open("demo", "f2"));
    // The same film as the one above, but without a download service, so its finished download is
    // not seen.
    std::unique_ptr<DetailsController> none(f.open("demo", "f2", std::nullopt, false));
    std::unique_ptr<DetailsController> busy(f.open("demo", "f3"));
    // Checked before the titles have loaded: the badge needs only the repository and the id the
    // screen was opened with.
    QCOMPARE(busy->filmDownload(), "progress");
    QCOMPARE(paused->filmDownload(), "none");
    QCOMPARE(done->filmDownload(), "done");
    QCOMPARE(none->filmDownload(), "none");

    // The download picker gets the title under the requested id; a film in
    // progress opens nothing, an episode always does.
    QList<DetailsDownloadRequest> asked;
    // The opener is static and so shared by all controllers. It refers to a local list, so it must
    // not stay installed after this test.
    DetailsController::setDownloadOpener(
        [&asked](QObject*, DetailsDownloadRequest r) -> QCoro::Task<void> {
          asked << r;
          co_return;
        });
    waitIdle(*done);
    waitIdle(*busy);
    busy->downloadFilm();
    // No task was started at all, so there is nothing to wait for. The single request counted
    // below confirms it.
    QVERIFY(!busy->busy());
    done->downloadFilm();
    waitIdle(*done);
    QCOMPARE(asked.size(), 1);
    // The server answers each title request here with the series s1, yet the request carries the
    // id the screen was opened with.
    QCOMPARE(asked[0].item.id, "f2");
    QVERIFY(!asked[0].season && !asked[0].episode);
    // The argument is a row of the episode list. Row 0 is the episode whose download is running,
    // which for a film would have opened nothing.
    p->downloadEpisode(0);
    waitIdle(*p);
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked[1].season, std::optional<qint64>(1));
    QCOMPARE(asked[1].episode, std::optional<qint64>(1));
    QCOMPARE(asked[1].episodeId, std::optional<QString>("s1e1"));
    QCOMPARE(asked[1].episodeTitle, std::optional<QString>("Capítulo 1-1"));
    QCOMPARE(asked[1].repo.manifest.id, "demo");
    p->downloadEpisode(1);  // "Episodio 2" has no title of its own
    waitIdle(*p);
    // The fallback shown in the row is not passed on as a title. The picker is told that there is
    // none.
    QVERIFY(!asked[2].episodeTitle);

    // Downloads switched off: no download button anywhere.
    runTask(f.settings->setDownloadsEnabled(false));
    QVERIFY(!done->filmDownloadShown());
    QVERIFY(!p->downloadsEnabled());

    // Without a picker the request is only logged.
    DetailsController::setDownloadOpener(nullptr);
    log_->clear();
    // Four empty arguments ask for the title as a whole. The log was cleared just before, so the
    // single line counted below comes from this call.
    runTask(done->downloadTask(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    QCOMPARE(log_->count("[Details] no download picker"), 1);
  }
};

// The controller is tested without a window, so an application object with an event loop but no
// display is enough.
QTEST_GUILESS_MAIN(TestDetailsPage)
#include "tst_details_page.moc"
