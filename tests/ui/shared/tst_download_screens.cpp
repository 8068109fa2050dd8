// The download picker, the downloads tab and the floating panel, driven
// through their controllers without a window, over the real download
// service and a loopback server.
#include "core/errors.h"
#include "data/services/download_service.h"
#include "data/services/service_set.h"
#include "launcher/downloads_page.h"
#include "launcher/launcher_nav.h"
#include "platform/downloads_platform.h"
#include "repo/player/desktop_player_controller.h"
#include "support/http_test_server.h"
#include "support/run_task.h"
#include "support/temp_store.h"
#include "ui/shared/download_overlay.h"
#include "ui/shared/download_picker_controller.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;
using zeb::test::HttpTestResponse;
using zeb::test::HttpTestServer;
using zeb::test::runTask;

namespace {

// Drives the controllers of the picker, the downloads tab and the floating panel, and checks the
// rows, texts and flags they offer a view. Picker tests replace the stream source, the estimate or
// the enqueue with small coroutines; the rest mostly work on the one DownloadService instance,
// which seed() restarts from a stored list and cleanup() resets after each test. Downloads that
// must stay active point at loopback paths that get no answer. initTestCase() has to set the
// folder, store, service set and server up before any of this works.
struct StreamCall {
  QString id;
  QString type;
  std::optional<qint64> season;
  std::optional<qint64> episode;
};

// A quality or language left out stays nullopt and does not become empty text. The quality lines
// further down rely on this: a missing quality is shown as "Auto".
StreamServer server(const QString& name, const QString& url, std::optional<QString> quality = {},
                    bool hls = false, std::optional<QString> lang = {}) {
  StreamServer s;
  s.name = name;
  s.url = url;
  s.quality = quality;
  s.isHls = hls;
  s.language = lang;
  return s;
}

ContentItem series() {
  ContentItem c;
  c.id = "serie-1";
  c.title = "Serie";
  c.type = "tv";
  c.poster = "https://img.example/p.jpg";
  return c;
}

// The default id and name are the ones record() writes, so a picker's repository and a seeded
// download agree.
InstalledRepo repo(const QString& id = "repo.a", const QString& name = "Repo A") {
  RepoManifest m;
  m.id = id;
  m.name = name;
  return InstalledRepo(m, QString(), QDateTime::currentDateTime());
}

// The season decides what the record is: with one it is a "tv" item of serie-1, without one a
// "movie" whose content id is its own id. Tests that need a transfer to stay open replace the url,
// as stalled() does.
DownloadItem record(const QString& id, DownloadStatus status, const QString& title = "Peli",
                    std::optional<qint64> season = {}, std::optional<qint64> episode = {}) {
  DownloadItem d;
  d.id = id;
  d.repoId = "repo.a";
  d.repoName = "Repo A";
  d.contentId = season ? "serie-1" : id;
  d.title = title;
  d.type = season ? "tv" : "movie";
  d.season = season;
  d.episode = episode;
  d.status = status;
  d.url = "http://127.0.0.1:1/x.mp4";
  // A completed record gets full progress and a path, but no file is made there. A test that needs
  // the path absent has to reset it.
  if (status == DownloadStatus::completed) {
    d.progress = 1;
    d.localPath = "/tmp/none/" + id + ".mp4";
  }
  return d;
}

// Waits until `done` holds, spinning the event loop.
bool until(const std::function<bool()>& done, int ms = 5000) {
  // The wait spins the event loop, so timers, replies and coroutines go on between two looks at
  // the condition.
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QTest::qWait(10);
  // Asked once more after the loop, so a condition that came true during the last wait still
  // counts.
  return done();
}

}  // namespace

// The folder, the server, the store and the service set are shared by all the tests here. What
// changes between tests is mainly the service's list, so a test that depends on it calls seed()
// first.
class TestDownloadScreens : public QObject {
  Q_OBJECT
  QTemporaryDir docs;
  HttpTestServer http;
  // Made in initTestCase() and released in cleanupTestCase(), not with the object. The service
  // keeps a plain pointer to its storage between the two.
  std::unique_ptr<zeb::test::TempStore> store;
  // What the downloads tab is handed: the service.
  ServiceSet services;

  // The service holds exactly `items` (in this order) as if read at start.
  void seed(const QList<DownloadItem>& items) {
    DownloadService& d = DownloadService::instance();
    // The order of the steps matters: the state of an earlier test goes first, then the list is
    // written to the store, and init() runs last because it reads what the store holds by then.
    d.resetForTesting();
    QVariantList list;
    for (const DownloadItem& i : items) list << i.toJson();
    runTask(store->storage().setJson("downloads_v1", list));
    d.storage = &store->storage();
    runTask(d.init());
  }

  // A download that never gets an answer, so it stays running or queued.
  DownloadItem stalled(const QString& id) {
    DownloadItem d = record(id, DownloadStatus::queued, "Activa " + id);
    // The handler in initTestCase() leaves paths under /stall/ without an answer, so the transfer
    // neither completes nor fails while a test looks at it.
    d.url = http.url("/stall/" + id + ".mp4").toString();
    return d;
  }

 private slots:
  void initTestCase() {
    // Downloads go to a temporary folder, so the tests leave the user's documents alone.
    platform::setDocumentsFolderForTesting(docs.path());
    store = std::make_unique<zeb::test::TempStore>();
    // The download service is the one service handed over; the other places stay null, so a page
    // test here cannot count on a repository or any other service.
    services.publish(nullptr, nullptr, nullptr, nullptr, &DownloadService::instance());
    QVERIFY(http.listen());
    http.setHandler([](const zeb::test::HttpTestRequest& r) {
      HttpTestResponse out;
      if (r.path.startsWith("/stall/")) {
        out.neverAnswer = true;
        return out;
      }
      // 3 << 20 is 3145728 bytes, which the quality lines show as 3.0 MB.
      if (r.path.startsWith("/sized/")) return HttpTestResponse::text(QByteArray(3 << 20, 'v'));
      return HttpTestResponse::text("", 404);
    });
  }
  // Runs after each test, failed ones included. The short wait lets events that were still queued
  // when the service was reset arrive before the next test starts.
  void cleanup() {
    DownloadService::instance().resetForTesting();
    QTest::qWait(20);
  }
  // By now the last cleanup() has reset the service, so the store goes after the downloads that
  // were using it.
  void cleanupTestCase() { store.reset(); }

