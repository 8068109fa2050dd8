/*
 * Drives a live TV tab: it loads categories, pages through the channels of the chosen one and
 * plays the selected channel in a small preview engine. Control runs from loadCategories or
 * selectCategory through loadMoreChannels to loadPage, then adoptFirstChannel, which picks a
 * channel and hands it to playPreview. Two counters guard the waits: generation_ for categories
 * and pages, previewToken_ for preview starts, and a coroutine that finds its number outdated
 * stops. redraw copies the lists into the QML models and signals the change. openFull releases the
 * preview for the full player and starts it again once that player is destroyed.
 */
#include "repo/repo_live_page.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/log.h"
#include "data/services/content_service.h"
#include "data/services/library_service.h"
#include "data/services/repo_manager.h"
#include "platform/video/video_engine.h"
#include "repo/player/stream_request.h"

#include <QRegularExpression>

#include <algorithm>

namespace zeb {

namespace {

const char* const kTag = "Live";
const QString kFavorites = QStringLiteral("favorites");

bool hasId(const QList<ContentItem>& list, const QString& id) {
  return std::any_of(list.cbegin(), list.cend(), [&](const ContentItem& c) { return c.id == id; });
}

QString firstPresent(std::initializer_list<const std::optional<QString>*> options) {
  // An option that is set but empty is passed over like a missing one, so the order of the
  // arguments is the order of preference.
  for (const std::optional<QString>* o : options)
    if (*o && !(*o)->isEmpty()) return **o;
  return {};
}

}  // namespace

RepoLiveController::RepoLiveController(RepoContext ctx, QString manifestId, LibraryService* library,
                                       QObject* parent)
    : ScreenController(parent),
      ctx_(ctx.withDefaultOpeners()),
      manifestId_(std::move(manifestId)),
      library_(library) {
  openPlayer_ = [](LivePlayerArgs args) -> QObject* { return LivePlayerController::open(args); };
  if (ctx_.repos)
    connect(ctx_.repos, &RepoManager::changed, this, &RepoLiveController::repoChanged);
  // Adding or removing a favourite changes the category list and the heart.
  if (library_) connect(library_, &LibraryService::changed, this, &RepoLiveController::redraw);
  // Asked for ahead of load, which may lead to the first preview.
  VideoEngine::preloadLibrary();
  load();
}

RepoLiveController::~RepoLiveController() {
  ++previewToken_;
  ++generation_;
  // Not awaited: the engine goes with the event loop's next turn.
  if (preview_) preview_->deleteLater();
}

// --- what is drawn ---------------------------------------------------------------

QList<HomeRow> RepoLiveController::withFavorites() const {
  // Built anew on each call from the library and categories_, so favourites are not stored in
  // categories_ and positions in this list may differ from positions there.
  QList<HomeRow> out;
  const QList<FavoriteEntry> favs =
      library_ ? library_->favorites(manifestId_) : QList<FavoriteEntry>();
  if (!favs.isEmpty()) {
    HomeRow row;
    row.id = kFavorites;
    row.title = QStringLiteral("Favoritos");
    row.type = HomeRowType::Row;
    row.imageStyle = QStringLiteral("poster");
    for (const FavoriteEntry& f : favs) {
      // The fullest record is wanted: first the category's own items, then the channels loaded so
      // far, and last a bare item made from what the favourite stored. A favourite is therefore
      // listed even when its channel is not loaded.
      std::optional<ContentItem> found;
      for (const HomeRow& c : categories_) {
        for (const ContentItem& i : c.items)
          if (i.id == f.contentId) {
            found = i;
            break;
          }
        // The inner break leaves only the item loop; this one stops the walk over the categories.
        if (found) break;
      }
      if (!found)
        for (const ContentItem& i : channels_)
          if (i.id == f.contentId) {
            found = i;
            break;
          }
      if (!found) {
        ContentItem item;
        item.id = f.contentId;
        item.poster = f.poster;
        // A favourite stores one picture, which serves as both poster and logo.
        item.logo = f.poster;
        item.title = f.title;
        item.type = f.type.isEmpty() ? QStringLiteral("channel") : f.type;
        found = item;
      }
      row.items << *found;
    }
    out << row;
  }
  out << categories_;
  return out;
}

int RepoLiveController::categoryIndex() const {
  // The id is looked up first because positions shift: when the first favourite is added,
  // "Favoritos" takes place 0 and a category at 0 moves to 1. If the id is gone, the remembered
  // position is clamped into the list, so 5 among 3 rows gives 2.
  const QList<HomeRow> all = withFavorites();
  if (all.isEmpty()) return 0;
  for (int i = 0; i < all.size(); ++i)
    if (all.at(i).id == categoryId_) return i;
  return std::clamp(categoryIndex_, 0, int(all.size()) - 1);
}

std::optional<HomeRow> RepoLiveController::currentCategory() const {
  const QList<HomeRow> all = withFavorites();
  // categoryIndex() returns 0 for an empty list too, so the emptiness has to be caught before
  // at().
  if (all.isEmpty()) return std::nullopt;
  return all.at(categoryIndex());
}

QString RepoLiveController::channelsHeading() const {
  // Counts the channels loaded so far, not the category's total, so the number grows as pages
  // arrive.
  return channels_.isEmpty() ? QStringLiteral("Canales")
                             : QString::number(channels_.size()) + QStringLiteral(" canales");
}

QString RepoLiveController::selectedPicture() const {
  if (!selected_) return {};
  return firstPresent({&selected_->backdrop, &selected_->poster, &selected_->logo});
}

QString RepoLiveController::positionText() const {
  // The index starts at 0: the first of 45 loaded channels reads "CH 1/45".
  return QStringLiteral("CH ") + QString::number(channelIndex_ + 1) + QLatin1Char('/') +
         QString::number(channels_.size());
}

bool RepoLiveController::favorite() const {
  return selected_ && library_ && library_->isFavorite(manifestId_, selected_->id);
}

QColor RepoLiveController::background() const {
  const std::optional<InstalledRepo> r =
      ctx_.repos ? ctx_.repos->getById(manifestId_) : std::nullopt;
  // The fixed colour stands in when there is no repository service or it does not know this id.
  return toQColor(r ? r->manifest.backgroundColor() : 0xFF0B0D10);
}

QString RepoLiveController::thumbUrl(const QString& text) {
  return LivePlayerController::thumbUrl(text);
}

QString RepoLiveController::initials(const QString& title) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  // SkipEmptyParts leaves no empty words, so left(1) below always has a letter to take: "canal sur
  // dos" gives "CS".
  const QStringList words = title.trimmed().split(blanks, Qt::SkipEmptyParts);
  if (words.isEmpty()) return QStringLiteral("?");
  QString out;
  for (int i = 0; i < std::min<qsizetype>(2, words.size()); ++i)
    out += words.at(i).left(1).toUpper();
  return out;
}

