// Content records read from addon replies.
#include "core/json/json.h"
#include "data/models/content_item.h"
#include "data/models/json_read.h"

#include "support/json_fixture.h"

#include <QTest>

using namespace zeb;

namespace {

using zeb::test::obj;

// An empty optional becomes an invalid QVariant, which the tables use to say "absent". An optional
// that holds an empty text stays valid, so the two cases can be told apart.
QVariant opt(const std::optional<QString>& s) { return s ? QVariant(*s) : QVariant(); }
QVariant opt(const std::optional<qint64>& n) { return n ? QVariant(*n) : QVariant(); }
QVariant opt(const std::optional<double>& n) { return n ? QVariant(*n) : QVariant(); }

// Picks a member by name so that one table can check members of different types. A name not listed
// ends in qFatal, so a misspelt row stops the run instead of passing as absent.
QVariant field(const ContentItem& c, const QString& f) {
  if (f == "id") return c.id;
  if (f == "title") return c.title;
  if (f == "poster") return opt(c.poster);
  if (f == "backdrop") return opt(c.backdrop);
  if (f == "overview") return opt(c.overview);
  if (f == "type") return c.type;
  if (f == "rating") return opt(c.rating);
  if (f == "year") return opt(c.year);
  if (f == "genres") return c.genres;
  if (f == "season") return opt(c.season);
  if (f == "episode") return opt(c.episode);
  if (f == "tmdbId") return opt(c.tmdbId);
  if (f == "imdbId") return opt(c.imdbId);
  // Segments are compared as their written JSON text, which lets a row state the expected value as
  // a plain string.
  if (f == "segments")
    return c.segments ? QVariant(QString::fromUtf8(json::write(c.segments->toJson()))) : QVariant();
  // Flattens the tree into one line: season number, then its episodes as number:id in brackets.
  // Season 2 with episodes 5 and 6 reads "2[5:e5,6:x]", and seasons are parted by a blank.
  if (f == "seasons") {
    QStringList s;
    for (const auto& season : c.seasons) {
      QStringList eps;
      for (const auto& e : season.episodes) eps << QStringLiteral("%1:%2").arg(e.number).arg(e.id);
      s << QStringLiteral("%1[%2]").arg(season.number).arg(eps.join(','));
    }
    return s.join(' ');
  }
  if (f == "program") return opt(c.currentProgram());
  if (f == "channel") return c.isChannel();
  qFatal("unknown field %s", qPrintable(f));
}

QString rowType(const HomeRow& r) { return homeRowTypeName(r.type); }

}  // namespace

// Slots whose names end in _data fill a table; Qt Test then runs the slot of the same name once
// per row.
class TstContentItem : public QObject {
  Q_OBJECT
 private slots:
  void itemReader_data();
  void itemReader();
  void itemStrictNumbers_data();
  void itemStrictNumbers();
  void itemEmptyAndRoundTrip();
  void prettyTitle_data();
  void prettyTitle();
  void seasonsAndCatalogs();
  void homeRowType_data();
  void homeRowType();
  void homeRowItemsAndRoundTrip();
  void oversizedAnswersAreCut();
};

