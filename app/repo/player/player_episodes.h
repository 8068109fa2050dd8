// The player page's episodes: the next one (streamed, or downloaded for a
// local file), the skip card over intros and credits, the sleep timer and
// moving on at the end.
#pragma once

#include "repo/player/desktop_player_page.h"

#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

class TestPlayerEpisodes;

namespace zeb {

class PlayerEpisodes : public QObject {
  Q_OBJECT

 public:
  using SkipMode = DesktopPlayerPage::SkipMode;

  explicit PlayerEpisodes(DesktopPlayerPage& page);

  void start();
  void stop();

  std::optional<EpisodeInfo> nextEpisode() const;
  bool hasNextEpisode() const { return nextEpisode().has_value(); }
  bool hasNext() const;
  std::optional<DownloadItem> computeNextDownloaded() const;
  std::optional<DownloadItem> nextDownload() const { return nextDownload_; }
  std::optional<EpisodeInfo> currentEpisodeInfo() const;
  bool replacing() const { return replacing_; }
  void goNext();
  void goToEpisode(const EpisodeInfo& e);
  void goToDownloaded(const DownloadItem& d);
  void chooseEpisode(int index);

  // The intro and credits of the server being opened.
  void applySegments(const std::optional<StreamServer>& server);
  void updateSkipFlags();
  SkipMode skipMode() const { return skipMode_; }
  void contextAction();
  void skipIntro();
  void skipOutro();
  void onCompleted();

  int sleepMinutes() const { return sleepMinutes_; }
  // Minutes, 0 for off, -1 for the end of the episode.
  void setSleep(int minutes);
  QString sleepText() const;
  QString sleepValue() const;
  bool autoNext() const { return autoNext_; }
  void setAutoNext(bool on) { autoNext_ = on; }
  void toggleAutoNext();

  QVariantList episodeRows() const;
  QVariantList sleepChips() const;
  QVariantMap nextCard() const;

 signals:
  void changed();

 private:
  friend class ::TestPlayerEpisodes;
  bool local() const;
  void replaceWith(PlayerArgs next);

  DesktopPlayerPage& page_;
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
