// The installed program and module carry no test or benchmark hook: their
// symbol tables and strings (all but the debug sections, which describe the
// sources) name no ...ForTesting function, no bench code and no ZEB_TEST_ or
// ZEB_BENCH_ variable. The hooked pair the private copies run has each, so
// the search itself is shown to find them.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kInstall = qEnvironmentVariable("ZEB_INSTALL_DIR");

// The file without its debug sections.
QByteArray loadedPart(const QString& path, const QString& scratch) {
  QProcess strip;
  strip.setProcessChannelMode(QProcess::MergedChannels);
  strip.start("objcopy", {"--strip-debug", path, scratch});
  if (!strip.waitForFinished(120000) || strip.exitCode() != 0) {
    qWarning().noquote() << "objcopy" << path << strip.readAll();
    return {};
  }
  QFile f(scratch);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Where `needle` occurs as ASCII or as UTF-16 (QStringLiteral), with the
// printable bytes around the first few occurrences.
QStringList occurrences(const QByteArray& bytes, const QByteArray& needle) {
  QByteArray wide;
  for (char c : needle) wide.append(c).append('\0');
  QStringList found;
  for (const QByteArray& n : {needle, wide}) {
    for (qsizetype at = bytes.indexOf(n); at >= 0 && found.size() < 5;
         at = bytes.indexOf(n, at + 1)) {
      qsizetype from = at, to = at + n.size();
      while (from > 0 && at - from < 60 && (QChar::isPrint(bytes[from - 1]) || !bytes[from - 1]))
        --from;
      while (to < bytes.size() && to - at < 60 && (QChar::isPrint(bytes[to]) || !bytes[to])) ++to;
      const QString context = QString::fromLatin1(bytes.mid(from, to - from)).remove(QChar(0));
      // A sanitizer build links the sanitizer's runtime, whose option help
      // speaks of benchmarking the allocator.
      if (context.contains(QLatin1String("benchmarking the allocator"))) continue;
      found << context;
    }
  }
  return found;
}

}  // namespace

class TestInstalledHooks : public QObject {
  Q_OBJECT

 private slots:
  void hooks_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("needle");
    QTest::addColumn<bool>("present");
    const QByteArray needles[] = {"ForTesting", "bench", "ZEB_TEST_", "ZEB_BENCH_"};
    for (const char* f : {"zebnimo", "data/app.so"})
      for (const QByteArray& n : needles)
        QTest::addRow("installed %s: %s", f, n.constData()) << kInstall + "/" + f << n << false;
    for (const QByteArray& n : needles)
      QTest::addRow("hooked module: %s", n.constData()) << ZEB_HOOKED_MODULE << n << true;
    QTest::addRow("hooked program: ZEB_BENCH_")
        << ZEB_HOOKED_PROGRAM << QByteArray("ZEB_BENCH_") << true;
  }

  void hooks() {
    QFETCH(QString, file);
    QFETCH(QByteArray, needle);
    QFETCH(bool, present);
    if (!loaded_.contains(file)) loaded_[file] = loadedPart(file, scratch_.filePath("stripped"));
    const QByteArray& bytes = loaded_[file];
    QVERIFY2(bytes.startsWith(QByteArray::fromHex("7f454c46")), qPrintable(file));
    const QStringList found = occurrences(bytes, needle);
    QVERIFY2(found.isEmpty() != present, qPrintable(found.join("\n")));
  }

 private:
  QTemporaryDir scratch_;
  QHash<QString, QByteArray> loaded_;
};

QTEST_GUILESS_MAIN(TestInstalledHooks)
#include "tst_installed_hooks.moc"