// An expected value that is an invalid QVariant means the field must come out absent.
void TstContentItem::itemReader_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QString>("field");
  QTest::addColumn<QVariant>("expected");
  // The literals are converted here because Qt Test checks each streamed value against the type of
  // its column.
  auto row = [](const char* name, const char* json, const char* f, QVariant e) {
    QTest::newRow(name) << QByteArray(json) << QString(f) << e;
  };
  // Ids are held as text, so the number 7 is read as "7".
  row("id alias", R"({"_id":7})", "id", "7");
  row("id wins over alias", R"({"id":"a","_id":"b"})", "id", "a");
  // The title also passes through the clean-up that prettyTitle() tests below, hence the changed
  // capitals.
  row("title from name", R"({"name":"the MATRIX"})", "title", "The Matrix");
  // A null does not stop the search: posterPath is passed over and image supplies the value.
  row("poster fallbacks", R"({"posterPath":null,"image":"i.jpg"})", "poster", "i.jpg");
  row("backdrop alias", R"({"background":"b.jpg"})", "backdrop", "b.jpg");
  row("overview alias", R"({"plot":"p"})", "overview", "p");
  row("media type", R"({"media_type":"tv"})", "type", "tv");
  row("default type", R"({})", "type", "movie");
  // Text is split at commas, each piece is trimmed and blank pieces are dropped, so three pieces
  // leave two genres.
  row("genres text", R"({"genres":"Acción, , Drama"})", "genres", QStringList{"Acción", "Drama"});
  // Objects give their nombre or name, and one with neither is skipped. Plain values are taken as
  // text, so 7 becomes "7".
  row("genres objects", R"({"genero":[{"nombre":"Terror"},{"name":"Drama"},{"id":3},"Humor",7]})",
      "genres", QStringList{"Terror", "Drama", "Humor", "7"});
  // A number is neither a list nor text, so it gives no genres and no error.
  row("genres of another type", R"({"genres":5})", "genres", QStringList());
  row("vote average", R"({"vote_average":7})", "rating", 7.0);
  // The first key found settles the rating. The text under vote_average would throw if it were
  // read, as itemStrictNumbers shows.
  row("rating real", R"({"rating":8.5,"vote_average":"x"})", "rating", 8.5);
  // The year is what stands before the first dash; the next row shows that the whole text is used
  // when there is none.
  row("year from date", R"({"releaseDate":"2019-05-02"})", "year", "2019");
  row("year without dash", R"({"releaseDate":"2019"})", "year", "2019");
  row("numeric year", R"({"year":1999})", "year", "1999");
  row("tmdb from ids", R"({"ids":{"tmdb":603}})", "tmdbId", "603");
  row("tmdb from external ids", R"({"external_ids":{"tmdbId":"9"}})", "tmdbId", "9");
  // An empty text counts as given, so the search ends there and 603 under ids is not used. The
  // empty id itself is then reported as absent.
  row("explicit empty tmdb", R"({"tmdbId":"","ids":{"tmdb":603}})", "tmdbId", QVariant());
  row("imdb alias", R"({"imdb_id":"tt1"})", "imdbId", "tt1");
  row("imdb from ids", R"({"ids":{"imdb":"tt2"}})", "imdbId", "tt2");
  // A real season number is cut to its whole part: 2.7 gives 2.
  row("season alias", R"({"temporada":2.7})", "season", 2);
  row("episode alias", R"({"capitulo":4})", "episode", 4);
  // A range that ends before it starts is dropped, and with no other range left the segments as a
  // whole are absent.
  row("segments intro only bad", R"({"segments":{"intro":[90,10]}})", "segments", QVariant());
  // A start of 0 is a valid range, so zero must not be taken for "no value".
  row("segments skip alias", R"({"skip":{"opening":[0,85]}})", "segments", R"({"intro":[0,85]})");
  // The season number may be text. Episode 5 has no id and gets "e5" from its number, episode 6
  // keeps "x", and the list entry "no" is skipped because it is not an object.
  row("seasons",
      R"({"temporadas":[{"number":"2","capitulos":[{"numero":5},{"id":"x","episode":6}]},"no"]})",
      "seasons", "2[5:e5,6:x]");
  row("epg object", R"({"epg":{"programa":"Noticias"}})", "program", "Noticias");
  // As with the tmdb id, an empty text ends the search: "Luego" is not shown, and the program is
  // absent.
  row("empty now playing hides later", R"({"nowPlaying":"","epg":"Luego"})", "program", QVariant());
  row("program number", R"({"current_show":5})", "program", "5");
  row("program object without title", R"({"currentProgram":{"x":1}})", "program", QVariant());
  row("iptv channel", R"({"type":"iptv"})", "channel", true);
  // The type is compared with its exact case, so "Channel" is not a channel.
  row("channel case", R"({"type":"Channel"})", "channel", false);
}

void TstContentItem::itemReader() {
  QFETCH(QByteArray, json);
  QFETCH(QString, field);
  QFETCH(QVariant, expected);
  // The leading :: is needed because the fetched variable called field hides the function of that
  // name.
  const QVariant got = ::field(ContentItem::fromJson(obj(json)), field);
  if (!expected.isValid()) {
    QVERIFY2(!got.isValid(), qPrintable(got.toString()));
    return;
  }
  // Rows write plain int literals while opt() yields a 64-bit value, so both sides are brought to
  // qint64 before comparing.
  if (expected.typeId() == QMetaType::Int)
    QCOMPARE(got.toLongLong(), expected.toLongLong());
  else
    QCOMPARE(got, expected);
}

