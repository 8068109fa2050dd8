// The player's session: choosing and opening servers, engines handed over
// and freed, tracks, local files with their subtitles and the window's modes.
#include "repo/player/player_fixture.h"

#include "repo/player/player_session.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimer>

#include <QCoroSignal>

#include <functional>
#include <vector>

class TestPlayerSession : public PlayerFixture {
  Q_OBJECT

 private slots:
  void initTestCase() { setUpFixture(); }
  void init() { initFixture(); }
  void cleanup() { cleanupFixture(); }

  void choosesServerByLanguage_data() {
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QStringList>("languages");  // "-" for none
    QTest::addColumn<int>("chosen");
    QTest::newRow("es finds es-MX after en") << "es" << QStringList{"en", "es-MX"} << 1;
    QTest::newRow("es-419 finds es") << "es-419" << QStringList{"en", "es"} << 1;
    QTest::newRow("no language matches any") << "es" << QStringList{"-", "es"} << 0;
    QTest::newRow("no preference takes the first") << "" << QStringList{"en", "es"} << 0;
  }

  void choosesServerByLanguage() {
    QFETCH(QString, preferred);
    QFETCH(QStringList, languages);
    QFETCH(int, chosen);
    QList<StreamServer> list;
    for (int i = 0; i < languages.size(); ++i)
      list << server(at("main.mp4?s=%1").arg(i), QStringLiteral("S%1").arg(i),
                     languages[i] == "-" ? std::nullopt : std::optional<QString>(languages[i]));
    PlayerArgs a = film();
    a.preferredLanguage = preferred;
    auto p = started(a, list);
    QVERIFY(waitPlaying(*p));
    QCOMPARE(p->session().serverIndex(), chosen);
    QCOMPARE(p->session().serverCount(), languages.size());
    QTRY_COMPARE(p->session().audioTracks().size(), 2);  // "auto" and "no" left out
    QCOMPARE(p->session().subtitleTracks().size(), 1);
  }

  // The chosen server alone is opened: a 404 or a file: URL stays with its
  // error and the next server is never asked for; the user's pick plays.
  void failedServerStaysUntilTheUserPicksAnother() {
    test::LogCapture log;
    http_->clearRequests();
    auto p = started(film(), {server(at("missing.mp4?token=secreto"), "404"),
                              server(at("hls/index.m3u8"), "hls")});
    QTRY_VERIFY_WITH_TIMEOUT(!p->session().error().isEmpty(), 15000);
    QVERIFY2(p->session().error().startsWith("No se pudo abrir el stream: "),
             qPrintable(p->session().error()));
    QCOMPARE(p->session().serverIndex(), 0);
    QTest::qWait(300);
    QVERIFY(!p->session().player());
    QVERIFY(http_->requestsFor("/index.m3u8").isEmpty());
    QCOMPARE(log.count("[Player] open failed: "), 1);
    QVERIFY(!log.text().contains("secreto"));
    p->session().openServerAt(1);
    QVERIFY(waitPlaying(*p));
    QCOMPARE(p->session().error(), QString());
    QCOMPARE(p->session().serverIndex(), 1);
    QVERIFY(log.contains("hls=true url=" + at("hls/index.m3u8")));
    QVERIFY(!p->session().player()->protocolWhitelist().contains("file"));

    auto file = started(
        film(), {server(QUrl::fromLocalFile(media_.path() + "/main.mp4").toString(), "file"),
                 server(at("main.mp4"), "web")});
    QTRY_VERIFY(!file->session().error().isEmpty());
    QVERIFY(file->session().error().startsWith("No se pudo abrir el stream: "));
    QCOMPARE(file->session().serverIndex(), 0);
    QVERIFY(!file->session().player());

    auto none = started(film(), {});
    QTRY_COMPARE(none->session().error(),
                 QStringLiteral("No se encontraron servidores ni streams"));
  }

  // The engine is offered to the surface from its creation; a server picked
  // while another still opens takes over: the first engine goes and the new
  // open keeps its events.
  void serverPickedWhileOpeningTakesOver() {
    http_->clearRequests();
    auto p = started(film(), {server(at("hang.mp4"), "A"), server(at("main.mp4"), "B"),
                              server(at("hls/index.m3u8"), "C")});
    QTRY_VERIFY(!http_->requestsFor("/hang.mp4").isEmpty());
    QPointer<VideoEngine> first = p->session().surfaceEngine();
    QVERIFY(first);
    QVERIFY(!p->session().player());
    p->session().openServerAt(1);
    QVERIFY(p->session().surfaceEngine() && p->session().surfaceEngine() != first);
    QTRY_VERIFY(!first);
    QVERIFY(waitPlaying(*p));
    QCOMPARE(p->session().player(), p->session().surfaceEngine());
    QCOMPARE(p->session().serverIndex(), 1);
    QTRY_VERIFY(p->playback().position() > 0);
    QTest::qWait(300);
    QCOMPARE(p->session().serverIndex(), 1);
    QCOMPARE(VideoEngine::liveCores(), 1);
    QVERIFY(http_->requestsFor("/index.m3u8").isEmpty());
  }

