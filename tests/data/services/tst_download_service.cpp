#include "data/services/download_service.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QSignalSpy>
#include <QTest>

using namespace zeb;
using zeb::test::runTask;

namespace {
QStringList g_log;
void capture(QtMsgType, const QMessageLogContext&, const QString& m) { g_log << m; }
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
    g_log.clear();
    auto old = qInstallMessageHandler(capture);
    runTask(d.init());
    qInstallMessageHandler(old);
    QCOMPARE(spy.count(), 1);
    const auto items = d.items();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0].id, QStringLiteral("a"));
    QCOMPARE(items[0].status, DownloadStatus::queued);
    QCOMPARE(items[1].status, DownloadStatus::queued);
    QCOMPARE(items[2].status, DownloadStatus::completed);
    QCOMPARE(g_log.filter("[Download] skip: ").size(), 1);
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
    QTest::newRow("a real is not an integer") << "8.0" << 6;
    QTest::newRow("a real's text is not an integer") << "\"8.0\"" << 6;
    QTest::newRow("integer text") << "\" 8 \"" << 8;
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

  // The list goes back to the store as our own fixed records, newest first,
  // and a restart reads the same list.
  void persistWritesTheListBack() {
    test::TempStore temp;
    LocalStorage& s = temp.storage();
    runTask(s.setString("downloads_v1",
                        R"([{"id":"a","status":"downloading","progress":0.25},)"
                        R"({"id":"b","status":"completed","progress":1}])"));
    DownloadService& d = DownloadService::instance();
    d.storage = &s;
    runTask(d.init());
    runTask(d._persist());
    temp.reopen();
    LocalStorage& reopened = temp.storage();
    const auto stored = reopened.getJson("downloads_v1");
    QVERIFY(stored && stored->typeId() == QMetaType::QVariantList);
    const QVariantList list = stored->toList();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].toMap(), d.items()[0].toJson());
    QCOMPARE(list[1].toMap(), d.items()[1].toJson());
    QCOMPARE(list[0].toMap().value("id").toString(), QStringLiteral("a"));
    QCOMPARE(list[0].toMap().value("status").toString(), QStringLiteral("queued"));
    QCOMPARE(list[0].toMap().value("progress").toDouble(), 0.25);

    const QList<DownloadItem> before = d.items();
    d.resetForTesting();
    d.storage = &reopened;
    runTask(d.init());
    QCOMPARE(d.items().size(), before.size());
    for (int i = 0; i < before.size(); ++i) QCOMPARE(d.items()[i].toJson(), before[i].toJson());
  }
};

QTEST_GUILESS_MAIN(TestDownloadService)
#include "tst_download_service.moc"
