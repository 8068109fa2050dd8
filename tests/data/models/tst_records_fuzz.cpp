// Random and truncated JSON through every tolerant reader: readers that may
// refuse a record do so only with JsonReadError, the others never throw, and
// whatever a reader accepts its own stored form reads back.
#include "core/json/json.h"
#include "data/models/content_item.h"
#include "data/models/json_read.h"
#include "data/models/repo_manifest.h"
#include "data/models/stream_server.h"
#include "data/models/watch_entry.h"

#include <QRandomGenerator>
#include <QTest>

#include <functional>

using namespace zeb;

namespace {

// Keys the readers look at, so random objects reach their branches.
const QStringList kKeys{"id",
                        "_id",
                        "name",
                        "title",
                        "type",
                        "url",
                        "file",
                        "src",
                        "version",
                        "repo",
                        "icon",
                        "banner",
                        "capabilities",
                        "pages",
                        "tabs",
                        "menu",
                        "categories",
                        "category",
                        "kind",
                        "repoType",
                        "config",
                        "settings",
                        "episodesPagination",
                        "pagination",
                        "perPage",
                        "episodesPerPage",
                        "pageSize",
                        "enabled",
                        "section",
                        "label",
                        "color",
                        "theme",
                        "accent",
                        "primary",
                        "background",
                        "apiVersion",
                        "api",
                        "maxApiVersion",
                        "browser",
                        "telemetry",
                        "manifest",
                        "consentLine",
                        "names",
                        "required",
                        "needsApproval",
                        "values",
                        "options",
                        "choices",
                        "items",
                        "value",
                        "key",
                        "default",
                        "multiple",
                        "optionValues",
                        "userConfig",
                        "contract",
                        "raw",
                        "installedAt",
                        "updatedAt",
                        "jsCode",
                        "browserConsent",
                        "seasons",
                        "episodes",
                        "number",
                        "numero",
                        "season",
                        "episode",
                        "temporada",
                        "capitulo",
                        "rating",
                        "vote_average",
                        "genres",
                        "ids",
                        "tmdb",
                        "tmdbId",
                        "imdbId",
                        "segments",
                        "intro",
                        "outro",
                        "credits",
                        "skip",
                        "metas",
                        "results",
                        "rowType",
                        "layout",
                        "style",
                        "imageStyle",
                        "epg",
                        "currentProgram",
                        "nowPlaying",
                        "headers",
                        "behaviorHints",
                        "proxyHeaders",
                        "request",
                        "subtitles",
                        "subs",
                        "tracks",
                        "audios",
                        "index",
                        "lang",
                        "format",
                        "isHls",
                        "releaseDate",
                        "year",
                        "news",
                        "newsImageStyle",
                        "languages",
                        "positionMs",
                        "durationMs",
                        "addedAt",
                        "poster",
                        "repoId",
                        "contentId"};

// Builds random JSON-like values. object and value call each other, and every choice draws from
// the one generator, so adding, removing or reordering draws changes what a known seed produces.
class Gen {
 public:
  explicit Gen(quint32 seed) : rng_(seed) {}

  QVariant value(int depth) {
    // Kinds 7 and 8, the list and the object, are only open up to depth 3, which ends the
    // recursion. Starting from object(0), containers can nest four deep inside the outer one, and
    // at depth 4 only kinds 0 to 6 are left.
    const int kind = int(rng_.bounded(depth > 3 ? 7 : 9));
    switch (kind) {
      case 0:
        return json::null();
      case 1:
        return rng_.bounded(2) == 1;
      case 2:
        return qint64(rng_.bounded(-3, 300));
      // The upper bound is exclusive, so this gives -3 to 299: small numbers of the size of a
      // season, index or year-less count, with a few negatives.
      case 3:
        return pickReal();
      case 4:
        return pickText();
      case 5:
        // Uses all 64 bits, so about half of the results are negative and most are far beyond 32
        // bits.
        return qint64(rng_.generate64());
      case 6:
        // A default QString is null as well as empty, unlike the "" among the texts, which is
        // empty but not null.
        return QString();
      case 7: {
        QVariantList l;
        const int n = int(rng_.bounded(5));
        for (int i = 0; i < n; ++i) l.append(value(depth + 1));
        return l;
      }
      default:
        return object(depth + 1);
    }
  }

  QVariantMap object(int depth) {
    QVariantMap m;
    // Up to seven insertions. A key drawn twice replaces its earlier value, so the object may end
    // up smaller, and zero draws give the empty object that readers must also cope with.
    const int n = int(rng_.bounded(8));
    for (int i = 0; i < n; ++i) m.insert(kKeys[int(rng_.bounded(kKeys.size()))], value(depth));
    return m;
  }

  quint32 bounded(quint32 n) { return rng_.bounded(n); }

