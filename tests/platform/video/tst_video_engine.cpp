// The video engine against the real libmpv, with media made by ffmpeg and
// served from 127.0.0.1. No picture is drawn here (vo and ao "null").
#include "support/http_test_server.h"
#include "platform/video/test_media.h"

#include "core/errors.h"
#include "platform/video/video_engine.h"
#include "support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace zeb;
using zeb::test::runTask;

namespace {

// A file of the served folder by its path below it.
QString at(const zeb::test::HttpTestServer& server, const QString& path) {
  return server.base() + "/" + path;
}

// Accepts the request and never answers.
zeb::test::HttpTestResponse hangs() {
  zeb::test::HttpTestResponse r;
  r.neverAnswer = true;
  return r;
}

// The configuration the players pass; "file" is in it on purpose.
VideoEngineConfig playerConfig(bool local = false) {
  VideoEngineConfig c;
  c.title = QStringLiteral("ZEB Nimo");
  c.bufferBytes = 32 * 1024 * 1024;
  c.logLevel = QStringLiteral("error");
  c.protocolWhitelist = {"udp", "rtp", "tcp", "tls", "data", "file", "http", "https", "crypto"};
  c.localFile = local;
  return c;
}

// Leaves out the two dot entries. The leak test takes this count of /proc/self/fd before and after
// its rounds and compares the two, so the absolute number does not matter.
int countEntries(const QString& dir) {
  return QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

// "Threads:" is 8 characters long, so mid(8) leaves the blank and the number, which trimmed()
// cleans for toInt(). Returns -1 when the file does not open or has no such line.
int threadCount() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
  return -1;
}

// True only for an exception of type E or one derived from it. An exception of another type is
// swallowed and gives false, just as when nothing is thrown, so the check fails in both cases.
template <typename E, typename F>
bool throws(F&& f) {
  try {
    f();
  } catch (const E&) {
    return true;
  } catch (...) {
  }
  return false;
}
// The expression runs inside a lambda that captures by reference, so it can use the test's locals.
// A comma outside parentheses would split the macro's arguments.
#define VERIFY_THROWS(E, expr) QVERIFY(throws<E>([&] { expr; }))

QStringList ids(const QList<VideoTrack>& tracks) {
  QStringList out;
  for (const auto& t : tracks) out << t.id;
  return out;
}

// How an open the test leaves pending ended.
struct OpenEnd {
  bool done = false;
  QString error;
};

// The url is taken by value because the coroutine goes on after the caller's temporary string is
// gone. What end points to must outlive the coroutine. Only zeb::Error is recorded: after any
// other exception done stays false and the waiting test runs into its timeout.
QCoro::Task<void> openAndRecord(VideoEngine* engine, QString url, OpenEnd* end) {
  try {
    auto opening = engine->open(url, QMap<QString, QString>(), true);
    co_await opening;
  } catch (const zeb::Error& ex) {
    end->error = ex.message();
  }
  // Set last, on success as well as on error, so a test that sees done can read the final error
  // text.
  end->done = true;
}

}  // namespace

class TestVideoEngine : public QObject {
  Q_OBJECT

  QTemporaryDir m_dir;
  // One server for all tests, so its request log carries over from test to test. Declared after
  // m_dir and therefore destroyed first, while the folder it serves still exists.
  std::unique_ptr<test::HttpTestServer> m_server;

  // The null audio output is set before the engine is handed out, so no open can come earlier and
  // playback needs no sound device.
  std::unique_ptr<VideoEngine> makeEngine(bool local = false) {
    auto e = std::make_unique<VideoEngine>(playerConfig(local));
    runTask(e->writeProperty(QStringLiteral("ao"), QStringLiteral("null")));
    return e;
  }

 private slots:
  // The media must exist before anything opens it. If a check fails here, Qt Test runs none of the
  // test functions, so they may rely on the files and the server.
  void initTestCase() {
    QVERIFY(m_dir.isValid());
    QString log;
    QVERIFY2(test::makeTestMedia(m_dir.path(), &log), qPrintable(log));
    m_server = std::make_unique<test::HttpTestServer>();
    m_server->serveFolder(m_dir.path());
    m_server->route("/hang", hangs());
    QVERIFY(m_server->listen());
  }

