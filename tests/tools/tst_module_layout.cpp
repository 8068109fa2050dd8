// The installed module lays out its start-up functions first, in the order
// app/startup_order.txt lists them: a link that ignored the list (another
// linker, a lost option) scatters them over the module's code again and
// keeps twice as much of it resident at rest, which no other test would see.
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTest>

namespace {

// Function names of `path` with their addresses; a local name that several
// files define (and so several functions) is left out.
QHash<QByteArray, quint64> functions(const QString& path) {
  QProcess nm;
  nm.start("nm", {"--defined-only", path});
  QHash<QByteArray, quint64> out;
  if (!nm.waitForFinished(120000) || nm.exitCode() != 0) return out;
  QList<QByteArray> shared;
  for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || !QByteArray("tTwW").contains(parts[1])) continue;
    if (out.contains(parts[2])) shared << parts[2];
    out.insert(parts[2], parts[0].toULongLong(nullptr, 16));
  }
  for (const QByteArray& name : shared) out.remove(name);
  return out;
}

}  // namespace

class TestModuleLayout : public QObject {
  Q_OBJECT

 private slots:
  void startUpFunctionsComeFirstInTheirOrder() {
    QFile list(qEnvironmentVariable("ZEB_SOURCE_DIR") + "/app/startup_order.txt");
    QVERIFY(list.open(QIODevice::ReadOnly));
    const QHash<QByteArray, quint64> module =
        functions(qEnvironmentVariable("ZEB_INSTALL_DIR") + "/data/app.so");
    QVERIFY(!module.isEmpty());
    quint64 first = ~0ull, last = 0, lowest = ~0ull;
    for (quint64 address : module) lowest = qMin(lowest, address);
    int found = 0;
    for (const QByteArray& name : list.readAll().split('\n')) {
      const auto it = module.constFind(name);
      if (it == module.constEnd()) continue;  // objects, and hooks the installed module lacks
      QVERIFY2(*it >= last, name.constData());
      first = qMin(first, *it);
      last = *it;
      ++found;
    }
    QVERIFY2(found > 500, qPrintable(QString::number(found)));
    // They open the module's code.
    QCOMPARE(first, lowest);
  }
};

QTEST_MAIN(TestModuleLayout)
#include "tst_module_layout.moc"
