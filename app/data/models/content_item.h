// What addon replies become: titles and channels, seasons and episodes,
// catalogues, home rows and the content service's result pages.
#pragma once

#include "data/models/stream_server.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace zeb {

struct EpisodeInfo {
  qint64 number = 0;
  QString id;
  std::optional<QString> title;
  std::optional<QString> overview;
  std::optional<QString> still;  // the episode's image

  qint64 episode() const { return number; }
  static EpisodeInfo fromJson(const QVariantMap& e);
};

struct SeasonInfo {
  qint64 number = 0;
  std::optional<QString> name;
  QList<EpisodeInfo> episodes;

  static SeasonInfo fromJson(const QVariantMap& s);
};

struct ContentItem {
  QString id;
  QString title;
  std::optional<QString> poster;
  std::optional<QString> backdrop;
  std::optional<QString> logo;
  std::optional<QString> overview;
  QString type = QStringLiteral("movie");
  std::optional<double> rating;
  std::optional<QString> year;
  QStringList genres;
  QList<SeasonInfo> seasons;
  std::optional<qint64> season;
  std::optional<qint64> episode;
  std::optional<QString> tmdbId;
  std::optional<QString> imdbId;
  std::optional<StreamSegments> segments;
  QVariantMap extra;  // the object the item was read from

  // Throws JsonReadError when "rating"/"vote_average", "season"/"temporada"
  // or "episode"/"capitulo" is present and not a number.
  static ContentItem fromJson(const QVariantMap& m);
  QVariantMap toJson() const;

  bool isChannel() const;
  std::optional<QString> currentProgram() const;

  static QString _prettyTitle(const QString& t);
};

struct CatalogInfo {
  QString id;
  QString title;
  std::optional<QString> poster;

  static CatalogInfo fromJson(const QVariantMap& c);
};

enum class HomeRowType { Row, Hero, Banner, Catalog };

QString homeRowTypeName(HomeRowType t);

struct HomeRow {
  QString id;
  QString title;
  HomeRowType type = HomeRowType::Row;
  QList<ContentItem> items;
  std::optional<QString> bannerImage;
  std::optional<QString> bannerUrl;  // the link a banner opens
  std::optional<QString> catalogId;
  QString imageStyle = QStringLiteral("poster");  // "poster" or "backdrop"

  // Throws JsonReadError when the item source is not a list or an item fails.
  static HomeRow fromJson(const QVariantMap& r);
  QVariantMap toJson() const;
};

struct DiscoverResultPage {
  QList<ContentItem> items;
  bool hasMore = false;
};

struct HomeProgressiveResult {
  QList<HomeRow> rows;
  // True when the rows are complete with their items; false for an outline
  // whose items are loaded row by row.
  bool legacy = false;
};

}  // namespace zeb
