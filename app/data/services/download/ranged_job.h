// A file in ranged parts, all written in place into one file of the whole
// size. How far each part is lives in parts/progress.json, written after
// every piece it counts; a later run of the same split takes every part up
// from there, another split starts afresh.
#pragma once

#include "data/models/download_item.h"
#include "data/services/download/transfer_run.h"

#include <QList>
#include <QPair>
#include <QString>

#include <QCoroTask>

namespace zeb {

class RangedJob {
 public:
  RangedJob(TransferRun& run, DownloadItem item, QString file, int parts, qint64 total);
  // `file`, whole, its parts fetched over `client`; throws TotalRestated
  // when the parts give a larger total than `total`, or a smaller one that
  // the server has no byte past.
  QCoro::Task<QString> run(DownloadClient& client);
  // The byte ranges of a split, both ends inclusive.
  static QList<QPair<qint64, qint64>> splitRanges(qint64 total, int parts);

 private:
  TransferRun& run_;
  const DownloadItem item_;
  const QString file_;
  const int parts_;
  const qint64 total_;
};

}  // namespace zeb
