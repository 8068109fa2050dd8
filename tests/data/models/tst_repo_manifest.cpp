// Repository records: manifest and theme, contract, configuration fields and
// the installed record.
#include "core/json/json.h"
#include "data/models/json_read.h"
#include "data/models/repo_manifest.h"

#include "support/json_fixture.h"

#include <QTest>

using namespace zeb;

namespace {

using zeb::test::obj;

// These overloads map an absent value to an invalid QVariant, which keeps "absent" apart from an
// empty string or a zero.
QVariant opt(const std::optional<QString>& s) { return s ? QVariant(*s) : QVariant(); }
QVariant opt(const std::optional<qint64>& n) { return n ? QVariant(*n) : QVariant(); }
QVariant opt(const std::optional<Argb>& c) { return c ? QVariant(c.value()) : QVariant(); }

// One field of a manifest as a comparable value.
QVariant field(const RepoManifest& m, const QString& f) {
  if (f == "id") return m.id;
  if (f == "name") return m.name;
  if (f == "version") return m.version;
  if (f == "entry") return opt(m.entry);
  if (f == "repo") return m.repo;
  if (f == "capabilities") return m.capabilities;
  // This asks for the computed tabs, not a stored list, so the rows also cover the fallback to
  // capabilities and the live layout.
  if (f == "tabs") return m.resolvedTabs();
  if (f == "live") return m.isLiveRepo();
  // The flag prints as 0 or 1 before the page size: "1/20" is paging on with 20 per page.
  if (f == "paging")
    return QStringLiteral("%1/%2").arg(m.episodesPagination).arg(m.episodesPerPage);
  if (f == "news") return m.newsImageStyle;
  if (f == "section") return opt(m.section);
  if (f == "browser") return m.browser;
  if (f == "apiVersion") return opt(m.apiVersion);
  if (f == "color") return opt(m.color);
  if (f == "accent") return opt(m.theme.accent);
  if (f == "themeEmpty") return m.theme.isEmpty();
  if (f == "languages") return m.languages;
  if (f == "icon") return opt(m.icon);
  if (f == "config") {
    QStringList keys;
    for (const auto& c : m.config) keys << c.key;
    return keys;
  }
  // A misspelt field name in a row aborts the run. Returning an invalid value instead would let
  // the row pass wherever an absent field is expected.
  qFatal("unknown field %s", qPrintable(f));
}

// Expected when the manifest says nothing about tabs, and also when its capabilities are an empty
// list or not a list.
const QStringList kDefaultTabs{"home", "discover", "search", "library", "settings"};

}  // namespace

// Qt Test calls a slot ending in _data before the slot of the same name, then runs that test once
// for each row it added. The pair is matched by name, so both have to be renamed together.
class TstRepoManifest : public QObject {
  Q_OBJECT
 private slots:
  void manifestReader_data();
  void manifestReader();
  void manifestStoredForm();
  void manifestEqualityAndCopy();
  void parseColor_data();
  void parseColor();
  void themeReader();

  // ---- contract ----
  void contractSummary_data();
  void contractSummary();
  void contractStoredAsFile();

  // ---- configuration fields ----
  void configOptionsRoundTrip();
  void configFieldReader();
  void configKinds_data();
  void configKinds();
  void parseMulti_data();
  void parseMulti();
  void encodeMulti();

  // ---- installed record ----
  void installedEmpty();
  void installedReader_data();
  void installedReader();
  void installedFields();
  void installedRoundTrip();
  void installedCopyWith();
};

