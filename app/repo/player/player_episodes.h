// The player page's episodes: the next one (streamed, or downloaded for a
// local file), the skip card over intros and credits, the sleep timer and
// moving on at the end.
#pragma once

#include "repo/player/desktop_player_controller.h"

#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

class TestPlayerEpisodes;

namespace zeb {

class PlayerEpisodes : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a part of the player page")
  Q_PROPERTY(bool hasNext READ hasNext NOTIFY episodesChanged)
  Q_PROPERTY(QVariantMap nextCard READ nextCard NOTIFY episodesChanged)
  Q_PROPERTY(QVariantList episodeRows READ episodeRows NOTIFY episodesChanged)
  Q_PROPERTY(bool autoNext READ autoNext NOTIFY episodesChanged)
  // The skip card.
  Q_PROPERTY(zeb::DesktopPlayerController::SkipMode skipMode READ skipMode NOTIFY skipChanged)
  // The sleep timer.
  Q_PROPERTY(int sleepMinutes READ sleepMinutes NOTIFY sleepChanged)
  Q_PROPERTY(QString sleepText READ sleepText NOTIFY sleepChanged)
  Q_PROPERTY(QString sleepValue READ sleepValue NOTIFY sleepChanged)
  Q_PROPERTY(QVariantList sleepChips READ sleepChips NOTIFY sleepChanged)

 public:
  using SkipMode = DesktopPlayerController::SkipMode;

  // Reads `playback`; the other parts and the page's arguments through `page`.
  PlayerEpisodes(DesktopPlayerController& page, const PlayerPlayback& playback);

  void start();
  void stop();

  std::optional<EpisodeInfo> nextEpisode() const;
  bool hasNextEpisode() const { return nextEpisode().has_value(); }
  bool hasNext() const;
  std::optional<DownloadItem> computeNextDownloaded() const;
  std::optional<DownloadItem> nextDownload() const { return nextDownload_; }
  std::optional<EpisodeInfo> currentEpisodeInfo() const;
  bool replacing() const { return replacing_; }
  Q_INVOKABLE void goNext();
  void goToEpisode(const EpisodeInfo& e);
  void goToDownloaded(const DownloadItem& d);
  Q_INVOKABLE void chooseEpisode(int index);

  // The intro and credits of the server being opened.
  void applySegments(const std::optional<StreamServer>& server);
  void updateSkipFlags();
  SkipMode skipMode() const { return skipMode_; }
  Q_INVOKABLE void contextAction();
  Q_INVOKABLE void skipIntro();
  Q_INVOKABLE void skipOutro();
  void onCompleted();

  int sleepMinutes() const { return sleepMinutes_; }
  // Minutes, 0 for off, -1 for the end of the episode.
  Q_INVOKABLE void setSleep(int minutes);
  QString sleepText() const;
  QString sleepValue() const;
  bool autoNext() const { return autoNext_; }
  void setAutoNext(bool on);
  Q_INVOKABLE void toggleAutoNext();

  QVariantList episodeRows() const;
  QVariantList sleepChips() const;
  QVariantMap nextCard() const;

 signals:
  // The next episode, the list and moving on at the end.
  void episodesChanged();
  void skipChanged();
  void sleepChanged();

 private:
  friend class ::TestPlayerEpisodes;
  bool local() const;
  void replaceWith(PlayerArgs next);

  DesktopPlayerController& page_;
  const PlayerPlayback& playback_;
  std::optional<double> introStart_, introEnd_, outroStart_, outroEnd_;
  bool introSkipped_ = false;
  SkipMode skipMode_ = SkipMode::none;
  std::optional<DownloadItem> nextDownload_;
  bool replacing_ = false;
  int sleepMinutes_ = 0;
  bool autoNext_ = true;
  QTimer sleepTimer_;
};

}  // namespace zeb