  // The addon's answer once the gate fires; a function of its own, since the
  // page (and the lambda that called it) may be gone by then.
  static QCoro::Task<QList<StreamServer>> gated(std::shared_ptr<QTimer> gate,
                                                QList<StreamServer> list,
                                                std::shared_ptr<int> asked) {
    ++*asked;
    co_await qCoro(gate.get(), &QTimer::timeout);
    co_return list;
  }

  // The engine is made while the addon is asked for servers and offered to
  // the surface then; the chosen server plays in it, and without a server
  // (or a page closed meanwhile) it goes.
  void engineMadeWhileTheAddonAnswers_data() {
    QTest::addColumn<QString>("answer");  // "server", "none" or "closed"
    QTest::newRow("a server plays in it") << "server";
    QTest::newRow("no server: it goes") << "none";
    QTest::newRow("page closed first: it goes") << "closed";
  }

  void engineMadeWhileTheAddonAnswers() {
    QFETCH(QString, answer);
    auto gate = std::make_shared<QTimer>();
    gate->setSingleShot(true);
    QList<StreamServer> list;
    if (answer != "none") list << server(at("main.mp4"), "A");
    auto asked = std::make_shared<int>(0);
    auto p = bare(film());
    p->setStreamSource(
        [gate, list, asked](InstalledRepo, QString, QString, std::optional<qint64>,
                            std::optional<qint64>) { return gated(gate, list, asked); });
    giveWakeLock(*p);
    p->start();
    QTRY_COMPARE(*asked, 1);
    QPointer<VideoEngine> early = p->session().surfaceEngine();
    QVERIFY(early);
    QVERIFY(!p->session().player());
    QCOMPARE(VideoEngine::liveCores(), 1);
    if (answer == "closed") p.reset();
    gate->start(0);
    if (answer == "server") {
      QVERIFY(waitPlaying(*p));
      QCOMPARE(p->session().player(), early.data());
      QCOMPARE(p->session().surfaceEngine(), early.data());
      QCOMPARE(VideoEngine::liveCores(), 1);
      return;
    }
    if (p) {
      QTRY_COMPARE(p->session().error(), QStringLiteral("No se encontraron servidores ni streams"));
      QVERIFY(!p->session().surfaceEngine());
    }
    QTRY_VERIFY(!early);
    QTRY_COMPARE(VideoEngine::liveCores(), 0);
  }

  // Pages closed while opening, while seeking and while playing leave nothing behind.
  void closingFreesTheEngine() {
    auto cycle = [&](int mode) {
      auto p = started(film(), {server(at(mode == 0 ? "hang.mp4" : "main.mp4"), "A")});
      if (mode == 0) {
        QTest::qWait(50);
      } else {
        QVERIFY(waitPlaying(*p));
        if (mode == 1) p->commands().seekBy(5000);
      }
    };
    // Idle threads of the store's writes end soon instead of after 30 s, so
    // the count shows only what the pages leave.
    QThreadPool::globalInstance()->setExpiryTimeout(500);
    cycle(2);
    VideoEngine::waitForDestroyedCores();
    QTest::qWait(200);
    const int threads = threadCount(), fds = fdCount();
    for (int i = 0; i < 20; ++i) cycle(i % 3);
    QTRY_COMPARE(VideoEngine::liveCores(), 0);
    VideoEngine::waitForDestroyedCores();
    QTRY_VERIFY2_WITH_TIMEOUT(threadCount() <= threads && fdCount() <= fds,
                              qPrintable(QStringLiteral("threads %1/%2 fds %3/%4")
                                             .arg(threadCount())
                                             .arg(threads)
                                             .arg(fdCount())
                                             .arg(fds)),
                              10000);
  }

  // The tracks panel: the mark moves once the engine has switched; an
  // external file and a video track exclude each other; a file loaded from
  // outside is listed once.
  void trackChoices() {
    test::LogCapture log;
    StreamServer s = server(at("main.mp4"), "A");
    ExternalSubtitle ext;
    ext.lang = "es";
    ext.label = "Externo";
    ext.url = at("subs.srt");
    ExternalSubtitle broken;
    broken.label = "Roto";
    broken.url = at("missing.srt");
    s.subtitles = {ext, broken};
    auto p = started(film(), {s});
    QVERIFY(waitPlaying(*p));
    QTRY_COMPARE(p->session().audioRows().size(), 2);
    QVERIFY(p->session().hasTracks());
    const QString second = p->session().audioRows()[1].toMap()["id"].toString();
    p->session().chooseAudio(second);
    QTRY_VERIFY(p->session().audioRows()[1].toMap()["selected"].toBool());

    auto rows = [&p] {
      QStringList out;
      for (const QVariant& v : p->session().subtitleRows())
        out << v.toMap()["title"].toString() + (v.toMap()["selected"].toBool() ? "*" : "");
      return out;
    };
    p->session().chooseExternal(0);
    QTRY_COMPARE(p->session().externalSubUrl(), ext.url);
    QVERIFY(rows().contains("Externo*"));
    QCOMPARE(rows().filter("*").size(), 1);
    // The engine lists the file it loaded too; the panel only as its own
    // external row: off, the stream's track, the two external rows.
    QTRY_COMPARE(p->session().player()->subtitleTracks().size(), 4);
    QTRY_COMPARE(rows(), QStringList({"Desactivados", "spa", "Externo*", "Roto"}));
    p->session().chooseExternal(1);
    QTRY_VERIFY(log.contains("[Player] external sub: "));
    QCOMPARE(p->session().externalSubUrl(), ext.url);
    const QString track = p->session().subtitleTracks().first().id;
    p->session().chooseSubtitle(track);
    QTRY_COMPARE(p->session().externalSubUrl(), QString());
    QCOMPARE(p->session().subtitleTrack().id, track);
    QCOMPARE(rows().filter("*").size(), 1);
    p->session().subtitlesOff();
    QTRY_COMPARE(rows().first(), QStringLiteral("Desactivados*"));
  }

