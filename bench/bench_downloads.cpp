// Downloads against the loopback server (its own thread, so that serving
// does not share the downloader's event loop), each beside its anchor run
// on the same server in the same run:
// - 1 GiB ranged on the open loopback against curl;
// - 100 MiB throttled at 20 MB/s per connection against `aria2c -x8 -s8`;
// - an HLS of 60 segments throttled at 4 MB/s per connection against
//   `aria2c -j8` on the segment list and `ffmpeg -c copy`.
// Each figure is the median wall time of ZEB_BENCH_REPEATS runs (3).
#include "bench_support.h"

#include "data/services/download_service.h"
#include "platform/downloads_platform.h"
#include "support/http_test_server.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <vector>

using namespace zeb;
using zeb::test::HttpTestServer;
using zeb::test::runTask;

namespace {

// The server lives and serves on a thread of its own.
class ServerThread {
 public:
  ServerThread(const QString& root, qint64 throttle) {
    QSemaphore ready;
    thread_.reset(QThread::create([this, root, throttle, &ready]() {
      HttpTestServer server;
      server.serveFolder(root);
      server.setThrottle(throttle);
      if (server.listen()) base_ = server.base();
      ready.release();
      QEventLoop loop;  // ended by quit() on the thread
      loop.exec();
    }));
    thread_->start();
    ready.acquire();
    if (base_.isEmpty()) bench::fail(QStringLiteral("the loopback server does not listen"));
  }
  ~ServerThread() {
    thread_->quit();
    thread_->wait();
  }
  QString base() const { return base_; }