  void playsAndReportsProgress() {
    auto e = makeEngine();
    // The spies are connected before the open, or the signals sent while opening would be missed.
    QSignalSpy playing(e.get(), &VideoEngine::playingChanged);
    QSignalSpy buffering(e.get(), &VideoEngine::bufferingChanged);
    QSignalSpy tracks(e.get(), &VideoEngine::tracksChanged);
    runTask(e->open(at(*m_server, "main.mp4"), {}, true));
    QTRY_VERIFY(e->playing());
    QVERIFY(playing.count() >= 1);
    // Times are in milliseconds: a reported 10050 is 50 off the ten seconds of the file and
    // passes, 10100 does not.
    QTRY_COMPARE_WITH_TIMEOUT(qAbs(e->duration() - 10000) < 100, true, 5000);
    // Progress is measured from here, because the waits above have already let an unknown amount
    // of playback go by.
    const qint64 start = e->position();
    QTRY_VERIFY_WITH_TIMEOUT(e->position() > start + 500, 5000);
    QTRY_VERIFY(e->bufferedPosition() > e->position());
    QVERIFY(!e->buffering());
    QVERIFY(buffering.count() >= 2);  // on while opening, off once playing
    QVERIFY(tracks.count() >= 1);

    // Both lists start with the entries "auto" and "no", so the file's own tracks begin at index
    // 2. Comparing the ids first also guards the indexing below, since a failed QCOMPARE leaves
    // the test.
    QCOMPARE(ids(e->audioTracks()), QStringList({"auto", "no", "1", "2"}));
    QCOMPARE(e->audioTracks()[2].language, QStringLiteral("spa"));
    QCOMPARE(e->audioTracks()[3].language, QStringLiteral("eng"));
    QCOMPARE(ids(e->subtitleTracks()), QStringList({"auto", "no", "1"}));
    QCOMPARE(e->subtitleTracks()[2].language, QStringLiteral("spa"));
    // Without a selection the current track is the real one in use, "1", and not the entry "auto".
    QCOMPARE(e->currentAudioTrack().id, QStringLiteral("1"));
  }

  void pauseSeekAndControls() {
    auto e = makeEngine();
    runTask(e->open(at(*m_server, "main.mp4"), {}, false));
    QVERIFY(!e->playing());
    // Gives a wrongly running playback time to pass the 100 ms checked next.
    QTest::qWait(300);
    QVERIFY(e->position() < 100);  // opened paused: it does not run

    QSignalSpy restart(e.get(), &VideoEngine::positionChanged);
    runTask(e->seek(6000));
    // Completed means playback restarted there, not merely asked for.
    QVERIFY2(qAbs(e->position() - 6000) < 100, qPrintable(QString::number(e->position())));

    runTask(e->play());
    QTRY_VERIFY(e->playing());
    // 300 ms past the seek target, which the position reaches only if playback really runs on from
    // there.
    QTRY_VERIFY_WITH_TIMEOUT(e->position() > 6300, 5000);
    runTask(e->pause());
    QTRY_VERIFY(!e->playing());

    runTask(e->setVolume(40));
    runTask(e->setRate(1.5));
    // Read back through mpv's own properties, where the rate is called speed, so the values are
    // known to have arrived in the player.
    QCOMPARE(e->readProperty("volume").toDouble(), 40.0);
    QCOMPARE(e->readProperty("speed").toDouble(), 1.5);
    VERIFY_THROWS(zeb::Error, runTask(e->writeProperty("no-such-property", "1")));

    // Running to the end reports completion while the last frame stays.
    QSignalSpy completed(e.get(), &VideoEngine::completedChanged);
    // Half a second before the end. At the rate of 1.5 set above that takes about 333 ms, far less
    // than the timeout.
    runTask(e->seek(9500));
    runTask(e->play());
    QTRY_VERIFY_WITH_TIMEOUT(e->completed(), 5000);
    // The first signal must already carry true, so a change to false sent by the seek or by play()
    // would fail here.
    QCOMPARE(completed.first().first().toBool(), true);
    QTRY_VERIFY(!e->playing());
  }

  // Each selection is followed by a wait on the current track, because the test does not count on
  // the change being visible as soon as the task completes.
  void selectsTracks() {
    auto e = makeEngine();
    runTask(e->open(at(*m_server, "main.mp4"), {}, true));
    QTRY_VERIFY(e->playing());
    runTask(e->selectAudioTrack("2"));
    QTRY_COMPARE(e->currentAudioTrack().id, QStringLiteral("2"));
    QCOMPARE(e->currentAudioTrack().language, QStringLiteral("eng"));
    runTask(e->selectSubtitleTrack("1"));
    QTRY_COMPARE(e->currentSubtitleTrack().id, QStringLiteral("1"));
    // Switching off ends in the id "no", the same one that selectAudioTrack() takes below to turn
    // the sound off.
    runTask(e->disableSubtitles());
    QTRY_COMPARE(e->currentSubtitleTrack().id, QStringLiteral("no"));
    runTask(e->selectAudioTrack("no"));
    QTRY_COMPARE(e->currentAudioTrack().id, QStringLiteral("no"));
  }

