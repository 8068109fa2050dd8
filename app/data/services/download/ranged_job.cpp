#include "data/services/download/ranged_job.h"

#include "core/errors.h"
#include "core/log.h"
#include "data/services/download/download_errors.h"
#include "data/services/download/download_folders.h"
#include "data/services/download/progress_writer.h"
#include "data/services/download/transfer_net.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <QCoroTimer>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace zeb {

using namespace dl;

namespace {

// What the server says to a smaller total than the split's, asked for the
// byte at that total: nothing there (the total holds), a byte there (it does
// not), or an answer that tells neither.
enum class Shorter { holds, disproved, unclear };

// One such question, asked once for every part that meets the figure.
struct ShorterCheck {
  std::optional<Shorter> verdict;
  QString error;  // the question could not be asked
  Latch done;
};

}  // namespace

RangedJob::RangedJob(TransferRun& run, DownloadItem item, QString file, int parts, qint64 total)
    : run_(run), item_(std::move(item)), file_(std::move(file)), parts_(parts), total_(total) {}

QList<QPair<qint64, qint64>> RangedJob::splitRanges(qint64 total, int parts) {
  QList<QPair<qint64, qint64>> out;
  if (total <= 0 || parts < 1) return out;
  const qint64 size = (total + parts - 1) / parts;
  for (int i = 0; i < parts; ++i) {
    const qint64 start = i * size;
    if (start >= total) break;
    out << qMakePair(start, qMin(start + size - 1, total - 1));
  }
  return out;
}

