// The asset icons QML shows: which entry of an icon file is decoded for a
// size, and the pictures the provider gives for the program's own icons.
#include "core/asset_folder.h"
#include "main/asset_icon_provider.h"

#include <QtTest>

using namespace zeb;

Q_DECLARE_METATYPE(QList<QSize>)

class TestAssetIconProvider : public QObject {
  Q_OBJECT

 private slots:
  void theEntryToDecode_data() {
    QTest::addColumn<QList<QSize>>("entries");
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<int>("entry");
    // The program's icon files: 256 (PNG), 64, 48, 32 and 16 px.
    const QList<QSize> ico{{256, 256}, {64, 64}, {48, 48}, {32, 32}, {16, 16}};
    QTest::newRow("title bar, 18 px") << ico << QSize(18, 18) << 3;
    QTest::newRow("sidebar, 34 px") << ico << QSize(34, 34) << 2;
    QTest::newRow("sidebar on a 2x screen") << ico << QSize(68, 68) << 0;
    QTest::newRow("an exact size") << ico << QSize(32, 32) << 3;
    QTest::newRow("larger than any: the largest") << ico << QSize(512, 512) << 0;
    QTest::newRow("no size asked: the largest") << ico << QSize() << 0;
    QTest::newRow("one side must cover too")
        << QList<QSize>{{64, 16}, {32, 32}} << QSize(20, 20) << 1;
    QTest::newRow("entries with no size are skipped")
        << QList<QSize>{{0, 0}, {48, 48}} << QSize(16, 16) << 1;
    QTest::newRow("no entry") << QList<QSize>{} << QSize(16, 16) << -1;
  }
  void theEntryToDecode() {
    QFETCH(QList<QSize>, entries);
    QFETCH(QSize, wanted);
    QFETCH(int, entry);
    QCOMPARE(iconEntryFor(entries, wanted), entry);
  }

  void theProgramsIconsAtTheSizesShown_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("asked");
    QTest::newRow("title bar") << "app_icon.ico" << QSize(18, 18);
    QTest::newRow("sidebar") << "app_icon.ico" << QSize(34, 34);
    QTest::newRow("sidebar on a 2x screen") << "app_icon.ico" << QSize(68, 68);
    QTest::newRow("the fallback") << "tray_icon.ico" << QSize(34, 34);
  }
  void theProgramsIconsAtTheSizesShown() {
    QFETCH(QString, name);
    QFETCH(QSize, asked);
    QVERIFY2(QFileInfo::exists(assetPath(name)), qPrintable(assetPath(name)));
    AssetIconProvider provider;
    QSize size;
    const QImage image = provider.requestImage(name, &size, asked);
    QCOMPARE(image.size(), asked);
    QVERIFY(size.width() >= asked.width());  // the entry it was made from
    // The icon's red square with its white play mark, transparent corners.
    const QColor centre = image.pixelColor(asked.width() / 2, asked.height() / 2);
    const QColor side = image.pixelColor(asked.width() / 5, asked.height() / 2);
    QVERIFY2(centre.red() > 200 && centre.green() > 200 && centre.blue() > 200,
             qPrintable(centre.name(QColor::HexArgb)));
    QVERIFY2(side.red() > 180 && side.green() < 60 && side.blue() < 60,
             qPrintable(side.name(QColor::HexArgb)));
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
  }

  void aMissingOrBrokenFileGivesNoPicture() {
    QTemporaryDir dir;
    QFile broken(dir.filePath(QStringLiteral("broken.ico")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(200, 'x'));
    broken.close();
    AssetIconProvider provider;
    QSize size;
    QVERIFY(provider.requestImage(QStringLiteral("no_such_icon.ico"), &size, {18, 18}).isNull());
    QVERIFY(provider.requestImage(broken.fileName(), &size, {18, 18}).isNull());
  }
};

QTEST_GUILESS_MAIN(TestAssetIconProvider)
#include "tst_asset_icon_provider.moc"
