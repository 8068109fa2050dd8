// Log lines reach the handler at their level, under their subsystem's
// category, and a logging rule turns one subsystem off without the others.
#include "core/log.h"

#include <QLoggingCategory>
#include <QTest>

namespace {

// One message as the handler received it. The category is turned into a QString of its own, so a
// record does not depend on the context once collect() has returned.
struct Seen {
  QtMsgType type;
  QString category;
  QString text;
};
// Global because a QtMessageHandler is a plain function pointer and collect() has no other place
// to leave its records. init() empties it before each test.
QList<Seen> g_seen;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  g_seen.append({type, QString::fromLatin1(context.category), text});
}

}  // namespace

class TestLog : public QObject {
  Q_OBJECT

 private slots:
  void init() { g_seen.clear(); }
  // Filter rules hold for the whole process. cleanup() runs even when a check has failed, so one
  // test's rules do not reach the next.
  void cleanup() { QLoggingCategory::setFilterRules(QString()); }

  void tagsLandInTheirSubsystem_data() {
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("category");
    QTest::newRow("script") << "JsRuntime"
                            << "zeb.script";
    QTest::newRow("prefix") << "PartyRealtime"
                            << "zeb.party";
    QTest::newRow("downloads") << "DownloadPanel"
                               << "zeb.downloads";
    QTest::newRow("repository") << "RepoLoader"
                                << "zeb.repo";
    QTest::newRow("live player") << "LiveDesktop"
                                 << "zeb.player";
    QTest::newRow("store") << "LocalStorage"
                           << "zeb.storage";
    QTest::newRow("boot") << "boot"
                          << "zeb.boot";
    // A tag that belongs to no subsystem falls into the general category.
    QTest::newRow("unknown") << "Nadie"
                             << "zeb.app";
  }
  void tagsLandInTheirSubsystem() {
    QFETCH(QString, tag);
    QFETCH(QString, category);
    const QByteArray t = tag.toLatin1();
    QCOMPARE(QString::fromLatin1(zeb::logCategory(t.constData()).categoryName()), category);
  }

  void eachLevelReachesTheHandlerAsItIs() {
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    zeb::logLine("Downloads", QStringLiteral("cola: 2"));
    zeb::logWarning("Downloads", QStringLiteral("HTTP 503"));
    zeb::logError("LocalStorage", QStringLiteral("error al guardar: disco lleno"));
    // The old handler goes back before the checks: a failing QCOMPARE returns at once and would
    // leave collect() installed.
    qInstallMessageHandler(previous);
    // Checked first, since the indexing below needs three records.
    QCOMPARE(g_seen.size(), 3);
    QCOMPARE(g_seen[0].type, QtDebugMsg);
    QCOMPARE(g_seen[0].text, QStringLiteral("[Downloads] cola: 2"));
    QCOMPARE(g_seen[1].type, QtWarningMsg);
    QCOMPARE(g_seen[1].category, QStringLiteral("zeb.downloads"));
    QCOMPARE(g_seen[2].type, QtCriticalMsg);
    QCOMPARE(g_seen[2].category, QStringLiteral("zeb.storage"));
  }

  void aRuleSilencesOneSubsystem() {
    // The first rule cuts only the debug level, so the JsRuntime warning still passes. The second
    // names no level and stops the Party warning too. Of the four lines below, two are left.
    QLoggingCategory::setFilterRules(QStringLiteral("zeb.script.debug=false\nzeb.party=false"));
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    zeb::logLine("JsRuntime", QStringLiteral("Addon cargado: a"));
    zeb::logWarning("JsRuntime", QStringLiteral("callMethod x: sin respuesta"));
    zeb::logWarning("Party", QStringLiteral("sala ilegible"));
    zeb::logLine("Player", QStringLiteral("open"));
    qInstallMessageHandler(previous);
    QCOMPARE(g_seen.size(), 2);
    QCOMPARE(g_seen[0].text, QStringLiteral("[JsRuntime] callMethod x: sin respuesta"));
    QCOMPARE(g_seen[1].text, QStringLiteral("[Player] open"));
  }
};

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
