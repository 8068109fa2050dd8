/*
 * Drives the process-wide content cache against a temporary folder and a clock held by the test,
 * checking what is written to disk and what reads back. Before each test the cache's folder and
 * clock are pointed at the test object, and afterwards pending work is waited for before they are
 * taken away. Tests go through small helpers that run the asynchronous calls to their end, or
 * handle the record files directly when the stored bytes are the point. The cache is shared by the
 * whole process, so state not reset between tests would carry over.
 */
#include "data/services/content_cache.h"

#include "core/json/json.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;
using zeb::test::runTask;

class TestContentCache : public QObject {
  Q_OBJECT

  // Made in initTestCase: QTest sets its own message handler when the run starts.
  std::optional<zeb::test::LogCapture> log_;

  std::unique_ptr<QTemporaryDir> dir;
  QDateTime now;
  ContentCache& cache = ContentCache::instance();

  QVariantMap payload(int n) {
    QVariantMap m;
    m.insert(QStringLiteral("n"), qint64(n));
    return m;
  }
  QVariant get(const QString& repo, const QString& key) { return runTask(cache.get(repo, key)); }
  // Waits for settled() as well as for the write, so removals still under way have ended before a
  // test looks at the folder.
  void set(const QString& repo, const QString& key, const QVariant& data) {
    runTask(cache.set(repo, key, data));
    runTask(cache.settled());
  }
  QByteArray file(const QString& repo, const QString& key) {
    QFile f(cache.entryPath(repo, key));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QStringList records(const QString& repo) {
    return QDir(cache.repoFolder(repo)).entryList({QStringLiteral("*.json")}, QDir::Files);
  }
  // Counts every file in the folder, not only the .json records, so anything else kept beside them
  // counts towards the bound too.
  qint64 bytesOf(const QString& repo) {
    qint64 total = 0;
    for (const QFileInfo& f : QDir(cache.repoFolder(repo)).entryInfoList(QDir::Files))
      total += f.size();
    return total;
  }

 private slots:
  void initTestCase() { log_.emplace(); }
  void cleanupTestCase() { log_.reset(); }
  void init() {
    log_->clear();
    dir = std::make_unique<QTemporaryDir>();
    cache.folder = dir->path();
    now = QDateTime(QDate(2026, 1, 10), QTime(8, 30));
    cache.clock = [this]() { return now; };
  }
  void cleanup() {
    // Pending work ends before the folder is deleted; the clock goes because it captures this
    // object, and the cache lives on.
    runTask(cache.settled());
    cache.folder.clear();
    cache.clock = nullptr;
    dir.reset();
  }

  void recordLivesADay() {
    set(QStringLiteral("r"), QStringLiteral("getNews"), payload(1));
    QCOMPARE(file(QStringLiteral("r"), QStringLiteral("getNews")),
             QByteArray("{\"expiresAt\":\"2026-01-11T08:30:00.000\",\"savedAt\":\"2026-01-10T08:30:"
                        "00.000\",\"data\":{\"n\":1}}"));
    // Kept exactly until the expiry; then read as a miss and removed.
    now = now.addSecs(ContentCache::kTtlSeconds);
    QCOMPARE(get(QStringLiteral("r"), QStringLiteral("getNews")), QVariant(payload(1)));
    // One millisecond past the expiry is enough: at 08:30:00.000 the record still answers, at
    // 08:30:00.001 it is a miss, and the file is gone by the time get has ended.
    now = now.addMSecs(1);
    QVERIFY(get(QStringLiteral("r"), QStringLiteral("getNews")).isNull());
    QVERIFY(records(QStringLiteral("r")).isEmpty());
  }

  void unreadableRecordsAreMisses_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("removed");
    // Bytes that do not parse to a map are left on disk, whereas a map with no valid expiry, or a
    // file over the size bound, is deleted.
    QTest::newRow("not JSON") << QByteArray("{oops") << false;
    QTest::newRow("not a map") << QByteArray("[1]") << false;
    QTest::newRow("no expiry") << QByteArray("{\"data\":1}") << true;
    QTest::newRow("expiry not a date")
        << QByteArray("{\"expiresAt\":\"mañana\",\"data\":1}") << true;
    QTest::newRow("past the record's bound")
        << QByteArray(ContentCache::kEntryBytes + 1, ' ') << true;
  }
  void unreadableRecordsAreMisses() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, removed);
    QVERIFY(QDir().mkpath(cache.repoFolder(QStringLiteral("r"))));
    QFile f(cache.entryPath(QStringLiteral("r"), QStringLiteral("getHome")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(stored);
    f.close();
    QVERIFY(get(QStringLiteral("r"), QStringLiteral("getHome")).isNull());
    QCOMPARE(!f.exists(), removed);
  }

  void writingAKeyAgainReplacesItsRecord() {
    set(QStringLiteral("a"), QStringLiteral("getHome"), 1);
    set(QStringLiteral("b"), QStringLiteral("homeRow:x:1"), 2);
    set(QStringLiteral("a"), QStringLiteral("getHome"), 3);
    QCOMPARE(records(QStringLiteral("a")).size(), 1);
    QCOMPARE(get(QStringLiteral("a"), QStringLiteral("getHome")), QVariant(qint64(3)));
    QCOMPARE(get(QStringLiteral("b"), QStringLiteral("homeRow:x:1")), QVariant(qint64(2)));
  }

  // A record too large for its bound is not kept (nor an older one of its
  // key); a repository's records together stay within theirs, the oldest
  // going first, and another repository's are not touched.
  void recordsAndRepositoriesHaveBounds() {
    set(QStringLiteral("r"), QStringLiteral("getNews"), QStringLiteral("antes"));
    set(QStringLiteral("r"), QStringLiteral("getNews"),
        QString(int(ContentCache::kEntryBytes), u'x'));
    // The text alone fills the bound, and the dates stored around it push the record over. The
    // refused write also removes "antes", since an old value must not answer for a newer one.
    QVERIFY(get(QStringLiteral("r"), QStringLiteral("getNews")).isNull());
    QVERIFY(log_->contains(QStringLiteral("no se guarda")));

    set(QStringLiteral("other"), QStringLiteral("getHome"), 1);
    // Each page takes about half of what one record may hold, so it is accepted, and together the
    // pages come to about three times the repository's bound; the early ones have to go.
    const QString page(int(ContentCache::kEntryBytes) / 2, u'p');
    const int pages = int(3 * ContentCache::kRepoBytes / page.size());
    // The clock stands still during the loop, so savedAt is the same for each page and cannot tell
    // which is oldest.
    for (int i = 0; i < pages; ++i) {
      set(QStringLiteral("r"), QStringLiteral("homeRow:c:%1").arg(i), page);
      QVERIFY2(bytesOf(QStringLiteral("r")) <= ContentCache::kRepoBytes,
               qPrintable(QString::number(bytesOf(QStringLiteral("r")))));
    }
    QCOMPARE(get(QStringLiteral("r"), QStringLiteral("homeRow:c:%1").arg(pages - 1)),
             QVariant(page));
    QVERIFY(get(QStringLiteral("r"), QStringLiteral("homeRow:c:0")).isNull());
    QCOMPARE(get(QStringLiteral("other"), QStringLiteral("getHome")), QVariant(qint64(1)));
  }

  void clearRepoDropsOneRepository() {
    for (const char* repo : {"a", "b"})
      for (const char* key : {"getHome", "getNews", "homeRow:c:1"})
        set(QString::fromUtf8(repo), QString::fromUtf8(key), 1);
    runTask(cache.clearRepo(QStringLiteral("a")));
    for (const char* key : {"getHome", "getNews", "homeRow:c:1"}) {
      QVERIFY(get(QStringLiteral("a"), QString::fromUtf8(key)).isNull());
      QCOMPARE(get(QStringLiteral("b"), QString::fromUtf8(key)), QVariant(qint64(1)));
    }
    // Written again after a clear, a key is there again.
    set(QStringLiteral("a"), QStringLiteral("getHome"), 2);
    QCOMPARE(get(QStringLiteral("a"), QStringLiteral("getHome")), QVariant(qint64(2)));
  }

  // A repository's records are its own by the whole id: no other id's records
  // go with an id that is empty or a prefix of another.
  void clearRepoMatchesTheWholeId_data() {
    // The ids are chosen to trip up matching by text: "index" begins "indexer", "goo" begins
    // "good", "good_x" joined with "_getHome" spells another repository's id, and "../good" would
    // leave the folder if used as a path.
    QTest::addColumn<QString>("id");
    for (const char* id : {"", "i", "in", "index", "goo", "good_x", "../good"})
      QTest::newRow(id) << QString::fromUtf8(id);
  }
  void clearRepoMatchesTheWholeId() {
    QFETCH(QString, id);
    const QStringList others{"good", "good_x_getHome", "indexer"};
    for (const QString& repo : others)
      for (const char* key : {"getHome", "homeRow:c:1"}) set(repo, QString::fromUtf8(key), 1);
    set(id, QStringLiteral("getNews"), 2);
    runTask(cache.clearRepo(id));
    QVERIFY(get(id, QStringLiteral("getNews")).isNull());
    for (const QString& repo : others)
      for (const char* key : {"getHome", "homeRow:c:1"})
        QCOMPARE(get(repo, QString::fromUtf8(key)), QVariant(qint64(1)));
    QVERIFY(log_->lines().contains(QStringLiteral("[ContentCache] cleared cache for repo ") + id));
    // Every record lives inside the cache's folder.
    QVERIFY(cache.repoFolder(id).startsWith(dir->path() + QLatin1Char('/')));
  }

  // The records earlier versions kept in the key-value store go, in one
  // write; a store without any is not written.
  void storeRecordsOfEarlierVersionsAreDropped() {
    test::TempStore store;
    QSignalSpy writes(&store.store(), &KeyValueStore::persisted);
    runTask(ContentCache::dropStoreRecords(&store.storage()));
    // There was nothing to drop; the short wait gives a write that should not happen time to show
    // up.
    test::spin(100);
    QCOMPARE(writes.count(), 0);
    runTask(store.storage().setString(QStringLiteral("content_cache_r_getHome"), "{}"));
    runTask(store.storage().setString(QStringLiteral("content_cache_index"), "[]"));
    runTask(store.storage().setString(QStringLiteral("ui_scale"), "1.2"));
    // Forgets the writes made by the setup, so the count covers the cleanup alone: one write for
    // both removed keys.
    writes.clear();
    runTask(ContentCache::dropStoreRecords(&store.storage()));
    QCOMPARE(writes.count(), 1);
    // Reopening shows what was really persisted; only the key without the content_cache_ prefix is
    // left.
    store.reopen();
    QCOMPARE(store.store().keys(), QStringList{"ui_scale"});
  }

  void withoutAFolderNothingFails() {
    // Without a folder the calls end normally, with a miss or no effect, and only log, so a cache
    // that is not set up does not stop its callers.
    cache.folder.clear();
    QVERIFY(get(QStringLiteral("r"), QStringLiteral("getHome")).isNull());
    set(QStringLiteral("r"), QStringLiteral("getHome"), 1);
    runTask(cache.clearRepo(QStringLiteral("r")));
    for (const char* line : {"[ContentCache] get error: ContentCache no inicializado",
                             "[ContentCache] set error: ContentCache no inicializado",
                             "[ContentCache] clearRepo: ContentCache no inicializado"})
      QVERIFY2(log_->lines().contains(QString::fromUtf8(line)), line);
  }
};

QTEST_GUILESS_MAIN(TestContentCache)
#include "tst_content_cache.moc"
