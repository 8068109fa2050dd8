/*
 * Reads the catalogue's JSON (rows, items, seasons, episodes) into plain structs and writes rows
 * and items back. Data flows downwards: HomeRow::fromJson() builds each ContentItem, which builds
 * its seasons, which build their episodes. Most fields accept several key names, tried in the
 * order listed, and pass through ContentBounds, so that lengths and counts stay limited whatever
 * the input holds. An item also keeps a bounded copy of its source map in `extra`, which
 * currentProgram() reads later.
 */
#include "data/models/content_item.h"

#include "data/models/json_read.h"

namespace zeb {

std::optional<QString> ContentBounds::shortText(const std::optional<QString>& s) {
  if (!s) return s;
  return s->left(kShortText);
}

std::optional<QString> ContentBounds::text(const std::optional<QString>& s) {
  if (!s) return s;
  return s->left(kText);
}

// Too long an address is dropped, not cut as texts are: a shortened one would point somewhere
// else.
std::optional<QString> ContentBounds::url(const std::optional<QString>& s) {
  if (s && s->size() > kUrl) return std::nullopt;
  return s;
}

// Copies a JSON tree within limits. Each level of nesting adds one to `depth`, and a list or map
// met at depth 4 comes back empty, which also bounds the recursion; strings and numbers at that
// depth are still kept.
QVariant ContentBounds::value(const QVariant& v, int depth) {
  constexpr int kDepth = 4;
  switch (v.typeId()) {
    case QMetaType::QString:
      return v.toString().size() > kText ? QVariant(v.toString().left(kText)) : v;
    case QMetaType::QVariantList: {
      if (depth >= kDepth) return QVariantList();
      QVariantList out;
      const QVariantList l = v.toList();
      for (qsizetype i = 0; i < l.size() && i < kItems; ++i) out.append(value(l[i], depth + 1));
      return out;
    }
    case QMetaType::QVariantMap: {
      if (depth >= kDepth) return QVariantMap();
      QVariantMap out;
      const QVariantMap m = v.toMap();
      int n = 0;
      // QVariantMap iterates in key order, so a map that is too large keeps its first kItems keys
      // by sorting, not by their order in the source. Keys that become equal once cut share one
      // place, and the later value wins.
      for (auto it = m.cbegin(); it != m.cend() && n < kItems; ++it, ++n)
        out.insert(it.key().left(kShortText), value(it.value(), depth + 1));
      return out;
    }
    default:
      return v;
  }
}

namespace {

std::optional<QString> nonEmpty(std::optional<QString> s) {
  if (s && s->isEmpty()) return std::nullopt;
  return s;
}

// Accepts a list of texts, a list of objects with a name, or one comma-separated string. "Drama,
// ,Terror" splits into three pieces, and the blank middle one is dropped below without counting
// towards the limit.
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
  for (const QString& g : raw) {
    if (out.size() == ContentBounds::kGenres) break;
    if (!g.isEmpty()) out.append(ContentBounds::shortText(g));
  }
  return out;
}

// A key on the entry itself wins over the nested id map. If its text is empty the result is
// nothing, and the nested map is not tried.
std::optional<QString> externalId(const QVariantMap& m, jr::Keys own, jr::Keys inIds) {
  if (const auto direct = jr::firstOf(m, own))
    return nonEmpty(ContentBounds::shortText(jr::text(*direct)));
  const auto ids = jr::firstOf(m, {"ids", "externalIds", "external_ids"});
  if (ids && jr::isMap(*ids))
    return nonEmpty(ContentBounds::shortText(jr::textOf(ids->toMap(), inIds)));
  return std::nullopt;
}

}  // namespace

// ---- ContentItem ----

QString ContentItem::prettyTitle(const QString& t) {
  QString s = t.trimmed();
  // Only a text with hyphens and no spaces is treated as a slug: "the-last_ship" becomes "The Last
  // Ship", while "foo_bar" keeps its underscore and "a-b", at three characters, its hyphen.
  if (s.contains(u'-') && !s.contains(u' ') && s.size() > 3) {
    s.replace(u'-', u' ');
    s.replace(u'_', u' ');
  }
  s = s.simplified();
  // Tested after the replacement, because a text such as "----" turns into nothing but spaces and
  // needs the placeholder too.
  if (s.isEmpty()) return QStringLiteral("Sin título");
  QStringList words = s.split(u' ');
  for (QString& w : words) {
    if (w.isEmpty()) continue;
    w = w.left(1).toUpper() + (w.size() > 1 ? w.mid(1).toLower() : QString());
  }
  return words.join(u' ');
}

