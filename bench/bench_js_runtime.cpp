// Cost of loading an addon script and of one callMethod round trip, each
// beside bare QuickJS (the same static library) evaluating the same script
// and making the same call, in the same run.
#include "bench_support.h"
#include "data/services/js_addon_runtime.h"
#include "support/run_task.h"

#include <quickjs.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace zeb;

namespace {

// Bare QuickJS: a fresh runtime and context per script, the call's promise
// settled by running the job queue, its result as JSON text.
struct Bare {
  JSRuntime* rt = JS_NewRuntime();
  JSContext* ctx = JS_NewContext(rt);
  ~Bare() {
    JS_FreeContext(ctx);
    JS_FreeRuntime(rt);
  }
  bool eval(const QByteArray& code) {
    JSValue v = JS_Eval(ctx, code.constData(), size_t(code.size()), "<bench>", JS_EVAL_TYPE_GLOBAL);
    const bool ok = !JS_IsException(v);
    JS_FreeValue(ctx, v);
    JSContext* job = nullptr;
    while (JS_ExecutePendingJob(rt, &job) > 0) {
    }
    return ok;
  }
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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bench::useInstalledAssets({"js/polyfills.js"});
  bench::failOnErrorLines();
  const int rounds = 200;
  const QString body = QStringLiteral(
      "var items = [];\n"
      "for (var i = 0; i < 200; i++) items.push({ name: 'Stream ' + i, url: 'https://example.com/' "
      "+ i });\n"
      "module.exports = { getStreams: async function (type, id) {\n"
      "  return items.slice(0, 20).map(function (s) { return Object.assign({ id: id }, s); }); } "
      "};\n");

  JsAddonRuntime rt;
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < rounds; ++i)
    test::runTask(
        rt.loadAddonCode(QStringLiteral("bench%1").arg(i), body + QStringLiteral("//%1").arg(i)));
  const double loadMs = double(clock.nsecsElapsed()) / 1e6 / rounds;

  test::runTask(rt.loadAddonCode(QStringLiteral("repo"), body));
  clock.restart();
  for (int i = 0; i < rounds; ++i) test::runTask(rt.loadAddonCode(QStringLiteral("repo"), body));
  const double skipUs = double(clock.nsecsElapsed()) / 1e3 / rounds;

  clock.restart();
  QVariantList args;
  args << QStringLiteral("movie") << QStringLiteral("tt0000001");
  QVariant result;
  for (int i = 0; i < rounds; ++i)
    result =
        test::runTask(rt.callMethod(QStringLiteral("repo"), QStringLiteral("getStreams"), args));
  const double callUs = double(clock.nsecsElapsed()) / 1e3 / rounds;
  if (result.toList().size() != 20) bench::fail(QStringLiteral("callMethod gave no streams"));

  // The same work on bare QuickJS.
  const QByteArray bareBody = "var module = { exports: {} };\n" + body.toUtf8();
  clock.restart();
  for (int i = 0; i < rounds; ++i) {
    Bare b;
    if (!b.eval(bareBody + "//" + QByteArray::number(i)))
      bench::fail(QStringLiteral("bare QuickJS script failed"));
  }
  const double bareLoadMs = double(clock.nsecsElapsed()) / 1e6 / rounds;
  Bare bare;
  if (!bare.eval(bareBody)) bench::fail(QStringLiteral("bare QuickJS script failed"));
  const QByteArray call =
      "module.exports.getStreams('movie', 'tt0000001').then(function (r) { globalThis.out = "
      "JSON.stringify(r); });";
  clock.restart();
  for (int i = 0; i < rounds; ++i) bare.eval(call);
  const double bareCallUs = double(clock.nsecsElapsed()) / 1e3 / rounds;
  if (!bare.global("out").contains("Stream 19"))
    bench::fail(QStringLiteral("bare QuickJS call gave nothing"));

  bench::row("js_runtime", QStringLiteral("load addon (new context, polyfills included)"), loadMs,
             "ms", QStringLiteral("bare QuickJS: new runtime+context, eval"), bareLoadMs);
  bench::row("js_runtime", QStringLiteral("load unchanged addon (hash skip)"), skipUs / 1e3, "ms",
             QStringLiteral("bare QuickJS: new runtime+context, eval"), bareLoadMs);
  bench::row("js_runtime", QStringLiteral("callMethod round trip (20 records)"), callUs, "us",
             QStringLiteral("bare QuickJS: call, settle, JSON.stringify"), bareCallUs);
  return 0;
}
