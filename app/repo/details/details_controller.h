// The details screen of one title (DetailsPage.qml): it loads the title and
// the episodes of a season the first time that season is shown, works out
// what the user can continue, and carries out play, favourite and download.
// Every lookup is keyed by the repository's manifest id and the id the
// screen was opened with, whatever id the addon's reply carries.
#pragma once

#include "core/ui/record_list_model.h"
#include "core/ui/change_groups.h"
#include "core/ui/screen_controller.h"
#include "data/models/content_item.h"
#include "data/models/download_item.h"
#include "data/models/repo_manifest.h"
#include "repo/player/desktop_player_controller.h"
#include "repo/repo_pages.h"

#include <QPointer>
#include <QSet>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace zeb {

class DownloadService;
class LibraryService;
class SettingsService;

// What the download picker is opened with: the title itself (no season and
// episode) or one episode.
struct DetailsDownloadRequest {
  ContentItem item;
  InstalledRepo repo;
  std::optional<qint64> season, episode;
  std::optional<QString> episodeId, episodeTitle;
};

// One season entry of the sidebar and the chips.
struct DetailsSeasonRow {
  int index = 0;
  qint64 number = 0;
  QString label;     // "Temporada N"
  QString subtitle;  // the season's own name when it says more than the label
  bool selected = false;
  bool operator==(const DetailsSeasonRow&) const = default;
};

class DetailsSeasonModel : public RecordListModel<DetailsSeasonRow> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the details screen")
 public:
  enum Roles { IndexRole = Qt::UserRole, NumberRole, LabelRole, SubtitleRole, SelectedRole };
  using RecordListModel::RecordListModel;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  QString keyOf(const DetailsSeasonRow& r) const override { return QString::number(r.index); }
  QVariant roleData(const DetailsSeasonRow& r, int role) const override;
};

// One episode card of the selected season.
struct DetailsEpisodeRow {
  qint64 season = 0;
  qint64 number = 0;
  QString id;
  QString title;         // the card's title: the episode's, else "Episodio N"
  QString episodeTitle;  // the episode's own title, empty when it has none
  QString overview;
  QString still;     // a web address, or empty
  QString download;  // "none", "progress" or "done"
  bool operator==(const DetailsEpisodeRow&) const = default;
};

class DetailsEpisodeModel : public RecordListModel<DetailsEpisodeRow> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the details screen")
 public:
  enum Roles {
    SeasonRole = Qt::UserRole,
    NumberRole,
    EpisodeIdRole,
    TitleRole,
    EpisodeTitleRole,
    OverviewRole,
    StillRole,
    DownloadRole,
  };
  using RecordListModel::RecordListModel;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  QString keyOf(const DetailsEpisodeRow& r) const override {
    return QString::number(r.season) + QLatin1Char('/') + QString::number(r.number) +
           QLatin1Char('/') + r.id;
  }
  QVariant roleData(const DetailsEpisodeRow& r, int role) const override;
};

class DetailsController : public zeb::ScreenController {
  Q_OBJECT
  // The QML page file takes the plain name.
  QML_NAMED_ELEMENT(DetailsController)
  QML_UNCREATABLE("opened with pushDetailsPage")
  Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
  Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
  Q_PROPERTY(QString failureText READ failureText NOTIFY stateChanged)
  Q_PROPERTY(QString title READ title NOTIFY contentChanged)
  Q_PROPERTY(QString logo READ logo NOTIFY contentChanged)
  Q_PROPERTY(QString poster READ poster NOTIFY contentChanged)
  Q_PROPERTY(QString background READ background NOTIFY contentChanged)
  Q_PROPERTY(QString overview READ overview NOTIFY contentChanged)
  Q_PROPERTY(QString ratingText READ ratingText NOTIFY contentChanged)
  Q_PROPERTY(QString year READ year NOTIFY contentChanged)
  Q_PROPERTY(QString typeText READ typeText NOTIFY contentChanged)
  Q_PROPERTY(QString playLabel READ playLabel NOTIFY progressChanged)
  Q_PROPERTY(double progress READ progressValue NOTIFY progressChanged)
  Q_PROPERTY(bool favorite READ favorite NOTIFY progressChanged)
  Q_PROPERTY(bool series READ isSeries NOTIFY contentChanged)
  Q_PROPERTY(bool browsing READ browsing NOTIFY seasonsChanged)
  Q_PROPERTY(bool downloadsEnabled READ downloadsEnabled NOTIFY downloadsChanged)
  Q_PROPERTY(bool filmDownloadShown READ filmDownloadShown NOTIFY downloadsChanged)
  Q_PROPERTY(QString filmDownload READ filmDownload NOTIFY downloadsChanged)
  Q_PROPERTY(zeb::DetailsSeasonModel* seasons READ seasons CONSTANT)
  Q_PROPERTY(zeb::DetailsEpisodeModel* episodes READ episodes CONSTANT)
  Q_PROPERTY(int seasonCount READ seasonCount NOTIFY seasonsChanged)
  Q_PROPERTY(int episodeCount READ episodeCount NOTIFY seasonsChanged)
  Q_PROPERTY(int selectedSeasonIndex READ selectedSeasonIndex NOTIFY seasonsChanged)
  Q_PROPERTY(bool seasonLoading READ seasonLoading NOTIFY seasonsChanged)
  Q_PROPERTY(QString seasonLine READ seasonLine NOTIFY seasonsChanged)
  Q_PROPERTY(QString listKey READ listKey NOTIFY seasonsChanged)

 public:
  // Opens the player and completes when its page has closed.
  using PlayerOpener = std::function<QCoro::Task<void>(PlayerArgs)>;
  // Opens the download picker and completes when it has closed.
  using DownloadOpener = std::function<QCoro::Task<void>(QObject* context, DetailsDownloadRequest)>;