 private:
  QVariant pickReal() {
    // Chosen for conversion to integers: 9.3e18 lies just above the largest qint64, about 9.22e18,
    // and 1e300 far beyond it, while 2.9, 0.9 and 1e-9 lose their fraction. Negative zero is there
    // for its sign.
    static const double reals[] = {0.0, -0.0, 2.0, 2.9, -1.5, 1e300, -1e300, 9.3e18, 0.9, 1e-9};
    return reals[rng_.bounded(int(std::size(reals)))];
  }
  QString pickText() {
    // Mixes texts that resemble other types, such as "true", "12", "#fff" and a date, with words
    // the readers may compare against and with plain nonsense, so that conversions meet both
    // success and failure.
    static const QStringList texts{"",
                                   " ",
                                   "true",
                                   "false",
                                   "12",
                                   "-4",
                                   "2.5",
                                   "#fff",
                                   "80112233",
                                   "live",
                                   "Canales",
                                   "[a, 'b']",
                                   "a|b",
                                   "hero_catalog",
                                   "x.m3u8",
                                   "2024-01-01T00:00:00Z",
                                   "ayer",
                                   "password",
                                   "multiselect",
                                   "Películas",
                                   "\u0000",
                                   "é-ü_ñ"};
    return texts[int(rng_.bounded(texts.size()))];
  }
  QRandomGenerator rng_;
};

using Reader = std::function<void(const QVariantMap&)>;

// One entry per record type. The name goes into failure messages, and mayRefuse decides whether a
// JsonReadError counts as correct behaviour or as a failure.
struct NamedReader {
  const char* name;
  bool mayRefuse;  // documented to fail with JsonReadError
  Reader read;
};

// Sends a map through real JSON text, so that a stored form is read back as it would be after
// saving. The parse result is used without a check, so the written text must be valid JSON.
QVariantMap viaText(const QVariantMap& m) { return json::parse(json::write(m))->toMap(); }

// A cut JSON text made whole again: an open string is closed, a dangling key
// or comma dropped, open brackets closed.
QByteArray closeCut(const QByteArray& cut) {
  // For example, the cut {"a":[1, leaves the closers } and ] on the stack. The comma is dropped
  // and the closers are added in reverse, giving {"a":[1]}.
  QByteArray out;
  // Holds the closing bracket for each one still open, innermost last, so finishing the text needs
  // no second lookup.
  QByteArray stack;
  bool inString = false, escaped = false;
  for (char c : cut) {
    out += c;
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      // Inside a string nothing else is looked at, so brackets in a text value do not disturb the
      // stack.
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '{')
      stack += '}';
    else if (c == '[')
      stack += ']';
    else if ((c == '}' || c == ']') && !stack.isEmpty())
      stack.chop(1);
  }
  // A backslash at the very end would escape the quote added next and leave the string open, so it
  // has to go first.
  if (escaped) out.chop(1);
  if (inString) out += '"';
  // Trimming comes after the quote is closed, so blanks inside a string are kept. It comes before
  // the checks on the last character, because the samples have line breaks and indentation after
  // some commas.
  out = out.trimmed();
  // A value cut right after its colon becomes null, so {"id": ends as {"id":null}. A key cut
  // before its colon gets no value: {"id" ends as {"id"}, which is not JSON, and the caller passes
  // over whatever does not parse.
  if (out.endsWith(':')) out += "null";
  while (out.endsWith(',')) out.chop(1);
  // Runs from the innermost bracket outwards. The index is signed, so an empty stack starts at -1
  // and adds nothing.
  for (qsizetype i = stack.size() - 1; i >= 0; --i) out += stack[i];
  return out;
}

