// Content items as lists: the cards of a row or of a grid (paged), and the
// rows of a repository's home, each with its own item model.
#pragma once

#include "core/ui/record_list_model.h"
#include "data/models/content_item.h"

#include <QHash>

namespace zeb {

class ContentItemModel : public PagedRecordModel<ContentItem> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by controllers")
 public:
  enum Roles {
    ContentIdRole = Qt::UserRole,
    TitleRole,
    TypeRole,
    PosterRole,
    BackdropRole,
    LogoRole,
    OverviewRole,
    YearRole,
    RatingRole,  // a real, or undefined
    GenresRole,
    SeasonRole,   // an integer, or undefined
    EpisodeRole,  // an integer, or undefined
    ChannelRole,
    CurrentProgramRole,
  };
  Q_ENUM(Roles)

  using PagedRecordModel::PagedRecordModel;
  QHash<int, QByteArray> roleNames() const override;

  // A grid's source: the pages of a content-service listing.
  void setPages(std::function<QCoro::Task<DiscoverResultPage>(int page)> fetch);

 protected:
  QString keyOf(const ContentItem& c) const override { return c.type + QLatin1Char('/') + c.id; }
  QVariant roleData(const ContentItem& c, int role) const override;
};

class HomeRowModel : public RecordListModel<HomeRow> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by controllers")
 public:
  enum Roles {
    RowIdRole = Qt::UserRole,
    TitleRole,
    TypeRole,  // "row", "hero", "banner" or "catalog"
    ImageStyleRole,
    BannerImageRole,
    BannerUrlRole,
    CatalogIdRole,
    ItemsRole,  // the row's ContentItemModel
  };
  Q_ENUM(Roles)

  using RecordListModel::RecordListModel;
  QHash<int, QByteArray> roleNames() const override;

  // The item model of the row `rowId`, kept while the row exists; null for
  // a row not in the list.
  ContentItemModel* itemsOf(const QString& rowId) const { return items_.value(rowId); }

 protected:
  QString keyOf(const HomeRow& r) const override { return r.id; }
  QVariant roleData(const HomeRow& r, int role) const override;
  void rowStored(const HomeRow& r) override;
  void rowDropped(const HomeRow& r) override;

 private:
  QHash<QString, ContentItemModel*> items_;
};

}  // namespace zeb
