/*
 * Fetches a repository's home outline, then fills the screen from it row by row. loadHome stores
 * the outline and calls revealNext; loadNextRow fetches the row at next_, adds it to the models
 * and lets armRowTimer wait before the following one, so the rows appear in outline order. A
 * second timer advances the heroes' slides, and setCovered stops both timers while another page
 * lies on top. generation_ ties this together: a load raises it, and a coroutine that resumes with
 * an older number leaves the state alone.
 */
#include "repo/repo_home_page.h"

#include "core/async/detach.h"
#include "core/log.h"
#include "data/services/content_service.h"
#include "data/services/repo_manager.h"
#include "data/services/repo_prefs.h"

#include <QPointer>
#include <QRegularExpression>

#include <exception>

namespace zeb {

RepoHomeController::RepoHomeController(RepoContext ctx, QString manifestId, ScreenClock& clock,
                                       QObject* parent)
    : ScreenController(parent),
      ctx_(ctx.withDefaultOpeners()),
      manifestId_(std::move(manifestId)),
      clock_(clock) {
  if (ctx_.repos)
    connect(ctx_.repos, &RepoManager::changed, this, &RepoHomeController::accentChanged);
  load();
}

RepoHomeController::~RepoHomeController() {
  // The timer callbacks hold a bare this, so both are cancelled before the members go. The clock
  // is held by reference and must outlive the controller.
  clock_.cancel(rowTimer_);
  clock_.cancel(heroTimer_);
}

QString RepoHomeController::formatTitle(const QString& text) {
  QString t = text.trimmed();
  if (t.isEmpty()) return {};
  static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  t.remove(tags);
  t.replace(blanks, QStringLiteral(" "));
  return t;
}

QString RepoHomeController::metaLine(const QString& year, const QString& type,
                                     const QStringList& genres) {
  // For example "2021", "tv" and the genres Drama, Crime, Noir, War give "2021  ·  Series  ·
  // Drama · Crime · Noir". Empty parts leave no separator behind.
  QStringList parts;
  if (!year.isEmpty()) parts << year;
  if (!type.isEmpty()) {
    const QString t = type.toLower();
    // "tv" has to match whole: "TV Movie" contains it too, but falls through to the film test and
    // reads "Movie".
    if (t.contains(QLatin1String("series")) || t.contains(QLatin1String("show")) ||
        t == QLatin1String("tv"))
      parts << QStringLiteral("Series");
    else if (t.contains(QLatin1String("movie")) || t.contains(QLatin1String("film")))
      parts << QStringLiteral("Movie");
    else
      parts << type;
  }
  if (!genres.isEmpty()) parts << QStringList(genres.mid(0, 3)).join(QStringLiteral(" · "));
  return parts.join(QStringLiteral("  ·  "));
}

// Not through run(): it would clear the error text that a load failing before
// its first suspension has just set.
void RepoHomeController::load(bool refresh) { detach(loadHome(refresh), "Home"); }

QCoro::Task<void> RepoHomeController::loadHome(bool refresh) {
  // The controller may be deleted while the coroutine is suspended. After a wait, self is tested
  // first, because reading generation_ through a dead object would be invalid.
  QPointer<RepoHomeController> self(this);
  const quint64 generation = ++generation_;
  // A refresh keeps the old rows on screen until the new outline arrives; a plain load empties the
  // page at once.
  if (refresh) {
    refreshing_ = true;
  } else {
    loading_ = true;
    clearError();
    rows_.clear();
    shown_.clear();
    heroRows_.clear();
    otherRows_.clear();
    next_ = 0;
    fetching_ = false;
  }
  emit stateChanged();
  clock_.cancel(std::exchange(rowTimer_, 0));
  clock_.cancel(std::exchange(heroTimer_, 0));
  try {
    // Inside the try, so that a throw from this lookup also ends as the page's error text.
    const InstalledRepo repo = ctx_.repo(manifestId_);
    HomeProgressiveResult result = co_await ctx_.content->getHomeProgressive(repo, refresh);
    if (!self || generation != generation_) co_return;
    QList<HomeRow> rows;
    for (int i = 0; i < result.rows.size(); ++i) {
      HomeRow row = result.rows.at(i);
      // Only a plain first row becomes the hero; rows the addon marks as hero stay heroes anywhere.
      if (i == 0 && row.type == HomeRowType::Row) {
        row.type = HomeRowType::Hero;
        row.imageStyle = QStringLiteral("backdrop");
      }
      // Outline titles are cleaned here and fetched ones in loadNextRow, so both sources reach the
      // models in the same form.
      for (ContentItem& item : row.items) item.title = formatTitle(item.title);
      if (row.type == HomeRowType::Hero) noteHero(row);
      rows << row;
    }
    rows_ = std::move(rows);
    legacy_ = result.legacy;
    loading_ = false;
    refreshing_ = false;
    // Needed for a refresh, which left the error of an earlier load standing while it ran.
    clearError();
    shown_.clear();
    heroRows_.clear();
    otherRows_.clear();
    next_ = 0;
    // A row fetch of the former load may still be out; its answer is dropped by the generation.
    fetching_ = false;
    emit stateChanged();
    // Must follow the resets above: loadNextRow returns at once while fetching_ is set or next_ is
    // past the end.
    revealNext();
    startHeroAutoplay();
  } catch (const std::exception& e) {
    if (!self || generation != generation_) co_return;
    setErrorText(QString::fromUtf8(e.what()));
    loading_ = false;
    refreshing_ = false;
    emit stateChanged();
  }
}

void RepoHomeController::revealNext() { detach(loadNextRow(), "Home"); }

QCoro::Task<void> RepoHomeController::loadNextRow() {
  QPointer<RepoHomeController> self(this);
  if (fetching_ || next_ >= rows_.size()) co_return;
  fetching_ = true;
  emit stateChanged();
  const quint64 generation = generation_;
  // A copy, because a new load can replace rows_ during the wait below.
  HomeRow row = rows_.at(next_);
  // In a legacy home a row that already has items is shown as it is, without a fetch. Otherwise an
  // empty page or a failed fetch still shows the row with its outline items, so one bad row does
  // not stop those after it.
  if (!legacy_ || row.items.isEmpty()) {
    try {
      const InstalledRepo repo = ctx_.repo(manifestId_);
      DiscoverResultPage page =
          co_await ctx_.content->loadHomeRow(repo, row.catalogId, row.items, 1, row.id);
      if (!self) co_return;
      if (!page.items.isEmpty()) {
        for (ContentItem& item : page.items) item.title = formatTitle(item.title);
        row.items = std::move(page.items);
      }
    } catch (const std::exception& e) {
      if (!self) co_return;
      logWarning("Home", QStringLiteral("load row ") + row.id + QStringLiteral(": ") +
                             QString::fromUtf8(e.what()));
    }
  }
  // Tested after the try block, so an outdated answer is dropped whether the fetch succeeded or
  // threw, and before the shown rows are touched.
  if (!self || generation != generation_) co_return;
  shown_.append(row);
  (row.type == HomeRowType::Hero ? heroRows_ : otherRows_).append({row});
  // Both fields change before the signal, which makes revealing() re-read, and before armRowTimer,
  // which refuses while fetching_ is set. After the last of three rows next_ is 3 and no timer
  // starts.
  ++next_;
  fetching_ = false;
  if (row.type == HomeRowType::Hero) noteHero(row);
  emit stateChanged();
  armRowTimer();
}

void RepoHomeController::armRowTimer() {
  // The id is zeroed as it is cancelled, so a spent id is not cancelled twice.
  clock_.cancel(std::exchange(rowTimer_, 0));
  if (covered_ || fetching_ || next_ >= rows_.size()) return;
  rowTimer_ = clock_.start(kRowPause, false, [this]() {
    rowTimer_ = 0;
    revealNext();
  });
}

void RepoHomeController::setCovered(bool covered) {
  // A repeated call must not restart the timers, which would push the next hero turn back.
  if (covered == covered_) return;
  covered_ = covered;
  if (covered_) {
    // Hidden, a turning carousel or a row made still costs whole frames of the page over it.
    clock_.cancel(std::exchange(rowTimer_, 0));
    clock_.cancel(std::exchange(heroTimer_, 0));
    return;
  }
  // loadHome starts the rows and the heroes itself when the outline arrives.
  if (loading_) return;
  // Back on screen: the rows go on after the usual pause, the heroes a full period later.
  armRowTimer();
  startHeroAutoplay();
}

void RepoHomeController::noteHero(const HomeRow& row) {
  // Called for the outline and again when the row is shown. The id is listed once, so a tick moves
  // the carousel one slide, while the slide returns to 0 because the items may have been replaced.
  if (!heroIds_.contains(row.id)) heroIds_ << row.id;
  heroSlide_[row.id] = 0;
}

void RepoHomeController::setHeroAttached(const QString& rowId, bool attached) {
  if (attached)
    heroAttached_.insert(rowId);
  else
    heroAttached_.remove(rowId);
}

void RepoHomeController::startHeroAutoplay() {
  clock_.cancel(std::exchange(heroTimer_, 0));
  if (covered_) return;
  heroTimer_ = clock_.start(kHeroPeriod, true, [this]() { heroTick(); });
}

void RepoHomeController::heroTick() {
  for (const QString& id : std::as_const(heroIds_)) {
    const HomeRow* row = shownRow(id);
    // Ids of an earlier outline stay in heroIds_ and are passed over here when no shown row has
    // them. Requiring two items also keeps the modulo below from dividing by zero.
    if (!row || row->items.size() < 2 || !heroAttached_.contains(id)) continue;
    // Wraps round: with 5 items, slide 4 gives (4 + 1) % 5 = 0.
    const int next = (heroSlide_.value(id, 0) + 1) % int(row->items.size());
    heroSlide_[id] = next;
    emit heroAdvanced(id, next);
  }
}

const HomeRow* RepoHomeController::shownRow(const QString& rowId) const {
  // The pointer leads into shown_ and is good only until that list changes, so callers use it at
  // once and do not keep it.
  for (const HomeRow& r : shown_)
    if (r.id == rowId) return &r;
  return nullptr;
}

QString RepoHomeController::bannerImageOf(const QString& rowId, const QString& bannerImage,
                                          int itemCount) const {
  if (!bannerImage.isEmpty()) return bannerImage;
  const HomeRow* row = shownRow(rowId);
  if (!row || itemCount == 0 || row->items.isEmpty()) return {};
  const ContentItem& first = row->items.first();
  if (first.backdrop && !first.backdrop->isEmpty()) return *first.backdrop;
  return first.poster.value_or(QString());
}

void RepoHomeController::openCatalogRow(const QString& rowId) {
  const HomeRow* row = shownRow(rowId);
  if (!row) return;
  // A row with no catalogue id, or an empty one, is opened under its own id.
  const QString catalogId =
      row->catalogId && !row->catalogId->isEmpty() ? *row->catalogId : row->id;
  ctx_.open.catalog(manifestId_, catalogId,
                    row->title.isEmpty() ? QStringLiteral("Catálogo") : row->title);
}

void RepoHomeController::openItem(const QString& rowId, int index) {
  const HomeRow* row = shownRow(rowId);
  if (!row || index < 0 || index >= row->items.size()) return;
  // A copy, so the item stays valid even if an opener leads to a reload that clears shown_.
  const ContentItem item = row->items.at(index);
  if (item.type == QLatin1String("catalog")) {
    ctx_.open.catalog(manifestId_, item.id, item.title);
    return;
  }
  // Channels skip the details page and go straight to the player; what is neither a channel nor a
  // catalogue gets its details.
  if (!item.isChannel()) {
    ctx_.open.details(manifestId_, item.id);
    return;
  }
  PlayerRequest r;
  r.manifestId = manifestId_;
  const std::optional<QString> programme = item.currentProgram();
  r.title = programme ? item.title + QStringLiteral(" · ") + *programme : item.title;
  r.contentId = item.id;
  r.type = item.type;
  r.poster = item.poster;
  r.backdrop = item.backdrop;
  if (ctx_.repos) {
    if (const std::optional<InstalledRepo> repo = ctx_.repos->getById(manifestId_)) {
      const QString key = QStringLiteral("preferred_language");
      // A language in the repository's own user config wins, even when its value is empty; the
      // stored preference is asked only when the key is absent.
      if (repo->userConfig.contains(key))
        r.preferredLanguage = repo->userConfig.value(key);
      else if (ctx_.prefs)
        r.preferredLanguage = ctx_.prefs->preferredLanguage(manifestId_);
    }
  }
  r.positionMs = 0;
  ctx_.open.player(r);
}

}  // namespace zeb
