// A file in one stream, or in ranged parts when the server takes ranges and
// the file is big enough: the probe that tells which, the split again when
// the parts say another size, and the one stream that continues what the
// file holds.
#pragma once

#include "data/models/download_item.h"
#include "data/services/download/transfer_run.h"

#include <QString>

#include <QCoroTask>

namespace zeb {

class ProgressiveJob {
 public:
  // `parallel`: the parts of a split, at most 16.
  ProgressiveJob(TransferRun& run, DownloadItem item, QString folder, int parallel);
  // The path of the whole file in `folder`; throws when it cannot be had,
  // "Pausado" or "Cancelado" when the run is stopped.
  QCoro::Task<QString> run();
  // The extension of the file a URL gives.
  static QString fileExtension(const QString& url, DownloadKind kind);

 private:
  TransferRun& run_;
  const DownloadItem item_;
  const QString folder_;
  const int parallel_;
};

}  // namespace zeb