// These keys take real JSON numbers only. Numeric text such as "7.5" makes fromJson throw instead
// of being converted, and so do booleans and lists.
void TstContentItem::itemStrictNumbers_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<bool>("fails");
  QTest::newRow("rating text") << QByteArray(R"({"rating":"7.5"})") << true;
  QTest::newRow("vote average text") << QByteArray(R"({"vote_average":"7"})") << true;
  QTest::newRow("season text") << QByteArray(R"({"season":"1"})") << true;
  QTest::newRow("temporada bool") << QByteArray(R"({"temporada":true})") << true;
  QTest::newRow("episode list") << QByteArray(R"({"episode":[1]})") << true;
  QTest::newRow("capitulo text") << QByteArray(R"({"capitulo":"3"})") << true;
  QTest::newRow("null is absent") << QByteArray(R"({"rating":null,"season":null})") << false;
  // Reading stops at episode, so the bad text under capitulo does no harm.
  QTest::newRow("second key not examined")
      << QByteArray(R"({"episode":2,"capitulo":"x"})") << false;
}

void TstContentItem::itemStrictNumbers() {
  QFETCH(QByteArray, json);
  QFETCH(bool, fails);
  bool threw = false;
  try {
    ContentItem::fromJson(obj(json));
  } catch (const JsonReadError&) {
    // Only JsonReadError counts as the expected refusal; another exception type would leave the
    // slot and fail the run.
    threw = true;
  }
  QCOMPARE(threw, fails);
}

void TstContentItem::itemEmptyAndRoundTrip() {
  const auto empty = ContentItem::fromJson(QVariantMap());
  // The reader's placeholder has a capital T, unlike the "Sin título" that prettyTitle() returns
  // for blank input.
  QCOMPARE(empty.title, QStringLiteral("Sin Título"));
  QCOMPARE(empty.type, QStringLiteral("movie"));
  QVERIFY(!empty.poster && !empty.backdrop && !empty.logo);
  QVERIFY(empty.genres.isEmpty() && empty.seasons.isEmpty());
  QCOMPARE(empty.extra, QVariantMap());

  const QVariantMap src =
      obj(R"({"id":"tt1","title":"Spider-Man","poster":"p","backdrop":"b","logo":"l",
      "overview":"o","type":"series","rating":7,"year":"2002","genres":["A","B"],"season":1,"episode":2,
      "tmdbId":"557","imdbId":"tt0145487","segments":{"intro":[1,2],"outro":[3,4]},
      "seasons":[{"number":1}],"extraKey":"kept in extra"})");
  const auto c = ContentItem::fromJson(src);
  // extra holds the whole source map, known keys included, not just the ones the reader does not
  // use.
  QCOMPARE(c.extra, src);
  QCOMPARE(c.title, QStringLiteral("Spider Man"));
  const QVariantMap stored = c.toJson();
  // The stored form leaves out seasons and unknown keys, so a stored item cannot give them back.
  QVERIFY(!stored.contains("seasons") && !stored.contains("extraKey"));
  // Going through text and back, not just through the map, also checks that the values survive
  // being written as JSON.
  const auto back = ContentItem::fromJson(json::parse(json::write(stored))->toMap());
  QCOMPARE(back.extra, stored);
  QCOMPARE(back.toJson(), stored);
  // The fields are compared one by one because extra and seasons differ between the two items by
  // design of the stored form.
  for (const char* f : {"id", "title", "poster", "backdrop", "overview", "type", "rating", "year",
                        "genres", "season", "episode", "tmdbId", "imdbId", "segments"})
    QCOMPARE(field(back, f), field(c, f));
  QVERIFY(back.seasons.isEmpty());
}

void TstContentItem::prettyTitle_data() {
  QTest::addColumn<QString>("in");
  QTest::addColumn<QString>("out");
  QTest::newRow("blank") << "  "
                         << "Sin título";
  // A title without blanks is treated as a slug: hyphens and underscores turn into blanks and each
  // word is capitalised.
  QTest::newRow("slug") << "la-casa_de-papel"
                        << "La Casa De Papel";
  // This one is too short to count as a slug, so its hyphen stays and only the first letter
  // changes.
  QTest::newRow("short slug kept") << "a-b"
                                   << "A-b";
  // Blanks show that the title is already made of words, so the hyphen is kept, and the letter
  // after it stays small.
  QTest::newRow("hyphen with blanks") << "spider-man  HOMECOMING"
                                      << "Spider-man Homecoming";
  QTest::newRow("white space runs") << " a\t\tb\nc "
                                    << "A B C";
  // Changing case must also work on accented letters: É stays at the start of a word while Ú
  // becomes Ú only there and the rest is lowered.
  QTest::newRow("accents") << "ÉL ÚNICO"
                           << "Él Único";
}

void TstContentItem::prettyTitle() {
  QFETCH(QString, in);
  QFETCH(QString, out);
  QCOMPARE(ContentItem::prettyTitle(in), out);
  // A title read twice keeps its form (cached items are read again); the
  // placeholder of a blank title is the one exception: it comes back capitalised.
  if (!in.trimmed().isEmpty()) QCOMPARE(ContentItem::prettyTitle(out), out);
}

