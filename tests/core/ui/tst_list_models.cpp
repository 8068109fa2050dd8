// List models: setRows() turns one list into another row by row (the views
// see inserts, moves, changes and removals, never a reset), paging through
// loadMore(), and the home rows' own item models.
#include "data/models/content_item_model.h"
#include "data/models/watch_entry_model.h"
#include "support/log_capture.h"

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTimer>

using namespace zeb;
using namespace std::chrono_literals;

namespace {

// Without a title the item gets its id in capitals, so "a" is titled "A" and two items made from
// the same id carry the same data.
ContentItem item(const QString& id, const QString& title = QString()) {
  ContentItem c;
  c.id = id;
  c.title = title.isEmpty() ? id.toUpper() : title;
  return c;
}

// Ids are separated by spaces. Skipping empty parts makes an empty text give an empty list;
// split() alone would give one item with an empty id.
QList<ContentItem> items(const QString& ids) {
  QList<ContentItem> out;
  for (const QString& id : ids.split(QLatin1Char(' '), Qt::SkipEmptyParts)) out << item(id);
  return out;
}

// Reads the ids through data(), as a view would, and joins them in the form items() takes, so a
// result compares directly with the text in a test row.
QString idsOf(const QAbstractItemModel& m) {
  QStringList ids;
  for (int i = 0; i < m.rowCount(); ++i)
    ids << m.index(i, 0).data(ContentItemModel::ContentIdRole).toString();
  return ids.join(QLatin1Char(' '));
}

// Pages of `size` items "p<page>-<n>" up to `last`; each takes 20 ms.
PagedRecordModel<ContentItem>::Fetch pagesUpTo(int last, int size, QList<int>* asked) {
  // The lambda is a coroutine, and its captures live in the closure, not in the coroutine's frame:
  // size and last are read after the wait, so the closure has to last until then.
  return [=](int page) -> QCoro::Task<PagedRecordModel<ContentItem>::Page> {
    // Noted before the wait, so the list shows each page requested, even one whose rows are later
    // dropped.
    asked->append(page);
    co_await QCoro::sleepFor(20ms);
    QList<ContentItem> rows;
    for (int n = 0; n < size; ++n) rows << item(QStringLiteral("p%1-%2").arg(page).arg(n));
    // The flag says whether more pages follow. With last = 2, page 1 gives true and page 2 gives
    // false.
    co_return PagedRecordModel<ContentItem>::Page{rows, page < last};
  };
}

}  // namespace

class TestListModels : public QObject {
  Q_OBJECT

