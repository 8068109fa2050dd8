// The live tab's controller without a window: categories from the live
// addon in the real script runtime over the loopback server, channel pages,
// and the inline preview in the real libmpv playing an ffmpeg-made HLS stream.
#include "repo/live_fixture.h"
#include "support/log_capture.h"

#include "platform/video/video_engine.h"
#include "repo/player/stream_request.h"
#include "repo/repo_live_page.h"
#include "repo/repo_main_home.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace zeb;
using namespace zeb::test;

namespace {

const QString kUa =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0.0.0 Safari/537.36";

// Two categories paged through getCatalog, and one that carries its channels.
const QByteArray kHome = R"([
  {"id":"news","title":"Noticias","catalogId":"c-news"},
  {"id":"sport","title":"Deportes","catalogId":"c-sport"},
  {"id":"kids","title":"Infantil TV","items":[
     {"id":"k1","title":"Kids Uno","type":"channel","logo":"nolink.png"},
     {"id":"k2","title":"Kids Dos","type":"","currentProgram":"Dibujos"}]}
])";

QStringList titles(const QList<HomeRow>& rows) {
  QStringList out;
  for (const HomeRow& r : rows) out << r.title;
  return out;
}

}  // namespace

class TestRepoLivePage : public QObject {
  Q_OBJECT
  QTemporaryDir media_;
  std::optional<LogCapture> log_;
  QList<LivePlayerArgs> opened_;
  QList<QObject*> pages_;

  std::unique_ptr<RepoLiveController> tab(LiveFixture& lf) {
    auto c = std::make_unique<RepoLiveController>(lf.f.ctx, "tv", &lf.library);
    c->setPlayerOpener([this](LivePlayerArgs a) -> QObject* {
      opened_ << a;
      pages_ << new QObject;
      return pages_.last();
    });
    return c;
  }
  static void pageBy(LiveFixture& lf, int perPage = 3, int pages = 2) {
    lf.catalog = [perPage, pages](const QString& catalog, int page) {
      // A category with channels of its own has no catalogue here.
      if (!catalog.startsWith("c-")) return HttpTestResponse::text(channelPage({}, false));
      return HttpTestResponse::text(channelPage(
          channelMaps(perPage, catalog.mid(2, 1), (page - 1) * perPage + 1), page < pages));
    };
  }
  static bool previewPlaying(RepoLiveController& c, int ms = 15000) {
    QDeadlineTimer d(ms);
    while (!d.hasExpired() && !(c.preview() && c.preview()->playing() && !c.previewLoading()))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return c.preview() && c.preview()->playing();
  }

 private slots:
  void initTestCase() {
    log_.emplace();
    QString out;
    QVERIFY2(makeTestMedia(media_.path(), &out), qPrintable(out));
  }
  void cleanupTestCase() { log_.reset(); }
  void init() {
    log_->clear();
    opened_.clear();
  }
  void cleanup() {
    qDeleteAll(pages_);
    pages_.clear();
    QTRY_COMPARE_WITH_TIMEOUT(VideoEngine::liveCores(), 0, 10000);
    VideoEngine::waitForDestroyedCores();
  }

  void categoriesAndFavourites_data() {
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QStringList>("favourites");
    QTest::addColumn<QStringList>("categories");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("catalogCalls");
    QTest::newRow("nothing at all")
        << QByteArray("[]") << QStringList() << QStringList() << "Canales"
        << "" << 0;
    QTest::newRow("categories only")
        << kHome << QStringList() << QStringList{"Noticias", "Deportes", "Infantil TV"}
        << "3 canales"
        << "n1" << 1;
    // Favourites come first and list without a request; one the categories
    // no longer carry is made from its record.
    QTest::newRow("favourites first")
        << kHome << QStringList{"gone", "k2"}
        << QStringList{"Favoritos", "Noticias", "Deportes", "Infantil TV"} << "2 canales"
        << "k2" << 0;
  }
  void categoriesAndFavourites() {
    QFETCH(QByteArray, home);
    QFETCH(QStringList, favourites);
    QFETCH(QStringList, categories);
    QFETCH(QString, heading);
    QFETCH(QString, selected);
    QFETCH(int, catalogCalls);
    LiveFixture lf(media_.path());
    lf.home = home;
    pageBy(lf, 3, 1);
    for (const QString& id : favourites) lf.favourite(id, "Fav " + id, "");
    auto c = tab(lf);
    QTRY_VERIFY(!c->loading());
    QTRY_VERIFY(!c->channelsLoading());
    QCOMPARE(titles(c->withFavorites()), categories);
    QCOMPARE(c->categories()->count(), categories.size());
    QTRY_COMPARE(c->channelsHeading(), heading);
    QCOMPARE(c->selected() ? c->selected()->id : QString(), selected);
    QCOMPARE(lf.f.callsOf("getCatalog").size(), catalogCalls);
    if (selected.isEmpty()) {
      QVERIFY(!c->hasSelection());
      QVERIFY(lf.f.callsOf("getStreams").isEmpty());
    } else {
      // The first channel previews by itself.
      QTRY_COMPARE(lf.f.callsOf("getStreams").size(), 1);
      QCOMPARE(lf.f.callsOf("getStreams").first().args.value(0).toString(), selected);
      QTRY_VERIFY(c->preview() || !c->previewError().isEmpty());
    }
    if (favourites.contains("gone")) {
      // Newest first; the made-up record takes the stored title and "channel".
      QCOMPARE(ids(c->withFavorites().first().items), (QStringList{"k2", "gone"}));
      QCOMPARE(c->withFavorites().first().items.at(1).type, "channel");
      QCOMPARE(c->withFavorites().first().items.at(0).title, "Kids Dos");
    }
  }

