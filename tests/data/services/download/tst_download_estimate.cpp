/*
 * Checks the byte counts that DownloadService estimates for an address, against a loopback server
 * with fixed answers. initTestCase fills the folder and the routes once, and the later slots share
 * them. Each row of estimates_data pairs a path on that server with its expected size. For
 * playlists the size comes from a bit rate, the first segment's length or the summed durations,
 * and the 404 routes decide which of these is left to use. The remaining slots check that request
 * headers are passed on and that other kinds of address give no estimate.
 */
#include "data/services/download_service.h"
#include "support/http_test_server.h"
#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;
using zeb::test::HttpTestResponse;
using zeb::test::HttpTestServer;
using zeb::test::runTask;

namespace {

// The duration is passed as text and repeated for each segment, so a caller also picks its
// spelling, such as "6.0" or "6".
QByteArray mediaPlaylist(int segments, const QByteArray& extinf) {
  QByteArray out = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n";
  for (int i = 0; i < segments; ++i)
    out += "#EXTINF:" + extinf + ",\nseg" + QByteArray::number(i) + ".ts\n";
  return out + "#EXT-X-ENDLIST\n";
}

HttpTestResponse status(int code) { return HttpTestResponse::text("", code); }

}  // namespace

class TestDownloadEstimate : public QObject {
  Q_OBJECT
  HttpTestServer server;
  // A member, because the served folder has to outlive initTestCase: QTemporaryDir removes its
  // folder when destroyed.
  QTemporaryDir files;

 private slots:
  void initTestCase() {
    QVERIFY(server.listen());
    // A direct file of 700 MiB, sparse, so the HEAD declares its full size.
    QFile big(files.filePath("film.mp4"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(734003200));
    big.close();
    server.serveFolder(files.path());

    // The highest BANDWIDTH stands in the middle, so taking simply the first or the last variant
    // would fail the row.
    server.route("/master.m3u8",
                 HttpTestResponse::text("#EXTM3U\n"
                                        "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\n"
                                        "low.m3u8\n"
                                        "#EXT-X-STREAM-INF:BANDWIDTH=5000000,"
                                        "AVERAGE-BANDWIDTH=4000000\n"
                                        "high.m3u8\n"
                                        "#EXT-X-STREAM-INF:BANDWIDTH=2500000\n"
                                        "mid.m3u8\n"));
    // No usable bit rate: the variants are measured as a media playlist would be.
    server.route("/nobandwidth.m3u8",
                 HttpTestResponse::text("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=\n"
                                        "#EXTINF:100,\nvariant.m3u8\n"));
    server.route("/sized/list.m3u8", HttpTestResponse::text(mediaPlaylist(100, "6.0")));
    server.route("/sized/seg0.ts", HttpTestResponse::text(QByteArray(1000000, 'x')));
    server.route("/timed/list.m3u8", HttpTestResponse::text(mediaPlaylist(100, "6")));
    // With no size for the first segment, the estimate has to fall back on the durations.
    server.route("/timed/seg0.ts", status(404));
    server.route("/bad-extinf/list.m3u8",
                 HttpTestResponse::text("#EXTINF:abc,\na.ts\n#EXTINF:30.5,\nb.ts\n"));
    server.route("/variant.m3u8", status(404));
    server.route("/bad-extinf/a.ts", status(404));
    server.route("/empty.m3u8", HttpTestResponse::text("#EXTM3U\n#EXT-X-ENDLIST\n"));
    server.route("/gone.m3u8", status(404));
    server.route("/nolength.mp4", HttpTestResponse::text(""));
    server.route("/missing.mp4", status(404));
    // Answers only with the right Referer.
    server.route("/guarded.mp4", [](const zeb::test::HttpTestRequest& r) {
      if (r.header("Referer") != "https://site.example/") return status(403);
      return HttpTestResponse::text(QByteArray(2048, 'y'));
    });
  }

  void estimates_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("expected");  // -1: no estimate
    QTest::newRow("direct file, HEAD length") << "/film.mp4" << qint64(734003200);
    // 5000000 bit/s * 2700 s / 8 = 1687500000 bytes. Using AVERAGE-BANDWIDTH instead would give
    // 1350000000.
    QTest::newRow("master playlist, highest bit rate over 45 min")
        << "/master.m3u8" << qint64(1687500000);
    // 100 s at 2.5 Mbit/s, which is 312500 bytes/s, make 31250000 bytes.
    QTest::newRow("master without a bit rate reads as media")
        << "/nobandwidth.m3u8" << qint64(31250000);
    QTest::newRow("media playlist, first segment's size times the count")
        << "/sized/list.m3u8" << qint64(100000000);
    // 100 segments of 6 s are 600 s, and 600 * 312500 = 187500000.
    QTest::newRow("media playlist without segment size, duration at 2.5 Mbit/s")
        << "/timed/list.m3u8" << qint64(187500000);
    // The "abc" entry adds nothing, but the one after it still counts: 30.5 * 312500 = 9531250.
    QTest::newRow("unreadable durations count 0") << "/bad-extinf/list.m3u8" << qint64(9531250);
    QTest::newRow("playlist without segments: its own length is no estimate")
        << "/empty.m3u8" << qint64(-1);
    QTest::newRow("playlist not found") << "/gone.m3u8" << qint64(-1);
    QTest::newRow("direct file without length has no estimate") << "/nolength.mp4" << qint64(-1);
    QTest::newRow("direct file not found") << "/missing.mp4" << qint64(-1);
  }
  void estimates() {
    QFETCH(QString, path);
    QFETCH(qint64, expected);
    const std::optional<qint64> got =
        runTask(DownloadService::estimateSize(server.url(path).toString(), {}));
    QCOMPARE(got.value_or(-1), expected);
  }

  void headersReachTheServer() {
    const QString url = server.url("/guarded.mp4").toString();
    // Without the Referer the route answers 403 and there is no estimate, so the 2048 below can
    // only come from the header having been sent.
    QCOMPARE(runTask(DownloadService::estimateSize(url, {})).value_or(-1), qint64(-1));
    const auto got =
        runTask(DownloadService::estimateSize(url, {{"Referer", "https://site.example/"}}));
    QCOMPARE(got.value_or(-1), qint64(2048));
  }

  void onlyWebAddressesAreAsked() {
    // The server is shared with the slots above, whose requests would otherwise still be listed in
    // the final check.
    server.clearRequests();
    QVERIFY(!runTask(DownloadService::estimateSize(QStringLiteral("file:///etc/passwd"), {})));
    QVERIFY(!runTask(DownloadService::estimateSize(QStringLiteral("not a url"), {})));
    QVERIFY(server.requests().isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestDownloadEstimate)
#include "tst_download_estimate.moc"
