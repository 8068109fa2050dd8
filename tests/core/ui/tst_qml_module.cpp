// Every QML file of the module compiles in the module's engine: a missing
// import or an unknown type fails here, not on the user's screen.
#include "main/main.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

class TestQmlModule : public QObject {
  Q_OBJECT

 private slots:
  void everyFileBecomesReady_data() {
    zeb::ensureUiBinding();
    QTest::addColumn<QUrl>("url");
    QDirIterator it(QStringLiteral(":/qt/qml/ZebNimo"), {QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext()) files << it.next();
    files.sort();
    QVERIFY(files.size() >= 10);
    for (const QString& f : files)
      QTest::newRow(qPrintable(f.mid(17))) << QUrl(QStringLiteral("qrc") + f);
  }
  void everyFileBecomesReady() {
    QFETCH(QUrl, url);
    QQmlEngine engine;
    zeb::prepareQmlEngine(&engine);
    const QString stem = QFileInfo(url.path()).baseName();
    if (stem == QLatin1String("Theme") || stem.endsWith(QLatin1String("Singleton"))) {
      // A singleton is made through its type, the way screens reach it.
      QQmlComponent user(&engine);
      user.setData("import QtQml\nimport ZebNimo\nQtObject { readonly property QtObject s: " +
                       stem.toUtf8() + " }",
                   QUrl("qrc:/singleton_user.qml"));
      std::unique_ptr<QObject> made(user.create());
      QVERIFY2(made, qPrintable(user.errorString()));
      QVERIFY(made->property("s").value<QObject*>());
      return;
    }
    QQmlComponent component(&engine, url);
    QTRY_VERIFY(!component.isLoading());
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
  }
};

QTEST_MAIN(TestQmlModule)
#include "tst_qml_module.moc"