  // --- the picker -------------------------------------------------------

  void pickerAsksForTheRightId_data() {
    QTest::addColumn<QString>("episodeId");
    QTest::addColumn<int>("episode");  // -1: none
    QTest::addColumn<int>("season");   // -1: none
    QTest::addColumn<QString>("askedId");
    QTest::addColumn<int>("askedSeason");
    // An episode's own id is asked for as it stands, ahead of anything built from the title's id.
    QTest::newRow("episode id") << "ep-abc" << 7 << 2 << "ep-abc" << 2;
    // Without an episode id the query joins the title's id and the episode number with a slash,
    // here serie-1/7.
    QTest::newRow("episode number") << "" << 7 << 2 << "serie-1/7" << 2;
    // With neither season nor episode the title's id is asked for, and the query carries season 1
    // in place of the missing one.
    QTest::newRow("film") << "" << -1 << -1 << "serie-1" << 1;
  }
  void pickerAsksForTheRightId() {
    QFETCH(QString, episodeId);
    QFETCH(int, episode);
    QFETCH(int, season);
    // Turns the table's -1 into an absent value, since a QTest column of int cannot hold "none"
    // itself.
    auto opt = [](int v) { return v < 0 ? std::nullopt : std::optional<qint64>(v); };
    DownloadPickerController picker(
        series(), repo(), opt(season), opt(episode),
        episodeId.isEmpty() ? std::nullopt : std::optional<QString>(episodeId), std::nullopt);
    QList<StreamCall> calls;
    picker.setStreamSource([&](InstalledRepo, QString id, QString type, std::optional<qint64> s,
                               std::optional<qint64> e) -> QCoro::Task<QList<StreamServer>> {
      calls << StreamCall{id, type, s, e};
      co_return QList<StreamServer>{server("Uno", "http://127.0.0.1:1/a.mp4")};
    });
    picker.load();
    QVERIFY(until([&] { return !picker.loading(); }));
    // One server in the answer is enough to end the search. The next test shows the second query
    // that an empty answer brings.
    QCOMPARE(calls.size(), 1);
    QTEST(calls[0].id, "askedId");
    QTEST(int(calls[0].season.value_or(-1)), "askedSeason");
    QCOMPARE(calls[0].type, QStringLiteral("tv"));
  }

