// Real transfers against the loopback server: every kind to the byte.
#include "data/services/download_service.h"
#include "platform/downloads_platform.h"
#include "support/http_test_server.h"
#include "support/run_task.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;
using zeb::test::HttpTestRequest;
using zeb::test::HttpTestResponse;
using zeb::test::HttpTestServer;
using zeb::test::runTask;

namespace {

// SHA-256 of the file in lower-case hex. An unreadable file gives an empty array, which never
// equals the 64 digits of a real digest.
QByteArray sha(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Sha256);
  h.addData(&f);
  return h.result().toHex();
}

QByteArray randomBytes(qsizetype n, quint32 seed) {
  QByteArray b(n, Qt::Uninitialized);
  QRandomGenerator g(seed);
  g.fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
  return b;
}

// Runs a program to its end and reports whether it exited with 0. A program that cannot start or
// needs more than two minutes counts as failed and leaves `out` untouched; otherwise `out` gets
// standard output and error together.
bool run(const QString& program, const QStringList& args, QString* out = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(120000)) return false;
  if (out) *out = QString::fromUtf8(p.readAll());
  return p.exitCode() == 0;
}

// What a ranged server answers from `bytes`: 206 for "Range: bytes=a-b",
// at most `cap` bytes of it when `cap` > 0 (with an honest Content-Range for
// what it sends), 416 past the end, the whole to a plain GET. `stated`: the
// total its Content-Range names, when not the true one.
HttpTestResponse rangedAnswer(const HttpTestRequest& r, const QByteArray& bytes, qint64 cap = 0,
                              qint64 stated = -1) {
  HttpTestResponse a;
  a.headers = {{"Accept-Ranges", "bytes"}};
  // Only one plain range matches. A suffix range such as bytes=-500 or a list of ranges falls
  // through to the whole body, as does a missing header.
  static const QRegularExpression re(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
  const auto m = re.match(QString::fromLatin1(r.header("Range")));
  if (!m.hasMatch()) {
    a.body = bytes;
    return a;
  }
  const QByteArray total = QByteArray::number(stated >= 0 ? stated : bytes.size());
  const qint64 from = m.captured(1).toLongLong();
  // Checked before the end is worked out: a start equal to the size is already past the last byte,
  // and the 416 names the total without a range.
  if (from >= bytes.size()) {
    a.status = 416;
    a.headers.append({"Content-Range", "bytes */" + total});
    return a;
  }
  // An open end means up to the last byte, and an end past it is pulled back, so that the
  // Content-Range matches the body sent.
  qint64 to = m.captured(2).isEmpty() ? bytes.size() - 1 : m.captured(2).toLongLong();
  to = qMin<qint64>(to, bytes.size() - 1);
  // With a cap of 131072 a request for bytes=0-786436 is answered with 0-131071; the client has to
  // ask again for the rest.
  if (cap > 0) to = qMin(to, from + cap - 1);
  a.status = 206;
  a.headers.append({"Content-Range", "bytes " + QByteArray::number(from) + "-" +
                                         QByteArray::number(to) + "/" + total});
  a.body = bytes.mid(from, to - from + 1);
  return a;
}

// Waits for the record to reach one of `statuses`; its last state either way.
DownloadItem waitFor(const QString& id, const QList<DownloadStatus>& statuses, int ms) {
  DownloadService& d = DownloadService::instance();
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    const auto it = d.item(id);
    if (it && statuses.contains(it->status)) return *it;
    // Events are processed between two looks, because the transfers need the event loop to get on;
    // a plain sleep would hold them up.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  // Out of time: the caller gets the state as it stands and fails on its own comparison, or an
  // empty item when no such record exists.
  return d.item(id).value_or(DownloadItem());
}

DownloadItem waitFor(const QString& id, DownloadStatus status, int ms = 20000) {
  return waitFor(id, QList<DownloadStatus>{status}, ms);
}

// Waits for the record to complete or fail.
DownloadItem waitEnd(const QString& id, int ms) {
  return waitFor(id, {DownloadStatus::completed, DownloadStatus::failed}, ms);
}

}  // namespace

// Each test enqueues through the service, lets the loopback server answer in a set way, waits for
// the record to settle and checks the files and the requests. The media folder is made once and
// shared, while the server is new for each test, so handlers and request logs do not carry over.
class TestDownloadTransfers : public QObject {
  Q_OBJECT

  QTemporaryDir media;
  QTemporaryDir docs;
  // Made in init() and destroyed in cleanup(), so the request log holds only what the current test
  // or data row caused.
  std::unique_ptr<HttpTestServer> server;
  QByteArray big;  // served as /big.mp4

  DownloadService& d() { return DownloadService::instance(); }

  // Queues one movie and returns its id once the record exists; the transfer itself goes on while
  // the test waits. Everything but the parameters is fixed.
  QString enqueue(const QString& path, const QString& title = QStringLiteral("Peli"),
                  bool hls = false, QList<ExternalSubtitle> subs = {},
                  std::optional<QString> poster = std::nullopt,
                  const QMap<QString, QString>& headers = {}) {
    EnqueueRequest r;
    r.title = title;
    r.type = QStringLiteral("movie");
    r.repoId = QStringLiteral("repo");
    r.repoName = QStringLiteral("Repo");
    r.contentId = QStringLiteral("c1");
    r.poster = poster;
    r.server.url = server->base() + path;
    r.server.name = QStringLiteral("S1");
    r.server.isHls = hls;
    r.server.headers = headers;
    // Added after the caller's headers are assigned, which would otherwise overwrite it. Tests
    // look for this token to see that the headers given reach a server.
    r.server.headers.insert(QStringLiteral("X-Token"), QStringLiteral("t"));
    r.server.subtitles = subs;
    return runTask(d().enqueue(r)).id;
  }

