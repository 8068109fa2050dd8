/*
 * Asks a repository's addon script for content and reads its loosely shaped replies into typed
 * rows, pages, items and stream servers. A typical call makes sure the script and its
 * configuration are loaded, runs one script method through the runtime with a parser, and turns a
 * failure into a logged, empty result. Home, row pages and news look in the cache first and write
 * useful answers back; the other requests go to the script each time. Loading a home or a row
 * tries several request shapes in turn, because addons differ in what they understand. Parsers and
 * cache readers run on other threads, so they work from their arguments and captured copies alone.
 */
#include "data/services/content_service.h"

#include "core/json/json.h"
#include "data/models/json_read.h"
#include "data/services/content_cache.h"
#include "data/services/js_addon_runtime.h"
#include "core/log.h"

namespace zeb {

namespace {

const char* kTag = "Content";
// Both the size of the slices cut by pageFromList and the yardstick for guessing: a reply with 20
// items or more is taken to have a further page.
constexpr int kPageSize = 20;

// Call this only inside a catch block: the text comes from std::current_exception(), which is null
// anywhere else.
void logFailure(const char* what) {
  logWarning(kTag,
             QString::fromUtf8(what) + QStringLiteral(": ") + errorText(std::current_exception()));
}

// A script of nothing but white space counts as none.
bool hasScript(const InstalledRepo& repo) {
  return repo.jsCode && !repo.jsCode->trimmed().isEmpty();
}

QVariantMap configOf(const InstalledRepo& repo) {
  QVariantMap m;
  for (auto it = repo.userConfig.cbegin(); it != repo.userConfig.cend(); ++it)
    m.insert(it.key(), it.value());
  return m;
}

// The value of the first key present (and not null); throws when it is not a list.
std::optional<QVariantList> listOf(const QVariantMap& m, jr::Keys keys) {
  for (const char* k : keys) {
    const QString key = QString::fromUtf8(k);
    if (!jr::present(m, key)) continue;
    const QVariant v = m.value(key);
    // Later keys are not tried once one is present: {"rows": 5, "catalogs": [...]} throws instead
    // of using the catalogues.
    if (!jr::isList(v)) throw JsonReadError(key + QStringLiteral(": se esperaba una lista"));
    return v.toList();
  }
  return std::nullopt;
}

// The first `limit` map elements: what lies past them is never read.
QList<QVariantMap> mapElements(const QVariantList& list, int limit) {
  QList<QVariantMap> out;
  // Elements that are not maps are skipped without counting towards the limit: with a limit of 2,
  // [1, {a}, "x", {b}, {c}] gives a and b.
  for (const QVariant& e : list) {
    if (out.size() == limit) break;
    if (jr::isMap(e)) out.append(e.toMap());
  }
  return out;
}

// Maps handed to the screens as the addon sent them, their texts and lists cut.
QList<QVariantMap> plainMaps(const QVariantList& list) {
  QList<QVariantMap> out;
  for (const QVariantMap& m : mapElements(list, ContentBounds::kRows))
    out.append(ContentBounds::value(m).toMap());
  return out;
}

// Reads both live replies and cached records, so what rowsJson writes must stay readable here.
QList<HomeRow> rowsFromList(const QVariantList& list) {
  QList<HomeRow> rows;
  for (const QVariantMap& m : mapElements(list, ContentBounds::kRows))
    rows.append(HomeRow::fromJson(m));
  return rows;
}

QVariantList rowsJson(const QList<HomeRow>& rows) {
  QVariantList l;
  for (const HomeRow& r : rows) l.append(r.toJson());
  return l;
}

// The reader lambda in getHomeProgressive looks for these same two keys; change them together.
QVariantMap progressiveJson(bool legacy, const QList<HomeRow>& rows) {
  QVariantMap m;
  m.insert(QStringLiteral("legacy"), legacy);
  m.insert(QStringLiteral("rows"), rowsJson(rows));
  return m;
}

// "items" is written even when the page is empty, because cachedPage tells a stored empty page
// from an unusable record by the presence of that key.
QVariantMap pageJson(const DiscoverResultPage& page) {
  QVariantList items;
  for (const ContentItem& i : page.items) items.append(i.toJson());
  QVariantMap m;
  m.insert(QStringLiteral("items"), items);
  m.insert(QStringLiteral("hasMore"), page.hasMore);
  return m;
}

QVariantMap pageArg(int page) {
  QVariantMap m;
  m.insert(QStringLiteral("page"), qint64(page));
  return m;
}

// The page comes last and holds no colon, so ids that contain colons still give distinct keys: id
// "a:1" at page 2 gives "homeRow:a:1:2".
QString rowKey(const QString& effectiveId, int page) {
  return QStringLiteral("homeRow:") + effectiveId + QLatin1Char(':') + QString::number(page);
}

// A cached row page; nothing on a miss. On the cache's thread.
std::optional<DiscoverResultPage> cachedPage(const QVariant& v) {
  if (!jr::isMap(v)) return std::nullopt;
  // loadHomeRow awaits the cache outside any try block, and getAs passes on what its reader
  // throws. Catching here makes a malformed record a plain miss, and the addon is asked instead.
  try {
    const QVariantMap m = v.toMap();
    DiscoverResultPage page;
    page.items = ContentService::parseItems(m.value(QStringLiteral("items")));
    page.hasMore = jr::isTrue(m.value(QStringLiteral("hasMore")));
    // A stored empty page is an answer too.
    if (!page.items.isEmpty() || m.contains(QStringLiteral("items"))) return page;
  } catch (...) {
  }
  return std::nullopt;
}

// Each inner list is the full argument list of one getHome call. getHomeProgressive tries them in
// this order and stops at the first that yields rows, so the order decides which answer is used.
QList<QVariantList> structureProbes() {
  QVariantMap full;
  full.insert(QStringLiteral("structureOnly"), true);
  full.insert(QStringLiteral("lightweight"), true);
  full.insert(QStringLiteral("page"), qint64(1));
  QVariantMap structure;
  structure.insert(QStringLiteral("structureOnly"), true);
  QVariantMap light;
  light.insert(QStringLiteral("lightweight"), true);
  return {QVariantList{full}, QVariantList{structure}, QVariantList{light}};
}

// The first two shapes pass one map; the third passes two arguments, the row id and then a page
// map. A row without a catalogue has the same value in rowId and effectiveId.
QList<QVariantList> sectionProbes(const QString& rowId, const QString& effectiveId, int page) {
  QVariantMap byRow;
  byRow.insert(QStringLiteral("rowId"), rowId);
  byRow.insert(QStringLiteral("id"), rowId);
  byRow.insert(QStringLiteral("catalogId"), effectiveId);
  byRow.insert(QStringLiteral("page"), qint64(page));
  QVariantMap byCatalog;
  byCatalog.insert(QStringLiteral("catalogId"), effectiveId);
  byCatalog.insert(QStringLiteral("page"), qint64(page));
  return {QVariantList{byRow}, QVariantList{byCatalog}, QVariantList{rowId, pageArg(page)}};
}

// An addon that ignored the structure request answers its whole home: few
// rows are small or name a catalogue, none names one, and some hold items.
bool isCompleteHome(const QList<HomeRow>& rows) {
  int light = 0;
  bool anyCatalog = false;
  bool anyItems = false;
  for (const HomeRow& r : rows) {
    const bool names = r.catalogId && !r.catalogId->isEmpty();
    if (names || r.items.size() < 3) ++light;
    anyCatalog = anyCatalog || names;
    anyItems = anyItems || !r.items.isEmpty();
  }
  // Half is rounded up: 5 rows give 3. With 20, 20, 20, 2 and 1 items and no catalogue named,
  // light is 2 and the home is complete; one more small row among the five makes it 3, and it is
  // not. No rows give 0 < 0, which is false.
  const int half = int((rows.size() + 1) / 2);
  return light < half && !anyCatalog && anyItems;
}

// One section probe's reply read as the row's page; nothing sends the search on.
std::optional<DiscoverResultPage> sectionPage(const QVariant& reply, const QString& rowId,
                                              const QString& effectiveId, int page) {
  if (jr::isMap(reply)) {
    const QVariantMap m = reply.toMap();
    // Direct items are tried first; if they turn out empty, the same map is still read as a home
    // with rows.
    if (jr::present(m, QStringLiteral("items")) || jr::present(m, QStringLiteral("metas"))) {
      DiscoverResultPage p = ContentService::parseDiscoverPage(reply);
      if (!p.items.isEmpty()) return p;
    }
    const QList<HomeRow> rows = ContentService::parseHomeRows(reply);
    if (rows.isEmpty()) return std::nullopt;
    // The first row is the answer when none matches, for an addon that returns the one row asked
    // for under another id. The pointer refers into the local list, so that list must stay alive
    // and unchanged until the page has been copied out.
    const HomeRow* row = &rows.first();
    for (const HomeRow& r : rows) {
      if (r.id == rowId || (r.catalogId && *r.catalogId == effectiveId) || r.id == effectiveId ||
          r.title.toLower() == rowId.toLower()) {
        row = &r;
        break;
      }
    }
    if (row->items.isEmpty()) return std::nullopt;
    // The row's items are taken as the whole row and sliced here. A page past their end comes back
    // as an empty page, not as nothing, so it still ends the probing.
    return ContentService::pageFromList(row->items, page);
  }
  if (jr::isList(reply)) {
    // A bare list may hold rows or items, and rowsFromList makes a row of each map either way.
    // Only when the chosen row has no items is the list read again as items.
    const QList<HomeRow> rows = ContentService::parseHomeRows(reply);
    if (!rows.isEmpty()) {
      const HomeRow* row = &rows.first();
      for (const HomeRow& r : rows) {
        if (r.id == rowId || (r.catalogId && *r.catalogId == effectiveId)) {
          row = &r;
          break;
        }
      }
      if (!row->items.isEmpty()) return ContentService::pageFromList(row->items, page);
    }
    // These items are not sliced: the probe named a page, so the list is taken to be that page
    // already.
    DiscoverResultPage p;
    p.items = ContentService::parseItems(reply);
    if (p.items.isEmpty()) return std::nullopt;
    p.hasMore = p.items.size() >= kPageSize;
    return p;
  }
  return std::nullopt;
}

QList<HomeRow> catalogRows(const QList<CatalogInfo>& catalogs) {
  QList<HomeRow> rows;
  for (const CatalogInfo& c : catalogs) {
    HomeRow r;
    r.id = c.id;
    r.title = c.title;
    r.type = HomeRowType::Row;
    // The row has no items yet. This id is what loadHomeRow later asks the addon for, and it also
    // makes isLiveCategory accept the row.
    r.catalogId = c.id;
    r.imageStyle = QStringLiteral("poster");
    rows.append(r);
  }
  return rows;
}

// Unlike the readers built on listOf, a value of the wrong type here gives an empty list and no
// exception. "items" is read only when "catalogs" is missing or null.
QList<CatalogInfo> parseCatalogs(const QVariant& reply) {
  QVariantList list;
  if (jr::isMap(reply)) {
    const QVariantMap m = reply.toMap();
    const QVariant v = jr::present(m, QStringLiteral("catalogs"))
                           ? m.value(QStringLiteral("catalogs"))
                           : m.value(QStringLiteral("items"));
    if (jr::isList(v)) list = v.toList();
  } else if (jr::isList(reply)) {
    list = reply.toList();
  }
  QList<CatalogInfo> out;
  for (const QVariantMap& c : mapElements(list, ContentBounds::kRows))
    out.append(CatalogInfo::fromJson(c));
  return out;
}

std::optional<ContentItem> parseDetails(const QVariant& reply) {
  if (!jr::isMap(reply)) return std::nullopt;
  const QVariantMap m = reply.toMap();
  // Accepts both {"item": {...}} and the bare item. An "item" that is not a map is ignored and the
  // outer map is read.
  const QVariant inner = m.value(QStringLiteral("item"));
  return ContentItem::fromJson(jr::isMap(inner) ? inner.toMap() : m);
}

QVariantList streamArgs(const QString& id, const QString& type, std::optional<qint64> season,
                        std::optional<qint64> episode) {
  QVariantList a;
  a << id << type;
  // Missing numbers are sent as null to keep the positions fixed: a film "a" gives ["a", "movie",
  // null, null], and an episode without a season still arrives fourth.
  a << (season ? QVariant(*season) : json::null());
  a << (episode ? QVariant(*episode) : json::null());
  return a;
}

QVariantList metaArgs(const QString& id, std::optional<qint64> season) {
  QVariantList a;
  a << id;
  // Without a season the second argument is left out altogether, not sent as null.
  if (season) {
    QVariantMap s;
    s.insert(QStringLiteral("season"), *season);
    a << s;
  }
  return a;
}

QVariantList discoverArgs(const QVariantMap& filters, int page) {
  QVariantMap m = pageArg(page);
  // A filter named "page" wins over the page number.
  for (auto it = filters.cbegin(); it != filters.cend(); ++it) m.insert(it.key(), it.value());
  return QVariantList{m};
}

QList<QVariantMap> parseFilters(const QVariant& reply) {
  if (jr::isList(reply)) return plainMaps(reply.toList());
  if (jr::isMap(reply)) {
    const QVariant f = reply.toMap().value(QStringLiteral("filters"));
    if (jr::isList(f)) return plainMaps(f.toList());
  }
  return {};
}

QList<QVariantMap> parseNews(const QVariant& reply) {
  if (jr::isList(reply)) return plainMaps(reply.toList());
  if (jr::isMap(reply)) {
    const QVariantMap m = reply.toMap();
    const QVariant items = m.value(QStringLiteral("items"));
    // An "items" value that is not a list does not end the search; "news" is tried next.
    if (jr::isList(items)) return plainMaps(items.toList());
    const QVariant news = m.value(QStringLiteral("news"));
    if (jr::isList(news)) return plainMaps(news.toList());
  }
  return {};
}

// Cached news; nothing unless a list. On the cache's thread.
std::optional<QList<QVariantMap>> cachedNews(const QVariant& v) {
  if (!jr::isList(v)) return std::nullopt;
  return plainMaps(v.toList());
}

QVariantList mapsJson(const QList<QVariantMap>& maps) {
  QVariantList l;
  for (const QVariantMap& m : maps) l.append(m);
  return l;
}

}  // namespace

ContentService& ContentService::instance() {
  // Allocated once and never deleted, so its destructor does not run at exit. The runtime and the
  // cache are fetched on the first call.
  static ContentService* service =
      new ContentService(JsAddonRuntime::instance(), ContentCache::instance());
  return *service;
}

ContentService::ContentService(JsAddonRuntime& runtime, ContentCache& cache, QObject* parent)
    : QObject(parent), runtime_(runtime), cache_(cache) {}

// ---- reply readers ----

QList<HomeRow> ContentService::parseHomeRows(const QVariant& reply) {
  if (jr::isMap(reply)) {
    // "rows" wins over "catalogs"; a map with neither gives no rows, while a value of the wrong
    // type throws.
    const auto list = listOf(reply.toMap(), {"rows", "catalogs"});
    return list ? rowsFromList(*list) : QList<HomeRow>();
  }
  if (jr::isList(reply)) return rowsFromList(reply.toList());
  return {};
}

QList<ContentItem> ContentService::parseItems(const QVariant& reply) {
  QVariantList list;
  if (jr::isMap(reply)) {
    const auto l = listOf(reply.toMap(), {"items", "metas", "results"});
    if (l) list = *l;
  } else if (jr::isList(reply)) {
    list = reply.toList();
  }
  QList<ContentItem> items;
  for (const QVariantMap& m : mapElements(list, ContentBounds::kItems))
    items.append(ContentItem::fromJson(m));
  return items;
}

DiscoverResultPage ContentService::parseDiscoverPage(const QVariant& reply) {
  DiscoverResultPage page;
  // A bare list carries no paging fields, so its length alone decides whether more follows.
  if (!jr::isMap(reply)) {
    page.items = parseItems(reply);
    page.hasMore = page.items.size() >= kPageSize;
    return page;
  }
  const QVariantMap m = reply.toMap();
  // The value found may itself be a map: in {"data": {"items": [...]}} parseItems looks inside
  // "data". With none of these keys the whole reply goes to parseItems, which also knows "metas".
  // The paging fields are read from the outer map only.
  const auto source = jr::firstOf(m, {"items", "results", "data"});
  page.items = parseItems(source ? *source : reply);
  bool more = jr::isTrue(m.value(QStringLiteral("hasMore"))) ||
              jr::isTrue(m.value(QStringLiteral("has_more")));
  // Both fields must be present before they are read, since the results are dereferenced below.
  // Page 2 of 5 means more; page 5 of 5 does not by this test.
  if (!more && jr::present(m, QStringLiteral("page")) &&
      jr::present(m, QStringLiteral("totalPages"))) {
    const auto at = jr::strictInt(jr::get(m, "page"), "page");
    const auto total = jr::strictInt(jr::get(m, "totalPages"), "totalPages");
    more = *at < *total;
  }
  // A full page counts as having more even when the addon says otherwise: 20 items with "hasMore"
  // false still give true.
  page.hasMore = more || page.items.size() >= kPageSize;
  return page;
}

QList<StreamServer> ContentService::parseStreams(const QVariant& reply) {
  QVariantList list;
  if (jr::isMap(reply)) {
    const auto l = listOf(reply.toMap(), {"streams", "sources", "servers", "servidores"});
    if (l) list = *l;
  } else if (jr::isList(reply)) {
    list = reply.toList();
  }
  QList<StreamServer> out;
  for (const QVariantMap& m : mapElements(list, ContentBounds::kStreams)) {
    StreamServer s = StreamServer::fromJson(m);
    // An overlong address is dropped, not cut, because a shortened one would point elsewhere.
    // Dropped entries have already counted towards kStreams, so later ones do not take their
    // place.
    if (s.url.isEmpty() || s.url.size() > ContentBounds::kUrl) continue;
    // What the server lists show.
    s.name = ContentBounds::shortText(s.name);
    s.quality = ContentBounds::shortText(s.quality);
    s.language = ContentBounds::shortText(s.language);
    s.provider = ContentBounds::shortText(s.provider);
    out.append(std::move(s));
  }
  return out;
}

DiscoverResultPage ContentService::pageFromList(const QList<ContentItem>& items, int page) {
  if (items.isEmpty()) return {};
  // Pages count from 1, and the product is widened to avoid int overflow. For 45 items, page 2
  // covers indexes 20 to 39 with more to come, and page 3 starts at 40, ends at 45 and is the
  // last. Page 0 starts at -20 and gives the empty page.
  const qsizetype start = qsizetype(page - 1) * kPageSize;
  if (start < 0 || start >= items.size()) return {};
  const qsizetype end = qMin(qsizetype(page) * kPageSize, items.size());
  DiscoverResultPage p;
  p.items = items.mid(start, end - start);
  p.hasMore = end < items.size();
  return p;
}

bool ContentService::isLiveCategory(const HomeRow& row) {
  // A row that has only a catalogue gives no items to judge by, so it is let through.
  if (row.items.isEmpty() && row.catalogId && !row.catalogId->isEmpty()) return true;
  for (const ContentItem& i : row.items)
    if (i.isChannel()) return true;
  const QString t = row.title.toLower();
  // The words match anywhere in the lower-cased title: "Canales" is accepted through "canal".
  for (const char* word : {"canal", "tv", "live", "vivo", "iptv"})
    if (t.contains(QLatin1String(word))) return true;
  return false;
}

// ---- operations ----

QCoro::Task<void> ContentService::ensureJs(InstalledRepo repo) {
  // Returning quietly here means callers must test hasScript themselves before calling a method.
  if (!hasScript(repo)) co_return;
  const QString id = repo.manifest.id;
  auto load = runtime_.loadAddonCode(id, *repo.jsCode);
  co_await load;
  // A context never keeps a former owner's values: a new owner gets a new
  // context (RepoManager drops the old one), so an empty configuration can
  // stay out and the addon sees none.
  if (repo.userConfig.isEmpty()) co_return;
  // Sent after the load has finished, and again before each later call, so a changed configuration
  // is passed on without a separate step. Callers wait for both steps before they run a method.
  auto config = runtime_.setConfig(id, configOf(repo));
  co_await config;
}

QCoro::Task<QList<HomeRow>> ContentService::getHome(InstalledRepo repo, bool refresh) {
  const QString id = repo.manifest.id;
  // A refresh skips only the read; the new answer is still written to the cache.
  if (!refresh) {
    try {
      auto read = cache_.getAs<QList<HomeRow>>(
          id, QStringLiteral("getHome"), [](const QVariant& v) -> std::optional<QList<HomeRow>> {
            if (!jr::isList(v)) return std::nullopt;
            QList<HomeRow> rows = rowsFromList(v.toList());
            // An empty record counts as a miss, so the addon gets another chance to answer.
            if (rows.isEmpty()) return std::nullopt;
            return rows;
          });
      std::optional<QList<HomeRow>> cached = co_await read;
      if (cached) co_return std::move(*cached);
    } catch (...) {
      logFailure("getHome cache parse");
    }
  }
  // Tested after the cache on purpose of order: a stored home is still returned for a repository
  // that has no script.
  if (!hasScript(repo)) co_return QList<HomeRow>();
  try {
    co_await ensureJs(repo);
    auto call = runtime_.callMethodAs<QList<HomeRow>>(id, QStringLiteral("getHome"), QVariantList(),
                                                      timeouts_.home, &parseHomeRows);
    QList<HomeRow> rows = co_await call;
    // Empty answers are not stored, so the next call asks again instead of showing an empty home
    // for a day.
    if (!rows.isEmpty()) {
      co_await cache_.set(id, QStringLiteral("getHome"),
                          [rows]() { return QVariant(rowsJson(rows)); });
      co_return rows;
    }
  } catch (...) {
    logFailure("getHome");
  }
  co_return QList<HomeRow>();
}

QCoro::Task<HomeProgressiveResult> ContentService::getHomeProgressive(InstalledRepo repo,
                                                                      bool refresh) {
  const QString id = repo.manifest.id;
  HomeProgressiveResult result;
  if (!refresh) {
    try {
      auto read = cache_.getAs<HomeProgressiveResult>(
          id, QStringLiteral("getHomeProgressive"),
          [](const QVariant& v) -> std::optional<HomeProgressiveResult> {
            if (!jr::isMap(v)) return std::nullopt;
            const QVariantMap m = v.toMap();
            const QVariant rows = m.value(QStringLiteral("rows"));
            // A missing or null "rows" becomes an empty list and so a miss; any other type throws,
            // is logged below, and the addon is asked.
            if (!jr::isNull(rows) && !jr::isList(rows))
              throw JsonReadError(QStringLiteral("rows: se esperaba una lista"));
            HomeProgressiveResult r;
            r.rows = rowsFromList(rows.toList());
            r.legacy = jr::isTrue(m.value(QStringLiteral("legacy")));
            if (r.rows.isEmpty()) return std::nullopt;
            return r;
          });
      std::optional<HomeProgressiveResult> cached = co_await read;
      if (cached) co_return std::move(*cached);
    } catch (...) {
      logFailure("getHomeProgressive cache");
    }
  }

  // A script that cannot be loaded is the one failure the screen sees.
  co_await ensureJs(repo);
  // Nothing is cached on this path, so a script added later is used at once.
  if (!hasScript(repo)) {
    result.rows.clear();
    result.legacy = true;
    co_return result;
  }

  const QList<QVariantList> probes = structureProbes();
  for (const QVariantList& args : probes) {
    // The try block sits inside the loop so that an addon that rejects one argument shape is still
    // offered the next.
    try {
      auto call = runtime_.callMethodAs<QList<HomeRow>>(id, QStringLiteral("getHome"), args,
                                                        timeouts_.structure, &parseHomeRows);
      const QList<HomeRow> rows = co_await call;
      if (rows.isEmpty()) continue;
      result.rows = rows;
      // A complete home is also stored under "getHome", where getHome will find it without running
      // the script again.
      const bool legacy = result.legacy = isCompleteHome(rows);
      if (legacy)
        co_await cache_.set(id, QStringLiteral("getHome"),
                            [rows]() { return QVariant(rowsJson(rows)); });
      co_await cache_.set(id, QStringLiteral("getHomeProgressive"),
                          [legacy, rows]() { return QVariant(progressiveJson(legacy, rows)); });
      co_return result;
    } catch (...) {
      logFailure("getHome structure");
    }
  }

  try {
    // getCatalogs handles its own failures and returns an empty list, so a failed call simply
    // leads on to the full home.
    const QList<CatalogInfo> catalogs = co_await getCatalogs(repo);
    if (!catalogs.isEmpty()) {
      result.rows = catalogRows(catalogs);
      result.legacy = false;
      co_await cache_.set(id, QStringLiteral("getHomeProgressive"), [rows = result.rows]() {
        return QVariant(progressiveJson(false, rows));
      });
      co_return result;
    }
  } catch (...) {
    logFailure("getHomeProgressive catalogs");
  }

  // The last resort is the whole home. Without a refresh this may come from the "getHome" record.
  result.rows = co_await getHome(repo, refresh);
  result.legacy = true;
  // Written even when there are no rows; the reader above treats such a record as a miss, so it
  // does not stop a later attempt.
  co_await cache_.set(id, QStringLiteral("getHomeProgressive"),
                      [rows = result.rows]() { return QVariant(progressiveJson(true, rows)); });
  co_return result;
}

QCoro::Task<DiscoverResultPage> ContentService::loadHomeRow(InstalledRepo repo,
                                                            std::optional<QString> catalogId,
                                                            QList<ContentItem> items, int page,
                                                            QString rowId) {
  const QString id = repo.manifest.id;
  // The key and the calls use the same id, so rows without a catalogue of
  // their own do not share one entry.
  const QString effectiveId = catalogId && !catalogId->isEmpty() ? *catalogId : rowId;
  const QString key = rowKey(effectiveId, page);
  {
    auto read = cache_.getAs<DiscoverResultPage>(id, key, &cachedPage);
    const std::optional<DiscoverResultPage> cached = co_await read;
    if (cached) co_return *cached;
  }

  co_await ensureJs(repo);
  // Without a script the items the caller already holds are all there is, so the page is cut from
  // them.
  if (!hasScript(repo)) co_return pageFromList(items, page);

  if (!effectiveId.isEmpty()) {
    try {
      const DiscoverResultPage p = co_await getCatalogItems(repo, effectiveId, page);
      // An empty page is stored only for page 1. If a probe below answers, its page is written
      // later under the same key and replaces this one.
      if (!p.items.isEmpty() || page == 1)
        co_await cache_.set(id, key, [p]() { return QVariant(pageJson(p)); });
      // An empty first page may still be answered by the home probes.
      if (!p.items.isEmpty() || p.hasMore || page > 1) co_return p;
    } catch (...) {
      logFailure("loadHomeRow getCatalog");
    }
  }

  // Reached when there is no id to ask by, when the first page came back empty with no more to
  // come, or when the attempt above threw.
  const QList<QVariantList> probes = sectionProbes(rowId, effectiveId, page);
  for (const QVariantList& args : probes) {
    try {
      auto call = runtime_.callMethodAs<std::optional<DiscoverResultPage>>(
          id, QStringLiteral("getHome"), args, timeouts_.section,
          [rowId, effectiveId, page](const QVariant& reply) {
            return sectionPage(reply, rowId, effectiveId, page);
          });
      const std::optional<DiscoverResultPage> p = co_await call;
      // Nothing means the reply did not fit this row, so the next shape is tried.
      if (!p) continue;
      co_await cache_.set(id, key, [page = *p]() { return QVariant(pageJson(page)); });
      co_return *p;
    } catch (...) {
      logFailure("loadHomeRow getHome section");
    }
  }
  // No probe answered: the page is cut from the caller's items and not cached, so the addon is
  // asked again next time.
  co_return pageFromList(items, page);
}

// The shared path of the uncached requests. A missing script and a failure both give T(), an empty
// list or page or no item, so callers cannot tell them from an empty answer. `what` is kept as a
// bare pointer while the coroutine is suspended, so pass a string literal.
template <typename T>
QCoro::Task<T> ContentService::callAddon(InstalledRepo repo, QString method, QVariantList args,
                                         const char* what, T (*parse)(const QVariant&)) {
  if (!hasScript(repo)) co_return T();
  try {
    co_await ensureJs(repo);
    // Read on the repository's script thread: a large answer never holds the window.
    auto call = runtime_.callMethodAs<T>(repo.manifest.id, method, args, timeouts_.call, parse);
    T result = co_await call;
    co_return result;
  } catch (...) {
    logFailure(what);
  }
  co_return T();
}

QCoro::Task<QList<CatalogInfo>> ContentService::getCatalogs(InstalledRepo repo) {
  // This is not a coroutine itself: it returns callAddon's task, whose by-value parameters keep
  // the repository and arguments alive until it ends. The wrappers below work the same way, except
  // search.
  return callAddon(std::move(repo), QStringLiteral("getCatalogs"), QVariantList(), "getCatalogs",
                   &parseCatalogs);
}

QCoro::Task<DiscoverResultPage> ContentService::getCatalogItems(InstalledRepo repo,
                                                                QString catalogId, int page) {
  return callAddon(std::move(repo), QStringLiteral("getCatalog"),
                   QVariantList{catalogId, pageArg(page)}, "getCatalogItems", &parseDiscoverPage);
}

QCoro::Task<std::optional<ContentItem>> ContentService::getDetails(InstalledRepo repo,
                                                                   QString contentId,
                                                                   std::optional<qint64> season) {
  return callAddon(std::move(repo), QStringLiteral("getMeta"), metaArgs(contentId, season),
                   "getMeta", &parseDetails);
}

QCoro::Task<QList<StreamServer>> ContentService::getStreams(InstalledRepo repo, QString contentId,
                                                            QString type,
                                                            std::optional<qint64> season,
                                                            std::optional<qint64> episode) {
  return callAddon(std::move(repo), QStringLiteral("getStreams"),
                   streamArgs(contentId, type, season, episode), "getStreams", &parseStreams);
}

QCoro::Task<DiscoverResultPage> ContentService::getDiscover(InstalledRepo repo, QVariantMap filters,
                                                            int page) {
  return callAddon(std::move(repo), QStringLiteral("getDiscover"), discoverArgs(filters, page),
                   "getDiscover", &parseDiscoverPage);
}

QCoro::Task<QList<QVariantMap>> ContentService::getDiscoverFilters(InstalledRepo repo,
                                                                   QVariantMap filters) {
  return callAddon(std::move(repo), QStringLiteral("getDiscoverFilters"),
                   QVariantList{QVariant(filters)}, "getDiscoverFilters", &parseFilters);
}

QCoro::Task<QList<ContentItem>> ContentService::search(InstalledRepo repo, QString query) {
  // A blank query never reaches the addon; any other is passed on untrimmed.
  if (query.trimmed().isEmpty()) co_return QList<ContentItem>();
  co_return co_await callAddon(std::move(repo), QStringLiteral("search"), QVariantList{query},
                               "search", &parseItems);
}

QCoro::Task<QList<QVariantMap>> ContentService::getNews(InstalledRepo repo) {
  const QString id = repo.manifest.id;
  {
    auto read = cache_.getAs<QList<QVariantMap>>(id, QStringLiteral("getNews"), &cachedNews);
    std::optional<QList<QVariantMap>> cached = co_await read;
    if (cached) co_return std::move(*cached);
  }
  if (!hasScript(repo)) co_return QList<QVariantMap>();
  try {
    co_await ensureJs(repo);
    auto call = runtime_.callMethodAs<QList<QVariantMap>>(
        id, QStringLiteral("getNews"), QVariantList(), timeouts_.news, &parseNews);
    const QList<QVariantMap> news = co_await call;
    // Only news with entries is stored. cachedNews would accept an empty list as a hit, which
    // would hide fresh news until the record expired.
    if (!news.isEmpty())
      co_await cache_.set(id, QStringLiteral("getNews"),
                          [news]() { return QVariant(mapsJson(news)); });
    co_return news;
  } catch (...) {
    logFailure("getNews");
  }
  co_return QList<QVariantMap>();
}

QCoro::Task<HomeProgressiveResult> ContentService::getLiveCategories(InstalledRepo repo,
                                                                     bool refresh) {
  // A script that fails to load throws through here to the caller, as in getHomeProgressive.
  HomeProgressiveResult home = co_await getHomeProgressive(repo, refresh);
  HomeProgressiveResult out;
  out.legacy = home.legacy;
  for (const HomeRow& r : std::as_const(home.rows))
    if (isLiveCategory(r)) out.rows.append(r);
  // When no row looks live the whole home is returned, so the result is empty only if the home is.
  if (out.rows.isEmpty()) out.rows = home.rows;
  co_return out;
}

}  // namespace zeb
