// The scroller's arrow step: two and a half items, kept inside the row.
#include "main/main.h"
#include "data/models/content_item_model.h"
#include "widgets/hscroller.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace zeb;

// Checks the scroller's arrow step first as plain arithmetic through HScrollerNudge::target, then
// on a live HScroller built from inline QML and moved through its _nudge function. A further test
// feeds the strip from a ContentItemModel and looks at the delegates it draws. The live tests
// prepare the engine before loading the QML and show a window before they read sizes or delegates.
// They find the inner parts by object name, so renaming those in the QML breaks the tests.
class TestHScroller : public QObject {
  Q_OBJECT

 private slots:
  void nudgeRule_data() {
    QTest::addColumn<double>("offset");
    QTest::addColumn<int>("direction");
    QTest::addColumn<double>("maxExtent");
    QTest::addColumn<double>("target");
    // Two and a half items of 120 px make a step of 300, so 0 goes to 300 and, leftwards, 900 goes
    // to 600.
    QTest::newRow("one press right") << 0.0 << 1 << 2000.0 << 300.0;
    QTest::newRow("one press left") << 900.0 << -1 << 2000.0 << 600.0;
    QTest::newRow("right at the end") << 2000.0 << 1 << 2000.0 << 2000.0;
    QTest::newRow("left at the start") << 0.0 << -1 << 2000.0 << 0.0;
    // 1900 + 300 would be 2200, so the step is cut to the extent of 2000.
    QTest::newRow("near the end") << 1900.0 << 1 << 2000.0 << 2000.0;
    // A row narrower than the view has a negative extent. The lower bound must win here, or the
    // target would be -50 instead of 0.
    QTest::newRow("everything fits") << 0.0 << 1 << -50.0 << 0.0;
  }
  void nudgeRule() {
    QFETCH(double, offset);
    QFETCH(int, direction);
    QFETCH(double, maxExtent);
    QFETCH(double, target);
    QCOMPARE(HScrollerNudge::target(offset, direction, 120, maxExtent), target);
  }

  // The strip itself: arrows move the list by 300 px for 120 px items; an
  // empty strip shows no list and no arrows.
  void stripMovesAndEmptyStripIsBlank() {
    ensureUiBinding();
    QQmlEngine engine;
    prepareQmlEngine(&engine);
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport ZebNimo\n"
        "Item { width: 800; height: 200\n"
        "  property alias strip: s\n"
        "  HScroller { id: s; anchors.fill: parent; itemCount: 20; itemWidth: 120; padding: 24\n"
        "    itemBuilder: Component { Rectangle { width: 120; height: 180; color: 'grey' } } } }",
        QUrl("qrc:/test.qml"));
    QQuickWindow window;
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    auto* item = qobject_cast<QQuickItem*>(root.get());
    // This sets only the visual parent. The unique_ptr still owns the item and, declared after the
    // window, deletes it first.
    item->setParentItem(window.contentItem());
    window.resize(800, 200);
    window.show();
    auto* strip = root->property("strip").value<QQuickItem*>();
    auto* list = strip->findChild<QQuickItem*>("hscrollerList");
    QVERIFY(list);
    // Twenty items of 120 px overflow the 800 px strip, but only once the list is laid out; a
    // nudge before that would have no room to move.
    QTRY_VERIFY(list->property("contentWidth").toDouble() > 0);
    const double start = list->property("contentX").toDouble();

    QMetaObject::invokeMethod(strip, "_nudge", Q_ARG(QVariant, -1));  // at the start: stays
    // A fixed wait, because a polling check for "did not move" would pass at once, before a wrong
    // animation had begun.
    QTest::qWait(350);
    QCOMPARE(list->property("contentX").toDouble(), start);
    QMetaObject::invokeMethod(strip, "_nudge", Q_ARG(QVariant, 1));
    QTRY_COMPARE(list->property("contentX").toDouble(), start + 300);

    strip->setProperty("itemCount", 0);
    QVERIFY(!list->isVisible());
    QVERIFY(!strip->findChild<QQuickItem*>("hscrollerLeft")->isVisible());
    QVERIFY(!strip->findChild<QQuickItem*>("hscrollerRight")->isVisible());
  }

  // Given a list model, the strip draws a delegate per row from its roles
  // and follows inserted rows.
  void stripFollowsAListModel() {
    ensureUiBinding();
    QQmlEngine engine;
    prepareQmlEngine(&engine);
    ContentItemModel model;
    ContentItem a;
    a.id = "a";
    a.title = "Alfa";
    model.setRows({a});
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport ZebNimo\n"
        "HScroller { width: 800; height: 200; itemWidth: 120\n"
        "  delegate: Text { required property string title; objectName: 'card'; text: title } }",
        QUrl("qrc:/model.qml"));
    // The model goes in as an initial property, so it is set before creation completes. It is
    // declared before the strip and therefore outlives it.
    std::unique_ptr<QObject> strip(component.createWithInitialProperties(
        {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}}));
    QVERIFY2(strip, qPrintable(component.errorString()));
    QQuickWindow window;
    qobject_cast<QQuickItem*>(strip.get())->setParentItem(window.contentItem());
    window.resize(800, 200);
    window.show();
    QTRY_COMPARE(strip->property("count").toInt(), 1);
    ContentItem b = a;
    b.id = "b";
    b.title = "Beta";
    // The id "b" is not in the model yet, so the upsert inserts a second row instead of changing
    // "Alfa".
    model.upsert(b);
    QTRY_COMPARE(strip->property("count").toInt(), 2);
    auto* content = strip->findChild<QQuickItem*>("hscrollerList")
                        ->property("contentItem")
                        .value<QQuickItem*>();
    // The content item can hold children that are not delegates, hence the filter on the object
    // name. Child order need not be row order, hence the sort.
    auto titles = [content] {
      QStringList out;
      for (QQuickItem* card : content->childItems())
        if (card->objectName() == "card") out << card->property("text").toString();
      out.sort();
      return out;
    };
    QTRY_COMPARE(titles(), QStringList({"Alfa", "Beta"}));
  }
};

QTEST_MAIN(TestHScroller)
#include "tst_hscroller.moc"
