// The conversion of a finished download to MKV with ffmpeg: a stream copy
// first, a re-encode when that fails, the subtitles beside the video (WebVTT
// made SubRip) as tracks of their own.
#pragma once

#include "data/models/download_item.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

class QProcess;

namespace zeb {

class ConversionJob {
 public:
  // `ffmpegMs`: the longest an ffmpeg run may take.
  explicit ConversionJob(int ffmpegMs);

  // The MKV `outputName` in `folder` made from `input`; absent when ffmpeg
  // is missing or fails or the job is cancelled. `setProgress` hears 0..0.9.
  QCoro::Task<std::optional<QString>> convertToMkv(QString folder, QString input,
                                                   std::function<void(double)> setProgress,
                                                   QString outputName,
                                                   QList<SubtitleDownload> subtitles);
  // Stops the job; ffmpeg is asked to end.
  void cancel();
  bool cancelled() const { return cancelled_; }
  // Ends ffmpeg at once.
  void kill();

  struct PreparedSub {
    QString path;
    QString lang;
    QString title;
  };
  static QStringList ffmpegArgs(const QString& input, const QList<PreparedSub>& subs, bool reencode,
                                const QString& output);
  static QCoro::Task<std::optional<QString>> findFfmpeg();
  // The video a conversion starts from in `folder`, other than `current`.
  static std::optional<QString> findBaseVideo(const QString& folder, const QString& current);
  static bool vttToSrt(const QString& source, const QString& target);

 private:
  QCoro::Task<std::optional<QString>> runFfmpeg(QString ffmpeg, QStringList args, QString folder,
                                                QString output,
                                                std::function<void(double)> setProgress);

  const int ffmpegMs_;
  bool cancelled_ = false;
  QPointer<QProcess> process_;
};

}  // namespace zeb
