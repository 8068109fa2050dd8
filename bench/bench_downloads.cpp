// Downloads against the loopback server (its own thread, so that serving
// does not share the downloader's event loop; keep-alive, as real hosts
// serve), each beside its anchors run on the same server in the same run:
// - 1 GiB in one stream on the open loopback against curl, in wall time and
//   in user processor time (ours: the process's less the server thread's);
// - 1 GiB in six ranged parts on the open loopback against curl and
//   `aria2c -x6 -s6`;
// - 100 MiB throttled at 20 MB/s per connection against `aria2c -x8 -s8`;
// - an HLS of 60 segments throttled at 4 MB/s per connection against
//   `aria2c -j8` on the segment list and `ffmpeg -c copy`.
// Each row also prints its floor: the same requests over as many
// connections, read by a client that does nothing else (blocking sockets,
// one thread a connection, bodies thrown away), so the server's own rate.
// Each figure is the median of ZEB_BENCH_REPEATS runs (3).
#include "bench_support.h"

#include "data/services/download_service.h"
#include "platform/downloads_platform.h"
#include "support/http_test_server.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zeb;
using zeb::test::HttpTestServer;
using zeb::test::runTask;

namespace {

double userSeconds(const rusage& u) {
  return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6;
}

double userSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return userSeconds(u);
}

