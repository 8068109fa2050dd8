// Watch history and favourites over a real store in a temporary folder.
#include "core/json/json.h"
#include "data/models/json_read.h"
#include "data/services/library_service.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace zeb;
using zeb::test::runTask;

namespace {

constexpr qint64 kMinute = 60 * 1000;

// Sets no save time: the service stamps each entry itself, so tests that depend on order have to
// space out their saves.
LibraryService::Progress progress(const QString& repo, const QString& id, qint64 pos, qint64 dur) {
  LibraryService::Progress p;
  p.repoId = repo;
  p.contentId = id;
  p.title = "T " + id;
  p.positionMs = pos;
  p.durationMs = dur;
  return p;
}

// The poster address is built from the id, which lets a test check that it came back with the
// right title.
LibraryService::Favorite favorite(const QString& repo, const QString& id) {
  LibraryService::Favorite f;
  f.repoId = repo;
  f.contentId = id;
  f.title = "F " + id;
  f.poster = "https://h/" + id + ".jpg";
  f.type = "series";
  return f;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the content.
QStringList ids(const QList<WatchEntry>& l) {
  QStringList out;
  for (const auto& e : l) out << e.contentId;
  return out;
}

// Reads the store directly and so shows what was written, not what the service holds in memory. No
// value gives an empty list, so a size of 0 does not tell a missing key from an empty list.
QVariantList storedList(LocalStorage& s, const char* key) {
  const auto v = s.getJson(QString::fromUtf8(key));
  return v ? v->toList() : QVariantList();
}

}  // namespace

// Each test gets a fresh store and a service already loaded from it. Most tests change the service
// through its tasks, then compare its lists with `storedList`; those about loading build a second
// service on the same store, since `lib_` has read it before the test begins.
class TstLibraryService : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void finishedRule_data();
  void finishedRule();
  void saveAgainMovesToFront();
  void evictionPerRepository();
  void favoritesToggle();
  void clearRepoData();
  void announcedAfterStoreWrite();
  void loadSkipsUnreadableEntries();
  void storedFormAndRestart();
  void failsWithoutOpenedStore();
  void progressValue();

 private:
  // Declared before `lib_` so that it is destroyed after it: the service keeps a pointer into this
  // store.
  std::unique_ptr<test::TempStore> store_;
  std::unique_ptr<LibraryService> lib_;
};

// Qt calls this before each test function and each data row, so the rows of `finishedRule` do not
// see each other's entries.
void TstLibraryService::init() {
  store_ = std::make_unique<test::TempStore>();
  lib_ = std::make_unique<LibraryService>(&store_->storage());
  runTask(lib_->init());
}

// The service goes first, while the store it points to still exists.
void TstLibraryService::cleanup() {
  lib_.reset();
  store_.reset();
}

// A title counts as finished above 90 percent, not at it: 46 of 50 minutes is 92 percent and goes,
// 45 of 50 is exactly 90 and stays. A duration of 0 gives no percentage, so such an entry is kept
// however far the position is.
void TstLibraryService::finishedRule_data() {
  QTest::addColumn<qint64>("pos");
  QTest::addColumn<qint64>("dur");
  QTest::addColumn<bool>("kept");
  QTest::newRow("92 percent finishes") << 46 * kMinute << 50 * kMinute << false;
  QTest::newRow("exactly 90 percent stays") << 45 * kMinute << 50 * kMinute << true;
  QTest::newRow("no duration always stays") << 99 * kMinute << qint64(0) << true;
  QTest::newRow("past the end finishes") << 60 * kMinute << 50 * kMinute << false;
}