QCoro::Task<QString> RangedJob::run(DownloadClient& client) {
  const DownloadTimeouts& timeouts = run_.timeouts();
  const DownloadItem& item = item_;
  const QString& file = file_;
  const int parts = parts_;
  const qint64 total = total_;
  const QString partsDir = QFileInfo(file).absolutePath() + QStringLiteral("/parts");
  const QString dataFile = partsDir + QStringLiteral("/data.bin");
  const QString progressFile = partsDir + QStringLiteral("/progress.json");
  // The parts belong to one split; another split starts them afresh.
  const QByteArray split = QJsonDocument(QJsonObject{{QStringLiteral("total"), total},
                                                     {QStringLiteral("parts"), parts},
                                                     {QStringLiteral("url"), item.url}})
                               .toJson(QJsonDocument::Compact);
  {
    QFile f(partsDir + QStringLiteral("/split.json"));
    if (f.open(QIODevice::ReadOnly) && f.readAll() != split) {
      f.close();
      QDir(partsDir).removeRecursively();
    }
  }
  if (!QDir().mkpath(partsDir))
    throw Error(QStringLiteral("No se pudo crear la carpeta ") + partsDir);
  if (!QFileInfo::exists(partsDir + QStringLiteral("/split.json")) &&
      !writeFileAtomic(partsDir + QStringLiteral("/split.json"), split))
    throw Error(QStringLiteral("No se pudo escribir split.json"));

  const QList<QPair<qint64, qint64>> ranges = splitRanges(total, parts);
  auto needOf = [&](int i) { return ranges[i].second - ranges[i].first + 1; };

  // Every part is written in place into one file of the whole size; how much
  // of each is on disk is kept in progress.json, written after every piece,
  // so it never claims more than the file holds.
  QList<qint64> counts(ranges.size(), 0);
  {
    const QList<qint64> have = ProgressFile::read(progressFile, int(ranges.size()));
    for (int i = 0; i < have.size(); ++i) counts[i] = qBound<qint64>(0, have[i], needOf(i));
  }
  auto allWhole = [&]() {
    for (int i = 0; i < ranges.size(); ++i)
      if (counts[i] != needOf(i)) return false;
    return true;
  };
  // Killed after the rename, before the folder went: the file is whole.
  if (!QFileInfo::exists(dataFile) && allWhole() && QFileInfo(file).size() == total) {
    QDir(partsDir).removeRecursively();
    co_return file;
  }
  if (QFileInfo(dataFile).size() != total) {
    QFile f(dataFile);
    if (!f.open(QIODevice::ReadWrite) || !f.resize(total))
      throw Error(QStringLiteral("No se pudo preparar ") + dataFile + QStringLiteral(": ") +
                  f.errorString());
    counts.fill(0);
    QFile::remove(progressFile);
  }
  // Held open for the whole run: a save never makes the file again in a
  // folder that a cancel has just deleted.
  ProgressFile progress;
  if (!progress.open(progressFile, counts))
    throw UserError(writeFailureText(QFileInfo(file).absolutePath(), progress.errorString()));

  qint64 done = 0;
  for (qint64 n : counts) done += n;
  QElapsedTimer announced;
  announced.start();
  const QUrl url(item.url);

  // The total a part's Content-Range gave when it is not the split's and
  // holds: every part stops, and the caller splits that total.
  std::optional<qint64> restated;
  // A full disk stops every part at once; what they hold stays for a retry.
  std::optional<QString> diskFailure;
  // Sizes that cannot both be true stop every part too.
  std::optional<QString> disagreement;
  auto going = [this, &restated, &diskFailure, &disagreement]() {
    return run_.live() && !restated && !diskFailure && !disagreement;
  };

  // A smaller total than the split's is believed only when the server has
  // nothing at that byte: a server may name a wrong total beside honest bytes.
  std::map<qint64, std::shared_ptr<ShorterCheck>> checks;
  auto shorterTotal = [&](qint64 m) -> QCoro::Task<Shorter> {
    std::shared_ptr<ShorterCheck> check = checks[m];
    if (check && !check->done.fired()) {
      co_await check->done.wait();
    } else if (!check || !check->error.isEmpty()) {
      check = checks[m] = std::make_shared<ShorterCheck>();
      try {
        QNetworkRequest r = itemRequest(item, url);
        r.setRawHeader("Range", "bytes=" + QByteArray::number(m) + "-" + QByteArray::number(m));
        Reply reply = co_await openFollowing(client.client(), r, timeouts.partHeadMs,
                                             QByteArrayLiteral("GET"), true);
        const int st = statusOf(reply.get());
        const std::optional<qint64> stated = statedTotal(reply.get());
        check->verdict = st == 206                                ? Shorter::disproved
                         : st == 416 && (!stated || *stated == m) ? Shorter::holds
                                                                  : Shorter::unclear;
      } catch (const std::exception& e) {
        check->error = errorText(e);
      }
      check->done.fire();
    }
    if (!check->verdict) throw Error(check->error);
    co_return *check->verdict;
  };

  auto downloadPart = [&, this](int i) -> QCoro::Task<void> {
    const qint64 start = ranges[i].first, end = ranges[i].second;
    const qint64 need = needOf(i);
    if (counts[i] >= need) co_return;
    auto onPiece = [&](qint64 h) {
      if (h > counts[i]) {
        done += h - counts[i];
        counts[i] = h;
      }
      progress.save(i, counts[i]);
      DownloadChanges c;
      c.progress = qBound(0.0, double(done) / double(total), 0.99);
      c.receivedBytes = done;
      c.totalBytes = total;
      if (!run_.change(c)) return;
      run_.speed(done);
      if (announced.elapsed() >= kAnnounceMs) {
        announced.restart();
        run_.announce();
      }
    };
    // A try that moves the part on is asked again at once from where it
    // stands (servers that cap every answer); three tries in a row that
    // bring nothing end the part.
    for (int fruitless = 0;;) {
      if (!going()) co_return;
      const qint64 have = counts[i];
      QString failure;
      try {
        QNetworkRequest r = itemRequest(item, url);
        r.setRawHeader("Range",
                       "bytes=" + QByteArray::number(start + have) + "-" + QByteArray::number(end));
        Reply reply = co_await openFollowing(client.client(i), r, timeouts.partHeadMs,
                                             QByteArrayLiteral("GET"), true);
        const int st = statusOf(reply.get());
        const std::optional<qint64> stated = statedTotal(reply.get());
        if ((st == 206 || st == 416) && stated && *stated != total) {
          // A larger total is split again; a smaller one only once proved.
          Shorter verdict = Shorter::holds;
          if (*stated < total) verdict = co_await shorterTotal(*stated);
          if (verdict == Shorter::holds) {
            if (!restated) restated = stated;
            co_return;
          }
          if (verdict == Shorter::unclear || st == 416) {
            if (!disagreement) disagreement = sizesDisagree(total, *stated);
            co_return;
          }
        }
        QFile out(dataFile);
        qint64 skip = 0;
        qint64 from = have;
        if (st == 206) {
          static const QRegularExpression startRe(QStringLiteral("^\\s*bytes\\s+(\\d+)-"));
          const auto m = startRe.match(QString::fromLatin1(reply->rawHeader("content-range")));
          if (!m.hasMatch() || m.captured(1).toLongLong() != start + have)
            throw Error(QStringLiteral("Rango inesperado part ") + QString::number(i));
        } else if (st == 200) {
          // The whole file from its first byte: the part starts again from zero.
          skip = start;
          from = 0;
        } else {
          throw Error(QStringLiteral("HTTP ") + QString::number(st) + QStringLiteral(" part ") +
                      QString::number(i));
        }
        // Unbuffered: a byte counted in progress.json has reached the file.
        if (!out.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || !out.seek(start + from))
          throw Error(out.errorString());
        if (from < counts[i]) {
          done -= counts[i] - from;
          counts[i] = from;
        }
        const BodyResult body =
            co_await streamBody(reply.get(), &out, skip, need - from, timeouts.idleMs, going,
                                [&](qint64 written, qint64) { onPiece(from + written); });
        out.close();
        if (counts[i] >= need) co_return;
        if (body.fileFailed && !diskFailure)
          diskFailure = writeFailureText(QFileInfo(file).absolutePath(), body.error, body.noSpace);
        if (!going()) co_return;
        failure = body.error;  // empty: short without a word
      } catch (const std::exception& e) {
        failure = errorText(e);
      }
      if (!going()) co_return;
      if (counts[i] > have) {
        fruitless = 0;
        continue;
      }
      if (++fruitless == 3)
        throw Error(failure.isEmpty() ? QStringLiteral("Parte incompleta ") + QString::number(i)
                                      : failure);
      if (!failure.isEmpty())
        co_await QCoro::sleepFor(std::chrono::milliseconds(timeouts.partRetryMs * fruitless));
    }
  };

  std::vector<QCoro::Task<void>> tasks;
  for (int i = 0; i < ranges.size(); ++i) tasks.push_back(downloadPart(i));
  std::optional<QString> firstFailure;
  for (auto& t : tasks) {
    try {
      co_await t;
    } catch (const std::exception& e) {
      if (!firstFailure) firstFailure = errorText(e);
    }
  }
  if (run_.cancelled()) throw Error(QStringLiteral("Cancelado"));
  if (!run_.live()) throw Error(QStringLiteral("Pausado"));
  if (diskFailure) throw UserError(*diskFailure);
  if (disagreement) throw UserError(*disagreement);
  if (restated) throw TotalRestated(*restated);
  if (firstFailure) throw Error(*firstFailure);

  for (int i = 0; i < ranges.size(); ++i)
    if (counts[i] != needOf(i)) throw Error(QStringLiteral("Falta parte ") + QString::number(i));
  QFile::remove(file);
  if (!QFile::rename(dataFile, file))
    throw Error(QStringLiteral("No se pudo renombrar ") + dataFile);
  QDir(partsDir).removeRecursively();
  if (run_.current()) {
    DownloadChanges c;
    c.progress = 0.99;
    c.receivedBytes = total;
    c.totalBytes = total;
    if (run_.change(c)) run_.announce(false);
  }
  co_return file;
}

}  // namespace zeb