void RepoLiveController::redraw() {
  // The models are filled before the signal, so that QML reading the indices again finds the rows
  // they refer to.
  categoryModel_.setRows(withFavorites());
  channelModel_.setRows(channels_);
  emit stateChanged();
}

// --- categories and channel pages ------------------------------------------------

void RepoLiveController::load(bool refresh) { detach(loadCategories(refresh), "Live"); }

QCoro::Task<void> RepoLiveController::loadCategories(bool refresh) {
  QPointer<RepoLiveController> self(this);
  // Raising the number makes page loads still under way give up when they resume.
  const quint64 gen = ++generation_;
  loading_ = true;
  clearError();
  channels_.clear();
  lastPage_ = 0;
  hasMore_ = true;
  // Such an abandoned page load returns without clearing this flag, and left set it would block
  // loadMoreChannels.
  channelsLoading_ = false;
  redraw();
  try {
    const InstalledRepo repo = ctx_.repo(manifestId_);
    HomeProgressiveResult result = co_await ctx_.content->getLiveCategories(repo, refresh);
    if (!self || gen != generation_) co_return;
    categories_ = std::move(result.rows);
    loading_ = false;
    categoryIndex_ = 0;
    const QList<HomeRow> all = withFavorites();
    // The first drawn row is chosen, which is "Favoritos" when there are favourites. Its id is
    // kept as well as its position, for categoryIndex().
    categoryId_ = all.isEmpty() ? QString() : all.first().id;
    channelIndex_ = 0;
    // With no selection, adoptFirstChannel takes the first channel of the new list.
    selected_.reset();
    redraw();
    resetAndLoadPage();
  } catch (...) {
    if (!self || gen != generation_) co_return;
    setErrorText(zeb::errorText(std::current_exception()));
    loading_ = false;
    redraw();
  }
}

