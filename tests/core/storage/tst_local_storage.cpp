#include "core/json/json.h"
#include "core/storage/key_value_store.h"
#include "core/storage/local_storage.h"
#include "core/errors.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/small_filesystem.h"
#include "support/temp_store.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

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
    // Texts are written and read in runs between the characters JSON escapes.
    const QStringList texts = {
        QString(), QStringLiteral("\"\\\b\f\n\r\t/"),
        QStringLiteral("a\x01"
                       "b\x1f"),
        QStringLiteral("🎬 años \U0001F600\"🎞\""),
        QString(5000, QChar(0x00F1)) + QStringLiteral("\n") + QString(5000, QLatin1Char('x'))};
    for (int i = 0; i < texts.size(); ++i)
      runTask(kv.setString(QStringLiteral("text%1").arg(i), texts[i]));
    temp.reopen();
    for (int i = 0; i < texts.size(); ++i)
      QCOMPARE(kv.getString(QStringLiteral("text%1").arg(i)).value(), texts[i]);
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
    // The user is told, and told where the old file went.
    const QStringList notices = temp.store().takeNotices();
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().contains(temp.folder() + "/" + aside.first()),
             qPrintable(notices.first()));
  }

  // A long text is decoded only when asked for and goes back into the file
  // as it came; a broken one is found all the same when the file is read.
  void longTextsAreReadWhenAskedFor() {
    const QString longText = QString(300 * 1024, QLatin1Char('a')) + QStringLiteral("\"ñ\n🎬\\");
    const QVariantMap stored{{"nimo.long", longText},
                             {"nimo.long2", longText + "2"},
                             {"nimo.k", "v"},
                             {"other", longText}};
    test::TempStore temp;
    QDir().mkpath(temp.folder());
    auto writeFile = [&temp](const QByteArray& bytes) {
      QFile f(temp.filePath());
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(bytes);
    };
    auto fileNow = [&temp] {
      QFile in(temp.filePath());
      if (!in.open(QIODevice::ReadOnly)) return QVariantMap();
      return json::parse(in.readAll()).value_or(QVariant()).toMap();
    };
    writeFile(json::write(stored));
    KeyValueStore& kv = temp.store();
    runTask(kv.open());
    QCOMPARE(kv.keys(), QStringList({"k", "long", "long2"}));
    runTask(kv.setString("k", "w"));
    QVariantMap expected = stored;
    expected["nimo.k"] = "w";
    QCOMPARE(fileNow(), expected);
    QCOMPARE(runTask(kv.readString("long")).value(), longText);
    QCOMPARE(kv.getString("long2").value(), longText + "2");
    QVERIFY(!kv.getInt("long"));
    QCOMPARE(runTask(kv.readString("long2")).value(), longText + "2");
    QCOMPARE(runTask(kv.readString("k")).value(), "w");
    QVERIFY(!runTask(kv.readString("absent")));
    QCOMPARE(fileNow(), expected);

    // A text written while the file's one is decoded on the worker stands:
    // the workers are held until the write has been made.
    temp.reopen();
    QThreadPool& workers = *QThreadPool::globalInstance();
    const int threads = workers.maxThreadCount();
    workers.setMaxThreadCount(1);
    QSemaphore held;
    workers.start([&held] { held.acquire(); });
    bool released = false;
    auto restore = qScopeGuard([&] {
      if (!released) held.release();
      workers.setMaxThreadCount(threads);
    });
    auto reading = kv.readString("long");
    auto writing = kv.setString("long", "corto");
    released = true;
    held.release();
    QCOMPARE(runTask(std::move(reading)).value(), "corto");
    runTask(std::move(writing));
    QCOMPARE(fileNow().value("nimo.long"), "corto");

    writeFile("{\"nimo.k\":\"v\",\"nimo.long\":\"" + QByteArray(300 * 1024, 'a') + "\\q\"}");
    temp.reopen();
    QVERIFY(kv.keys().isEmpty());
    QCOMPARE(QDir(temp.folder()).entryList({"store.json.corrupt-*"}).size(), 1);
    QCOMPARE(kv.takeNotices().size(), 1);
  }

  // Openers that come while the file is read on the worker all wait for
  // that reading and see its values.
  void openersWaitForTheOneReading() {
    test::TempStore temp;
    QDir().mkpath(temp.folder());
    QFile f(temp.filePath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{\"nimo.k\": \"v\", \"nimo.long\": \"" + QByteArray(4 << 20, 'x') + "\"}");
    f.close();
    KeyValueStore& kv = temp.store();
    QCoro::Task<void> first = kv.open();
    QCoro::Task<void> second = kv.open();
    runTask(std::move(second));
    QCOMPARE(kv.getString("k").value_or(""), "v");
    runTask(std::move(first));
    QCOMPARE(kv.keys(), QStringList({"k", "long"}));
  }

  // Every start writes some values the store already holds: the file is
  // left alone (a large store took a whole write each time), a write still
  // on its way is awaited, and a value whose write failed is written again.
  void aValueItHoldsIsNotWrittenAgain() {
    {
      test::TempStore temp;
      KeyValueStore& kv = temp.store();
      runTask(kv.open());
      runTask(kv.setString("mode", "desktop"));
      runTask(kv.setInt("n", 1));
      int writes = 0;
      connect(&kv, &KeyValueStore::persisted, this, [&writes] { ++writes; });
      runTask(kv.setString("mode", "desktop"));
      runTask(kv.setInt("n", 1));
      QCOMPARE(writes, 0);
      runTask(kv.setDouble("n", 1.0));  // another type
      QCOMPARE(writes, 1);
      QCoro::Task<void> pending = kv.setString("mode", "tv");
      runTask(kv.setString("mode", "tv"));
      QCOMPARE(writes, 2);
      runTask(std::move(pending));
      disconnect(&kv, &KeyValueStore::persisted, this, nullptr);
      temp.reopen();
      QCOMPARE(kv.getString("mode").value_or(""), "tv");
      QCOMPARE(kv.getDouble("n").value_or(0), 1.0);
    }
    test::SmallFilesystem disk(64 * 1024);
    if (!disk.ok()) QSKIP(qPrintable(disk.error()));
    KeyValueStore& kv = KeyValueStore::instance();
    const QString path = disk.path() + "/store.json";
    auto restore = qScopeGuard([&kv] {
      kv.resetForTesting();
      kv.setFilePath(QString());
    });
    kv.resetForTesting();
    kv.setFilePath(path);
    runTask(kv.open());
    runTask(kv.setInt("n", 1));
    QVERIFY(disk.fill(4096));
    const QString big(10000, QLatin1Char('x'));
    {
      test::LogCapture log;
      QVERIFY_THROWS_EXCEPTION(Error, runTask(kv.setString("big", big)));
    }
    disk.release();
    runTask(kv.setString("big", big));
    kv.resetForTesting();
    kv.setFilePath(path);
    runTask(kv.open());
    QCOMPARE(kv.getString("big").value_or(""), big);
  }

  // A store that fills the disk fails its write and leaves the file it had;
  // the next start reads that file whole. The user is told once, why in Spanish.
  void fullDiskKeepsTheOldStore() {
    test::SmallFilesystem disk(64 * 1024);
    if (!disk.ok()) QSKIP(qPrintable(disk.error()));
    KeyValueStore& kv = KeyValueStore::instance();
    const QString path = disk.path() + "/store.json";
    auto restore = qScopeGuard([&kv] {
      kv.resetForTesting();
      kv.setFilePath(QString());
    });
    kv.resetForTesting();
    kv.setFilePath(path);
    runTask(kv.open());
    runTask(kv.setString("installed_repos", "[{\"id\":\"repo.a\"}]"));
    runTask(kv.setInt("counter", 1));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    // One page free: a store under Qt's write buffer gets cut at 4096 bytes.
    QVERIFY(disk.fill(4096));
    test::LogCapture log;
    for (int i = 0; i < 2; ++i) {
      QVERIFY_THROWS_EXCEPTION(Error,
                               runTask(kv.setString("big", QString(10000 + i, QLatin1Char('x')))));
      QVERIFY(file.open(QIODevice::ReadOnly));
      QCOMPARE(file.readAll(), before);
      file.close();
    }
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files), QStringList({"store.json"}));
    const QStringList notices = kv.takeNotices();
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().startsWith("No se pudieron guardar los datos"),
             qPrintable(notices.first()));
    // The system's reason, in the sentence's language.
    QVERIFY2(notices.first().contains("(no queda espacio en el disco)"),
             qPrintable(notices.first()));
    QVERIFY(log.contains("[LocalStorage] error al guardar:"));

    // The next start, still on the full disk.
    kv.resetForTesting();
    kv.setFilePath(path);
    runTask(kv.open());
    QCOMPARE(kv.getString("installed_repos").value_or(""), "[{\"id\":\"repo.a\"}]");
    QCOMPARE(kv.getInt("counter").value_or(0), 1);
    QVERIFY(!kv.contains("big"));
    QVERIFY(kv.takeNotices().isEmpty());
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files), QStringList({"store.json"}));

    // With room again, writes go through.
    disk.release();
    runTask(kv.setInt("counter", 2));
    kv.resetForTesting();
    kv.setFilePath(path);
    runTask(kv.open());
    QCOMPARE(kv.getInt("counter").value_or(0), 2);
  }

  // Members of a type this store does not write, and members without its
  // prefix, go back into the file as they were until the program writes
  // their key.
  void foreignValuesAreLeftAsTheyWere() {
    test::TempStore temp;
    QDir().mkpath(temp.folder());
    const QByteArray foreign =
        "{\"nimo.installed_repos\":[{\"id\":\"repo.a\",\"enabled\":true}],"
        "\"nimo.library_watch\":{\"x\":1},\"nimo.mixed\":[\"a\",2],\"nimo.none\":null,"
        "\"nimo.cache_a_old\":{\"v\":1},\"other\":\"x\",\"nimo.k\":\"v\"}";
    QFile f(temp.filePath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(foreign);
    f.close();
    const QVariantMap before = json::parse(foreign)->toMap();
    auto fileNow = [&temp] {
      QFile in(temp.filePath());
      if (!in.open(QIODevice::ReadOnly)) return QVariantMap();
      return json::parse(in.readAll()).value_or(QVariant()).toMap();
    };

    KeyValueStore& kv = temp.store();
    {
      test::LogCapture log;
      runTask(kv.open());
      QVERIFY(log.contains("nimo.installed_repos"));
    }
    QVERIFY(!kv.getString("installed_repos"));
    QVERIFY(!kv.getStringList("mixed"));
    runTask(kv.setString("k", "w"));
    QVariantMap expected = before;
    expected["nimo.k"] = "w";
    QCOMPARE(fileNow(), expected);

    // Written, removed or removed by prefix: the program changed them.
    runTask(kv.setString("installed_repos", "[]"));
    runTask(kv.remove("library_watch"));
    runTask(kv.removeWithPrefix("cache_a_"));
    expected["nimo.installed_repos"] = "[]";
    expected.remove("nimo.library_watch");
    expected.remove("nimo.cache_a_old");
    QCOMPARE(fileNow(), expected);
    temp.reopen();
    QCOMPARE(kv.getString("installed_repos").value_or(""), "[]");
    runTask(kv.setInt("n", 1));
    expected["nimo.n"] = qint64(1);
    QCOMPARE(fileNow(), expected);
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
  const QString writer = qEnvironmentVariable("ZEB_STORE_WRITER");
  // Before any thread: the full-disk case mounts a small file system here.
  if (writer.isEmpty()) test::enterPrivateMountNamespace();
  QCoreApplication app(argc, argv);
  if (!writer.isEmpty()) return runWriter(writer);
  TestLocalStorage t;
  return QTest::qExec(&t, argc, argv);
}

#include "tst_local_storage.moc"