// Each lambda reads the map, calls accessors just to see that they do not throw, and where there
// is a stored form reads that back. A failing QCOMPARE records the failure and returns from the
// lambda only, so whoever runs these must also ask QTest::currentTestFailed().
QList<NamedReader> readers() {
  return {
      {"RepoManifest", false,
       [](const QVariantMap& m) {
         const auto r = RepoManifest::fromJson(m, QStringLiteral("Owner/Repo"));
         r.resolvedTabs();
         r.isLiveRepo();
         r.backgroundColor();
         RepoManifest::fromJson(viaText(r.toJson()));
       }},
      {"RepoTheme", false,
       [](const QVariantMap& m) {
         const auto t = RepoTheme::fromJson(m, QStringLiteral("#abc"));
         // The second read gets no colour argument, so whatever makes the theme non-empty has to
         // be present in the stored form alone.
         QCOMPARE(RepoTheme::fromJson(viaText(t.toJson()), std::nullopt).isEmpty(), t.isEmpty());
       }},
      {"RepoContract", false,
       [](const QVariantMap& m) {
         const auto c = RepoContract::fromJson(m);
         c.summaryLines();
         // The stored form has its own reader, fromStored, and must give back an equal contract.
         // The line after next feeds that reader the raw random map as well, which it has to
         // survive without refusing.
         QCOMPARE(RepoContract::fromStored(viaText(c.toJson())), c);
         RepoContract::fromStored(m).summaryLines();
       }},
      {"RepoConfigField", false,
       [](const QVariantMap& m) {
         const auto f = RepoConfigField::fromJson(m);
         f.inputKind();
         // Called even when there are no options, so an index outside the list has to be harmless.
         f.valueAt(0);
         RepoConfigField::parseMulti(f.defaultValue.value_or(QString()));
         // The stored form may spell the values out, but every choice answers alike.
         const auto back = RepoConfigField::fromJson(viaText(f.toJson()));
         QCOMPARE(back.options, f.options);
         QCOMPARE(back.type, f.type);
         QCOMPARE(back.defaultValue, f.defaultValue);
         // The loop goes one past the last option on purpose: the answer for an index out of range
         // must agree between both forms too.
         for (qsizetype i = 0; i <= f.options.size(); ++i) QCOMPARE(back.valueAt(i), f.valueAt(i));
       }},
      {"InstalledRepo", true,
       [](const QVariantMap& m) {
         const auto r = InstalledRepo::fromJson(m);
         r.toJson(false);
         // Only the form written by toJson() without an argument has to restore an equal repo. The
         // toJson(false) call before it merely has to succeed.
         QCOMPARE(InstalledRepo::fromJson(viaText(r.toJson())), r);
       }},
      {"ContentItem", true,
       [](const QVariantMap& m) {
         const auto c = ContentItem::fromJson(m);
         c.currentProgram();
         c.isChannel();
         ContentItem::fromJson(viaText(c.toJson()));
       }},
      {"SeasonInfo", false, [](const QVariantMap& m) { SeasonInfo::fromJson(m); }},
      {"EpisodeInfo", false, [](const QVariantMap& m) { EpisodeInfo::fromJson(m); }},
      {"CatalogInfo", false, [](const QVariantMap& m) { CatalogInfo::fromJson(m); }},
      {"HomeRow", true,
       [](const QVariantMap& m) {
         const auto r = HomeRow::fromJson(m);
         const auto back = HomeRow::fromJson(viaText(r.toJson()));
         // Only the type is compared, so other parts of a row may change on the way through the
         // stored form without failing this.
         QCOMPARE(back.type, r.type);
       }},
      {"StreamServer", true,
       [](const QVariantMap& m) {
         const auto s = StreamServer::fromJson(m);
         StreamServer::fromJson(viaText(s.toJson()));
       }},
      {"StreamSegments", false,
       [](const QVariantMap& m) {
         // This reader takes a bare value, so it is tried with the "segments" entry, which is an
         // invalid QVariant when the key is absent, and then with the whole map as though that
         // were the entry.
         StreamSegments::fromJson(m.value(QStringLiteral("segments")));
         StreamSegments::fromJson(m);
       }},
      {"ExternalSubtitle", false, [](const QVariantMap& m) { ExternalSubtitle::fromJson(m); }},
      {"ExternalAudioTrack", true, [](const QVariantMap& m) { ExternalAudioTrack::fromJson(m); }},
      {"WatchEntry", true,
       [](const QVariantMap& m) {
         const auto w = WatchEntry::fromJson(m);
         // Compares the stored maps and not the entries. Writing, reading and writing again must
         // change nothing.
         QCOMPARE(WatchEntry::fromJson(viaText(w.toJson())).toJson(), w.toJson());
       }},
      {"FavoriteEntry", false,
       [](const QVariantMap& m) {
         const auto f = FavoriteEntry::fromJson(m);
         QCOMPARE(FavoriteEntry::fromJson(viaText(f.toJson())).toJson(), f.toJson());
       }},
  };
}

// Runs one reader; returns an error description, or empty when it behaved.
QString runReader(const NamedReader& r, const QVariantMap& m) {
  // Handlers are tried in order, so JsonReadError stands before the general ones, where it would
  // otherwise be reported as an unexpected exception.
  try {
    r.read(m);
  } catch (const JsonReadError& e) {
    // A permitted refusal falls through to the empty result at the end, the same as a successful
    // read.
    if (!r.mayRefuse) return QStringLiteral("refused: ") + e.message();
  } catch (const std::exception& e) {
    return QStringLiteral("threw: ") + QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("threw something");
  }
  // Empty also when a QCOMPARE inside the reader has failed, since that raises no error here. Both
  // tests therefore check currentTestFailed() after this call.
  return QString();
}

}  // namespace

