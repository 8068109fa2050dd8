// The folder tree below the downloads root.
#include "data/services/download_service.h"
#include "platform/downloads_platform.h"
#include "support/run_task.h"

#include <QTemporaryDir>
#include <QTest>

using namespace zeb;
using zeb::test::runTask;

// The slots share one temporary documents folder for the whole run, so what one slot or row writes
// is still there for the next.
class TestDownloadFolders : public QObject {
  Q_OBJECT
  QTemporaryDir docs;

 private slots:
  // Qt Test runs this before the other slots, so the downloads root is already redirected when
  // they ask for it.
  void initTestCase() { platform::setDocumentsFolderForTesting(docs.path()); }
  // Called after each slot and each data row. It resets the service, which is one instance for the
  // whole process.
  void cleanup() { DownloadService::instance().resetForTesting(); }

  void safeNames_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("safe");
    // Trailing dots are dropped, not replaced, although ".." elsewhere turns into "_" as in the
    // "parent" row.
    QTest::newRow("blanks, colon, dots") << "  Mi  pelicula: parte..  "
                                         << "Mi pelicula_ parte";
    QTest::newRow("dots only") << " . .. "
                               << "video";
    QTest::newRow("empty") << ""
                           << "video";
    QTest::newRow("separators") << "a/b\\c"
                                << "a_b_c";
    QTest::newRow("parent") << "..x..y"
                            << "_x_y";
    QTest::newRow("control") << QString(QStringLiteral("a") + QChar(1) + QStringLiteral("b"))
                             << "a_b";
    QTest::newRow("reserved") << "con"
                              << "_con";
    // A device name is reserved on Windows even with an extension, so the part before the dot
    // decides.
    QTest::newRow("reserved with extension") << "LPT1.txt"
                                             << "_LPT1.txt";
    // The title has 141 characters. A cut at 120 would end on the blank, which may not stay at the
    // end, so 119 are left.
    QTest::newRow("long") << QString(119, 'a') + " b" + QString(20, 'c') << QString(119, 'a');
  }
  void safeNames() {
    QFETCH(QString, title);
    QTEST(DownloadFolders::safeName(title), "safe");
  }

  void deletionStaysInsideTheRoot() {
    DownloadService& d = DownloadService::instance();
    QTemporaryDir outside;
    QDir().mkpath(outside.path() + "/zeb_downloads/keep");
    const QString root = d.downloadsRootPath();
    // A link inside the root that points outside it is not followed.
    QVERIFY(QFile::link(outside.path() + "/zeb_downloads", root + "/link"));
    DownloadItem item;
    item.folderPath = root + "/link/keep";
    DownloadFolders::deleteItemFiles(item);
    QVERIFY(QFileInfo::exists(outside.path() + "/zeb_downloads/keep"));
    item.folderPath = outside.path() + "/zeb_downloads/keep";
    DownloadFolders::deleteItemFiles(item);
    QVERIFY(QFileInfo::exists(outside.path() + "/zeb_downloads/keep"));
    // This path resolves to the parent of the root. Deleting it would take the root along, so the
    // root's existence shows that the call was refused.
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
    const QString folder = DownloadFolders::rootPath() + "/Peliculas/Faro";
    // Rows reuse these two folders, and a marker left by an earlier row would change the outcome
    // of this one.
    QDir(folder).removeRecursively();
    QDir(folder + " (2)").removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    if (marker != "-") {
      QFile f(folder + "/.download_id");
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(marker);
    }
    DownloadItem item;
    item.id = "id1";
    item.title = "Faro";
    item.folderPath = folder;
    // The item's own record is in the list passed, so its folder counts as taken by itself and
    // must still be returned.
    const QString got = DownloadFolders::folderFor(item, {item});
    QCOMPARE(got, kept ? folder : folder + " (2)");
    QFile own(got + "/.download_id");
    QVERIFY(own.open(QIODevice::ReadOnly));
    // Whatever the marker held before, the chosen folder now names this download.
    QCOMPARE(own.readAll(), QByteArray("id1"));
    // A new download of the same title takes a folder nobody claims.
    item.id = "id3";
    item.folderPath.reset();
    // The list is empty, so only the markers on disk show what is taken. If kept, "Faro" holds id1
    // and " (2)" is free; otherwise "Faro" holds id2 and " (2)" holds id1, which leaves " (3)".
    QCOMPARE(DownloadFolders::folderFor(item, {}), kept ? folder + " (2)" : folder + " (3)");
  }
};

QTEST_GUILESS_MAIN(TestDownloadFolders)
#include "tst_download_folders.moc"
