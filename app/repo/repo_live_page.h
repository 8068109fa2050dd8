// The live TV tab of a repository: its channel categories ("Favoritos"
// first when the user has favourite channels), the selected category's
// channels page by page, and an inline preview of the selected channel in a
// video engine of its own. The full-window live player takes over from it.
#pragma once

#include "core/ui/screen_controller.h"
#include "data/models/content_item_model.h"
#include "repo/player/live_player_controller.h"
#include "repo/repo_pages.h"

#include <QColor>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace zeb {

class RepoLiveController : public zeb::ScreenController {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the repository shell")
  Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
  Q_PROPERTY(zeb::HomeRowModel* categories READ categories CONSTANT)
  Q_PROPERTY(int categoryIndex READ categoryIndex NOTIFY stateChanged)
  Q_PROPERTY(zeb::ContentItemModel* channels READ channels CONSTANT)
  Q_PROPERTY(int channelIndex READ channelIndex NOTIFY stateChanged)
  Q_PROPERTY(bool channelsLoading READ channelsLoading NOTIFY stateChanged)
  Q_PROPERTY(QString channelsHeading READ channelsHeading NOTIFY stateChanged)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY stateChanged)
  Q_PROPERTY(QString selectedTitle READ selectedTitle NOTIFY stateChanged)
  Q_PROPERTY(QString selectedPicture READ selectedPicture NOTIFY stateChanged)
  Q_PROPERTY(QString positionText READ positionText NOTIFY stateChanged)
  Q_PROPERTY(bool favorite READ favorite NOTIFY stateChanged)
  Q_PROPERTY(zeb::VideoEngine* preview READ preview NOTIFY stateChanged)
  Q_PROPERTY(bool previewLoading READ previewLoading NOTIFY stateChanged)
  Q_PROPERTY(QString previewError READ previewError NOTIFY stateChanged)
  Q_PROPERTY(QColor accent READ accent NOTIFY repoChanged)
  Q_PROPERTY(QColor background READ background NOTIFY repoChanged)
 public:
  static constexpr int kLocalPage = 30;
  static constexpr double kScrollAhead = 200;
  static constexpr qint64 kPreviewBuffer = 16 * 1024 * 1024;

  // Opens the full-window player; returns its controller, whose destruction
  // means the player has closed (null when nothing opened).
  using PlayerOpener = std::function<QObject*(LivePlayerArgs)>;

  // Starts loading at once.
  RepoLiveController(RepoContext ctx, QString manifestId, LibraryService* library,
                     QObject* parent = nullptr);
  ~RepoLiveController() override;

  void setPlayerOpener(PlayerOpener open) { openPlayer_ = std::move(open); }

  bool loading() const { return loading_; }
  HomeRowModel* categories() { return &categoryModel_; }
  ContentItemModel* channels() { return &channelModel_; }
  // Where the remembered category is in the list drawn now.
  int categoryIndex() const;
  int channelIndex() const { return channelIndex_; }
  bool channelsLoading() const { return channelsLoading_; }
  bool hasMoreChannels() const { return hasMore_; }
  int lastPage() const { return lastPage_; }
  QString channelsHeading() const;
  bool hasSelection() const { return selected_.has_value(); }
  std::optional<ContentItem> selected() const { return selected_; }
  QString selectedTitle() const { return selected_ ? selected_->title : QString(); }
  // The preview's still picture: backdrop, else poster, else logo.
  QString selectedPicture() const;
  QString positionText() const;
  bool favorite() const;
  VideoEngine* preview() const { return preview_; }
  bool previewLoading() const { return previewLoading_; }
  QString previewError() const { return previewError_.value_or(QString()); }
  QString previewId() const { return previewId_; }
  QColor accent() const { return ctx_.accent(manifestId_); }
  QColor background() const;
  bool shown() const { return shown_; }
  const QList<HomeRow>& rawCategories() const { return categories_; }
  const QList<ContentItem>& channelList() const { return channels_; }
  // The categories as drawn: "Favoritos" (when there are favourites), then the repository's.
  QList<HomeRow> withFavorites() const;

  Q_INVOKABLE void load(bool refresh = false);
  Q_INVOKABLE void selectCategory(int index);
  Q_INVOKABLE void selectChannel(int index);
  Q_INVOKABLE void openFull();
  Q_INVOKABLE void toggleFav();
  // The channel list scrolled to `offset` of at most `maxOffset`.
  Q_INVOKABLE void onChannelScroll(double offset, double maxOffset);
  // Whether the tab is on screen: hidden, it holds no engine; shown again,
  // the selected channel's preview starts again.
  void setShown(bool shown);

  // A picture address for QML: web addresses only, else "" (initials are drawn).
  Q_INVOKABLE static QString thumbUrl(const QString& text);
  // The first letters of the first two words, upper-cased; "?" for no title.
  Q_INVOKABLE static QString initials(const QString& title);

 signals:
  void stateChanged();
  void repoChanged();

 private:
  QCoro::Task<void> loadCategories(bool refresh);
  void resetAndLoadPage();
  void loadMoreChannels();
  QCoro::Task<void> loadPage(quint64 generation);
  void adoptFirstChannel();
  void playPreview(const ContentItem& channel);
  QCoro::Task<void> startPreview(ContentItem channel);
  void disposePreview();
  std::optional<HomeRow> currentCategory() const;
  void redraw();

  RepoContext ctx_;
  QString manifestId_;
  QPointer<LibraryService> library_;
  PlayerOpener openPlayer_;

  QList<HomeRow> categories_;
  bool loading_ = true;
  QString categoryId_;
  int categoryIndex_ = 0;
  int channelIndex_ = 0;
  std::optional<ContentItem> selected_;
  QList<ContentItem> channels_;
  int lastPage_ = 0;
  bool channelsLoading_ = false;
  bool hasMore_ = true;
  quint64 generation_ = 0;

  QPointer<VideoEngine> preview_;
  bool previewLoading_ = false;
  std::optional<QString> previewError_;
  QString previewId_;
  // Bumped by every preview start and release: an older start stops at its next check.
  quint64 previewToken_ = 0;
  bool shown_ = true;
  bool playerOpen_ = false;

  HomeRowModel categoryModel_;
  ContentItemModel channelModel_;
};

}  // namespace zeb
