// Downloads killed with SIGKILL at random moments and started again: the
// program here is this executable run as a driver over the service (its own
// store and downloads folder), the server stays in the test. Every file ends
// whole, nothing already complete on disk is fetched again, and a ranged part
// fetches again at most 1 MiB of what the server had sent it, or of what it
// had written, when it was killed: only what was in flight.
//
// ZEB_KILL_ROUNDS sets the number of kills (half ranged, half HLS).
#include "core/storage/key_value_store.h"
#include "core/storage/local_storage.h"
#include "data/services/download/ranged_job.h"
#include "data/services/download_service.h"
#include "platform/downloads_platform.h"
#include "support/http_test_server.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace zeb;
using zeb::test::HttpTestServer;
using zeb::test::runTask;

namespace {

constexpr int kParts = 4;
// What a ranged part may fetch again after a kill.
constexpr qint64 kMostLost = 1024 * 1024;

QByteArray sha(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Ends the driver at once, its transfers left as a kill would leave them.
int leave(int code) {
  std::fflush(stdout);
  std::_Exit(code);
}

// The driver: `--driver docs store url hls [enqueue]`. With "enqueue" it
// stores a new download and ends; else it opens the store, lets the service
// take up what it holds and prints "done <path>" when the download completes.
int driver(const QStringList& a) {
  platform::setDocumentsFolderForTesting(a.value(2));
  KeyValueStore::instance().setFilePath(a.value(3));
  LocalStorage storage;
  runTask(storage.init());
  DownloadService& d = DownloadService::instance();
  d.storage = &storage;
  d.maxParallel = kParts;
  d.timeouts.partRetryMs = 20;
  d.timeouts.segmentRetryMs = 20;
  if (a.value(6) == QLatin1String("enqueue")) {
    EnqueueRequest r;
    r.title = QStringLiteral("Kill");
    r.type = QStringLiteral("movie");
    r.repoId = QStringLiteral("repo");
    r.repoName = QStringLiteral("Repo");
    r.contentId = QStringLiteral("k1");
    r.server.url = a.value(4);
    r.server.name = QStringLiteral("S1");
    r.server.isHls = a.value(5) == QLatin1String("1");
    runTask(d.enqueue(r));
    KeyValueStore::instance().flushNow();
    std::fputs("queued\n", stdout);
    return leave(0);
  }
  runTask(d.init());
  std::fputs("running\n", stdout);
  std::fflush(stdout);
  while (true) {
    const QList<DownloadItem> items = d.items();
    if (items.size() != 1) {
      std::fprintf(stdout, "records %d\n", int(items.size()));
      return leave(2);
    }
    const DownloadItem& it = items.first();
    if (it.status == DownloadStatus::completed) {
      KeyValueStore::instance().flushNow();
      std::fprintf(stdout, "done %s\n", qPrintable(it.localPath.value_or(QString())));
      return leave(0);
    }
    if (it.status == DownloadStatus::failed) {
      std::fprintf(stdout, "failed %s\n", qPrintable(it.error.value_or(QString())));
      return leave(1);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
}

}  // namespace

class TestDownloadKill : public QObject {
  Q_OBJECT

  QTemporaryDir media;
  QByteArray big;
  QByteArray hlsWhole;  // the segments of /hls/index.m3u8 in order
  QStringList segmentNames;
  int killsLeft = 0;
  int wholeSeen = 0;         // parts and segments found whole before a round
  qint64 mostLost = 0;       // the most a ranged part fetched again of what it had written
  qint64 mostSentAgain = 0;  // the most the server sent a ranged part again
  quint32 seed = QRandomGenerator::global()->generate();
  QRandomGenerator random{seed};

  struct Round {
    int exitCode = -1;  // -1: killed
    QByteArray out;
  };

  // Runs the driver; kills it after `killMs`, or once `killNow` says so,
  // unless it ended first.
  Round runDriver(const QStringList& args, int killMs, const std::function<bool()>& killNow = {}) {
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(QCoreApplication::applicationFilePath(), QStringList{"--driver"} + args);
    if (!p.waitForStarted(10000)) return {};
    // The moment is counted from the service's start, however slow the
    // process was to get there.
    QByteArray out;
    QDeadlineTimer started(60000);
    while (p.state() != QProcess::NotRunning && !out.contains('\n') && !started.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
      out += p.readAllStandardOutput();
    }
    QDeadlineTimer deadline(killMs >= 0 ? killMs : 60000);
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired() && !(killNow && killNow()))
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    Round r;
    if (p.state() != QProcess::NotRunning) {
      p.kill();  // SIGKILL
      p.waitForFinished(10000);
    } else if (p.exitStatus() == QProcess::NormalExit) {
      r.exitCode = p.exitCode();
    }
    out += p.readAllStandardOutput();
    r.out = out.startsWith("running\n") ? out.mid(8) : out;
    return r;
  }

  // One download from enqueue to a finished file through kills. `complete`
  // names what is whole on disk (part or segment) and `asked` what a request
  // fetches, so that nothing whole is fetched again; `reached` says up to
  // which byte each ranged part has its bytes on disk, looking on from where
  // it last stood.
  using Reached = std::function<QList<qint64>(const QString& folder, const QList<qint64>& from)>;
  void throughKills(const QString& path, bool hls, const QByteArray& expected,
                    const std::function<QSet<int>(const QString& folder)>& complete,
                    const std::function<QSet<int>(const zeb::test::HttpTestRequest&)>& asked,
                    const Reached& reached, int* kills) {
    QTemporaryDir docs;
    QTemporaryDir store;
    HttpTestServer server;
    server.serveFolder(media.path());
    // Slow enough that what is in flight when the driver is killed (the
    // system's and Qt's buffers, filled while a loaded machine keeps the
    // driver waiting) stays well below the bound.
    server.setThrottle(hls ? 512 * 1024 : 2 * 1024 * 1024);
    QVERIFY(server.listen());
    const QStringList args = {docs.path(), store.path() + "/store.json", server.base() + path,
                              hls ? "1" : "0"};
    const Round queued = runDriver(args + QStringList{"enqueue"}, -1);
    QCOMPARE(queued.exitCode, 0);
    const QString folder = docs.path() + "/zeb_downloads/Peliculas/Kill";
    // Per ranged part: the byte up to which the server's log says it sent
    // the part's answers in the rounds so far.
    QHash<int, qint64> sentUpTo;
    for (int round = 0; round < 200; ++round) {
      const QSet<int> whole = complete(folder);
      const QList<qint64> ends = reached ? reached(folder, {}) : QList<qint64>();
      wholeSeen += int(whole.size());
      server.clearRequests();
      const bool kill = killsLeft > 0;
      // A ranged run is killed once a part has written a random amount in
      // this round, up to most of a part: the bound is tried well past 1 MiB
      // (and past any step a run might save its progress at) however fast
      // the machine is.
      std::function<bool()> killNow;
      if (kill && reached) {
        const qint64 wanted = random.bounded(256 * 1024, 3 * 1024 * 1024 + 512 * 1024);
        killNow = [&, wanted, now = ends]() mutable {
          now = reached(folder, now);
          for (int i = 0; i < now.size() && i < ends.size(); ++i)
            if (now[i] - ends[i] >= wanted) return true;
          return false;
        };
      }
      const Round r = runDriver(args,
                                !kill     ? -1
                                : killNow ? 60000
                                          : int(random.bounded(50, 1000)),
                                killNow);
      for (const auto& req : server.requests()) {
        const QSet<int> parts = asked(req);
        QVERIFY2((parts & whole).isEmpty(),
                 qPrintable("fetched again: " + req.path + " " + req.header("Range")));
        static const QRegularExpression from(QStringLiteral("^bytes=(\\d+)-"));
        const auto m = from.match(QString::fromLatin1(req.header("Range")));
        for (int i : parts) {
          if (i >= ends.size() || !m.hasMatch()) continue;
          const qint64 from = m.captured(1).toLongLong();
          const qint64 lost = ends[i] - from;
          mostLost = qMax(mostLost, lost);
          QVERIFY2(lost <= kMostLost,
                   qPrintable(QStringLiteral("part %1 fetched %2 bytes again").arg(i).arg(lost)));
          if (sentUpTo.contains(i)) {
            const qint64 again = sentUpTo[i] - from;
            mostSentAgain = qMax(mostSentAgain, again);
            QVERIFY2(
                again <= kMostLost,
                qPrintable(
                    QStringLiteral("part %1: the server sent %2 bytes again").arg(i).arg(again)));
          }
        }
      }
      for (const auto& req : server.requests()) {
        static const QRegularExpression from(QStringLiteral("^bytes=(\\d+)-"));
        const auto m = from.match(QString::fromLatin1(req.header("Range")));
        if (!reached || !m.hasMatch()) continue;
        for (int i : asked(req))
          sentUpTo[i] = qMax(sentUpTo.value(i), m.captured(1).toLongLong() + req.bodyBytesSent());
      }
      if (r.exitCode == -1) {
        QVERIFY2(kill, "the driver did not finish");
        --killsLeft;
        ++*kills;
        continue;
      }
      QVERIFY2(r.exitCode == 0, r.out.constData());
      QVERIFY2(r.out.startsWith("done "), r.out.constData());
      const QString file = QString::fromUtf8(r.out.mid(5).trimmed());
      QCOMPARE(sha(readAll(file)), sha(expected));
      return;
    }
    QFAIL("never finished");
  }

 private slots:
  void initTestCase() {
    bool ok = false;
    const int rounds = qEnvironmentVariableIntValue("ZEB_KILL_ROUNDS", &ok);
    killsLeft = ok && rounds > 0 ? rounds : 50;
    qInfo("kills: %d, seed: %u", killsLeft, seed);
    // Parts of 4 MiB: a kill may come long after a part's first MiB.
    big = QByteArray(16 * 1024 * 1024 + 5, Qt::Uninitialized);
    QRandomGenerator g(3);
    g.fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
    QFile f(media.path() + "/big.mp4");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(big);
    f.close();
    QDir().mkpath(media.path() + "/hls");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("ffmpeg", {"-y",
                       "-hide_banner",
                       "-loglevel",
                       "error",
                       "-f",
                       "lavfi",
                       "-i",
                       "testsrc=size=320x240:rate=25:duration=12",
                       "-c:v",
                       "libx264",
                       "-preset",
                       "ultrafast",
                       "-b:v",
                       "800k",
                       "-g",
                       "25",
                       "-f",
                       "hls",
                       "-hls_time",
                       "1",
                       "-hls_playlist_type",
                       "vod",
                       "-hls_segment_filename",
                       media.path() + "/hls/s%d.ts",
                       media.path() + "/hls/index.m3u8"});
    QVERIFY(p.waitForFinished(120000));
    QVERIFY2(p.exitCode() == 0, p.readAll().constData());
    for (const QString& line :
         QString::fromUtf8(readAll(media.path() + "/hls/index.m3u8")).split('\n'))
      if (line.endsWith(".ts")) {
        segmentNames << line.trimmed();
        hlsWhole += readAll(media.path() + "/hls/" + line.trimmed());
      }
    QVERIFY(segmentNames.size() >= 10);
  }

  void rangedAndHlsSurviveKills() {
    const int total = killsLeft;
    const int rangedKills = total / 2;
    const auto ranges = RangedJob::splitRanges(big.size(), kParts);
    // A part is whole when the run's progress says all its bytes are on disk.
    auto partsWhole = [&](const QString& folder) {
      QSet<int> out;
      const QJsonArray have = QJsonDocument::fromJson(readAll(folder + "/parts/progress.json"))
                                  .object()
                                  .value("have")
                                  .toArray();
      for (int i = 0; i < ranges.size() && i < have.size(); ++i)
        if (qint64(have[i].toDouble()) == ranges[i].second - ranges[i].first + 1) out << i;
      return out;
    };
    auto partsAsked = [&](const zeb::test::HttpTestRequest& r) {
      QSet<int> out;
      static const QRegularExpression re(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
      const auto m = re.match(QString::fromLatin1(r.header("Range")));
      if (r.method != "GET" || !m.hasMatch() || r.header("Range") == "bytes=0-0") return out;
      const qint64 from = m.captured(1).toLongLong();
      for (int i = 0; i < ranges.size(); ++i)
        if (from >= ranges[i].first && from <= ranges[i].second) out << i;
      return out;
    };
    // How far each part's bytes reach in the file being written: the data is
    // random, so a byte equal to the source's was written. Before the file
    // exists every part stands at its start.
    auto partsReached = [&](const QString& folder, const QList<qint64>& from) {
      QList<qint64> out;
      QFile data(folder + "/parts/data.bin");
      const bool open = data.open(QIODevice::ReadOnly) && data.size() == big.size();
      for (int i = 0; i < ranges.size(); ++i) {
        const auto [first, last] = ranges[i];
        qint64 at = qMax(first, from.value(i));
        QByteArray block;
        while (open && at <= last && data.seek(at)) {
          block = data.read(qMin<qint64>(64 * 1024, last + 1 - at));
          qint64 same = 0;
          const char* want = big.constData() + at;
          while (same < block.size() && block.constData()[same] == want[same]) ++same;
          at += same;
          if (same < block.size() || block.isEmpty()) break;
        }
        out << at;
      }
      return out;
    };
    int kills = 0;
    // Ranged: downloads one after another until half the kills are spent.
    killsLeft = rangedKills;
    while (killsLeft > 0) {
      throughKills("/big.mp4", false, big, partsWhole, partsAsked, partsReached, &kills);
      if (QTest::currentTestFailed()) return;
    }
    auto segmentsWhole = [&](const QString& folder) {
      QSet<int> out;
      for (const QFileInfo& fi : QDir(folder + "/hls").entryInfoList({"seg_*.ts"}, QDir::Files))
        if (fi.size() > 0) out << fi.baseName().mid(4).toInt();
      return out;
    };
    auto segmentsAsked = [&](const zeb::test::HttpTestRequest& r) {
      QSet<int> out;
      if (r.method != "GET") return out;
      const qsizetype slash = r.path.lastIndexOf('/');
      const int i = int(segmentNames.indexOf(QString::fromLatin1(r.path.mid(slash + 1))));
      if (i >= 0) out << i;
      return out;
    };
    killsLeft = total - rangedKills;
    while (killsLeft > 0) {
      throughKills("/hls/index.m3u8", true, hlsWhole, segmentsWhole, segmentsAsked, {}, &kills);
      if (QTest::currentTestFailed()) return;
    }
    QCOMPARE(kills, total);
    qInfo(
        "kills: %d, parts and segments already whole when a round began: %d, most fetched "
        "again by a part: %lld bytes of what it had written, %lld of what the server had sent",
        kills, wholeSeen, mostLost, mostSentAgain);
  }
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.value(1) == QLatin1String("--driver")) return driver(args);
  TestDownloadKill test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_download_kill.moc"
