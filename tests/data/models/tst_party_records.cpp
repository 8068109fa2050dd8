// Party records read from backend rows, and the playback record both ways.
#include "core/json/json.h"
#include "data/models/json_read.h"
#include "data/models/party_member.h"
#include "data/models/party_message.h"
#include "data/models/party_room.h"
#include "data/models/playback_state.h"

#include "support/json_fixture.h"

#include <QTest>

using namespace zeb;
using zeb::test::obj;

namespace {

// A complete room row as the backend sends it: 6-digit fractions, "+00:00".
QVariantMap roomRow() {
  // Where the reader has a default, the row holds a different value: max_members 12 against 10,
  // status "playing" against "waiting", content_type "series" against "movie", is_public true
  // against false. roomRow_reads therefore shows that the row's own values are used, and each row
  // of roomDefaults starts from values that would fail its expectation. Keep that difference when
  // changing a field here.
  return obj(
      R"({"id":"5f0c6a2e-1d1b-4d52-9a4e-3c1f8d7b2a10","code":"ABC234","title":"Peli","content_id":"tt1",)"
      R"("repo_id":"repo.a","content_type":"series","poster":"http://p","backdrop":null,"season":2,"episode":3.7,)"
      R"("language":"es","is_public":true,"host_user_id":"u1","host_username":"Ana","max_members":12,)"
      R"("status":"playing","created_at":"2024-05-01T10:00:00.123456+00:00",)"
      R"("expires_at":"2024-05-01T22:00:00.654321+00:00","playback_state":null})");
}

// Takes the map by value, so the edit stays in the copy. A valid value replaces or adds the key,
// while an invalid QVariant removes it, which lets one table column express both "other value" and
// "absent".
QVariantMap with(QVariantMap m, const QString& key, const QVariant& v) {
  if (v.isValid())
    m.insert(key, v);
  else
    m.remove(key);
  return m;
}

}  // namespace

// Qt Test runs the private slots as tests and pairs each _data slot with the slot of the same
// name, calling that slot once per table row. Renaming one of a pair without the other leaves the
// test without its data.
class TstPartyRecords : public QObject {
  Q_OBJECT
 private slots:
  void roomRow_reads();
  void roomDefaults_data();
  void roomDefaults();
  void roomRefused_data();
  void roomRefused();
  void memberAndMessage_data();
  void memberAndMessage();
  void longMessageCut();
  void playbackReads_data();
  void playbackReads();
  void playbackWrite();
  void codes();
};

void TstPartyRecords::roomRow_reads() {
  // The member count is not part of the row. It comes in as the second argument and is expected
  // back unchanged in memberCount.
  const PartyRoom r = PartyRoom::fromMap(roomRow(), 4);
  QCOMPARE(r.id, QStringLiteral("5f0c6a2e-1d1b-4d52-9a4e-3c1f8d7b2a10"));
  QCOMPARE(r.contentType, QStringLiteral("series"));
  QCOMPARE(r.poster, std::optional<QString>(QStringLiteral("http://p")));
  QVERIFY(!r.backdrop);
  QCOMPARE(r.season, std::optional<qint64>(2));
  QCOMPARE(r.episode, std::optional<qint64>(3));  // a fraction is cut
  QVERIFY(r.isPublic);
  QCOMPARE(r.maxMembers, qint64(12));
  QCOMPARE(r.memberCount, 4);
  // The row's .123456 seconds compare equal to 123 ms, because QDateTime keeps milliseconds. Its
  // equality compares instants, so the zone in which the reader holds the value does not matter.
  QCOMPARE(r.createdAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 123), Qt::UTC));
  QCOMPARE(r.expiresAt.toUTC(), QDateTime(QDate(2024, 5, 1), QTime(22, 0, 0, 654), Qt::UTC));
  // A null playback_state does not refuse the room. It gives the same state as a
  // default-constructed one.
  QCOMPARE(r.playbackState, PlaybackState());
  // A numeric id is read in its text form.
  QCOMPARE(PartyRoom::fromMap(with(roomRow(), "id", qint64(42))).id, QStringLiteral("42"));
}

