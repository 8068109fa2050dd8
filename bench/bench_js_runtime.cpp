// The script runtime, each figure beside its anchor in the same run:
// - loading an addon script and one callMethod round trip of 20 records
//   (the hop to the repository's thread included), beside bare QuickJS (the
//   same static library) evaluating the same script and making the same call;
// - that round trip while another repository's script spins, beside the
//   same call with nothing spinning;
// - the UI thread's longest stall while the launcher's search tab reads and
//   shows a 50 000-item answer (beside a one-item one) and is then
//   discarded, beside a bare ListView given the same count and discarded.
#include "bench_support.h"
#include "data/services/content_cache.h"
#include "data/services/js_addon_runtime.h"
#include "data/services/library_service.h"
#include "data/services/repo_manager.h"
#include "data/services/repos/memory_secret_store.h"
#include "data/services/ui_scale_service.h"
#include "launcher/launcher_search.h"
#include "main/services.h"
#include "support/frame_gaps.h"
#include "support/qml_host.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <quickjs.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace zeb;

namespace {

// Bare QuickJS: a fresh runtime and context per script, the call's promise
// settled by running the job queue, its result as JSON text.
struct Bare {
  // Declaration order matters: the context is built from the runtime, so `rt` must be initialised
  // first.
  JSRuntime* rt = JS_NewRuntime();
  JSContext* ctx = JS_NewContext(rt);
  // Frees in the reverse order, since a QuickJS context belongs to its runtime and has to go
  // before it.
  ~Bare() {
    JS_FreeContext(ctx);
    JS_FreeRuntime(rt);
  }
  // Runs a script, then drains the job queue, so promise callbacks have run by the time it
  // returns. The result tells only whether the script itself threw: a promise rejected later still
  // gives true, which is why `loadAndCall` also looks at what the call left behind.
  bool eval(const QByteArray& code) {
    JSValue v = JS_Eval(ctx, code.constData(), size_t(code.size()), "<bench>", JS_EVAL_TYPE_GLOBAL);
    const bool ok = !JS_IsException(v);
    JS_FreeValue(ctx, v);
    JSContext* job = nullptr;
    // Returns above 0 while a job ran, 0 once the queue is empty and below 0 when a job threw, so
    // the loop also ends at the first failing job.
    while (JS_ExecutePendingJob(rt, &job) > 0) {
    }
    return ok;
  }
  // Copies a global's text out before the QuickJS references are released. A global that was never
  // set reads as the text "undefined"; the empty result is for a value whose conversion to a
  // string throws.
  QByteArray global(const char* name) {
    JSValue g = JS_GetGlobalObject(ctx);
    JSValue v = JS_GetPropertyStr(ctx, g, name);
    const char* text = JS_ToCString(ctx, v);
    const QByteArray out = text ? QByteArray(text) : QByteArray();
    JS_FreeCString(ctx, text);
    JS_FreeValue(ctx, v);
    JS_FreeValue(ctx, g);
    return out;
  }
};

// The 200 items are built once, at load; each call copies the first 20 and adds the id. A load
// therefore pays for the loop and a call for 20 records, the last being 'Stream 19'.
const QString kStreams = QStringLiteral(
    "var items = [];\n"
    "for (var i = 0; i < 200; i++) items.push({ name: 'Stream ' + i, url: 'https://example.com/' "
    "+ i });\n"
    "module.exports = { getStreams: async function (type, id) {\n"
    "  return items.slice(0, 20).map(function (s) { return Object.assign({ id: id }, s); }); } "
    "};\n");

// Median of `rounds` round trips of the 20-record call, in µs: one
// coroutine awaiting them in turn inside the event loop, as a screen does.
double roundTripUs(JsAddonRuntime& rt, const QString& id, int rounds) {
  const QVariantList args{QStringLiteral("movie"), QStringLiteral("tt0000001")};
  std::vector<double> us;
  us.reserve(size_t(rounds));
  // Ends the loop at the first answer without exactly 20 records. The failure is reported after
  // the coroutine has finished, not from inside it.
  bool wrong = false;
  // The coroutine reaches its variables through this closure, so the closure has to be a named
  // local that outlives the wait below.
  auto calls = [&]() -> QCoro::Task<void> {
    QElapsedTimer clock;
    for (int i = 0; i < rounds && !wrong; ++i) {
      clock.restart();
      const QVariant r = co_await rt.callMethod(id, QStringLiteral("getStreams"), args);
      // The time is taken before the answer is unpacked, so the check on the next line is not part
      // of the figure.
      us.push_back(double(clock.nsecsElapsed()) / 1e3);
      wrong = r.toList().size() != 20;
    }
  };
  if (!test::awaitInEventLoop(calls(), 600000))
    bench::fail(QStringLiteral("the calls never ended"));
  if (wrong || int(us.size()) != rounds) bench::fail(QStringLiteral("callMethod gave no streams"));
  return bench::median(us);
}

void loadAndCall() {
  const int rounds = 200;
  JsAddonRuntime rt;
  QElapsedTimer clock;
  clock.start();
  // Each round has its own id and a trailing comment such as `//7`, so no two loads share a
  // repository or a source text and none can be skipped as unchanged.
  for (int i = 0; i < rounds; ++i)
    test::runTask(rt.loadAddonCode(QStringLiteral("bench%1").arg(i),
                                   kStreams + QStringLiteral("//%1").arg(i)));
  const double loadMs = double(clock.nsecsElapsed()) / 1e6 / rounds;
  // Dropped only after `loadMs` is computed, which keeps the teardown out of the load figure.
  for (int i = 0; i < rounds; ++i) test::runTask(rt.dropRepo(QStringLiteral("bench%1").arg(i)));

  // The first load runs before the clock restarts, so each timed one repeats an id and a text that
  // are already loaded.
  test::runTask(rt.loadAddonCode(QStringLiteral("repo"), kStreams));
  clock.restart();
  for (int i = 0; i < rounds; ++i)
    test::runTask(rt.loadAddonCode(QStringLiteral("repo"), kStreams));
  const double skipUs = double(clock.nsecsElapsed()) / 1e3 / rounds;

  roundTripUs(rt, QStringLiteral("repo"), 50);  // warm
  const double callUs = roundTripUs(rt, QStringLiteral("repo"), 2000);

  // The same work on bare QuickJS.
  const QByteArray bareBody = "var module = { exports: {} };\n" + kStreams.toUtf8();
  clock.restart();
  for (int i = 0; i < rounds; ++i) {
    Bare b;
    if (!b.eval(bareBody + "//" + QByteArray::number(i)))
      bench::fail(QStringLiteral("bare QuickJS script failed"));
  }
  const double bareLoadMs = double(clock.nsecsElapsed()) / 1e6 / rounds;
  Bare bare;
  if (!bare.eval(bareBody)) bench::fail(QStringLiteral("bare QuickJS script failed"));
  // A plain script cannot await at its top level, so the result is turned into JSON in a `then`
  // callback and parked in a global. `eval` drains the queue, so one timed `eval` covers the call,
  // its settling and the stringify.
  const QByteArray call =
      "module.exports.getStreams('movie', 'tt0000001').then(function (r) { globalThis.out = "
      "JSON.stringify(r); });";
  std::vector<double> bareUs;
  // The first 50 rounds are discarded as warm-up, leaving 2000 samples, the same split as the 50
  // and 2000 round trips above.
  for (int i = 0; i < 2050; ++i) {
    clock.restart();
    bare.eval(call);
    if (i >= 50) bareUs.push_back(double(clock.nsecsElapsed()) / 1e3);
  }
  const double bareCallUs = bench::median(bareUs);
  // The index 19 is the last of the 20 records, so finding it shows that the promise settled with
  // the full slice.
  if (!bare.global("out").contains("Stream 19"))
    bench::fail(QStringLiteral("bare QuickJS call gave nothing"));

  bench::row("js_runtime", QStringLiteral("load addon (new runtime, thread, polyfills)"), loadMs,
             "ms", QStringLiteral("bare QuickJS: new runtime+context, eval"), bareLoadMs);
  // `skipUs` is in microseconds and the row in milliseconds: 250 would print as 0.25. Both load
  // rows share one anchor.
  bench::row("js_runtime", QStringLiteral("load unchanged addon (hash skip)"), skipUs / 1e3, "ms",
             QStringLiteral("bare QuickJS: new runtime+context, eval"), bareLoadMs);
  bench::row("js_runtime", QStringLiteral("callMethod round trip (20 records, goal 1.5x)"), callUs,
             "us", QStringLiteral("bare QuickJS: call, settle, JSON.stringify"), bareCallUs);
}

// Both repositories live in one runtime object, so the figure shows how far a busy script holds up
// its neighbour. The spinning measurement comes first and the quiet one after the spinner is
// dropped.
void callBesideASpinner() {
  JsAddonRuntime rt;
  JsAddonRuntime::Timeouts t;
  t.entryMs = 120000;  // spins through the whole measurement
  rt.setTimeouts(t);
  test::runTask(rt.loadAddonCode(QStringLiteral("honest"), kStreams));
  test::runTask(rt.loadAddonCode(QStringLiteral("spinner"),
                                 QStringLiteral("module.exports = { spin: function () { for (;;) "
                                                "{} } };")));
  roundTripUs(rt, QStringLiteral("honest"), 50);
  // Cleared whenever the spin call ends, for whatever reason, so it still being true afterwards
  // proves that the call was pending throughout.
  bool spinning = true;
  auto spin = [&]() -> QCoro::Task<void> {
    co_await rt.callMethod(QStringLiteral("spinner"), QStringLiteral("spin"), {},
                           std::chrono::milliseconds(120000));
    spinning = false;
  };
  // A QCoro task starts running when it is created, so the spin call is issued here without being
  // awaited.
  auto spinner = spin();
  // Runs the event loop for 100 ms so that the endless loop is under way before timing starts.
  QTest::qWait(100);
  const double besideUs = roundTripUs(rt, QStringLiteral("honest"), 1000);
  if (!spinning) bench::fail(QStringLiteral("the spinner stopped before the measurement ended"));
  // Must come before the second measurement, which is the anchor with nothing spinning.
  test::runTask(rt.dropRepo(QStringLiteral("spinner")));
  const double aloneUs = roundTripUs(rt, QStringLiteral("honest"), 1000);
  bench::row("js_runtime", QStringLiteral("round trip while another repository spins (goal 2x)"),
             besideUs, "us", QStringLiteral("the same call, nothing spinning"), aloneUs);
}

// The longest stall of the UI thread from `start` until `done` holds, and
// for 300 ms after `discard`; what `prepare` makes is not counted.
qint64 longestStall(const std::function<void()>& prepare, const std::function<void()>& start,
                    const std::function<bool()>& done, const std::function<void()>& discard) {
  // The page is built and left to settle for 500 ms before the frame watcher exists, so its
  // creation cannot count as a stall.
  prepare();
  test::runLoopFor(500);
  test::FrameGaps frames;
  start();
  if (!test::runLoopUntil(done, 120000)) bench::fail(QStringLiteral("the rows never filled"));
  // Keeps watching after `done` holds, to catch work that filling the rows has put off to later
  // frames.
  test::runLoopFor(300);
  discard();
  test::runLoopFor(300);
  return frames.worst();
}

// Installs two repositories from scripts held in memory, shows the real search page and types a
// query. The same stall measurement is then made on a plain list.
void hugeAnswerOnScreen() {
  test::TempStore temp;
  test::MemorySecretStore secrets;
  RepoManager manager(&temp.storage());
  manager.secrets = &secrets;
  // Stands in for clearing a repository's cache with a task that does nothing.
  manager.clearRepoCache = [](QString) -> QCoro::Task<void> { co_return; };
  test::runTask(manager.init());
  auto install = [&](const char* id, const char* name, const QString& code) {
    RepoLoadResult r;
    r.manifest = RepoManifest::fromJson(QVariantMap{{"id", id}, {"name", name}});
    r.jsCode = code;
    test::runTask(manager.commitInstall(r));
  };
  install("huge", "Enorme",
          QStringLiteral("module.exports = { search: function (q) { var out = [];\n"
                         "  for (var i = 0; i < 50000; i++) out.push({ id: 'h' + i, title: q + ' "
                         "' + i,\n"
                         "    type: 'movie', year: "
                         "'2001' });\n"
                         "  return out; } };"));
  install("small", "Pequeño",
          QStringLiteral(
              "module.exports = { search: function (q) { return [{ id: 's1', title: q }]; } };"));
  LibraryService library(&temp.storage());
  test::runTask(library.init());
  Services::instance().publish(&manager, &library, nullptr, nullptr, nullptr,
                               &UiScaleService::instance());
  test::QmlHost host(QSize(1280, 900));
  if (!host.ready()) bench::fail(QStringLiteral("no window"));

  // Becomes null once the page is deleted. `search` is a raw pointer and does not, so `filled`
  // must not run after the discard; `longestStall` calls it only before.
  QPointer<QObject> page;
  LauncherSearchController* search = nullptr;
  // Wants both the 50 000 rows and the single one, and counts a missing controller or row model as
  // not filled yet.
  auto filled = [&]() {
    const SearchItemModel* huge =
        search ? search->rows()->itemsOf(QStringLiteral("huge")) : nullptr;
    const SearchItemModel* small =
        search ? search->rows()->itemsOf(QStringLiteral("small")) : nullptr;
    return huge && small && huge->rowCount() == 50000 && small->rowCount() == 1;
  };
  const qint64 ownMs = longestStall(
      [&]() {
        page = host.show(QStringLiteral("launcher/LauncherSearchPage.qml"));
        search = page ? page->property("controller").value<LauncherSearchController*>() : nullptr;
        if (!search) bench::fail(QStringLiteral("no search page"));
      },
      [&]() { search->textEdited(QStringLiteral("peli")); }, filled, [&]() { delete page; });

  QTemporaryDir dir;
  const QString bareQml = dir.filePath(QStringLiteral("Bare.qml"));
  QFile file(bareQml);
  if (!file.open(QIODevice::WriteOnly)) bench::fail(QStringLiteral("no temporary folder"));
  file.write(
      "import QtQuick\n"
      "ListView {\n"
      "  property int n: 0\n"
      "  orientation: ListView.Horizontal\n"
      "  model: n\n"
      "  delegate: Item {\n"
      "    required property int index\n"
      "    width: 120; height: 200\n"
      "    Rectangle { width: 120; height: 160; radius: 8; color: '#10131A' }\n"
      "    Text { y: 165; width: 120; elide: Text.ElideRight; text: 'Peli ' + parent.index }\n"
      "  }\n"
      "}\n");
  // Closing flushes the buffered text, so the QML engine finds the whole file when it loads it.
  file.close();
  QPointer<QObject> bare;
  // The list is created with `n` at 0 and gets its 50 000 rows in the start step, so only filling
  // and destroying it are measured, as for the page.
  const qint64 bareMs = longestStall(
      [&]() {
        bare = host.show(QUrl::fromLocalFile(bareQml).toString());
        if (!bare) bench::fail(QStringLiteral("the bare list did not load"));
      },
      [&]() { bare->setProperty("n", 50000); },
      [&]() { return bare && bare->property("count").toInt() == 50000; }, [&]() { delete bare; });

  bench::row("js_runtime",
             QStringLiteral("longest UI stall: 50 000 results shown, tab left (goal 50 ms)"),
             double(ownMs), "ms", QStringLiteral("bare ListView of 50 000, then destroyed"),
             double(bareMs));
}

}  // namespace

int main(int argc, char** argv) {
  // A full `QApplication` is needed because the last measurement opens a window; the earlier ones
  // use its event loop.
  QApplication app(argc, argv);
  bench::useInstalledAssets({"js/polyfills.js"});
  bench::failOnErrorLines();
  loadAndCall();
  callBesideASpinner();
  hugeAnswerOnScreen();
  return 0;
}
