// The block a script's answer crosses threads in: what goes in comes out
// with the same types, and what it cannot carry is refused, not bent.
#include "core/json/json.h"
#include "data/services/js/packed_value.h"

#include <QTest>

using namespace zeb;

namespace {

// Equal and of the same type all the way down: QVariant's own == takes
// 2 and 2.0, or "" and null, for one another.
bool same(const QVariant& a, const QVariant& b) {
  if (a.typeId() != b.typeId()) return false;
  switch (a.typeId()) {
    case QMetaType::QVariantList: {
      const QVariantList x = a.toList(), y = b.toList();
      if (x.size() != y.size()) return false;
      for (qsizetype i = 0; i < x.size(); ++i)
        if (!same(x[i], y[i])) return false;
      return true;
    }
    case QMetaType::QVariantMap: {
      const QVariantMap x = a.toMap(), y = b.toMap();
      if (x.keys() != y.keys()) return false;
      for (auto it = x.cbegin(); it != x.cend(); ++it)
        if (!same(it.value(), y.value(it.key()))) return false;
      return true;
    }
    case QMetaType::Double: {
      const double x = a.toDouble(), y = b.toDouble();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
      return a == b;
  }
}

QVariant parsed(const char* text) {
  const auto v = json::parse(QByteArray(text));
  if (!v) qFatal("bad fixture %s", text);
  return *v;
}

}  // namespace

class TstJsPackedValue : public QObject {
  Q_OBJECT
 private slots:
  void roundTrip_data() {
    QTest::addColumn<QVariant>("value");
    QTest::newRow("nothing") << QVariant();
    QTest::newRow("null") << json::null();
    QTest::newRow("booleans") << parsed("[true, false]");
    QTest::newRow("integer and real stay apart") << parsed("[2, 2.0, -0.0, 0.1]");
    QTest::newRow("64-bit ends") << QVariant(
        QVariantList{QVariant(std::numeric_limits<qint64>::min()),
                     QVariant(std::numeric_limits<qint64>::max())});
    QTest::newRow("texts") << parsed(
        "[\"\", \"a\", \"ñandú\", \"😀 🎬\", \"línea\\nnueva\\u0000fin\"]");
    QTest::newRow("empty containers") << parsed("[[], {}, {\"a\": []}]");
    // Items repeat their keys; a later item brings keys the first lacked.
    QTest::newRow("records") << parsed(
        "[{\"id\": \"a\", \"name\": \"Uno\", \"url\": \"https://x/1\"},"
        "{\"id\": \"b\", \"name\": \"Dos\", \"url\": \"https://x/2\", \"extra\": {\"id\": 7, "
        "\"name\": null}},"
        "{\"zz\": 1, \"id\": \"c\"}]");
    // As read from a script: the items' keys share one text each, and raw
    // texts share a start without being equal.
    const QString id = QStringLiteral("id"), name = QStringLiteral("name");
    static const QChar raw[] = {u'a', u'b', u'c'};
    QVariantList shared;
    for (int i = 0; i < 3; ++i)
      shared << QVariantMap{{id, qint64(i)}, {name, QStringLiteral("n%1").arg(i)}};
    shared << QVariantMap{{QString::fromRawData(raw, 2), true},
                          {QString::fromRawData(raw, 3), false}};
    shared << QVariantMap{{QString::fromRawData(raw, 3), qint64(1)}, {id, qint64(9)}};
    QTest::newRow("shared keys") << QVariant(shared);
    QTest::newRow("deep") << parsed("{\"a\": {\"b\": {\"c\": {\"d\": [[[[1]]]]}}}}");
  }
  void roundTrip() {
    QFETCH(QVariant, value);
    const std::optional<QByteArray> packed = js::pack(value, 1 << 20);
    QVERIFY(packed);
    const QVariant back = js::unpack(*packed);
    QVERIFY2(same(back, value), json::write(back).constData());
  }

  // A type fromScript never gives, even deep inside, or a value beyond the
  // limit: the caller hands the value over as it is.
  void refused() {
    QVERIFY(!js::pack(QVariant(QDateTime::currentDateTime()), 1 << 20));
    QVERIFY(!js::pack(QVariantList{QVariantMap{{"when", QVariant(QUrl("https://x"))}}}, 1 << 20));
    QVERIFY(!js::pack(QVariant(int(3)), 1 << 20));  // only 64-bit integers, as read
    const QVariant big = QString(1000, QLatin1Char('x'));
    QVERIFY(!js::pack(big, 1000));
    QVERIFY(js::pack(big, 4000));
  }

  // A cut block (never made here, but read defensively) gives what it can
  // and never reads past its end.
  void cutBlock() {
    const QByteArray whole = *js::pack(parsed("[{\"a\": \"texto largo\"}, {\"a\": 2}]"), 1 << 20);
    for (qsizetype n = 0; n < whole.size(); ++n) js::unpack(whole.left(n));
  }
};

QTEST_GUILESS_MAIN(TstJsPackedValue)
#include "tst_js_packed_value.moc"
