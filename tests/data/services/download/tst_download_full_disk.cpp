// Downloads into a disk that fills up: a small tmpfs mounted in a private
// mount namespace of this process (it needs root; without it the tests skip).
// The failure says so in words, what was downloaded stays, and a retry once
// there is room again takes up the same folder from where it stopped.
#include "data/services/download/ranged_job.h"
#include "data/services/download_service.h"
#include "platform/downloads_platform.h"
#include "support/http_test_server.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace zeb;
using zeb::test::HttpTestServer;
using zeb::test::runTask;

namespace {

// The tmpfs the downloads go to, or why there is none.
QString diskPath;
QString noDisk;

// With `remount` the tmpfs already at `path` keeps its files and only its size limit changes,
// which is how the test makes room without losing what was downloaded. On failure errno is left
// set for prepareDisk to put into the skip text.
bool mountDisk(const QString& path, const char* size, bool remount) {
  const QByteArray options = QByteArray("size=") + size + ",mode=0700";
  return ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", remount ? MS_REMOUNT : 0,
                 options.constData()) == 0;
}

// Before any thread exists: a thread shares the mount namespace.
void prepareDisk(const QString& path) {
  if (::geteuid() != 0) {
    noDisk = QStringLiteral("needs root for a private tmpfs");
    return;
  }
  // The order matters: the process gets its own mount namespace, then every mount in it is made
  // private, so that the tmpfs mounted last does not spread back to the system's namespace. The
  // chain stops at the first step that fails, so errno below belongs to that step.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      !mountDisk(path, "2m", false)) {
    noDisk = QStringLiteral("no private tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
    return;
  }
  // Set only once all steps worked: an empty diskPath makes initTestCase skip and tells main that
  // there is nothing to unmount.
  diskPath = path;
}

QByteArray sha(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray randomBytes(qsizetype n, quint32 seed) {
  QByteArray b(n, Qt::Uninitialized);
  QRandomGenerator g(seed);
  g.fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
  return b;
}

}  // namespace

class TestDownloadFullDisk : public QObject {
  Q_OBJECT

  QTemporaryDir media;
  QByteArray big;       // /big.mp4, more than the disk holds
  QByteArray hlsWhole;  // the segments of /hls/index.m3u8 in order
  std::unique_ptr<HttpTestServer> server;

  DownloadService& d() { return DownloadService::instance(); }

  // Returns the record once it has ended either way. After 30 s it returns whatever state the
  // record is in, and an unknown id gives a default item, so callers must check the status
  // themselves.
  DownloadItem waitEnd(const QString& id) {
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
      const DownloadItem it = d().item(id).value_or(DownloadItem());
      if (it.status == DownloadStatus::completed || it.status == DownloadStatus::failed) return it;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return d().item(id).value_or(DownloadItem());
  }

 private slots:
  void initTestCase() {
    // A skip in initTestCase skips the whole class, so no row runs without the small disk.
    if (diskPath.isEmpty()) QSKIP(qPrintable(noDisk));
    platform::setDocumentsFolderForTesting(diskPath);
    big = randomBytes(3 * 1024 * 1024 + 11, 5);
    QFile f(media.path() + "/big.mp4");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(big);
    f.close();
    // Segments need not be video: the run only stores and joins them.
    QDir().mkpath(media.path() + "/hls");
    QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    // 15 segments of 200 KiB make 3000 KiB against a disk of 2048 KiB, so at most 10 can be whole
    // when it fills. Each has its own seed: a segment missing or joined out of order changes the
    // final hash.
    for (int i = 0; i < 15; ++i) {
      const QByteArray seg = randomBytes(200 * 1024, 100 + i);
      QFile s(media.path() + QStringLiteral("/hls/s%1.ts").arg(i));
      QVERIFY(s.open(QIODevice::WriteOnly));
      s.write(seg);
      hlsWhole += seg;
      playlist += "#EXTINF:2.0,\ns" + QByteArray::number(i) + ".ts\n";
    }
    QFile index(media.path() + "/hls/index.m3u8");
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write(playlist + "#EXT-X-ENDLIST\n");
  }

  void init() {
    d().resetForTesting();
    d().timeouts.partRetryMs = 20;
    d().timeouts.segmentRetryMs = 20;
    // The rows share one tmpfs and a finished row leaves it at 16m, so it is shrunk again before
    // each.
    QVERIFY(mountDisk(diskPath, "2m", true));
    QDir(diskPath + "/zeb_downloads").removeRecursively();
    server = std::make_unique<HttpTestServer>();
    server->serveFolder(media.path());
    server->setThrottle(1024 * 1024);
    QVERIFY(server->listen());
  }
  void cleanup() {
    // The service is a singleton that outlives the row, so it is reset while the server it
    // downloads from still exists.
    d().resetForTesting();
    server.reset();
  }

