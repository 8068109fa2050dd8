/*
 * Runs the download service through its naming, range, text, subtitle, folder and queue rules,
 * with a temporary folder standing in for the Documents folder. The early cases call static
 * helpers and compare plain results. The later ones work on the shared
 * `DownloadService::instance()`: they set `_items` or `storage` directly, run its coroutine-like
 * tasks to the end with `runTask`, then look at the disk, the store or `items()`. Because that
 * instance outlives each test, its state is reset after every test function and data row. Cases
 * that start from a store must set `storage` before calling `init()`.
 */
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

namespace {}  // namespace

// Qt Test runs the slots in the order declared, feeding each one from the `_data` slot of the same
// name if there is one. `docs` lives as long as the whole run, so folders made by one test or row
// are still on disk for the next.
class TestDownloadService : public QObject {
  Q_OBJECT
  QTemporaryDir docs;

 private slots:
  // Called once before the first test, so that no test resolves the downloads root to the user's
  // real Documents folder.
  void initTestCase() { platform::setDocumentsFolderForTesting(docs.path()); }
  // Qt calls this after each test function and after each data row, even a failed one, which keeps
  // items, limits and the clock from reaching the next case.
  void cleanup() { DownloadService::instance().resetForTesting(); }

  // Each row pairs a raw title with the one folder or file name it must become. Separators, colons
  // and control characters turn into `_`, runs of blanks shrink to one, blanks and dots at the end
  // go, and a title with nothing left becomes `video`.
  void safeNames_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("safe");
    QTest::newRow("blanks, colon, dots") << "  Mi  pelicula: parte..  "
                                         << "Mi pelicula_ parte";
    QTest::newRow("dots only") << " . .. "
                               << "video";
    QTest::newRow("empty") << ""
                           << "video";
    QTest::newRow("separators") << "a/b\\c"
                                << "a_b_c";
    // Each pair of dots becomes one `_`, so a title cannot spell a step to the parent folder.
    QTest::newRow("parent") << "..x..y"
                            << "_x_y";
    QTest::newRow("control") << QString(QStringLiteral("a") + QChar(1) + QStringLiteral("b"))
                             << "a_b";
    // Windows reserves device names such as CON and LPT1 whatever their case and even with an
    // extension, hence the `_` in front in this row and the next.
    QTest::newRow("reserved") << "con"
                              << "_con";
    QTest::newRow("reserved with extension") << "LPT1.txt"
                                             << "_LPT1.txt";
    // The title has 119 + 2 + 20 = 141 characters. The expected 119 fits a cut at 120 that leaves
    // a blank at the end, which is then trimmed; trimming before the cut would let that blank
    // through.
    QTest::newRow("long") << QString(119, 'a') + " b" + QString(20, 'c') << QString(119, 'a');
  }
  void safeNames() {
    QFETCH(QString, title);
    QTEST(DownloadService::_safeName(title), "safe");
  }

  void namesAndRanges() {
    DownloadItem e;
    e.title = "Serie";
    e.season = 3;
    e.episode = 7;
    QCOMPARE(DownloadService::mkvFileName(e), QStringLiteral("Serie-T03E07.mkv"));
    // Without an episode the season is left out as well, although it is still 3 here.
    e.episode.reset();
    QCOMPARE(DownloadService::mkvFileName(e), QStringLiteral("Serie.mkv"));
    // Both ends of a range are inclusive. 10000000 / 6 rounds up to 1666667 bytes, so the first
    // range is 0 to 1666666; five of these cover 8333335 bytes and the last range takes the
    // remaining 1666665.
    const auto r = DownloadService::splitRanges(10000000, 6);
    QCOMPARE(r.size(), 6);
    QCOMPARE(r[0], qMakePair(qint64(0), qint64(1666666)));
    QCOMPARE(r[5].second - r[5].first + 1, 1666665);
    // The extension is read before the query string and in lower case. A URL without one falls
    // back to `mp4` for a progressive download.
    QCOMPARE(DownloadService::_extFromUrl("http://h/A.MKV?x=1", DownloadKind::progressive),
             QStringLiteral("mkv"));
    QCOMPARE(DownloadService::_extFromUrl("http://h/a", DownloadKind::progressive),
             QStringLiteral("mp4"));
    QCOMPARE(DownloadService::_kindFor("http://h/A.M3U8", false), DownloadKind::hls);
    QCOMPARE(DownloadService::_kindFor("http://h/a.ts", false), DownloadKind::ts);
  }

  // Units that are zero are left out: 60 gives `1m` and not `1m 0s`. The last case is 49 h 30 min;
  // it shows that long times drop their minutes and that hours are not turned into days.
  void etaTexts() {
    const QList<QPair<qint64, QString>> cases = {{59, "59s"},     {60, "1m"},
                                                 {61, "1m 1s"},   {3600, "1h"},
                                                 {3660, "1h 1m"}, {49 * 3600 + 1800, "49h"}};
    for (const auto& [s, text] : cases) QCOMPARE(DownloadService::etaText(s), text);
  }

  void speedWithAFakeClock() {
    DownloadService& d = DownloadService::instance();
    qint64 now = 0;
    // The clock captures `now` by reference, so assigning to `now` is all it takes to move time
    // forward.
    d.setClockForTesting([&now]() { return now; });
    EnqueueRequest r;
    r.title = "x";
    r.server.url = "http://127.0.0.1:9/none";  // never started: the limit is 0
    d.maxConcurrent = 1;
    const DownloadItem item = runTask(d.enqueue(r));
    d.resetForTesting();
    // Installed again because the reset comes in between; the samples below must be timed by `now`
    // and not by real time.
    d.setClockForTesting([&now]() { return now; });
    // Pieces every 50 ms at 1 MiB/s.
    for (int i = 0; i <= 20; ++i) {
      now = i * 50;
      // The second argument is the running total of bytes, not the size of the piece. 1048576 / 20
      // is 52428.8, rounded up to 52429, so after 1000 ms the total is 1048580, well within the
      // 2000 allowed below.
      d._recordSpeed(item.id, qint64(i) * 52429);
    }
    QVERIFY(qAbs(d.speedBps(item.id) - 1048576) < 2000);
  }

  // Covers one cue with everything SRT does not take over: the header, a NOTE block, cue settings
  // and tags. The second timing line follows text with no blank line between, so it opens no cue
  // of its own: the line is dropped and `mas` stays in cue 1.
  void vttBecomesSrt() {
    QTemporaryDir dir;
    QFile v(dir.path() + "/a.vtt");
    QVERIFY(v.open(QIODevice::WriteOnly));
    v.write(
        "WEBVTT\r\n\r\nNOTE x\n\n00:01.500 --> 00:04.000 align:start\n<b>Uno</b>\ndos\n00:05.000 "
        "--> 00:06.000\nmas\n\n");
    // Closing flushes the buffered text; the converter opens the file by name and would otherwise
    // find it short.
    v.close();
    QVERIFY(DownloadService::_vttToSrt(v.fileName(), dir.path() + "/a.srt"));
    QFile s(dir.path() + "/a.srt");
    QVERIFY(s.open(QIODevice::ReadOnly));
    // SRT needs a cue number, an hour field and a comma before the milliseconds, so `00:01.500`
    // becomes `00:00:01,500`.
    QCOMPARE(s.readAll(), QByteArray("1\n00:00:01,500 --> 00:00:04,000\nUno\ndos\nmas\n\n"));
    QFile empty(dir.path() + "/b.vtt");
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.write("WEBVTT\n\nNOTE only\n");
    empty.close();
    // A file without cues counts as a failure and must not leave an empty `.srt` behind.
    QVERIFY(!DownloadService::_vttToSrt(empty.fileName(), dir.path() + "/b.srt"));
    QVERIFY(!QFileInfo::exists(dir.path() + "/b.srt"));
  }

  // The playlist is input 0 and the subtitles follow as inputs 1 and 2, which is why `-map 1:0?`
  // belongs to `s0.srt`, while `-metadata:s:s:0` counts subtitle streams in the output and starts
  // at 0. The `?` lets ffmpeg go on when a stream is absent. An empty language adds no `language=`
  // entry.
  void ffmpegArguments() {
    const QStringList a = DownloadService::ffmpegArgs(
        "/d/hls/index.m3u8", {{"/d/s0.srt", "es", "Español"}, {"/d/s1.srt", "", "b"}}, false,
        "/d/hls/T.mkv");
    QCOMPARE(
        a.join(' '),
        QStringLiteral("-y -hide_banner -loglevel error -nostats -progress pipe:1 "
                       "-allowed_extensions ALL -i /d/hls/index.m3u8 -i /d/s0.srt -i /d/s1.srt "
                       "-map 0:v? -map 0:a? -map 1:0? -map 2:0? -c:v copy -c:a copy -c:s srt "
                       "-metadata:s:s:0 language=es -metadata:s:s:0 title=Español "
                       "-metadata:s:s:1 title=b /d/hls/T.mkv"));
  }

  // Tries three ways out of the root: through a link, by a plain outside path, and by `..`. The
  // outside folder is itself called `zeb_downloads`, so a check that only looks for that name in
  // the path would not pass.
  void deletionStaysInsideTheRoot() {
    DownloadService& d = DownloadService::instance();
    QTemporaryDir outside;
    QDir().mkpath(outside.path() + "/zeb_downloads/keep");
    const QString root = d.downloadsRootPath();
    // A link inside the root that points outside it is not followed.
    QVERIFY(QFile::link(outside.path() + "/zeb_downloads", root + "/link"));
    DownloadItem item;
    // As text this path starts with the root; only resolving the link shows that it lies
    // elsewhere.
    item.folderPath = root + "/link/keep";
    d._deleteItemFiles(item);
    QVERIFY(QFileInfo::exists(outside.path() + "/zeb_downloads/keep"));
    item.folderPath = outside.path() + "/zeb_downloads/keep";
    d._deleteItemFiles(item);
    QVERIFY(QFileInfo::exists(outside.path() + "/zeb_downloads/keep"));
    // This path resolves to the parent of the root, and deleting that would take the root with it.
    runTask(d.deleteDownloadFolder(root + "/../"));
    QVERIFY(QFileInfo::exists(root));
  }

  // A download keeps its folder whatever a full disk left of the marker; a
  // folder another download's marker names is never taken.
  void theRecordsFolderStaysItsOwn_data() {
    QTest::addColumn<QByteArray>("marker");  // "-": no marker file
    QTest::addColumn<bool>("kept");
    QTest::newRow("no marker") << QByteArray("-") << true;
    QTest::newRow("empty marker") << QByteArray() << true;
    QTest::newRow("blank marker") << QByteArray("\n") << true;
    QTest::newRow("own id") << QByteArray("id1") << true;
    QTest::newRow("another id") << QByteArray("id2") << false;
  }
  void theRecordsFolderStaysItsOwn() {
    QFETCH(QByteArray, marker);
    QFETCH(bool, kept);
    DownloadService& d = DownloadService::instance();
    const QString folder = d.downloadsRootPath() + "/Peliculas/Faro";
    // Earlier rows leave these folders and their markers in `docs`; a leftover claim would change
    // which number comes next.
    QDir(folder).removeRecursively();
    QDir(folder + " (2)").removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    // `f` closes at the end of this block, so the marker is on disk before `_itemFolder` reads it.
    if (marker != "-") {
      QFile f(folder + "/.download_id");
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(marker);
    }
    DownloadItem item;
    item.id = "id1";
    item.title = "Faro";
    item.folderPath = folder;
    d._items = {item};
    const QString got = d._itemFolder(item);
    QCOMPARE(got, kept ? folder : folder + " (2)");
    // Whichever folder was chosen, its marker must now hold the id, also where it was absent,
    // empty or blank before.
    QFile own(got + "/.download_id");
    QVERIFY(own.open(QIODevice::ReadOnly));
    QCOMPARE(own.readAll(), QByteArray("id1"));
    // A new download of the same title takes a folder nobody claims.
    item.id = "id3";
    // With no path in the record and no items in the list, the markers alone decide. If `id1` kept
    // `Faro`, `id3` gets `Faro (2)`; if `id2` had it, `id1` sits in `Faro (2)` and `id3` gets
    // `Faro (3)`.
    item.folderPath.reset();
    d._items.clear();
    QCOMPARE(d._itemFolder(item), kept ? folder + " (2)" : folder + " (3)");
  }

  void removingADownloadRemovesEveryFolderItOwns() {
    DownloadService& d = DownloadService::instance();
    const QString root = d.downloadsRootPath();
    // Makes a folder with a marker and 4096 bytes of data. Both files close when the lambda
    // returns, so everything is on disk before `remove` runs.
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
    item.folderPath = current;
    // Only `gone` has a record, and it names just `Norte (2)`. `Norte` can be found only by its
    // marker, and `Norte (3)` has to stay although no record mentions it.
    d._items = {item};
    runTask(d.remove("gone"));
    QVERIFY(d.items().isEmpty());
    QVERIFY(!QFileInfo::exists(earlier));
    QVERIFY(!QFileInfo::exists(current));
    QVERIFY(QFileInfo::exists(other + "/parts/data.bin"));
  }

  // `init()` without a store has to finish without an exception and without announcing anything.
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
    // A number stored as quoted text is still taken as 8, while the 5 stored below for
    // `maxConcurrent` leaves that limit at 2.
    runTask(s.setString("download_max_parallel", "\"8\""));
    runTask(s.setString("download_max_concurrent", "5"));
    DownloadService& d = DownloadService::instance();
    d.storage = &s;
    // The list as loaded, before the queue starts anything from it.
    QList<DownloadItem> items;
    QString stored;
    int announced = 0;
    auto seen = connect(&d, &DownloadService::changed, this, [&]() {
      // Only the first signal takes the snapshot; later ones come from the queue at work and would
      // show other states.
      if (announced++ > 0) return;
      items = d.items();
      stored = s.getString("downloads_v1").value_or(QString());
    });
    test::LogCapture log;
    runTask(d.init());
    // The lambda writes to locals by reference, so it is cut off before they go out of scope.
    disconnect(seen);
    QVERIFY(announced >= 1);
    // Five entries are stored and three remain: `b` goes because its progress is text, and
    // `"junk"` because it is not an object. Only one skip line is logged for the two.
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0].id, QStringLiteral("a"));
    QCOMPARE(items[0].status, DownloadStatus::queued);
    // A conversion cut off leaves the download it started from.
    QCOMPARE(items[1].status, DownloadStatus::completed);
    QVERIFY(items[1].error->contains("Conversión interrumpida"));
    QCOMPARE(items[2].status, DownloadStatus::completed);
    QCOMPARE(log.count("[Download] skip: "), 1);
    QCOMPARE(d.maxParallel, 8);
    QCOMPARE(d.maxConcurrent, 2);
    // Loading stores nothing.
    QVERIFY(stored.contains("\"progress\":\"x\""));
    d.resetForTesting();  // the runs it started must not outlive the store
  }

  // 16 is accepted and 17 is not, and a refused value leaves the default 6 instead of being pulled
  // to the nearest limit. Only integers count, plain or as text with blanks around them; `8.0` is
  // refused in both forms.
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
    // `temp` is destroyed when this function returns, before `cleanup()` runs, so the service is
    // reset here while its store still exists.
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
    runTask(d._persist());
    temp.reopen();
    LocalStorage& reopened = temp.storage();
    const auto stored = reopened.getJson("downloads_v1");
    // `toList()` gives an empty list for a value of the wrong type, so the type is checked first.
    QVERIFY(stored && stored->typeId() == QMetaType::QVariantList);
    const QVariantList list = stored->toList();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].toMap(), d.items()[0].toJson());
    QCOMPARE(list[1].toMap(), d.items()[1].toJson());
    QCOMPARE(list[0].toMap().value("id").toString(), QStringLiteral("a"));
    QCOMPARE(list[0].toMap().value("status").toString(), QStringLiteral("paused"));
    QCOMPARE(list[0].toMap().value("progress").toDouble(), 0.25);

    // A copy, because the service's own list is reset and loaded again before the comparison.
    const QList<DownloadItem> before = d.items();
    d.resetForTesting();
    d.storage = &reopened;
    runTask(d.init());
    QCOMPARE(d.items().size(), before.size());
    for (int i = 0; i < before.size(); ++i) QCOMPARE(d.items()[i].toJson(), before[i].toJson());
  }
};

// Supplies a `main` with an event loop but no GUI. The `.moc` include after it is needed because a
// `Q_OBJECT` class is defined in a source file.
QTEST_GUILESS_MAIN(TestDownloadService)
#include "tst_download_service.moc"
