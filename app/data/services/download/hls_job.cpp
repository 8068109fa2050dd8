/*
 * Fetches an HLS playlist, saves its segments as numbered files and hands back the path of
 * something playable. When the first playlist lists variants, one is chosen and read in its place;
 * the media text then goes to fetchSegments with the address its relative entries resolve against.
 * There a group of worker coroutines draws segment indexes from one shared counter and shares the
 * byte counts and failure slots. Only after all of them have ended are the outcomes judged, the
 * local playlist written and the files joined on a worker thread. A segment file already on disk
 * with bytes in it is not fetched again.
 */
#include "data/services/download/hls_job.h"

#include "core/errors.h"
#include "core/log.h"
#include "data/services/download/download_errors.h"
#include "data/services/download/download_folders.h"
#include "data/services/download/transfer_net.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTimer>

#include <chrono>
#include <cmath>
#include <vector>

namespace zeb {

using namespace dl;

namespace {

const char* kTag = "Download";

// Joins files in order into `target` through a temporary name; an error
// text, or empty. Runs on a worker.
QString joinFiles(const QStringList& sources, const QString& target) {
  const QString temp = target + QStringLiteral(".joining");
  QFile out(temp);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return out.errorString();
  // A join that fails (a full disk) leaves no half file taking the space.
  auto fail = qScopeGuard([&out]() { out.remove(); });
  QByteArray buffer;
  for (const QString& source : sources) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) continue;
    while (!in.atEnd()) {
      buffer = in.read(4 << 20);
      if (out.write(buffer) != buffer.size()) return out.errorString();
    }
  }
  // Flushed while the guard is still armed, so an error in the last buffered bytes also removes
  // the temporary file.
  if (!out.flush()) return out.errorString();
  fail.dismiss();
  out.close();
  // QFile::rename does not overwrite, so the file of an earlier join has to go first.
  QFile::remove(target);
  if (!QFile::rename(temp, target)) return QStringLiteral("no se pudo renombrar ") + temp;
  return {};
}

}  // namespace

HlsJob::HlsJob(TransferRun& run, DownloadItem item, QString folder, int parallel)
    : run_(run), item_(std::move(item)), folder_(std::move(folder)), parallel_(parallel) {}

QCoro::Task<QString> HlsJob::run() {
  const DownloadTimeouts& timeouts = run_.timeouts();
  const DownloadItem& item = item_;
  const QString& folder = folder_;
  const QUrl url(item.url);
  requireWebUrl(url);
  const TransferRun::Client client = run_.openClient(12);
  QString text;
  QUrl base = url;
  const Fetched master = co_await fetchWhole(client->client(), itemRequest(item, url),
                                             timeouts.playlistMs, kPlaylistCap);
  if (master.status != 200)
    throw Error(QStringLiteral("No se pudo leer el m3u8 (") + QString::number(master.status) +
                QLatin1Char(')'));
  text = decodeText(master.body, master.contentType);
  // Relative entries resolve against the address the fetch reports, which need not be the one
  // asked for.
  base = master.url;
  if (text.contains(QLatin1String("#EXT-X-STREAM-INF"))) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Starts below zero so that a variant without BANDWIDTH, counted as 0, can still be chosen. On
    // a tie the later one wins: of 800000, 2500000 and 2500000 the third is taken.
    qint64 best = -1;
    std::optional<QString> chosen;
    static const QRegularExpression bw(QStringLiteral("BANDWIDTH=(\\d+)"));
    for (int i = 0; i < lines.size(); ++i) {
      const QString line = lines[i].trimmed();
      if (!line.startsWith(QLatin1String("#EXT-X-STREAM-INF"))) continue;
      const auto m = bw.match(line);
      const qint64 bandwidth = m.hasMatch() ? m.captured(1).toLongLong() : 0;
      const QString next = i + 1 < lines.size() ? lines[i + 1].trimmed() : QString();
      // The address must be on the very next line; an entry followed by a blank line or another
      // tag is passed over.
      if (next.isEmpty() || next.startsWith(QLatin1Char('#'))) continue;
      if (bandwidth >= best) {
        chosen = next;
        best = bandwidth;
      }
    }
    if (chosen) {
      const QUrl variant = resolveUri(*chosen, base);
      // This address comes from the playlist's text, so it has to pass the same check as the
      // item's own.
      requireWebUrl(variant);
      const Fetched media = co_await fetchWhole(client->client(), itemRequest(item, variant),
                                                timeouts.playlistMs, kPlaylistCap);
      // A variant that cannot be read is no video: its error page is never saved as one.
      if (media.status != 200)
        throw Error(QStringLiteral("No se pudo leer la variante del m3u8 (") +
                    QString::number(media.status) + QLatin1Char(')'));
      text = decodeText(media.body, media.contentType);
      base = media.url;
    }
  }
  const QString hls = folder + QStringLiteral("/hls");
  if (!QDir().mkpath(hls)) throw Error(QStringLiteral("No se pudo crear la carpeta ") + hls);
  const QString out = co_await fetchSegments(text, base, hls);
  co_return out;
}