 private slots:
  void initTestCase() {
    platform::setDocumentsFolderForTesting(docs.path());
    // 3145745 bytes, and the byte offsets in the tests below follow from it. In four parts of
    // 786437 (the quarter rounded up) they are 0-786436, 786437-1572873, 1572874-2359310 and
    // 2359311-3145744, the last one three bytes shorter.
    big = randomBytes(3 * 1024 * 1024 + 17, 7);
    QFile f(media.path() + "/big.mp4");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(big);
    f.close();
    // Two variants of one ffmpeg-made stream; the master lists the better last.
    for (const auto& [name, rate] : {std::pair{"low", "200k"}, std::pair{"high", "600k"}}) {
      QDir().mkpath(media.path() + "/hls/" + name);
      QString log;
      // Eight seconds at 25 frames with a key frame every 25 make segments of about one second,
      // since a segment can only be cut at a key frame. The merged output in `log` is shown when
      // ffmpeg fails.
      QVERIFY2(run("ffmpeg",
                   {"-y",
                    "-hide_banner",
                    "-loglevel",
                    "error",
                    "-f",
                    "lavfi",
                    "-i",
                    "testsrc=size=160x120:rate=25:duration=8",
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=frequency=440:duration=8",
                    "-c:v",
                    "libx264",
                    "-preset",
                    "ultrafast",
                    "-b:v",
                    rate,
                    "-g",
                    "25",
                    "-c:a",
                    "aac",
                    "-f",
                    "hls",
                    "-hls_time",
                    "1",
                    "-hls_playlist_type",
                    "vod",
                    "-hls_segment_filename",
                    media.path() + "/hls/" + name + "/s%d.ts",
                    media.path() + "/hls/" + name + "/index.m3u8"},
                   &log),
               qPrintable(log));
    }
    QFile master(media.path() + "/hls/master.m3u8");
    QVERIFY(master.open(QIODevice::WriteOnly));
    // The entries are relative, so they resolve against the master's own address to /hls/low and
    // /hls/high.
    master.write(
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000\nlow/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=900000\nhigh/index.m3u8\n");
    master.close();
    QFile vtt(media.path() + "/es.vtt");
    QVERIFY(vtt.open(QIODevice::WriteOnly));
    // The cue has timestamps without hours and an align setting, neither of which SubRip has, so
    // the later conversion to .srt has something to translate.
    vtt.write("WEBVTT\n\n00:01.000 --> 00:03.000 align:start\n<i>Hola</i> mundo\n\n");
    vtt.close();
    QFile poster(media.path() + "/poster.jpg");
    QVERIFY(poster.open(QIODevice::WriteOnly));
    poster.write("JPEGDATA");
  }

  void init() {
    d().resetForTesting();
    // Short waits between tries keep the tests that break connections on purpose quick; they are
    // set after the reset.
    d().timeouts.partRetryMs = 20;
    d().timeouts.segmentRetryMs = 20;
    // A folder left by an earlier test would push the next download of the same title into a
    // numbered one such as "Peli (2)", and the exact paths checked below would not match.
    QDir(docs.path() + "/zeb_downloads").removeRecursively();
    server = std::make_unique<HttpTestServer>();
    server->serveFolder(media.path());
    QVERIFY(server->listen());
  }
  void cleanup() {
    // The service goes first, so its runs are ended while the server they talk to still exists.
    d().resetForTesting();
    server.reset();
  }

  void rangedDownloadSpreadsPartsOverClientsAndJoinsToTheByte() {
    d().maxParallel = 8;  // more parts than one client's six connections
    server->setThrottle(2 * 1024 * 1024);
    const QString id = enqueue("/big.mp4");
    const DownloadItem done = waitFor(id, DownloadStatus::completed);
    QCOMPARE(done.status, DownloadStatus::completed);
    QCOMPARE(sha(*done.localPath),
             QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
    QVERIFY(!QFileInfo::exists(*done.folderPath + "/parts"));
    QCOMPARE(*done.folderPath, docs.path() + "/zeb_downloads/Peliculas/Peli");
    int ranged = 0;
    // Probes are included here: the token has to be on each request, not just on those for the
    // parts.
    for (const auto& r : server->requestsFor("/big.mp4")) {
      QCOMPARE(r.header("X-Token"), QByteArray("t"));
      if (r.method == "GET" && r.header("Range") != "bytes=0-0") ++ranged;
    }
    QCOMPARE(ranged, 8);
    // meta.json in the record's order, with nulls for what is absent.
    QFile meta(*done.folderPath + "/meta.json");
    QVERIFY(meta.open(QIODevice::ReadOnly));
    // Checked on the raw text, because a parsed QJsonObject sorts its keys and would hide the
    // order.
    QVERIFY(meta.readAll().startsWith("{\"title\":\"Peli\",\"poster\":null,\"repoId\":\"repo\""));
  }

  void oneStreamKindsToTheByte_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("chunked, no length") << "chunked";
    QTest::newRow("server ignores Range") << "norange";
    QTest::newRow("one part") << "single";
  }
  void oneStreamKindsToTheByte() {
    QFETCH(QString, mode);
    if (mode == "single") d().maxParallel = 1;
    server->route("/c.mp4", [&](const HttpTestRequest& r) {
      if (mode == "chunked") {
        HttpTestResponse c;
        c.chunked = true;
        c.chunkSize = 100000;
        // A HEAD gets no body and, being chunked, no length either, so the size stays unknown
        // until the stream ends.
        c.body = r.method == "HEAD" ? QByteArray() : big;
        return c;
      }
      HttpTestResponse pass = HttpTestResponse::passOn();
      // The other two modes let the folder answer; for "single" nothing is changed, since
      // maxParallel alone makes it one stream.
      pass.ignoreRange = mode == "norange";
      return pass;
    });
    // A passed-on request is served from the folder, so the file has to exist there under the
    // routed name before the download starts.
    QFile::copy(media.path() + "/big.mp4", media.path() + "/c.mp4");
    const QString id = enqueue("/c.mp4");
    const DownloadItem done = waitFor(id, DownloadStatus::completed);
    QVERIFY2(done.status == DownloadStatus::completed, qPrintable(done.error.value_or("")));
    QCOMPARE(sha(*done.localPath),
             QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
    QCOMPARE(done.receivedBytes, big.size());
    QFile::remove(media.path() + "/c.mp4");
  }

  // Servers whose sizes disagree: a download ends whole or failed, never
  // complete at another size. The GET side's bytes are what a download can
  // get; a Content-Range total outranks every length.
  void aServerLyingAboutTheSizeNeverCompletesShort_data() {
    QTest::addColumn<int>("parallel");
    QTest::addColumn<qint64>("headSize");
    QTest::addColumn<bool>("rangedHalf");  // the ranged answers come from the first half
    QTest::addColumn<bool>("plainHalf");   // a GET without Range sends the first half
    QTest::addColumn<bool>("acceptRanges");
    QTest::addColumn<qint64>("stated");    // the total every Content-Range names; -1: the true one
    QTest::addColumn<QString>("outcome");  // "big", "half" or "failed"
    // Has to equal the size of `big`, as the rows are built from it.
    const qint64 n = 3 * 1024 * 1024 + 17;
    QTest::newRow("HEAD short, parts") << 4 << n / 2 << false << false << true << -1ll << "big";
    QTest::newRow("HEAD short, one stream")
        << 1 << n / 2 << false << false << true << -1ll << "big";
    QTest::newRow("HEAD long, parts") << 4 << 2 * n << false << false << true << -1ll << "big";
    QTest::newRow("HEAD long, one stream") << 1 << 2 * n << false << false << true << -1ll << "big";
    // The plain GET ends after 1572872 bytes, but ranged answers hold the rest, so the file can
    // still be completed.
    QTest::newRow("GET short, one stream") << 1 << n << false << true << true << -1ll << "big";
    // Plain and ranged answers agree on the first half, so the half is the whole file and the
    // HEAD's figure loses.
    QTest::newRow("GET short, parts") << 4 << n << true << true << true << -1ll << "half";
    // Nothing can be asked for past the half, and the announced size is never reached, so the
    // mismatch has to end in an error.
    QTest::newRow("GET short, no ranges") << 1 << n << false << true << false << -1ll << "failed";
    QTest::newRow("HEAD short, no ranges")
        << 4 << n / 2 << false << false << false << -1ll << "failed";
    // The bytes are all there; only the totals the answers name are smaller.
    QTest::newRow("parts state half the size")
        << 4 << n << false << false << true << n / 2 << "big";
    // A total one byte short is the smallest lie: believing it would drop the last byte, 3145744,
    // from the file.
    QTest::newRow("parts state the size less one")
        << 4 << n << false << false << true << n - 1 << "big";
    // Both figures are wrong: neither may be believed.
    QTest::newRow("HEAD long, parts state half")
        << 4 << 2 * n << false << false << true << n / 2 << "failed";
  }
  void aServerLyingAboutTheSizeNeverCompletesShort() {
    QFETCH(int, parallel);
    QFETCH(qint64, headSize);
    QFETCH(bool, rangedHalf);
    QFETCH(bool, plainHalf);
    QFETCH(bool, acceptRanges);
    QFETCH(qint64, stated);
    QFETCH(QString, outcome);
    d().maxParallel = parallel;
    const QByteArray half = big.left(big.size() / 2);
    server->route("/lie.mp4", [&](const HttpTestRequest& r) {
      HttpTestResponse a;
      a.acceptRanges = acceptRanges;
      if (r.method == "HEAD") {
        a.body = QByteArray(headSize, 'x');  // only its length is sent
      } else if (r.hasHeader("Range") && acceptRanges) {
        if (stated >= 0) return rangedAnswer(r, big, 0, stated);
        a.body = rangedHalf ? half : big;
      } else {
        a.body = plainHalf ? half : big;
      }
      return a;
    });
    const QString id = enqueue("/lie.mp4");
    const DownloadItem end = waitEnd(id, 20000);
    if (outcome == "failed") {
      QCOMPARE(end.status, DownloadStatus::failed);
      QVERIFY2(end.error->startsWith("El servidor anunció"), qPrintable(*end.error));
      // With both figures wrong the message has to quote them: 6291490 from the HEAD and 1572872
      // from the Content-Range.
      if (stated >= 0)
        QVERIFY2(end.error->contains(QString::number(headSize)) &&
                     end.error->contains(QString::number(stated)),
                 qPrintable(*end.error));
      return;
    }
    QVERIFY2(end.status == DownloadStatus::completed, qPrintable(end.error.value_or("")));
    const QByteArray& want = outcome == "big" ? big : half;
    QCOMPARE(QFileInfo(*end.localPath).size(), want.size());
    QCOMPARE(sha(*end.localPath),
             QCryptographicHash::hash(want, QCryptographicHash::Sha256).toHex());
  }

  void aPartCutShortIsAskedAgainFromWhatItHolds() {
    d().maxParallel = 4;
    // The count goes up only for requests that start at the second part, since && stops before
    // cut++ for the others. A retry from that very start would therefore be let through.
    int cut = 0;
    server->setHandler([&](const HttpTestRequest& r) {
      HttpTestResponse pass = HttpTestResponse::passOn();
      // The second part breaks off once, half-way.
      if (r.header("Range").startsWith("bytes=786437-") && cut++ == 0)
        pass.breakAfterBytes = 300000;
      return pass;
    });
    const QString id = enqueue("/big.mp4");
    const DownloadItem done = waitFor(id, DownloadStatus::completed);
    QCOMPARE(done.status, DownloadStatus::completed);
    QCOMPARE(sha(*done.localPath),
             QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
    // The one retry continues the part from what it holds: past its start,
    // not past the break. Qt may drop what it read but had not yet handed on
    // when the connection broke (at most its read buffer), so not exactly there.
    QList<qint64> again;
    // A retry keeps the end of its part, so the end identifies the part while the captured start
    // shows how far it had got.
    static const QRegularExpression re(QStringLiteral("^bytes=(\\d+)-1572873$"));
    for (const auto& r : server->requests()) {
      const auto m = re.match(QString::fromLatin1(r.header("Range")));
      if (m.hasMatch() && m.captured(1).toLongLong() != 786437) again << m.captured(1).toLongLong();
    }
    QCOMPARE(again.size(), 1);
    // 300000 bytes were sent at most, so the new start lies between 786438 and 1086437.
    QVERIFY2(again[0] > 786437 && again[0] <= 786437 + 300000,
             qPrintable(QString::number(again[0])));
  }

  void oneStreamCutShortIsTakenUpFromWhatTheFileHolds() {
    d().maxParallel = 1;
    int gets = 0;
    server->setHandler([&](const HttpTestRequest& r) {
      HttpTestResponse pass = HttpTestResponse::passOn();
      // Only the first GET breaks, after 1000000 of the 3145745 bytes; HEAD requests do not use up
      // the count.
      if (r.method == "GET" && gets++ == 0) pass.breakAfterBytes = 1000000;
      return pass;
    });
    const QString id = enqueue("/big.mp4");
    const DownloadItem done = waitFor(id, DownloadStatus::completed);
    QVERIFY2(done.status == DownloadStatus::completed, qPrintable(done.error.value_or("")));
    QCOMPARE(sha(*done.localPath),
             QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
    // The broken stream and one continuation; a restart from zero would also make two, hence the
    // look at the range below.
    QCOMPARE(gets, 2);
    const QByteArray again = server->requestsFor("/big.mp4").last().header("Range");
    QVERIFY2(again.startsWith("bytes=") && !again.startsWith("bytes=0-"), again.constData());
  }

  // Answers that each bring something are no failed tries, however many it
  // takes; answers that bring nothing still end the download.
  void aServerThatMakesProgressIsAskedAgainUntilWhole_data() {
    QTest::addColumn<int>("parallel");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<bool>("whole");
    QTest::newRow("ranges capped at 128 KiB") << 4 << "capped" << true;
    QTest::newRow("every part dropped five times") << 4 << "drops" << true;
    QTest::newRow("one stream dropped five times") << 1 << "drops" << true;
    // Tries that bring nothing count only in a row: progress between them
    // starts the count again.
    QTest::newRow("every part dropped, by turns with and without a byte") << 4 << "turns" << true;
    QTest::newRow("one stream dropped, by turns with and without a byte") << 1 << "turns" << true;
    QTest::newRow("a part dropped before any byte") << 4 << "nothing" << false;
  }
  void aServerThatMakesProgressIsAskedAgainUntilWhole() {
    QFETCH(int, parallel);
    QFETCH(QString, shape);
    QFETCH(bool, whole);
    d().maxParallel = parallel;
    QHash<QByteArray, int> asked;  // by the end of the range asked for
    server->setHandler([&](const HttpTestRequest& r) {
      // A part of 786437 bytes takes seven capped answers, six of 131072 and one of 5, so a limit
      // of three tries in total would fail it.
      if (shape == "capped") return rangedAnswer(r, big, 128 * 1024);
      HttpTestResponse pass = HttpTestResponse::passOn();
      const QByteArray range = r.header("Range");
      // HEAD requests and the one-byte probe must not use up the counts.
      if (r.method != "GET" || range == "bytes=0-0") return pass;
      // The end stays the same when a part is continued, so it serves as the part's key. For the
      // one stream it is empty with or without a Range: without one, indexOf gives -1 and mid(0)
      // of an empty array is empty.
      const QByteArray end = range.mid(range.indexOf('-') + 1);
      // Five drops bring 500000 bytes of a part's 786437, so the sixth answer still has work to
      // do.
      if (shape == "drops" && asked[end]++ < 5) pass.breakAfterBytes = 100000;
      // Counts 0 to 7 break, the even ones before any byte and the odd ones after 100000. That
      // makes four empty tries, more than the three that end a download, but never two in a row.
      if (shape == "turns" && asked[end] < 8) pass.breakAfterBytes = asked[end]++ % 2 ? 100000 : 0;
      if (shape == "nothing" && end == "1572873") pass.breakAfterBytes = 0;
      return pass;
    });
    const QString id = enqueue("/big.mp4");
    const DownloadItem end = waitEnd(id, 30000);
    if (!whole) {
      QCOMPARE(end.status, DownloadStatus::failed);
      QVERIFY2(end.error->startsWith("Exception: "), qPrintable(*end.error));
      int tries = 0;
      // A comparison adds 1 or 0, so this counts the requests for the second part, whatever their
      // start.
      for (const auto& r : server->requests()) tries += r.header("Range").endsWith("-1572873");
      QCOMPARE(tries, 3);
      return;
    }
    QVERIFY2(end.status == DownloadStatus::completed, qPrintable(end.error.value_or("")));
    QCOMPARE(sha(*end.localPath),
             QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
  }

  // A body that stops coming is a dropped connection once the idle time-out
  // passes: asked again from where it stands, failed in words when the
  // server gives nothing more.
  void aStalledBodyIsAskedAgainAfterTheIdleTimeout_data() {
    QTest::addColumn<int>("parallel");
    QTest::addColumn<bool>("always");  // every later answer stalls before its first byte
    QTest::newRow("one stream, stalls once") << 1 << false;
    QTest::newRow("parts, one stalls once") << 4 << false;
    QTest::newRow("one stream, gives nothing more") << 1 << true;
    QTest::newRow("parts, one gives nothing more") << 4 << true;
  }
  void aStalledBodyIsAskedAgainAfterTheIdleTimeout() {
    QFETCH(int, parallel);
    QFETCH(bool, always);
    d().maxParallel = parallel;
    // Half a second, which is also the 0.5 s quoted in the error text below.
    d().timeouts.idleMs = 500;
    int stalled = 0;
    server->setHandler([&](const HttpTestRequest& r) {
      HttpTestResponse pass = HttpTestResponse::passOn();
      const QByteArray range = r.header("Range");
      // The one stream, or the second part.
      const bool mine = parallel == 1 ? r.method == "GET" : range.endsWith("-1572873");
      // The first answer stalls after 300000 bytes; later ones stall at once when `always` is set,
      // and -1 lets them run to the end. Requests that are not `mine` leave the count alone.
      if (mine) pass.stallAfterBytes = stalled++ == 0 ? 300000 : always ? 0 : -1;
      return pass;
    });
    const QString id = enqueue("/big.mp4");
    const DownloadItem end = waitEnd(id, 30000);
    if (always) {
      QCOMPARE(end.status, DownloadStatus::failed);
      QCOMPARE(*end.error, QStringLiteral("Exception: El servidor dejó de enviar datos (0.5 s sin "
                                          "recibir nada)"));
      QCOMPARE(stalled, 4);  // the stall, then three tries that brought nothing
      return;
    }
    QVERIFY2(end.status == DownloadStatus::completed, qPrintable(end.error.value_or("")));
    QCOMPARE(sha(*end.localPath),
             QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
    QVERIFY(stalled >= 2);
  }

  void aPartThatKeepsFailingFailsTheDownloadAndKeepsTheOthers() {
    d().maxParallel = 4;
    // Captured by reference, so clearing it later heals the server without a new handler.
    bool broken = true;
    server->setHandler([&](const HttpTestRequest& r) {
      // The third part by its start, which has the zero-based number 2 in the error text.
      if (broken && r.header("Range").startsWith("bytes=1572874-"))
        return HttpTestResponse::text("no", 404);
      return HttpTestResponse::passOn();
    });
    const QString id = enqueue("/big.mp4");
    const DownloadItem failed = waitFor(id, DownloadStatus::failed);
    QCOMPARE(failed.error, QStringLiteral("Exception: HTTP 404 part 2"));
    const QString parts = *failed.folderPath + "/parts";
    QFile progress(parts + "/progress.json");
    QVERIFY(progress.open(QIODevice::ReadOnly));
    const QJsonArray have =
        QJsonDocument::fromJson(progress.readAll()).object().value("have").toArray();
    QCOMPARE(have.size(), 4);
    // The first part is kept whole, 786437 bytes, although the third one failed; the counts are
    // JSON numbers, exact as doubles at this size.
    QCOMPARE(qint64(have[0].toDouble()), 786437);
    QCOMPARE(qint64(have[2].toDouble()), 0);
    QVERIFY(!QFileInfo::exists(*failed.folderPath + "/video.mp4"));
    // Retried, only the missing part is fetched and the file is whole.
    broken = false;
    server->clearRequests();
    runTask(d().retry(id));
    const DownloadItem done = waitFor(id, DownloadStatus::completed);
    QCOMPARE(sha(*done.localPath),
             QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
    // Except for probes, the one range asked for is the missing part from its first byte, all
    // 786437 bytes of it.
    for (const auto& r : server->requests())
      if (r.method == "GET" && r.header("Range") != "bytes=0-0")
        QCOMPARE(r.header("Range"), QByteArray("bytes=1572874-2359310"));
  }

  void partsOfAnotherSplitAreNotMixedIn() {
    d().maxParallel = 4;
    server->setThrottle(1024 * 1024);
    const QString id = enqueue("/big.mp4");
    QTRY_VERIFY_WITH_TIMEOUT(d().item(id)->receivedBytes > 500000, 10000);
    runTask(d().pause(id));
    // Three parts of 1048582 bytes move the second start from 786437 to 1048582, so progress
    // counted for the old split would point at the wrong bytes.
    d().maxParallel = 3;
    server->setThrottle(0);
    runTask(d().resume(id));
    const DownloadItem done = waitFor(id, DownloadStatus::completed);
    QCOMPARE(sha(*done.localPath),
             QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
  }

  void pauseAndResumeAtRandomMomentsNeverCorrupt() {
    QRandomGenerator g(11);
    // 1 takes the single stream and 6 the parts, since the two resume from different files.
    for (int parallel : {1, 6}) {
      d().maxParallel = parallel;
      server->setThrottle(3 * 1024 * 1024);
      const QString id = enqueue("/big.mp4", QStringLiteral("P%1").arg(parallel));
      for (int round = 0; round < 4; ++round) {
        QTest::qWait(int(g.bounded(40, 200)));
        // A transfer may be over already, and then there is nothing left to pause.
        if (d().item(id)->status == DownloadStatus::completed) break;
        runTask(d().pause(id));
        QCOMPARE(d().item(id)->status, DownloadStatus::paused);
        // Odd rounds give the paused run up to 49 ms to wind down, even rounds none, so the resume
        // can meet it in either state.
        if (round % 2) QTest::qWait(int(g.bounded(0, 50)));
        runTask(d().resume(id));  // at once, while the paused run may still be ending
      }
      server->setThrottle(0);
      const DownloadItem done = waitFor(id, DownloadStatus::completed);
      QCOMPARE(done.status, DownloadStatus::completed);
      QCOMPARE(sha(*done.localPath),
               QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
    }
  }

  void aStalledBodyIsBrokenOffByCancel() {
    server->setHandler([](const HttpTestRequest&) {
      HttpTestResponse stall = HttpTestResponse::passOn();
      stall.stallAfterBytes = 100000;
      return stall;
    });
    const QString id = enqueue("/big.mp4");
    // The run has to be in the middle of a body, with files on disk, before it is cancelled.
    QTRY_VERIFY_WITH_TIMEOUT(d().item(id)->receivedBytes > 0, 10000);
    const QString folder = *d().item(id)->folderPath;
    runTask(d().cancel(id));
    // A cancelled record stays in the list; only its files go.
    const DownloadItem gone = *d().item(id);
    QCOMPARE(gone.status, DownloadStatus::cancelled);
    QCOMPARE(gone.error, QStringLiteral("Cancelado"));
    // Polled, because the folder may still be there when cancel() returns.
    QTRY_VERIFY(!QFileInfo::exists(folder));
    QTest::qWait(200);
    QVERIFY(!QFileInfo::exists(folder));  // nothing of the ended run comes back
  }

  void theQueueKeepsItsLimit() {
    d().maxConcurrent = 1;
    server->setHandler([](const HttpTestRequest&) {
      HttpTestResponse stall = HttpTestResponse::passOn();
      // No transfer can finish, so the one slot stays taken until the test frees it.
      stall.stallAfterBytes = 1000;
      return stall;
    });
    const QString a = enqueue("/big.mp4", "A");
    QTRY_COMPARE(d().item(a)->status, DownloadStatus::downloading);
    const QString b = enqueue("/big.mp4", "B");
    const QString c0 = enqueue("/big.mp4", "C");
    QTest::qWait(100);
    QCOMPARE(d().item(b)->status, DownloadStatus::queued);
    QCOMPARE(d().item(c0)->status, DownloadStatus::queued);
    runTask(d().pause(a));
    QTRY_COMPARE(d().item(c0)->status, DownloadStatus::downloading);  // newest first
    QCOMPARE(d().item(b)->status, DownloadStatus::queued);
    // b is paused before c0: the other way round the freed slot would go to b and start it.
    runTask(d().pause(b));
    runTask(d().pause(c0));
    // Two downloads of one title have folders of their own.
    runTask(d().pause(a));
    server->setHandler({});
    const QString c = enqueue("/big.mp4", "A");
    const DownloadItem done = waitFor(c, DownloadStatus::completed);
    // The paused a still owns the folder "A", so the new download of that title gets the next
    // number.
    QCOMPARE(*done.folderPath, docs.path() + "/zeb_downloads/Peliculas/A (2)");
  }

  void hlsTakesTheBestVariantWithSubtitlesAndPoster() {
    d().maxParallel = 4;
    const QString id =
        enqueue("/hls/master.m3u8", "Serie", true,
                {ExternalSubtitle{"es", "Español", server->base() + "/es.vtt", std::nullopt}},
                server->base() + "/poster.jpg");
    const DownloadItem done = waitFor(id, DownloadStatus::completed, 30000);
    QCOMPARE(done.status, DownloadStatus::completed);
    QVERIFY(done.localPath->endsWith("/video.ts"));
    QByteArray joined;
    QDir high(media.path() + "/hls/high");
    const int count = int(high.entryList({"*.ts"}).size());
    QVERIFY(count >= 6);
    // By number and not in the order of entryList, which sorts s10 before s2.
    for (int i = 0; i < count; ++i) {
      QFile s(high.filePath(QStringLiteral("s%1.ts").arg(i)));
      QVERIFY(s.open(QIODevice::ReadOnly));
      joined += s.readAll();
    }
    QCOMPARE(sha(*done.localPath),
             QCryptographicHash::hash(joined, QCryptographicHash::Sha256).toHex());
    // The lesser variant is not touched, not even for its first segment.
    QVERIFY(server->requestsFor("/low/s0.ts").isEmpty());
    QCOMPARE(sha(*done.folderPath + "/poster.jpg"), sha(media.path() + "/poster.jpg"));
    QCOMPARE(done.subtitles.size(), 1);
    QCOMPARE(*done.subtitles[0].localPath, *done.folderPath + "/sub_0.es.vtt");

    // Converted to MKV with its subtitle track and language.
    runTask(d().convertItem(id), 60000);
    const DownloadItem mkv = *d().item(id);
    QVERIFY2(!mkv.error, qPrintable(mkv.error.value_or("")));
    QVERIFY(mkv.localPath->endsWith("/Serie.mkv"));
    QString probe;
    // Prints one line per stream with its type and language, so the subtitle track shows as
    // subtitle,es.
    QVERIFY(run("ffprobe",
                {"-v", "error", "-show_entries", "stream=codec_type:stream_tags=language", "-of",
                 "csv=p=0", *mkv.localPath},
                &probe));
    QVERIFY2(probe.contains("video") && probe.contains("audio") && probe.contains("subtitle,es"),
             qPrintable(probe));
    QVERIFY(QFileInfo::exists(*done.folderPath + "/sub_0.es.srt"));
  }

  void aSegmentThatKeepsFailingFailsTheRunAndResumeFetchesOnlyTheRest() {
    d().maxParallel = 3;
    bool broken = true;
    server->setHandler([&](const HttpTestRequest& r) {
      // Fails the same segment until `broken` is cleared, while the others are served.
      if (broken && r.path.endsWith("/high/s3.ts")) return HttpTestResponse::text("gone", 500);
      return HttpTestResponse::passOn();
    });
    const QString id = enqueue("/hls/master.m3u8", "H", true);
    const DownloadItem failed = waitFor(id, DownloadStatus::failed, 30000);
    QVERIFY2(failed.error->startsWith("Exception: Falta segmento 3"), qPrintable(*failed.error));
    QCOMPARE(server->requestsFor("/high/s3.ts").size(), 4);
    QVERIFY(!QFileInfo::exists(*failed.folderPath + "/video.ts"));
    // Read before the resume, which would add to the folder: these are the segments the failed run
    // had already saved.
    const QStringList saved = QDir(*failed.folderPath + "/hls").entryList({"seg_*.ts"});
    QVERIFY(!saved.isEmpty());
    QVERIFY(!saved.contains("seg_00003.ts"));
    broken = false;
    server->clearRequests();
    runTask(d().resume(id));
    const DownloadItem done = waitFor(id, DownloadStatus::completed, 30000);
    QCOMPARE(done.status, DownloadStatus::completed);
    QVERIFY(!server->requestsFor("/high/s3.ts").isEmpty());
    // seg_00007.ts is turned into /high/s7.ts: five digits from index 4, read as a decimal number.
    for (const QString& name : saved)
      for (const auto& r :
           server->requestsFor("/high/s" + QByteArray::number(name.mid(4, 5).toInt()) + ".ts"))
        QVERIFY2(r.method == "HEAD", qPrintable(name));  // the size estimate asks, never fetches
  }

  void aVariantThatCannotBeReadFails() {
    // Only the better variant is refused. The download has to fail instead of quietly settling for
    // the lower one.
    server->route("/hls/high/index.m3u8", HttpTestResponse::text("forbidden", 403));
    const QString id = enqueue("/hls/master.m3u8", "V", true);
    const DownloadItem failed = waitFor(id, DownloadStatus::failed);
    QCOMPARE(failed.error, QStringLiteral("Exception: No se pudo leer la variante del m3u8 (403)"));
    QVERIFY(!QFileInfo::exists(*failed.folderPath + "/video.ts"));
  }

  void playlistUrlsMustBeWebUrls() {
    // The playlist itself is well formed and comes over http; it is the segment address in it that
    // has to be refused.
    server->route("/evil.m3u8",
                  HttpTestResponse::text("#EXTM3U\n#EXTINF:1,\nfile:///etc/passwd\n"));
    const QString id = enqueue("/evil.m3u8", "E", true);
    const DownloadItem failed = waitFor(id, DownloadStatus::failed);
    QVERIFY(failed.error->contains("solo http o https"));
  }

  void redirectsAreFollowedSafely_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("hls");
    QTest::addColumn<int>("parallel");
    QTest::addColumn<QString>("error");  // empty: completes to the byte
    QTest::newRow("ranged") << "/moved.mp4" << false << 4 << "";
    QTest::newRow("one stream") << "/moved.mp4" << false << 1 << "";
    QTest::newRow("hls playlist and segments") << "/moved/hls/master.m3u8" << true << 4 << "";
    QTest::newRow("loop") << "/loop.mp4" << false << 4 << "Demasiadas redirecciones";
    QTest::newRow("to a file") << "/file.mp4" << false << 1 << "solo http o https";
  }
  void redirectsAreFollowedSafely() {
    QFETCH(QString, path);
    QFETCH(bool, hls);
    QFETCH(int, parallel);
    QFETCH(QString, error);
    d().maxParallel = parallel;
    server->setHandler([](const HttpTestRequest& r) {
      // A relative target, resolved against /moved.mp4 to /big.mp4.
      if (r.path == "/moved.mp4") return HttpTestResponse::redirect("big.mp4", 307);
      // Cuts off "/moved", six characters, so /moved/hls/master.m3u8 goes to /hls/master.m3u8.
      if (r.path.startsWith("/moved/")) return HttpTestResponse::redirect(r.path.mid(6));
      if (r.path == "/loop.mp4") return HttpTestResponse::redirect("/loop.mp4", 301);
      if (r.path == "/file.mp4") return HttpTestResponse::redirect("file:///etc/passwd");
      return HttpTestResponse::passOn();
    });
    const QString id = enqueue(path, "R", hls);
    if (!error.isEmpty()) {
      const DownloadItem failed = waitFor(id, DownloadStatus::failed);
      QVERIFY2(failed.error.value_or("").contains(error), qPrintable(failed.error.value_or("")));
      // Two probes and the stream, each given up after six hops.
      QVERIFY(server->requestsFor("/loop.mp4").size() <= 3 * 7);
      return;
    }
    const DownloadItem done = waitFor(id, DownloadStatus::completed);
    QVERIFY2(done.status == DownloadStatus::completed, qPrintable(done.error.value_or("")));
    if (!hls)
      QCOMPARE(sha(*done.localPath),
               QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
    else
      QVERIFY(QFileInfo(*done.localPath).size() > 0);
  }

  void credentialsStayWithTheirOriginAcrossARedirect() {
    // A second server on its own port is a different origin, although both run on the loopback
    // address.
    HttpTestServer other;
    other.serveFolder(media.path());
    QVERIFY(other.listen());
    d().maxParallel = 1;
    server->route("/away.mp4", HttpTestResponse::redirect((other.base() + "/big.mp4").toUtf8()));
    const QString id = enqueue("/away.mp4", "A", false, {}, std::nullopt,
                               {{"Cookie", "s=1"}, {"Authorization", "Bearer x"}});
    const DownloadItem done = waitFor(id, DownloadStatus::completed);
    QVERIFY2(done.status == DownloadStatus::completed, qPrintable(done.error.value_or("")));
    QCOMPARE(sha(*done.localPath),
             QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
    QVERIFY(!server->requestsFor("/away.mp4").isEmpty());
    // The first origin does get the credentials; without this check a client that dropped them
    // everywhere would pass.
    QCOMPARE(server->requestsFor("/away.mp4").first().header("Cookie"), QByteArray("s=1"));
    const auto there = other.requestsFor("/big.mp4");
    QVERIFY(!there.isEmpty());
    for (const auto& r : there) {
      QVERIFY(!r.hasHeader("Cookie"));
      QVERIFY(!r.hasHeader("Authorization"));
      QCOMPARE(r.header("X-Token"), QByteArray("t"));
    }
  }

  // A playlist that moves to another origin: the playlists, the size
  // estimates, the segments and a subtitle there get the other headers but
  // never the credentials, which stay with the origin they were given for.
  void hlsCredentialsStayWithTheirOriginAcrossARedirect() {
    HttpTestServer other;
    other.serveFolder(media.path());
    QVERIFY(other.listen());
    d().maxParallel = 2;
    server->setHandler([&](const HttpTestRequest& r) {
      // /away/high/index.m3u8 loses its first six characters and becomes /hls/high/index.m3u8 on
      // the other server.
      if (r.path.startsWith("/away/"))
        return HttpTestResponse::redirect((other.base() + "/hls/" + r.path.mid(6)).toUtf8());
      return HttpTestResponse::passOn();
    });
    const QMap<QString, QString> credentials = {{"Cookie", "s=1"}, {"Authorization", "Bearer x"}};
    const QString id =
        enqueue("/away/master.m3u8", "Cred", true,
                {ExternalSubtitle{"es", "Español", other.base() + "/es.vtt", std::nullopt}},
                std::nullopt, credentials);
    const DownloadItem done = waitFor(id, DownloadStatus::completed, 30000);
    QVERIFY2(done.status == DownloadStatus::completed, qPrintable(done.error.value_or("")));
    QCOMPARE(done.subtitles.size(), 1);
    // The picker's estimate of the moved media playlist: its first segment's
    // size times the segments, asked of the other origin.
    QMap<QString, QString> headers = credentials;
    // enqueue() adds the token by itself; this direct call has to bring it, or the check on each
    // request below would fail.
    headers.insert("X-Token", "t");
    const QString highList = QString::fromUtf8([&] {
      QFile f(media.path() + "/hls/high/index.m3u8");
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }());
    // Each segment line holds ".ts" once, so the count is the number of segments.
    const qint64 segments = highList.count(".ts");
    const std::optional<qint64> estimate =
        runTask(DownloadService::estimateSize(server->base() + "/away/high/index.m3u8", headers));
    // A missing estimate becomes -1, which no product of sizes equals.
    QCOMPARE(estimate.value_or(-1), segments * QFileInfo(media.path() + "/hls/high/s0.ts").size());

    QVERIFY(server->requestsFor("/away/master.m3u8").first().header("Cookie") == "s=1");
    QSet<QByteArray> kinds;
    for (const auto& r : other.requests()) {
      QVERIFY2(!r.hasHeader("Cookie") && !r.hasHeader("Authorization"),
               qPrintable(r.method + " " + r.path));
      QCOMPARE(r.header("X-Token"), QByteArray("t"));
      // Method and extension only, so a request for /hls/high/s0.ts is noted as GET .ts or HEAD
      // .ts.
      kinds << r.method + " " + r.path.mid(r.path.lastIndexOf('.'));
    }
    // Every kind of request went there: playlists, segments and their
    // size, the subtitle.
    QCOMPARE(kinds, QSet<QByteArray>({"GET .m3u8", "GET .ts", "HEAD .ts", "GET .vtt"}));
  }

  void cancelDuringConversionLeavesNoRecordWithoutFiles() {
    const QString id = enqueue("/big.mp4", "K");
    const DownloadItem done = waitFor(id, DownloadStatus::completed);
    // A slow stand-in ffmpeg keeps the conversion running.
    QTemporaryDir bin;
    QFile fake(bin.path() + "/ffmpeg");
    QVERIFY(fake.open(QIODevice::WriteOnly));
    fake.write("#!/bin/sh\nsleep 30\n");
    // Closed before it is run: the script has to be on disk, and Linux refuses to execute a file
    // that is open for writing.
    fake.close();
    fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    platform::setFfmpegCandidatesForTesting({bin.path() + "/ffmpeg"});
    // Kept and not awaited yet, so the test can cancel while it runs.
    auto conversion = d().convertItem(id);
    QTRY_COMPARE(d().item(id)->status, DownloadStatus::converting);
    // The status may change before the process is up; this gives it time to start.
    QTest::qWait(100);
    runTask(d().cancel(id));
    // The script would sleep 30 seconds, so ending within 10 shows that the cancel stopped the
    // wait for it.
    runTask(std::move(conversion), 10000);
    platform::setFfmpegCandidatesForTesting({});
    const DownloadItem after = *d().item(id);
    QCOMPARE(after.status, DownloadStatus::cancelled);
    QCOMPARE(after.error, QStringLiteral("Conversión cancelada"));
    // Cancelling the conversion also removes the finished download, so the record must not go on
    // as completed.
    QVERIFY(!QFileInfo::exists(*done.folderPath));
  }
};

QTEST_GUILESS_MAIN(TestDownloadTransfers)
#include "tst_download_transfers.moc"
