#include "data/services/content_cache.h"

#include "core/json/json.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace zeb;
using zeb::test::runTask;

class TestContentCache : public QObject {
  Q_OBJECT

  // Made in initTestCase: QTest sets its own message handler when the run starts.
  std::optional<zeb::test::LogCapture> log_;

  std::unique_ptr<test::TempStore> store;
  QDateTime now;
  ContentCache& cache = ContentCache::instance();

  QVariantMap payload(int n) {
    QVariantMap m;
    m.insert(QStringLiteral("n"), qint64(n));
    return m;
  }
  QStringList index() {
    const auto v = store->storage().getJson(ContentCache::kIndexKey);
    QStringList out;
    if (v)
      for (const QVariant& e : v->toList()) out << e.toString();
    return out;
  }

 private slots:
  void initTestCase() { log_.emplace(); }
  void cleanupTestCase() { log_.reset(); }
  void init() {
    log_->clear();
    store = std::make_unique<test::TempStore>();
    cache.storage = &store->storage();
    now = QDateTime(QDate(2026, 1, 10), QTime(8, 30));
    cache.clock = [this]() { return now; };
  }
  void cleanup() {
    test::spin(50);  // removals nobody waits for reach the file first
    cache.storage = nullptr;
    cache.clock = nullptr;
    store.reset();
  }

  void recordLivesADay() {
    runTask(cache.set(QStringLiteral("r"), QStringLiteral("getNews"), payload(1)));
    QCOMPARE(
        store->storage().getString(QStringLiteral("content_cache_r_getNews")).value(),
        QStringLiteral(
            "{\"expiresAt\":\"2026-01-11T08:30:00.000\",\"savedAt\":\"2026-01-10T08:30:00.000\","
            "\"data\":{\"n\":1}}"));
    // Kept across a restart, and exactly until the expiry.
    store->reopen();
    cache.storage = &store->storage();
    now = now.addSecs(ContentCache::kTtlSeconds);
    QCOMPARE(cache.get(QStringLiteral("r"), QStringLiteral("getNews")), QVariant(payload(1)));
    now = now.addMSecs(1);
    QVERIFY(cache.get(QStringLiteral("r"), QStringLiteral("getNews")).isNull());
    QVERIFY(!store->storage().getString(QStringLiteral("content_cache_r_getNews")));
    QCOMPARE(index(), QStringList{"content_cache_r_getNews"});
  }

