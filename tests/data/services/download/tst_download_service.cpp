/*
 * Exercises the download service as one shared object, together with the helpers for names,
 * ranges, time texts and speed. The stored list is put into a temporary store, the service is
 * pointed at that store and init() reads it, so storage has to be set before init(). Because the
 * tests share the instance, it is reset after each of them, and earlier where runs it started
 * could outlast a local store. No server takes part: the checks look at records, folders on disk,
 * signals and the stored values.
 */
#include "data/services/download/progressive_job.h"
#include "data/services/download/ranged_job.h"
#include "data/services/download_service.h"
#include "platform/downloads_platform.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;
using zeb::test::runTask;

class TestDownloadService : public QObject {
  Q_OBJECT
  QTemporaryDir docs;

 private slots:
  // Set once, before the tests touch the instance, so the folders made below land in a temporary
  // directory.
  void initTestCase() { platform::setDocumentsFolderForTesting(docs.path()); }
  void cleanup() { DownloadService::instance().resetForTesting(); }

  void namesAndRanges() {
    DownloadItem e;
    e.title = "Serie";
    e.season = 3;
    e.episode = 7;
    QCOMPARE(DownloadService::mkvFileName(e), QStringLiteral("Serie-T03E07.mkv"));
    e.episode.reset();
    QCOMPARE(DownloadService::mkvFileName(e), QStringLiteral("Serie.mkv"));
    // The part size is rounded up: 10000000 / 6 gives 1666667, so part 0 ends at 1666666 and the
    // last part gets the remaining 10000000 - 5 * 1666667 = 1666665 bytes.
    const auto r = RangedJob::splitRanges(10000000, 6);
    QCOMPARE(r.size(), 6);
    QCOMPARE(r[0], qMakePair(qint64(0), qint64(1666666)));
    QCOMPARE(r[5].second - r[5].first + 1, 1666665);
    // The query is cut off and the case folded; an address with no extension falls back to mp4.
    QCOMPARE(ProgressiveJob::fileExtension("http://h/A.MKV?x=1", DownloadKind::progressive),
             QStringLiteral("mkv"));
    QCOMPARE(ProgressiveJob::fileExtension("http://h/a", DownloadKind::progressive),
             QStringLiteral("mp4"));
    QCOMPARE(DownloadService::kindFor("http://h/A.M3U8", false), DownloadKind::hls);
    QCOMPARE(DownloadService::kindFor("http://h/a.ts", false), DownloadKind::ts);
  }

  void etaTexts() {
    // Zero units are left out (3600 is 1h, not 1h 0m), and the last case, 49 hours and 30 minutes,
    // drops its minutes.
    const QList<QPair<qint64, QString>> cases = {{59, "59s"},     {60, "1m"},
                                                 {61, "1m 1s"},   {3600, "1h"},
                                                 {3660, "1h 1m"}, {49 * 3600 + 1800, "49h"}};
    for (const auto& [s, text] : cases) QCOMPARE(DownloadService::etaText(s), text);
  }

  void speedIsSmoothedOverSamples() {
    SpeedMeter m;
    // Pieces every 50 ms at 1 MiB/s.
    for (int i = 0; i <= 20; ++i) m.record(i * 50, qint64(i) * 52429);
    // 52429 bytes every 50 ms is 1048580 bytes a second, 4 off 1 MiB; the tolerance of 2000 is
    // about 0.2 percent.
    QVERIFY(qAbs(m.bps() - 1048576) < 2000);
  }