  void loadFailureOffersRetry() {
    LiveFixture lf(media_.path());
    lf.install(R"({"id":"tv","name":"TV","version":"1"})", "this is not javascript (");
    auto c = tab(lf);
    QTRY_VERIFY(!c->loading());
    QVERIFY2(c->errorText().contains("addon JS"), qPrintable(c->errorText()));
    QVERIFY(c->categories()->count() == 0);
  }

  // An empty first page that promises more keeps paging open; a page that
  // repeats channels adds only the new ones; an empty later page ends it.
  void paging() {
    LiveFixture lf(media_.path());
    lf.home = kHome;
    lf.catalog = [](const QString&, int page) {
      switch (page) {
        case 1:
          return HttpTestResponse::text(channelPage({}, true));
        case 2:
          return HttpTestResponse::text(channelPage(channelMaps(3, "n"), true));
        case 3:
          return HttpTestResponse::text(channelPage(channelMaps(3, "n", 2), true));
        default:
          return HttpTestResponse::text(channelPage({}, true));
      }
    };
    auto c = tab(lf);
    QTRY_COMPARE(c->lastPage(), 1);
    QTRY_VERIFY(!c->channelsLoading());
    QVERIFY(c->hasMoreChannels());
    QVERIFY(!c->hasSelection());
    c->onChannelScroll(0, 500);  // far from the end: nothing
    QTest::qWait(100);
    QCOMPARE(lf.f.callsOf("getCatalog").size(), 1);
    for (int page = 2; page <= 4; ++page) {
      c->onChannelScroll(400, 500);
      QTRY_COMPARE(c->lastPage(), page);
      QTRY_VERIFY(!c->channelsLoading());
    }
    QCOMPARE(ids(c->channelList()), (QStringList{"n1", "n2", "n3", "n4"}));
    QVERIFY(!c->hasMoreChannels());
    QCOMPARE(c->selected()->id, "n1");
    c->onChannelScroll(400, 500);
    QTest::qWait(100);
    QCOMPARE(lf.f.callsOf("getCatalog").size(), 4);
  }

  // The page of a category left while it loads is dropped.
  void categoryChangeDropsOlderPage() {
    LiveFixture lf(media_.path());
    lf.home = kHome;
    lf.catalog = [](const QString& catalog, int) {
      if (!catalog.startsWith("c-")) return HttpTestResponse::text(channelPage({}, false));
      HttpTestResponse r =
          HttpTestResponse::text(channelPage(channelMaps(3, catalog.mid(2, 1)), false));
      if (catalog == "c-news") r.delayBeforeHeadMs = 500;
      return r;
    };
    auto c = tab(lf);
    QTRY_VERIFY(c->channelsLoading());
    c->selectCategory(1);
    QTRY_VERIFY(!c->channelsLoading());
    QTest::qWait(700);
    QCOMPARE(ids(c->channelList()), (QStringList{"s1", "s2", "s3"}));
    QCOMPARE(c->categoryIndex(), 1);
    c->selectCategory(1);  // the same category again, with channels: nothing
    QCOMPARE(lf.f.callsOf("getCatalog").size(), 2);
    // A category carrying its channels still asks for its first page.
    c->selectCategory(2);
    QTRY_COMPARE(ids(c->channelList()), (QStringList{"k1", "k2"}));
  }