  void unreadableRecordsAreMisses_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("removed");
    QTest::newRow("not JSON") << "{oops" << false;
    QTest::newRow("not a map") << "[1]" << false;
    QTest::newRow("no expiry") << "{\"data\":1}" << true;
    QTest::newRow("expiry not a date") << "{\"expiresAt\":\"mañana\",\"data\":1}" << true;
  }
  void unreadableRecordsAreMisses() {
    QFETCH(QString, stored);
    QFETCH(bool, removed);
    runTask(store->storage().setString(QStringLiteral("content_cache_r_getHome"), stored));
    QVERIFY(cache.get(QStringLiteral("r"), QStringLiteral("getHome")).isNull());
    test::spin(20);
    QCOMPARE(!store->storage().getString(QStringLiteral("content_cache_r_getHome")), removed);
  }

  void indexKeepsEachKeyOnce() {
    runTask(cache.set(QStringLiteral("a"), QStringLiteral("getHome"), 1));
    runTask(cache.set(QStringLiteral("b"), QStringLiteral("homeRow:x:1"), 2));
    runTask(cache.set(QStringLiteral("a"), QStringLiteral("getHome"), 3));
    QCOMPARE(index(), (QStringList{"content_cache_a_getHome", "content_cache_b_homeRow:x:1"}));
    QCOMPARE(cache.get(QStringLiteral("a"), QStringLiteral("getHome")), QVariant(qint64(3)));
  }

  // A burst of records is in memory at once and reaches the file in one
  // write; clearing a repository's records is one write too.
  void aBurstIsOneFileWrite() {
    QSignalSpy writes(&store->store(), &KeyValueStore::persisted);
    for (int i = 0; i < 20; ++i)
      runTask(cache.set(QStringLiteral("r"), QStringLiteral("homeRow:c%1:1").arg(i), i));
    QCOMPARE(cache.get(QStringLiteral("r"), QStringLiteral("homeRow:c19:1")), QVariant(19));
    QCOMPARE(writes.count(), 0);
    QTRY_COMPARE(writes.count(), 1);
    test::spin(50);
    QCOMPARE(writes.count(), 1);
    QFile file(store->filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.contains("content_cache_r_homeRow:c19:1"));
    QCOMPARE(index().size(), 20);

    writes.clear();
    runTask(cache.clearRepo(QStringLiteral("r")));
    QCOMPARE(writes.count(), 1);
    store->reopen();
    QCOMPARE(store->store().keys(), QStringList{"content_cache_index"});
    QVERIFY(index().isEmpty());
  }

  void clearRepoDropsOneRepository() {
    for (const char* repo : {"a", "b"})
      for (const char* key : {"getHome", "getNews", "homeRow:c:1"})
        runTask(cache.set(QString::fromUtf8(repo), QString::fromUtf8(key), 1));
    runTask(cache.clearRepo(QStringLiteral("a")));
    for (const char* key : {"getHome", "getNews", "homeRow:c:1"}) {
      QVERIFY(cache.get(QStringLiteral("a"), QString::fromUtf8(key)).isNull());
      QCOMPARE(cache.get(QStringLiteral("b"), QString::fromUtf8(key)), QVariant(qint64(1)));
    }
    QCOMPARE(index().size(), 3);

    // An empty id clears only its own records.
    runTask(cache.clearRepo(QString()));
    QCOMPARE(index().size(), 3);
    QCOMPARE(cache.get(QStringLiteral("b"), QStringLiteral("getNews")), QVariant(qint64(1)));
    // Cleared keys come back into the index when written again.
    runTask(cache.set(QStringLiteral("a"), QStringLiteral("getHome"), 2));
    QCOMPARE(index().last(), QStringLiteral("content_cache_a_getHome"));
  }

  // A repository's records are its own by the whole id: no other id's records
  // (nor the index) go with an id that is empty or a prefix of another key.
  void clearRepoMatchesTheWholeId_data() {
    QTest::addColumn<QString>("id");
    for (const char* id : {"", "i", "in", "index", "goo", "good_x"})
      QTest::newRow(id) << QString::fromUtf8(id);
  }
  void clearRepoMatchesTheWholeId() {
    QFETCH(QString, id);
    const QStringList others{"good", "good_x_getHome", "indexer"};
    for (const QString& repo : others)
      for (const char* key : {"getHome", "homeRow:c:1"})
        runTask(cache.set(repo, QString::fromUtf8(key), 1));
    runTask(cache.set(id, QStringLiteral("getNews"), 2));
    runTask(cache.clearRepo(id));
    QVERIFY(cache.get(id, QStringLiteral("getNews")).isNull());
    for (const QString& repo : others)
      for (const char* key : {"getHome", "homeRow:c:1"})
        QCOMPARE(cache.get(repo, QString::fromUtf8(key)), QVariant(qint64(1)));
    QCOMPARE(index().size(), 6);
    QVERIFY(log_->lines().contains(QStringLiteral("[ContentCache] cleared cache for repo ") + id));
  }

  void withoutStorageNothingFails() {
    cache.storage = nullptr;
    QVERIFY(cache.get(QStringLiteral("r"), QStringLiteral("getHome")).isNull());
    runTask(cache.set(QStringLiteral("r"), QStringLiteral("getHome"), 1));
    runTask(cache.clearRepo(QStringLiteral("r")));
    QVERIFY(log_->lines().contains(
        QStringLiteral("[ContentCache] get error: ContentCache no inicializado")));
    QVERIFY(log_->lines().contains(
        QStringLiteral("[ContentCache] set error: ContentCache no inicializado")));
    QVERIFY(log_->lines().contains(
        QStringLiteral("[ContentCache] clearRepo: ContentCache no inicializado")));
  }
};

QTEST_GUILESS_MAIN(TestContentCache)
#include "tst_content_cache.moc"