// The first save is at 1 of 50 minutes, 2 percent, and is kept. When the second one finishes the
// title, both lists must be empty, so finishing removes the old entry and does not just skip the
// new one.
void TstLibraryService::finishedRule() {
  QFETCH(qint64, pos);
  QFETCH(qint64, dur);
  QFETCH(bool, kept);
  // An earlier entry of the title goes in every case.
  runTask(lib_->saveProgress(progress("r", "m", kMinute, 50 * kMinute)));
  runTask(lib_->saveProgress(progress("r", "m", pos, dur)));
  const auto list = lib_->continueWatching("r");
  QCOMPARE(list.size(), kept ? 1 : 0);
  if (kept) QCOMPARE(list[0].positionMs, pos);
  QCOMPARE(storedList(store_->storage(), "library_watch").size(), kept ? 1 : 0);
}

// An entry is identified by repository and content id together. Saving `r`/`a` again replaces its
// entry, so the total is 3 and not 4, and `other`/`a` keeps its own.
void TstLibraryService::saveAgainMovesToFront() {
  runTask(lib_->saveProgress(progress("r", "a", 1000, 0)));
  runTask(lib_->saveProgress(progress("r", "b", 1000, 0)));
  runTask(lib_->saveProgress(progress("other", "a", 1000, 0)));
  // The lists are sorted by save time; within the same millisecond the order of `a` and `b` would
  // not be certain.
  QTest::qWait(5);  // distinct save times
  runTask(lib_->saveProgress(progress("r", "a", 5000, 0)));
  const auto all = lib_->continueWatchingAll();
  QCOMPARE(all.size(), 3);
  QCOMPARE(all[0].contentId, QStringLiteral("a"));
  QCOMPARE(all[0].repoId, QStringLiteral("r"));
  QCOMPARE(all[0].positionMs, qint64(5000));
  QCOMPARE(ids(lib_->continueWatching("r")), (QStringList{"a", "b"}));
  QCOMPARE(ids(lib_->continueWatching("other")), QStringList{"a"});
  QVERIFY(lib_->continueWatching("none").isEmpty());
}

// The limit of 50 applies to each repository on its own, so filling `r` must not push anything out
// of `big`.
void TstLibraryService::evictionPerRepository() {
  for (int i = 0; i < 60; ++i)
    runTask(lib_->saveProgress(progress("big", QString::number(i), 1, 0)));
  QCOMPARE(lib_->continueWatching("big").size(), 50);  // the 50 most recent of 60
  // Nothing spaces these saves out, so several may share a millisecond. Even then the entry saved
  // first, `0`, has to be the one that leaves.
  for (int i = 0; i < 50; ++i) runTask(lib_->saveProgress(progress("r", QString::number(i), 1, 0)));
  QCOMPARE(lib_->continueWatching("r").size(), 50);
  runTask(lib_->saveProgress(progress("r", "51st", 1, 0)));
  QStringList r = ids(lib_->continueWatching("r"));
  QCOMPARE(r.size(), 50);
  QVERIFY(r.contains("51st"));
  QVERIFY(!r.contains("0"));  // the oldest saved
  QVERIFY(r.contains("1"));
  QCOMPARE(lib_->continueWatching("big").size(), 50);
  // Evicted entries leave the store too: 50 of `big` and 50 of `r` make 100.
  QCOMPARE(storedList(store_->storage(), "library_watch").size(), 100);
}

// The same call adds and removes, depending on whether the repository and content id are already
// in the list. The store is checked after each change.
void TstLibraryService::favoritesToggle() {
  QVERIFY(lib_->favorites("r").isEmpty());
  runTask(lib_->toggleFavorite(favorite("r", "a")));
  runTask(lib_->toggleFavorite(favorite("r", "b")));
  QVERIFY(lib_->isFavorite("r", "a"));
  QVERIFY(!lib_->isFavorite("other", "a"));
  const QVariantList before = storedList(store_->storage(), "library_favorites");
  QCOMPARE(before.size(), 2);

  runTask(lib_->toggleFavorite(favorite("r", "a")));
  QVERIFY(!lib_->isFavorite("r", "a"));
  QCOMPARE(storedList(store_->storage(), "library_favorites").size(), 1);
  // Gives the re-added favourite a later time than `b`, as the strict comparison of `addedAt`
  // below requires.
  QTest::qWait(5);
  runTask(lib_->toggleFavorite(favorite("r", "a")));
  const auto favs = lib_->favorites("r");
  QCOMPARE(favs.size(), 2);
  QCOMPARE(favs[0].contentId, QStringLiteral("a"));  // re-added: newest
  QVERIFY(favs[0].addedAt > favs[1].addedAt);
  QCOMPARE(favs[0].type, QStringLiteral("series"));
  QCOMPARE(favs[0].poster, std::optional<QString>("https://h/a.jpg"));
}

