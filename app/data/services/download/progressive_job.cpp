#include "data/services/download/progressive_job.h"

#include "core/errors.h"
#include "core/log.h"
#include "data/services/download/download_errors.h"
#include "data/services/download/ranged_job.h"
#include "data/services/download/transfer_net.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <QCoroTimer>

#include <chrono>

namespace zeb {

using namespace dl;

namespace {
const char* kTag = "Download";
}  // namespace

ProgressiveJob::ProgressiveJob(TransferRun& run, DownloadItem item, QString folder, int parallel)
    : run_(run), item_(std::move(item)), folder_(std::move(folder)), parallel_(parallel) {}

QString ProgressiveJob::fileExtension(const QString& url, DownloadKind kind) {
  QString u = url.toLower();
  const qsizetype q = u.indexOf(QLatin1Char('?'));
  if (q >= 0) u = u.left(q);
  if (u.endsWith(QLatin1String(".mp4"))) return QStringLiteral("mp4");
  if (u.endsWith(QLatin1String(".mkv"))) return QStringLiteral("mkv");
  if (u.endsWith(QLatin1String(".webm"))) return QStringLiteral("webm");
  if (u.endsWith(QLatin1String(".ts")) || kind == DownloadKind::ts) return QStringLiteral("ts");
  if (kind == DownloadKind::hls) return QStringLiteral("m3u8");
  return QStringLiteral("mp4");
}

QCoro::Task<QString> ProgressiveJob::run() {
  const DownloadTimeouts& timeouts = run_.timeouts();
  const DownloadItem& item = item_;
  const QString& folder = folder_;
  const QString id = item.id;
  const QUrl url(item.url);
  requireWebUrl(url);
  const int parts = qBound(1, parallel_, 16);
  // A client for every part: one client reads all its connections on one
  // network thread, which a fast source saturates.
  const TransferRun::Client client = run_.openClient(6 * parts);
  const QString file = folder + QStringLiteral("/video.") + fileExtension(item.url, item.kind);

  std::optional<qint64> total;
  // The total a Content-Range stated: it outranks every length.
  std::optional<qint64> rangeTotal;
  bool ranges = false;
  try {
    Reply head = co_await openFollowing(client->client(), itemRequest(item, url), timeouts.probeMs,
                                        QByteArrayLiteral("HEAD"));
    const int st = statusOf(head.get());
    if (st >= 200 && st <= 399) {
      bool ok = false;
      const qint64 n = head->rawHeader("content-length").trimmed().toLongLong(&ok);
      if (ok) total = n;
      ranges = head->rawHeader("accept-ranges").toLower().contains("bytes");
    }
  } catch (const std::exception&) {
  }
  if (!run_.live())
    throw Error(run_.cancelled() ? QStringLiteral("Cancelado") : QStringLiteral("Pausado"));
  if (!total || *total < 1 || !ranges) {
    try {
      QNetworkRequest r = itemRequest(item, url);
      r.setRawHeader("Range", "bytes=0-0");
      // Streamed, though never read: a server that ignores Range sends the
      // whole file, and Qt then holds only a little of it until the abort.
      Reply probe = co_await openFollowing(client->client(), r, timeouts.probeMs,
                                           QByteArrayLiteral("GET"), true);
      if (statusOf(probe.get()) == 206) {
        ranges = true;
        // A smaller total than the head's is split at the head's: the parts
        // then ask whether it holds.
        if (const auto t = statedTotal(probe.get())) {
          rangeTotal = t;
          if (!total || *t > *total) total = t;
        }
      }
      // The head says all the probe asks; its body (the whole file from a
      // server that ignores Range) is not read.
    } catch (const std::exception&) {
    }
  }

  for (int split = 1; parts > 1 && ranges && total && *total > 262144; ++split) {
    const QFileInfo done(file);
    if (done.exists() && done.size() == *total &&
        !QFileInfo::exists(folder + QStringLiteral("/parts")))
      co_return file;
    try {
      const QString out = co_await RangedJob(run_, item, file, parts, *total).run(*client);
      co_return out;
    } catch (const TotalRestated& r) {
      // The head lied about the size: split what the parts say instead.
      if (split == 3) throw sizeMismatch(*total, r.total);
      logWarning(kTag, QStringLiteral("total ") + id + QStringLiteral(": ") +
                           QString::number(*total) + QStringLiteral(" -> ") +
                           QString::number(r.total));
      total = rangeTotal = r.total;
    }
  }

  // One stream, continuing what an earlier run left; a connection that
  // breaks off mid-body is taken up again from what the file holds: at once
  // when the try brought bytes, else with the waits of a ranged part's
  // tries, and three tries that bring nothing end it.
  for (int fruitless = 0;;) {
    const qint64 have = QFileInfo(file).exists() ? QFileInfo(file).size() : 0;
    QNetworkRequest r = itemRequest(item, url);
    if (have > 0) r.setRawHeader("Range", "bytes=" + QByteArray::number(have) + "-");
    Reply reply = co_await openFollowing(client->client(), r, timeouts.streamHeadMs,
                                         QByteArrayLiteral("GET"), true);
    const int st = statusOf(reply.get());
    if (st == 416) {
      // Nothing past what the file holds: whole only at the size stated.
      if (const auto t = statedTotal(reply.get())) rangeTotal = t;
      const qint64 whole = rangeTotal.value_or(total.value_or(have));
      if (have == whole) co_return file;
      throw sizeMismatch(whole, have);
    }
    if (st < 200 || st > 299) throw Error(QStringLiteral("HTTP ") + QString::number(st));
    QFile out(file);
    qint64 count = 0;
    bool ok = false;
    const qint64 length = reply->rawHeader("content-length").trimmed().toLongLong(&ok);
    std::optional<qint64> expected;
    if (st == 206) {
      static const QRegularExpression startRe(QStringLiteral("^\\s*bytes\\s+(\\d+)-"));
      const auto m = startRe.match(QString::fromLatin1(reply->rawHeader("content-range")));
      if (!m.hasMatch() || m.captured(1).toLongLong() != have)
        throw Error(QStringLiteral("El servidor respondió otro rango del pedido"));
      if (!out.open(QIODevice::WriteOnly | QIODevice::Append)) throw Error(out.errorString());
      count = have;
      if (const auto t = statedTotal(reply.get())) rangeTotal = t;
      expected = rangeTotal ? rangeTotal
                 : ok       ? std::optional<qint64>(have + length)
                            : (total ? total : item.totalBytes);
    } else {
      if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw Error(out.errorString());
      expected = ok ? std::optional<qint64>(length) : (total ? total : item.totalBytes);
    }
    const qint64 base = count;
    QElapsedTimer announced;
    announced.start();
    const BodyResult body = co_await streamBody(
        reply.get(), &out, 0, -1, timeouts.idleMs, [this]() { return run_.live(); },
        [&](qint64 written, qint64) {
          count = base + written;
          DownloadChanges c;
          c.progress = qBound(
              0.0, expected && *expected >= 1 ? double(count) / double(*expected) : 0.0, 0.99);
          c.receivedBytes = count;
          if (expected) c.totalBytes = *expected;
          if (!run_.change(c)) return;
          run_.speed(count);
          if (announced.elapsed() >= kAnnounceMs) {
            announced.restart();
            run_.announce();
          }
        });
    out.close();
    if (run_.cancelled()) throw Error(QStringLiteral("Cancelado"));
    if (!run_.live()) throw Error(QStringLiteral("Pausado"));
    const qint64 size = QFileInfo(file).size();
    const bool moved = size > have;
    if (body.error.isEmpty()) {
      // Whole only when the file agrees with every size the server gave; a
      // server that takes ranges is asked for what lies past the end. A
      // Content-Range total outranks every length, but one smaller than the
      // total is believed only once a 416 at its end proves it.
      const std::optional<qint64> wanted = rangeTotal ? rangeTotal : total;
      const bool agrees = rangeTotal
                              ? size == *rangeTotal && (!total || *rangeTotal >= *total)
                              : (!total || size == *total) && (!expected || size == *expected);
      if (agrees) co_return file;
      fruitless = moved ? 0 : fruitless + 1;
      if (!ranges || fruitless == 3) throw sizeMismatch(wanted.value_or(*expected), size);
      logLine(kTag, QStringLiteral("size ") + id + QStringLiteral(": ") + QString::number(size) +
                        QStringLiteral(" of ") + QString::number(wanted.value_or(*expected)));
      continue;
    }
    if (body.fileFailed) throw UserError(writeFailureText(folder, body.error, body.noSpace));
    logWarning(kTag, QStringLiteral("again ") + id + QStringLiteral(": ") + body.error);
    if (moved) {
      fruitless = 0;
      continue;
    }
    if (++fruitless == 3) throw Error(body.error);
    co_await QCoro::sleepFor(std::chrono::milliseconds(timeouts.partRetryMs * fruitless));
    if (run_.cancelled()) throw Error(QStringLiteral("Cancelado"));
    if (!run_.live()) throw Error(QStringLiteral("Pausado"));
  }
}

}  // namespace zeb
