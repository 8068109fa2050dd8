// The real program walked as a user walks it, through real input (presses at
// positions on the screen, the wheel, keys), against a small world of its own
// on loopback: an addon whose home has a hero and six rows of pictures, a
// discover grid, news, films (one MP4 with an intro and credits) and a series
// of two seasons (HLS). After every step it checks what must always hold:
// - one input, one effect: a press pushes at most one page, changes one tab,
//   opens or closes one layer, and nothing under an item drawn over a page
//   gets the press;
// - Escape and the title bar's back close exactly the topmost layer;
// - a transient message leaves after its time, never outlives the page it
//   showed on, and never sits where another one sits;
// - a page left and shown again keeps its scroll position;
// - no QML warning or error in the program's log.
// Where things are comes from the program's test probe (main/test_probe.h).
// The program runs with the address sanitizer's runtime preloaded (or built
// with it, in `make test-asan`).
#include "core/json/json.h"
#include "data/services/repo_manager.h"
#include "platform/video/test_media.h"
#include "support/http_test_server.h"
#include "support/png_image.h"
#include "support/program_probe.h"
#include "support/program_store.h"
#include "support/program_window.h"
#include "support/run_task.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

using namespace zeb;
using namespace zeb::test;

namespace {

const QString kRepoId = QStringLiteral("paseos.mundo");

// Everything from the script itself but the pictures and the streams, which
// the test server hands out (its address is known once a call runs). The
// first row becomes the home's hero, a banner stands among the rows of
// posters, and the series opens the first of them.
const char* const kAddon = R"JS(
function base() { return globalThis.__orvaneConfig.current.base; }
function pic(name) { return base() + '/pic/' + name + '.png'; }
var colours = ['rojo', 'verde', 'azul', 'ambar', 'violeta', 'cian'];
function film(id, title, n) {
  return { id: id, title: title, type: 'movie', year: '2024', poster: pic(colours[n % 6]),
           backdrop: pic('fondo'), overview: 'Una película para pasear' };
}
function series() {
  return { id: 'serie', title: 'Serie de paseo', type: 'series', year: '2023',
           poster: pic('cian'), backdrop: pic('fondo'), overview: 'Dos temporadas' };
}
function rowItems(catalogId) {
  var out = catalogId === 'c1' ? [series()] : [];
  for (var i = 1; i <= 12; i++) out.push(film(catalogId + '-' + i, 'Película ' + catalogId + '.' + i, i));
  return out;
}
function hero() {
  return [film('h1', 'Estreno uno', 0), film('h2', 'Estreno dos', 1), film('h3', 'Estreno tres', 2)];
}
function episodes(season) {
  var out = [];
  for (var e = 1; e <= 4; e++) out.push({ number: e, title: 'Capítulo ' + season + '.' + e });
  return out;
}
module.exports = {
  getHome: function () {
    var rows = [{ id: 'r0', title: 'Destacado', catalogId: 'c0' }];
    for (var r = 1; r <= 6; r++) rows.push({ id: 'r' + r, title: 'Fila ' + r, catalogId: 'c' + r });
    rows.splice(5, 0, { id: 'especial', title: 'Especial', type: 'banner', banner: pic('fondo'),
                        catalogId: 'c9' });
    return Promise.resolve({ rows: rows });
  },
  getCatalog: function (catalogId) {
    return Promise.resolve({ items: catalogId === 'c0' ? hero() : rowItems(catalogId), hasMore: false });
  },
  getDiscoverFilters: function () { return Promise.resolve([]); },
  getDiscover: function () {
    var out = [];
    for (var i = 1; i <= 40; i++) out.push(film('d' + i, 'Descubre ' + i, i));
    return Promise.resolve({ items: out, hasMore: false });
  },
  getMeta: function (id) {
    if (id === 'serie')
      return Promise.resolve(Object.assign(series(), {
        seasons: [{ number: 1, episodes: episodes(1) }, { number: 2, episodes: episodes(2) }] }));
    return Promise.resolve(film(id, 'Película ' + id, id.length));
  },
  getStreams: function (id) {
    if (id.indexOf('serie') === 0)
      return Promise.resolve([{ name: 'Servidor HLS', language: 'es', url: base() + '/hls/index.m3u8' }]);
    return Promise.resolve([{ name: 'Servidor 1', language: 'es', url: base() + '/film.mp4',
                              segments: { intro: [0, 60], outro: [200, 290] } }]);
  },
  getNews: function () {
    return Promise.resolve([film('n1', 'Novedad uno', 3), film('n2', 'Novedad dos', 4)]);
  },
  search: function () { return Promise.resolve({ items: hero(), hasMore: false }); }
};
)JS";

// Transient messages: how long each shows, and whether it belongs to the
// frame (over every page) rather than to the page that showed it.
struct TransientKind {
  const char* name;
  int showsMs;
  bool frame;
};
const TransientKind kTransients[] = {
    {"partyToast", 4000, false},       {"hud", 1500, false},
    {"launcherNotice", 3000, false},   {"downloadsNotice", 4000, false},
    {"repoConfigNotice", 4000, false}, {"updateNotice", 3000, true},
    {"storeNotice", 10000, true}};
// A message that never leaves is caught whatever the margin; a loaded
// machine may run a timer seconds late.
constexpr int kLateMs = 10000;

// Of the top page's controller: what a step may change (the shell's and the
// launcher's tab, the details page's episode browser, the player's panel,
// help and playback) and what the test waits for.
const QStringList kEffectProps = {"selectedId",     "currentTab",        "browsing",
                                  "commands.panel", "commands.showHelp", "playback.playing"};
const QStringList kProps =
    kEffectProps + QStringList{"playback.started", "episodes.skipMode", "commands.showControls",
                               "home.loading", "home.revealing"};

// The player's skip modes and panels, as the controller numbers them.
constexpr int kSkipNone = 0, kSkipIntro = 1, kSkipOutro = 2;
constexpr int kPanelNone = 0;