// Each row reads one small manifest and checks one field of it, named as field() above knows it.
// An invalid QVariant as the expected value means the field must be absent.
void TstRepoManifest::manifestReader_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QString>("path");  // null = none given
  QTest::addColumn<QString>("field");
  QTest::addColumn<QVariant>("expected");
  // A default-built QString is null, and manifestReader turns that into no path at all. An empty
  // literal is not null and would be passed on as a path.
  const QString none;
  // The type of the expected value matters: unsigned and int values are compared as numbers,
  // others as whole variants. Colours therefore carry the u suffix.
  auto row = [&](const char* name, const char* json, const QString& path, const char* f,
                 QVariant e) {
    QTest::newRow(name) << QByteArray(json) << path << QString(f) << e;
  };
  row("empty: id", "{}", none, "id", "unknown");
  row("empty: name", "{}", none, "name", "Sin nombre");
  row("empty: version", "{}", none, "version", "1.0.0");
  row("empty: entry", "{}", none, "entry", "plugin.js");
  row("empty: capabilities", "{}", none, "capabilities",
      QStringList{"home", "discover", "search", "meta", "streams"});
  row("empty: tabs", "{}", none, "tabs", kDefaultTabs);
  row("empty: paging", "{}", none, "paging", "0/20");
  row("empty: news", "{}", none, "news", "poster");
  row("empty: theme", "{}", none, "themeEmpty", true);
  // Without an "id" the path supplies one, in lower case and with the blank turned into a hyphen;
  // the slash stays.
  row("id from path", "{}", "Owner/My Repo", "id", "owner/my-repo");
  row("path wins over repo key", R"({"repo":"a/b"})", "Owner/X", "repo", "Owner/X");
  row("repo key without path", R"({"repo":"a/b"})", none, "repo", "a/b");
  row("id from name", R"({"name":"Mi Repo"})", none, "id", "mi-repo");
  row("name kept", R"({"name":"Mi Repo"})", none, "name", "Mi Repo");
  // The outer blanks become hyphens as well, so " X " yields "-x-" and not "x".
  row("blanks not trimmed", R"({"id":" X "})", none, "id", "-x-");
  // The real 2.0 keeps its decimal in the text; printing it as a plain double would shorten it to
  // "2".
  row("numeric version", R"({"version":2.0})", none, "version", "2.0");
  row("icon from logo", R"({"logo":"l.png"})", none, "icon", "l.png");
  // 500 is cut down to the upper limit of 200.
  row("paging object clamps", R"({"episodesPagination":{"enabled":true,"perPage":500}})", none,
      "paging", "1/200");
  row("paging text yes", R"({"episodesPagination":"Yes"})", none, "paging", "1/20");
  // Case is ignored in "Yes" above, but blanks are not trimmed, so " on" leaves paging off.
  row("paging text with blank", R"({"episodesPagination":" on"})", none, "paging", "0/20");
  // A size next to the flag must be a positive number. Text such as "30", or a zero, is ignored
  // and the default 20 stays, while 12.9 is cut to 12.
  row("top-level size as text ignored", R"({"episodesPagination":true,"episodesPerPage":"30"})",
      none, "paging", "1/20");
  row("top-level size zero ignored", R"({"episodesPagination":true,"episodesPerPage":0})", none,
      "paging", "1/20");
  row("top-level real size", R"({"pagination":true,"perPage":12.9})", none, "paging", "1/12");
  // Both places give a size here, and the top-level 9 beats the 7 inside the object.
  row("top-level size overrides object",
      R"({"episodesPagination":{"on":true,"pageSize":7},"itemsPerPage":9})", none, "paging", "1/9");
  // Capabilities of the wrong type give an empty list, not the five defaults of a missing key. The
  // tabs still fall back to the full set, so the user is not left without pages.
  row("capabilities string", R"({"capabilities":"home"})", none, "capabilities", QStringList());
  row("capabilities string tabs", R"({"capabilities":"home"})", none, "tabs", kDefaultTabs);
  row("capabilities empty tabs", R"({"capabilities":[]})", none, "tabs", kDefaultTabs);
  // This list is not empty but names no tab, so just the two fixed tabs remain. That differs from
  // the empty list above, which brings back all five.
  row("meta and streams only", R"({"capabilities":["meta","streams"]})", none, "tabs",
      QStringList{"library", "settings"});
  row("browse counts as discover", R"({"capabilities":[" Browse ","search"]})", none, "tabs",
      QStringList{"discover", "search", "library", "settings"});
  // The same "pages" list serves two readers. As capabilities it is kept word for word, with its
  // duplicate and its blank. As tabs, in the row below, "Inicio" and "Buscar" become home and
  // search, the second "inicio" and the blank drop out, and library and settings are not added.
  row("pages as capabilities", R"({"pages":["Inicio","Buscar","inicio"," "]})", none,
      "capabilities", QStringList{"Inicio", "Buscar", "inicio", " "});
  row("pages as tabs", R"({"pages":["Inicio","Buscar","inicio"," "]})", none, "tabs",
      QStringList{"home", "search"});
  // A name without a known meaning is lower-cased and passed through, so callers of resolvedTabs()
  // can meet tab names outside the usual set.
  row("unknown tab passes", R"({"tabs":["Películas"]})", none, "tabs", QStringList{"películas"});
  row("tabs normalised", R"({"tabs":["Configuración","EN VIVO","bookmarks","explore"]})", none,
      "tabs", QStringList{"settings", "live", "library", "discover"});
  // A live type overrides the manifest's own tab list: "home" is gone from the result.
  row("type live", R"({"type":"LiVe","tabs":["home"]})", none, "tabs",
      QStringList{"live", "settings"});
  // One matching word in the list is enough, whatever the others say.
  row("categories live", R"({"categories":["News","Canales"]})", none, "live", true);
  row("category string live", R"({"category":" iptv "})", none, "live", true);
  row("capability live", R"({"capabilities":["home","TV"]})", none, "live", true);
  row("not live", R"({"categories":["News"],"kind":"vod"})", none, "live", false);
  row("colour hex", R"({"color":"#e50914"})", none, "color", 0xFFE50914u);
  // Colour and accent fill in for each other when one is missing, as this row and "colour from
  // theme accent" show. When both are given, the accent keeps its own value.
  row("colour fills accent", R"({"color":"#e50914"})", none, "accent", 0xFFE50914u);
  row("theme primary short", R"({"theme":{"primary":"0f0"}})", none, "accent", 0xFF00FF00u);
  row("theme accent wins over colour", R"({"color":"#000000","theme":{"accent":"#ffffff"}})", none,
      "accent", 0xFFFFFFFFu);
  row("colour from theme accent", R"({"theme":{"accent":"#ffffff"}})", none, "color", 0xFFFFFFFFu);
  row("colour word", R"({"color":"red"})", none, "color", QVariant());
  // Several style words reduce to two: "Backdrop" and "wide" end as banner, "card" as poster.
  row("news backdrop", R"({"newsImageStyle":"Backdrop"})", none, "news", "banner");
  row("news object wide", R"({"news":{"style":"wide"}})", none, "news", "banner");
  row("news card", R"({"newsStyle":"card"})", none, "news", "poster");
  row("section object", R"({"section":{"title":"Cine"}})", none, "section", "Cine");
  // An empty title counts as no section, and a number is not turned into text.
  row("section empty", R"({"section":""})", none, "section", QVariant());
  row("section number", R"({"section":5})", none, "section", QVariant());
  // The text must be exactly "true" in lower case, unlike the paging flag, where "Yes" was
  // accepted.
  row("browser upper text", R"({"browser":"TRUE"})", none, "browser", false);
  row("browser text", R"({"browser":"true"})", none, "browser", true);
  row("browser one", R"({"browser":1})", none, "browser", true);
  // The version is held as an integer: the text "3" parses, 2.9 is cut to 2, and "v2" leaves it
  // absent instead of zero.
  row("api text", R"({"api":"3"})", none, "apiVersion", 3);
  row("api real", R"({"apiVersion":2.9})", none, "apiVersion", 2);
  row("api junk", R"({"api_version":"v2"})", none, "apiVersion", QVariant());
  // Comma, bar and semicolon all separate, and the empty pieces left by ";;" are dropped.
  row("languages string", R"({"idiomas":"es, en|fr;;"})", none, "languages",
      QStringList{"es", "en", "fr"});
  row("languages list", R"({"languages":["es","",1]})", none, "languages", QStringList{"es", "1"});
  // "settings" is read as the field list here. The text and the null are skipped without failing
  // the manifest, and "name" stands in for a missing "key".
  row("config skips non-objects", R"({"settings":[{"key":"a"},"b",null,{"name":"c"}]})", none,
      "config", QStringList{"a", "c"});
}

void TstRepoManifest::manifestReader() {
  QFETCH(QByteArray, json);
  QFETCH(QString, path);
  QFETCH(QString, field);
  QFETCH(QVariant, expected);
  const auto m =
      RepoManifest::fromJson(obj(json), path.isNull() ? std::nullopt : std::optional(path));
  // QFETCH declares a local variable called field, which hides the function; the leading colons
  // reach past it.
  const QVariant got = ::field(m, field);
  // This must come before the typed comparisons, because an absent value converts to 0 there.
  if (!expected.isValid()) {
    QVERIFY2(!got.isValid(), qPrintable(got.toString()));
    return;
  }
  // Comparing as numbers keeps the check independent of the integer type on either side, such as
  // the qint64 of apiVersion against the int in a row. A row expecting 0 here would also pass on
  // an absent value.
  if (expected.typeId() == QMetaType::UInt)
    QCOMPARE(got.toUInt(), expected.toUInt());
  else if (expected.typeId() == QMetaType::Int)
    QCOMPARE(got.toLongLong(), expected.toLongLong());
  else
    QCOMPARE(got, expected);
}

void TstRepoManifest::manifestStoredForm() {
  // The source uses alternative names such as "main", "newsStyle", "api" and "bg", so the trip
  // also shows that what toJson() writes is understood by fromJson().
  const auto m = RepoManifest::fromJson(obj(R"({
    "id":"demo","name":"Demo","version":"1.2","description":"d","icon":"i.png","banner":"b.png",
    "author":"ana","repo":"ana/demo","main":"addon.js","newsStyle":"banner",
    "config":[{"key":"q","label":"Calidad","options":["720p","1080p"]}],
    "capabilities":["home","search"],"episodesPagination":true,"perPage":30,"api":2,
    "browser":true,"section":"Cine","languages":["es"],
    "theme":{"accent":"#80112233","bg":"#010203"},
    "type":"live","tabs":["search"]})"));
  // The manifest is live because of its "type", a key that is not stored. This sets up the
  // opposite check after the trip.
  QVERIFY(m.isLiveRepo());
  const QVariantMap stored = m.toJson();
  for (const char* k : {"languages", "raw", "color", "tabs", "type"})
    QVERIFY2(!stored.contains(k), k);
  // Through text, as the store keeps it.
  const auto back = RepoManifest::fromJson(json::parse(json::write(stored))->toMap(), std::nullopt);
  // Equality passes although the languages are lost and the accent changes its alpha, so it does
  // not cover everything. That is why the fields are compared one by one below.
  QCOMPARE(back, m);
  QCOMPARE(back.toJson(), stored);
  QCOMPARE(back.icon, m.icon);
  QCOMPARE(back.banner, m.banner);
  QCOMPARE(back.author, QStringLiteral("ana"));
  QCOMPARE(back.entry, std::optional<QString>("addon.js"));
  QCOMPARE(back.config, m.config);
  QCOMPARE(back.capabilities, m.capabilities);
  QCOMPARE(back.episodesPerPage, 30);
  QCOMPARE(back.section, std::optional<QString>("Cine"));
  QVERIFY(back.languages.isEmpty());
  // raw holds the map the manifest was read from. Since "raw" is itself left out of the stored
  // form, repeated saves do not nest copies inside each other.
  QCOMPARE(back.raw, stored);
  // Transparency is not stored: the accent comes back opaque.
  QCOMPARE(back.theme.accent, std::optional<Argb>(0xFF112233u));
  QCOMPARE(back.theme.background, std::optional<Argb>(0xFF010203u));
  // No "color" was stored, so it is derived again from the accent read back.
  QCOMPARE(back.color, back.theme.accent);
  QCOMPARE(back.backgroundColor(), 0xFF010203u);
  // The tab list and live status now follow the capabilities alone.
  QVERIFY(!back.isLiveRepo());
  QCOMPARE(back.resolvedTabs(), (QStringList{"home", "search", "library", "settings"}));

  // Optional keys stay out when unset.
  const QVariantMap plain = RepoManifest::fromJson(QVariantMap()).toJson();
  for (const char* k : {"icon", "banner", "episodesPagination", "episodesPerPage", "apiVersion",
                        "browser", "section", "theme"})
    QVERIFY2(!plain.contains(k), k);
  // With no theme at all, backgroundColor() still returns an opaque default and not an absent
  // value.
  QCOMPARE(RepoManifest::fromJson(QVariantMap()).backgroundColor(), 0xFF0B0E14u);
}

void TstRepoManifest::manifestEqualityAndCopy() {
  const auto a = RepoManifest::fromJson(obj(R"({"id":"x","name":"X","icon":"a"})"));
  const auto b =
      RepoManifest::fromJson(obj(R"({"id":"x","name":"X","icon":"b","description":"other"})"));
  QCOMPARE(a, b);  // icon and description take no part
  // Equal manifests must hash alike, or lookups in a QSet or QHash would miss them. A field added
  // to equality may join the hash; one left out of equality must stay out of the hash too.
  QCOMPARE(qHash(a), qHash(b));
  // The browser permission does take part, so a manifest that gains it is no longer equal to the
  // old one.
  QVERIFY(!(a == RepoManifest::fromJson(obj(R"({"id":"x","name":"X","browser":true})"))));
  // The banner alone is given, and the icon carries over from the source object.
  const auto c = a.copyWith(QStringLiteral("https://h/b.png"), std::nullopt);
  QCOMPARE(c.banner, std::optional<QString>("https://h/b.png"));
  QCOMPARE(c.icon, std::optional<QString>("a"));
}

void TstRepoManifest::parseColor_data() {
  QTest::addColumn<QVariant>("in");
  QTest::addColumn<QVariant>("argb");  // invalid = nothing
  // Three digits are doubled one by one, so f0a becomes ff00aa, and the alpha is filled in as FF.
  QTest::newRow("rgb") << QVariant("#f0a") << QVariant(0xFFFF00AAu);
  QTest::newRow("rrggbb no hash") << QVariant("E50914") << QVariant(0xFFE50914u);
  // With eight digits the first pair is the alpha and is kept: 80 here.
  QTest::newRow("aarrggbb") << QVariant("#80112233") << QVariant(0x80112233u);
  QTest::newRow("padded") << QVariant("  #FFF ") << QVariant(0xFFFFFFFFu);
  // An integer is read through its decimal digits as if they were hex text: 123456 gives the
  // colour 123456, not its numeric value 0x1E240.
  QTest::newRow("integer value") << QVariant(qint64(123456)) << QVariant(0xFF123456u);
  QTest::newRow("four digits") << QVariant("#1234") << QVariant();
  // This text and "+1122334" below are both eight characters long, so a length check alone would
  // let them through as aarrggbb. Each character has to be a hex digit.
  QTest::newRow("0x prefix") << QVariant("0x112233") << QVariant();
  QTest::newRow("not hex") << QVariant("zzzzzz") << QVariant();
  QTest::newRow("signed") << QVariant("+1122334") << QVariant();
  // One hash may be removed, not a run of them.
  QTest::newRow("two hashes") << QVariant("##112233") << QVariant();
  QTest::newRow("empty") << QVariant("") << QVariant();
  QTest::newRow("null") << json::null() << QVariant();
}

void TstRepoManifest::parseColor() {
  QFETCH(QVariant, in);
  QFETCH(QVariant, argb);
  const auto c = RepoTheme::parseColor(in);
  // Presence is compared first, so that a missing colour fails here and the dereference below
  // stays guarded.
  QCOMPARE(c.has_value(), argb.isValid());
  if (c) QCOMPARE(*c, argb.toUInt());
}

void TstRepoManifest::themeReader() {
  QVERIFY(RepoTheme::fromJson(std::nullopt, std::nullopt).isEmpty());
  // An empty fallback text counts the same as no fallback.
  QVERIFY(RepoTheme::fromJson(std::nullopt, QString()).isEmpty());
  // The keys are alternative names: "onPrimary" fills onAccent, "card" the surface, "scaffold" the
  // background and "focus" the highlight. No accent is given, so the second argument supplies it.
  const auto t = RepoTheme::fromJson(obj(R"({"onPrimary":"fff","card":"#222222","focus":"nope",
                                             "scaffold":"000"})"),
                                     QStringLiteral("#e50914"));
  QCOMPARE(t.accent, std::optional<Argb>(0xFFE50914u));  // the fallback
  QCOMPARE(t.onAccent, std::optional<Argb>(0xFFFFFFFFu));
  QCOMPARE(t.surface, std::optional<Argb>(0xFF222222u));
  QCOMPARE(t.background, std::optional<Argb>(0xFF000000u));
  QVERIFY(!t.highlight);  // unreadable: absent, the others stay
  const QVariantMap s = t.toJson();
  // Colours are written as lower-case #rrggbb without alpha. The comparison after the trip holds
  // because the colours here are opaque.
  QCOMPARE(s.value("accent").toString(), QStringLiteral("#e50914"));
  QCOMPARE(s.value("background").toString(), QStringLiteral("#000000"));
  QVERIFY(!s.contains("highlight"));
  QCOMPARE(RepoTheme::fromJson(s, std::nullopt), t);
}

void TstRepoManifest::contractSummary_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QStringList>("lines");
  // The summary lists at most twelve names and then adds an ellipsis. The two rows sit on either
  // side of that limit: fifteen names are cut, while exactly twelve appear in full with no
  // ellipsis.
  QStringList fifteen, twelve;
  for (int i = 1; i <= 15; ++i) fifteen << QStringLiteral("c%1").arg(i);
  twelve = fifteen.mid(0, 12);
  QByteArray list15 = "[";
  for (int i = 1; i <= 15; ++i)
    list15 += (i > 1 ? "," : "") + QByteArray("\"c") + QByteArray::number(i) + "\"";
  list15 += "]";
  QByteArray list12 = "[";
  for (int i = 1; i <= 12; ++i)
    list12 += (i > 1 ? "," : "") + QByteArray("\"c") + QByteArray::number(i) + "\"";
  list12 += "]";
  QTest::newRow("fifteen names") << "{\"capabilities\":" + list15 + "}"
                                 << QStringList{"Capacidades: " + twelve.join(", ") + "…"};
  QTest::newRow("twelve names") << "{\"capabilities\":" + list12 + "}"
                                << QStringList{"Capacidades: " + twelve.join(", ")};
  // The expected list also fixes the order of the lines. The highest version is appended to the
  // version line, and words such as "pages" and "verbose" are enough to switch on the browser and
  // telemetry lines.
  QTest::newRow("all lines") << QByteArray(R"({"apiVersion":"2","maxApiVersion":3,
      "capabilities":{"names":["a","b"],"required":["a"],"needsApproval":["b"]},
      "categories":{"values":["movies","series"]},"browser":"pages","telemetry":"verbose"})")
                             << QStringList{
                                    "API version: 2 (máx. 3)",
                                    "Capacidades: a, b",
                                    "Obligatorias: a",
                                    "Requieren aprobación: b",
                                    "Categorías: movies, series",
                                    "Puede abrir páginas web ocultas para encontrar el video",
                                    "Puede compartir registros de errores con el desarrollador"};
  // A consent line in the nested manifest section replaces the stock sentence for that permission.
  QTest::newRow("consent lines") << QByteArray(R"({"browser":true,"telemetry":true,"manifest":{
      "browser":{"consentLine":"Abre páginas."},"telemetry":{"consentLine":"Envía errores."}}})")
                                 << QStringList{"Abre páginas.", "Envía errores."};
  // The text "true" gives no line, although "pages" does above: a boolean written as text is not
  // taken as consent.
  QTest::newRow("browser text true is not enough")
      << QByteArray(R"({"browser":"true","telemetry":"true"})") << QStringList();
  QTest::newRow("api real") << QByteArray(R"({"apiVersion":2.9})") << QStringList{"API version: 2"};
  QTest::newRow("api letters") << QByteArray(R"({"apiVersion":"v2"})") << QStringList();
  // Categories missing at the top level are looked up in the nested section, where a plain list is
  // accepted.
  QTest::newRow("categories from manifest section")
      << QByteArray(R"({"manifest":{"categories":["anime"]}})") << QStringList{"Categorías: anime"};
  // Capabilities of an unexpected type produce no lines and no error.
  QTest::newRow("capabilities of another type")
      << QByteArray(R"({"capabilities":"all"})") << QStringList();
}

