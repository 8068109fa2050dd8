/*
 * Checks how a download record is saved, read back, changed and described to the user. Records go
 * out through toJson() or toJsonText() and return through fromJson(), which forgives most odd
 * values but throws on counts that are not numbers. copyWith() applies a set of changes to a copy,
 * and the label functions turn status, bytes and progress into Spanish text.
 */
#include "core/json/json.h"
#include "data/models/download_item.h"
#include "core/errors.h"

#include "support/json_fixture.h"

#include <QTest>

using namespace zeb;

namespace {
QVariantMap parse(const char* text) { return test::obj(QByteArray(text)); }
}  // namespace

class TestDownloadItem : public QObject {
  Q_OBJECT
 private slots:
  void roundTrip() {
    DownloadItem d;
    d.id = "1700000000000_42";
    d.repoId = "demo";
    d.repoName = "Demo";
    d.contentId = "tt1";
    d.title = "Título";
    d.poster = "http://img/p.jpg";
    d.type = "series";
    d.season = 1;
    d.episode = 2;
    d.episodeTitle = "Piloto";
    d.serverName = "S1";
    d.quality = "1080p";
    d.url = "http://h/v.m3u8";
    d.headers = {{"Referer", "http://h/"}};
    d.isHls = true;
    d.subtitles = {SubtitleDownload{"es", "Español", "http://h/s.vtt", QString("/x/sub_0.es.vtt")}};
    d.kind = DownloadKind::hls;
    d.status = DownloadStatus::paused;
    d.progress = 0.5;
    d.receivedBytes = 1024;
    d.totalBytes = 4096;
    d.localPath = "/x/v.mp4";
    d.folderPath = "/x";
    d.error = "Exception: HTTP 500";
    d.updatedAt = QDateTime::currentDateTime();
    d.pausedAtBytes = 1024;
    // The record goes through real JSON text, so number and date formats are checked as well as
    // the keys.
    const auto back = DownloadItem::fromJson(json::parse(json::write(d.toJson()))->toMap());
    // Comparing the written text covers each stored field at once, and the order of the keys too.
    QCOMPARE(back.toJsonText(), d.toJsonText());
    QCOMPARE(back.createdAt.toMSecsSinceEpoch(), d.createdAt.toMSecsSinceEpoch());
    QCOMPARE(back.subtitles, d.subtitles);
  }

  void minimalRecordLeavesOptionalKeysOut() {
    DownloadItem d;
    const QByteArray text = d.toJsonText();
    // The key is searched with its quotes, so "episode" cannot match inside "episodeTitle".
    for (const char* key : {"poster", "season", "episode", "episodeTitle", "quality", "totalBytes",
                            "localPath", "folderPath", "error", "updatedAt", "pausedAtBytes"})
      QVERIFY2(!text.contains(QByteArray("\"") + key + "\""), key);
    // Empty required texts are still written, and id comes first.
    QVERIFY(text.startsWith("{\"id\":\"\",\"repoId\""));
    QVERIFY(text.contains("\"subtitles\":[]"));
    // A whole real keeps its ".0", so it is read back as a real and not as an integer.
    QVERIFY(text.contains("\"progress\":0.0"));
  }

  void tolerantReading() {
    const auto d = DownloadItem::fromJson(parse(
        R"({"status":"downloading","kind":"HLS","headers":{"a":null,"b":5},"season":"2",)"
        R"("episode":2.0,"id":12,"isHls":"true","subtitles":[{"url":"u"},3],"receivedBytes":10.7})"));
    QCOMPARE(d.status, DownloadStatus::downloading);
    // The kind is matched with exact case: "HLS" is not known and falls back to progressive.
    QCOMPARE(d.kind, DownloadKind::progressive);
    // A header with a null value is dropped, while the number 5 becomes text.
    QCOMPARE(d.headers, (QMap<QString, QString>{{"b", "5"}}));
    // An integer written as text is accepted, but the real 2.0 is not, so the episode stays empty.
    QCOMPARE(d.season.value(), 2);
    QVERIFY(!d.episode);
    QCOMPARE(d.id, QStringLiteral("12"));
    // The text "true" is not a boolean and reads as false.
    QVERIFY(!d.isHls);
    // The entry 3 is not an object and is skipped; the other one gets default language and label.
    QCOMPARE(d.subtitles.size(), 1);
    QCOMPARE(d.subtitles[0].lang, QStringLiteral("und"));
    QCOMPARE(d.subtitles[0].label, QStringLiteral("Sub"));
    // Byte counts take any JSON number and drop the fraction: 10.7 gives 10.
    QCOMPARE(d.receivedBytes, 10);
    QCOMPARE(d.type, QStringLiteral("movie"));
    QCOMPARE(d.serverName, QStringLiteral("Servidor"));
    // A record without a creation time gets the current one, hence the margin of five seconds.
    QVERIFY(qAbs(d.createdAt.secsTo(QDateTime::currentDateTime())) < 5);
  }

