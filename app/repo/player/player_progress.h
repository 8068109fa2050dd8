// Where a title resumes and how far it was watched: the continue-watching
// records (written one at a time for every page), the library's progress and
// the seek to the resume point.
#pragma once

#include "platform/video/video_engine.h"
#include "repo/player/player_playback.h"

#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <QCoroTask>

#include <optional>

namespace zeb {

class DesktopPlayerController;
class LibraryService;

class PlayerProgress : public QObject {
  Q_OBJECT

 public:
  // Reads `playback`; the arguments, the notice and the lifetime through `page`.
  PlayerProgress(DesktopPlayerController& page, const PlayerPlayback& playback);

  // Reads one continue-watching record; none when missing or unreadable.
  static QCoro::Task<std::optional<QVariantMap>> loadEntry(
      QString contentId, QString repoId, std::optional<qint64> season = std::nullopt,
      std::optional<qint64> episode = std::nullopt);
  static inline const QString kIndexKey = QStringLiteral("continue_watch_index");
  static constexpr int kIndexMax = 80;
  // Completes when every started save has written.
  static QCoro::Task<void> savesIdle();

  // Saves progress now, serialised behind any save still writing.
  void saveProgressNow(bool forceFinished = false);
  // Saves every while from an open's start on.
  void startSaving();
  void stop();

  // Where playback starts: the caller's position, else the record's.
  QCoro::Task<qint64> resolveStartPositionMs();
  // A new open resumes once more.
  void resetResume() { resumeApplied_ = false; }
  // Seeks a published engine to the resume point (once an open).
  QCoro::Task<void> applyResume(QPointer<VideoEngine> p, std::optional<qint64> resumeMs);

 private:
  QCoro::Task<void> saveRecord(qint64 durationMs, bool finished, qint64 positionMs);
  QString titleKey() const;

  DesktopPlayerController& page_;
  const PlayerPlayback& playback_;
  QPointer<LibraryService> library_;
  QTimer saveTimer_;
  bool resumeApplied_ = false;
};

}  // namespace zeb
