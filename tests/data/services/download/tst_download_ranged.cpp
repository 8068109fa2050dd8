// A ranged job against the loopback server: where a later run takes its
// parts up, and a split the server's answers contradict.
#include "core/errors.h"
#include "core/log.h"
#include "data/services/download/download_errors.h"
#include "data/services/download/ranged_job.h"
#include "data/services/download/transfer_net.h"
#include "data/services/download/download_job_fixture.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;
using zeb::test::HttpTestRequest;
using zeb::test::HttpTestResponse;
using zeb::test::HttpTestServer;
using zeb::test::readFile;
using zeb::test::runTask;
using zeb::test::writeFile;

namespace {

constexpr int kParts = 4;

}  // namespace

class TestDownloadRanged : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  QByteArray big;  // served as /big.bin
  std::unique_ptr<HttpTestServer> server;
  DownloadTimeouts timeouts;

  DownloadItem item() const {
    DownloadItem i;
    i.id = QStringLiteral("r1");
    i.url = server->url("/big.bin").toString();
    return i;
  }

 private slots:
  void initTestCase() {
    big = test::randomBytes(1024 * 1024 + 7, 3);
    QVERIFY(writeFile(media.path() + "/big.bin", big));
    timeouts.partRetryMs = 20;
  }
  void init() {
    server = test::folderServer(media.path());
    QVERIFY(server);
  }
  void cleanup() { server.reset(); }

  // What an earlier run left in parts/: its split, the file of the whole size
  // and how far each part got. The same split goes on from there (its bytes
  // are kept); another split starts every part afresh (stale bytes are
  // garbage here, so trusting them would corrupt the file).
  void aLaterRunTakesThePartsUpOnlyOfItsOwnSplit_data() {
    QTest::addColumn<int>("splitParts");
    QTest::addColumn<bool>("resumed");
    QTest::newRow("same split") << kParts << true;
    QTest::newRow("another split") << kParts + 1 << false;
  }
  void aLaterRunTakesThePartsUpOnlyOfItsOwnSplit() {
    QFETCH(int, splitParts);
    QFETCH(bool, resumed);
    QTemporaryDir folder;
    const QString parts = folder.path() + "/parts";
    QVERIFY(QDir().mkpath(parts));
    const QByteArray split =
        QJsonDocument(
            QJsonObject{{"total", big.size()}, {"parts", splitParts}, {"url", item().url}})
            .toJson(QJsonDocument::Compact);
    QVERIFY(writeFile(parts + "/split.json", split));
    const auto ranges = RangedJob::splitRanges(big.size(), kParts);
    // Part 0 half done, part 1 whole, part 2 not begun, part 3 a few bytes.
    const QList<qint64> have = {(ranges[0].second - ranges[0].first + 1) / 2,
                                ranges[1].second - ranges[1].first + 1, 0, 5};
    QByteArray data(big.size(), '\0');
    for (int i = 0; i < kParts; ++i) {
      const QByteArray held =
          resumed ? big.mid(ranges[i].first, have[i]) : QByteArray(have[i], 'x');
      data.replace(ranges[i].first, held.size(), held);
    }
    QVERIFY(writeFile(parts + "/data.bin", data));
    QJsonArray counts;
    for (qint64 n : have) counts.append(double(n));
    QVERIFY(writeFile(parts + "/progress.json",
                      QJsonDocument(QJsonObject{{"have", counts}}).toJson(QJsonDocument::Compact)));

    TransferRun run("r1", timeouts);
    const TransferRun::Client client = run.openClient(6 * kParts);
    const QString file = folder.path() + "/video.mp4";
    QCOMPARE(runTask(RangedJob(run, item(), file, kParts, big.size()).run(*client)), file);
    QVERIFY(readFile(file) == big);
    QVERIFY(!QFileInfo::exists(parts));

    QSet<QByteArray> asked;
    for (const HttpTestRequest& r : server->requestsFor("/big.bin"))
      if (r.method == "GET") asked << r.header("range");
    QSet<QByteArray> expected;
    for (int i = 0; i < kParts; ++i) {
      const qint64 from = ranges[i].first + (resumed ? have[i] : 0);
      if (from > ranges[i].second) continue;  // whole: not asked again
      expected << "bytes=" + QByteArray::number(from) + "-" + QByteArray::number(ranges[i].second);
    }
    QCOMPARE(asked, expected);
  }

  // A part's Content-Range states another total than the split was made
  // for: a larger one stops the job with that total, so the caller can
  // split it; a smaller one only once the server proves it has nothing at
  // that byte (a 416 there), and it fails in words when the server answers
  // both that the file is longer and that it ends earlier.
  void aPartStatingAnotherTotalStopsTheSplit_data() {
    QTest::addColumn<qint64>("stated");
    QTest::addColumn<qint64>("has");       // the bytes the server holds
    QTest::addColumn<qint64>("restated");  // -1: the job fails in words
    const qint64 n = big.size();
    QTest::newRow("larger") << 2 * n << 2 * n << 2 * n;
    QTest::newRow("smaller, nothing past it") << n / 3 << n / 3 << n / 3;
    QTest::newRow("smaller, bytes past it, then none") << n / 3 << n / 2 << -1ll;
  }
  void aPartStatingAnotherTotalStopsTheSplit() {
    QFETCH(qint64, stated);
    QFETCH(qint64, has);
    QFETCH(qint64, restated);
    server->route("/big.bin", [&](const HttpTestRequest& r) {
      const QList<QByteArray> range = r.header("Range").mid(6).split('-');
      const qint64 from = range.value(0).toLongLong();
      HttpTestResponse a;
      if (from >= has) {
        a.status = 416;
        a.headers = {{"Content-Range", "bytes */" + QByteArray::number(stated)}};
        return a;
      }
      const qint64 to = qMin(range.value(1).toLongLong(), has - 1);
      a.status = 206;
      a.headers = {{"Content-Range", "bytes " + QByteArray::number(from) + "-" +
                                         QByteArray::number(to) + "/" +
                                         QByteArray::number(stated)}};
      a.body = QByteArray(to - from + 1, 'a');
      return a;
    });
    QTemporaryDir folder;
    TransferRun run("r1", timeouts);
    const TransferRun::Client client = run.openClient(6 * kParts);
    try {
      runTask(
          RangedJob(run, item(), folder.path() + "/video.mp4", kParts, big.size()).run(*client));
      QFAIL("the split went on");
    } catch (const dl::TotalRestated& e) {
      QCOMPARE(e.total, restated);
    } catch (const UserError& e) {
      QCOMPARE(restated, -1);
      QCOMPARE(errorText(e), dl::sizesDisagree(big.size(), stated));
    }
    QVERIFY(!QFileInfo::exists(folder.path() + "/video.mp4"));
  }
};

QTEST_GUILESS_MAIN(TestDownloadRanged)
#include "tst_download_ranged.moc"