  // Selecting B while A's sources load never plays A; the preview switches
  // channel, keeps a channel chosen again, and frees its engine each time.
  void previewFollowsTheLastChoice() {
    LiveFixture lf(media_.path());
    lf.home = kHome;
    pageBy(lf, 3, 1);
    lf.streams = [&lf](const QString& id) {
      HttpTestResponse r = HttpTestResponse::text(lf.source(id));
      if (id == "n2") r.delayBeforeHeadMs = 600;
      return r;
    };
    auto c = tab(lf);
    QVERIFY(previewPlaying(*c));
    QCOMPARE(c->previewId(), "n1");
    QPointer<VideoEngine> first = c->preview();

    c->selectChannel(1);  // slow sources
    c->selectChannel(2);
    QTRY_COMPARE(lf.f.callsOf("getStreams").size(), 3);
    QVERIFY(previewPlaying(*c));
    QTest::qWait(300);
    QCOMPARE(c->previewId(), "n3");
    QCOMPARE(lf.streamRequests().filter("n2").size(), 0);
    QTRY_VERIFY(!first);  // the first channel's engine is gone
    QTRY_COMPARE(VideoEngine::liveCores(), 1);

    QPointer<VideoEngine> third = c->preview();
    c->selectChannel(2);
    QTest::qWait(100);
    QCOMPARE(c->preview(), third.data());
    QCOMPARE(lf.f.callsOf("getStreams").size(), 3);
    QCOMPARE(c->positionText(), "CH 3/3");

    // The stream request carries the default user agent.
    bool sawUa = false;
    for (const HttpTestRequest& r : lf.f.server.requests())
      if (r.path.contains("index.m3u8?ch=n3")) sawUa = r.header("User-Agent") == kUa.toUtf8();
    QVERIFY(sawUa);
  }

  void previewFailures_data() {
    QTest::addColumn<QByteArray>("sources");
    QTest::addColumn<QString>("error");
    QTest::newRow("no source") << QByteArray("[]") << "Sin fuente";
    QTest::newRow("not a web address")
        << QByteArray("[{\"url\":\"file:///etc/passwd\"}]") << "solo se abren enlaces http";
    QTest::newRow("missing stream") << QByteArray(R"([{"url":"BASE/none.m3u8"}])") << "";
  }
  void previewFailures() {
    QFETCH(QByteArray, sources);
    QFETCH(QString, error);
    LiveFixture lf(media_.path());
    lf.home = kHome;
    pageBy(lf, 2, 1);
    const QByteArray base = lf.f.server.base().toUtf8();
    lf.streams = [sources, base](const QString&) {
      return HttpTestResponse::text(QByteArray(sources).replace("BASE", base));
    };
    auto c = tab(lf);
    QTRY_VERIFY_WITH_TIMEOUT(!c->previewError().isEmpty(), 15000);
    QVERIFY(!c->previewLoading());
    QVERIFY(!c->preview());
    QVERIFY2(c->previewError().contains(error), qPrintable(c->previewError()));
    // The buttons stay usable.
    c->toggleFav();
    QTRY_VERIFY(c->favorite());
  }

  void userAgent_data() {
    QTest::addColumn<QStringList>("given");  // name=value
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("none: the default")
        << QStringList{"Referer=r"} << QStringList{"Referer=r", "User-Agent=UA"};
    QTest::newRow("its own kept") << QStringList{"User-Agent=mine"}
                                  << QStringList{"User-Agent=mine"};
    QTest::newRow("any letter case counts")
        << QStringList{"user-agent=mine"} << QStringList{"user-agent=mine"};
  }
  void userAgent() {
    QFETCH(QStringList, given);
    QFETCH(QStringList, sent);
    QMap<QString, QString> in;
    for (const QString& kv : given) in.insert(kv.section('=', 0, 0), kv.section('=', 1));
    QStringList out;
    const QMap<QString, QString> h = withUserAgent(in, "UA");
    for (auto it = h.cbegin(); it != h.cend(); ++it) out << it.key() + "=" + it.value();
    QCOMPARE(out, sent);
  }