void TstPartyRecords::roomDefaults_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QVariant>("value");  // invalid: the key is absent
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("expected");
  QTest::newRow("max_members absent") << "max_members" << QVariant() << "max"
                                      << "10";
  QTest::newRow("max_members null") << "max_members" << json::null() << "max"
                                    << "10";
  QTest::newRow("status absent") << "status" << QVariant() << "status"
                                 << "waiting";
  QTest::newRow("content_type null") << "content_type" << json::null() << "type"
                                     << "movie";
  // Text "true" and the number 1 are not taken for a boolean. Both read as false without refusing
  // the room.
  QTest::newRow("is_public text") << "is_public" << QVariant("true") << "public"
                                  << "false";
  QTest::newRow("is_public 1") << "is_public" << QVariant(qint64(1)) << "public"
                               << "false";
  // Text in place of the whole object is tolerated too, though a wrong type inside a real object
  // refuses the room, as roomRefused shows.
  QTest::newRow("playback text") << "playback_state" << QVariant("{}") << "playing"
                                 << "false";
  QTest::newRow("playback object")
      << "playback_state" << QVariant(obj(R"({"is_playing":true,"position_ms":5})")) << "playing"
      << "true";
  // 12:00 at two hours ahead of UTC is 10:00 UTC, so this row passes only if the offset is applied
  // and not just dropped.
  QTest::newRow("offset +02:00") << "created_at" << QVariant("2024-05-01T12:00:00+02:00")
                                 << "created"
                                 << "2024-05-01T10:00:00.000Z";
}

void TstPartyRecords::roomDefaults() {
  QFETCH(QString, key);
  QFETCH(QVariant, value);
  QFETCH(QString, field);
  QFETCH(QString, expected);
  const PartyRoom r = PartyRoom::fromMap(with(roomRow(), key, value));
  // Stays empty when the field name matches none of the branches. No row expects an empty text, so
  // a misspelt field fails instead of passing unnoticed.
  QString got;
  // Each branch turns its field into text, so a single expected column can serve numbers,
  // booleans, texts and dates.
  if (field == "max") got = QString::number(r.maxMembers);
  if (field == "status") got = r.status;
  if (field == "type") got = r.contentType;
  if (field == "public") got = r.isPublic ? "true" : "false";
  if (field == "playing") got = r.playbackState.isPlaying ? "true" : "false";
  if (field == "created") got = r.createdAt.toUTC().toString(Qt::ISODateWithMs);
  QCOMPARE(got, expected);
}

void TstPartyRecords::roomRefused_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QVariant>("value");
  QTest::newRow("code absent") << "code" << QVariant();
  QTest::newRow("title null") << "title" << json::null();
  QTest::newRow("host number") << "host_user_id" << QVariant(qint64(7));
  QTest::newRow("poster number") << "poster" << QVariant(qint64(7));
  // A number given as text is not converted, not even for an optional field such as season. The
  // max_members row below makes the same point: null or absent gives 10, but the text "10" is
  // refused.
  QTest::newRow("season text") << "season" << QVariant("2");
  QTest::newRow("max_members text") << "max_members" << QVariant("10");
  QTest::newRow("created_at absent") << "created_at" << QVariant();
  QTest::newRow("expires_at not a date") << "expires_at" << QVariant("mañana");
  // An error inside the nested state reaches the caller as JsonReadError and refuses the whole
  // room.
  QTest::newRow("playback position text")
      << "playback_state" << QVariant(obj(R"({"position_ms":"5"})"));
  QTest::newRow("playback url number") << "playback_state" << QVariant(obj(R"({"stream_url":5})"));
}

void TstPartyRecords::roomRefused() {
  QFETCH(QString, key);
  QFETCH(QVariant, value);
  // Passes only when exactly this kind of exception comes out. A normal return or an unrelated
  // exception fails the row.
  QVERIFY_THROWS_EXCEPTION(JsonReadError, PartyRoom::fromMap(with(roomRow(), key, value)));
}

