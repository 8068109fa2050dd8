// Stream sources with their headers, subtitles, audio tracks and segments.
#include "core/json/json.h"
#include "data/models/json_read.h"
#include "data/models/stream_server.h"

#include "support/json_fixture.h"

#include <QTest>

using namespace zeb;

namespace {

using zeb::test::obj;

// Turns optional segments into one comparable text: their JSON, or "none" when absent. The JSON is
// an object and starts with a brace, so the two outcomes cannot be confused in a test row.
QString segText(const std::optional<StreamSegments>& s) {
  return s ? QString::fromUtf8(json::write(s->toJson())) : QStringLiteral("none");
}

}  // namespace

// Each test feeds JSON text to StreamServer::fromJson and compares the fields it gives. The _data
// slots supply the rows for the slot of the same name.
class TstStreamServer : public QObject {
  Q_OBJECT
 private slots:
  void emptyServer();
  void headers();
  void hls_data();
  void hls();
  void subtitles();
  void segments_data();
  void segments();
  void audioTracks_data();
  void audioTracks();
  void roundTrip();
};

void TstStreamServer::emptyServer() {
  const auto s = StreamServer::fromJson(QVariantMap());
  QCOMPARE(s.url, QString());
  QCOMPARE(s.name, QStringLiteral("Servidor"));
  QVERIFY(s.headers.isEmpty());
  QVERIFY(!s.isHls);
  QVERIFY(s.subtitles.isEmpty() && s.tracks.isEmpty());
  QVERIFY(!s.segments && !s.quality && !s.language && !s.provider && !s.infoHash);
  const QVariantMap j = s.toJson();
  // Both keys are written even at their defaults; value() on a missing key would give an invalid
  // QVariant, which equals neither an empty map nor false.
  QCOMPARE(j.value("headers"), QVariant(QVariantMap()));
  QCOMPARE(j.value("isHls"), QVariant(false));
}

void TstStreamServer::headers() {
  // Referer comes twice with different values, so the result shows which source wins. The other
  // fields use alternative keys: file for the address, title for the name, resolution for the
  // quality, idioma for the language and source for the provider.
  const auto s =
      StreamServer::fromJson(obj(R"({"httpHeaders":{"Referer":"https://a/","X-N":1,"Gone":null},
      "behaviorHints":{"proxyHeaders":{"request":{"Referer":"https://b/","User-Agent":"UA"}}},
      "file":"https://cdn/v.mp4","title":"Uno","resolution":1080,"idioma":"es","source":"cdn",
      "info_hash":"abc"})"));
  // The request hints are laid over httpHeaders, so the second address replaces the first, while
  // keys found in only one of them are kept.
  QCOMPARE(s.headers.value("Referer"), QStringLiteral("https://b/"));
  QCOMPARE(s.headers.value("X-N"), QStringLiteral("1"));
  QCOMPARE(s.headers.value("User-Agent"), QStringLiteral("UA"));
  QVERIFY(!s.headers.contains("Gone"));
  QCOMPARE(s.url, QStringLiteral("https://cdn/v.mp4"));
  QCOMPARE(s.name, QStringLiteral("Uno"));
  QCOMPARE(s.quality, std::optional<QString>("1080"));
  QCOMPARE(s.language, std::optional<QString>("es"));
  QCOMPARE(s.provider, std::optional<QString>("cdn"));
  QCOMPARE(s.infoHash, std::optional<QString>("abc"));
  // Hints of the wrong shape add nothing.
  QVERIFY(
      StreamServer::fromJson(obj(R"({"behaviorHints":{"proxyHeaders":"x"}})")).headers.isEmpty());
  // The provider names the server when nothing else does.
  QCOMPARE(StreamServer::fromJson(obj(R"({"provider":"P"})")).name, QStringLiteral("P"));
}