void TstRepoManifest::contractSummary() {
  QFETCH(QByteArray, json);
  QFETCH(QStringList, lines);
  const auto c = RepoContract::fromJson(obj(json));
  QCOMPARE(c.summaryLines(), lines);
  // The stored form reads back with the same lines.
  const auto back = RepoContract::fromStored(json::parse(json::write(c.toJson()))->toMap());
  QCOMPARE(back, c);
  QCOMPARE(back.summaryLines(), lines);
  QCOMPARE(back.toJson(), c.toJson());
}

void TstRepoManifest::contractStoredAsFile() {
  // Neither capabilities, versions nor a browser consent: read as a contract file.
  const auto fromRaw =
      RepoContract::fromStored(obj(R"({"raw":{"capabilities":["x"],"browser":"pages"}})"));
  QCOMPARE(fromRaw.names, QStringList{"x"});
  QVERIFY(fromRaw.browser);
  // Without "raw" the map itself is read as the contract file, where "pages" is enough to set
  // browser.
  const auto itself =
      RepoContract::fromStored(obj(R"({"browser":"pages","categories":{"values":["a"]}})"));
  QVERIFY(itself.browser);
  QCOMPARE(itself.categories, QStringList{"a"});
  // A null "capabilities" still marks the stored form; there "browser" must be true.
  const auto stored = RepoContract::fromStored(obj(R"({"capabilities":null,"browser":"pages"})"));
  QVERIFY(!stored.browser);
}

