// The engine's early loading of the GL driver the last start loaded: which
// listed files it trusts, what a start records for the next one, and that
// the helper loads the trusted entries and nothing else. Qt's image plugins
// stand in for the driver: small, and not loaded by this test otherwise.
#include "library_preload.h"

#include <QLibraryInfo>
#include <QtTest>

#include <dlfcn.h>
#include <sys/stat.h>

using nimo::LibraryPreload;

namespace {

QString imagePlugin(const char* name) {
  return QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/imageformats/") +
         QLatin1String(name);
}

bool isLoaded(const QString& path) {
  void* h = dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

QStringList linesOf(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void writeLines(const QString& file, const QStringList& lines) {
  QFile f(file);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
}

bool everything(const std::string&) { return true; }

// A copy of `from` at `to` with the given mode.
void copyWithMode(const QString& from, const QString& to, mode_t mode) {
  QVERIFY(QFile::copy(from, to));
  QCOMPARE(chmod(QFile::encodeName(to).constData(), mode), 0);
}

}  // namespace

class TestLibraryPreload : public QObject {
  Q_OBJECT

 private slots:
  void whatIsTrusted_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("own file, 0644") << "lib.so" << 0644 << true;
    QTest::newRow("own file, 0755") << "lib.so" << 0755 << true;
    QTest::newRow("writable by the group") << "lib.so" << 0664 << false;
    QTest::newRow("writable by anyone") << "lib.so" << 0666 << false;
    QTest::newRow("a folder") << "folder" << 0755 << false;
    QTest::newRow("missing") << "missing.so" << 0 << false;
  }
  void whatIsTrusted() {
    QFETCH(QString, name);
    QFETCH(int, mode);
    QFETCH(bool, trusted);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (name == QLatin1String("folder")) {
      QVERIFY(QDir(dir.path()).mkdir(name));
      QCOMPARE(chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    } else if (mode != 0) {
      writeLines(path, {QStringLiteral("x")});
      QCOMPARE(chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    }
    QCOMPARE(LibraryPreload::trusted(path.toStdString()), trusted);
  }

  void whatIsTheGlDriver_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("driver");
    QTest::newRow("Mesa's software driver")
        << "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so" << true;
    QTest::newRow("a hardware driver") << "/usr/lib/x86_64-linux-gnu/dri/radeonsi_dri.so" << true;
    QTest::newRow("GLVND's Mesa GLX") << "/lib/x86_64-linux-gnu/libGLX_mesa.so.0" << true;
    QTest::newRow("GLVND's Mesa EGL") << "/usr/lib/x86_64-linux-gnu/libEGL_mesa.so.0" << true;
    QTest::newRow("xcb's DRI protocol") << "/lib/x86_64-linux-gnu/libxcb-dri2.so.0" << false;
    QTest::newRow("GLVND's dispatch") << "/lib/x86_64-linux-gnu/libGLX.so.0" << false;
    QTest::newRow("LLVM (the driver brings it)")
        << "/lib/x86_64-linux-gnu/libLLVM-15.so.1" << false;
    QTest::newRow("a Qt plugin") << "/usr/lib/qt6/plugins/platforms/libqxcb.so" << false;
    QTest::newRow("a folder named dri/ deeper") << "/usr/lib/dri/sub/x_dri.so" << false;
  }
  void whatIsTheGlDriver() {
    QFETCH(QString, path);
    QFETCH(bool, driver);
    QCOMPARE(LibraryPreload::isGlDriver(path.toStdString()), driver);
  }

  void relativePathsAreNeverTrusted() {
    QVERIFY(!LibraryPreload::trusted("libc.so.6"));
    QVERIFY(!LibraryPreload::trusted(""));
    // A system library, as the list holds them.
    const std::vector<std::string> loaded = LibraryPreload::loaded();
    QVERIFY(!loaded.empty());
    QVERIFY(LibraryPreload::trusted(loaded.front()));
  }

  // The list keeps what was loaded after the start, and the next start's
  // helper loads the trusted entries only.
  void aStartRecordsAndTheNextLoadsWhatItTrusts() {
    const QString gif = imagePlugin("libqgif.so");
    const QString ico = imagePlugin("libqico.so");
    const QString jpeg = imagePlugin("libqjpeg.so");
    for (const QString& p : {gif, ico, jpeg}) {
      QVERIFY2(QFile::exists(p), qPrintable(p));
      QVERIFY2(!isLoaded(p), qPrintable(p + QStringLiteral(" is loaded already")));
    }
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("cache/nimo-engine/preload"));

    const std::vector<std::string> before = LibraryPreload::loaded();
    {
      // A first start: nothing listed, one library loaded before its frame.
      LibraryPreload first(list.toStdString(), everything);
      first.start();
      QVERIFY(dlopen(QFile::encodeName(gif).constData(), RTLD_LAZY | RTLD_LOCAL));
      first.record();
    }
    const QStringList recorded = linesOf(list);
    QVERIFY2(recorded.contains(gif), qPrintable(recorded.join(QLatin1Char(' '))));
    // What was loaded before the start is not listed.
    for (const std::string& path : before)
      QVERIFY2(!recorded.contains(QString::fromStdString(path)), path.c_str());

    // The next start's list, with entries it must not load: a copy anyone
    // may rewrite, a relative name, a missing file.
    const QString shared = dir.filePath(QStringLiteral("libqjpeg-copy.so"));
    copyWithMode(jpeg, shared, 0666);
    writeLines(list, {ico, shared, QStringLiteral("libqjpeg.so"), dir.filePath("missing.so")});
    {
      LibraryPreload next(list.toStdString(), everything);
      next.start();
      next.wait();
      QVERIFY(isLoaded(ico));
      QVERIFY(!isLoaded(shared));
      QVERIFY(!isLoaded(jpeg));
      next.record();
    }
    // The list now says what this start loaded (the helper's library among it).
    const QStringList again = linesOf(list);
    QVERIFY(again.contains(ico));
    QVERIFY(!again.contains(shared));
  }

  void onlyWhatIsKeptIsListed() {
    const QString svg = imagePlugin("libqsvg.so");
    QVERIFY(!isLoaded(svg));
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("preload"));
    {
      LibraryPreload p(list.toStdString());
      p.start();
      QVERIFY(dlopen(QFile::encodeName(svg).constData(), RTLD_LAZY | RTLD_LOCAL));
      p.record();
    }
    // Not a driver: nothing to list.
    QVERIFY(!QFile::exists(list));
  }

  void nothingIsWrittenWhenNothingChanged() {
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("preload"));
    {
      LibraryPreload p(list.toStdString(), everything);
      p.start();
      p.record();
    }
    // Nothing loaded since the start: an empty list is the same as none.
    QVERIFY(!QFile::exists(list));
  }
};

QTEST_GUILESS_MAIN(TestLibraryPreload)
#include "tst_library_preload.moc"
