// A progressive job in one stream against the loopback server: it continues
// what the file holds, or starts again when the server will not.
#include "core/errors.h"
#include "core/log.h"
#include "data/services/download/progressive_job.h"
#include "data/services/download/transfer_net.h"
#include "data/services/download/download_job_fixture.h"
#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;
using zeb::test::HttpTestRequest;
using zeb::test::HttpTestResponse;
using zeb::test::readFile;
using zeb::test::runTask;
using zeb::test::writeFile;

// Runs ProgressiveJob directly, without a queue around it, and judges it by the file it leaves and
// the GET requests the server logged. The media folder and its random bytes are made once and
// shared; each row gets its own server and target folder.
class TestDownloadProgressive : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  QByteArray big;  // served as /big.mp4

 private slots:
  void initTestCase() {
    // 716803 bytes, so 300000 held bytes leave 416803 to fetch.
    big = test::randomBytes(700 * 1024 + 3, 5);
    QVERIFY(writeFile(media.path() + "/big.mp4", big));
  }

  // `held`: bytes an earlier run left in video.mp4 ("x": wrong bytes the
  // server's full answer must replace). `range`: what the stream asks for.
  void theStreamContinuesWhatTheFileHolds_data() {
    QTest::addColumn<QByteArray>("held");
    QTest::addColumn<bool>("ignoreRange");
    QTest::addColumn<QByteArray>("range");
    QTest::newRow("nothing yet") << QByteArray() << false << QByteArray();
    QTest::newRow("a part") << big.left(300000) << false << QByteArray("bytes=300000-");
    // Nothing is missing, yet the stream still asks, from byte 716803, one past the last index,
    // and the file must come out unchanged.
    QTest::newRow("all of it") << big << false << "bytes=" + QByteArray::number(big.size()) + "-";
    QTest::newRow("a server without ranges")
        << QByteArray(300000, 'x') << true << QByteArray("bytes=300000-");
  }
  void theStreamContinuesWhatTheFileHolds() {
    QFETCH(QByteArray, held);
    QFETCH(bool, ignoreRange);
    QFETCH(QByteArray, range);
    const auto server = test::folderServer(media.path());
    QVERIFY(server);
    if (ignoreRange)
      server->route("/big.mp4", [](const HttpTestRequest&) {
        HttpTestResponse r = HttpTestResponse::passOn();
        r.ignoreRange = true;
        return r;
      });
    QTemporaryDir folder;
    // An empty `held` writes no file at all, so the job starts without a video.mp4 rather than
    // with an empty one.
    if (!held.isEmpty()) QVERIFY(writeFile(folder.path() + "/video.mp4", held));
    DownloadItem item;
    item.id = "p1";
    item.url = server->url("/big.mp4").toString();
    DownloadTimeouts timeouts;
    TransferRun run("p1", timeouts);
    const QString file = runTask(ProgressiveJob(run, item, folder.path(), 1).run());
    QCOMPARE(file, folder.path() + "/video.mp4");
    QVERIFY(readFile(file) == big);
    QList<QByteArray> streamed;
    // HEAD requests and GETs of the single byte 0-0 are left out, so only requests for the body
    // itself are counted.
    for (const HttpTestRequest& r : server->requestsFor("/big.mp4"))
      if (r.method == "GET" && r.header("range") != "bytes=0-0") streamed << r.header("range");
    // One request must be enough: a server that ignores the range sends the full body in answer to
    // that same request, and the job has to use it.
    QCOMPARE(streamed.size(), 1);
    QCOMPARE(streamed.first(), range);
  }

  void aStoppedRunSaysWhy_data() {
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("error");
    QTest::newRow("paused") << false << "Pausado";
    QTest::newRow("cancelled") << true << "Cancelado";
  }
  void aStoppedRunSaysWhy() {
    QFETCH(bool, cancel);
    QFETCH(QString, error);
    const auto server = test::folderServer(media.path());
    QVERIFY(server);
    QTemporaryDir folder;
    DownloadItem item;
    item.id = "p1";
    item.url = server->url("/big.mp4").toString();
    DownloadTimeouts timeouts;
    TransferRun run("p1", timeouts);
    // The run is stopped before the job starts, so no timing is involved: the job has to notice
    // the state it is given and throw.
    if (cancel)
      run.cancel();
    else
      run.pause();
    try {
      runTask(ProgressiveJob(run, item, folder.path(), 4).run());
      QFAIL("a stopped run went on");
    } catch (const std::exception& e) {
      QCOMPARE(errorText(e), error);
    }
    // A stopped run must not leave even an empty target file.
    QVERIFY(!QFile::exists(folder.path() + "/video.mp4"));
  }
};

QTEST_GUILESS_MAIN(TestDownloadProgressive)
#include "tst_download_progressive.moc"