void TstPartyRecords::memberAndMessage_data() {
  QTest::addColumn<QByteArray>("row");
  QTest::addColumn<QString>("expected");  // "refused" or the record in brief
  QTest::newRow("member full")
      << QByteArray(
             R"({"id":3,"room_id":"r","user_id":"u","username":"Ana","is_host":true,)"
             R"("status":"accepted","has_server_ready":true,"joined_at":"2024-05-01T10:00:00.5+00:00"})")
      << "member u Ana host accepted ready";
  // The wrongly typed is_host and has_server_ready fall back to guest and waiting, and the absent
  // status becomes pending. The missing id and room_id do not refuse the member.
  QTest::newRow("member defaults")
      << QByteArray(R"({"user_id":"u","username":"Ana","is_host":"true",)"
                    R"("has_server_ready":1,"joined_at":"2024-05-01T10:00:00Z"})")
      << "member u Ana guest pending waiting";
  QTest::newRow("member no joined_at")
      << QByteArray(R"({"user_id":"u","username":"Ana"})") << "refused";
  QTest::newRow("member status number")
      << QByteArray(
             R"({"user_id":"u","username":"A","status":1,"joined_at":"2024-05-01T10:00:00Z"})")
      << "refused";
  // The numeric id 17 is expected as the text "17", like the numeric room id in roomRow_reads.
  QTest::newRow("message")
      << QByteArray(R"({"id":17,"room_id":"r","user_id":"u","username":"Ana","message":"hola",)"
                    R"("created_at":"2024-05-01T10:00:00.123456+00:00"})")
      << "message 17 u Ana hola";
  QTest::newRow("message bad created_at")
      << QByteArray(R"({"id":1,"user_id":"u","username":"A","message":"x","created_at":"ayer"})")
      << "refused";
  QTest::newRow("message without text")
      << QByteArray(R"({"id":1,"user_id":"u","username":"A","created_at":"2024-05-01T10:00:00Z"})")
      << "refused";
}

void TstPartyRecords::longMessageCut() {
  QVariantMap row =
      obj(R"({"id":1,"user_id":"u","username":"A","created_at":"2024-05-01T10:00:00Z"})");
  // 100 characters over the limit must be shortened to exactly kMaxLength, not refused. Each x is
  // one UTF-16 unit, so the size of the string equals the number of characters.
  row.insert("message", QString(PartyMessage::kMaxLength + 100, u'x'));
  QCOMPARE(PartyMessage::fromMap(row).message, QString(PartyMessage::kMaxLength, u'x'));
}

void TstPartyRecords::memberAndMessage() {
  QFETCH(QByteArray, row);
  QFETCH(QString, expected);
  const QVariantMap m = obj(row);
  // The start of the row's tag chooses the reader, so a new member row needs a tag that begins
  // with "member". Any other tag is read as a message.
  const bool member = QString::fromUtf8(QTest::currentDataTag()).startsWith("member");
  QString got;
  try {
    if (member) {
      const PartyMember p = PartyMember::fromMap(m);
      got = QStringList{"member",   p.userId,
                        p.username, p.isHost ? "host" : "guest",
                        p.status,   p.hasServerReady ? "ready" : "waiting"}
                .join(' ');
    } else {
      const PartyMessage p = PartyMessage::fromMap(m);
      got = QStringList{"message", p.id, p.userId, p.username, p.message}.join(' ');
    }
  } catch (const JsonReadError&) {
    // Only JsonReadError counts as a refusal. Another exception is not caught here and so cannot
    // pass for "refused".
    got = "refused";
  }
  QCOMPARE(got, expected);
}

void TstPartyRecords::playbackReads_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QString>("streamKind");
  QTest::addColumn<QString>("headers");
  QTest::addColumn<bool>("hasTime");
  QTest::newRow("empty") << QByteArray("{}") << "none"
                         << "" << false;
  // With is_hls set and no stream_kind, the kind is derived as "hls". The next row shows that a
  // kind present in the record wins over that.
  QTest::newRow("hls without kind") << QByteArray(R"({"is_hls":true})") << "hls"
                                    << "" << false;
  QTest::newRow("kind kept") << QByteArray(R"({"is_hls":true,"stream_kind":"ts"})") << "ts"
                             << "" << false;
  // Numeric header values are kept as text, 5 as "5" and 2.5 as "2.5", instead of being dropped or
  // refused.
  QTest::newRow("header number") << QByteArray(R"({"headers":{"Referer":"r","X":5,"Y":2.5}})")
                                 << "none"
                                 << "Referer=r X=5 Y=2.5" << false;
  QTest::newRow("headers not object") << QByteArray(R"({"headers":["a"]})") << "none"
                                      << "" << false;
  // An unreadable time only leaves updatedAt empty here, whereas in a room's created_at or
  // expires_at it refuses the record.
  QTest::newRow("bad time") << QByteArray(R"({"updated_at":"luego"})") << "none"
                            << "" << false;
  QTest::newRow("time number") << QByteArray(R"({"updated_at":5})") << "none"
                               << "" << false;
  QTest::newRow("local time") << QByteArray(R"({"updated_at":"2024-05-01T10:00:00.250"})") << "none"
                              << "" << true;
}