QString text(const QJsonValue& v) {
  if (v.isBool()) return v.toBool() ? "true" : "false";
  if (v.isDouble()) return QString::number(v.toDouble());
  return v.toString();
}

QStringList strings(const QJsonValue& v) {
  QStringList out;
  for (const QJsonValue& e : v.toArray()) out << e.toString();
  return out;
}

QPointF centre(const QRectF& r) { return r.center(); }

}  // namespace

class TestJourneys : public QObject {
  Q_OBJECT

  HttpTestServer server_;
  QTemporaryDir media_;
  QTemporaryDir home_;
  QProcess app_;
  std::unique_ptr<ProgramProbe> probe_;
  WindowGeometry g_;
  QString output_;
  qsizetype scanned_ = 0;  // of the output, read for QML warnings
  QString failure_;        // the first invariant broken
  int moves_ = 0;

  struct Shown {
    QElapsedTimer since;
    QString pages;
    int showsMs = 0;
    bool frame = false;
  };
  QHash<QString, Shown> shown_;       // a transient's name, text and page → first seen
  QHash<QString, QJsonObject> left_;  // a page → its scroll positions when it was left

  // --- the program ---------------------------------------------------------

  bool alive() const { return app_.state() == QProcess::Running; }
  QString report() {
    output_ += QString::fromUtf8(app_.readAll());
    return sanitizerReport(output_);
  }

  QJsonObject state() {
    QJsonArray transients, props;
    for (const TransientKind& k : kTransients) transients << k.name;
    for (const QString& p : kProps) props << p;
    return probe_->ask({{"op", "state"}, {"transients", transients}, {"props", props}});
  }
  static QJsonObject props(const QJsonObject& s) { return s["props"].toObject(); }
  static QStringList pages(const QJsonObject& s) { return strings(s["pages"]); }

  // The page shown, down to the shell's tab and the episode browser.
  static QString pageKey(const QJsonObject& s) {
    const QJsonObject p = props(s);
    return pages(s).join('/') + '#' + text(p["selectedId"]) + text(p["currentTab"]) +
           (p["browsing"].toBool() ? "/episodes" : "");
  }

  // What Escape closes, one at a time from the end: the pages over the
  // first, the top page's own layers, the open sheets and dialogs.
  static QStringList layers(const QJsonObject& s) {
    QStringList out;
    const QStringList p = pages(s);
    for (int i = 1; i < p.size(); ++i) out << "page " + p[i];
    const QJsonObject c = props(s);
    if (c["browsing"].toBool()) out << "episodes";
    if (c["commands.panel"].toInt() != kPanelNone) out << "panel";
    if (c["commands.showHelp"].toBool()) out << "help";
    for (const QString& popup : strings(s["popups"])) out << "popup " + popup;
    return out;
  }

  // What changed between two states, in words.
  static QStringList effects(const QJsonObject& a, const QJsonObject& b,
                             const QStringList& ignored = {}) {
    QStringList out;
    const QStringList pa = pages(a), pb = pages(b);
    if (pb.size() == pa.size() + 1 && pb.mid(0, pa.size()) == pa)
      out << "push " + pb.last();
    else if (pa.size() == pb.size() + 1 && pa.mid(0, pb.size()) == pb)
      out << "pop";
    else if (pa != pb)
      out << "pages " + pb.join('/');
    const QStringList oa = strings(a["popups"]), ob = strings(b["popups"]);
    for (const QString& n : ob)
      if (!oa.contains(n)) out << "open " + n;
    for (const QString& n : oa)
      if (!ob.contains(n)) out << "close " + n;
    if (pa == pb) {
      const QJsonObject ca = props(a), cb = props(b);
      for (const QString& k : kEffectProps)
        if (!ignored.contains(k) && ca.contains(k) && cb.contains(k) && ca[k] != cb[k])
          out << k + "=" + text(cb[k]);
    }
    return out;
  }

  static bool settled(const QJsonObject& s) { return !s["busy"].toBool() && !s["moving"].toBool(); }

