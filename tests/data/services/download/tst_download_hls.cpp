// An HLS job against the loopback server: a later run keeps the segments on
// disk and fetches only the rest.
#include "core/errors.h"
#include "core/log.h"
#include "data/services/download/hls_job.h"
#include "data/services/download/transfer_net.h"
#include "data/services/download/download_job_fixture.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;
using zeb::test::HttpTestRequest;
using zeb::test::HttpTestServer;
using zeb::test::readFile;
using zeb::test::runTask;
using zeb::test::writeFile;

namespace {

constexpr int kSegments = 6;

QByteArray segment(int i) { return QByteArray(1000 + i, char('a' + i)); }

QString segFile(const QString& folder, int i) {
  return folder + QStringLiteral("/hls/seg_%1.ts").arg(i, 5, 10, QLatin1Char('0'));
}

}  // namespace

class TestDownloadHls : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  std::unique_ptr<HttpTestServer> server;
  DownloadTimeouts timeouts;

  DownloadItem item() const {
    DownloadItem i;
    i.id = QStringLiteral("h1");
    i.url = server->url("/media/index.m3u8").toString();
    i.isHls = true;
    i.kind = DownloadKind::hls;
    return i;
  }

 private slots:
  void initTestCase() {
    QVERIFY(QDir().mkpath(media.path() + "/media"));
    QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; i < kSegments; ++i) {
      QVERIFY(writeFile(media.path() + "/media/s" + QString::number(i) + ".ts", segment(i)));
      playlist += "#EXTINF:2.0,\ns" + QByteArray::number(i) + ".ts\n";
    }
    playlist += "#EXT-X-ENDLIST\n";
    QVERIFY(writeFile(media.path() + "/media/index.m3u8", playlist));
    timeouts.segmentRetryMs = 20;
  }
  void init() {
    server = test::folderServer(media.path());
    QVERIFY(server);
  }
  void cleanup() { server.reset(); }

  // Segments 0 and 2 are whole on disk (with bytes of their own, so that a
  // fetch over them would show); segment 3 was cut off mid-write.
  void aLaterRunFetchesOnlyTheSegmentsNotOnDisk() {
    QTemporaryDir folder;
    QVERIFY(QDir().mkpath(folder.path() + "/hls"));
    const QByteArray kept0("kept zero"), kept2("kept two");
    QVERIFY(writeFile(segFile(folder.path(), 0), kept0));
    QVERIFY(writeFile(segFile(folder.path(), 2), kept2));
    QVERIFY(writeFile(segFile(folder.path(), 3) + ".part", "half"));
    TransferRun run("h1", timeouts);
    const QString out = runTask(HlsJob(run, item(), folder.path(), 3).run());
    QCOMPARE(out, folder.path() + "/video.ts");
    QByteArray joined;
    for (int i = 0; i < kSegments; ++i) joined += i == 0 ? kept0 : i == 2 ? kept2 : segment(i);
    QVERIFY(readFile(out) == joined);
    QVERIFY(!QFileInfo::exists(segFile(folder.path(), 3) + ".part"));
    QStringList fetched;
    for (const HttpTestRequest& r : server->requests())
      if (r.method == "GET" && r.path.endsWith(".ts")) fetched << QString::fromLatin1(r.path);
    fetched.sort();
    QCOMPARE(fetched,
             QStringList({"/media/s1.ts", "/media/s3.ts", "/media/s4.ts", "/media/s5.ts"}));
    // Its own playlist lists every segment, for a player or ffmpeg.
    QCOMPARE(readFile(folder.path() + "/hls/index.m3u8").count("#EXTINF:2.000,"), kSegments);
  }

  void aCancelledRunFetchesNoSegment() {
    QTemporaryDir folder;
    TransferRun run("h1", timeouts);
    run.cancel();
    try {
      runTask(HlsJob(run, item(), folder.path(), 3).run());
      QFAIL("a cancelled run went on");
    } catch (const std::exception& e) {
      QCOMPARE(errorText(e), QStringLiteral("Cancelado"));
    }
    // The first segment's HEAD (for the size) is all it asks of them.
    for (const HttpTestRequest& r : server->requests())
      QVERIFY(r.method == "HEAD" || !r.path.endsWith(".ts"));
    QVERIFY(!QFileInfo::exists(folder.path() + "/video.ts"));
  }
};

QTEST_GUILESS_MAIN(TestDownloadHls)
#include "tst_download_hls.moc"