  // The selected category is kept by id when "Favoritos" comes and goes;
  // favourites keep the channel's title and "channel" for an empty type.
  void favouriteToggling() {
    LiveFixture lf(media_.path());
    lf.home = kHome;
    pageBy(lf, 2, 1);
    auto c = tab(lf);
    QTRY_VERIFY(c->hasSelection());
    c->selectCategory(2);
    QTRY_COMPARE(ids(c->channelList()), (QStringList{"k1", "k2"}));
    c->selectChannel(1);
    QVERIFY(!c->favorite());
    c->toggleFav();
    QTRY_VERIFY(c->favorite());
    const FavoriteEntry fav = lf.library.favorites("tv").first();
    QCOMPARE(fav.type, "channel");
    QCOMPARE(fav.title, "Kids Dos");
    QCOMPARE(c->withFavorites().first().title, "Favoritos");
    QCOMPARE(c->categoryIndex(), 3);  // still "Infantil TV"
    QCOMPARE(ids(c->channelList()), (QStringList{"k1", "k2"}));
    c->toggleFav();
    QTRY_VERIFY(!c->favorite());
    QCOMPARE(c->categoryIndex(), 2);
    QCOMPARE(c->categories()->count(), 3);
  }

  // The full-window player gets the category list as drawn, the tab's
  // channels in place of the category's own, and the programme in its
  // title; the preview is released while it is open and comes back after.
  void openFullHandsOver() {
    LiveFixture lf(media_.path());
    lf.home = kHome;
    pageBy(lf, 2, 1);
    lf.favourite("n1", "News Uno");
    auto c = tab(lf);
    QTRY_VERIFY(c->hasSelection());
    c->selectCategory(3);  // Infantil TV
    QTRY_COMPARE(ids(c->channelList()), (QStringList{"k1", "k2"}));
    c->selectChannel(1);
    QVERIFY(previewPlaying(*c));
    c->openFull();
    QCOMPARE(opened_.size(), 1);
    const LivePlayerArgs a = opened_.first();
    QCOMPARE(a.title, "Kids Dos · Dibujos");
    QCOMPARE(a.channelTitle, "Kids Dos");
    QCOMPARE(a.contentId, "k2");
    QCOMPARE(a.repoId, "tv");
    QCOMPARE(titles(a.categories),
             (QStringList{"Favoritos", "Noticias", "Deportes", "Infantil TV"}));
    QCOMPARE(a.catIndex, 3);
    QCOMPARE(a.channelIndex, 1);
    QCOMPARE(ids(a.categories.at(3).items), (QStringList{"k1", "k2"}));
    QVERIFY(a.servers.isEmpty());
    QVERIFY(!c->preview());
    QTRY_COMPARE(VideoEngine::liveCores(), 0);

    delete pages_.takeFirst();  // the player closes
    QVERIFY(previewPlaying(*c));
    QCOMPARE(c->previewId(), "k2");
  }

  // The preview plays only while the live tab is the shell's shown page.
  void pausesWhileHidden() {
    LiveFixture lf(media_.path(),
                   R"({"id":"tv","name":"TV","version":"1","tabs":["live","home"]})");
    lf.home = kHome;
    pageBy(lf, 2, 1);
    RepoMainHomeController shell(lf.f.ctx, "tv", lf.f.clock);
    RepoLiveController* live = shell.live();
    QVERIFY(live);
    QVERIFY(previewPlaying(*live));
    shell.goToId("search");
    QVERIFY(!live->preview());
    QTRY_COMPARE(VideoEngine::liveCores(), 0);
    shell.goToId("live");
    QVERIFY(previewPlaying(*live));
    shell.setCovered(true);
    QVERIFY(!live->preview());
    live->selectChannel(1);  // chosen while hidden: nothing plays
    QTest::qWait(300);
    QVERIFY(!live->preview());
    shell.setCovered(false);
    QVERIFY(previewPlaying(*live));
    QCOMPARE(live->previewId(), "n2");
  }

  void initialsAndPictures_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("initials");
    QTest::newRow("two words") << "  canal   uno  extra"
                               << "CU";
    QTest::newRow("one word") << "deportes"
                              << "D";
    QTest::newRow("empty") << "   "
                           << "?";
  }
  void initialsAndPictures() {
    QFETCH(QString, title);
    QFETCH(QString, initials);
    QCOMPARE(RepoLiveController::initials(title), initials);
    QCOMPARE(RepoLiveController::thumbUrl("logo.png"), QString());
    QCOMPARE(RepoLiveController::thumbUrl(QString()), QString());
    QVERIFY(!RepoLiveController::thumbUrl("http://127.0.0.1/a.png").isEmpty());
  }
};

QTEST_MAIN(TestRepoLivePage)
#include "tst_repo_live_page.moc"