  bool waitFor(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
      if (deadline.hasExpired() || !alive()) return false;
      QTest::qWait(50);
    }
    return true;
  }
  // A state that satisfies `done`, or an empty one.
  QJsonObject waitForState(const std::function<bool(const QJsonObject&)>& done, int ms = 20000) {
    QJsonObject s;
    waitFor(
        [&] {
          s = state();
          return !s.isEmpty() && done(s);
        },
        ms);
    return !s.isEmpty() && done(s) ? s : QJsonObject();
  }

  // --- input ---------------------------------------------------------------

  // One real input: xdotool's arguments and the events the window gets.
  struct Input {
    QStringList xdo;
    int releases = 0, keys = 0, wheels = 0;
  };
  Input click(QPointF p) {
    return {{"mousemove", QString::number(g_.x + qRound(p.x())),
             QString::number(g_.y + qRound(p.y())), "click", "1"},
            1};
  }
  static Input key(const QString& name) { return {{"key", name}, 0, 1}; }
  Input wheel(QPointF p, int notches, bool down) {
    return {
        {"mousemove", QString::number(g_.x + qRound(p.x())), QString::number(g_.y + qRound(p.y())),
         "click", "--repeat", QString::number(notches), "--delay", "30", down ? "5" : "4"},
        0,
        0,
        notches};
  }
  bool moveTo(QPointF p) {
    return xdo({"mousemove", QString::number(g_.x + qRound(p.x())),
                QString::number(g_.y + qRound(p.y()))});
  }

  // The first shown item of that name, waited for.
  std::optional<ShownItem> item(const QString& name, int ms = 20000, bool prefix = false) {
    std::optional<ShownItem> found;
    waitFor(
        [&] {
          const QList<ShownItem> items = probe_->find(name, prefix);
          if (!items.isEmpty()) found = items.first();
          return found.has_value();
        },
        ms);
    return found;
  }

  // --- steps ---------------------------------------------------------------

  bool fail(const QString& where, const QString& what, const QJsonObject& s = {}) {
    failure_ = where + ": " + what;
    if (!s.isEmpty())
      failure_ +=
          "\n  state: " + QString::fromUtf8(QJsonDocument(s).toJson(QJsonDocument::Compact));
    failure_ += "\n" + report().right(3000);
    return false;
  }

  // Sends `input`, waits until the window has it, for `expected` to show and
  // the page to come to rest, then checks that exactly `expected` happened
  // (`ignored` controller values may change too) and that every invariant holds.
  bool act(const QString& where, const Input& input, const QStringList& expected,
           const QStringList& ignored = {}) {
    const QJsonObject before = state();
    if (before.isEmpty()) return fail(where, "the program does not answer");
    const QJsonObject had = before["inputs"].toObject();
    if (!xdo(input.xdo)) return fail(where, "xdotool " + input.xdo.join(' '));
    QJsonObject after = waitForState([&](const QJsonObject& s) {
      const QJsonObject got = s["inputs"].toObject();
      return got["releases"].toInt() >= had["releases"].toInt() + input.releases &&
             got["keys"].toInt() >= had["keys"].toInt() + input.keys &&
             got["wheels"].toInt() >= had["wheels"].toInt() + input.wheels;
    });
    if (after.isEmpty()) return fail(where, "the window never got " + input.xdo.join(' '), before);
    after = waitForState([&](const QJsonObject& s) {
      const QStringList seen = effects(before, s, ignored);
      for (const QString& e : expected)
        if (!seen.contains(e)) return false;
      return settled(s);
    });
    if (after.isEmpty()) {
      const QJsonObject now = state();
      return fail(where,
                  "expected " + expected.join(", ") + ", got " +
                      effects(before, now, ignored).join(", ") +
                      " (the last press was taken by \"" + now["pressedBy"].toString() + "\")",
                  before);
    }
    QStringList got = effects(before, after, ignored), want = expected;
    got.sort();
    want.sort();
    if (got != want)
      return fail(where,
                  "one input, one effect: expected [" + expected.join(", ") + "], got [" +
                      got.join(", ") + "]",
                  after);
    if (pageKey(before) != pageKey(after) && !before["scrolls"].toObject().isEmpty())
      left_[pageKey(before)] = before["scrolls"].toObject();
    return holds(where);
  }
  // A press on the middle of the first shown item of that name that nothing
  // named covers there.
  bool tap(const QString& where, const QString& name, const QStringList& expected,
           const QStringList& ignored = {}, bool prefix = false) {
    const std::optional<ShownItem> first = item(name, 20000, prefix);
    if (!first) return fail(where, name + " is not shown", state());
    if (waitForState(settled).isEmpty()) return fail(where, "nothing comes to rest", state());
    QPointF at = centre(first->rect);
    for (const ShownItem& i : probe_->find(name, prefix))
      if (probe_->at(centre(i.rect)).endsWith(i.name)) {
        at = centre(i.rect);
        break;
      }
    return act(where, click(at), expected, ignored);
  }

  // Escape or the title bar's back: exactly the topmost layer goes.
  bool back(const QString& where, bool titleBar = false) {
    const QJsonObject before = state();
    QStringList want = layers(before);
    if (want.isEmpty()) return fail(where, "nothing to close", before);
    want.removeLast();
    const QJsonObject had = before["inputs"].toObject();
    Input input = key("Escape");
    if (titleBar) {
      const std::optional<ShownItem> b = item("titleBarBack");
      if (!b) return fail(where, "no back in the title bar", before);
      input = click(centre(b->rect));
    }
    if (!xdo(input.xdo)) return fail(where, "xdotool");
    const QJsonObject after = waitForState([&](const QJsonObject& s) {
      const QJsonObject got = s["inputs"].toObject();
      const bool arrived = got["releases"].toInt() >= had["releases"].toInt() + input.releases &&
                           got["keys"].toInt() >= had["keys"].toInt() + input.keys;
      return arrived && layers(s) != layers(before) && settled(s);
    });
    const QString how = titleBar ? "the title bar's back" : "Escape";
    if (after.isEmpty())
      return fail(where, how + " closed nothing of " + layers(before).join(", "), before);
    if (layers(after) != want)
      return fail(where,
                  how + " left " + layers(after).join(", ") + " of " + layers(before).join(", "),
                  after);
    return holds(where);
  }

  // Every invariant that holds at any moment.
  bool holds(const QString& where) {
    if (!alive()) return fail(where, "the program has ended");
    const QJsonObject s = state();
    if (s.isEmpty()) return fail(where, "the program does not answer");

    // No QML warning or error.
    output_ += QString::fromUtf8(app_.readAll());
    static const QRegularExpression qml(
        QStringLiteral(R"(\.qml:\d+|QQml|^QML |Component is not ready)"));
    const qsizetype end = output_.lastIndexOf('\n') + 1;
    for (const QString& line : output_.mid(scanned_, end - scanned_).split('\n')) {
      if (qml.match(line).hasMatch()) return fail(where, "QML: " + line, s);
    }
    scanned_ = std::max(scanned_, end);

    // Transient messages.
    const QString now = pages(s).join('/');
    QSet<QString> present;
    const QJsonArray ts = s["transients"].toArray();
    for (int i = 0; i < ts.size(); ++i) {
      const QJsonObject t = ts[i].toObject();
      const QString id = t["name"].toString() + '|' + t["text"].toString() + '|' +
                         QString::number(t["page"].toInt());
      present << id;
      auto it = shown_.find(id);
      if (it == shown_.end()) {
        Shown first;
        first.since.start();
        first.pages = now;
        for (const TransientKind& k : kTransients)
          if (t["name"].toString() == QLatin1String(k.name)) {
            first.showsMs = k.showsMs;
            first.frame = k.frame;
          }
        it = shown_.insert(id, first);
      }
      if (it->since.elapsed() > it->showsMs + kLateMs)
        return fail(where,
                    QStringLiteral("\"%1\" still shows after %2 ms")
                        .arg(t["text"].toString())
                        .arg(it->since.elapsed()),
                    s);
      if (!it->frame && it->pages != now)
        return fail(where,
                    QStringLiteral("\"%1\" shown on %2 is still there on %3")
                        .arg(t["text"].toString(), it->pages, now),
                    s);
      const QRectF r(t["x"].toDouble(), t["y"].toDouble(), t["w"].toDouble(), t["h"].toDouble());
      for (int j = 0; j < i; ++j) {
        const QJsonObject o = ts[j].toObject();
        const QRectF q(o["x"].toDouble(), o["y"].toDouble(), o["w"].toDouble(), o["h"].toDouble());
        if (r.intersects(q))
          return fail(where,
                      QStringLiteral("\"%1\" and \"%2\" share a spot")
                          .arg(t["text"].toString(), o["text"].toString()),
                      s);
      }
    }
    for (auto it = shown_.begin(); it != shown_.end();)
      it = present.contains(it.key()) ? std::next(it) : shown_.erase(it);

    // A page shown again keeps its scroll; pages gone are forgotten.
    for (auto it = left_.begin(); it != left_.end();) {
      const QString path = it.key().section('#', 0, 0);
      it = now == path || now.startsWith(path + '/') ? std::next(it) : left_.erase(it);
    }
    const QString key = pageKey(s);
    if (left_.contains(key)) {
      const QJsonObject was = left_.take(key), is = s["scrolls"].toObject();
      for (auto it = was.begin(); it != was.end(); ++it)
        if (!is.contains(it.key()) || std::abs(is[it.key()].toDouble() - it.value().toDouble()) > 1)
          return fail(where,
                      QStringLiteral("%1 was left at %2, shown again at %3")
                          .arg(it.key(), text(it.value()), text(is[it.key()])),
                      s);
    }
    return true;
  }

  // Until every transient message has gone (each within its time).
  bool transientsLeave(const QString& where) {
    const bool gone = waitFor(
        [&] {
          const QJsonObject s = state();
          return holds(where) && !s.isEmpty() && s["transients"].toArray().isEmpty();
        },
        4000 + kLateMs + 10000);
    return gone || (failure_.isEmpty() ? fail(where, "a message never left", state()) : false);
  }

  // Back to the launcher, one layer at a time, the title bar's back for every other.
  bool toLauncher(const QString& where) {
    for (int i = 0; i < 10; ++i) {
      const QJsonObject s = state();
      if (layers(s).isEmpty()) return true;
      if (!back(where + QStringLiteral(", back %1").arg(i + 1), i % 2)) return false;
    }
    return fail(where, "never back at the launcher", state());
  }

  // A point inside `within` (inset) where an item whose name starts with one
  // of `under` lies below and none whose name starts with one of `notOn`;
  // the home is scrolled up a notch at a time until there is one.
  std::optional<QPointF> pointOver(const QString& where, const QRectF& within,
                                   const QStringList& under, const QStringList& notOn = {}) {
    const auto starts = [](const QStringList& names, const QStringList& prefixes) {
      for (const QString& n : names)
        for (const QString& p : prefixes)
          if (n.startsWith(p)) return true;
      return false;
    };
    for (int notch = 0; notch < 30; ++notch) {
      for (int i = 1; i <= 7; ++i) {
        const QPointF p(within.left() + within.width() * i / 8, within.center().y());
        const QStringList names = probe_->at(p);
        if (starts(names, under) && !starts(names, notOn)) return p;
      }
      if (!act(where + ", a notch up", wheel({640, 400}, 1, false), {})) return std::nullopt;
    }
    fail(where, "no card under " + QString::number(within.x()) + "," + QString::number(within.y()));
    return std::nullopt;
  }

  // The program's download records, as it saved them.
  QVariantList downloads() {
    QFile f(home_.path() + QStringLiteral("/.config/Vorlanex/ZEB Nimo/store.json"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QVariant v = json::parse(f.readAll()).value_or(QVariant()).toMap().value("nimo.downloads_v1");
    if (v.typeId() == QMetaType::QString)
      v = json::parse(v.toString().toUtf8()).value_or(QVariant());
    return v.toList();
  }
  // The id of the download running, if any.
  QString running() {
    for (const QVariant& r : downloads())
      if (r.toMap().value("status") == "downloading") return r.toMap().value("id").toString();
    return {};
  }
  QString status(const QString& id) {
    for (const QVariant& r : downloads())
      if (r.toMap().value("id") == id) return r.toMap().value("status").toString();
    return {};
  }

  void prepareStore() {
    const QString file = home_.path() + QStringLiteral("/.config/Vorlanex/ZEB Nimo/store.json");
    QVERIFY(writeProgramStore(file, [this](RepoManager& manager, KeyValueStore&) {
      RepoLoadResult r;
      r.manifest = RepoManifest::fromJson(
          {{"id", kRepoId},
           {"name", QStringLiteral("Paseos")},
           {"version", "1.0"},
           {"tabs", QStringList{"home", "discover", "search", "library", "settings"}}});
      r.jsCode = QString::fromUtf8(kAddon);
      r.sourceUrl = server_.url(QStringLiteral("/manifest.json")).toString();
      runTask(manager.commitInstall(r));
      runTask(manager.saveUserConfig(kRepoId, {{"base", server_.base()}}));
    }));
  }

  // A film's details from the home's first row of posters.
  bool openRepository(const QString& where) {
    if (!tap(where + ", the repository", "homeRepo_" + kRepoId, {"push repoMainHome"}))
      return false;
    const QJsonObject s = waitForState(
        [](const QJsonObject& s) {
          const QJsonObject p = props(s);
          return p.contains("home.loading") && !p["home.loading"].toBool() &&
                 !p["home.revealing"].toBool();
        },
        30000);
    return !s.isEmpty() || fail(where, "the home never finished", state());
  }

  // A film's player from the home's first row of posters, once it plays.
  bool openPlayer(const QString& where, const QString& card) {
    if (!openRepository(where) || !tap(where + ", a film", card, {"push detailsPage"}) ||
        !tap(where, "detailsPlay", {"push player-root"}, {"playback.playing"}))
      return false;
    return !waitForState([](const QJsonObject& s) { return props(s)["playback.playing"].toBool(); },
                         30000)
                .isEmpty() ||
           fail(where, "the film never played", state());
  }
  // The player's controls shown by a pointer movement (to `to`, or
  // somewhere else each time, so that the pointer moves), the dock whole.
  bool showControls(const QString& where, std::optional<QPointF> to = std::nullopt) {
    if (!moveTo(to.value_or(QPointF((++moves_ % 2) ? 600.0 : 680.0, 300))))
      return fail(where, "xdotool");
    const bool shown = !waitForState([](const QJsonObject& s) {
                          return props(s)["commands.showControls"].toBool();
                        }).isEmpty() &&
                       waitFor(
                           [&] {
                             const QList<ShownItem> dock = probe_->find("dock");
                             // Wholly: until its fade ends, the dock's guard
                             // takes a press as "show the controls".
                             return !dock.isEmpty() && dock.first().opacity >= 1.0;
                           },
                           20000);
    return shown || fail(where, "the controls never showed", state());
  }

  // A press on one of the player's bars' controls. The pointer is moved onto
  // it once the bars are wholly shown and the page is at rest, just before
  // the press: the controls hide a while after the pointer last moved, and
  // the questions before a press may take seconds on a loaded machine.
  bool chromeTap(const QString& where, const QString& name, const QStringList& expected) {
    if (!showControls(where)) return false;
    const std::optional<ShownItem> b = item(name);
    if (!b) return fail(where, name + " is not shown", state());
    if (waitForState(settled).isEmpty()) return fail(where, "nothing comes to rest", state());
    const QPointF at = centre(b->rect);
    if (!showControls(where, at)) return false;
    return act(where, click(at), expected);
  }

  // A skip card aimed at where it shows while the controls are hidden, and
  // pressed there once they have come back.
  bool skipCard(const QString& where, int mode, const QStringList& ignored) {
    const QJsonObject hidden = waitForState([mode](const QJsonObject& s) {
      return !props(s)["commands.showControls"].toBool() &&
             props(s)["episodes.skipMode"].toInt() == mode;
    });
    if (hidden.isEmpty()) return fail(where, "no card with the controls hidden", state());
    // Aimed at once the dock has faded out and the card has come to rest.
    std::optional<ShownItem> aimed;
    const bool still = waitFor(
        [&] {
          const std::optional<ShownItem> was = aimed;
          aimed = item("skipButton", 1000);
          return probe_->find("dock").isEmpty() && was && aimed && was->rect == aimed->rect;
        },
        20000);
    if (!still) return fail(where, "no skip card at rest", state());
    if (!showControls(where, centre(aimed->rect))) return false;
    // Under the pointer it grows a little, about its middle.
    const std::optional<ShownItem> now = item("skipButton");
    const QPointF from = centre(aimed->rect), to = now ? centre(now->rect) : QPointF(-1, -1);
    if ((to - from).manhattanLength() > 2)
      return fail(where, QStringLiteral("the card moved from %1,%2 to %3,%4 as the controls showed")
                             .arg(from.x())
                             .arg(from.y())
                             .arg(to.x())
                             .arg(to.y()));
    if (!act(where, click(centre(aimed->rect)), {}, ignored)) return false;
    return !waitForState([](const QJsonObject& s) {
              return props(s)["episodes.skipMode"].toInt() == kSkipNone;
            }).isEmpty() ||
           fail(where, "the card did not skip", state());
  }

  // The settings panel's "Crear sala Party", scrolled to.
  bool openRoomDialog(const QString& where) {
    if (!chromeTap(where + ", settings", "settingsButton", {"commands.panel=4"})) return false;
    for (int i = 0; i < 10 && probe_->find("partyRow").isEmpty(); ++i) {
      const std::optional<ShownItem> panel = item("panelBackground");
      if (!panel || !act(where + ", down the panel", wheel(centre(panel->rect), 3, true), {}))
        return false;
    }
    return tap(where, "partyRow", {"commands.panel=0", "open createPartyDialog"});
  }

  // A state once a transient message whose text holds `part` shows.
  QJsonObject waitForTransient(const QString& part) {
    return waitForState(
        [&](const QJsonObject& s) {
          for (const QJsonValue& t : s["transients"].toArray())
            if (t["text"].toString().contains(part)) return true;
          return false;
        },
        20000);
  }

  // Its only server and quality from the download sheet opened by `button`;
  // the sheet closes itself. With `then`, that item is pressed as soon as the
  // sheet starts to slide away, for `thenExpected` besides the sheet's close:
  // every other step waits for the window to come to rest, a user does not.
  bool startDownload(const QString& where, const QString& button, const QString& then = {},
                     const QStringList& thenExpected = {}) {
    if (!tap(where, button, {"open downloadSheet"})) return false;
    if (!item("downloadSheetRow_0", 30000)) return fail(where, "no server in the sheet", state());
    if (!tap(where + ", the server", "downloadSheetRow_0", {})) return false;
    if (!item("downloadSheetBack")) return fail(where, "no qualities", state());
    if (then.isEmpty()) {
      if (!tap(where + ", the quality", "downloadSheetRow_0", {"close downloadSheet"}))
        return false;
    } else if (!pressWhileSheetLeaves(where, then, thenExpected)) {
      return false;
    }
    return waitFor([&] { return !running().isEmpty(); }, 30000) ||
           fail(where, "no download runs", state());
  }
  bool pressWhileSheetLeaves(const QString& where, const QString& then,
                             const QStringList& thenExpected) {
    const std::optional<ShownItem> row = item("downloadSheetRow_0");
    const std::optional<ShownItem> target = item(then);
    if (!row || !target) return fail(where, "no quality or no " + then, state());
    if (waitForState(settled).isEmpty()) return fail(where, "nothing comes to rest", state());
    const QJsonObject before = state();
    const int releases = before["inputs"].toObject()["releases"].toInt();
    if (!xdo(click(centre(row->rect)).xdo)) return fail(where, "xdotool");
    const QJsonObject leaving = waitForState([&](const QJsonObject& s) {
      return s["inputs"].toObject()["releases"].toInt() > releases && s["moving"].toBool() &&
             strings(s["popups"]).contains("downloadSheet");
    });
    if (leaving.isEmpty()) return fail(where, "the sheet does not slide away", state());
    if (!xdo(click(centre(target->rect)).xdo)) return fail(where, "xdotool");
    const QJsonObject after = waitForState([&](const QJsonObject& s) {
      return s["inputs"].toObject()["releases"].toInt() > releases + 1 && settled(s) &&
             !strings(s["popups"]).contains("downloadSheet");
    });
    if (after.isEmpty()) return fail(where, "the sheet never went", state());
    QStringList got = effects(before, after), want = thenExpected;
    want << "close downloadSheet";
    got.sort();
    want.sort();
    if (got != want)
      return fail(
          where + ", " + then + " pressed while the sheet slides away",
          "one input, one effect: expected [" + want.join(", ") + "], got [" + got.join(", ") + "]",
          after);
    return holds(where);
  }
  // A press on the collapsed download panel where it rests: the pill takes
  // it (neither the title bar's move area nor the page beneath gets it) and
  // opens.
  bool pressTheRestingPill(const QString& where) {
    std::optional<ShownItem> pill;
    const bool still = waitFor(
        [&] {
          const std::optional<ShownItem> was = pill;
          pill = item("downloadPanelExpand", 1000);
          return was && pill && was->rect == pill->rect && !item("downloadCard_0", 0);
        },
        20000);
    if (!still) return fail(where, "no pill at rest", state());
    const QPointF at = centre(pill->rect);
    const QString under = probe_->at(at).join(", ");
    if (!act(where, click(at), {})) return false;
    const QString taker = state()["pressedBy"].toString();
    if (!taker.startsWith("downloadPanel"))
      return fail(where,
                  "the press at the pill was taken by \"" + taker + "\" (under it: " + under + ")");
    return item("downloadCard_0") || fail(where, "the pill did not open", state());
  }
  bool cancelFromPanel(const QString& where) {
    const QString id = running();
    if (id.isEmpty()) return fail(where, "no download runs");
    QString cancel;
    for (const ShownItem& i : probe_->find("downloadCardAction_", true))
      if (i.name.endsWith("_cancel")) cancel = i.name;
    if (cancel.isEmpty()) return fail(where, "no cancel in the panel", state());
    if (!tap(where + ", cancel in the panel", cancel, {})) return false;
    return waitFor([&] { return status(id) == "cancelled"; }, 30000) ||
           fail(where, "the download is " + status(id));
  }

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid() && media_.isValid());
    // A film of five minutes (an intro, then credits from 200 s to 290 s) and a
    // series' episode of a minute in HLS, small pictures at a few frames a
    // second.
    QString log;
    const QStringList common{"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i"};
    const QStringList x264{"-c:v",     "libx264", "-preset", "ultrafast",
                           "-pix_fmt", "yuv420p", "-g",      "10"};
    QVERIFY2(runTool("ffmpeg",
                     common + QStringList{"testsrc=size=160x120:rate=5:duration=300"} + x264 +
                         QStringList{"-movflags", "+faststart", media_.path() + "/film.mp4"},
                     &log),
             qPrintable(log));
    QVERIFY(QDir().mkpath(media_.path() + "/hls"));
    QVERIFY2(runTool("ffmpeg",
                     common + QStringList{"testsrc=size=160x120:rate=5:duration=60"} + x264 +
                         QStringList{"-f", "hls", "-hls_time", "10", "-hls_playlist_type", "vod",
                                     "-hls_segment_filename", media_.path() + "/hls/seg%d.ts",
                                     media_.path() + "/hls/index.m3u8"},
                     &log),
             qPrintable(log));
    server_.serveFolder(media_.path());
    const QHash<QString, QColor> colours{
        {"rojo", QColor(0xC0, 0x30, 0x30)},    {"verde", QColor(0x30, 0xA0, 0x50)},
        {"azul", QColor(0x30, 0x50, 0xC0)},    {"ambar", QColor(0xD0, 0x90, 0x20)},
        {"violeta", QColor(0x80, 0x40, 0xB0)}, {"cian", QColor(0x30, 0xB0, 0xC0)},
        {"fondo", QColor(0x40, 0x48, 0x60)}};
    server_.setHandler([colours](const HttpTestRequest& r) {
      if (r.path.startsWith("/pic/")) {
        const QString name = QString::fromUtf8(r.path.mid(5)).section('.', 0, 0);
        const bool backdrop = name == "fondo";
        return pngResponse(
            solidPng(colours.value(name, Qt::gray), backdrop ? QSize(320, 180) : QSize(100, 150)));
      }
      // Slow enough that a download is still running when it is cancelled.
      HttpTestResponse out = HttpTestResponse::passOn();
      out.throttleBytesPerSec = r.path.startsWith("/hls/") ? 8 * 1024 : 64 * 1024;
      return out;
    });
    QVERIFY(server_.listen());
    prepareStore();

    probe_ = std::make_unique<ProgramProbe>(home_.path() + "/probe.sock");
    qputenv("ZEB_TEST_PROBE", probe_->path().toUtf8());
    // Steps ask the probe several questions between the move that shows the
    // player's controls and the press on one of them: on a loaded machine
    // the real 3 s ran out in between, and the dock's guard took the press.
    qputenv("ZEB_TEST_PLAYER_HIDE_MS", "8000");
    startSanitizedProgram(app_, home_.path());
    qunsetenv("ZEB_TEST_PROBE");
    qunsetenv("ZEB_TEST_PLAYER_HIDE_MS");
    QVERIFY(app_.waitForStarted());
    QImage shot;
    QVERIFY2(waitForFrame(home_.path(), g_, shot), qPrintable(report()));
    QVERIFY2(item("homeRepo_" + kRepoId, 30000), qPrintable(report()));
    QVERIFY2(holds("start"), qPrintable(failure_));
  }

  // Each journey starts at the launcher, whatever the one before left.
  void init() {
    failure_.clear();
    for (int i = 0; i < 10 && alive(); ++i) {
      const QJsonObject s = state();
      if (!s.isEmpty() && layers(s).isEmpty()) break;
      xdo({"key", "Escape"});
      waitFor([&] { return layers(state()) != layers(s); }, 5000);
    }
    shown_.clear();
    left_.clear();
  }

  void cleanupTestCase() {
    if (app_.state() == QProcess::NotRunning) return;
    app_.terminate();
    if (!app_.waitForFinished(10000)) app_.kill();
    app_.waitForFinished(5000);
  }

  // Every tab and button of the bar pressed where a poster lies under it,
  // and the bar's empty part too: each press is the bar's alone.
  void barOverPosters() {
    QVERIFY2(openRepository("open"), qPrintable(failure_));
    QVERIFY2(act("down the home", wheel({640, 400}, 6, true), {}), qPrintable(failure_));
    const QStringList cards{"homeCard_", "homeSlide_"};
    struct Target {
      const char* name;
      const char* tab;
    };
    for (const Target& t : {Target{"navTab_1", "discover"}, Target{"navTab_2", "library"},
                            Target{"repoSearch", "search"}, Target{"repoSettings", "settings"}}) {
      const QString where = QStringLiteral("%1 over a poster").arg(t.name);
      const std::optional<ShownItem> target = item(t.name);
      QVERIFY2(target, t.name);
      const std::optional<QPointF> p = pointOver(where, target->rect.adjusted(4, 4, -4, -4), cards);
      QVERIFY2(p, qPrintable(failure_));
      QVERIFY2(act(where, click(*p), {QStringLiteral("selectedId=") + t.tab}),
               qPrintable(failure_));
      QVERIFY2(tap(where + ", back to Inicio", "navTab_0", {"selectedId=home"}),
               qPrintable(failure_));
    }
    const std::optional<ShownItem> bar = item("repoNavTabs");
    QVERIFY(bar);
    const std::optional<QPointF> p =
        pointOver("the bar's empty part", bar->rect.adjusted(bar->rect.width() / 2, 4, -4, -4),
                  cards, {"navTab_"});
    QVERIFY2(p, qPrintable(failure_));
    QVERIFY2(act("the bar's empty part over a poster", click(*p), {}), qPrintable(failure_));
    QVERIFY2(toLauncher("to the launcher"), qPrintable(failure_));
    QVERIFY2(transientsLeave("the end"), qPrintable(failure_));
  }

  // The home scrolled to its end keeps its place through another tab and
  // through a title's details; so does the discover grid; titles open from
  // a row, from the grid and from the launcher's news.
  void scrollKeptAndTitlesOpened() {
    QVERIFY2(openRepository("open"), qPrintable(failure_));
    double last = -1;
    for (int i = 0; i < 40; ++i) {
      QVERIFY2(act("scroll down", wheel({640, 400}, 3, true), {}), qPrintable(failure_));
      const double y = state()["scrolls"].toObject()["homeList"].toDouble();
      if (y == last) break;
      last = y;
    }
    QVERIFY2(last > 1000, qPrintable(QStringLiteral("the home scrolled to %1 only").arg(last)));
    QVERIFY2(tap("library", "navTab_2", {"selectedId=library"}), qPrintable(failure_));
    QVERIFY2(tap("back to Inicio", "navTab_0", {"selectedId=home"}), qPrintable(failure_));
    QVERIFY2(tap("a poster", "homeCard_3", {"push detailsPage"}), qPrintable(failure_));
    QVERIFY2(back("details, the title bar", true), qPrintable(failure_));
    QVERIFY2(tap("discover", "navTab_1", {"selectedId=discover"}), qPrintable(failure_));
    QVERIFY2(item("posterTile_0"), "no grid");
    QVERIFY2(act("scroll the grid", wheel({640, 500}, 2, true), {}), qPrintable(failure_));
    QVERIFY2(tap("a tile of the grid", "posterTile_", {"push detailsPage"}, {}, true),
             qPrintable(failure_));
    QVERIFY2(back("details, Escape"), qPrintable(failure_));
    QVERIFY2(tap("home again", "navTab_0", {"selectedId=home"}), qPrintable(failure_));
    QVERIFY2(toLauncher("to the launcher"), qPrintable(failure_));
    QVERIFY2(tap("news", "homeNewsTile_0", {"push detailsPage"}), qPrintable(failure_));
    QVERIFY2(back("news, Escape"), qPrintable(failure_));
    QVERIFY2(transientsLeave("the end"), qPrintable(failure_));
  }

  // The download sheet from a film and from an episode: closed by Escape,
  // then a download started (the sheet closes itself) and Escape still
  // steps back, and a press while the sheet slides away is for the page
  // beneath; each download cancelled from the floating panel, whose body
  // takes the presses that land on it, as the collapsed panel takes those
  // on the place it rests at.
  void downloadSheetFromFilmAndEpisode() {
    QVERIFY2(openRepository("open"), qPrintable(failure_));
    QVERIFY2(tap("a film", "homeCard_1", {"push detailsPage"}), qPrintable(failure_));
    QVERIFY2(tap("download", "detailsDownload", {"open downloadSheet"}), qPrintable(failure_));
    QVERIFY2(back("the sheet, Escape"), qPrintable(failure_));
    QVERIFY2(startDownload("the film", "detailsDownload"), qPrintable(failure_));
    QVERIFY2(back("details after the download started, Escape"), qPrintable(failure_));
    QVERIFY2(tap("collapse the panel", "downloadPanelCollapse", {}), qPrintable(failure_));
    QVERIFY2(pressTheRestingPill("the collapsed panel"), qPrintable(failure_));

    // Over the home: the panel's body over a title, then its cancel.
    const std::optional<ShownItem> card = item("downloadCard_0");
    QVERIFY2(card, "no download card");
    const std::optional<QPointF> body =
        pointOver("the panel", card->rect.adjusted(8, card->rect.height() - 14, -70, -4),
                  {"homeSlide_", "homeCard_"});
    QVERIFY2(body, qPrintable(failure_));
    QVERIFY2(act("the panel's body over a title", click(*body), {}), qPrintable(failure_));
    QVERIFY2(cancelFromPanel("the film"), qPrintable(failure_));

    // An episode from the series' browser.
    QVERIFY2(tap("the series", "homeCard_0", {"push detailsPage"}), qPrintable(failure_));
    QVERIFY2(tap("its episodes", "detailsEpisodesButton", {"browsing=true"}), qPrintable(failure_));
    QVERIFY2(
        startDownload("an episode", "episodeDownload-2", "detailsEpisodesBack", {"browsing=false"}),
        qPrintable(failure_));
    QVERIFY2(cancelFromPanel("the episode"), qPrintable(failure_));
    QVERIFY2(toLauncher("to the launcher"), qPrintable(failure_));
    QVERIFY2(transientsLeave("the end"), qPrintable(failure_));
  }

  // The player's skip cards stay where they are while the controls show and
  // hide, and take the press aimed at them; the bars take theirs; panels
  // and help close one at a time.
  void playerSkipCardsAndPanels() {
    QVERIFY2(openPlayer("play", "homeCard_2"), qPrintable(failure_));
    QVERIFY2(skipCard("Omitir intro", kSkipIntro, {}), qPrintable(failure_));

    QVERIFY2(chromeTap("the top bar's title", "topTitle", {}), qPrintable(failure_));
    QVERIFY2(chromeTap("servers", "serversButton", {"commands.panel=1"}), qPrintable(failure_));
    QVERIFY2(back("servers, Escape"), qPrintable(failure_));
    QVERIFY2(chromeTap("settings", "settingsButton", {"commands.panel=4"}), qPrintable(failure_));
    QVERIFY2(back("settings, the title bar", true), qPrintable(failure_));
    QVERIFY2(act("help", key("question"), {"commands.showHelp=true"}), qPrintable(failure_));
    QVERIFY2(back("help, the title bar", true), qPrintable(failure_));
    QVERIFY2(act("help again", key("question"), {"commands.showHelp=true"}), qPrintable(failure_));
    QVERIFY2(back("help, Escape"), qPrintable(failure_));

    QVERIFY2(act("to the credits", key("7"), {}), qPrintable(failure_));
    QVERIFY2(skipCard("Omitir créditos", kSkipOutro, {"playback.playing"}), qPrintable(failure_));
    QVERIFY2(toLauncher("to the launcher"), qPrintable(failure_));
    QVERIFY2(transientsLeave("the end"), qPrintable(failure_));
  }

  // The create-room dialog with no backend: closed by Escape (the keys back
  // on the player), then confirmed without a name (the player's notice),
  // then with one (the room cannot be made) and the player closed at once:
  // its messages go with it.
  void createRoomWithoutBackend() {
    QVERIFY2(openPlayer("play", "homeCard_4"), qPrintable(failure_));
    QVERIFY2(openRoomDialog("create a room"), qPrintable(failure_));
    QVERIFY2(back("the dialog, Escape"), qPrintable(failure_));
    QVERIFY2(
        !waitForState([](const QJsonObject& s) { return s["focus"].toString() == "player-root"; },
                      10000)
             .isEmpty(),
        qPrintable("the keys did not come back to the player: " + state()["focus"].toString()));

    QVERIFY2(openRoomDialog("a room without a name"), qPrintable(failure_));
    QVERIFY2(tap("create", "createPartyConfirm", {"close createPartyDialog"}),
             qPrintable(failure_));
    QVERIFY2(!waitForTransient("Necesitas un nombre de usuario").isEmpty(),
             qPrintable("no notice: " + QJsonDocument(state()).toJson()));
    const QJsonObject s = state();
    for (const QJsonValue& t : s["transients"].toArray())
      if (t["text"].toString().contains("Necesitas un nombre de usuario"))
        QVERIFY2(t["name"].toString() == "hud" &&
                     t["text"].toString() != QLatin1String("Necesitas un nombre de usuario"),
                 qPrintable("not the player's notice with its icon: " + t["name"].toString() + " " +
                            t["text"].toString()));
    QVERIFY2(holds("the notice"), qPrintable(failure_));

    QVERIFY2(openRoomDialog("a room with a name"), qPrintable(failure_));
    QVERIFY2(tap("the name", "createPartyName", {}), qPrintable(failure_));
    QVERIFY2(xdo({"type", "--delay", "40", "Ana"}), "xdotool");
    QVERIFY2(tap("create", "createPartyConfirm", {"close createPartyDialog"}),
             qPrintable(failure_));
    QVERIFY2(!waitForTransient("Error al crear sala: ").isEmpty(),
             qPrintable("no failure shown: " + QJsonDocument(state()).toJson()));
    QVERIFY2(holds("the failure"), qPrintable(failure_));
    QVERIFY2(back("the player, Escape"), qPrintable(failure_));
    QVERIFY2(toLauncher("to the launcher"), qPrintable(failure_));
    QVERIFY2(transientsLeave("the end"), qPrintable(failure_));
  }

  // The community tab with nothing reachable.
  void offlineCommunityTab() {
    QVERIFY2(tap("community", "launcherTab_1", {"currentTab=1"}), qPrintable(failure_));
    QVERIFY2(waitFor(
                 [&] {
                   return !probe_->find("communityRetry").isEmpty() ||
                          !probe_->find("communitySearchFailure").isEmpty();
                 },
                 60000),
             qPrintable(report()));
    QVERIFY2(holds("offline"), qPrintable(failure_));
    QVERIFY2(tap("home", "launcherTab_0", {"currentTab=0"}), qPrintable(failure_));
    QVERIFY2(transientsLeave("the end"), qPrintable(failure_));
  }

  void nothingWasReported() {
    QVERIFY2(alive(), qPrintable(report()));
    const QString out = report();
    QVERIFY2(!out.contains("AddressSanitizer") && !out.contains("runtime error:"), qPrintable(out));
  }
};

QTEST_GUILESS_MAIN(TestJourneys)
#include "tst_gui_journeys.moc"