void TstRepoManifest::configOptionsRoundTrip() {
  // Options come as objects, texts, numbers and junk. An {"id":"x"} serves as both label and
  // value, 5 becomes "5", and an empty value takes its label. An object without known keys, a null
  // and an empty text are skipped.
  const auto f = RepoConfigField::fromJson(obj(R"({"name":"q","title":"Calidad",
      "choices":[{"label":"Alta","value":"hd"},{"label":"Baja","value":"sd"},{"id":"x"},{"foo":1},
                 null,"","plain",5,{"label":"SoloEtiqueta","value":""}]})"));
  QCOMPARE(f.key, QStringLiteral("q"));
  QCOMPARE(f.label, QStringLiteral("Calidad"));
  // No type was given: having options makes the field a select.
  QCOMPARE(f.type, QStringLiteral("select"));
  // options and optionValues run in parallel, so index 0 pairs "Alta" with "hd". An entry skipped
  // in one must be skipped in the other, or later labels would send the wrong value.
  QCOMPARE(f.options, (QStringList{"Alta", "Baja", "x", "plain", "5", "SoloEtiqueta"}));
  QCOMPARE(f.optionValues, (QStringList{"hd", "sd", "x", "plain", "5", "SoloEtiqueta"}));
  const QVariantMap stored = f.toJson();
  QCOMPARE(stored.value("options").toStringList(), f.options);
  QCOMPARE(stored.value("optionValues").toStringList(), f.optionValues);
  const auto back = RepoConfigField::fromJson(json::parse(json::write(stored))->toMap());
  QCOMPARE(back, f);
  QCOMPARE(back.valueAt(0), QStringLiteral("hd"));
  // An index outside the list, on either side, gives an empty text instead of an out-of-range
  // access.
  QCOMPARE(back.valueAt(99), QString());
  QCOMPARE(back.valueAt(-1), QString());
}