 private slots:
  void setRowsChangesRowByRow_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // These three columns count signals, not rows: three rows put into an empty list count as one
    // insertion.
    QTest::addColumn<int>("inserted");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("moved");
    // Into an empty list the rows go in as one insertion.
    QTest::newRow("from empty") << ""
                                << "a b c" << 1 << 0 << 0;
    // In a list that already has rows, c and d are announced one at a time, hence two insertions.
    QTest::newRow("append") << "a b"
                            << "a b c d" << 2 << 0 << 0;
    QTest::newRow("insert in the middle") << "a c"
                                          << "a b c" << 1 << 0 << 0;
    QTest::newRow("remove some") << "a b c d"
                                 << "b d" << 0 << 2 << 0;
    // Two moves are enough: c to the front gives "c a b", then b before a gives "c b a".
    QTest::newRow("reverse") << "a b c"
                             << "c b a" << 0 << 0 << 2;
    // b and c go, which leaves "a d"; one move gives "d a", and x goes in between.
    QTest::newRow("mixed") << "a b c d"
                           << "d x a" << 1 << 2 << 1;
    QTest::newRow("to empty") << "a b"
                              << "" << 0 << 2 << 0;
  }
  void setRowsChangesRowByRow() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, inserted);
    QFETCH(int, removed);
    QFETCH(int, moved);
    ContentItemModel model;
    // Checks the model's consistency as its signals arrive and reports a breach as a test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRows(items(before));
    // The spies are made after the first setRows(), so filling the list is not counted.
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy count(&model, &ListModel::countChanged);
    model.setRows(items(after));
    QCOMPARE(idsOf(model), after);
    QCOMPARE(model.count(), int(items(after).size()));
    QCOMPARE(inserts.count(), inserted);
    QCOMPARE(removals.count(), removed);
    QCOMPARE(moves.count(), moved);
    QCOMPARE(resets.count(), 0);
    // countChanged comes once for each insertion or removal signal and not for moves: "mixed"
    // gives 1 + 2 = 3, "reverse" gives 0.
    QCOMPARE(count.count(), inserted + removed);
  }

  // Pictures reach QML only as web addresses.
  void pictureRolesAreWebAddresses() {
    ContentItem c = item("a");
    c.poster = "https://img.example/p.jpg";
    c.backdrop = "file:///etc/passwd";
    c.logo = "qrc:/qt/qml/ZebNimo/logo.png";
    ContentItemModel model;
    model.setRows({c});
    QCOMPARE(model.index(0).data(ContentItemModel::PosterRole).toString(),
             "https://img.example/p.jpg");
    // Both a local file and the program's own qrc resource come out as an empty text.
    QCOMPARE(model.index(0).data(ContentItemModel::BackdropRole).toString(), QString());
    QCOMPARE(model.index(0).data(ContentItemModel::LogoRole).toString(), QString());
  }

  // A kept row whose record changed is announced as changed; an equal
  // record (watch entries compare) is not.
  void changedRowsAnnounceTheirData() {
    ContentItemModel model;
    model.setRows(items("a b"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setRows({item("a", "Nuevo"), item("b")});
    QCOMPARE(model.index(0).data(ContentItemModel::TitleRole).toString(), "Nuevo");
    QVERIFY(!changed.isEmpty());
    // Only the first announcement is checked, and it must be for row 0. The test does not ask that
    // the unchanged b stay silent.
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
    QCOMPARE(model.roleNames().value(ContentItemModel::TitleRole), "title");
    QVERIFY(!model.index(0).data(ContentItemModel::RatingRole).isValid());  // no rating: undefined

    WatchEntryModel watch;
    WatchEntry e;
    e.repoId = "r";
    e.contentId = "c";
    e.positionMs = 30;
    e.durationMs = 120;
    watch.setRows({e});
    QSignalSpy watchChanged(&watch, &QAbstractItemModel::dataChanged);
    // The entry is already in the list, so upsert() updates its row in place.
    watch.upsert(e);
    QCOMPARE(watchChanged.count(), 1);  // WatchEntry has no ==: announced anyway
    // Position over duration: 30 / 120 = 0.25.
    QCOMPARE(watch.index(0).data(WatchEntryModel::ProgressRole).toDouble(), 0.25);
  }

  void pagesLoadOnDemandUntilTheLast() {
    ContentItemModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QList<int> asked;
    QVERIFY(!model.hasMore());
    // Setting a source asks for page 1 at once, without a loadMore().
    model.setSource(pagesUpTo(2, 3, &asked));
    QVERIFY(model.loading());
    model.loadMore();  // already loading: ignored
    // Waiting this way runs the event loop, which the sleeping fetch needs in order to go on.
    QTRY_VERIFY(!model.loading());
    QCOMPARE(model.count(), 3);
    QVERIFY(model.hasMore());
    model.loadMore();
    QTRY_VERIFY(!model.loading());
    QCOMPARE(model.count(), 6);
    QVERIFY(!model.hasMore());
    model.loadMore();  // nothing more
    QVERIFY(!model.loading());
    // Pages count from 1, and neither of the two ignored loadMore() calls left a request here.
    QCOMPARE(asked, QList<int>({1, 2}));
    // Rows 0 to 2 are page 1, so row 3 is the first of page 2.
    QCOMPARE(model.index(3).data(ContentItemModel::ContentIdRole).toString(), "p2-0");
  }

  // A new source while a page loads: the old page is dropped.
  void aNewSourceDropsThePageInFlight() {
    ContentItemModel model;
    QList<int> oldAsked, newAsked;
    model.setSource(pagesUpTo(5, 2, &oldAsked));
    model.setPages([](int page) -> QCoro::Task<DiscoverResultPage> {
      co_await QCoro::sleepFor(60ms);
      co_return DiscoverResultPage{{item(QStringLiteral("new%1").arg(page))}, false};
    });
    // Long enough for both fetches, 20 ms and 60 ms, to finish. Had the old page been kept, p1-0
    // and p1-1 would show up, and its flag (1 < 5) would leave hasMore() true.
    QTest::qWait(150);
    QCOMPARE(idsOf(model), "new1");
    QVERIFY(!model.loading());
    QVERIFY(!model.hasMore());
  }

  void aFailingPageEndsPagingAndIsLogged() {
    test::LogCapture log;
    ContentItemModel model;
    model.setSource([](int) -> QCoro::Task<PagedRecordModel<ContentItem>::Page> {
      co_await QCoro::sleepFor(5ms);
      throw std::runtime_error("sin red");
    });
    QTRY_VERIFY(!model.loading());
    QVERIFY(!model.hasMore());
    // Waited for separately, because the line need not be in the log yet when loading() turns
    // false.
    QTRY_VERIFY(log.contains("[PagedListModel] tarea sin esperar falló: sin red"));
  }

  void aModelGoneWhileLoadingIsLeftAlone() {
    QList<int> asked;
    auto* model = new ContentItemModel;
    model->setSource(pagesUpTo(3, 2, &asked));
    // Page 1 is still in its 20 ms sleep here. The wait below lets the fetch finish with its model
    // gone, and page 2 must not be requested although page 1 says more follow.
    delete model;
    QTest::qWait(60);  // the page arrives after the model went
    QCOMPARE(asked, QList<int>({1}));
  }

  // Each home row has an item model that follows the row's updates and
  // goes with the row.
  void homeRowsCarryTheirItemModels() {
    HomeRowModel rows;
    HomeRow a;
    a.id = "a";
    a.title = "Populares";
    a.items = items("x y");
    HomeRow b;
    b.id = "b";
    rows.setRows({a, b});
    auto* itemsOfA = rows.index(0).data(HomeRowModel::ItemsRole).value<ContentItemModel*>();
    QVERIFY(itemsOfA);
    QCOMPARE(idsOf(*itemsOfA), "x y");
    QSignalSpy inserted(itemsOfA, &QAbstractItemModel::rowsInserted);
    a.items = items("x y z");  // the row's items arrive later
    rows.upsert(a);
    // The row keeps the same item model through an update, so a view holding it sees one
    // insertion, z, and not a new list.
    QCOMPARE(rows.index(0).data(HomeRowModel::ItemsRole).value<ContentItemModel*>(), itemsOfA);
    QCOMPARE(idsOf(*itemsOfA), "x y z");
    QCOMPARE(inserted.count(), 1);
    // Turns null when the model is deleted; itemsOfA itself must not be used after the row goes.
    QPointer<ContentItemModel> gone = itemsOfA;
    rows.setRows({b});
    QVERIFY(!rows.itemsOf("a"));
    // itemsOf() forgets the row at once, but the model's deletion may need a turn of the event
    // loop.
    QTRY_VERIFY(!gone);
    // The test set no type on b, so this is the default.
    QCOMPARE(rows.index(0).data(HomeRowModel::TypeRole).toString(), "row");
  }
};

QTEST_MAIN(TestListModels)
#include "tst_list_models.moc"
