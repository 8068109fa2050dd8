/*
 * Turns content items and home rows into role values for QML views, giving absent texts as empty
 * strings and absent ratings, seasons and episodes as undefined. HomeRowModel also keeps one
 * ContentItemModel per row id: rowStored creates or refills it, the items role hands it out
 * through itemsOf, and rowDropped lets it go. A grid gets its cards page by page instead, from the
 * function given to setPages.
 */
#include "data/models/content_item_model.h"

#include "core/net/image_network.h"

namespace zeb {

namespace {
template <typename V>
QVariant orUndefined(const std::optional<V>& v) {
  // An invalid QVariant reaches QML as undefined, so a rating of 0 stays distinct from no rating.
  return v ? QVariant::fromValue(*v) : QVariant();
}
}  // namespace

QHash<int, QByteArray> ContentItemModel::roleNames() const {
  return {{ContentIdRole, "contentId"}, {TitleRole, "title"},
          {TypeRole, "type"},           {PosterRole, "poster"},
          {BackdropRole, "backdrop"},   {LogoRole, "logo"},
          {OverviewRole, "overview"},   {YearRole, "year"},
          {RatingRole, "rating"},       {GenresRole, "genres"},
          {SeasonRole, "season"},       {EpisodeRole, "episode"},
          {ChannelRole, "channel"},     {CurrentProgramRole, "currentProgram"}};
}

void ContentItemModel::setPages(std::function<QCoro::Task<DiscoverResultPage>(int page)> fetch) {
  // Wrapping an empty function would give a source that looks set but throws
  // std::bad_function_call when called, so the source itself is cleared.
  if (!fetch) {
    setSource(nullptr);
    return;
  }
  setSource([fetch = std::move(fetch)](int page) -> QCoro::Task<Page> {
    const DiscoverResultPage result = co_await fetch(page);
    co_return Page{result.items, result.hasMore};
  });
}

QVariant ContentItemModel::roleData(const ContentItem& c, int role) const {
  switch (role) {
    case ContentIdRole:
      return c.id;
    case TitleRole:
      return c.title;
    case TypeRole:
      return c.type;
    case PosterRole:
      return webImageUrl(c.poster.value_or(QString()));
    case BackdropRole:
      return webImageUrl(c.backdrop.value_or(QString()));
    case LogoRole:
      return webImageUrl(c.logo.value_or(QString()));
    case OverviewRole:
      return c.overview.value_or(QString());
    case YearRole:
      return c.year.value_or(QString());
    case RatingRole:
      return orUndefined(c.rating);
    case GenresRole:
      return c.genres;
    case SeasonRole:
      return orUndefined(c.season);
    case EpisodeRole:
      return orUndefined(c.episode);
    case ChannelRole:
      return c.isChannel();
    case CurrentProgramRole:
      return c.currentProgram().value_or(QString());
  }
  return {};
}

QHash<int, QByteArray> HomeRowModel::roleNames() const {
  return {{RowIdRole, "rowId"},
          {TitleRole, "title"},
          {TypeRole, "type"},
          {ImageStyleRole, "imageStyle"},
          {BannerImageRole, "bannerImage"},
          {BannerUrlRole, "bannerUrl"},
          {CatalogIdRole, "catalogId"},
          {ItemsRole, "items"}};
}

QVariant HomeRowModel::roleData(const HomeRow& r, int role) const {
  switch (role) {
    case RowIdRole:
      return r.id;
    case TitleRole:
      return r.title;
    case TypeRole:
      return homeRowTypeName(r.type);
    case ImageStyleRole:
      return r.imageStyle;
    case BannerImageRole:
      return r.bannerImage.value_or(QString());
    case BannerUrlRole:
      return r.bannerUrl.value_or(QString());
    case CatalogIdRole:
      return r.catalogId.value_or(QString());
    case ItemsRole:
      // Null until rowStored has made the row's model.
      return QVariant::fromValue(itemsOf(r.id));
  }
  return {};
}

void HomeRowModel::rowStored(const HomeRow& r) {
  // A reference into the hash: a new id inserts a null pointer here, and the assignment below
  // fills that same entry.
  ContentItemModel*& items = items_[r.id];
  const bool made = !items;
  if (made) items = new ContentItemModel(this);
  // A known row keeps its model and only its contents change, so the pointer a view already holds
  // stays valid.
  items->setRows(r.items);
  // A view made the new row's delegate on insertion, before its item model existed.
  if (made) {
    const QModelIndex at = index(indexOf(r.id));
    emit dataChanged(at, at, {ItemsRole});
  }
}

// take() empties the entry at once, so itemsOf answers null for this id while the model itself
// lives until the event loop deletes it.
void HomeRowModel::rowDropped(const HomeRow& r) {
  // Dropped later: a delegate of the removed row may still hold it.
  if (ContentItemModel* items = items_.take(r.id)) items->deleteLater();
}

}  // namespace zeb
