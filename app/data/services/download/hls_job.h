// An HLS stream segment by segment into hls/ (the best variant of a master
// playlist), a playlist of its own over the segments and, when they join,
// one video.ts. A segment on disk is whole, so a later run fetches only the
// segments that are not.
#pragma once

#include "data/models/download_item.h"
#include "data/services/download/transfer_run.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

namespace zeb {

class HlsJob {
 public:
  // `parallel`: segments fetched at once, at most 16.
  HlsJob(TransferRun& run, DownloadItem item, QString folder, int parallel);
  // The joined video.ts, else the playlist over the segments.
  QCoro::Task<QString> run();

 private:
  QCoro::Task<QString> fetchSegments(QString text, QUrl base, QString hlsFolder);

  TransferRun& run_;
  const DownloadItem item_;
  const QString folder_;
  const int parallel_;
};

}  // namespace zeb
