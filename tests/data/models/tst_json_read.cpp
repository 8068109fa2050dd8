// The loose JSON reading every record reader shares.
#include "core/json/json.h"
#include "data/models/json_read.h"

#include <QTest>

using namespace zeb;

namespace {

// Stops the run on text that does not parse, so a broken fixture is not mistaken for a reader's
// result. The literal null does parse and comes back as a value.
QVariant val(const char* json) {
  const auto v = json::parse(QByteArray(json));
  if (!v) qFatal("bad fixture %s", json);
  return *v;
}

QVariantMap obj(const char* json) { return val(json).toMap(); }

}  // namespace

class TstJsonRead : public QObject {
  Q_OBJECT
 private slots:
  // One value through every conversion: its text, integer from number or
  // text, integer from integer or text, and whether it is a strict number.
  void conversions_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("numberOrText");  // invalid = nothing
    QTest::addColumn<qint64>("intOrText");
    QTest::addColumn<bool>("strictOk");
    // An invalid QVariant stands for "no integer", which keeps it apart from a real 0.
    const QVariant none;
    auto n = [](qint64 v) { return QVariant(v); };
    QTest::newRow("string") << QByteArray("\"abc\"") << "abc" << none << qint64(0) << false;
    QTest::newRow("integer") << QByteArray("2") << "2" << n(2) << qint64(2) << true;
    // The three readers part ways here: the text keeps ".0", the number reader gives 2, and the
    // integer reader gives 0 because a real is not an integer.
    QTest::newRow("real with zero fraction")
        << QByteArray("2.0") << "2.0" << n(2) << qint64(0) << true;
    QTest::newRow("real") << QByteArray("2.9") << "2.9" << n(2) << qint64(0) << true;
    // Reals are cut toward zero, so -2.9 gives -2 and not -3.
    QTest::newRow("negative real truncates")
        << QByteArray("-2.9") << "-2.9" << n(-2) << qint64(0) << true;
    QTest::newRow("exponent real") << QByteArray("1e3") << "1000.0" << n(1000) << qint64(0) << true;
    QTest::newRow("shortest form") << QByteArray("0.1") << "0.1" << n(0) << qint64(0) << true;
    // Digits in quotes satisfy both integer readers but are still not a strict number.
    QTest::newRow("numeric text") << QByteArray("\"42\"") << "42" << n(42) << qint64(42) << false;
    QTest::newRow("signed text") << QByteArray("\"-7\"") << "-7" << n(-7) << qint64(-7) << false;
    // Text must be an integer as a whole: neither "2.5" nor "12abc" is cut down to its leading
    // digits.
    QTest::newRow("real as text") << QByteArray("\"2.5\"") << "2.5" << none << qint64(0) << false;
    QTest::newRow("text starting with digits")
        << QByteArray("\"12abc\"") << "12abc" << none << qint64(0) << false;
    // Booleans are not read as 1 or 0.
    QTest::newRow("true") << QByteArray("true") << "true" << none << qint64(0) << false;
    QTest::newRow("false") << QByteArray("false") << "false" << none << qint64(0) << false;
    // The strict check lets null through as absent, although its text is the word "null".
    QTest::newRow("null counts as absent")
        << QByteArray("null") << "null" << none << qint64(0) << true;
    // This is 2^63 - 1. A double cannot hold it exactly, so a detour through one would change the
    // value.
    QTest::newRow("largest integer")
        << QByteArray("9223372036854775807") << "9223372036854775807"
        << n(std::numeric_limits<qint64>::max()) << std::numeric_limits<qint64>::max() << true;
    // The value does not fit 64 bits, so the reader must test the range before converting: C++
    // leaves such a conversion undefined.
    QTest::newRow("real beyond 64 bits")
        << QByteArray("1e300") << "1.0e+300" << none << qint64(0) << true;
    // Lists are turned into compact JSON text.
    QTest::newRow("list") << QByteArray("[1,\"a\"]") << "[1,\"a\"]" << none << qint64(0) << false;
  }
  void conversions() {
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    QFETCH(QVariant, numberOrText);
    QFETCH(qint64, intOrText);
    QFETCH(bool, strictOk);
    const QVariant v = val(json.constData());
    QCOMPARE(jr::text(v), text);
    const auto n = jr::intFromNumberOrText(v);
    // Whether there is a value is checked before the value itself, so a result of 0 cannot pass
    // for "nothing".
    QCOMPARE(n.has_value(), numberOrText.isValid());
    if (n) QCOMPARE(*n, numberOrText.toLongLong());
    // This reader has no way to report failure: 0 means either the number zero or an unreadable
    // value.
    QCOMPARE(jr::intFromIntOrText(v), intOrText);
    bool ok = true;
    try {
      // Only whether it throws matters here; the returned number is not looked at.
      jr::strictNumber(v, "x");
    } catch (const JsonReadError&) {
      ok = false;
    }
    QCOMPARE(ok, strictOk);
  }

  void presentAndFirstOf() {
    const QVariantMap m = obj(R"({"a": null, "b": "", "c": 3, "d": false})");
    QVERIFY(!jr::present(m, "a"));
    QVERIFY(jr::present(m, "b"));  // an empty text is present
    QVERIFY(jr::present(m, "d"));
    QVERIFY(!jr::present(m, "zz"));
    // null is skipped, the empty text wins over a later key
    QCOMPARE(jr::textOf(m, {"a", "b", "c"}), std::optional<QString>(QString()));
    // The order of the list given decides, not the order of the map: "c" now comes before "b", so
    // 3 is returned as text.
    QCOMPARE(jr::textOf(m, {"a", "c", "b"}), std::optional<QString>("3"));
    // A null value and an absent key are treated alike, so nothing is found.
    QVERIFY(!jr::firstOf(m, {"a", "zz"}));
    QCOMPARE(jr::textOr(m, {"a"}, "fallback"), QStringLiteral("fallback"));
    // Key comparisons are exact.
    QVERIFY(!jr::firstOf(m, {"C"}));
    // Absent is not a strict-number failure.
    QVERIFY(!jr::strictNumber(jr::get(m, "zz"), "zz"));
    // An absent value may be passed straight in, so a caller can feed it a lookup result without
    // checking first.
    QVERIFY(!jr::intFromNumberOrText(std::nullopt));
  }

  void dates_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");  // empty = unreadable
    QTest::newRow("local with ms") << "2024-05-01T10:00:00.123"
                                   << "2024-05-01T10:00:00.123";
    QTest::newRow("local without fraction") << "2024-05-01T10:00:00"
                                            << "2024-05-01T10:00:00.000";
    // Digits past the millisecond are cut when the date is written: .123456 becomes .123.
    QTest::newRow("microseconds") << "2024-05-01T10:00:00.123456"
                                  << "2024-05-01T10:00:00.123";
    // A short fraction is filled to three digits, .5 to .500, and the Z is kept. Local times above
    // carry no suffix.
    QTest::newRow("utc") << "2024-05-01T10:00:00.5Z"
                         << "2024-05-01T10:00:00.500Z";
    // The offset is taken off and not stored: 10:00 at +02:00 is written as 08:00 with Z.
    QTest::newRow("offset held as utc") << "2024-05-01T10:00:00+02:00"
                                        << "2024-05-01T08:00:00.000Z";
    QTest::newRow("not a date") << "ayer"
                                << "";
    QTest::newRow("empty") << ""
                           << "";
  }
  void dates() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    const auto d = jr::readDate(in);
    // Unreadable text must give no date at all, not an invalid one wrapped in a value.
    QCOMPARE(d.has_value(), !out.isEmpty());
    if (d) QCOMPARE(jr::writeDate(*d), out);
  }
};

QTEST_GUILESS_MAIN(TstJsonRead)
#include "tst_json_read.moc"