  void localFileWithScannedSubtitles() {
    QTemporaryDir folder;
    QVERIFY(QFile::copy(media_.path() + "/main.mp4", folder.path() + "/video.mp4"));
    for (const char* name : {"pelicula.es.srt", "movie.srt", "notes.srt.srt", "readme.txt"})
      QVERIFY(test::writeText(folder.path() + "/" + name,
                              "1\n00:00:00,000 --> 00:00:05,000\nHola\n\n"));
    DownloadItem d;
    d.repoId = "repo.a";
    d.contentId = "tt1";
    d.title = "Película";
    d.status = DownloadStatus::completed;
    d.localPath = "/old/place/video.mp4";  // moved since: found by its name
    SubtitleDownload s;
    s.lang = "es";
    s.label = "Español";
    s.localPath = QString(folder.path() + "/Pelicula.ES.srt").replace('/', '\\');
    d.subtitles << s;
    SubtitleDownload noPath;
    noPath.lang = "en";
    d.subtitles << noPath;
    downloads_ << d;

    PlayerArgs a = film();
    a.localPath = "  " + folder.path() + "/video.mp4 ";
    bool asked = false;
    auto p = bare(a);
    giveWakeLock(*p);
    p->setStreamSource([&asked](InstalledRepo, QString, QString, std::optional<qint64>,
                                std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> {
      asked = true;
      co_return {};
    });
    p->start();
    QVERIFY(waitPlaying(*p));
    QVERIFY(!asked);
    QCOMPARE(p->session().serverCount(), 0);
    QVERIFY(p->session().player()->isLocalFile());
    QStringList got;
    for (const auto& e : p->session().externalSubs()) got << e.lang + "|" + e.label;
    QCOMPARE(got, QStringList({"es|Español", "vie|Subtítulos (VIE)", "und|notes.srt"}));
    QVERIFY(p->session().externalSubs()[1].url.startsWith("file:///"));

    // A blank localPath fetches servers.
    PlayerArgs blank = film();
    blank.localPath = "   ";
    auto b = started(blank, {});
    QTRY_COMPARE(b->session().error(), QStringLiteral("No se encontraron servidores ni streams"));
  }

  void windowModesOnTheChannel() {
    wm_->answer("getBounds", QVariantMap{{"x", 10}, {"y", 20}, {"width", 1000}, {"height", 600}});
    auto p = bare(film());
    giveWakeLock(*p);
    p->setStreamSource(
        [](InstalledRepo, QString, QString, std::optional<qint64>,
           std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> { co_return {}; });
    p->start();
    p->session().toggleFullscreen();
    QTRY_VERIFY(p->session().fullscreen());
    QCOMPARE(wm_->calls().last().second.toMap().value("isFullScreen").toBool(), true);
    p->session().togglePip();
    QTRY_VERIFY(p->session().pip());
    QVERIFY(!p->session().fullscreen());
    QStringList after = wm_->methods().mid(1);
    QCOMPARE(after, QStringList({"getBounds", "setFullScreen", "setAlwaysOnTop", "setMinimumSize",
                                 "setSize", "setAlignment"}));
    QCOMPARE(wm_->calls()[5].second.toMap(), QVariantMap({{"width", 420}, {"height", 260}}));
    // Closing the page in picture-in-picture gives the window back its bounds.
    p.reset();
    QTRY_VERIFY(wm_->methods().contains("setBounds"));
    QCOMPARE(wm_->calls().last().second.toMap().value("width").toInt(), 1000);
    QCOMPARE(wm_->calls()[wm_->calls().size() - 2].second.toMap(),
             QVariantMap({{"width", 800}, {"height", 500}}));

    wm_->fail("setSize", "unavailable");
    auto q = bare(film());
    q->session().togglePip();
    QTRY_COMPARE(q->commands().hudText(), QStringLiteral("PiP no disponible en esta plataforma"));
    QVERIFY(!q->session().pip());
  }
};

QTEST_GUILESS_MAIN(TestPlayerSession)
#include "tst_player_session.moc"