void RepoLiveController::resetAndLoadPage() {
  lastPage_ = 0;
  channels_.clear();
  hasMore_ = true;
  loadMoreChannels();
}

void RepoLiveController::loadMoreChannels() {
  // Both the scroll handler and the category changes come through here; the flag keeps a second
  // page from being asked for while one is on its way.
  if (channelsLoading_ || !hasMore_) return;
  const std::optional<HomeRow> cat = currentCategory();
  if (!cat) {
    hasMore_ = false;
    channelsLoading_ = false;
    redraw();
    return;
  }
  if (cat->id == kFavorites) {
    // Favourites are complete in the row itself, so they count as one finished page and need no
    // fetch.
    channels_ = cat->items;
    hasMore_ = false;
    channelsLoading_ = false;
    lastPage_ = 1;
    channelIndex_ = 0;
    selected_ = channels_.isEmpty() ? std::nullopt : std::optional<ContentItem>(channels_.first());
    redraw();
    if (selected_) playPreview(*selected_);
    return;
  }
  // The current number is passed along, so the page belongs to the category chosen now.
  detach(loadPage(generation_), "Live");
}

QCoro::Task<void> RepoLiveController::loadPage(quint64 gen) {
  QPointer<RepoLiveController> self(this);
  // The caller must have made sure that a category exists, as loadMoreChannels does; an empty
  // result here would be dereferenced. The copy keeps the category steady across the wait.
  const HomeRow cat = *currentCategory();
  channelsLoading_ = true;
  redraw();
  const int next = lastPage_ + 1;
  try {
    const InstalledRepo repo = ctx_.repo(manifestId_);
    DiscoverResultPage page =
        co_await ctx_.content->loadHomeRow(repo, cat.catalogId, cat.items, next, cat.id);
    if (!self || gen != generation_) co_return;
    // Items are compared with the channels held before this page, so a server that repeats earlier
    // channels on a later page adds no second copy.
    const QList<ContentItem> before = channels_;
    for (const ContentItem& item : std::as_const(page.items))
      if (!hasId(before, item.id)) channels_ << item;
    // Moved on only when the page has come, so a dropped request does not skip a page.
    lastPage_ = next;
    // An empty page ends the paging even if the service claims more, except for page 1, where its
    // word is taken.
    hasMore_ = page.hasMore && (!page.items.isEmpty() || next == 1);
    channelsLoading_ = false;
  } catch (...) {
    // Uses only the coroutine's own locals, so it may run before the check that the controller
    // still lives.
    logWarning(kTag, QStringLiteral("load category ") + cat.id + QStringLiteral(" page ") +
                         QString::number(next) + QStringLiteral(": ") +
                         zeb::errorText(std::current_exception()));
    if (!self || gen != generation_) co_return;
    // When the fetch fails, the items that came with the category are paged instead. With 70
    // items, page 2 takes 30 to 59 and leaves more to come; page 3 starts at 60, ends at 70 and is
    // the last.
    const int start = (next - 1) * kLocalPage;
    if (start >= cat.items.size()) {
      hasMore_ = false;
      channelsLoading_ = false;
      redraw();
      co_return;
    }
    const int end = std::min<int>(start + kLocalPage, cat.items.size());
    channels_ << cat.items.mid(start, end - start);
    lastPage_ = next;
    hasMore_ = end < cat.items.size();
    channelsLoading_ = false;
  }
  adoptFirstChannel();
}

void RepoLiveController::adoptFirstChannel() {
  // Later pages leave an existing selection alone; only a list without one takes its first
  // channel.
  if (!selected_ && !channels_.isEmpty()) {
    channelIndex_ = 0;
    selected_ = channels_.first();
  }
  redraw();
  // previewId_ also stays set after a failed start, so loading a further page neither restarts a
  // running preview nor retries a broken one.
  if (selected_ && previewId_ != selected_->id) playPreview(*selected_);
}

