#include "core/json/json.h"
#include "core/storage/key_value_store.h"
#include "core/storage/local_storage.h"
#include "core/errors.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>

using namespace zeb;
using zeb::test::runTask;

class TestLocalStorage : public QObject {
  Q_OBJECT
 private slots:
  void failsBeforeInit() {
    test::TempStore temp;
    LocalStorage s;
    auto expectState = [](auto&& call) {
      try {
        call();
        QFAIL("no error");
      } catch (const StateError& e) {
        QCOMPARE(e.message(), QStringLiteral("LocalStorage no inicializado"));
      }
    };
    expectState([&] { s.getString("k"); });
    expectState([&] { s.getJson("k"); });
    expectState([&] { s.setString("k", "v"); });
    expectState([&] { s.remove("k"); });
    expectState([&] { s.prefs(); });
    // setJson fails through its result, not at the call.
    QCoro::Task<void> t = s.setJson("k", 1);
    expectState([&] { runTask(std::move(t)); });
  }

  void getJsonDecodesOrGivesNothing() {
    test::TempStore temp;
    LocalStorage& s = temp.storage();
    runTask(s.setString("bad", "not json"));
    runTask(s.setString("empty", "[]"));
    runTask(s.setJson("map", QVariantMap{{"a", 1}}));
    QVERIFY(!s.getJson("bad"));
    QVERIFY(!s.getJson("missing"));
    QCOMPARE(s.getJson("empty")->toList().size(), 0);
    QCOMPARE(s.getJson("map")->toMap().value("a").toLongLong(), 1);
  }

  void writeVisibleBeforePersisted() {
    test::TempStore temp;
    LocalStorage& s = temp.storage();
    QCoro::Task<void> pending = s.setString("k", "v1");
    QCOMPARE(s.getString("k").value(), QStringLiteral("v1"));
    QVERIFY(!QFile::exists(temp.filePath()));  // not yet written
    runTask(std::move(pending));
    QVERIFY(QFile::exists(temp.filePath()));
  }

  void typedValuesSurviveReopening() {
    test::TempStore temp;
    KeyValueStore& kv = temp.store();
    runTask(kv.open());
    runTask(kv.setInt("int", 2));
    runTask(kv.setDouble("double", 2.0));
    runTask(kv.setDouble("scale", 1.25));
    runTask(kv.setBool("bool", true));
    runTask(kv.setString("text", QStringLiteral("ñandú \"quoted\"\n")));
    runTask(kv.setStringList("list", {"a", "b,c"}));
    temp.reopen();
    QCOMPARE(kv.getInt("int").value(), 2);
    QVERIFY(!kv.getDouble("int"));
    QCOMPARE(kv.getDouble("double").value(), 2.0);
    QVERIFY(!kv.getInt("double"));
    QCOMPARE(kv.getDouble("scale").value(), 1.25);
    QCOMPARE(kv.getBool("bool").value(), true);
    QCOMPARE(kv.getString("text").value(), QStringLiteral("ñandú \"quoted\"\n"));
    QCOMPARE(kv.getStringList("list").value(), QStringList({"a", "b,c"}));
  }

  void removeAndPrefix() {
    test::TempStore temp;
    KeyValueStore& kv = temp.store();
    runTask(kv.open());
    runTask(kv.setString("cache_a_1", "x"));
    runTask(kv.setString("cache_a_2", "x"));
    runTask(kv.setString("cache_b_1", "x"));
    runTask(kv.removeWithPrefix("cache_a_"));
    runTask(kv.remove("cache_b_1"));
    temp.reopen();
    QVERIFY(kv.keys().isEmpty());
  }

  void unreadableFileIsKeptAside() {
    test::TempStore temp;
    QDir().mkpath(temp.folder());
    QFile f(temp.filePath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{\"nimo.k\": \"v\", broken");
    f.close();
    runTask(temp.store().open());
    QVERIFY(temp.store().keys().isEmpty());
    const QStringList aside = QDir(temp.folder()).entryList({"store.json.corrupt-*"});
    QCOMPARE(aside.size(), 1);
    QFile kept(temp.folder() + "/" + aside.first());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("{\"nimo.k\": \"v\", broken"));
  }

  // The exit flush races a large write already running on the worker: the
  // file keeps the newest values, however the two finish.
  void exitFlushOutlastsTheWriteInFlight() {
    test::TempStore temp;
    KeyValueStore& kv = temp.store();
    runTask(kv.open());
    for (int round = 0; round < 3; ++round) {
      const QString big(4000000 + round, QLatin1Char('x'));
      QCoro::Task<void> older = kv.setString("k", big);
      // One turn of the loop starts the write on the worker.
      QCoreApplication::processEvents();
      QCoro::Task<void> newer = kv.setString("k", QStringLiteral("final %1").arg(round));
      kv.flushNow();
      runTask(std::move(older));
      runTask(std::move(newer));
      QFile f(temp.filePath());
      QVERIFY(f.open(QIODevice::ReadOnly));
      const auto doc = json::parse(f.readAll());
      QVERIFY(doc);
      QCOMPARE(doc->toMap().value("nimo.k").toString(), QStringLiteral("final %1").arg(round));
    }
    temp.reopen();
    QCOMPARE(kv.getString("k").value(), QStringLiteral("final 2"));
  }

  // A writer process killed at random moments of its writing leaves a
  // readable file each time.
  void killedWriterLeavesAWholeFile() {
    test::TempStore temp;
    for (int round = 0; round < 6; ++round) {
      QFile::remove(temp.filePath());
      QProcess writer;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("ZEB_STORE_WRITER", temp.filePath());
      writer.setProcessEnvironment(env);
      writer.start(QCoreApplication::applicationFilePath(), {});
      QVERIFY(writer.waitForStarted());
      // Killed only once it has written, somewhere in its later writes.
      QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(temp.filePath()), 10000);
      QTest::qWait(QRandomGenerator::global()->bounded(250));
      ::kill(pid_t(writer.processId()), SIGKILL);
      writer.waitForFinished();
      QFile f(temp.filePath());
      QVERIFY(f.open(QIODevice::ReadOnly));
      const auto doc = json::parse(f.readAll());
      QVERIFY2(doc && doc->typeId() == QMetaType::QVariantMap, "store file is broken");
      QVERIFY(doc->toMap().contains("nimo.k0"));
    }
  }
};

// Child mode: writes large values to the store without end.
static int runWriter(const QString& path) {
  KeyValueStore& kv = KeyValueStore::instance();
  kv.setFilePath(path);
  runTask(kv.open());
  const QString big(200000, QLatin1Char('x'));
  for (qint64 i = 0;; ++i) {
    runTask(kv.setString(QStringLiteral("k%1").arg(i % 5), big + QString::number(i)));
    runTask(kv.setInt("counter", i));
  }
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString writer = qEnvironmentVariable("ZEB_STORE_WRITER");
  if (!writer.isEmpty()) return runWriter(writer);
  TestLocalStorage t;
  return QTest::qExec(&t, argc, argv);
}

#include "tst_local_storage.moc"