  // An episode query that finds nothing is followed by one for the title's own id. The episode
  // number goes along, so the source can still pick the episode out.
  void anEmptyEpisodeAnswerIsAskedAgainForTheTitle() {
    DownloadPickerController picker(series(), repo(), std::nullopt, 7, std::nullopt, std::nullopt);
    QList<StreamCall> calls;
    picker.setStreamSource([&](InstalledRepo, QString id, QString type, std::optional<qint64> s,
                               std::optional<qint64> e) -> QCoro::Task<QList<StreamServer>> {
      calls << StreamCall{id, type, s, e};
      co_return QList<StreamServer>{};
    });
    picker.load();
    QVERIFY(until([&] { return !picker.loading(); }));
    // Exactly two: the empty second answer ends the search and is not asked a third time.
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[1].id, QStringLiteral("serie-1"));
    QVERIFY(!calls[1].season);  // the picker's own season, absent here
    QCOMPARE(calls[1].episode, std::optional<qint64>(7));
    QVERIFY(picker.empty());
    QCOMPARE(picker.rows()->rowCount(), 0);
  }

  void aFailureShowsItsText() {
    DownloadPickerController picker(series(), repo(), std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt);
    picker.setStreamSource([](InstalledRepo, QString, QString, std::optional<qint64>,
                              std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> {
      throw UserError(QStringLiteral("Sin conexión con el repo"));
      // Not reached, but co_return is what makes the lambda a coroutine. The exception is
      // therefore kept in the task and reaches the picker when it awaits the result, instead of
      // leaving the call itself.
      co_return QList<StreamServer>{};
    });
    picker.load();
    QVERIFY(until([&] { return !picker.loading(); }));
    QCOMPARE(picker.error(), QStringLiteral("Sin conexión con el repo"));
    // A failed query is not an empty answer, so a view can tell the two apart.
    QVERIFY(!picker.empty());
  }

  // Five servers make three groups. The two spellings of Rápido meet once the blanks are cut, and
  // the nameless server takes the name "Servidor" and so joins the one really called that. Groups
  // keep the order in which their names first appear.
  void serversAreGroupedByTrimmedName() {
    const QList<StreamServer> list = {server(" Rápido ", "u1"), server("Rápido", "u2"),
                                      server("", "u3"), server("Servidor", "u4"),
                                      server("Lento", "u5")};
    QCOMPARE(DownloadPickerController::serverNames(list),
             (QStringList{"Rápido", "Servidor", "Lento"}));
    QCOMPARE(DownloadPickerController::qualities(list, "Servidor").size(), 2);
    QCOMPARE(DownloadPickerController::qualities(list, "Servidor")[0].url, QStringLiteral("u3"));

    DownloadPickerController picker(series(), repo(), 1, 2, std::nullopt, std::nullopt);
    picker.setStreamSource([&](InstalledRepo, QString, QString, std::optional<qint64>,
                               std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> {
      co_return QList<StreamServer>(list);
    });
    // Answering with nothing keeps the picker from asking the network for sizes of addresses such
    // as "u1", which are not real.
    picker.setEstimate([](QString, QMap<QString, QString>) -> QCoro::Task<std::optional<qint64>> {
      co_return std::nullopt;
    });
    picker.load();
    QVERIFY(until([&] { return !picker.loading(); }));
    QCOMPARE(picker.titleLine(), QStringLiteral("Serie · T1 E2"));
    QCOMPARE(picker.repoLine(), QStringLiteral("Repo: Repo A"));
    QCOMPARE(picker.heading(), QStringLiteral("Elegir servidor"));
    const auto& rows = picker.rows()->rows();
    QCOMPARE(rows.size(), 3);
    // The subtitle counts the servers in the group and has its own singular: two for Rápido, one
    // for Lento.
    QCOMPARE(rows[0].subtitle, QStringLiteral("2 calidades"));
    QCOMPARE(rows[1].title, QStringLiteral("Servidor"));
    QCOMPARE(rows[2].subtitle, QStringLiteral("1 calidad"));
    QCOMPARE(rows[0].trailing, QStringLiteral("chevron"));

    // Tapping a server moves to its qualities, here u3 and u4. Going back rebuilds the three
    // server rows without another load.
    picker.tapRow(1);
    QCOMPARE(picker.step(), 2);
    QCOMPARE(picker.heading(), QStringLiteral("Elegir calidad"));
    QCOMPARE(picker.rows()->rowCount(), 2);
    picker.back();
    QCOMPARE(picker.step(), 1);
    QCOMPARE(picker.rows()->rowCount(), 3);
  }

  void qualityLines_data() {
    QTest::addColumn<QString>("quality");
    QTest::addColumn<bool>("hls");
    QTest::addColumn<QString>("lang");
    // Sizes are divided by powers of 1024: 1687500000 bytes over 1073741824 give 1.57 GB,
    // 100000000 over 1048576 give 95.4 MB, and 5000 over 1024 are rounded up to 5 KB.
    QTest::addColumn<qint64>("estimate");  // -1: none
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::newRow("no quality, no size") << "" << false << "" << qint64(-1) << "Auto"
                                         << "Directo · Calculando…";
    // The parts come in a fixed order: the language if there is one, then HLS or Directo, then the
    // size.
    QTest::newRow("HLS in Spanish, master estimate")
        << "1080p" << true << "Español" << qint64(1687500000) << "1080p"
        << "Español · HLS · 1.57 GB";
    QTest::newRow("segments") << "720p" << true << "" << qint64(100000000) << "720p"
                              << "HLS · 95.4 MB";
    QTest::newRow("direct file") << "HD" << false << "" << qint64(734003200) << "HD"
                                 << "Directo · 700.0 MB";
    QTest::newRow("small") << "SD" << false << "" << qint64(5000) << "SD"
                           << "Directo · 5 KB";
    // A size of 0 counts as not known, so the line keeps the text it has while no estimate is
    // there.
    QTest::newRow("zero stays calculating") << "SD" << false << "" << qint64(0) << "SD"
                                            << "Directo · Calculando…";
  }
  void qualityLines() {
    QFETCH(QString, quality);
    QFETCH(bool, hls);
    QFETCH(QString, lang);
    QFETCH(qint64, estimate);
    const StreamServer s =
        server("X", "http://h/v", quality.isEmpty() ? std::nullopt : std::optional(quality), hls,
               lang.isEmpty() ? std::nullopt : std::optional(lang));
    DownloadPickerController picker(series(), repo(), std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt);
    picker.setStreamSource([&](InstalledRepo, QString, QString, std::optional<qint64>,
                               std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> {
      co_return QList<StreamServer>{s};
    });
    picker.setEstimate([&](QString, QMap<QString, QString>) -> QCoro::Task<std::optional<qint64>> {
      co_return estimate < 0 ? std::nullopt : std::optional<qint64>(estimate);
    });
    picker.load();
    QVERIFY(until([&] { return !picker.loading(); }));
    picker.tapRow(0);
    // Waits for the estimate to be stored where one is expected; with -1 the condition holds at
    // once. A 0 is stored as well, so the wait ends for that row even though its text does not
    // change.
    QTRY_VERIFY(estimate < 0 || picker.estimateOf("http://h/v").has_value());
    QTEST(picker.rows()->rows().value(0).title, "title");
    QTEST(picker.rows()->rows().value(0).subtitle, "subtitle");
  }

  // Real estimates on the loopback server: only the first 16 are asked.
  void onlyTheFirstSixteenAreEstimated() {
    QList<StreamServer> list;
    // All twenty share one name and so form one group, which puts their qualities in one list. No
    // estimate is injected, so the picker's own one asks the server.
    for (int i = 0; i < 20; ++i)
      list << server("Único", http.url(QString("/sized/%1.mp4").arg(i)).toString(),
                     QString("Q%1").arg(i));
    DownloadPickerController picker(series(), repo(), std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt);
    picker.setStreamSource([&](InstalledRepo, QString, QString, std::optional<qint64>,
                               std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> {
      co_return QList<StreamServer>(list);
    });
    // The server is shared by the tests, so requests left from earlier ones would spoil the count
    // below.
    http.clearRequests();
    picker.load();
    QVERIFY(until([&] { return !picker.loading(); }));
    picker.tapRow(0);
    // Index 15 is the sixteenth quality. Once it has its size, the extra 100 ms give a seventeenth
    // request time to show up, if one were made.
    QVERIFY(until([&] { return picker.estimateOf(list[15].url).has_value(); }));
    QTest::qWait(100);
    const auto& rows = picker.rows()->rows();
    QCOMPARE(rows.size(), 20);
    QCOMPARE(rows[0].subtitle, QStringLiteral("Directo · 3.0 MB"));
    QCOMPARE(rows[15].subtitle, QStringLiteral("Directo · 3.0 MB"));
    QCOMPARE(rows[16].subtitle, QStringLiteral("Directo · Calculando…"));
    int heads = 0;
    // The comparison adds 1 for a HEAD request and 0 for anything else.
    for (const auto& r : http.requests()) heads += r.method == "HEAD";
    QCOMPARE(heads, 16);
  }

  // The chosen quality reaches the real service: one download, then the sheet closes.
  void aChoiceIsQueuedOnceAndCloses() {
    // The enqueue is not replaced in this test, so the choice goes to the real service, which has
    // to start with an empty list for the count at the end to mean anything.
    seed({});
    const QString url = http.url("/stall/chosen.mp4").toString();
    StreamServer chosen = server("Rápido", url, QString("1080p"), false, QString("Español"));
    // A source may need this header for its files, so it has to travel from the chosen server into
    // the stored download.
    chosen.headers.insert("Referer", "https://site.example/");
    DownloadPickerController picker(series(), repo(), 2, 5, QString("ep-5"), QString("El regreso"));
    picker.setStreamSource([&](InstalledRepo, QString, QString, std::optional<qint64>,
                               std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> {
      co_return QList<StreamServer>{server("Otro", "http://127.0.0.1:1/o.mp4"), chosen};
    });
    picker.setEstimate([](QString, QMap<QString, QString>) -> QCoro::Task<std::optional<qint64>> {
      co_return std::nullopt;
    });
    QSignalSpy closing(&picker, &DownloadPickerController::closeRequested);
    picker.load();
    QVERIFY(until([&] { return !picker.loading(); }));
    // The chosen server is in the second group, so row 1 opens it, and row 0 is then its single
    // quality.
    picker.tapRow(1);
    picker.tapRow(0);
    // Checked straight after the tap, before the event loop runs again: the row is marked as
    // starting at once, which is what makes the next tap on it do nothing.
    QCOMPARE(picker.startingUrl(), url);
    QCOMPARE(picker.rows()->rows().value(0).trailing, QStringLiteral("spinner"));
    picker.tapRow(0);  // the row being queued does nothing
    QVERIFY(until([&] { return closing.count() > 0; }));
    QVERIFY(picker.isClosed());
    // Time for a second close signal or a second download to appear before both are counted.
    QTest::qWait(50);
    QCOMPARE(closing.count(), 1);
    const QList<DownloadItem> items = DownloadService::instance().items();
    QCOMPARE(items.size(), 1);
    const DownloadItem& d = items[0];
    QCOMPARE(d.contentId, QStringLiteral("serie-1"));
    QCOMPARE(d.repoId, QStringLiteral("repo.a"));
    QCOMPARE(d.repoName, QStringLiteral("Repo A"));
    QCOMPARE(d.title, QStringLiteral("Serie"));
    QCOMPARE(d.type, QStringLiteral("tv"));
    QCOMPARE(d.season, std::optional<qint64>(2));
    QCOMPARE(d.episode, std::optional<qint64>(5));
    QCOMPARE(d.episodeTitle, std::optional<QString>("El regreso"));
    QCOMPARE(d.poster, std::optional<QString>("https://img.example/p.jpg"));
    QCOMPARE(d.url, url);
    QCOMPARE(d.quality, std::optional<QString>("1080p"));
    QCOMPARE(d.headers.value("Referer"), QStringLiteral("https://site.example/"));
  }

  // When the enqueue throws, the picker must not close, or the user would take the download for
  // started.
  void aFailedEnqueueLeavesTheSheetOpen() {
    DownloadPickerController picker(series(), repo(), std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt);
    picker.setStreamSource([](InstalledRepo, QString, QString, std::optional<qint64>,
                              std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> {
      co_return QList<StreamServer>{server("Uno", "http://127.0.0.1:1/a.mp4")};
    });
    picker.setEstimate([](QString, QMap<QString, QString>) -> QCoro::Task<std::optional<qint64>> {
      co_return std::nullopt;
    });
    int asked = 0;
    picker.setEnqueue([&asked](EnqueueRequest) -> QCoro::Task<void> {
      ++asked;
      throw UserError(QStringLiteral("Sin espacio"));
      co_return;
    });
    picker.load();
    QVERIFY(until([&] { return !picker.loading(); }));
    picker.tapRow(0);
    // The first tap opened the server and this one chooses its quality, so a single enqueue is
    // expected.
    picker.tapRow(0);
    QTest::qWait(50);
    QCOMPARE(asked, 1);
    QVERIFY(!picker.isClosed());
    QCOMPARE(picker.rows()->rows().value(0).trailing, QStringLiteral("spinner"));
  }

  // --- the downloads tab ------------------------------------------------

  void theTabGroupsDownloads() {
    // Each item stands for a case: a film, a season without an episode number, episodes out of
    // order, a title in lower case, and the states that are not complete. Their order is not the
    // order of the result, so the sorting shows.
    QList<DownloadItem> items = {
        record("film", DownloadStatus::completed, "Película"),
        record("s2-no-ep", DownloadStatus::completed, "Serie", 2),
        record("s2e3", DownloadStatus::completed, "Serie", 2, 3),
        record("low-s1e1", DownloadStatus::completed, "anime", 1, 1),
        record("s1e1", DownloadStatus::completed, "Serie", 1, 1),
        record("s2e1", DownloadStatus::completed, "Serie", 2, 1),
        record("paused", DownloadStatus::paused, "Pausada"),
        record("failed", DownloadStatus::failed, "Fallida"),
        record("cancelled", DownloadStatus::cancelled, "Cancelada"),
        record("queued", DownloadStatus::queued, "En espera"),
    };
    items[2].episodeTitle = "Tercero";
    items[3].contentId = "anime-1";
    items[7].error = "Exception: HTTP 500";
    // Turns each row into one text line, so a whole list can be compared at once. The words are
    // looked up by the number of the row's kind and must therefore follow the order of that enum.
    auto lines = [](const QList<DownloadRow>& rows) {
      QStringList out;
      static const char* kinds[] = {"heading", "tile", "season", "episode", "queue"};
      for (const DownloadRow& e : rows)
        out << QString(kinds[int(e.kind)]) + "|" + e.title +
                   (e.details.isEmpty() ? QString() : "|" + e.details);
      return out;
    };
    // The key of a season card: repository id, series id and season, joined by double colons. The
    // set passed to buildEntries() holds the keys of the open cards.
    const QString s1 = "repo.a::serie-1::S1", s2 = "repo.a::serie-1::S2";
    // The season without an episode stays a plain tile and makes no card. Cards go by title and
    // then by season, with capitals before small letters, so "Serie" precedes "anime". The queued
    // item gets no line here and is not counted under "En curso" either.
    QCOMPARE(lines(DownloadsPageController::buildEntries(items, {})),
             (QStringList{"heading|En curso (1)", "tile|Pausada|Repo A · Servidor",
                          "heading|Completadas (6)", "tile|Película|Repo A · Servidor · —",
                          "tile|Serie|Repo A · Servidor · —", "season|Serie|Temporada 1 · 1 ep.",
                          "season|Serie|Temporada 2 · 2 ep.", "season|anime|Temporada 1 · 1 ep.",
                          "heading|Canceladas / error (2)", "tile|Fallida|Repo A · Servidor",
                          "tile|Cancelada|Repo A · Servidor"}));
    // An open card lists its episodes, lowest first.
    const QStringList open = lines(DownloadsPageController::buildEntries(items, {s2}));
    // The card of season 2 is at index 6, after two headings, three tiles and the card of season
    // 1. Its episodes come as 1 and 3 although the list held 3 first, and an episode with a title
    // of its own is named by number and title.
    QCOMPARE(open.mid(6, 3), (QStringList{"season|Serie|Temporada 2 · 2 ep.",
                                          "episode|Episodio 1|Repo A · Servidor · —",
                                          "episode|E3 · Tercero|Repo A · Servidor · —"}));
    const auto rows = DownloadsPageController::buildEntries(items, {s1});
    // With season 1 open its episode takes index 6, which pushes the failed download to index 10.
    QCOMPARE(rows[6].title, QStringLiteral("Episodio 1"));
    QCOMPARE(rows[10].error, QStringLiteral("Exception: HTTP 500"));
    QCOMPARE(rows[10].statusWord, QStringLiteral("Error"));
    QCOMPARE(rows[1].statusColor, QStringLiteral("#FFFFC107"));

    // Only queued downloads: no section, the queue button alone.
    const QList<DownloadItem> waiting = {record("q1", DownloadStatus::queued),
                                         record("q2", DownloadStatus::queued)};
    QCOMPARE(lines(DownloadsPageController::buildEntries(waiting, {})),
             (QStringList{"queue|Ver cola (2 en espera)"}));
  }

  void rowActions_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("localPath");
    QTest::addColumn<QString>("folderPath");
    QTest::addColumn<bool>("playable");
    QTest::addColumn<QStringList>("actions");
    using S = DownloadStatus;
    // Converting is offered for a file that is not MKV yet. The local path alone is enough for the
    // folder button, since the folder path is empty in this row.
    QTest::newRow("completed mp4")
        << int(S::completed) << "/d/a.mp4"
        << "" << true << QStringList{"play", "convert", "folder", "remove"};
    // The ending is compared without regard to case, so A.MKV counts as MKV and is not offered for
    // conversion.
    QTest::newRow("completed MKV") << int(S::completed) << "/d/A.MKV"
                                   << "" << true << QStringList{"play", "folder", "remove"};
    // While a conversion runs the row offers nothing but stopping it, although both paths are
    // known.
    QTest::newRow("converting") << int(S::converting) << "/d/a.mp4"
                                << "/d" << false << QStringList{"cancelConversion"};
    // A download that had started has a folder to open. The next row was paused while it was still
    // waiting and has none, so that button is missing there.
    QTest::newRow("paused after start")
        << int(S::paused) << ""
        << "/d" << false << QStringList{"folder", "resume", "cancel"};
    QTest::newRow("paused while queued") << int(S::paused) << ""
                                         << "" << false << QStringList{"resume", "cancel"};
    QTest::newRow("downloading") << int(S::downloading) << ""
                                 << "/d" << false << QStringList{"pause", "cancel"};
    QTest::newRow("failed") << int(S::failed) << ""
                            << "" << false << QStringList{"remove", "retry"};
    QTest::newRow("cancelled") << int(S::cancelled) << ""
                               << "" << false << QStringList{"remove"};
  }
  void rowActions() {
    QFETCH(int, status);
    QFETCH(QString, localPath);
    QFETCH(QString, folderPath);
    QFETCH(bool, playable);
    DownloadItem d = record("x", DownloadStatus(status));
    // Replaces the path record() gives a completed item. Empty table text becomes an absent value,
    // so the rows test a missing path and not an empty one.
    d.localPath = localPath.isEmpty() ? std::nullopt : std::optional(localPath);
    d.folderPath = folderPath.isEmpty() ? std::nullopt : std::optional(folderPath);
    QTEST(DownloadsPageController::actionsFor(d, playable), "actions");
  }

  void speedAndTimeLeft() {
    QCOMPARE(DownloadsPageController::speedText(800 * 1024.0), std::optional<QString>("800 KB/s"));
    QCOMPARE(DownloadsPageController::speedText(3.5 * 1048576), std::optional<QString>("3.5 MB/s"));
    // 500 bytes a second gives no text at all, so a nearly stopped download shows no speed.
    QVERIFY(!DownloadsPageController::speedText(500));
    DownloadItem d = record("x", DownloadStatus::downloading);
    d.progress = 0.25;
    // The two functions stand in for the live service, so speed and time left are fixed values and
    // nothing has to be downloaded.
    DownloadsPageController::Rates rates;
    rates.speed = [](const QString&) { return 800 * 1024.0; };
    rates.eta = [](const QString&) { return std::optional<QString>("2m"); };
    const DownloadRow e = DownloadsPageController::tileOf(d, false, false, rates);
    // Only the end of the text is compared; the speed comes first and the time left after it.
    QVERIFY2(e.statusText.endsWith(" · 800 KB/s · queda 2m"), qPrintable(e.statusText));
    QVERIFY(e.showProgress);
    QCOMPARE(e.barColor, QStringLiteral("#FFE50914"));
  }

  // The series id is what stands before the first colon or, without a colon, before the slash. A
  // separator at the very start does not cut, as that would leave an empty id: ":x" and "/tv/123"
  // come back whole.
  void seriesIds_data() {
    QTest::addColumn<QString>("contentId");
    QTest::addColumn<QString>("series");
    QTest::newRow("colons") << "serie-1:2:5"
                            << "serie-1";
    QTest::newRow("slash") << "serie-1/7"
                           << "serie-1";
    QTest::newRow("leading slash, no colon after") << "/tv/123"
                                                   << "/tv/123";
    QTest::newRow("leading colon") << ":x"
                                   << ":x";
  }
  void seriesIds() {
    QFETCH(QString, contentId);
    QTEST(DownloadsPageController::seriesContentId(contentId), "series");
  }

  // Offline play hands the player the file and the repository's placeholder
  // when it is not installed; a record without a file only tells so.
  void offlinePlayHandsOverTheFile() {
    DownloadItem ep = record("ep", DownloadStatus::completed, "Serie", 2, 4);
    ep.contentId = "serie-1:2:4";
    ep.poster = "https://img.example/s.jpg";
    ep.episodeTitle = "Cuatro";
    DownloadItem nofile = record("nofile", DownloadStatus::completed, "Sin archivo");
    // Completed but without a path, which is different from a path whose file has gone.
    nofile.localPath.reset();
    seed({ep, nofile});
    DownloadsPageController page;
    page.setServices(&services);
    QVERIFY(DownloadService::instance().hideOverlay);
    QList<PlayerArgs> opened;
    // Takes the place of opening a player window and keeps the arguments for the checks below.
    page.openPlayer = [&](PlayerArgs a) { opened << a; };
    QSignalSpy notices(&page, &DownloadsPageController::notice);

    page.playLocal("nofile");
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices[0][0].toString(), QStringLiteral("Archivo local no encontrado"));
    QVERIFY(opened.isEmpty());

    // Goes in by the action name that a row's button sends, so the way from action to player is
    // tested too.
    page.act("ep", "play");
    QCOMPARE(opened.size(), 1);
    const PlayerArgs& a = opened[0];
    // The record's path is handed over as it is; this test makes no file there.
    QCOMPARE(a.localPath, ep.localPath);
    QCOMPARE(a.contentId, QStringLiteral("serie-1:2:4"));
    QCOMPARE(a.title, ep.displayTitle());
    QCOMPARE(a.season, std::optional<qint64>(2));
    QCOMPARE(a.episode, std::optional<qint64>(4));
    QCOMPARE(a.type, std::optional<QString>("tv"));
    QCOMPARE(a.poster, ep.poster);
    QCOMPARE(a.positionMs, qint64(0));
    // The repository is not installed, so its manifest is made up from the id and name in the
    // download record, with "0" as the version.
    QCOMPARE(a.repo.manifest.id, QStringLiteral("repo.a"));
    QCOMPARE(a.repo.manifest.name, QStringLiteral("Repo A"));
    QCOMPARE(a.repo.manifest.version, QStringLiteral("0"));

    // Without the repository installed the details cannot open.
    bool detailsOpened = false;
    page.openDetails = [&](InstalledRepo, QString, std::optional<qint64>) { detailsOpened = true; };
    // The key carries the episode's whole content id. No installed repository matches it, so the
    // page must give the notice, with the name taken from the record, and must not call
    // openDetails.
    page.openSeriesDetails("repo.a::serie-1:2:4::S2");
    QVERIFY(!detailsOpened);
    QCOMPARE(
        notices.last()[0].toString(),
        QStringLiteral("El repo \"Repo A\" no está instalado. Instálalo para ver más capítulos."));
  }

  void theTabHoldsTheHideFlagWhileItExists() {
    seed({});
    {
      // The inner block ends the page's life before the last check, because it is the end of the
      // page that has to let go of the flag.
      DownloadsPageController page;
      page.setServices(&services);
      QVERIFY(DownloadService::instance().hideOverlay);
    }
    QVERIFY(!DownloadService::instance().hideOverlay);
  }

  // A screen pushed over the tab lets go of the flag when it leaves (the
  // player opened from the tab) or starts a download (a details page opened
  // from it): back on the tab, a download that finished meanwhile stays out
  // of the floating panel, whichever comes first, the tab shown again or the
  // covering screen's end.
  void theTabHoldsTheFlagAgainWhenShownAgain_data() {
    QTest::addColumn<bool>("shownFirst");
    QTest::newRow("screen gone, then tab shown") << false;
    QTest::newRow("tab shown, then screen gone") << true;
  }
  void theTabHoldsTheFlagAgainWhenShownAgain() {
    QFETCH(bool, shownFirst);
    DownloadItem done = record("done", DownloadStatus::completed, "Terminada");
    // Five seconds old, so the panel still counts it as recent and would show it if nothing held
    // the flag.
    done.updatedAt = QDateTime::currentDateTime().addSecs(-5);
    seed({done});
    DownloadService& service = DownloadService::instance();
    DownloadOverlayController panel;
    DownloadsPageController tab;
    tab.setServices(&services);
    QVERIFY(!panel.shown());
    // The tab is covered but still exists. From here until it is shown again, the flag belongs to
    // whatever lies over it.
    tab.setShown(false);
    service.setHideOverlay(true);  // the player opens over the launcher
    // In this order the tab is back while the player still holds the flag. The player's release on
    // the next line must not take it away from the tab.
    if (shownFirst) tab.setShown(true);
    service.setHideOverlay(false);  // and ends
    if (!shownFirst) {
      QVERIFY(panel.shown());  // nothing holds the flag between the two
      tab.setShown(true);
    }
    QVERIFY(service.hideOverlay);
    QVERIFY(!panel.shown());
    // The flag hides the panel without emptying it: the finished download stays listed and shows
    // again once the flag is released.
    QCOMPARE(panel.entryIds(), QStringList{"done"});

    // A download started from a screen over the tab clears the flag too.
    tab.setShown(false);
    EnqueueRequest r;
    r.contentId = "nueva";
    r.repoId = "repo.a";
    r.repoName = "Repo A";
    r.title = "Nueva";
    r.server = server("S", http.url("/stall/new.mp4").toString());
    const DownloadItem added = runTask(service.enqueue(r));
    // Enqueueing clears the flag by itself, so that the panel can show the new download.
    QVERIFY(!service.hideOverlay);
    // With the new download cancelled, the finished one is what keeps the panel on screen, and
    // showing the tab again has to hide it.
    runTask(service.cancel(added.id));
    QVERIFY(panel.shown());
    tab.setShown(true);
    QVERIFY(service.hideOverlay);
    QVERIFY(!panel.shown());
  }

  void limitsGoToTheService() {
    seed({});
    DownloadsPageController page;
    page.setServices(&services);
    page.setConcurrent(4);
    page.setParallel(1);
    // Polled and not read at once, since the setters give the test nothing to wait for.
    QTRY_COMPARE(page.maxConcurrent(), 4);
    QTRY_COMPARE(page.maxParallel(), 1);
    page.setConcurrent(9);  // past the end: the largest
    QTRY_COMPARE(page.maxConcurrent(), 4);
  }

  void storageListsAndDeletes() {
    // A folder of its own, so the used size and the tree show just the file written here and not
    // what other tests left.
    QTemporaryDir own;
    platform::setDocumentsFolderForTesting(own.path());
    // A failed QVERIFY leaves the function early, so the shared folder is put back by a guard. It
    // is declared after `own` and so runs before that folder is deleted.
    const auto back =
        qScopeGuard([this]() { platform::setDocumentsFolderForTesting(docs.path()); });
    seed({});
    DownloadService& service = DownloadService::instance();
    const QString root = service.downloadsRootPath();
    QVERIFY(QDir().mkpath(root + "/Serie/T01"));
    QFile f(root + "/Serie/T01/e1.mp4");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, 'z'));
    // Closing writes the buffered 2048 bytes out; before that the size on disk could still be 0.
    f.close();
    DownloadsPageController page;
    page.setServices(&services);
    runTask(page.loadStorage());
    QVERIFY(page.storageShown());
    QCOMPARE(page.usedText(), QStringLiteral("Usado por descargas: 2.0 KB"));
    // The free figure is the disk's own; the bar shows the share of the two.
    QVERIFY(page.freeText().startsWith("Libre en dispositivo: "));
    // The platform may not know the free space, and then there is no share to check. Where it
    // does, 2 KB must be a small part, below half of the bar.
    if (page.freeText() != QStringLiteral("Libre en dispositivo: no disponible"))
      QVERIFY(page.usedFraction() >= 0 && page.usedFraction() < 0.5);
    QCOMPARE(page.rootPath(), root);
    QCOMPARE(page.tree().size(), 1);
    const QVariantMap entry = page.tree()[0].toMap();
    QCOMPARE(entry.value("name").toString(), QStringLiteral("Serie"));
    QCOMPARE(entry.value("sizeText").toString(), QStringLiteral("2.0 KB"));
    // The file lies in the T01 subfolder but is listed under the top folder Serie, so an entry
    // collects files from deeper levels.
    QCOMPARE(entry.value("files").toList().value(0).toMap().value("name").toString(),
             QStringLiteral("e1.mp4"));

    // Deleting also drops the storage view, so the list has to be loaded again before the tree can
    // be checked.
    runTask(page.deleteFolderTask(entry.value("path").toString()));
    QVERIFY(!page.storageShown());
    QVERIFY(!QFileInfo::exists(root + "/Serie"));
    runTask(page.loadStorage());
    QVERIFY(page.tree().isEmpty());
  }

  // --- the floating panel ------------------------------------------------

  void recentCompletionsAgeOut() {
    // Two ages matter. A completion 46 s old is not taken into the panel, while one that is
    // already listed stays until it is 50 s old and is gone at 51.
    const QDateTime start = QDateTime::currentDateTime();
    DownloadItem fresh = record("fresh", DownloadStatus::completed, "Reciente");
    fresh.updatedAt = start.addSecs(-30);
    DownloadItem old = record("old", DownloadStatus::completed, "Vieja");
    old.updatedAt = start.addSecs(-46);
    seed({fresh, old});
    QDateTime now = start;
    DownloadOverlayController panel;
    // The clock reads `now` by reference, so setting the variable moves the panel's time. Nothing
    // tells the panel about it, hence the redraw() after each change.
    panel.setClock([&now]() { return now; });
    panel.redraw();
    QCOMPARE(panel.entryIds(), QStringList{"fresh"});
    QVERIFY(panel.shown());
    QCOMPARE(panel.headerText(), QStringLiteral("1 descarga"));
    // The item was 30 s old at the start, and 20 more make 50.
    now = start.addSecs(20);  // 50 s: still listed
    panel.redraw();
    QCOMPARE(panel.entryIds(), QStringList{"fresh"});
    now = start.addSecs(21);
    panel.redraw();
    QVERIFY(panel.entryIds().isEmpty());
    QVERIFY(!panel.shown());
  }

  // While the flag is set, a finished download is listed but does not bring the panel up. A new
  // download does, and it is placed ahead of the finished one.
  void theHideFlagKeepsFinishedDownloadsAlone() {
    DownloadItem done = record("done", DownloadStatus::completed, "Terminada");
    done.updatedAt = QDateTime::currentDateTime().addSecs(-5);
    seed({done});
    DownloadService::instance().setHideOverlay(true);
    DownloadOverlayController panel;
    QCOMPARE(panel.entryIds(), QStringList{"done"});
    QVERIFY(!panel.shown());
    StreamServer s = server("S", http.url("/stall/new.mp4").toString());
    EnqueueRequest r;
    r.contentId = "nueva";
    r.repoId = "repo.a";
    r.repoName = "Repo A";
    r.title = "Nueva";
    r.server = s;
    const DownloadItem added = runTask(DownloadService::instance().enqueue(r));
    QTRY_VERIFY(panel.shown());
    QCOMPARE(panel.entryIds(), (QStringList{added.id, "done"}));
  }

  // The panel lists at most five active downloads and then the finished ones, so a5 is left out.
  // The header counts all six active ones and leaves the finished one aside.
  void sixActiveListFive() {
    QList<DownloadItem> items;
    for (int i = 0; i < 6; ++i) items << stalled(QString("a%1").arg(i));
    DownloadItem done = record("done", DownloadStatus::completed, "Terminada");
    done.updatedAt = QDateTime::currentDateTime();
    items << done;
    seed(items);
    DownloadOverlayController panel;
    QCOMPARE(panel.entryIds(), (QStringList{"a0", "a1", "a2", "a3", "a4", "done"}));
    QCOMPARE(panel.headerText(), QStringLiteral("6 descargas"));
  }

  void closingLastsUntilSomethingNewRuns() {
    seed({stalled("a"), stalled("b")});
    DownloadOverlayController panel;
    QVERIFY(panel.shown());
    // Collapsed first, to show that closing also undoes the collapse; otherwise the panel would
    // come back folded.
    panel.setCollapsed(true);
    panel.dismiss();
    QVERIFY(!panel.shown());
    QVERIFY(!panel.collapsed());
    DownloadService& service = DownloadService::instance();
    // Pausing and resuming a download the panel already knew when it was closed is nothing new, so
    // it stays closed.
    runTask(service.pause("a"));
    runTask(service.resume("a"));
    panel.redraw();
    QVERIFY(!panel.shown());
    EnqueueRequest r;
    r.contentId = "c";
    r.repoId = "repo.a";
    r.title = "Tercera";
    r.server = server("S", http.url("/stall/c.mp4").toString());
    // A download the panel had not seen before ends the closing, and the panel comes back open and
    // not collapsed.
    runTask(service.enqueue(r));
    QTRY_VERIFY(panel.shown());
    QVERIFY(!panel.collapsed());
    QVERIFY(!panel.dismissed());
  }

  // The offset is held between 0 and the area's size less 40, so a corner stays within reach: in
  // 800 by 600 the far limit is 760, 560.
  void draggingKeepsACornerInside() {
    seed({});
    DownloadOverlayController panel;
    QVERIFY(!panel.dragged());
    panel.dragTo(500, 18, 800, 600);
    QVERIFY(panel.dragged());
    QCOMPARE(panel.dragOffset(), QPointF(500, 18));
    panel.dragTo(10000, 10000, 800, 600);
    QCOMPARE(panel.dragOffset(), QPointF(760, 560));
    panel.dragTo(-10000, -10000, 800, 600);
    QCOMPARE(panel.dragOffset(), QPointF(0, 0));
    DownloadOverlayController narrow;
    // The height of 30 less 40 would make a negative limit. The limit then counts as 0, so y goes
    // from 10 to 0 while x keeps its 5.
    narrow.dragTo(5, 10, 100, 30);  // an area narrower than a card
    QCOMPARE(narrow.dragOffset(), QPointF(5, 0));
  }

  void cards_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("moving");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("bar");
    using S = DownloadStatus;
    // A queued card without progress gets a moving bar; in the next row a fifth is already done,
    // so the bar stands still at that share.
    QTest::newRow("queued, no progress")
        << int(S::queued) << 0.0 << "En cola" << true << QStringList{"cancel"} << "#FF7DD3FC";
    QTest::newRow("queued with progress")
        << int(S::queued) << 0.2 << "En cola" << false << QStringList{"cancel"} << "#FF7DD3FC";
    // The line shows whole percent, so 0.372 reads as 37%.
    QTest::newRow("paused at 37 %") << int(S::paused) << 0.372 << "Pausada · 37%" << false
                                    << QStringList{"resume", "cancel"} << "#FFFFC107";
    // A progress beyond 1, which a wrong total size can give, is held at 1 and reads as 100%.
    QTest::newRow("downloading") << int(S::downloading) << 1.7 << "100%" << false
                                 << QStringList{"pause", "cancel"} << "#FF7DD3FC";
    QTest::newRow("converting") << int(S::converting) << 0.5 << "Convirtiendo a MKV…" << false
                                << QStringList{"stop"} << "#FFFB923C";
  }
  void cards() {
    QFETCH(int, status);
    QFETCH(double, progress);
    DownloadItem d = record("x", DownloadStatus(status));
    d.progress = progress;
    const DownloadRow c = DownloadOverlayController::cardOf(d, std::nullopt);
    QTEST(c.statusText, "line");
    QTEST(c.indeterminate, "moving");
    QTEST(c.actions, "actions");
    QTEST(c.barColor, "bar");
    QVERIFY(c.progress >= 0 && c.progress <= 1);
  }

  void seeDownloadOpensTheTab() {
    seed({});
    DownloadOverlayController panel;
    int pops = 0;
    // Throws on purpose: even when going back to the first screen fails, the request for the
    // downloads tab still has to be made.
    panel.popToFirst = [&pops]() {
      ++pops;
      throw std::runtime_error("no stack");
    };
    std::optional<int> asked;
    // The tab request outlives this test. Its connection is tied to this object, which is
    // destroyed before `asked`, so the lambda cannot write to a variable that is gone.
    QObject context;
    QObject::connect(&LauncherNav::goToTab(), &TabRequest::changed, &context,
                     [&]() { asked = LauncherNav::goToTab().value(); });
    panel.goDownloads();
    QCOMPARE(pops, 1);
    // 4 is the number under which the launcher is asked for the downloads tab.
    QCOMPARE(asked, std::optional<int>(4));
  }
};

QTEST_MAIN(TestDownloadScreens)
#include "tst_download_screens.moc"