void RepoLiveController::onChannelScroll(double offset, double maxOffset) {
  if (!hasMore_ || channelsLoading_) return;
  // With a maximum of 1000 the next page is asked for from offset 800. A list too short to scroll
  // has a maximum of 0 and passes at any offset from 0 up.
  if (offset >= maxOffset - kScrollAhead) loadMoreChannels();
}

void RepoLiveController::selectCategory(int index) {
  const QList<HomeRow> all = withFavorites();
  if (index < 0 || index >= all.size()) return;
  // Choosing the current category again does nothing while it has channels; with an empty list it
  // loads afresh.
  if (index == categoryIndex() && !channels_.isEmpty()) return;
  // Drops a page still on its way for the old category. Since that load will not clear
  // channelsLoading_, it is reset by hand below.
  ++generation_;
  categoryIndex_ = index;
  categoryId_ = all.at(index).id;
  channelIndex_ = 0;
  selected_.reset();
  channels_.clear();
  lastPage_ = 0;
  hasMore_ = true;
  channelsLoading_ = false;
  redraw();
  loadMoreChannels();
}

void RepoLiveController::selectChannel(int index) {
  if (index < 0 || index >= channels_.size()) return;
  channelIndex_ = index;
  selected_ = channels_.at(index);
  redraw();
  playPreview(*selected_);
}

// --- the preview -----------------------------------------------------------------

void RepoLiveController::playPreview(const ContentItem& channel) {
  // The same channel is left alone while it plays or starts. After a failure there is neither
  // engine nor loading flag, so choosing it again gets past this test.
  if (previewId_ == channel.id && (preview_ || previewLoading_)) return;
  if (!shown_ || playerOpen_) {
    // Started when the tab shows again.
    previewId_.clear();
    return;
  }
  detach(startPreview(channel), "Live");
}

// The channel is taken by value: callers pass a reference to selected_, which can change or be
// reset during the waits.
QCoro::Task<void> RepoLiveController::startPreview(ContentItem channel) {
  QPointer<RepoLiveController> self(this);
  const quint64 token = ++previewToken_;
  previewId_ = channel.id;
  previewLoading_ = true;
  previewError_.reset();
  redraw();
  // Declared outside the try so that the handler can tell whether the current engine is the one
  // this start made.
  QPointer<VideoEngine> engine;
  try {
    const InstalledRepo repo = ctx_.repo(manifestId_);
    const QList<StreamServer> sources =
        co_await ctx_.content->getStreams(repo, channel.id, channel.type);
    if (!self || token != previewToken_) co_return;
    if (sources.isEmpty()) {
      previewLoading_ = false;
      previewError_ = QStringLiteral("Sin fuente");
      redraw();
      co_return;
    }
    // Only the first source is tried; if it fails, the error is shown.
    const StreamServer source = sources.first();
    // Released and made with no wait in between, so no older start can put
    // its engine in place of this one.
    disposePreview();
    VideoEngineConfig cfg;
    cfg.title = channel.title;
    cfg.bufferBytes = kPreviewBuffer;
    cfg.logLevel = QStringLiteral("error");
    cfg.protocolWhitelist = {"udp", "rtp", "tcp", "tls", "data", "file", "http", "https", "crypto"};
    engine = new VideoEngine(cfg, this);
    // Set before open() is awaited, so that setShown or openFull can release the engine while it
    // is still opening.
    preview_ = engine;
    redraw();
    // The engine refuses anything but http and https.
    co_await engine->open(source.url.trimmed(), withUserAgent(source.headers, kLiveUserAgent),
                          true);
    if (!self || token != previewToken_) co_return;
    previewLoading_ = false;
    redraw();
  } catch (...) {
    const QString text = zeb::errorText(std::current_exception());
    if (!self || token != previewToken_) co_return;
    // Placed after the check, so a start that was overtaken fails without a log line or an error
    // on screen.
    logWarning(kTag, QStringLiteral("preview ") + channel.id + QStringLiteral(": ") + text);
    // The picture shows again under the error; choosing the channel again retries.
    if (preview_ == engine) disposePreview();
    previewLoading_ = false;
    previewError_ = text;
    redraw();
  }
}