  // Unlike the loose fields above, a wrong type in these counts rejects the whole record.
  void nonNumericCountsMakeTheRecordUnreadable_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("progress text") << QByteArray(R"({"progress":"0.5"})");
    QTest::newRow("received bool") << QByteArray(R"({"receivedBytes":true})");
    QTest::newRow("total map") << QByteArray(R"({"totalBytes":{}})");
    QTest::newRow("paused list") << QByteArray(R"({"pausedAtBytes":[]})");
  }
  void nonNumericCountsMakeTheRecordUnreadable() {
    QFETCH(QByteArray, text);
    QVERIFY_THROWS_EXCEPTION(Error, DownloadItem::fromJson(json::parse(text)->toMap()));
  }

  void copyWith() {
    DownloadItem d;
    d.error = "x";
    // With no changes given the fields are kept, yet updatedAt is still stamped.
    const DownloadItem same = d.copyWith();
    QCOMPARE(same.error.value(), QStringLiteral("x"));
    QVERIFY(same.updatedAt);
    DownloadChanges c;
    c.error = "y";
    // An unset error means "keep", so removing one needs its own flag, and the flag wins over an
    // error given with it.
    c.clearError = true;
    c.status = DownloadStatus::failed;
    const DownloadItem cleared = d.copyWith(c);
    QVERIFY(!cleared.error);
    QCOMPARE(cleared.status, DownloadStatus::failed);
  }

  void labels_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // Units step at powers of 1024: 1023 stays in bytes, 1048576 is 1024 × 1024. Gigabytes show
    // two decimals, the smaller units one.
    QTest::newRow("B") << qint64(1023) << "1023 B";
    QTest::newRow("KB") << qint64(1024) << "1.0 KB";
    QTest::newRow("MB") << qint64(1048576) << "1.0 MB";
    QTest::newRow("GB") << qint64(1073741824) << "1.00 GB";
  }
  void labels() {
    QFETCH(qint64, bytes);
    QTEST(DownloadItem::formatBytes(bytes), "text");
  }

  void titlesAndProgress() {
    DownloadItem d;
    d.title = "Serie";
    d.season = 1;
    d.episode = 2;
    // An empty episode title adds nothing after the season and episode numbers.
    d.episodeTitle = "";
    QCOMPARE(d.displayTitle(), QStringLiteral("Serie · T1 E2"));
    d.status = DownloadStatus::converting;
    // 0.004 is less than one percent, so the label leaves the figure out instead of showing 0%.
    d.progress = 0.004;
    QCOMPARE(d.progressLabel(), QStringLiteral("Convirtiendo…"));
    d.progress = 0.5;
    QCOMPARE(d.progressLabel(), QStringLiteral("Convirtiendo 50%"));
    d.status = DownloadStatus::queued;
    QCOMPARE(d.progressLabel(), QStringLiteral("En cola"));
    d.status = DownloadStatus::downloading;
    // Progress is still 0.5 here, but with no bytes and no total the label is a dash.
    QCOMPARE(d.progressLabel(), QStringLiteral("—"));
    d.receivedBytes = 2048;
    QCOMPARE(d.progressLabel(), QStringLiteral("2.0 KB"));
    // Once the total is known the label turns from an amount into a percentage: 2048 of 4096 is
    // 50%.
    d.totalBytes = 4096;
    QCOMPARE(d.progressLabel(), QStringLiteral("50%"));
    QCOMPARE(toLogText(DownloadStatus::paused), QStringLiteral("DownloadStatus.paused"));
  }
};

QTEST_GUILESS_MAIN(TestDownloadItem)
#include "tst_download_item.moc"
