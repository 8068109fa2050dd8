// The block a script's answer crosses threads in: a script value read into
// it comes out as JSON.stringify and json::parse would give it, a host value
// comes out with the same types, and what it cannot carry is refused.
#include "core/json/json.h"
#include "data/services/js/js_values.h"
#include "data/services/js/packed_value.h"

#include <QTest>

#include <cstring>
#include <limits>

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

QByteArray packed(const QVariant& v) {
  js::PackWriter w;
  if (!w.value(v)) qFatal("not packable");
  return w.take();
}

// A bare QuickJS context with its plain prototypes.
struct Script {
  JSRuntime* rt = JS_NewRuntime();
  JSContext* ctx = JS_NewContext(rt);
  JSValue objectProto = JS_UNDEFINED;
  JSValue arrayProto = JS_UNDEFINED;
  Script() {
    JSValue global = JS_GetGlobalObject(ctx);
    for (auto [name, out] : {std::pair{"Object", &objectProto}, std::pair{"Array", &arrayProto}}) {
      JSValue ctor = JS_GetPropertyStr(ctx, global, name);
      *out = JS_GetPropertyStr(ctx, ctor, "prototype");
      JS_FreeValue(ctx, ctor);
    }
    JS_FreeValue(ctx, global);
  }
  ~Script() {
    JS_FreeValue(ctx, objectProto);
    JS_FreeValue(ctx, arrayProto);
    JS_FreeContext(ctx);
    JS_FreeRuntime(rt);
  }
  JSValue eval(const QByteArray& code) {
    const QByteArray wrapped = "(" + code + ")";
    return JS_Eval(ctx, wrapped.constData(), size_t(wrapped.size()), "<test>", JS_EVAL_TYPE_GLOBAL);
  }
  js::PlainProtos protos() const {
    return {JS_VALUE_GET_PTR(objectProto), JS_VALUE_GET_PTR(arrayProto)};
  }
};

}  // namespace

class TstJsPackedValue : public QObject {
  Q_OBJECT
 private slots:
  // Script values read into the block, beside what the context's own
  // JSON.stringify writes for them, read by json::parse.
  void scriptValues_data() {
    QTest::addColumn<QByteArray>("code");
    QTest::newRow("records sharing keys")
        << QByteArray("[1,2,3].map(function (i) { return { id: 'tt' + i, name: 'Uno', n: i }; })");
    QTest::newRow("numbers") << QByteArray(
        "[0, -0, 2, 2.5, 1e300, -1e-7, NaN, Infinity, 2**53, "
        "2**63, -(2**53), 0.1 + 0.2]");
    QTest::newRow("texts") << QByteArray(
        "['', 'a', 'ñandú', '😀 🎬', 'línea\\nnueva', 'a\\u0000b']");
    // A member JSON leaves out is the first use of its key: the key's
    // number must not be taken by it.
    QTest::newRow("left-out members") << QByteArray(
        "[{ a: 1, skip: undefined, f: function () {}, b: 2 }, { skip: 3, a: 4 },"
        " { s: Symbol('x'), t: { toJSON: function () { return undefined; } } },"
        " { t: 5, s: 6 }]");
    QTest::newRow("left-out items become null")
        << QByteArray("[undefined, function () {}, Symbol('x'), 1]");
    QTest::newRow("toJSON and its key") << QByteArray(
        "{ when: new Date(0), k: { toJSON: function (key) { return 'under ' + key; } },"
        " list: [{ toJSON: function (key) { return key; } }] }");
    // Objects JSON.stringify itself reads: their keys share the numbering
    // with the keys read directly.
    QTest::newRow("boxed values and instances") << QByteArray(
        "[{ a: 1 }, new String('s'), new Number(3), new Map([[1, 2]]),"
        " new (class { constructor () { this.a = 2; this.b = { a: 0 }; } })(),"
        " { b: 4, a: 5 }]");
    QTest::newRow("empty containers") << QByteArray("[[], {}, { a: [] }, [[]]]");
    // A member's value brings many keys of its own before the member goes in.
    QTest::newRow("new keys inside a member") << QByteArray(
        "(function () { var inner = {}; for (var i = 0; i < 300; i++)"
        " inner['k' + i] = { ['m' + i]: i }; return { a: inner, b: 1 }; })()");
    QTest::newRow("sparse array") << QByteArray(
        "(function () { var a = [1]; a[3] = 4; return a; })()");
    QTest::newRow("no prototype") << QByteArray(
        "(function () { var o = Object.create(null); o.x = 1; return o; })()");
  }
  void scriptValues() {
    QFETCH(QByteArray, code);
    Script s;
    JSValue v = s.eval(code);
    QVERIFY(!JS_IsException(v));
    JSValue text = JS_JSONStringify(s.ctx, v, JS_UNDEFINED, JS_UNDEFINED);
    const char* t = JS_ToCString(s.ctx, text);
    const std::optional<QVariant> expected = json::parse(QByteArray(t));
    JS_FreeCString(s.ctx, t);
    JS_FreeValue(s.ctx, text);
    QVERIFY(expected);
    QByteArray block;
    QString problem;
    QVERIFY(js::fromScript(s.ctx, v, s.protos(), &block, &problem));
    JS_FreeValue(s.ctx, v);
    QVERIFY(problem.isEmpty());
    const QVariant back = js::unpack(block);
    QVERIFY2(same(back, *expected),
             (json::write(back) + " instead of " + json::write(*expected)).constData());
  }

