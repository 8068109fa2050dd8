// The frame tells the user when the stored data cannot be read or written:
// the file kept aside is named, and a failing write is told once however
// often it fails.
#include "core/errors.h"
#include "core/storage/key_value_store.h"
#include "support/log_capture.h"
#include "support/qml_host.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace zeb;
using zeb::test::QmlHost;
using zeb::test::runTask;

namespace {

QString shownNotice(const QmlHost& host) {
  QObject* notice = host.find("storeNotice");
  if (!notice || !notice->property("opened").toBool()) return {};
  for (const QString& text : host.visibleTexts())
    if (text.startsWith("No se pudieron")) return text;
  return {};
}

}  // namespace

class TestStoreNotice : public QObject {
  Q_OBJECT
 private slots:
  void toldOnScreenOnceEach() {
    test::TempStore temp;
    QDir().mkpath(temp.folder());
    QFile broken(temp.filePath());
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("{\"nimo.installed_repos\": \"[...]\"");
    broken.close();
    runTask(temp.store().open());
    const QStringList aside = QDir(temp.folder()).entryList({"store.json.corrupt-*"});
    QCOMPARE(aside.size(), 1);

    test::LogCapture log;
    QmlHost host;
    QVERIFY(host.ready());
    // Read at boot, before the frame exists; shown once it does.
    QVERIFY(host.show("main/ZebNimoDesktopApp.qml"));
    QTRY_VERIFY(!shownNotice(host).isEmpty());
    QVERIFY2(shownNotice(host).contains(temp.folder() + "/" + aside.first()),
             qPrintable(shownNotice(host)));

    // Writes that cannot reach the disk (a file where the folder should be).
    QFile blocker(temp.folder() + "/blocked");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    temp.store().setFilePath(temp.folder() + "/blocked/store.json");
    for (int i = 0; i < 3; ++i)
      QVERIFY_THROWS_EXCEPTION(Error, runTask(temp.store().setInt("counter", i)));

    // The write failure waits for the first notice to close.
    QVERIFY(shownNotice(host).contains(aside.first()));
    QMetaObject::invokeMethod(host.find("storeNotice"), "close");
    QTRY_VERIFY(shownNotice(host).startsWith("No se pudieron guardar los datos"));
    QMetaObject::invokeMethod(host.find("storeNotice"), "close");
    QTest::qWait(300);
    QVERIFY(shownNotice(host).isEmpty());
    QVERIFY_THROWS_EXCEPTION(Error, runTask(temp.store().setInt("counter", 4)));
    QTest::qWait(300);
    QVERIFY(shownNotice(host).isEmpty());

    for (const QString& line : log.lines())
      QVERIFY2(!line.contains("Notice.qml"), qPrintable(line));
    temp.store().setFilePath(temp.filePath());
  }
};

QTEST_MAIN(TestStoreNotice)
#include "tst_store_notice.moc"