// Text, address and folder are taken by value, because a coroutine's references could dangle once
// it is suspended.
QCoro::Task<QString> HlsJob::fetchSegments(QString text, QUrl base, QString hlsFolder) {
  const DownloadTimeouts& timeouts = run_.timeouts();
  const DownloadItem& item = item_;
  struct Segment {
    QUrl url;
    double duration = 6;
  };
  const QList<Segment> segments = co_await QtConcurrent::run([text, base]() {
    QList<Segment> out;
    std::optional<double> held;
    static const QRegularExpression num(QStringLiteral("^[0-9.]+"));
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
      const QString line = raw.trimmed();
      if (line.isEmpty()) continue;
      if (line.startsWith(QLatin1String("#EXTINF:"))) {
        // Skips the 8 characters of the tag: "#EXTINF:9.009,title" gives 9.009. What does not
        // parse as a number counts as 6 seconds.
        const auto m = num.match(line.mid(8));
        bool ok = false;
        const double d = m.hasMatch() ? m.captured(0).toDouble(&ok) : 0;
        held = ok ? d : 6.0;
        continue;
      }
      if (line.startsWith(QLatin1Char('#'))) continue;
      out.append(Segment{resolveUri(line, base), held.value_or(6.0)});
      // A duration serves one address only; an address without its own tag gets 6 seconds, not the
      // previous one's.
      held.reset();
    }
    return out;
  });
  if (segments.isEmpty()) throw Error(QStringLiteral("Playlist HLS sin segmentos"));
  // All addresses are checked before the first request, so one refused address fails the run with
  // no segment fetched.
  for (const Segment& s : segments) requireWebUrl(s.url);

  const int w = qBound(1, parallel_, 16);
  const TransferRun::Client client = run_.openClient(w + 4);

  std::optional<QString> diskFailure;
  // The first segment's length times their number: 1500000 bytes and 200 segments give 300000000.
  // It only feeds the total shown, so a failed request just leaves the total out.
  std::optional<qint64> estimate;
  try {
    Reply head = co_await openFollowing(client->client(), itemRequest(item, segments.first().url),
                                        timeouts.sizeEstimateMs, QByteArrayLiteral("HEAD"));
    bool ok = false;
    const qint64 n = head->rawHeader("content-length").trimmed().toLongLong(&ok);
    if (ok && n > 0) estimate = n * segments.size();
  } catch (const std::exception&) {
  }

  qint64 doneBytes = 0;
  int doneCount = 0;
  int next = 0;
  const int count = int(segments.size());
  auto segFile = [&](int i) {
    // Index 7 gives seg_00007.ts. A later run finds its saved segments by these names, so changing
    // the pattern makes it fetch them all again.
    return hlsFolder + QStringLiteral("/seg_%1.ts").arg(i, 5, 10, QLatin1Char('0'));
  };

  auto downloadOne = [&, this](int i, int worker) -> QCoro::Task<void> {
    if (!run_.live()) co_return;
    const QFileInfo saved(segFile(i));
    // Saved segments enter the counts without a report of their own; the next segment fetched
    // reports them too.
    if (saved.exists() && saved.size() > 0) {
      doneBytes += saved.size();
      ++doneCount;
      co_return;
    }
    // Written under a temporary name, so a segment file on disk is always whole.
    const QString temp = segFile(i) + QStringLiteral(".part");
    QString failure;
    bool ok = false;
    // Up to four tries. A wrong status or a short body is asked again at once; an exception waits
    // first.
    for (int n = 1; n <= 4 && !ok; ++n) {
      if (!run_.live()) co_return;
      bool wait = false;
      try {
        Reply reply =
            co_await openFollowing(client->client(worker), itemRequest(item, segments[i].url),
                                   timeouts.segmentMs, QByteArrayLiteral("GET"), true);
        // Limits the time for the whole body, since a server that keeps trickling bytes may never
        // reach the idle limit. The guarded pointer keeps the abort off a reply that is already
        // gone.
        QTimer whole;
        whole.setSingleShot(true);
        QPointer<QNetworkReply> guard(reply.get());
        QObject::connect(&whole, &QTimer::timeout, &whole, [guard]() {
          if (guard && guard->isRunning()) guard->abort();
        });
        whole.start(timeouts.segmentMs);
        const int st = statusOf(reply.get());
        if (st != 200) {
          failure = QStringLiteral("HTTP ") + QString::number(st);
          continue;
        }
        QFile out(temp);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw Error(out.errorString());
        bool lengthOk = false;
        const qint64 length = reply->rawHeader("content-length").trimmed().toLongLong(&lengthOk);
        const BodyResult body = co_await streamBody(
            reply.get(), &out, 0, -1, timeouts.idleMs, [this]() { return run_.live(); },
            [](qint64, qint64) {});
        out.close();
        // A stopped run records no failure here; fetchSegments reports the stop once the workers
        // have ended.
        if (!run_.live()) {
          QFile::remove(temp);
          co_return;
        }
        if (body.fileFailed) {
          // Asking again cannot help a full disk: the run stops, the segments stay.
          QFile::remove(temp);
          if (!diskFailure)
            diskFailure =
                writeFailureText(QFileInfo(hlsFolder).absolutePath(), body.error, body.noSpace);
          co_return;
        }
        if (!body.error.isEmpty()) throw Error(body.error);
        // With 1000 bytes stated, 900 written is a short segment. Without a usable length only an
        // empty body is refused.
        if (body.written == 0 || (lengthOk && body.written != length)) {
          failure = QStringLiteral("segmento vacío o corto");
          continue;
        }
        // Only an empty leftover can be here, as a file with bytes ended this call earlier; it
        // would still block the rename.
        QFile::remove(segFile(i));
        if (!QFile::rename(temp, segFile(i)))
          throw Error(QStringLiteral("No se pudo guardar ") + segFile(i));
        doneBytes += body.written;
        ok = true;
      } catch (const std::exception& e) {
        failure = errorText(e);
        wait = true;
      }
      // The wait grows with each try: a retry time of 500 ms gives 500, 1000 and 1500 ms, and none
      // after the fourth.
      if (!ok && wait && n < 4)
        co_await QCoro::sleepFor(std::chrono::milliseconds(timeouts.segmentRetryMs * n));
    }
    QFile::remove(temp);
    if (!ok) {
      if (!run_.live()) co_return;
      throw Error(QStringLiteral("Falta segmento ") + QString::number(i) + QStringLiteral(": ") +
                  failure);
    }
    ++doneCount;
    DownloadChanges c;
    // Held at 0.99 even when all segments are in, because the playlist and the join are still to
    // come.
    c.progress = qBound(0.0, double(doneCount) / count, 0.99);
    c.receivedBytes = doneBytes;
    if (estimate) c.totalBytes = *estimate;
    if (!run_.change(c)) co_return;
    run_.speed(doneBytes);
    // With 6 workers this announces at 6, 8, 12, 16, 18 and so on, and at the last segment.
    if (doneCount % w == 0 || doneCount % 8 == 0 || doneCount == count) run_.announce();
  };
  std::optional<QString> firstFailure;
  auto worker = [&, this](int k) -> QCoro::Task<void> {
    while (run_.live() && !firstFailure && !diskFailure) {
      // Taken and advanced with no suspension between, so no two workers get the same index.
      const int i = next++;
      if (i >= count) break;
      try {
        co_await downloadOne(i, k);
      } catch (const std::exception& e) {
        // Kept rather than thrown: the other workers still use this function's locals and must end
        // first. They finish the segment in hand and take no new one.
        if (!firstFailure) firstFailure = errorText(e);
      }
    }
  };
  std::vector<QCoro::Task<void>> workers;
  // QCoro tasks start when called, so all the workers are under way before the first is awaited.
  for (int k = 0; k < w; ++k) workers.push_back(worker(k));
  for (auto& t : workers) co_await t;
  // A stop is judged before any failure, since it may have cut requests short; a disk failure then
  // outranks a missing segment.
  if (run_.cancelled()) throw Error(QStringLiteral("Cancelado"));
  if (!run_.live()) throw Error(QStringLiteral("Pausado"));
  if (diskFailure) throw UserError(*diskFailure);
  if (firstFailure) throw Error(*firstFailure);

  double longest = 0;
  for (const Segment& s : segments) longest = qMax(longest, s.duration);
  // The target duration is the longest segment rounded up, within 1 to 60: 9.009 gives 10.
  QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" +
                        QByteArray::number(qBound(1, int(std::ceil(longest)), 60)) +
                        "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  QStringList files;
  for (int i = 0; i < count; ++i) {
    if (!QFileInfo::exists(segFile(i))) continue;
    playlist += "#EXTINF:" + QByteArray::number(segments[i].duration, 'f', 3) + ",\n" +
                QFileInfo(segFile(i)).fileName().toUtf8() + "\n";
    files << segFile(i);
  }
  playlist += "#EXT-X-ENDLIST\n";
  const QString index = hlsFolder + QStringLiteral("/index.m3u8");
  if (!writeFileAtomic(index, playlist))
    throw Error(QStringLiteral("No se pudo escribir ") + index);
  const QString joined = QFileInfo(hlsFolder).absolutePath() + QStringLiteral("/video.ts");
  const QString joinError = co_await QtConcurrent::run(joinFiles, files, joined);
  // A failed join does not fail the download: the segments stay and the playlist is returned
  // instead.
  if (!joinError.isEmpty()) logWarning(kTag, QStringLiteral("merge TS skip: ") + joinError);
  if (joinError.isEmpty() && QFileInfo(joined).size() > 0) co_return joined;
  co_return index;
}

}  // namespace zeb
