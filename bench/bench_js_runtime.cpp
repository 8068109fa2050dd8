// Cost of loading an addon script and of one callMethod round trip.
#include "data/services/js_addon_runtime.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace zeb;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = 200;
  const QString body = QStringLiteral(
      "var items = [];\n"
      "for (var i = 0; i < 200; i++) items.push({ name: 'Stream ' + i, url: 'https://example.com/' + i });\n"
      "module.exports = { getStreams: async function (type, id) {\n"
      "  return items.slice(0, 20).map(function (s) { return Object.assign({ id: id }, s); }); } };\n");

  JsAddonRuntime rt;
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < rounds; ++i)
    test::runTask(rt.loadAddonCode(QStringLiteral("bench%1").arg(i), body + QStringLiteral("//%1").arg(i)));
  const double loadMs = double(clock.nsecsElapsed()) / 1e6 / rounds;

  test::runTask(rt.loadAddonCode(QStringLiteral("repo"), body));
  clock.restart();
  for (int i = 0; i < rounds; ++i)
    test::runTask(rt.loadAddonCode(QStringLiteral("repo"), body));
  const double skipUs = double(clock.nsecsElapsed()) / 1e3 / rounds;

  clock.restart();
  QVariantList args;
  args << QStringLiteral("movie") << QStringLiteral("tt0000001");
  for (int i = 0; i < rounds; ++i)
    test::runTask(rt.callMethod(QStringLiteral("repo"), QStringLiteral("getStreams"), args));
  const double callUs = double(clock.nsecsElapsed()) / 1e3 / rounds;

  std::printf("load addon (new repository context, polyfills included): %.3f ms\n", loadMs);
  std::printf("load unchanged addon (hash skip): %.1f us\n", skipUs);
  std::printf("callMethod round trip (20 records): %.1f us\n", callUs);
  return 0;
}