void TstRepoManifest::configFieldReader() {
  // "multiple" together with options makes a multiselect. Its default list is trimmed, loses its
  // blank entry and is joined with commas, so ["a"," b ",""] is held as "a,b".
  auto f = RepoConfigField::fromJson(obj(R"({"key":"k","options":["a"],"multiple":true,
      "default":["a"," b ",""],"help":"ayuda","hint":"pista","required":"true"})"));
  QCOMPARE(f.type, QStringLiteral("multiselect"));
  QCOMPARE(f.defaultValue, std::optional<QString>("a,b"));
  QCOMPARE(f.description, std::optional<QString>("ayuda"));
  QCOMPARE(f.placeholder, std::optional<QString>("pista"));
  QVERIFY(!f.required);  // only exactly true
  // With no label given, the key is shown instead.
  QCOMPARE(f.label, QStringLiteral("k"));

  f = RepoConfigField::fromJson(
      obj(R"({"key":"n","type":"number","options":["1","2"],"defaultValue":3})"));
  // A type that is given wins over the presence of options, so this field stays a number and is
  // typed in as text.
  QCOMPARE(f.type, QStringLiteral("number"));
  QCOMPARE(f.inputKind(), RepoConfigField::InputKind::Text);
  QCOMPARE(f.defaultValue, std::optional<QString>("3"));

  f = RepoConfigField::fromJson(obj(R"({"key":"t"})"));
  QCOMPARE(f.type, QStringLiteral("text"));
  QVERIFY(!f.defaultValue);
  // "required" is written even when false, whereas an empty option list is left out.
  QCOMPARE(f.toJson().value("required"), QVariant(false));
  QVERIFY(!f.toJson().contains("options"));

  // A stored "optionValues" list replaces the values but keeps the labels.
  f = RepoConfigField::fromJson(obj(R"({"options":["A","B"],"optionValues":["1",2]})"));
  QCOMPARE(f.options, (QStringList{"A", "B"}));
  QCOMPARE(f.optionValues, (QStringList{"1", "2"}));
}