void TstContentItem::seasonsAndCatalogs() {
  // Unlike the season "2" given as text above, 2.0 is refused as a number and leaves 0. Episodes
  // that are not a list give an empty list.
  auto s = SeasonInfo::fromJson(obj(R"({"numero":2.0,"nombre":"Dos","episodes":"none"})"));
  QCOMPARE(s.number, qint64(0));  // a real is not an integer
  QCOMPARE(s.name, std::optional<QString>("Dos"));
  QVERIFY(s.episodes.isEmpty());
  // The number falls back to 0 when its text is not an integer, and the id is then built from that
  // 0, giving "e0".
  const auto e = EpisodeInfo::fromJson(
      obj(R"({"episode":"x","titulo":"T","description":"d","backdrop":"b"})"));
  QCOMPARE(e.number, qint64(0));
  QCOMPARE(e.id, QStringLiteral("e0"));
  QCOMPARE(e.episode(), e.number);
  QCOMPARE(e.title, std::optional<QString>("T"));
  QCOMPARE(e.overview, std::optional<QString>("d"));
  QCOMPARE(e.still, std::optional<QString>("b"));
  const auto c = CatalogInfo::fromJson(obj(R"({"_id":"cat","cover":"c.jpg"})"));
  QCOMPARE(c.id, QStringLiteral("cat"));
  QCOMPARE(c.title, QStringLiteral("Catálogo"));
  QCOMPARE(c.poster, std::optional<QString>("c.jpg"));
}

void TstContentItem::homeRowType_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QString>("type");
  QTest::addColumn<QString>("style");
  // The type is matched without regard to case, and "featured" is one of the words for a hero row.
  QTest::newRow("featured") << QByteArray(R"({"type":"Featured"})") << "hero"
                            << "poster";
  QTest::newRow("layout promo") << QByteArray(R"({"layout":"promo"})") << "banner"
                                << "poster";
  QTest::newRow("catalogos") << QByteArray(R"({"rowType":"catalogos"})") << "catalog"
                             << "poster";
  // With no type given, words found inside the id decide it.
  QTest::newRow("id banner") << QByteArray(R"({"id":"top_banner"})") << "banner"
                             << "poster";
  QTest::newRow("id top") << QByteArray(R"({"id":"Top"})") << "hero"
                          << "poster";
  // The id contains both "hero" and "catalog". The catalog check comes later and overrides the
  // earlier result, so changing the order of the checks changes this row.
  QTest::newRow("last test wins") << QByteArray(R"({"id":"hero_catalog"})") << "catalog"
                                  << "poster";
  // "row" is the general type, so the title may still refine it; the next row shows that a
  // specific type is left as it is.
  QTest::newRow("title destacados")
      << QByteArray(R"({"type":"row","title":"Destacados"})") << "hero"
      << "poster";
  QTest::newRow("explicit type not refined")
      << QByteArray(R"({"type":"banner","id":"hero"})") << "banner"
      << "poster";
  // The capitalised value under style leaves the default "poster", while the lower-case one under
  // itemType is accepted.
  QTest::newRow("style Backdrop") << QByteArray(R"({"style":"Backdrop"})") << "row"
                                  << "poster";
  QTest::newRow("itemType backdrop") << QByteArray(R"({"itemType":"backdrop"})") << "row"
                                     << "backdrop";
}

void TstContentItem::homeRowType() {
  QFETCH(QByteArray, json);
  QFETCH(QString, type);
  QFETCH(QString, style);
  const auto r = HomeRow::fromJson(obj(json));
  QCOMPARE(rowType(r), type);
  QCOMPARE(r.imageStyle, style);
  // The type worked out from an id or title must survive being saved, without being refined into
  // something else on the second read.
  const auto back = HomeRow::fromJson(r.toJson());
  QCOMPARE(rowType(back), type);
  QCOMPARE(back.imageStyle, style);
}

