// The real program with six installed repositories, driven as a user would:
// each repository opened from the launcher in turn, its tabs clicked through,
// its home scrolled, a title's details opened (a raised title holding colour
// emoji) and back, ten rounds. The program runs with the address sanitizer's
// runtime preloaded (or built with it, in `make test-asan`), so a write past
// a heap block anywhere in the process ends it with a report.
#include "core/json/json.h"
#include "data/services/repo_manager.h"
#include "support/http_test_server.h"
#include "support/program_store.h"
#include "support/program_window.h"
#include "support/run_task.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;
using namespace zeb::test;

namespace {

constexpr int kRounds = 10;
constexpr int kPaceMs = 600;

// Every answer comes from the test server (POST /<method>, the repository's
// id in the body), so the test sees which screens asked.
const char* const kAddon = R"JS(
function ask(method, args) {
  var cfg = globalThis.__orvaneConfig.current;
  return fetch(cfg.base + '/' + method, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ repo: cfg.repo, args: args })
  }).then(function (r) { if (r.status !== 200) throw new Error('sin ' + method); return r.json(); });
}
function relay(method) {
  return function () { return ask(method, Array.prototype.slice.call(arguments)); };
}
module.exports = {
  getHome: relay('getHome'), getCatalog: relay('getCatalog'), getMeta: relay('getMeta'),
  search: relay('search')
};
)JS";

QVariantList titles(const QString& prefix) {
  QVariantList l;
  for (int i = 1; i <= 12; ++i)
    l << QVariantMap{
        {"id", QStringLiteral("%1-%2").arg(prefix).arg(i)},
        {"title", QStringLiteral("%1Título %2 %3").arg(i % 3 ? "" : "🎬 ").arg(i).arg(prefix)},
        {"type", "movie"},
        {"year", "2024"},
        {"overview", QStringLiteral("Resumen %1 😀").arg(i)}};
  return l;
}

HttpTestResponse answer(const QByteArray& method, const QVariantMap& body) {
  QVariant out;
  if (method == "getHome") {
    QVariantList rows;
    for (int r = 1; r <= 4; ++r)
      rows << QVariantMap{{"id", QStringLiteral("r%1").arg(r)},
                          {"title", QStringLiteral("Fila %1 ⭐").arg(r)},
                          {"catalogId", QStringLiteral("c%1").arg(r)}};
    out = QVariantMap{{"rows", rows}};
  } else if (method == "getCatalog" || method == "search") {
    out = QVariantMap{{"items", titles(body.value("args").toList().value(0).toString())},
                      {"hasMore", false}};
  } else if (method == "getMeta") {
    const QString id = body.value("args").toList().value(0).toString();
    out = QVariantMap{{"id", id},
                      {"title", QStringLiteral("Detalle %1 🎬🍿").arg(id)},
                      {"type", "movie"},
                      {"year", "2024"},
                      {"overview", "Una historia 😀"}};
  } else {
    return HttpTestResponse::text("{}", 404);
  }
  return HttpTestResponse::text(json::write(out));
}

bool xdo(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  return p.waitForFinished(10000) && p.exitCode() == 0;
}

}  // namespace

class TestRepoRounds : public QObject {
  Q_OBJECT

  HttpTestServer server_;
  QTemporaryDir home_;
  QProcess app_;
  QString output_;
  WindowGeometry g_;
  QMap<QString, int> details_;  // getMeta calls per repository

  // Six repositories named alike, so their tabs sit at the same places.
  void prepareStore() {
    const QString file = home_.path() + QStringLiteral("/.config/Vorlanex/ZEB Nimo/store.json");
    QVERIFY(writeProgramStore(file, [this](RepoManager& manager, KeyValueStore&) {
      for (const char* letter : {"a", "b", "c", "d", "e", "f"}) {
        const QString id = QStringLiteral("rondas.") + letter;
        RepoLoadResult r;
        r.manifest = RepoManifest::fromJson(
            {{"id", id},
             {"name", QStringLiteral("Repositorio ") + QString::fromLatin1(letter).toUpper()},
             {"version", "1.0"},
             {"description", "Catálogo de prueba"},
             {"tabs", QStringList{"home", "discover", "search", "library", "settings"}}});
        r.jsCode = QString::fromUtf8(kAddon);
        r.sourceUrl = server_.url(QStringLiteral("/manifest.json")).toString();
        runTask(manager.commitInstall(r));
        runTask(manager.saveUserConfig(id, {{"base", server_.base()}, {"repo", id}}));
      }
    }));
  }

  bool alive() const { return app_.state() == QProcess::Running; }

  // The sanitizer's report, or the end of the output.
  QString report() {
    output_ += QString::fromUtf8(app_.readAll());
    return sanitizerReport(output_);
  }

  // At a point of the window.
  bool click(int x, int y) {
    return xdo({"mousemove", QString::number(g_.x + x), QString::number(g_.y + y), "click", "1"});
  }
  void pace(int ms = kPaceMs) { QTest::qWait(ms); }