void TstRepoManifest::configKinds_data() {
  QTest::addColumn<QString>("type");
  QTest::addColumn<bool>("hasOptions");
  QTest::addColumn<int>("kind");
  using K = RepoConfigField::InputKind;
  // Blanks and case in the type are ignored.
  QTest::newRow("toggle") << " Toggle " << false << int(K::Switch);
  QTest::newRow("colour") << "colour" << false << int(K::Color);
  // For a known type the options do not change the kind: hex stays a colour even with options, and
  // multi-select stays a multiple choice without them.
  QTest::newRow("hex") << "HEX" << true << int(K::Color);
  QTest::newRow("tags") << "tags" << true << int(K::MultipleChoice);
  QTest::newRow("multi-select") << "multi-select" << false << int(K::MultipleChoice);
  QTest::newRow("language without options") << "language" << false << int(K::SingleChoice);
  QTest::newRow("password with options") << "password" << true << int(K::Text);
  QTest::newRow("url") << "url" << false << int(K::Text);
  // The options decide for an unknown type: a single choice with them, plain text without.
  QTest::newRow("unknown with options") << "picker" << true << int(K::SingleChoice);
  QTest::newRow("unknown without options") << "picker" << false << int(K::Text);
}

void TstRepoManifest::configKinds() {
  QFETCH(QString, type);
  QFETCH(bool, hasOptions);
  QFETCH(int, kind);
  // The type is set directly, bypassing fromJson, so the type it would infer from the options
  // cannot influence the result.
  RepoConfigField f;
  f.type = type;
  if (hasOptions) f.options = {"a"};
  QCOMPARE(int(f.inputKind()), kind);
  // The kinds never overlap.
  QVERIFY(int(f.isBool()) + int(f.isColor()) + int(f.isMulti()) + int(f.isSelect()) <= 1);
}