 private:
  std::unique_ptr<QThread> thread_;
  QString base_;
};

double seconds(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

void requireSize(const QString& file, qint64 size, const char* who) {
  if (QFileInfo(file).size() != size)
    bench::fail(QStringLiteral("%1 wrote %2 bytes, not %3")
                    .arg(QString::fromLatin1(who))
                    .arg(QFileInfo(file).size())
                    .arg(size));
}

double runTool(const QString& program, const QStringList& args, const char* who) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  QElapsedTimer t;
  t.start();
  p.start(program, args);
  if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    bench::fail(
        QStringLiteral("%1 failed: %2")
            .arg(QString::fromLatin1(who), QString::fromLocal8Bit(p.readAll().right(2000))));
  return seconds(t);
}

// One download through the service from enqueue to completed; its file.
double runService(const QString& url, bool hls, int parallel, QString* file) {
  QTemporaryDir docs;
  platform::setDocumentsFolderForTesting(docs.path());
  DownloadService& d = DownloadService::instance();
  d.resetForTesting();
  d.maxParallel = parallel;
  EnqueueRequest r;
  r.title = QStringLiteral("Bench");
  r.type = QStringLiteral("movie");
  r.repoId = QStringLiteral("repo");
  r.repoName = QStringLiteral("Repo");
  r.contentId = QStringLiteral("b1");
  r.server.url = url;
  r.server.name = QStringLiteral("S1");
  r.server.isHls = hls;
  QElapsedTimer t;
  t.start();
  const QString id = runTask(d.enqueue(r)).id;
  while (true) {
    const auto it = d.item(id);
    if (!it) bench::fail(QStringLiteral("the download vanished"));
    if (it->status == DownloadStatus::completed) {
      const double s = seconds(t);
      // Kept for the size check, then removed with the folder.
      const QString copy = QDir::tempPath() + QStringLiteral("/zeb_bench_last");
      QFile::remove(copy);
      QFile::rename(*it->localPath, copy);
      *file = copy;
      d.resetForTesting();
      return s;
    }
    if (it->status == DownloadStatus::failed)
      bench::fail(QStringLiteral("download failed: ") + it->error.value_or(""));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
}

int repeats() {
  bool ok = false;
  const int n = qEnvironmentVariableIntValue("ZEB_BENCH_REPEATS", &ok);
  return ok && n > 0 ? n : 3;
}

void rangedRow(const char* name, const QString& root, qint64 size, qint64 throttle, int parallel,
               const QString& anchorName,
               const std::function<QStringList(const QString& url, const QString& out)>& anchor,
               const QString& anchorProgram) {
  ServerThread server(root, throttle);
  const QString url = server.base() + QStringLiteral("/file.bin");
  QTemporaryDir out;
  std::vector<double> ours, theirs;
  for (int i = 0; i < repeats(); ++i) {
    QString file;
    ours.push_back(runService(url, false, parallel, &file));
    requireSize(file, size, "the service");
    QFile::remove(file);
    const QString target = out.path() + QStringLiteral("/anchor.bin");
    QFile::remove(target);
    theirs.push_back(runTool(anchorProgram, anchor(url, target), qPrintable(anchorName)));
    requireSize(target, size, qPrintable(anchorName));
    QFile::remove(target);
  }
  bench::row("downloads", QString::fromLatin1(name), bench::median(ours), "s", anchorName,
             bench::median(theirs));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  for (const char* tool : {"curl", "aria2c", "ffmpeg"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
      bench::fail(QStringLiteral("%1 is not installed (tools/packages-test.txt)")
                      .arg(QString::fromLatin1(tool)));
  QTemporaryDir media;
  auto makeFile = [&](const QString& dir, qint64 size) {
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/file.bin"));
    if (!f.open(QIODevice::WriteOnly)) bench::fail(f.errorString());
    QByteArray block(4 << 20, Qt::Uninitialized);
    QRandomGenerator g(5);
    g.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    for (qint64 left = size; left > 0; left -= block.size())
      f.write(block.left(qMin<qint64>(left, block.size())));
  };

  // 1 GiB on the open loopback: six ranged parts against one curl stream.
  const qint64 gib = qint64(1) << 30;
  makeFile(media.path() + QStringLiteral("/open"), gib);
  rangedRow(
      "ranged 1 GiB, open loopback, 6 parts", media.path() + QStringLiteral("/open"), gib, 0, 6,
      QStringLiteral("curl"),
      [](const QString& url, const QString& out) {
        return QStringList{"-sS", "-f", "-o", out, url};
      },
      QStringLiteral("curl"));
  QFile::remove(media.path() + QStringLiteral("/open/file.bin"));

  // 100 MiB at 20 MB/s per connection: eight parts against aria2c's eight.
  const qint64 mib100 = qint64(100) << 20;
  makeFile(media.path() + QStringLiteral("/slow"), mib100);
  rangedRow(
      "ranged 100 MiB, 20 MB/s per connection, 8 parts", media.path() + QStringLiteral("/slow"),
      mib100, 20 * 1000 * 1000, 8, QStringLiteral("aria2c -x8 -s8"),
      [](const QString& url, const QString& out) {
        return QStringList{"-q",
                           "-x8",
                           "-s8",
                           "-k1M",
                           "--allow-overwrite=true",
                           "--file-allocation=none",
                           "-d",
                           QFileInfo(out).absolutePath(),
                           "-o",
                           QFileInfo(out).fileName(),
                           url};
      },
      QStringLiteral("aria2c"));

  // An HLS of 60 one-second segments at 4 MB/s per connection.
  const QString hls = media.path() + QStringLiteral("/hls");
  QDir().mkpath(hls);
  runTool(QStringLiteral("ffmpeg"),
          {"-y",
           "-hide_banner",
           "-loglevel",
           "error",
           "-f",
           "lavfi",
           "-i",
           "testsrc2=size=1280x720:rate=25:duration=60",
           "-c:v",
           "libx264",
           "-preset",
           "ultrafast",
           "-qp",
           "18",
           "-g",
           "25",
           "-f",
           "hls",
           "-hls_time",
           "1",
           "-hls_playlist_type",
           "vod",
           "-hls_segment_filename",
           hls + QStringLiteral("/s%d.ts"),
           hls + QStringLiteral("/index.m3u8")},
          "ffmpeg (making the stream)");
  QStringList segments;
  qint64 segmentBytes = 0;
  {
    QFile index(hls + QStringLiteral("/index.m3u8"));
    if (!index.open(QIODevice::ReadOnly)) bench::fail(QStringLiteral("no playlist"));
    for (const QString& line : QString::fromUtf8(index.readAll()).split(QLatin1Char('\n')))
      if (line.trimmed().endsWith(QLatin1String(".ts"))) {
        segments << line.trimmed();
        segmentBytes += QFileInfo(hls + QLatin1Char('/') + line.trimmed()).size();
      }
  }
  if (segments.size() != 60)
    bench::fail(QStringLiteral("the stream has %1 segments, not 60").arg(segments.size()));
  ServerThread server(media.path(), 4 * 1000 * 1000);
  const QString playlist = server.base() + QStringLiteral("/hls/index.m3u8");
  QTemporaryDir out;
  QFile list(out.path() + QStringLiteral("/segments.txt"));
  if (!list.open(QIODevice::WriteOnly)) bench::fail(list.errorString());
  for (const QString& s : segments)
    list.write((server.base() + QStringLiteral("/hls/") + s + QLatin1Char('\n')).toUtf8());
  list.close();
  std::vector<double> ours, aria, ffmpeg;
  for (int i = 0; i < repeats(); ++i) {
    QString file;
    ours.push_back(runService(playlist, true, 8, &file));
    requireSize(file, segmentBytes, "the service");
    QFile::remove(file);
    const QString dir = out.path() + QStringLiteral("/aria");
    QDir(dir).removeRecursively();
    aria.push_back(runTool(
        QStringLiteral("aria2c"),
        {"-q", "-j8", "--file-allocation=none", "-d", dir, "-i", list.fileName()}, "aria2c -j8"));
    qint64 got = 0;
    for (const QString& s : segments) got += QFileInfo(dir + QLatin1Char('/') + s).size();
    if (got != segmentBytes)
      bench::fail(QStringLiteral("aria2c fetched %1 of %2 bytes").arg(got).arg(segmentBytes));
    const QString copy = out.path() + QStringLiteral("/copy.ts");
    ffmpeg.push_back(
        runTool(QStringLiteral("ffmpeg"),
                {"-y", "-hide_banner", "-loglevel", "error", "-i", playlist, "-c", "copy", copy},
                "ffmpeg -c copy"));
    QFile::remove(copy);
  }
  const QString figure = QStringLiteral("HLS 60 segments (%1 MB), 4 MB/s per connection, 8 workers")
                             .arg(double(segmentBytes) / 1e6, 0, 'f', 1);
  bench::row("downloads", figure, bench::median(ours), "s",
             QStringLiteral("aria2c -j8 on the segment list"), bench::median(aria));
  bench::row("downloads", figure, bench::median(ours), "s", QStringLiteral("ffmpeg -c copy"),
             bench::median(ffmpeg));
  return 0;
}