  // The launcher's sidebar marks its selected tab in dark red (one pixel
  // read off the screen: a whole screenshot takes too long to poll).
  bool launcherShown() {
    QProcess p;
    p.start(QStringLiteral("import"),
            {"-window", "root", "-crop", QStringLiteral("1x1+%1+%2").arg(g_.x + 30).arg(g_.y + 132),
             "-depth", "8", "+repage", "txt:-"});
    if (!p.waitForFinished(10000)) return false;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QColor c(out.mid(out.lastIndexOf(QLatin1Char('#')), 7));
    return c.isValid() && c.red() > c.green() + 20 && c.red() > c.blue() + 20;
  }
  bool waitFor(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
      if (deadline.hasExpired() || !alive()) return false;
      QTest::qWait(100);
    }
    return true;
  }
  int detailsCalls() const {
    int n = 0;
    for (int v : details_) n += v;
    return n;
  }

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    QVERIFY(server_.listen());
    server_.setHandler([this](const HttpTestRequest& r) {
      const QByteArray method = r.path.mid(1);
      const QVariantMap body = json::parse(r.body).value_or(QVariant()).toMap();
      if (method == "getMeta") ++details_[body.value("repo").toString()];
      return answer(method, body);
    });
    prepareStore();
    // From a private copy of the installation.
    startSanitizedProgram(app_, home_.path());
    QVERIFY(app_.waitForStarted());
    QImage shot;
    QVERIFY2(waitForFrame(home_.path(), g_, shot), qPrintable(report()));
    QVERIFY2(waitFor([this] { return launcherShown(); }, 30000), qPrintable(report()));
  }

  void cleanupTestCase() {
    if (app_.state() == QProcess::NotRunning) return;
    app_.terminate();
    if (!app_.waitForFinished(10000)) app_.kill();
    app_.waitForFinished(5000);
  }

  // One round a row: the program lives on from one to the next.
  void roundOverEveryRepository_data() {
    QTest::addColumn<int>("round");
    for (int round = 1; round <= kRounds; ++round) QTest::addRow("round %d", round) << round;
  }
  void roundOverEveryRepository() {
    QFETCH(int, round);
    QVERIFY2(alive(), qPrintable(report()));
    // The launcher's cards, most used first: with every repository opened as
    // often as the others, in the order of their names.
    const QList<QPoint> cards{{373, 290},  {622, 290}, {871, 290},
                              {1120, 290}, {373, 600}, {622, 600}};
    // Discover, library, search, settings and home of the repository's bar.
    const QList<QPoint> tabs{{363, 64}, {460, 64}, {1152, 68}, {1228, 68}, {280, 64}};
    for (int card = 0; card < cards.size(); ++card) {
      const QString where = QStringLiteral("round %1, card %2").arg(round).arg(card + 1);
      QVERIFY2(click(cards[card].x(), cards[card].y()), qPrintable(where));
      QVERIFY2(waitFor([this] { return !launcherShown(); }, 20000),
               qPrintable(where + ": no repository opened\n" + report()));
      pace(2 * kPaceMs);
      for (const QPoint& t : tabs) {
        QVERIFY(click(t.x(), t.y()));
        pace();
      }
      QVERIFY(xdo({"mousemove", QString::number(g_.x + 640), QString::number(g_.y + 450), "click",
                   "--repeat", "3", "5"}));
      pace();
      QVERIFY(xdo({"click", "--repeat", "3", "4"}));
      pace();
      // The home's first title opens its details; a click that came before
      // the home was drawn is repeated.
      const int before = detailsCalls();
      bool opened = false;
      for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        QVERIFY(click(373, 290));
        opened = waitFor([&] { return detailsCalls() > before; }, 5000);
      }
      QVERIFY2(opened, qPrintable(where + ": no details\n" + report()));
      pace(2 * kPaceMs);
      QVERIFY(xdo({"key", "Escape"}));
      pace();
      // The shell's back arrow; a back request that came while a page was
      // still arriving is made again.
      QVERIFY(click(52, 68));
      bool back = waitFor([this] { return launcherShown(); }, 5000);
      for (int attempt = 0; attempt < 4 && !back && alive(); ++attempt) {
        QVERIFY(xdo({"key", "Escape"}));
        back = waitFor([this] { return launcherShown(); }, 5000);
      }
      QVERIFY2(back, qPrintable(where + ": the launcher did not come back\n" + report()));
      pace();
    }
  }

  void everyRepositoryShowedItsDetailsEveryRound() {
    QVERIFY2(alive(), qPrintable(report()));
    QCOMPARE(details_.size(), 6);
    for (auto it = details_.cbegin(); it != details_.cend(); ++it)
      QVERIFY2(it.value() >= kRounds, qPrintable(it.key()));
    QVERIFY2(!report().contains("AddressSanitizer"), qPrintable(report()));
  }
};

QTEST_GUILESS_MAIN(TestRepoRounds)
#include "tst_gui_repo_rounds.moc"
