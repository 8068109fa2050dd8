// Time to build the home rows of an addon with 20 rows of 20 items: the whole
// home (detected as complete) and the outline filled row by row, each cold
// (empty content cache) and cached.
#include "bench_support.h"
#include "data/services/content_cache.h"
#include "data/services/content_service.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QTemporaryDir>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace zeb;

namespace {

// One script serves both cases. Without the global outline flag getHome returns 20 rows of 20
// items, 400 in all; with it the rows carry only a catalogId, c1 to c20, and getCatalog supplies
// the items. Item ids begin with the row id in the first case, as in r3-7, and with the catalog id
// in the second, as in c3-7.
const char* kAddon =
    "function items(row, n) { var l = []; for (var i = 1; i <= n; i++)\n"
    "  l.push({ id: row + '-' + i, title: 'Título ' + i, poster: 'https://img.example/' + row + "
    "'/' + i + '.jpg',\n"
    "    type: 'movie', year: '2024', rating: 7.5, overview: 'Resumen del título ' + i }); return "
    "l; }\n"
    "function rows(withItems) { var r = []; for (var i = 1; i <= 20; i++)\n"
    "  r.push(withItems ? { id: 'r' + i, title: 'Fila ' + i, items: items('r' + i, 20) }\n"
    "                   : { id: 'r' + i, title: 'Fila ' + i, catalogId: 'c' + i }); return r; }\n"
    "module.exports = {\n"
    "  getHome: function () { return globalThis.outline ? { rows: rows(false) } : rows(true); },\n"
    "  getCatalog: function (id, o) { return { items: items(id, 20), hasMore: true }; } };\n";

// Nanoseconds to milliseconds, then the mean: 60,000,000 ns over 30 rounds gives 2 ms.
double msPerRound(QElapsedTimer& t, int rounds) { return double(t.nsecsElapsed()) / 1e6 / rounds; }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bench::useInstalledAssets({"js/polyfills.js"});
  bench::failOnErrorLines();
  test::TempStore store;
  QTemporaryDir cacheFolder;
  // A temporary folder keeps the runs away from the user's own cache.
  ContentCache::instance().folder = cacheFolder.path();
  ContentService& svc = ContentService::instance();
  const int rounds = 30;

  InstalledRepo whole;
  whole.manifest.id = QStringLiteral("bench-whole");
  whole.jsCode = QString::fromUtf8(kAddon);
  // The copy gets its own manifest id below, which is the key clearRepo() is given, so that the
  // two addons are cleared separately.
  InstalledRepo outline = whole;
  outline.manifest.id = QStringLiteral("bench-outline");
  outline.jsCode = QStringLiteral("globalThis.outline = true;\n") + QString::fromUtf8(kAddon);

  // Warm-up: script load and first contexts are not part of the figures.
  test::runTask(svc.getHomeProgressive(whole, true));
  test::runTask(svc.getHomeProgressive(outline, true));

  // Loads page 1 of each row, one after another, and returns the number of items, 400 for a full
  // outline.
  auto fillRows = [&](const HomeProgressiveResult& h) {
    int n = 0;
    for (const HomeRow& r : h.rows)
      n += int(test::runTask(svc.loadHomeRow(outline, r.catalogId, r.items, 1, r.id)).items.size());
    return n;
  };

  QElapsedTimer t;
  qsizetype count = 0;
  t.start();
  for (int i = 0; i < rounds; ++i) {
    // Cleared inside the timed loop, so the cold figure includes the cost of clearing.
    test::runTask(ContentCache::instance().clearRepo(whole.manifest.id));
    count += test::runTask(svc.getHomeProgressive(whole)).rows.size();
  }
  const double wholeCold = msPerRound(t, rounds);
  t.restart();
  // No clearing here: these rounds rely on what the last cold round left in the cache.
  for (int i = 0; i < rounds; ++i)
    count += test::runTask(svc.getHomeProgressive(whole)).rows.size();
  const double wholeCached = msPerRound(t, rounds);

  t.restart();
  for (int i = 0; i < rounds; ++i) {
    test::runTask(ContentCache::instance().clearRepo(outline.manifest.id));
    count += fillRows(test::runTask(svc.getHomeProgressive(outline)));
  }
  const double rowsCold = msPerRound(t, rounds);
  t.restart();
  for (int i = 0; i < rounds; ++i)
    count += fillRows(test::runTask(svc.getHomeProgressive(outline)));
  const double rowsCached = msPerRound(t, rounds);

  // The sum spans all four loops, so this fails only when none of them produced anything.
  if (count == 0) bench::fail(QStringLiteral("the addon built no rows"));
  // The anchor of a cold build is the same home served from the content cache.
  bench::row("content_home", QStringLiteral("home 20x20, whole, cold"), wholeCold, "ms",
             QStringLiteral("the same, cached"), wholeCached);
  bench::row("content_home", QStringLiteral("home 20x20, outline + 20 row pages, cold"), rowsCold,
             "ms", QStringLiteral("the same, cached"), rowsCached);
  // Waited for while the temporary folder still exists; cacheFolder is deleted when main returns.
  test::runTask(ContentCache::instance().settled());
  ContentCache::instance().folder.clear();
  return 0;
}