  struct Deps {
    LibraryService* library = nullptr;
    SettingsService* settings = nullptr;
    DownloadService* downloads = nullptr;  // none: the screen has no downloads
    PlayerOpener openPlayer;               // none: the player page on the stack
  };

  // Starts loading at once.
  DetailsController(RepoContext ctx, QString manifestId, QString contentId,
                    std::optional<qint64> initialSeason, Deps deps, QObject* parent = nullptr);

  static QUrl pageUrl();
  // The same for every screen; none set: a download request is only logged.
  static void setDownloadOpener(DownloadOpener opener);

  // The label of a content type.
  static QString typeLabel(const QString& type);

  const std::optional<ContentItem>& item() const { return item_; }
  QString manifestId() const { return manifestId_; }
  QString contentId() const { return contentId_; }
  bool loading() const { return loading_; }
  bool failed() const { return !loading_ && (error_.has_value() || !item_); }
  QString failureText() const { return error_.value_or(QStringLiteral("Error")); }
  QString title() const;
  QString logo() const;
  QString poster() const;
  QString background() const;
  QString overview() const;
  QString ratingText() const;
  QString year() const;
  QString typeText() const;
  QString playLabel() const { return continueLabel(); }
  bool favorite() const { return favorite_; }
  bool browsing() const { return browsing_ && isSeries(); }
  bool downloadsEnabled() const;
  bool filmDownloadShown() const { return downloadsEnabled() && !isSeries(); }
  QString filmDownload() const;
  DetailsSeasonModel* seasons() { return &seasonModel_; }
  DetailsEpisodeModel* episodes() { return &episodeModel_; }
  int seasonCount() const { return seasonModel_.count(); }
  int episodeCount() const { return episodeModel_.count(); }
  int selectedSeasonIndex() const { return selectedSeason_; }
  bool seasonLoading() const;
  QString seasonLine() const;
  QString listKey() const;

  // The watched share 0..1, or none.
  std::optional<double> progress() const;
  double progressValue() const { return progress().value_or(-1); }
  QString continueLabel() const;
  bool isSeries() const;
  std::optional<qint64> resumePosition() const { return resumePos_; }
  std::optional<qint64> resumeDuration() const { return resumeDur_; }
  std::optional<qint64> resumeSeason() const { return resumeSeason_; }
  std::optional<qint64> resumeEpisode() const { return resumeEpisode_; }
  // The download that stands for the title (no season) or for one episode.
  std::optional<DownloadItem> statusFor(const DownloadService* downloads,
                                        std::optional<qint64> season = std::nullopt,
                                        std::optional<qint64> episode = std::nullopt) const;
  // "none", "progress" or "done" of such a download.
  static QString downloadState(const std::optional<DownloadItem>& d);

  // Loads or reloads the title; completes when its first season and the
  // watch state are known.
  QCoro::Task<void> load();
  QCoro::Task<void> ensureSeasonEpisodes(qint64 season);
  QCoro::Task<void> loadWatchState();
  QCoro::Task<void> playTask(std::optional<qint64> season, std::optional<qint64> episode);
  QCoro::Task<void> toggleFavoriteTask();
  QCoro::Task<void> downloadTask(std::optional<qint64> season, std::optional<qint64> episode,
                                 std::optional<QString> episodeId,
                                 std::optional<QString> episodeTitle);

  Q_INVOKABLE void retry();
  // The information view's play button: the resume episode when there is one.
  Q_INVOKABLE void play();
  Q_INVOKABLE void playEpisode(qint64 season, qint64 episode);
  Q_INVOKABLE void toggleFavorite();
  Q_INVOKABLE void downloadFilm();
  Q_INVOKABLE void downloadEpisode(int row);
  Q_INVOKABLE void openEpisodes();
  Q_INVOKABLE void closeEpisodes();
  Q_INVOKABLE void selectSeason(int index);
  // While the episode browser shows, a back request closes it instead.
  bool mayPop() override;

 signals:
  // The groups of properties that change together (see ChangeGroups).
  void stateChanged();
  void contentChanged();
  void progressChanged();
  void downloadsChanged();
  void seasonsChanged();
  // A season request ended, with or without episodes.
  void seasonRequestEnded(qint64 season);

 private:
  // Something shown may have changed: the groups that did are announced.
  void notify() { groups_.notify(); }
  void addGroups();
  InstalledRepo repo() const { return ctx_.repo(manifestId_); }
  int clampedSeason() const;
  int seasonIndexOf(qint64 number) const;
  bool seasonHasEpisodes(qint64 number) const;
  // Fills seasons of the held item that have no episodes from `reply`.
  void mergeSeasons(const ContentItem& reply);
  // Seasons and episodes of the models from the held item and the downloads.
  void refreshModels();
  void redraw();

  // First, so that it outlives what may announce a change as it ends.
  ChangeGroups groups_;
  RepoContext ctx_;
  QString manifestId_;
  QString contentId_;
  std::optional<qint64> initialSeason_;
  QPointer<LibraryService> library_;
  QPointer<SettingsService> settings_;
  QPointer<DownloadService> downloads_;
  PlayerOpener openPlayer_;

  std::optional<ContentItem> item_;
  bool loading_ = true;
  std::optional<QString> error_;
  int selectedSeason_ = 0;
  QSet<qint64> seasonsInFlight_;
  bool browsing_ = false;
  std::optional<qint64> resumePos_, resumeDur_, resumeSeason_, resumeEpisode_;
  // The resume position came from the watch history, not from a record.
  bool resumeFromHistory_ = false;
  bool favorite_ = false;

  DetailsSeasonModel seasonModel_;
  DetailsEpisodeModel episodeModel_;
};

}  // namespace zeb