void RepoLiveController::disposePreview() {
  // The pointer is cleared at once, while the object itself goes later through the event loop.
  // previewToken_ is not raised here, because startPreview calls this midway and would cancel
  // itself; callers that want to stop a pending start raise it first.
  VideoEngine* old = preview_;
  preview_ = nullptr;
  if (old) old->deleteLater();
}

void RepoLiveController::setShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  if (!shown) {
    // Stops a start that is still waiting for its streams, which has no engine to release yet.
    ++previewToken_;
    disposePreview();
    previewId_.clear();
    previewLoading_ = false;
    redraw();
    return;
  }
  // The selection outlives hiding, so the same channel comes back. While the full player is open,
  // its closing restarts the preview instead.
  if (selected_ && !playerOpen_) playPreview(*selected_);
}

// --- actions -----------------------------------------------------------------------

void RepoLiveController::openFull() {
  if (!selected_) return;
  const ContentItem channel = *selected_;
  // The preview is released before the player is opened, so the two engines are not asked to play
  // the channel side by side.
  ++previewToken_;
  disposePreview();
  previewId_.clear();
  previewLoading_ = false;
  redraw();

  QList<HomeRow> cats = withFavorites();
  const int index = cats.isEmpty() ? 0 : categoryIndex();
  if (!cats.isEmpty() && !channels_.isEmpty()) {
    const HomeRow& entry = cats.at(index);
    HomeRow copy;
    copy.id = entry.id;
    copy.title = entry.title;
    copy.type = entry.type;
    copy.catalogId = entry.catalogId;
    copy.imageStyle = entry.imageStyle;
    // The player gets the longer of the two lists: 45 loaded channels replace 20 outline items,
    // but 30 loaded ones give way to an outline of 50. Equal lengths favour the loaded channels.
    copy.items =
        channels_.size() >= entry.items.size() || entry.items.isEmpty() ? channels_ : entry.items;
    cats[index] = copy;
  }
  LivePlayerArgs args;
  const std::optional<QString> programme = channel.currentProgram();
  // The window title carries the current programme when there is one; channelTitle keeps the bare
  // name.
  args.title = programme ? channel.title + QStringLiteral(" · ") + *programme : channel.title;
  args.channelTitle = channel.title;
  args.repoId = manifestId_;
  args.contentId = channel.id;
  args.poster = channel.poster;
  args.backdrop = channel.backdrop;
  args.logo = channel.logo;
  args.contentType = channel.type;
  try {
    args.repo = ctx_.repo(manifestId_);
  } catch (const std::exception& e) {
    setErrorText(QString::fromUtf8(e.what()));
    return;
  }
  args.categories = cats;
  args.catIndex = index;
  args.channelIndex = channelIndex_;

  // Set before the opener runs, so that playPreview already holds back if the opening itself
  // causes a selection or redraw.
  playerOpen_ = true;
  QObject* page = openPlayer_ ? openPlayer_(args) : nullptr;
  if (!page) {
    playerOpen_ = false;
    if (selected_) playPreview(*selected_);
    return;
  }
  // The page's destruction is the sign that the player closed. With this as the context, the
  // connection ends if the controller goes first; playPreview itself still holds back when the tab
  // is hidden.
  connect(page, &QObject::destroyed, this, [this] {
    playerOpen_ = false;
    if (selected_) playPreview(*selected_);
  });
}

void RepoLiveController::toggleFav() {
  if (!selected_ || !library_) return;
  LibraryService::Favorite f;
  f.contentId = selected_->id;
  // The logo is preferred, and the poster is used when it is missing or empty. withFavorites later
  // shows this one picture in both roles.
  f.poster = selected_->logo && !selected_->logo->isEmpty() ? selected_->logo : selected_->poster;
  f.repoId = manifestId_;
  f.title = selected_->title;
  f.type = selected_->type.isEmpty() ? QStringLiteral("channel") : selected_->type;
  // Not awaited; a change that lands later is drawn through the library's changed signal.
  detach(library_->toggleFavorite(f), "Live");
  redraw();
}

}  // namespace zeb