class TstRecordsFuzz : public QObject {
  Q_OBJECT
 private slots:
  void randomObjects();
  void truncatedTexts();
};

void TstRecordsFuzz::randomObjects() {
  // A failure names its seed; ZEB_FUZZ_SEED replays it.
  bool fixed = false;
  // The flag decides, not the number, so 0 is a usable seed. An unset variable or one that is not
  // a number leaves the flag false, and a random seed is drawn.
  const quint32 given = qEnvironmentVariable("ZEB_FUZZ_SEED").toUInt(&fixed);
  const quint32 seed = fixed ? given : QRandomGenerator::global()->generate();
  // Created once for all rounds, so the object of a given round depends on every draw before it.
  // Replaying a failure means running from the first round again.
  Gen gen(seed);
  const auto all = readers();
  for (int round = 0; round < 3000; ++round) {
    const QVariantMap m = gen.object(0);
    for (const auto& r : all) {
      const QString err = runReader(r, m);
      // The three texts go in with a single arg call, which replaces them in one pass. A percent
      // sign followed by a digit in the error or in the JSON is thus not mistaken for a
      // placeholder.
      if (!err.isEmpty())
        QFAIL(qPrintable(
            QStringLiteral("seed %1 reader %2: %3 on %4")
                .arg(seed)
                .arg(QString::fromUtf8(r.name), err, QString::fromUtf8(json::write(m)))));
      if (QTest::currentTestFailed()) {
        // The message of a failed QCOMPARE knows neither the seed nor the reader, so they are
        // printed here before the test stops.
        qWarning("seed %u reader %s on %s", seed, r.name, json::write(m).constData());
        return;
      }
    }
  }
}

void TstRecordsFuzz::truncatedTexts() {
  // Real-looking replies cut at every length; what still parses as an object
  // goes through every reader.
  const QList<QByteArray> samples{
      R"({"id":"demo","name":"Demo Repo","version":2.0,"capabilities":["home","live"],"theme":{"primary":"0f0"},
          "config":[{"key":"q","options":[{"label":"A","value":"a"},"b"],"default":["a"]}],
          "episodesPagination":{"enabled":true,"perPage":500},"section":{"title":"Cine"}})",
      R"({"title":"the-matrix","rating":8.7,"genres":"Acción, Drama","seasons":[{"number":"1","episodes":
          [{"numero":1,"title":"Uno"}]}],"ids":{"tmdb":603},"segments":{"intro":[0,85]},"epg":{"title":"X"}})",
      R"({"url":"https://h/a.m3u8","headers":{"Referer":"r"},"subtitles":["https://h/s.vtt",{"lang":"es"}],
          "tracks":[{"id":3}],"behaviorHints":{"proxyHeaders":{"request":{"Origin":"o"}}}})",
      R"({"manifest":{"repo":"a/b"},"installedAt":"2024-01-01T00:00:00.000","userConfig":{"n":5},
          "contract":{"capabilities":["x"],"browser":"pages"},"enabled":false})",
      R"({"id":"hero","metas":[{"id":"a","season":1},{"id":"b"}],"style":"backdrop","catalog_id":"c"})"};
  const auto all = readers();
  // Counts over all five samples together, and only the cuts that the readers really got to see.
  int reached = 0;
  for (const QByteArray& s : samples) {
    // Includes both ends, the empty text and the whole sample. Cuts fall between bytes, so in
    // "Acción" one lands in the middle of the two-byte ó and leaves broken UTF-8 for the parser.
    for (qsizetype n = 0; n <= s.size(); ++n) {
      json::parse(s.left(n));  // the cut text itself must not upset the parser
      const auto v = json::parse(closeCut(s.left(n)));
      // Skips cuts that cannot be repaired, such as those inside a key or inside a word like true.
      // The test for a result comes first because the map check dereferences it.
      if (!v || !jr::isMap(*v)) continue;
      ++reached;
      for (const auto& r : all) {
        const QString err = runReader(r, v->toMap());
        // Shows the cut as it was before the repair, so closeCut has to be applied to it again to
        // get the reader's input.
        QVERIFY2(err.isEmpty(),
                 qPrintable(QString::fromUtf8(r.name) + ": " + err + " on " + s.left(n)));
        if (QTest::currentTestFailed()) return;
      }
    }
    // A sample with a typing error would otherwise only lower the count of objects reached, so
    // each one must parse when whole.
    QVERIFY(json::parse(s).has_value());
  }
  // Most cuts must have come back as objects, or the readers saw little.
  QVERIFY2(reached > 400, qPrintable(QString::number(reached)));
}

// As in the other test program, this needs no GUI, and the moc output is included because the
// class is defined in a source file.
QTEST_GUILESS_MAIN(TstRecordsFuzz)
#include "tst_records_fuzz.moc"
