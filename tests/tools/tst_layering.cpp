// tools/check_layering.sh over a copy of app/'s C and C++ files and of the
// layer table, each row with one include or one table line planted: the
// cycles this tree had, a bare name that hides one, a new folder, a cycle in
// the table itself, and a README whose folder map and the table name
// different folders.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs the layering script once for each data row over a fresh temporary copy of the tree. Each
// row names a file and a line to plant in it; the test copies the table, the README and the
// sources, plants the line, starts the script with the three copied paths and compares its exit
// code and output with the row. The real tree is read and left as it is. The root comes from
// ZEB_SOURCE_DIR, and without a usable one the first copy fails the row.
const QString kSource = qEnvironmentVariable("ZEB_SOURCE_DIR");

// The result of mkpath is not looked at, because a folder that could not be made makes the copy
// fail too. QFile::copy refuses to overwrite, so a target that exists gives false.
bool copyFile(const QString& from, const QString& to) {
  QDir().mkpath(QFileInfo(to).path());
  return QFile::copy(from, to);
}

// Opening for append creates a missing file, and mkpath its folder, which is how a row can plant a
// line in a folder the tree does not have.
bool append(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::Append) && f.write(text) == text.size();
}

// Puts `line` into the README's folder map, after its first row.
bool plantInMap(const QString& path, const QByteArray& line) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  QByteArray text = f.readAll();
  f.close();
  // `row` is the newline before the core/ line, so the search from row + 1 finds that line's own
  // end and the text goes in right after it.
  const qsizetype row = text.indexOf("\n    core/");
  if (row < 0) return false;
  text.insert(text.indexOf('\n', row + 1) + 1, line + "\n");
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

}  // namespace

class TestLayering : public QObject {
  Q_OBJECT

 private slots:
  void plantedIncludes_data() {
    QTest::addColumn<QString>("file");  // under app/, "layers.txt" or "README.md"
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
    // From data/services, ../../ leads up to app/, so the path ends in main. The blanks after the
    // # belong to the case as well.
    QTest::newRow("a relative path")
        << "data/services/repo_manager.h" << QByteArray("#  include \"../../main/services.h\"")
        << "(data/services -> main)";
    QTest::newRow("the scripts' folder includes the services above it")
        << "data/services/js/js_values.cpp"
        << QByteArray("#include \"data/services/js_addon_runtime.h\"")
        << "(data/services/js -> data/services)";
    QTest::newRow("a bare name of another folder")
        << "data/services/js/js_values.cpp" << QByteArray("#include \"repo_manager.h\"")
        << "(bare name of data/services/repo_manager.h)";
    QTest::newRow("a bare name of its own folder")
        << "data/services/js/js_values.cpp" << QByteArray("#include \"packed_value.h\"")
        << QString();
    QTest::newRow("a folder the table lacks")
        << "extra/thing.cpp" << QByteArray("#include \"core/log.h\"") << "not in a folder";
    QTest::newRow("a cycle in the table")
        << "layers.txt" << QByteArray("core: launcher") << "The layer table has a cycle";
    QTest::newRow("a folder the map lacks")
        << "layers.txt" << QByteArray("extra: core") << "folder map lacks extra";
    QTest::newRow("a folder the table lacks, in the map")
        << "README.md" << QByteArray("    extra/           what nobody wrote down")
        << "layer table lacks extra";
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
    const QString readme = dir.filePath("README.md");
    QVERIFY(copyFile(kSource + "/tools/layers.txt", table));
    QVERIFY(copyFile(kSource + "/README.md", readme));
    QDirIterator it(kSource + "/app", {"*.cpp", "*.h", "*.c"}, QDir::Files,
                    QDirIterator::Subdirectories);
    int copied = 0;
    while (it.hasNext()) {
      const QString from = it.next();
      // Cuts the source root and the four characters of "/app". With the root /src,
      // /src/app/core/log.cpp loses 8 characters and leaves /core/log.cpp.
      QVERIFY(copyFile(from, app + from.mid(kSource.size() + 4)));
      ++copied;
    }
    // An empty or misplaced tree would let the rows that expect a pass succeed without checking
    // anything.
    QVERIFY(copied > 100);
    if (file == "README.md") {
      QVERIFY(plantInMap(readme, line));
    } else if (!file.isEmpty()) {
      const QString target = file == "layers.txt" ? table : app + "/" + file;
      // The newline in front keeps the planted line apart from a last line that has no newline of
      // its own.
      QVERIFY(append(target, "\n" + line + "\n"));
    }

    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start("bash", {kSource + "/tools/check_layering.sh", app, table, readme});
    QVERIFY(check.waitForFinished(60000));
    const QString out = QString::fromUtf8(check.readAll());
    if (expected.isEmpty()) {
      QVERIFY2(check.exitCode() == 0, qPrintable(out));
    } else {
      // Exactly 1, since bash itself ends with other codes, such as 127 for a script it cannot
      // find, and those must not count as a layering error.
      QVERIFY2(check.exitCode() == 1, qPrintable(out));
      QVERIFY2(out.contains(expected), qPrintable(out));
    }
  }
};

QTEST_GUILESS_MAIN(TestLayering)
#include "tst_layering.moc"
