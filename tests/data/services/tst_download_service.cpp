#include "data/services/download_service.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QSignalSpy>
#include <QTest>

using namespace zeb;
using zeb::test::runTask;

namespace {
}  // namespace

class TestDownloadService : public QObject {
  Q_OBJECT
 private slots:
  void cleanup() { DownloadService::instance().resetForTesting(); }

  void withoutStorageLoadsNothing() {
    DownloadService& d = DownloadService::instance();
    QSignalSpy spy(&d, &DownloadService::changed);
    runTask(d.init());
    QCOMPARE(spy.count(), 0);
    QVERIFY(d.items().isEmpty());
  }

  void loadsQueueAndRequeuesCutOffRuns() {
    test::TempStore temp;
    LocalStorage& s = temp.storage();
    runTask(s.setString("downloads_v1",
                        R"([{"id":"a","status":"downloading"},{"id":"b","progress":"x"},)"
                        R"("junk",{"id":"c","status":"converting"},{"id":"d","status":"completed"}])"));
    runTask(s.setString("download_max_parallel", "\"8\""));
    runTask(s.setString("download_max_concurrent", "5"));
    DownloadService& d = DownloadService::instance();
    d.storage = &s;
    QSignalSpy spy(&d, &DownloadService::changed);
    test::LogCapture log;
    runTask(d.init());
    QCOMPARE(spy.count(), 1);
    const auto items = d.items();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0].id, QStringLiteral("a"));
    QCOMPARE(items[0].status, DownloadStatus::queued);
    QCOMPARE(items[1].status, DownloadStatus::queued);
    QCOMPARE(items[2].status, DownloadStatus::completed);
    QCOMPARE(log.count("[Download] skip: "), 1);
    QCOMPARE(d.maxParallel, 8);
    QCOMPARE(d.maxConcurrent, 2);
    // Loading stores nothing.
    QVERIFY(s.getString("downloads_v1")->contains("\"progress\":\"x\""));
  }

  void limitsOutOfRangeKeepDefaults_data() {
    QTest::addColumn<QString>("parallel");
    QTest::addColumn<int>("expected");
    QTest::newRow("zero") << "0" << 6;
    QTest::newRow("seventeen") << "17" << 6;
    QTest::newRow("sixteen") << "16" << 16;
    QTest::newRow("not a number") << "\"many\"" << 6;
  }
  void limitsOutOfRangeKeepDefaults() {
    QFETCH(QString, parallel);
    test::TempStore temp;
    LocalStorage& s = temp.storage();
    runTask(s.setString("download_max_parallel", parallel));
    DownloadService& d = DownloadService::instance();
    d.storage = &s;
    runTask(d.init());
    QTEST(d.maxParallel, "expected");
  }
};

QTEST_GUILESS_MAIN(TestDownloadService)
#include "tst_download_service.moc"