void TstContentItem::homeRowItemsAndRoundTrip() {
  auto fails = [](const QByteArray& json) {
    try {
      HomeRow::fromJson(obj(json));
    } catch (const JsonReadError&) {
      return true;
    }
    return false;
  };
  // An items value that is not a list fails the row, and so does a single bad rating inside an
  // entry. A null counts as absent, so reading goes on to metas.
  QVERIFY(fails(R"({"items":{"a":1}})"));
  QVERIFY(fails(R"({"metas":[{"rating":"bad"}]})"));
  QVERIFY(!fails(R"({"items":null,"metas":[]})"));

  // The entries "b" and 3 are not objects and are dropped, so the item with id "c" moves to index
  // 1.
  const auto r = HomeRow::fromJson(obj(R"({"title":"Nuevos","metas":[{"id":"a"},"b",3,{"id":"c"}],
      "image":"i.jpg","link":"https://x","catalog_id":"cat1"})"));
  // With no id in the record, the title serves as the id.
  QCOMPARE(r.id, QStringLiteral("Nuevos"));
  QCOMPARE(r.items.size(), 2);
  QCOMPARE(r.items[1].id, QStringLiteral("c"));
  QCOMPARE(r.bannerImage, std::optional<QString>("i.jpg"));
  QCOMPARE(r.bannerUrl, std::optional<QString>("https://x"));
  QCOMPARE(r.catalogId, std::optional<QString>("cat1"));
  QCOMPARE(HomeRow::fromJson(QVariantMap()).title, QStringLiteral("Fila"));

  const auto back = HomeRow::fromJson(json::parse(json::write(r.toJson()))->toMap());
  QCOMPARE(back.id, r.id);
  QCOMPARE(back.title, r.title);
  QCOMPARE(back.items.size(), 2);
  QCOMPARE(back.bannerImage, r.bannerImage);
  QCOMPARE(back.bannerUrl, r.bannerUrl);
  QCOMPARE(back.catalogId, r.catalogId);
  QCOMPARE(back.toJson(), r.toJson());
}

// What a hostile repository sends past the bounds is cut where it is read,
// never failed: the record stays usable and no larger than its bounds.
void TstContentItem::oversizedAnswersAreCut() {
  using B = ContentBounds;
  QVariantList genres, episodes, seasons, extraList;
  for (int i = 0; i < 20000; ++i) genres << QStringLiteral("g%1").arg(i);
  // Numbers start at 1 and run five past the bound, so an uncut list would be noticed.
  for (int i = 1; i <= B::kEpisodes + 5; ++i) episodes << QVariantMap{{"number", i}};
  // Only season 1 carries the long episode list; it is the one inspected below through
  // seasons.first().
  for (int i = 1; i <= B::kSeasons + 5; ++i)
    seasons << QVariantMap{{"number", i}, {"episodes", i == 1 ? episodes : QVariantList()}};
  // Both bounds are crossed at once: five entries too many, each one character too long.
  for (int i = 0; i < B::kItems + 5; ++i) extraList << QString(B::kText + 1, u'e');
  const QVariantMap item{{"id", QString(1 << 20, u'i')},
                         {"title", QString(3 << 20, u't')},
                         {"overview", QString(4 << 20, u'o')},
                         {"poster", "https://img.example/" + QString(B::kUrl, u'p')},
                         {"backdrop", "https://img.example/b.jpg"},
                         {"genres", genres},
                         {"seasons", seasons},
                         {"cast", extraList}};
  const ContentItem c = ContentItem::fromJson(item);
  QCOMPARE(c.id.size(), B::kShortText);
  QCOMPARE(c.title.size(), B::kShortText);
  QCOMPARE(c.overview->size(), B::kText);
  QCOMPARE(c.genres.size(), B::kGenres);
  // The cut keeps the front of the list, so the last genre kept has index kGenres - 1.
  QCOMPARE(c.genres.last(), QStringLiteral("g%1").arg(B::kGenres - 1));
  // An overlong address is dropped whole, since a shortened one would point somewhere else. The
  // backdrop, within its bound, is untouched.
  QVERIFY(!c.poster);
  QCOMPARE(c.backdrop, std::optional<QString>("https://img.example/b.jpg"));
  QCOMPARE(c.seasons.size(), B::kSeasons);
  QCOMPARE(c.seasons.first().episodes.size(), B::kEpisodes);
  // The raw copy in extra is bounded too; otherwise the oversized input would stay in memory
  // there.
  const QVariantList cast = c.extra.value("cast").toList();
  QCOMPARE(cast.size(), B::kItems);
  QCOMPARE(cast.first().toString().size(), B::kText);

  QVariantList items;
  for (int i = 0; i < 3 * B::kItems; ++i)
    items << QVariantMap{{"id", QStringLiteral("h%1").arg(i)}};
  const HomeRow r =
      HomeRow::fromJson(QVariantMap{{"title", QString(1 << 20, u'r')}, {"items", items}});
  QCOMPARE(r.items.size(), B::kItems);
  QCOMPARE(r.items.last().id, QStringLiteral("h%1").arg(B::kItems - 1));
  QCOMPARE(r.title.size(), B::kShortText);
}

QTEST_GUILESS_MAIN(TstContentItem)
#include "tst_content_item.moc"