void TstRepoManifest::parseMulti_data() {
  QTest::addColumn<QString>("in");
  QTest::addColumn<QStringList>("out");
  // The brackets, the blanks and both kinds of quotes are stripped from the entries.
  QTest::newRow("bracketed quoted") << R"([ "a", 'b' ])" << QStringList{"a", "b"};
  // Once a bar is present it is the sole separator and a comma is ordinary text, so "a|b,c" gives
  // two entries, "a" and "b,c".
  QTest::newRow("bar wins") << "a|b,c" << QStringList{"a", "b,c"};
  // Empty pieces are dropped, and a repeated entry keeps its first place.
  QTest::newRow("commas") << " a , b ,, a " << QStringList{"a", "b"};
  QTest::newRow("empty brackets") << "[ ]" << QStringList();
  QTest::newRow("blank") << "   " << QStringList();
  QTest::newRow("one") << "x" << QStringList{"x"};
}

void TstRepoManifest::parseMulti() {
  QFETCH(QString, in);
  QFETCH(QStringList, out);
  QCOMPARE(RepoConfigField::parseMulti(in), out);
}

void TstRepoManifest::encodeMulti() {
  // Encoding trims and drops blanks but keeps duplicates. Reading "a,b,a" back would give two
  // entries, so the trip below uses distinct values.
  QCOMPARE(RepoConfigField::encodeMulti({" a ", "", "b", "a"}), QStringLiteral("a,b,a"));
  QCOMPARE(RepoConfigField::parseMulti(RepoConfigField::encodeMulti({"x", "y"})),
           (QStringList{"x", "y"}));
}

void TstRepoManifest::installedEmpty() {
  // installedAt is filled with the time of reading when missing. A second of slack on both sides
  // keeps the check from depending on clock rounding.
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  const auto r = InstalledRepo::fromJson(QVariantMap());
  QCOMPARE(r.manifest.id, QStringLiteral("unknown"));
  QCOMPARE(r.manifest.name, QStringLiteral("Sin nombre"));
  QCOMPARE(r.sourceUrl, QString());
  QVERIFY(r.installedAt >= before && r.installedAt <= QDateTime::currentDateTime().addSecs(1));
  QVERIFY(!r.updatedAt);
  // A record that says nothing about it counts as enabled.
  QVERIFY(r.enabled);
  QVERIFY(!r.jsCode);
  QVERIFY(r.userConfig.isEmpty());
  QVERIFY(!r.contract);
}

void TstRepoManifest::installedReader_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<bool>("fails");
  // A manifest or userConfig of the wrong type rejects the whole record, while null is treated as
  // a missing key. A contract of the wrong type does not reject it.
  QTest::newRow("manifest a list") << QByteArray(R"({"manifest":[]})") << true;
  QTest::newRow("manifest a text") << QByteArray(R"({"manifest":"x"})") << true;
  QTest::newRow("userConfig a list") << QByteArray(R"({"userConfig":["a"]})") << true;
  QTest::newRow("null manifest is absent")
      << QByteArray(R"({"manifest":null,"userConfig":null})") << false;
  QTest::newRow("contract of another type") << QByteArray(R"({"contract":"yes"})") << false;
}

void TstRepoManifest::installedReader() {
  QFETCH(QByteArray, json);
  QFETCH(bool, fails);
  bool threw = false;
  try {
    InstalledRepo::fromJson(obj(json));
  } catch (const JsonReadError&) {
    threw = true;
  }
  QCOMPARE(threw, fails);
}