  // Both formats hold the same cue, so one expected text serves for the two rows.
  void loadsExternalSubtitles_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("webvtt") << "subs.vtt";
    QTest::newRow("srt") << "subs.srt";
  }
  void loadsExternalSubtitles() {
    QFETCH(QString, file);
    auto e = makeEngine();
    runTask(e->writeProperty("sub-visibility", "yes"));
    runTask(e->open(at(*m_server, "main.mp4"), {}, true));
    runTask(e->addSubtitle(at(*m_server, file), "Externo", "fra"));
    // Four entries: "auto", "no", the subtitle inside the file and the one just added, which comes
    // last.
    QTRY_COMPARE(e->subtitleTracks().size(), 4);
    const VideoTrack added = e->subtitleTracks().last();
    QCOMPARE(added.title, QStringLiteral("Externo"));
    QCOMPARE(added.language, QStringLiteral("fra"));
    // The added subtitle becomes the current one without a call to selectSubtitleTrack().
    QTRY_COMPARE(e->currentSubtitleTrack().id, added.id);
    QTRY_COMPARE(e->subtitleText(), QStringLiteral("Hola externo"));

    // A file the server does not have is an error. The file address below names a subtitle that
    // exists on disk, so there it is the kind of address that is refused.
    VERIFY_THROWS(zeb::Error, runTask(e->addSubtitle(at(*m_server, "missing.vtt"), "x", "y")));
    VERIFY_THROWS(zeb::Error,
                  runTask(e->addSubtitle("file://" + m_dir.path() + "/subs.srt", "x", "y")));
  }

  void sendsRequestHeaders() {
    // Requests left by an earlier test would lack these headers and fail the loop below.
    m_server->clearRequests();
    auto e = makeEngine();
    // The values contain commas, semicolons and equals signs. Headers joined into a
    // comma-separated option without escaping would arrive cut or split.
    const QMap<QString, QString> headers = {{"User-Agent", "ZebTest/1.0 (X11, like Gecko)"},
                                            {"X-Token", "a,b; c=d"},
                                            {"Referer", "http://example.test/p?a=1,2"}};
    runTask(e->open(at(*m_server, "hls/index.m3u8"), headers, true));
    QTRY_VERIFY(e->playing());
    // Waits for a segment request, otherwise the loop could run over the playlist alone and miss
    // headers that are dropped on the requests that follow from it.
    QTRY_VERIFY(!m_server->requestsFor(".ts").isEmpty());
    QList<test::HttpTestRequest> all =
        m_server->requestsFor("index.m3u8") + m_server->requestsFor(".ts");
    for (const auto& r : all) {
      QCOMPARE(QString::fromUtf8(r.header("user-agent")), headers.value("User-Agent"));
      QCOMPARE(QString::fromUtf8(r.header("x-token")), headers.value("X-Token"));
      QCOMPARE(QString::fromUtf8(r.header("referer")), headers.value("Referer"));
    }
    // The HLS stream itself plays: duration and advancing position.
    QTRY_COMPARE_WITH_TIMEOUT(qAbs(e->duration() - 6000) < 200, true, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(e->position() > 1000, 5000);
  }

  void refusesWhatIsNotAStream_data() {
    QTest::addColumn<QString>("url");
    // main.mp4 exists in that folder, so this row and the next fail because of the form of the
    // address and not because of a missing file.
    QTest::newRow("file url") << "file://" + m_dir.path() + "/main.mp4";
    QTest::newRow("plain path") << m_dir.path() + "/main.mp4";
    QTest::newRow("other scheme") << "ftp://127.0.0.1/main.mp4";
    QTest::newRow("no host") << "http:///main.mp4";
  }
  void refusesWhatIsNotAStream() {
    QFETCH(QString, url);
    auto e = makeEngine();
    // playerConfig() lists "file", but an engine that is not local takes it out of its whitelist.
    QVERIFY(!e->protocolWhitelist().contains("file"));
    VERIFY_THROWS(zeb::Error, runTask(e->open(url)));
    // The path is good, the instance is the wrong kind: that is a StateError, which is narrower
    // than the error for a refused address above.
    VERIFY_THROWS(zeb::StateError, runTask(e->openLocal(m_dir.path() + "/main.mp4")));
    QVERIFY(!e->playing());
  }

  void streamCannotReachLocalFiles() {
    // A playlist from the network that points at a local file is refused by
    // the protocol whitelist.
    QVERIFY(test::writeText(
        m_dir.path() + "/evil.m3u8",
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:2.0,\nfile://" +
            m_dir.path().toUtf8() + "/hls/seg0.ts\n#EXT-X-ENDLIST\n"));
    auto e = makeEngine();
    // Nor does it lift FFmpeg's extension checks of HLS playlists.
    QVERIFY(!e->readProperty("demuxer-lavf-o").contains("allowed_extensions"));
    QString error;
    try {
      runTask(e->open(at(*m_server, "evil.m3u8")), 20000);
    } catch (const zeb::Error& x) {
      error = x.message();
    }
    QVERIFY2(!error.isEmpty(), "the open succeeded");
  }

  // stop() ends an open stuck on a silent server, and the instance opens again.
  void stopEndsAnOpen() {
    auto e = makeEngine();
    OpenEnd end;
    // Other tests use the same address and the log is shared, so only a count above this one
    // proves that this open has reached the server.
    const int before = m_server->requestsFor("/hang").size();
    auto task = openAndRecord(e.get(), at(*m_server, "hang"), &end);
    QTRY_VERIFY(m_server->requestsFor("/hang").size() > before);
    // Called only once the request has arrived, so stop() meets an open that is really waiting for
    // an answer.
    e->stop();
    QTRY_VERIFY_WITH_TIMEOUT(end.done, 3000);
    // A stopped open counts as failed: the awaiting coroutine gets an error and not a normal
    // return.
    QVERIFY(!end.error.isEmpty());
    QVERIFY(!e->buffering());
    // The same instance is used on purpose, to show that the stopped open leaves no state that
    // blocks the next one. Without further arguments open() starts playing.
    runTask(e->open(at(*m_server, "main.mp4")), 15000);
    QTRY_VERIFY(e->playing());
  }

  // The local-file instance keeps "file" in its whitelist, so it takes no remote address.
  void localInstanceOpensOnlyLocalPaths() {
    auto e = makeEngine(true);
    VERIFY_THROWS(zeb::StateError, runTask(e->open(at(*m_server, "main.mp4"))));
    VERIFY_THROWS(zeb::StateError,
                  runTask(e->addSubtitle(at(*m_server, "subs.srt"), "Web", "spa")));
    QVERIFY(!e->playing());
  }

  void localInstancePlaysFiles() {
    auto e = makeEngine(true);
    QVERIFY(e->protocolWhitelist().contains("file"));
    // The counterpart of streamCannotReachLocalFiles(): FFmpeg's extension check for HLS is lifted
    // on the local instance and stays in force on the streaming one.
    QVERIFY(e->readProperty("demuxer-lavf-o").contains("allowed_extensions=ALL"));
    runTask(e->openLocal(m_dir.path() + "/main.mp4"));
    QTRY_VERIFY(e->playing());
    QTRY_VERIFY(e->position() > 200);
    // A local instance takes a plain path here, where the streaming one is given an address.
    runTask(e->addSubtitle(m_dir.path() + "/subs.srt", "Local", "spa"));
    QTRY_COMPARE(e->subtitleTracks().size(), 4);
    VERIFY_THROWS(zeb::Error, runTask(e->openLocal(m_dir.path() + "/nothing.mp4")));
  }

  void failedOpenIsAnError_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("404") << "missing.mp4";
    QTest::newRow("404 hls") << "missing/index.m3u8";
    // The server delivers this file normally, so the failure has to come from finding no media in
    // its 4096 equal bytes and not from an HTTP status.
    QTest::newRow("not media") << "subs.vtt.bin";
  }
  void failedOpenIsAnError() {
    QFETCH(QString, path);
    QVERIFY(test::writeText(m_dir.path() + "/subs.vtt.bin", QByteArray(4096, 'z')));
    auto e = makeEngine();
    QSignalSpy errors(e.get(), &VideoEngine::error);
    QString message;
    try {
      // Players open addresses with tokens in the query. The marker added here must show up
      // neither in the thrown message nor in the error signals.
      runTask(e->open(at(*m_server, path) + "?token=secret"), 15000);
    } catch (const zeb::Error& err) {
      message = err.message();
    }
    QVERIFY2(!message.isEmpty(), "the open must fail, not hang");
    // A failure is reported on both ways, by the exception of the task and by the signal.
    QVERIFY(errors.count() >= 1);
    for (const auto& args : errors) QVERIFY(!args.first().toString().contains("secret"));
    QVERIFY(!message.contains("secret"));
    QVERIFY(!e->playing());
  }

  void httpsCertificatesAreVerified() {
    QString log;
    QVERIFY2(test::makeSelfSignedCert(m_dir.path(), &log), qPrintable(log));
    // A second server with its own request log, so the check for no requests below is not
    // disturbed by the plain HTTP tests.
    test::HttpTestServer tls;
    tls.serveFolder(m_dir.path());
    QVERIFY(tls.useTls(m_dir.path() + "/cert.pem", m_dir.path() + "/key.pem"));
    QVERIFY(tls.listen());

    auto refused = makeEngine();
    VERIFY_THROWS(zeb::Error, runTask(refused->open(at(tls, "main.mp4")), 15000));
    QVERIFY(tls.requestsFor("main.mp4").isEmpty());  // no request went over the untrusted link

    // The same server is fine once its certificate is trusted, so the
    // refusal above came from verification.
    auto trusted = makeEngine();
    // Set before the open and on this engine alone. Nothing else differs from the refused one.
    runTask(trusted->writeProperty("tls-ca-file", m_dir.path() + "/cert.pem"));
    runTask(trusted->open(at(tls, "main.mp4")), 15000);
    QTRY_VERIFY(trusted->playing());
  }

  void destroyingNeverWaits() {
    // An open stuck on a silent server: deleting the engine returns at once
    // and the pending open ends with an error instead of hanging.
    auto e = makeEngine();
    OpenEnd end;
    auto task = openAndRecord(e.get(), at(*m_server, "hang"), &end);
    QTRY_VERIFY(!m_server->requestsFor("/hang").isEmpty());
    // Started after the open is pending, so that only the destructor is timed.
    QElapsedTimer t;
    t.start();
    e.reset();
    QVERIFY2(t.elapsed() < 100, qPrintable(QString::number(t.elapsed())));
    // The pending coroutine may be resumed later from the event loop, so its end is waited for. It
    // writes to end, a local that outlives the engine.
    QTRY_VERIFY(end.done);
    QVERIFY(!end.error.isEmpty());
  }

  void manyInstancesLeaveNothingBehind() {
    // Deleting an engine does not wait for its core, so cores of earlier tests may still hold
    // threads and descriptors that would inflate the counts taken below.
    VideoEngine::waitForDestroyedCores();
    {
      // One round first, so that libmpv's process-wide state exists.
      auto warm = makeEngine();
      runTask(warm->open(at(*m_server, "main.mp4")));
    }
    VideoEngine::waitForDestroyedCores();
    const int fds = countEntries("/proc/self/fd");
    const int threads = threadCount();
    // Eight rounds of each kind: for i % 3 == 0 a stream is opened, for 1 the engine goes away in
    // the middle of an open, and for 2 a local engine is dropped unused.
    for (int i = 0; i < 24; ++i) {
      auto e = makeEngine(i % 3 == 2);
      if (i % 3 == 0) runTask(e->open(at(*m_server, "main.mp4")));
      if (i % 3 == 1) {
        auto t = e->open(at(*m_server, "hls/index.m3u8"));  // destroyed while opening
        // Lets the open get under way. The task handle goes at the end of this block, the engine
        // right after it at the end of the round.
        QTest::qWait(20);
      }
    }
    VideoEngine::waitForDestroyedCores();
    QCOMPARE(VideoEngine::liveCores(), 0);
    QTest::qWait(200);
    // The margins allow for small changes in the process itself. One descriptor or thread lost per
    // round would add 24, far above the 2 and 4 allowed.
    QVERIFY2(countEntries("/proc/self/fd") <= fds + 2,
             qPrintable(QStringLiteral("%1 -> %2").arg(fds).arg(countEntries("/proc/self/fd"))));
    QVERIFY2(threadCount() <= threads + 4,
             qPrintable(QStringLiteral("%1 -> %2").arg(threads).arg(threadCount())));
  }

  // Engines deleted by the last tests may still be shutting down their cores, so the process waits
  // for them before it ends.
  void cleanupTestCase() { VideoEngine::waitForDestroyedCores(); }
};

// Runs with a QCoreApplication: there is an event loop for signals and tasks, but no display is
// needed.
QTEST_GUILESS_MAIN(TestVideoEngine)
#include "tst_video_engine.moc"