void TstLibraryService::clearRepoData() {
  runTask(lib_->saveProgress(progress("r", "a", 1, 0)));
  runTask(lib_->saveProgress(progress("keep", "a", 1, 0)));
  runTask(lib_->toggleFavorite(favorite("r", "a")));
  runTask(lib_->toggleFavorite(favorite("keep", "b")));
  QSignalSpy spy(lib_.get(), &LibraryService::changed);
  runTask(lib_->clearRepoData("r"));
  // History and favourites are both cleared, yet listeners hear of it once.
  QCOMPARE(spy.count(), 1);
  QVERIFY(lib_->continueWatching("r").isEmpty());
  QVERIFY(lib_->favorites("r").isEmpty());
  QCOMPARE(lib_->continueWatching("keep").size(), 1);
  QVERIFY(lib_->isFavorite("keep", "b"));
  // The reopened store and a new service show that the removal was written and not only made in
  // memory.
  store_->reopen();
  LibraryService again(&store_->storage());
  runTask(again.init());
  QCOMPARE(ids(again.continueWatchingAll()), QStringList{"a"});
  QCOMPARE(again.continueWatchingAll()[0].repoId, QStringLiteral("keep"));
  QCOMPARE(again.favorites("keep").size(), 1);
  QVERIFY(again.favorites("r").isEmpty());
}

// The slot reads the store at the moment of the signal and notes "history/favourites" sizes. A
// signal sent before the write would record the old sizes, for example `0/0` for the first save.
// The last `0/0` shows that clearing has written both lists before its one signal.
void TstLibraryService::announcedAfterStoreWrite() {
  LocalStorage& s = store_->storage();
  QStringList seen;
  connect(lib_.get(), &LibraryService::changed, this, [&] {
    seen << QString::number(storedList(s, "library_watch").size()) + "/" +
                QString::number(storedList(s, "library_favorites").size());
  });
  runTask(lib_->saveProgress(progress("r", "a", 1, 0)));
  runTask(lib_->toggleFavorite(favorite("r", "a")));
  runTask(lib_->clearRepoData("r"));
  QCOMPARE(seen, (QStringList{"1/0", "1/1", "0/0"}));
}

// One unreadable entry must not cost the rest of the list. `bad` is dropped because its position
// is text, and the three values that are not objects go as well. `notype` stays with repaired
// fields: no type becomes `movie`, 5000.7 is cut to 5000.
void TstLibraryService::loadSkipsUnreadableEntries() {
  const QByteArray watch = R"([
    {"repoId":"r","contentId":"bad","positionMs":"1000","durationMs":5},
    {"repoId":"r","contentId":"notype","positionMs":1000,"durationMs":5000.7,"updatedAt":"ayer"},
    "text", 7, null,
    {"repoId":"r","contentId":"ok","title":"Ok","poster":null,"type":"series","positionMs":1,
     "durationMs":2,"updatedAt":"2020-01-01T00:00:00.000"}])";
  runTask(store_->storage().setString("library_watch", QString::fromUtf8(watch)));
  // Text that is not JSON gives an empty favourites list; it neither stops the load nor affects
  // the history.
  runTask(store_->storage().setString("library_favorites", "{not json"));
  LibraryService lib(&store_->storage());
  QSignalSpy spy(&lib, &LibraryService::changed);
  runTask(lib.init());
  QCOMPARE(spy.count(), 1);
  const auto list = lib.continueWatching("r");
  QCOMPARE(ids(list), (QStringList{"notype", "ok"}));  // "ayer" reads as now: newest
  QCOMPARE(list[0].type, QStringLiteral("movie"));
  QCOMPARE(list[0].durationMs, qint64(5000));
  // The substituted time is the moment of loading, so it can only be compared within a margin.
  QVERIFY(qAbs(list[0].updatedAt.secsTo(QDateTime::currentDateTime())) < 5);
  QVERIFY(!list[1].poster);
  QVERIFY(lib.favorites("r").isEmpty());
  // The next write stores the list without the dropped entry.
  runTask(lib.saveProgress(progress("x", "y", 1, 0)));
  // `notype`, `ok` and the new `y` make 3.
  QCOMPARE(storedList(store_->storage(), "library_watch").size(), 3);
}