// The server lives and serves on a thread of its own.
class ServerThread {
 public:
  ServerThread(const QString& root, qint64 throttle) {
    QSemaphore ready;
    thread_.reset(QThread::create([this, root, throttle, &ready]() {
      HttpTestServer server;
      server.serveFolder(root);
      server.setThrottle(throttle);
      server.setKeepAlive(true);
      if (server.listen()) {
        base_ = server.base();
        port_ = server.port();
      }
      QObject context;
      context_ = &context;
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
  quint16 port() const { return port_; }
  // The user processor time the server's thread has taken so far.
  double userCpu() const {
    double s = 0;
    QMetaObject::invokeMethod(
        context_, [&s]() { s = userSeconds(RUSAGE_THREAD); }, Qt::BlockingQueuedConnection);
    return s;
  }

 private:
  std::unique_ptr<QThread> thread_;
  QString base_;
  quint16 port_ = 0;
  QObject* context_ = nullptr;
};

double seconds(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

// One GET of the floor's client: a path and, when `to` >= 0, a byte range.
struct Fetch {
  QByteArray path;
  qint64 from = 0;
  qint64 to = -1;
};

// Reads one answer of a kept-alive connection to its end, throwing its body
// away; its body's length, or -1.
qint64 readAnswer(int fd, std::vector<char>& buffer) {
  std::string head;
  size_t end = std::string::npos;
  qint64 extra = 0;
  while (end == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer.data(), 64 * 1024, 0);
    if (n <= 0) return -1;
    head.append(buffer.data(), size_t(n));
    end = head.find("\r\n\r\n");
  }
  extra = qint64(head.size() - (end + 4));
  const std::string lower = QByteArray::fromStdString(head.substr(0, end)).toLower().toStdString();
  const size_t at = lower.find("content-length:");
  if (at == std::string::npos) return -1;
  const qint64 length = std::stoll(lower.substr(at + 15));
  for (qint64 left = length - extra; left > 0;) {
    const ssize_t n =
        ::recv(fd, buffer.data(), size_t(qMin<qint64>(left, qint64(buffer.size()))), 0);
    if (n <= 0) return -1;
    left -= n;
  }
  return length;
}

// The floor: every list of fetches over a connection of its own, all at
// once; the seconds until the last body is in.
double floorSeconds(quint16 port, const QList<QList<Fetch>>& connections, qint64 bytes) {
  std::atomic<qint64> got{0};
  QElapsedTimer t;
  t.start();
  std::vector<std::thread> threads;
  for (const QList<Fetch>& list : connections)
    threads.emplace_back([&got, list, port]() {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
      std::vector<char> buffer(1 << 20);
      for (const Fetch& f : list) {
        QByteArray request = "GET " + f.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (f.to >= 0)
          request += "Range: bytes=" + QByteArray::number(f.from) + "-" + QByteArray::number(f.to) +
                     "\r\n";
        request += "\r\n";
        if (::send(fd, request.constData(), size_t(request.size()), 0) != request.size()) break;
        const qint64 n = readAnswer(fd, buffer);
        if (n < 0) break;
        got += n;
      }
      ::close(fd);
    });
  for (std::thread& th : threads) th.join();
  const double s = seconds(t);
  if (got != bytes)
    bench::fail(
        QStringLiteral("the floor's client read %1 of %2 bytes").arg(qint64(got)).arg(bytes));
  return s;
}

// `size` bytes of `path` in `parts` ranges, one connection each.
QList<QList<Fetch>> rangedFetches(const QByteArray& path, qint64 size, int parts) {
  QList<QList<Fetch>> out;
  const qint64 step = (size + parts - 1) / parts;
  for (qint64 from = 0; from < size; from += step)
    out.append({Fetch{path, from, qMin(size, from + step) - 1}});
  return out;
}

QString floorName(qsizetype connections) {
  return QStringLiteral("floor: the server to a bare client, %1 connection%2")
      .arg(connections)
      .arg(QLatin1String(connections == 1 ? "" : "s"));
}

void requireSize(const QString& file, qint64 size, const char* who) {
  if (QFileInfo(file).size() != size)
    bench::fail(QStringLiteral("%1 wrote %2 bytes, not %3")
                    .arg(QString::fromLatin1(who))
                    .arg(QFileInfo(file).size())
                    .arg(size));
}

// Wall seconds of a tool's run; `user`: its user processor time.
double runTool(const QString& program, const QStringList& args, const char* who,
               double* user = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  const double before = userSeconds(RUSAGE_CHILDREN);
  QElapsedTimer t;
  t.start();
  p.start(program, args);
  if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    bench::fail(
        QStringLiteral("%1 failed: %2")
            .arg(QString::fromLatin1(who), QString::fromLocal8Bit(p.readAll().right(2000))));
  const double s = seconds(t);
  if (user) *user = userSeconds(RUSAGE_CHILDREN) - before;
  return s;
}

// One download through the service from enqueue to completed; its file.
// `user`: the process's user processor time meanwhile, less the server's.
double runService(const QString& url, bool hls, int parallel, QString* file,
                  const ServerThread* server = nullptr, double* user = nullptr) {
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
  const double serverBefore = server && user ? server->userCpu() : 0;
  const double before = userSeconds(RUSAGE_SELF);
  QElapsedTimer t;
  t.start();
  const QString id = runTask(d.enqueue(r)).id;
  // The event loop runs as the program's does; the record is looked at
  // only when the service announces a change.
  QEventLoop loop;
  const auto watch = QObject::connect(&d, &DownloadService::changed, &loop, [&]() {
    const auto it = d.item(id);
    if (!it || it->status == DownloadStatus::completed || it->status == DownloadStatus::failed)
      loop.quit();
  });
  loop.exec();
  QObject::disconnect(watch);
  const double s = seconds(t);
  if (server && user)
    *user = userSeconds(RUSAGE_SELF) - before - (server->userCpu() - serverBefore);
  const auto it = d.item(id);
  if (!it) bench::fail(QStringLiteral("the download vanished"));
  if (it->status != DownloadStatus::completed)
    bench::fail(QStringLiteral("download failed: ") + it->error.value_or(""));
  // Kept for the size check, then removed with the folder.
  const QString copy = QDir::tempPath() + QStringLiteral("/zeb_bench_last");
  QFile::remove(copy);
  QFile::rename(*it->localPath, copy);
  *file = copy;
  d.resetForTesting();
  return s;
}

int repeats() {
  bool ok = false;
  const int n = qEnvironmentVariableIntValue("ZEB_BENCH_REPEATS", &ok);
  return ok && n > 0 ? n : 3;
}

struct Anchor {
  QString name;
  QString program;
  std::function<QStringList(const QString& url, const QString& out)> args;
};

QStringList curlArgs(const QString& url, const QString& out) {
  return {"-sS", "-f", "-o", out, url};
}

std::function<QStringList(const QString&, const QString&)> ariaArgs(int connections) {
  return [connections](const QString& url, const QString& out) {
    const QString x = QString::number(connections);
    return QStringList{"-q",
                       "-x" + x,
                       "-s" + x,
                       "-k1M",
                       "--allow-overwrite=true",
                       "--file-allocation=none",
                       "-d",
                       QFileInfo(out).absolutePath(),
                       "-o",
                       QFileInfo(out).fileName(),
                       url};
  };
}

// One file fetched by the service and by each anchor in turn, `repeats()`
// times, with the floor measured in the same rounds. With `cpu`, a second
// row compares the user processor time with the first anchor's.
void fileRow(const QString& name, const QString& root, qint64 size, qint64 throttle, int parallel,
             const QList<Anchor>& anchors, bool cpu = false) {
  ServerThread server(root, throttle);
  const QString url = server.base() + QStringLiteral("/file.bin");
  const QList<QList<Fetch>> fetches = rangedFetches("/file.bin", size, parallel);
  QTemporaryDir out;
  std::vector<double> ours, oursUser, floor;
  std::vector<std::vector<double>> theirs(anchors.size()), theirsUser(anchors.size());
  for (int i = 0; i < repeats(); ++i) {
    QString file;
    double user = 0;
    ours.push_back(runService(url, false, parallel, &file, &server, &user));
    oursUser.push_back(user);
    requireSize(file, size, "the service");
    QFile::remove(file);
    for (qsizetype a = 0; a < anchors.size(); ++a) {
      const QString target = out.path() + QStringLiteral("/anchor.bin");
      QFile::remove(target);
      theirs[a].push_back(runTool(anchors[a].program, anchors[a].args(url, target),
                                  qPrintable(anchors[a].name), &user));
      theirsUser[a].push_back(user);
      requireSize(target, size, qPrintable(anchors[a].name));
      QFile::remove(target);
    }
    floor.push_back(floorSeconds(server.port(), fetches, size));
  }
  for (qsizetype a = 0; a < anchors.size(); ++a)
    bench::row("downloads", name, bench::median(ours), "s", anchors[a].name,
               bench::median(theirs[a]));
  bench::row("downloads", name, bench::median(ours), "s", floorName(fetches.size()),
             bench::median(floor));
  if (cpu)
    bench::row("downloads", name + QStringLiteral(", user processor time (goal 2x)"),
               bench::median(oursUser), "s", anchors.first().name, bench::median(theirsUser[0]));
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

  // 1 GiB on the open loopback: one stream against curl, then six ranged
  // parts against curl's one stream and aria2c's six.
  const qint64 gib = qint64(1) << 30;
  const Anchor curl{QStringLiteral("curl"), QStringLiteral("curl"), curlArgs};
  makeFile(media.path() + QStringLiteral("/open"), gib);
  fileRow(QStringLiteral("one stream 1 GiB, open loopback"), media.path() + QStringLiteral("/open"),
          gib, 0, 1, {curl}, true);
  fileRow(QStringLiteral("ranged 1 GiB, open loopback, 6 parts"),
          media.path() + QStringLiteral("/open"), gib, 0, 6,
          {curl, Anchor{QStringLiteral("aria2c -x6 -s6"), QStringLiteral("aria2c"), ariaArgs(6)}});
  QFile::remove(media.path() + QStringLiteral("/open/file.bin"));

  // 100 MiB at 20 MB/s per connection: eight parts against aria2c's eight.
  const qint64 mib100 = qint64(100) << 20;
  makeFile(media.path() + QStringLiteral("/slow"), mib100);
  fileRow(QStringLiteral("ranged 100 MiB, 20 MB/s per connection, 8 parts"),
          media.path() + QStringLiteral("/slow"), mib100, 20 * 1000 * 1000, 8,
          {Anchor{QStringLiteral("aria2c -x8 -s8"), QStringLiteral("aria2c"), ariaArgs(8)}});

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
  // The floor's client: the playlist, then the segments dealt out in turn
  // over eight kept-alive connections, as eight workers take them.
  QList<QList<Fetch>> segmentFetches(8);
  segmentFetches[0].append(Fetch{"/hls/index.m3u8"});
  for (qsizetype i = 0; i < segments.size(); ++i)
    segmentFetches[i % 8].append(Fetch{"/hls/" + segments[i].toUtf8()});
  const qint64 playlistBytes = QFileInfo(hls + QStringLiteral("/index.m3u8")).size();
  std::vector<double> ours, aria, ffmpeg, floor;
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
    floor.push_back(floorSeconds(server.port(), segmentFetches, segmentBytes + playlistBytes));
  }
  const QString figure = QStringLiteral("HLS 60 segments (%1 MB), 4 MB/s per connection, 8 workers")
                             .arg(double(segmentBytes) / 1e6, 0, 'f', 1);
  bench::row("downloads", figure, bench::median(ours), "s",
             QStringLiteral("aria2c -j8 on the segment list"), bench::median(aria));
  bench::row("downloads", figure, bench::median(ours), "s", QStringLiteral("ffmpeg -c copy"),
             bench::median(ffmpeg));
  bench::row("downloads", figure, bench::median(ours), "s", floorName(8), bench::median(floor));
  return 0;
}