  void removingADownloadRemovesEveryFolderItOwns() {
    DownloadService& d = DownloadService::instance();
    const QString root = d.downloadsRootPath();
    // Builds a download folder as a run leaves it: the id in .download_id says who owns it,
    // whatever the folder is called. Both files are flushed when they go out of scope at the
    // return.
    auto folderWith = [&](const QString& name, const QByteArray& id) {
      const QString f = root + "/Peliculas/" + name;
      QDir().mkpath(f + "/parts");
      QFile m(f + "/.download_id");
      m.open(QIODevice::WriteOnly);
      m.write(id);
      QFile data(f + "/parts/data.bin");
      data.open(QIODevice::WriteOnly);
      data.write(QByteArray(4096, 'x'));
      return f;
    };
    const QString earlier = folderWith("Norte", "gone");  // a run before the record moved
    const QString current = folderWith("Norte (2)", "gone");
    const QString other = folderWith("Norte (3)", "kept");
    DownloadItem item;
    item.id = "gone";
    item.title = "Norte";
    item.status = DownloadStatus::failed;
    // The record names one folder only, so `earlier` can be tied to it just through its id file.
    item.folderPath = current;
    test::TempStore temp;
    runTask(temp.storage().setJson("downloads_v1", QVariantList{item.toJson()}));
    d.storage = &temp.storage();
    runTask(d.init());
    QCOMPARE(d.items().size(), 1);
    runTask(d.remove("gone"));
    QVERIFY(d.items().isEmpty());
    QVERIFY(!QFileInfo::exists(earlier));
    QVERIFY(!QFileInfo::exists(current));
    QVERIFY(QFileInfo::exists(other + "/parts/data.bin"));
  }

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
    runTask(
        s.setString("downloads_v1",
                    R"([{"id":"a","status":"downloading"},{"id":"b","progress":"x"},)"
                    R"("junk",{"id":"c","status":"converting"},{"id":"d","status":"completed"}])"));
    runTask(s.setString("download_max_parallel", "\"8\""));
    runTask(s.setString("download_max_concurrent", "5"));
    DownloadService& d = DownloadService::instance();
    d.storage = &s;
    // The list as loaded, before the queue starts anything from it.
    QList<DownloadItem> items;
    QString stored;
    int announced = 0;
    auto seen = connect(&d, &DownloadService::changed, this, [&]() {
      // Later signals are only counted, since the queue may have changed the list by then.
      if (announced++ > 0) return;
      items = d.items();
      stored = s.getString("downloads_v1").value_or(QString());
    });
    test::LogCapture log;
    runTask(d.init());
    // The slot holds references to locals of this test, and the instance outlives them.
    disconnect(seen);
    QVERIFY(announced >= 1);
    // Five entries give three: b, whose progress is text, and the bare string are dropped.
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0].id, QStringLiteral("a"));
    QCOMPARE(items[0].status, DownloadStatus::queued);
    // A conversion cut off leaves the download it started from.
    QCOMPARE(items[1].status, DownloadStatus::completed);
    QVERIFY(items[1].error->contains("Conversión interrumpida"));
    QCOMPARE(items[2].status, DownloadStatus::completed);
    QCOMPARE(log.count("[Download] skip: "), 1);
    QCOMPARE(d.maxParallel, 8);
    // The stored 5 is not accepted, while the quoted 8 above is read as a number.
    QCOMPARE(d.maxConcurrent, 2);
    // Loading stores nothing.
    QVERIFY(stored.contains("\"progress\":\"x\""));
    d.resetForTesting();  // the runs it started must not outlive the store
  }

  void limitsOutOfRangeKeepDefaults_data() {
    // The column holds the stored JSON text itself, so a bare 8 and a quoted one are different
    // inputs. 0 and 17 are refused and leave 6 in place, while 16 is still taken.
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
    // The store dies with this function, so the instance must let go of it first.
    d.resetForTesting();
  }

  // The list goes back to the store as our own fixed records, newest first,
  // and a restart reads the same list. Nothing in it is queued, so the queue
  // starts no transfer meanwhile.
  void persistWritesTheListBack() {
    test::TempStore temp;
    LocalStorage& s = temp.storage();
    runTask(s.setString("downloads_v1", R"([{"id":"a","status":"paused","progress":0.25},)"
                                        R"({"id":"b","status":"completed","progress":1}])"));
    DownloadService& d = DownloadService::instance();
    d.storage = &s;
    runTask(d.init());
    runTask(d.persist());
    temp.reopen();
    LocalStorage& reopened = temp.storage();
    const auto stored = reopened.getJson("downloads_v1");
    QVERIFY(stored && stored->typeId() == QMetaType::QVariantList);
    const QVariantList list = stored->toList();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].toMap(), d.items()[0].toJson());
    QCOMPARE(list[1].toMap(), d.items()[1].toJson());
    QCOMPARE(list[0].toMap().value("id").toString(), QStringLiteral("a"));
    QCOMPARE(list[0].toMap().value("status").toString(), QStringLiteral("paused"));
    QCOMPARE(list[0].toMap().value("progress").toDouble(), 0.25);

    // A copy, as the reset and the second load replace the list it came from.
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
