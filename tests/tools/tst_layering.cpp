// tools/check_layering.sh over a copy of app/'s C and C++ files and of the
// layer table, each row with one include or one table line planted: the
// cycles this tree had, a new folder, a cycle in the table itself.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kSource = qEnvironmentVariable("ZEB_SOURCE_DIR");

bool copyFile(const QString& from, const QString& to) {
  QDir().mkpath(QFileInfo(to).path());
  return QFile::copy(from, to);
}

bool append(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::Append) && f.write(text) == text.size();
}

}  // namespace

class TestLayering : public QObject {
  Q_OBJECT

 private slots:
  void plantedIncludes_data() {
    QTest::addColumn<QString>("file");  // under app/, or "layers.txt"
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected");  // empty: the check passes
    QTest::newRow("as it is") << QString() << QByteArray() << QString();
    QTest::newRow("the HTTP client includes platform")
        << "core/net/http_client.cpp" << QByteArray("#include \"platform/system_proxy.h\"")
        << "(core -> platform)";
    QTest::newRow("a screen includes main")
        << "repo/repo_pages.cpp" << QByteArray("#include \"main/services.h\"") << "(repo -> main)";
    QTest::newRow("the player includes the party")
        << "repo/player/desktop_player_view.cpp"
        << QByteArray("#include \"party/create_party_dialog.h\"") << "(repo -> party)";
    QTest::newRow("a shared overlay includes the launcher")
        << "ui/shared/download_overlay.cpp" << QByteArray("#include \"launcher/launcher_nav.h\"")
        << "(ui -> launcher)";
    QTest::newRow("a relative path")
        << "data/services/repo_manager.h" << QByteArray("#  include \"../../main/services.h\"")
        << "(data -> main)";
    QTest::newRow("a folder the table lacks")
        << "extra/thing.cpp" << QByteArray("#include \"core/log.h\"") << "not in a folder";
    QTest::newRow("a cycle in the table")
        << "layers.txt" << QByteArray("core: launcher") << "The layer table has a cycle";
    QTest::newRow("an include within one folder and one from outside app")
        << "core/log.cpp" << QByteArray("#include \"core/errors.h\"\n#include \"nimo/engine.h\"")
        << QString();
  }

  void plantedIncludes() {
    QFETCH(QString, file);
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString app = dir.filePath("app");
    const QString table = dir.filePath("layers.txt");
    QVERIFY(copyFile(kSource + "/tools/layers.txt", table));
    QDirIterator it(kSource + "/app", {"*.cpp", "*.h", "*.c"}, QDir::Files,
                    QDirIterator::Subdirectories);
    int copied = 0;
    while (it.hasNext()) {
      const QString from = it.next();
      QVERIFY(copyFile(from, app + from.mid(kSource.size() + 4)));
      ++copied;
    }
    QVERIFY(copied > 100);
    if (!file.isEmpty()) {
      const QString target = file == "layers.txt" ? table : app + "/" + file;
      QVERIFY(append(target, "\n" + line + "\n"));
    }

    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start("bash", {kSource + "/tools/check_layering.sh", app, table});
    QVERIFY(check.waitForFinished(60000));
    const QString out = QString::fromUtf8(check.readAll());
    if (expected.isEmpty()) {
      QVERIFY2(check.exitCode() == 0, qPrintable(out));
    } else {
      QVERIFY2(check.exitCode() == 1, qPrintable(out));
      QVERIFY2(out.contains(expected), qPrintable(out));
    }
  }
};

QTEST_GUILESS_MAIN(TestLayering)
#include "tst_layering.moc"