  // What JSON.stringify refuses, and an answer too deep to read back.
  void unreadable() {
    Script s;
    for (const char* code :
         {"(function () { var o = {}; o.self = o; return o; })()", "[1n]",
          "{ get x() { throw new Error('no'); } }", "undefined", "function () {}"}) {
      JSValue v = s.eval(code);
      QByteArray block;
      QString problem;
      QVERIFY2(!js::fromScript(s.ctx, v, s.protos(), &block, &problem), code);
      JS_FreeValue(s.ctx, v);
      QVERIFY(!JS_IsException(JS_GetException(s.ctx)));  // nothing left pending
    }
    JSValue deep = s.eval(
        "(function () { var a = []; for (var i = 0; i < 600; i++) a = [a];"
        " return a; })()");
    QByteArray block;
    QString problem;
    QVERIFY(!js::fromScript(s.ctx, deep, s.protos(), &block, &problem));
    QCOMPARE(problem, QStringLiteral("anidación demasiado profunda"));
    JS_FreeValue(s.ctx, deep);
  }

  void hostValues_data() {
    QTest::addColumn<QVariant>("value");
    QTest::newRow("nothing") << QVariant();
    QTest::newRow("null") << json::null();
    QTest::newRow("integer and real stay apart") << parsed("[2, 2.0, -0.0, 0.1, true, false]");
    QTest::newRow("64-bit ends") << QVariant(
        QVariantList{QVariant(std::numeric_limits<qint64>::min()),
                     QVariant(std::numeric_limits<qint64>::max())});
    QTest::newRow("texts") << parsed("[\"\", \"ñandú\", \"😀 🎬\", \"a\\u0000b\"]");
    // Keys shared as read from a script, and raw texts that share a start
    // without being equal.
    const QString id = QStringLiteral("id"), name = QStringLiteral("name");
    static const QChar raw[] = {u'a', u'b', u'c'};
    QVariantList shared;
    for (int i = 0; i < 3; ++i)
      shared << QVariantMap{{id, qint64(i)}, {name, QStringLiteral("n%1").arg(i)}};
    shared << QVariantMap{{QString::fromRawData(raw, 2), true},
                          {QString::fromRawData(raw, 3), false}};
    shared << QVariantMap{{QString::fromRawData(raw, 3), qint64(1)}, {id, qint64(9)}};
    QTest::newRow("shared keys") << QVariant(shared);
  }
  void hostValues() {
    QFETCH(QVariant, value);
    const QVariant back = js::unpack(packed(value));
    QVERIFY2(same(back, value), json::write(back).constData());
  }

  // Types a reading never gives, even deep inside.
  void refused() {
    js::PackWriter w;
    QVERIFY(!w.value(QVariant(QDateTime::currentDateTime())));
    QVERIFY(!w.value(QVariantList{QVariantMap{{"when", QVariant(QUrl("https://x"))}}}));
    QVERIFY(!w.value(QVariant(int(3))));  // only 64-bit integers, as read
  }

  // A cut block (never made here, but read defensively) gives what it can
  // and never reads past its end.
  void cutBlock() {
    const QByteArray whole = packed(parsed("[{\"a\": \"texto largo\"}, {\"a\": 2}]"));
    for (qsizetype n = 0; n < whole.size(); ++n) js::unpack(whole.left(n));
    QVERIFY(!js::unpack(QByteArray()).isValid());
  }
};

QTEST_GUILESS_MAIN(TstJsPackedValue)
#include "tst_js_packed_value.moc"