// Fixes the stored keys, which existing stores depend on. A `QVariantMap` sorts its keys, so the
// expected lists are alphabetical and say nothing about the order of writing.
void TstLibraryService::storedFormAndRestart() {
  auto p = progress("r", "a", 1234, 5678);
  p.poster = std::nullopt;
  runTask(lib_->saveProgress(p));
  runTask(lib_->toggleFavorite(favorite("r", "f")));
  const QVariantMap w = storedList(store_->storage(), "library_watch").value(0).toMap();
  QCOMPARE(w.keys(), (QStringList{"contentId", "durationMs", "positionMs", "poster", "repoId",
                                  "title", "type", "updatedAt"}));
  // A missing poster is stored as an explicit null; the key is not left out.
  QVERIFY(json::isNull(w.value("poster")));
  QCOMPARE(w.value("positionMs"), QVariant(qint64(1234)));
  QVERIFY(jr::readDate(w.value("updatedAt").toString()));
  const QVariantMap f = storedList(store_->storage(), "library_favorites").value(0).toMap();
  QCOMPARE(f.keys(), (QStringList{"addedAt", "contentId", "poster", "repoId", "title", "type"}));

  const WatchEntry before = lib_->continueWatching("r")[0];
  store_->reopen();
  LibraryService again(&store_->storage());
  runTask(again.init());
  const WatchEntry after = again.continueWatching("r")[0];
  QCOMPARE(after.toJson(), before.toJson());
  // The time must come back equal after its trip through text; lost milliseconds could change the
  // order after a restart.
  QCOMPARE(after.updatedAt, before.updatedAt);
  QCOMPARE(again.favorites("r")[0].toJson(), lib_->favorites("r")[0].toJson());
}

void TstLibraryService::failsWithoutOpenedStore() {
  // Never opened, so both loading and saving fail with `StateError`, which passes through
  // `runTask` to the caller.
  LocalStorage closed;
  LibraryService lib(&closed);
  QVERIFY_THROWS_EXCEPTION(StateError, runTask(lib.init()));
  QSignalSpy spy(&lib, &LibraryService::changed);
  QVERIFY_THROWS_EXCEPTION(StateError, runTask(lib.saveProgress(progress("r", "a", 1, 0))));
  // The in-memory change stays; nothing is announced.
  QCOMPARE(lib.continueWatching("r").size(), 1);
  QCOMPARE(spy.count(), 0);
}

// The result is held between 0 and 1: 500 of 100 gives 1, a negative position gives 0, and a
// duration of 0 gives 0 instead of a division by zero.
void TstLibraryService::progressValue() {
  WatchEntry e;
  e.positionMs = 75;
  e.durationMs = 100;
  QCOMPARE(e.progress(), 0.75);
  e.positionMs = 500;
  QCOMPARE(e.progress(), 1.0);
  e.durationMs = 0;
  QCOMPARE(e.progress(), 0.0);
  e.durationMs = 100;
  e.positionMs = -5;
  QCOMPARE(e.progress(), 0.0);
}

QTEST_GUILESS_MAIN(TstLibraryService)
#include "tst_library_service.moc"