void TstPartyRecords::playbackReads() {
  QFETCH(QByteArray, json);
  QFETCH(QString, streamKind);
  QFETCH(QString, headers);
  QFETCH(bool, hasTime);
  const PlaybackState p = PlaybackState::fromJson(obj(json));
  // "none" in the table stands for an empty optional, so it must not be used as a real kind.
  QCOMPARE(p.streamKind.value_or("none"), streamKind);
  QStringList h;
  // The expected text lists the headers in key order, so the comparison relies on the map
  // iterating that way.
  for (auto it = p.headers.cbegin(); it != p.headers.cend(); ++it) h << it.key() + "=" + it.value();
  QCOMPARE(h.join(' '), headers);
  QCOMPARE(p.updatedAt.has_value(), hasTime);
}

void TstPartyRecords::playbackWrite() {
  PlaybackState p;
  p.isHls = false;
  // Lower bound for the time that toJson fills in, with one millisecond of slack. It has to be
  // taken before the call to toJson.
  const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
  QVariantMap j = p.toJson();
  // QVariantMap sorts its keys, so the expected list must be alphabetical. Unset fields still get
  // a key: stream_kind and updated_by are written as null, not left out.
  QCOMPARE(j.keys(),
           (QStringList{"engine", "headers", "is_hls", "is_playing", "position_ms", "server_index",
                        "server_name", "stream_kind", "stream_url", "updated_at", "updated_by"}));
  QVERIFY(json::isNull(j.value("stream_kind")));
  QVERIFY(json::isNull(j.value("updated_by")));
  // No time of its own: now, as local time without an offset.
  const QString at = j.value("updated_at").toString();
  // A minus sign is not checked, since the date itself contains two of them.
  QVERIFY2(!at.endsWith('Z') && !at.contains('+'), qPrintable(at));
  const auto read = jr::readDate(at);
  QVERIFY(read && *read >= before && *read <= QDateTime::currentDateTime());

  // copyWith stamps the time and, when given, the writer; the rest survives a round trip.
  p.isPlaying = true;
  p.positionMs = 61000;
  p.serverIndex = 2;
  p.serverName = "S2";
  p.streamUrl = "http://h/v.m3u8";
  p.headers.insert("Referer", "http://h/");
  p.isHls = true;
  p.engine = PlaybackState::kEngineMpv;
  p.streamKind = "hls";
  // Local time at a non-zero 250 ms gives the same text in every time zone and shows that the
  // fraction is written.
  const QDateTime t(QDate(2024, 5, 1), QTime(10, 0, 0, 250), Qt::LocalTime);
  const PlaybackState s = p.copyWith(t, QStringLiteral("u1"));
  QCOMPARE(s.updatedAt, std::optional<QDateTime>(t));
  QCOMPARE(s.updatedBy, std::optional<QString>("u1"));
  // Leaving out the writer keeps the earlier one, so "u1" survives a second copy.
  QCOMPARE(s.copyWith(t).updatedBy, std::optional<QString>("u1"));
  const QByteArray text = json::write(s.toJson());
  // Compares the whole state after going through text. This works for the time as well, because t
  // is a whole number of milliseconds.
  QCOMPARE(PlaybackState::fromJson(json::parse(text)->toMap()), s);
  QVERIFY(text.contains(R"("updated_at":"2024-05-01T10:00:00.250")"));
}

void TstPartyRecords::codes() {
  // Codes are random, so one draw proves little; 500 codes give 3000 characters to check.
  for (int i = 0; i < 500; ++i) {
    const QString c = PartyRoom::newCode();
    QCOMPARE(c.size(), 6);
    for (QChar ch : c) QVERIFY2(PartyRoom::kCodeAlphabet.contains(ch), qPrintable(c));
    // Guards the alphabet itself. If one of these look-alike characters were added to
    // kCodeAlphabet, the check above would still pass.
    for (QChar bad : {u'I', u'O', u'0', u'1'}) QVERIFY(!c.contains(bad));
  }
  QCOMPARE(PartyRoom::normalizeCode("  ab2c9z \t"), QStringLiteral("AB2C9Z"));
}

// Runs the tests under a QCoreApplication, without a GUI. The moc include below is needed because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstPartyRecords)
#include "tst_party_records.moc"