ContentItem ContentItem::fromJson(const QVariantMap& m) {
  using B = ContentBounds;
  ContentItem c;
  const auto seasons = jr::firstOf(m, {"seasons", "temporadas"});
  if (seasons && jr::isList(*seasons))
    for (const QVariant& e : seasons->toList()) {
      // Counts the seasons accepted so far, so elements that are not objects use up none of the
      // limit.
      if (c.seasons.size() == B::kSeasons) break;
      if (jr::isMap(e)) c.seasons.append(SeasonInfo::fromJson(e.toMap()));
    }

  c.genres = readGenres(jr::firstOf(m, {"genres", "genero", "genres_list"}));
  c.tmdbId = externalId(m, {"tmdbId", "tmdb_id", "idTmdb", "idtmdb"}, {"tmdb", "tmdbId"});
  c.imdbId = externalId(m, {"imdbId", "imdb_id", "idImdb", "idimdb"}, {"imdb", "imdbId"});
  c.segments = StreamSegments::fromJsonIfAny(jr::firstOf(m, {"segments", "skip", "markers"}));
  c.id = B::shortText(jr::textOr(m, {"id", "_id"}, QString()));
  const auto title = B::shortText(jr::textOf(m, {"title", "name"}));
  c.title = prettyTitle(title ? *title : QStringLiteral("Sin título"));
  c.poster = B::url(jr::textOf(m, {"poster", "posterPath", "image"}));
  c.backdrop = B::url(jr::textOf(m, {"backdrop", "background"}));
  c.logo = B::url(jr::textOf(m, {"logo"}));
  c.overview = B::text(jr::textOf(m, {"overview", "description", "plot"}));
  c.type = B::shortText(jr::textOr(m, {"type", "media_type"}, QStringLiteral("movie")));
  // The key is chosen by presence before its value is read: once "rating" is present,
  // "vote_average" is not consulted. Season and episode below choose between their two keys in the
  // same way.
  c.rating = jr::present(m, QStringLiteral("rating"))
                 ? jr::strictNumber(jr::get(m, "rating"), "rating")
                 : jr::strictNumber(jr::get(m, "vote_average"), "vote_average");
  c.year = B::shortText(jr::textOf(m, {"year"}));
  // Without a year, the part of the release date before the first hyphen is used: "2021-05-14"
  // gives "2021", and a date without hyphens is taken whole.
  if (!c.year) {
    if (const auto date = B::shortText(jr::textOf(m, {"releaseDate"}))) {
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
  c.extra = B::value(m).toMap();
  return c;
}

// Absent optionals and an empty genre list are left out. Seasons and `extra` are not written
// either, so an item read back from this map has no seasons and no current program.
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
  // Converted to a QVariantList, the list type that ContentBounds::value() recognises; a
  // QStringList would pass through it unbounded.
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

// The program may be a plain text, an object with a title, or another value that is turned into
// text. An empty string counts as no program.
std::optional<QString> ContentItem::currentProgram() const {
  using B = ContentBounds;
  const auto p = jr::firstOf(extra, {"currentProgram", "nowPlaying", "current_show", "epg"});
  if (!p) return std::nullopt;
  if (jr::isString(*p)) return nonEmpty(B::shortText(p->toString()));
  if (jr::isMap(*p)) return B::shortText(jr::textOf(p->toMap(), {"title", "name", "programa"}));
  return B::shortText(jr::text(*p));
}

// ---- SeasonInfo, EpisodeInfo, CatalogInfo ----

SeasonInfo SeasonInfo::fromJson(const QVariantMap& s) {
  using B = ContentBounds;
  SeasonInfo r;
  const auto eps = jr::firstOf(s, {"episodes", "capitulos"});
  if (eps && jr::isList(*eps))
    for (const QVariant& e : eps->toList()) {
      if (r.episodes.size() == B::kEpisodes) break;
      if (jr::isMap(e)) r.episodes.append(EpisodeInfo::fromJson(e.toMap()));
    }
  r.number = jr::intFromIntOrText(jr::firstOf(s, {"number", "numero", "season"}));
  r.name = B::shortText(jr::textOf(s, {"name", "nombre", "title"}));
  return r;
}

EpisodeInfo EpisodeInfo::fromJson(const QVariantMap& e) {
  using B = ContentBounds;
  EpisodeInfo r;
  r.number = jr::intFromIntOrText(jr::firstOf(e, {"number", "numero", "episode"}));
  // The number has to be read first, since an episode without an id is given one made from it:
  // number 5 yields "e5".
  r.id = B::shortText(jr::textOr(e, {"id", "_id"}, QStringLiteral("e%1").arg(r.number)));
  r.title = B::shortText(jr::textOf(e, {"title", "titulo", "name"}));
  r.overview = B::text(jr::textOf(e, {"overview", "description", "plot"}));
  r.still = B::url(jr::textOf(e, {"still", "image", "poster", "backdrop"}));
  return r;
}

CatalogInfo CatalogInfo::fromJson(const QVariantMap& c) {
  using B = ContentBounds;
  CatalogInfo r;
  r.id = B::shortText(jr::textOr(c, {"id", "_id"}, QString()));
  r.title = B::shortText(jr::textOr(c, {"title", "name"}, QStringLiteral("Catálogo")));
  r.poster = B::url(jr::textOf(c, {"poster", "image", "banner", "cover"}));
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

// Expects a word already in lower case. Any word it does not know means an ordinary row, which
// lets fromJson() go on to guess from the id.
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
  // A wrong type here rejects the whole row, whereas a row with none of these keys is accepted and
  // simply has no items.
  if (source && !jr::isList(*source))
    throw JsonReadError(QStringLiteral("items: se esperaba una lista"));

  row.type =
      rowTypeOf(jr::textOr(r, {"type", "rowType", "layout"}, QStringLiteral("row")).toLower());
  // An ordinary row, whether declared so, undeclared or of an unknown type, is classified by its
  // id, or by its title when it has no id. The tests run in order and a later match overrides an
  // earlier one: "hero-catalog" ends as a catalog. "top" must be the whole text, so "top10" stays
  // a row.
  if (row.type == HomeRowType::Row) {
    const QString n = jr::textOr(r, {"id", "title"}, QString()).toLower();
    if (n.contains(QLatin1String("hero")) || n.contains(QLatin1String("destacado")) ||
        n == QLatin1String("top"))
      row.type = HomeRowType::Hero;
    if (n.contains(QLatin1String("banner"))) row.type = HomeRowType::Banner;
    if (n.contains(QLatin1String("catalog"))) row.type = HomeRowType::Catalog;
  }
  // Looks for a fragment, so both "backdrop" and "background" select the wide style; everything
  // else falls back to posters.
  row.imageStyle = jr::textOr(r, {"imageStyle", "style", "itemType"}, QStringLiteral("poster"))
                           .contains(QLatin1String("back"))
                       ? QStringLiteral("backdrop")
                       : QStringLiteral("poster");
  using B = ContentBounds;
  row.id = B::shortText(jr::textOr(r, {"id", "title"}, QString()));
  row.title = B::shortText(jr::textOr(r, {"title", "name"}, QStringLiteral("Fila")));
  if (source)
    for (const QVariant& e : source->toList()) {
      // As with seasons, the limit applies to items actually stored, and elements that are not
      // objects are skipped.
      if (row.items.size() == B::kItems) break;
      if (jr::isMap(e)) row.items.append(ContentItem::fromJson(e.toMap()));
    }
  row.bannerImage = B::url(jr::textOf(r, {"banner", "image", "bannerImage"}));
  row.bannerUrl = B::url(jr::textOf(r, {"url", "link", "bannerUrl"}));
  row.catalogId = B::shortText(jr::textOf(r, {"catalogId", "catalog_id"}));
  return row;
}

QVariantMap HomeRow::toJson() const {
  QVariantMap m;
  m.insert(QStringLiteral("id"), id);
  m.insert(QStringLiteral("title"), title);
  // Writes the canonical name, not the word that was read: a row that came as "promo" is written
  // as "banner". rowTypeOf() maps each of these names back to the same type.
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