void TstRepoManifest::installedFields() {
  // The manifest has no "id", so one is made from its "repo" in the same way as from a path.
  const auto r = InstalledRepo::fromJson(obj(R"({
    "manifest":{"repo":"Ana/Mi Repo"},"enabled":"false","installedAt":"luego",
    "updatedAt":"nunca","userConfig":{"n":5,"x":null,"b":true},"jsCode":"var a;"})"));
  QCOMPARE(r.manifest.id, QStringLiteral("ana/mi-repo"));
  QCOMPARE(r.manifest.repo, QStringLiteral("Ana/Mi Repo"));
  QVERIFY(r.enabled);  // only the boolean false disables
  // The two unreadable dates are treated differently: updatedAt becomes absent, but installedAt
  // must hold a time and falls back to now.
  QVERIFY(!r.updatedAt);
  QVERIFY(qAbs(r.installedAt.secsTo(QDateTime::currentDateTime())) < 5);
  // Settings are held as text, so the number and the boolean are converted. A null is kept as the
  // word "null", not dropped.
  QCOMPARE(r.userConfig.value("n"), QStringLiteral("5"));
  QCOMPARE(r.userConfig.value("x"), QStringLiteral("null"));
  QCOMPARE(r.userConfig.value("b"), QStringLiteral("true"));
  QCOMPARE(r.jsCode, std::optional<QString>("var a;"));
  // The time made up at read is the one stored next.
  QCOMPARE(r.toJson().value("installedAt").toString(), jr::writeDate(r.installedAt));
  // The boolean does disable the record, in contrast to the text "false" above.
  QVERIFY(!InstalledRepo::fromJson(obj(R"({"enabled":false})")).enabled);
}

void TstRepoManifest::installedRoundTrip() {
  const auto r = InstalledRepo::fromJson(obj(R"J({
    "manifest":{"id":"demo","name":"Demo","repo":"ana/demo",
                "config":[{"key":"user","type":"text"},{"key":"pass","type":"Password"}]},
    "sourceUrl":"https://h/manifest.json","installedAt":"2024-01-02T03:04:05.678",
    "updatedAt":"2024-02-03T04:05:06.007Z","enabled":false,"jsCode":"x()",
    "userConfig":{"user":"ana","pass":"s3cret"},
    "contract":{"capabilities":{"names":["a"]},"apiVersion":2,"browser":true}})J"));
  QVERIFY(r.contract);
  const QVariantMap stored = r.toJson();
  // A time without a zone is written back without one, and a UTC time keeps its Z. Adding or
  // losing the suffix would shift the moment on the next read. Milliseconds are kept too.
  QCOMPARE(stored.value("installedAt").toString(), QStringLiteral("2024-01-02T03:04:05.678"));
  QCOMPARE(stored.value("updatedAt").toString(), QStringLiteral("2024-02-03T04:05:06.007Z"));
  const auto back = InstalledRepo::fromJson(json::parse(json::write(stored))->toMap());
  // Equality leaves out the configuration, as installedCopyWith shows, so the single fields need
  // their own comparisons below.
  QCOMPARE(back, r);
  QCOMPARE(qHash(back), qHash(r));
  QCOMPARE(back.jsCode, r.jsCode);
  QCOMPARE(back.userConfig, r.userConfig);
  QCOMPARE(back.installedAt, r.installedAt);
  QCOMPARE(back.updatedAt, r.updatedAt);
  QCOMPARE(back.contract, r.contract);
  QCOMPARE(back.manifest, r.manifest);
  QCOMPARE(back.toJson(), stored);

  // The stored form without secrets leaves out password values only; the
  // record itself keeps them.
  QCOMPARE(r.secretKeys(), QStringList{"pass"});
  const QVariantMap cfg = r.toJson(false).value("userConfig").toMap();
  QCOMPARE(cfg.keys(), QStringList{"user"});
  QCOMPARE(r.userConfig.value("pass"), QStringLiteral("s3cret"));
}

void TstRepoManifest::installedCopyWith() {
  InstalledRepo r(RepoManifest::fromJson(obj(R"({"id":"a"})")), "src",
                  QDateTime::currentDateTime());
  r.updatedAt = QDateTime::currentDateTime();
  r.userConfig.insert("k", "v");
  // Just the enabled state is passed; the configuration and the update time carry over.
  const auto off = r.copyWith(false);
  QVERIFY(!off.enabled);
  QCOMPARE(off.userConfig, r.userConfig);
  QCOMPARE(off.updatedAt, r.updatedAt);
  // The enabled state is part of equality, unlike the configuration.
  QVERIFY(!(off == r));
  QMap<QString, QString> cfg{{"k", "w"}};
  // A nullopt keeps the enabled state, and the given map replaces the old configuration.
  const auto conf = r.copyWith(std::nullopt, cfg);
  QVERIFY(conf.enabled);
  QCOMPARE(conf.userConfig, cfg);
  QCOMPARE(conf, r);  // configuration takes no part in equality
}

// The guiless main creates a QCoreApplication, so these tests need no display. The class is
// declared in a .cpp file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TstRepoManifest)
#include "tst_repo_manifest.moc"
