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

// What one addon answer may hand the screens, kept where it is read: past
// these a list is cut, a text shortened and an address too long to be one
// left out, so no answer is too large to show (a 3 MB title, 300 000 items).
struct ContentBounds {
  static constexpr int kItems = 1000;  // a page, a row, results, a list of channels
  static constexpr int kRows = 100;    // rows of a home, catalogues, news, filters
  static constexpr int kStreams = 200;
  static constexpr int kSeasons = 100;
  static constexpr int kEpisodes = 2000;  // of one season
  static constexpr int kGenres = 20;
  static constexpr int kShortText = 300;  // titles, names, ids, one-line texts
  static constexpr int kText = 5000;      // overviews and the texts of plain maps
  static constexpr int kUrl = 8192;

  static QString shortText(const QString& s) { return s.left(kShortText); }
  static std::optional<QString> shortText(const std::optional<QString>& s);
  static std::optional<QString> text(const std::optional<QString>& s);
  // An address longer than kUrl is no address the screens load: nothing.
  static std::optional<QString> url(const std::optional<QString>& s);
  // A value as an addon sent it with its texts and lists cut (maps alike,
  // to a few levels).
  static QVariant value(const QVariant& v, int depth = 0);
  template <typename T>
  static QList<T> first(const QList<T>& list, int n) {
    return list.size() > n ? list.first(n) : list;
  }
};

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

  static QString prettyTitle(const QString& t);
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