void TstStreamServer::hls_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<bool>("hls");
  // The path has no extension here; the .m3u8 inside the query is enough.
  QTest::newRow("m3u8 in query") << QByteArray(R"({"url":"https://h/play?f=a.m3u8&t=1"})") << true;
  QTest::newRow("mpegurl type") << QByteArray(
                                       R"({"url":"https://h/x","type":"application/x-mpegURL"})")
                                << false;
  QTest::newRow("type HLS") << QByteArray(R"({"url":"https://h/x","type":"HLS"})") << true;
  QTest::newRow("flag") << QByteArray(R"({"url":"https://h/x","isHls":true})") << true;
  // The flag must be a JSON boolean; the text "true" is not converted.
  QTest::newRow("flag as text") << QByteArray(R"({"url":"https://h/x","isHls":"true"})") << false;
}

void TstStreamServer::hls() {
  QFETCH(QByteArray, json);
  QFETCH(bool, hls);
  QCOMPARE(StreamServer::fromJson(obj(json)).isHls, hls);
}

void TstStreamServer::subtitles() {
  // Of the eight entries four survive: the first has a language but no address, and the empty
  // string, the number and the null give no address either. The order of the rest is kept.
  const auto s = StreamServer::fromJson(obj(R"({"subs":[{"lang":"en"},"https://h/plain.srt",
      {"lang":"es","url":"https://h/ES.VTT"},{"src":"https://h/a.ssa","label":"Full","format":"custom"},
      {"file":"https://h/x.txt","type":""},"",3,null]})"));
  QCOMPARE(s.subtitles.size(), 4);
  const auto& plain = s.subtitles[0];
  QCOMPARE(plain.lang, QStringLiteral("und"));
  QCOMPARE(plain.label, QStringLiteral("Subtítulo"));
  QCOMPARE(plain.url, QStringLiteral("https://h/plain.srt"));
  // A bare address gets no format on this first reading even though it ends in .srt. An object
  // without a format gets one from the extension, in lower case: ES.VTT gives vtt.
  QVERIFY(!plain.format);
  QCOMPARE(s.subtitles[1].label, QStringLiteral("es"));
  QCOMPARE(s.subtitles[1].format, std::optional<QString>("vtt"));
  QCOMPARE(s.subtitles[2].format, std::optional<QString>("custom"));
  QCOMPARE(s.subtitles[2].label, QStringLiteral("Full"));
  QCOMPARE(s.subtitles[3].format, std::optional<QString>(""));  // nothing to derive: stays empty
  QCOMPARE(s.subtitles[3].lang, QStringLiteral("und"));
}

void TstStreamServer::segments_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QString>("segments");
  QTest::newRow("intro and credits as text")
      << QByteArray(R"({"segments":{"intro":[0,85],"credits":["1300","1390"]}})")
      << R"({"intro":[0,85],"outro":[1300,1390]})";
  // The end must lie after the start; a range of no length counts as absent. With no range left
  // the whole segments value is unset, not empty.
  QTest::newRow("empty range") << QByteArray(R"({"segments":{"intro":[85,85]}})") << "none";
  QTest::newRow("one number") << QByteArray(R"({"segments":{"intro":[85]}})") << "none";
  // 10.9 becomes 10 and 20.2 becomes 20: fractions are cut, not rounded, and the third element is
  // ignored.
  QTest::newRow("reals truncate, extras ignored")
      << QByteArray(R"({"markers":{"skipOutro":[10.9,20.2,99]}})") << R"({"outro":[10,20]})";
  QTest::newRow("unparsable element") << QByteArray(R"({"skip":{"opening":["a",5]}})") << "none";
  QTest::newRow("not an object") << QByteArray(R"({"segments":[0,85]})") << "none";
}

void TstStreamServer::segments() {
  QFETCH(QByteArray, json);
  QFETCH(QString, segments);
  QCOMPARE(segText(StreamServer::fromJson(obj(json)).segments), segments);
}

void TstStreamServer::audioTracks_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QString>("result");  // "fail" or lang/label/index
  // An index of the wrong type is an error that reaches the caller, so the whole server is lost
  // and not just this track.
  QTest::newRow("index as text fails") << QByteArray(R"({"tracks":[{"index":"2"}]})") << "fail";
  QTest::newRow("id as text fails") << QByteArray(R"({"audios":[{"id":"a"}]})") << "fail";
  QTest::newRow("id as index") << QByteArray(R"({"audioTracks":[{"id":3,"language":"es"}]})")
                               << "es/Audio/3";
  // 1.5 is cut to 1, and id does not matter once index is there: its text "x" would have failed
  // the reading.
  QTest::newRow("index wins over id")
      << QByteArray(R"({"tracks":[{"index":1.5,"id":"x","name":"N"}]})") << "und/N/1";
  // The string entry is dropped, leaving the one track the test expects; without index or id the
  // index stays unset and prints as a dash.
  QTest::newRow("neither") << QByteArray(R"({"tracks":[{"code":"fr"},"skip"]})") << "fr/Audio/-";
}

void TstStreamServer::audioTracks() {
  QFETCH(QByteArray, json);
  QFETCH(QString, result);
  QString got;
  try {
    const auto s = StreamServer::fromJson(obj(json));
    QCOMPARE(s.tracks.size(), 1);
    const auto& t = s.tracks[0];
    got =
        t.lang + "/" + t.label + "/" + (t.index ? QString::number(*t.index) : QStringLiteral("-"));
  } catch (const JsonReadError&) {
    got = QStringLiteral("fail");
  }
  QCOMPARE(got, result);
}

void TstStreamServer::roundTrip() {
  const auto s =
      StreamServer::fromJson(obj(R"({"url":"https://h/a.m3u8","name":"S","quality":"720p",
      "language":"es","provider":"p","headers":{"Referer":"r"},"infoHash":"ih",
      "subtitles":["https://h/s.vtt",{"lang":"en","label":"English","url":"https://h/e","format":"srt"}],
      "tracks":[{"lang":"en","label":"EN","url":"https://h/a.aac","index":2}],
      "segments":{"intro":[1,2]}})"));
  QVERIFY(!s.subtitles[0].format);
  // Goes through JSON text rather than handing the map straight back, so a value that does not
  // survive writing and parsing would show.
  const auto back = StreamServer::fromJson(json::parse(json::write(s.toJson()))->toMap());
  QCOMPARE(back.url, s.url);
  QCOMPARE(back.name, s.name);
  QCOMPARE(back.quality, s.quality);
  QCOMPARE(back.language, s.language);
  QCOMPARE(back.provider, s.provider);
  QCOMPARE(back.headers, s.headers);
  QCOMPARE(back.isHls, s.isHls);
  QCOMPARE(back.infoHash, s.infoHash);
  QCOMPARE(segText(back.segments), segText(s.segments));
  QCOMPARE(back.tracks.size(), 1);
  QCOMPARE(back.tracks[0].toJson(), s.tracks[0].toJson());
  QCOMPARE(back.subtitles.size(), 2);
  QCOMPARE(back.subtitles[1].toJson(), s.subtitles[1].toJson());
  // A plain address gains the format its extension gives.
  QCOMPARE(back.subtitles[0].format, std::optional<QString>("vtt"));
  QCOMPARE(back.subtitles[0].label, QStringLiteral("Subtítulo"));
}

QTEST_GUILESS_MAIN(TstStreamServer)
#include "tst_stream_server.moc"