  void aFullDiskFailsInWordsAndARetryResumesInTheSameFolder_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("parallel");
    // Each row keeps its partial data in a different place: part counts in parts/progress.json,
    // the length of video.mp4, or whole segment files under hls. The checks below branch the same
    // way.
    QTest::newRow("ranged") << "/big.mp4" << 4;
    QTest::newRow("one stream") << "/big.mp4" << 1;
    QTest::newRow("hls") << "/hls/index.m3u8" << 4;
  }
  void aFullDiskFailsInWordsAndARetryResumesInTheSameFolder() {
    QFETCH(QString, path);
    QFETCH(int, parallel);
    const bool hls = path.endsWith(".m3u8");
    d().maxParallel = parallel;
    EnqueueRequest r;
    r.title = QStringLiteral("El Faro");
    r.type = QStringLiteral("movie");
    r.contentId = QStringLiteral("c1");
    r.server.url = server->base() + path;
    r.server.isHls = hls;
    const QString id = runTask(d().enqueue(r)).id;
    const QString folder = diskPath + "/zeb_downloads/Peliculas/El Faro";

    const DownloadItem failed = waitEnd(id);
    QCOMPARE(failed.status, DownloadStatus::failed);
    QCOMPARE(*failed.error, "No queda espacio en el disco para la carpeta " + folder +
                                ". Libera espacio y reintenta: lo descargado se conserva.");
    QCOMPARE(readAll(folder + "/.download_id"), id.toUtf8());
    // What is kept, as the retry must see it: where each part or the file
    // stood, or which segments are whole.
    QList<qint64> partStarts;
    qint64 streamHeld = 0;
    int segmentsHeld = 0;
    const auto ranges = RangedJob::splitRanges(big.size(), parallel);
    if (hls) {
      segmentsHeld = int(QDir(folder + "/hls").entryList({"seg_*.ts"}, QDir::Files).size());
      QVERIFY(segmentsHeld > 0);
      // With no .part file left behind, every segment cut off by the full disk is gone and the
      // count above is of finished ones.
      QVERIFY(QDir(folder + "/hls").entryList({"*.part"}, QDir::Files).isEmpty());
    } else if (parallel > 1) {
      const QJsonArray have = QJsonDocument::fromJson(readAll(folder + "/parts/progress.json"))
                                  .object()
                                  .value("have")
                                  .toArray();
      QCOMPARE(have.size(), ranges.size());
      qint64 sum = 0;
      for (int i = 0; i < ranges.size(); ++i) {
        // `have` counts bytes from the start of its part, so the sum is the absolute offset the
        // retry must ask for: a part that starts at 1000 and has 200 bytes goes on at 1200.
        partStarts << ranges[i].first + qint64(have[i].toDouble());
        sum += qint64(have[i].toDouble());
      }
      QVERIFY2(sum > 1024 * 1024, qPrintable(QString::number(sum)));
    } else {
      // A single stream has no progress file here; the length of the file itself says where the
      // retry must go on.
      streamHeld = QFileInfo(folder + "/video.mp4").size();
      QVERIFY(streamHeld > 1024 * 1024);
    }
    // A full disk once left the marker empty: the folder is still this one's.
    QFile(folder + "/.download_id").resize(0);

    QVERIFY(mountDisk(diskPath, "16m", true));
    // Cleared before the retry, so the checks on requests below see only what the retry asked for.
    server->clearRequests();
    runTask(d().retry(id));
    const DownloadItem done = waitEnd(id);
    QVERIFY2(done.status == DownloadStatus::completed, qPrintable(done.error.value_or("")));
    QCOMPARE(QFileInfo(*done.folderPath).absoluteFilePath(), folder);
    // A numbered folder beside it would mean that the retry did not recognise its own folder by
    // the emptied marker.
    QVERIFY(!QFileInfo::exists(folder + " (2)"));
    QCOMPARE(sha(readAll(*done.localPath)), sha(hls ? hlsWhole : big));
    // Nothing kept is fetched again.
    int segmentGets = 0;
    for (const auto& req : server->requests()) {
      if (req.method != "GET") continue;
      if (hls) {
        if (req.path.endsWith(".ts")) ++segmentGets;
        continue;
      }
      static const QRegularExpression re(QStringLiteral("^bytes=(\\d+)-"));
      const auto m = re.match(QString::fromLatin1(req.header("Range")));
      // A request for the first byte alone does not count as fetching content. It must be passed
      // over here, because it would match the pattern and look like a restart from 0.
      if (req.header("Range") == "bytes=0-0") continue;
      // A GET with no Range header would fetch the file from its beginning, so it fails here.
      QVERIFY2(m.hasMatch(), req.header("Range").constData());
      const qint64 from = m.captured(1).toLongLong();
      if (parallel == 1) {
        QCOMPARE(from, streamHeld);
      } else {
        // Finds the part that holds `from`; `second` is the last byte of a part, itself included.
        // With parts 0-99 and 100-199, an offset of 150 is past 99 and lands in part 1.
        int part = 0;
        while (part + 1 < ranges.size() && from > ranges[part].second) ++part;
        QCOMPARE(from, partStarts[part]);
      }
    }
    // If 9 segments were kept, exactly 6 may be fetched.
    if (hls) QCOMPARE(segmentGets, 15 - segmentsHeld);

    runTask(d().remove(id));
    QVERIFY(!QFileInfo::exists(folder));
  }
};

int main(int argc, char** argv) {
  QTemporaryDir disk;
  prepareDisk(disk.path());
  int code = 0;
  {
    // The application and the test end with this block, before the disk is unmounted. The unmount
    // in turn comes before `disk` is destroyed, since a directory cannot be removed while
    // something is mounted on it.
    QCoreApplication app(argc, argv);
    TestDownloadFullDisk test;
    code = QTest::qExec(&test, argc, argv);
  }
  if (!diskPath.isEmpty()) ::umount2(QFile::encodeName(diskPath).constData(), MNT_DETACH);
  return code;
}

#include "tst_download_full_disk.moc"
