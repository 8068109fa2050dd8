#include "data/models/content_item.h"

#include "data/models/json_read.h"

namespace zeb {

namespace {

std::optional<QString> nonEmpty(std::optional<QString> s) {
  if (s && s->isEmpty()) return std::nullopt;
  return s;
}

QStringList readGenres(const std::optional<QVariant>& v) {
  QStringList raw;
  if (v && jr::isList(*v)) {
    for (const QVariant& e : v->toList()) {
      if (jr::isMap(e))
        raw.append(jr::textOr(e.toMap(), {"name", "nombre"}, QString()));
      else
        raw.append(jr::text(e));
    }
  } else if (v && jr::isString(*v) && !v->toString().isEmpty()) {
    for (const QString& p : v->toString().split(u',')) raw.append(p.trimmed());
  }
  QStringList out;
  for (const QString& g : raw)
    if (!g.isEmpty()) out.append(g);
  return out;
}

std::optional<QString> externalId(const QVariantMap& m, jr::Keys own, jr::Keys inIds) {
  if (const auto direct = jr::firstOf(m, own)) return nonEmpty(jr::text(*direct));
  const auto ids = jr::firstOf(m, {"ids", "externalIds", "external_ids"});
  if (ids && jr::isMap(*ids)) return nonEmpty(jr::textOf(ids->toMap(), inIds));
  return std::nullopt;
}

}  // namespace

// ---- ContentItem ----

QString ContentItem::_prettyTitle(const QString& t) {
  QString s = t.trimmed();
  if (s.contains(u'-') && !s.contains(u' ') && s.size() > 3) {
    s.replace(u'-', u' ');
    s.replace(u'_', u' ');
  }
  s = s.simplified();
  if (s.isEmpty()) return QStringLiteral("Sin título");
  QStringList words = s.split(u' ');
  for (QString& w : words) {
    if (w.isEmpty()) continue;
    w = w.left(1).toUpper() + (w.size() > 1 ? w.mid(1).toLower() : QString());
  }
  return words.join(u' ');
}

ContentItem ContentItem::fromJson(const QVariantMap& m) {
  ContentItem c;
  const auto seasons = jr::firstOf(m, {"seasons", "temporadas"});
  if (seasons && jr::isList(*seasons))
    for (const QVariant& e : seasons->toList())
      if (jr::isMap(e)) c.seasons.append(SeasonInfo::fromJson(e.toMap()));

  c.genres = readGenres(jr::firstOf(m, {"genres", "genero", "genres_list"}));
  c.tmdbId = externalId(m, {"tmdbId", "tmdb_id", "idTmdb", "idtmdb"}, {"tmdb", "tmdbId"});
  c.imdbId = externalId(m, {"imdbId", "imdb_id", "idImdb", "idimdb"}, {"imdb", "imdbId"});
  c.segments = StreamSegments::fromJsonIfAny(jr::firstOf(m, {"segments", "skip", "markers"}));
  c.id = jr::textOr(m, {"id", "_id"}, QString());
  const auto title = jr::textOf(m, {"title", "name"});
  c.title = _prettyTitle(title ? *title : QStringLiteral("Sin título"));
  c.poster = jr::textOf(m, {"poster", "posterPath", "image"});
  c.backdrop = jr::textOf(m, {"backdrop", "background"});
  c.logo = jr::textOf(m, {"logo"});
  c.overview = jr::textOf(m, {"overview", "description", "plot"});
  c.type = jr::textOr(m, {"type", "media_type"}, QStringLiteral("movie"));
  c.rating = jr::present(m, QStringLiteral("rating"))
                 ? jr::strictNumber(jr::get(m, "rating"), "rating")
                 : jr::strictNumber(jr::get(m, "vote_average"), "vote_average");
  c.year = jr::textOf(m, {"year"});
  if (!c.year) {
    if (const auto date = jr::textOf(m, {"releaseDate"})) {
      const qsizetype dash = date->indexOf(u'-');
      c.year = dash < 0 ? *date : date->left(dash);
    }
  }
  c.season = jr::present(m, QStringLiteral("season"))
                 ? jr::strictInt(jr::get(m, "season"), "season")
                 : jr::strictInt(jr::get(m, "temporada"), "temporada");
  c.episode = jr::present(m, QStringLiteral("episode"))
                  ? jr::strictInt(jr::get(m, "episode"), "episode")
                  : jr::strictInt(jr::get(m, "capitulo"), "capitulo");
  c.extra = m;
  return c;
}

QVariantMap ContentItem::toJson() const {
  QVariantMap m;
  auto opt = [&m](const char* key, const std::optional<QString>& v) {
    if (v) m.insert(QString::fromUtf8(key), *v);
  };
  m.insert(QStringLiteral("id"), id);
  m.insert(QStringLiteral("title"), title);
  opt("poster", poster);
  opt("backdrop", backdrop);
  opt("logo", logo);
  opt("overview", overview);
  m.insert(QStringLiteral("type"), type);
  if (rating) m.insert(QStringLiteral("rating"), *rating);
  opt("year", year);
  if (!genres.isEmpty()) m.insert(QStringLiteral("genres"), QVariant(genres).toList());
  if (season) m.insert(QStringLiteral("season"), *season);
  if (episode) m.insert(QStringLiteral("episode"), *episode);
  opt("tmdbId", tmdbId);
  opt("imdbId", imdbId);
  if (segments) m.insert(QStringLiteral("segments"), segments->toJson());
  return m;
}

bool ContentItem::isChannel() const {
  return type == QLatin1String("channel") || type == QLatin1String("live") ||
         type == QLatin1String("tvchannel") || type == QLatin1String("iptv");
}

std::optional<QString> ContentItem::currentProgram() const {
  const auto p = jr::firstOf(extra, {"currentProgram", "nowPlaying", "current_show", "epg"});
  if (!p) return std::nullopt;
  if (jr::isString(*p)) return nonEmpty(p->toString());
  if (jr::isMap(*p)) return jr::textOf(p->toMap(), {"title", "name", "programa"});
  return jr::text(*p);
}

// ---- SeasonInfo, EpisodeInfo, CatalogInfo ----

SeasonInfo SeasonInfo::fromJson(const QVariantMap& s) {
  SeasonInfo r;
  const auto eps = jr::firstOf(s, {"episodes", "capitulos"});
  if (eps && jr::isList(*eps))
    for (const QVariant& e : eps->toList())
      if (jr::isMap(e)) r.episodes.append(EpisodeInfo::fromJson(e.toMap()));
  r.number = jr::intFromIntOrText(jr::firstOf(s, {"number", "numero", "season"}));
  r.name = jr::textOf(s, {"name", "nombre", "title"});
  return r;
}

EpisodeInfo EpisodeInfo::fromJson(const QVariantMap& e) {
  EpisodeInfo r;
  r.number = jr::intFromIntOrText(jr::firstOf(e, {"number", "numero", "episode"}));
  r.id = jr::textOr(e, {"id", "_id"}, QStringLiteral("e%1").arg(r.number));
  r.title = jr::textOf(e, {"title", "titulo", "name"});
  r.overview = jr::textOf(e, {"overview", "description", "plot"});
  r.still = jr::textOf(e, {"still", "image", "poster", "backdrop"});
  return r;
}

CatalogInfo CatalogInfo::fromJson(const QVariantMap& c) {
  CatalogInfo r;
  r.id = jr::textOr(c, {"id", "_id"}, QString());
  r.title = jr::textOr(c, {"title", "name"}, QStringLiteral("Catálogo"));
  r.poster = jr::textOf(c, {"poster", "image", "banner", "cover"});
  return r;
}

// ---- HomeRow ----

QString homeRowTypeName(HomeRowType t) {
  switch (t) {
    case HomeRowType::Hero:
      return QStringLiteral("hero");
    case HomeRowType::Banner:
      return QStringLiteral("banner");
    case HomeRowType::Catalog:
      return QStringLiteral("catalog");
    case HomeRowType::Row:
      break;
  }
  return QStringLiteral("row");
}

namespace {

HomeRowType rowTypeOf(const QString& word) {
  static const QStringList hero{"hero", "main", "principal", "featured"};
  static const QStringList banner{"banner", "promo", "ad"};
  static const QStringList catalog{"catalog", "catalogs", "catalogo", "catalogos"};
  if (hero.contains(word)) return HomeRowType::Hero;
  if (banner.contains(word)) return HomeRowType::Banner;
  if (catalog.contains(word)) return HomeRowType::Catalog;
  return HomeRowType::Row;
}

}  // namespace

HomeRow HomeRow::fromJson(const QVariantMap& r) {
  HomeRow row;
  const auto source = jr::firstOf(r, {"items", "metas", "results", "catalogs"});
  if (source && !jr::isList(*source))
    throw JsonReadError(QStringLiteral("items: se esperaba una lista"));

  row.type =
      rowTypeOf(jr::textOr(r, {"type", "rowType", "layout"}, QStringLiteral("row")).toLower());
  if (row.type == HomeRowType::Row) {
    const QString n = jr::textOr(r, {"id", "title"}, QString()).toLower();
    if (n.contains(QLatin1String("hero")) || n.contains(QLatin1String("destacado")) ||
        n == QLatin1String("top"))
      row.type = HomeRowType::Hero;
    if (n.contains(QLatin1String("banner"))) row.type = HomeRowType::Banner;
    if (n.contains(QLatin1String("catalog"))) row.type = HomeRowType::Catalog;
  }
  row.imageStyle = jr::textOr(r, {"imageStyle", "style", "itemType"}, QStringLiteral("poster"))
                           .contains(QLatin1String("back"))
                       ? QStringLiteral("backdrop")
                       : QStringLiteral("poster");
  row.id = jr::textOr(r, {"id", "title"}, QString());
  row.title = jr::textOr(r, {"title", "name"}, QStringLiteral("Fila"));
  if (source)
    for (const QVariant& e : source->toList())
      if (jr::isMap(e)) row.items.append(ContentItem::fromJson(e.toMap()));
  row.bannerImage = jr::textOf(r, {"banner", "image", "bannerImage"});
  row.bannerUrl = jr::textOf(r, {"url", "link", "bannerUrl"});
  row.catalogId = jr::textOf(r, {"catalogId", "catalog_id"});
  return row;
}

QVariantMap HomeRow::toJson() const {
  QVariantMap m;
  m.insert(QStringLiteral("id"), id);
  m.insert(QStringLiteral("title"), title);
  m.insert(QStringLiteral("type"), homeRowTypeName(type));
  QVariantList l;
  for (const auto& i : items) l.append(i.toJson());
  m.insert(QStringLiteral("items"), l);
  if (bannerImage) m.insert(QStringLiteral("bannerImage"), *bannerImage);
  if (bannerUrl) m.insert(QStringLiteral("bannerUrl"), *bannerUrl);
  if (catalogId) m.insert(QStringLiteral("catalogId"), *catalogId);
  m.insert(QStringLiteral("imageStyle"), imageStyle);
  return m;
}

}  // namespace zeb
