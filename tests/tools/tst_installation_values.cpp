// The installation-values step run on its own (cmake -P), as a maker does
// for an installation already built: a value not given keeps the default
// the build uses, the program reads what it wrote, and a key or an address
// that could not work is refused, naming its option, before anything is
// written.
#include "core/installation_values.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;

namespace {

// Read before main runs; initTestCase fails when it is empty, and then no test function is run.
const QString kSource = qEnvironmentVariable("ZEB_SOURCE_DIR");
constexpr auto kKey = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";

// A code of -1 means that cmake did not end normally or in time. It is non-zero too, so a test
// that expects a refusal has to check the output as well.
struct Run {
  int code = -1;
  QString output;
};

// Each value is a NAME=value text. The definitions go before -P because cmake reads its command
// line in order and the script sees only those given ahead of it.
Run step(const QString& out, const QStringList& values) {
  QStringList args{"-DOUT=" + out};
  for (const QString& v : values) args << "-D" + v;
  args << "-P" << kSource + "/cmake/installation-values.cmake";
  QProcess p;
  // CMake writes its errors to stderr; merging the channels brings them into `output`.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStandardPaths::findExecutable("cmake"), args);
  if (!p.waitForFinished(60000)) return {};
  // CMake wraps long messages, so simplified() turns line breaks and indentation into single
  // spaces and a phrase can be searched for even where it was broken.
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromUtf8(p.readAll()).simplified()};
}

// A file that is missing or holds no JSON object gives an empty object; its fields then read as
// empty texts and the comparison fails with a message.
QJsonObject readJson(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

}  // namespace

// The test functions share one folder, so each writes to a file name of its own.
class TestInstallationValues : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;

 private slots:
  void initTestCase() {
    QVERIFY(!kSource.isEmpty());
    QVERIFY(dir_.isValid());
  }

  // What tools/README.md's release example does: only the key. The rest keeps the
  // defaults of cmake/README.md's table.
  void onlyTheKeyKeepsTheDefaults() {
    const QString out = dir_.filePath("only-key.json");
    const Run run = step(out, {QStringLiteral("ZEB_RELEASE_PUBLIC_KEY=") + kKey});
    QVERIFY2(run.code == 0, qPrintable(run.output));
    const QJsonObject written = readJson(out);
    QCOMPARE(written.value("release_public_key").toString(), QString(kKey));
    QCOMPARE(written.value("release_manifest_url").toString(),
             QString("https://raw.githubusercontent.com/Vorlanex/zebnimo/main/zebnimodes.json"));
    QCOMPARE(written.value("party_backend_url").toString(),
             QString("https://YOUR_PROJECT.supabase.co"));
    QCOMPARE(written.value("party_backend_anon_key").toString(), QString("YOUR_ANON_KEY"));
    // The program reads what the step wrote.
    const InstallationValues read = InstallationValues::read(out);
    // These values pass through the program's own reader, where the checks above look at the raw
    // JSON.
    QCOMPARE(read.releasePublicKey, QByteArray(kKey));
    QCOMPARE(read.releaseManifestUrl.toString(), written.value("release_manifest_url").toString());
    QCOMPARE(read.partyBackendUrl, QString("https://YOUR_PROJECT.supabase.co"));
  }

  // Each row changes one option and leaves the others at their defaults, so a refusal can only
  // come from the value in that row.
  void valuesAreChecked_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    const QString key = "ZEB_RELEASE_PUBLIC_KEY", manifest = "ZEB_RELEASE_MANIFEST_URL",
                  backend = "ZEB_PARTY_BACKEND_URL";
    QTest::newRow("key: a fresh one") << key << QString(kKey) << true;
    QTest::newRow("key: not base64") << key << "notbase64" << false;
    QTest::newRow("key: 31 bytes")
        << key << "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw==" << false;
    QTest::newRow("key: 33 bytes")
        << key << "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAh" << false;
    // An empty value is not the same as a missing one: an option left out keeps its default, while
    // one given as empty is refused.
    QTest::newRow("key: empty") << key << "" << false;
    QTest::newRow("manifest: https") << manifest << "https://example.org/m.json" << true;
    QTest::newRow("manifest: http loopback")
        << manifest << "http://127.0.0.1:8080/zebnimodes.json" << true;
    QTest::newRow("manifest: http localhost") << manifest << "http://localhost/m.json" << true;
    QTest::newRow("manifest: http [::1]") << manifest << "http://[::1]:9/m.json" << true;
    QTest::newRow("manifest: http elsewhere") << manifest << "http://example.org/m.json" << false;
    // This address and the next begin with a loopback address but lead to example.org: here it is
    // only the start of a longer host name, there it is the user name before the @. A check of the
    // beginning alone would accept both.
    QTest::newRow("manifest: loopback-like host")
        << manifest << "http://127.0.0.1.example.org/m.json" << false;
    QTest::newRow("manifest: loopback user of a host")
        << manifest << "http://127.0.0.1@example.org/m.json" << false;
    QTest::newRow("manifest: no scheme")
        << manifest << "raw.githubusercontent.com/Vorlanex/zebnimo/main/zebnimodes.json" << false;
    QTest::newRow("manifest: ftp") << manifest << "ftp://example.org/m.json" << false;
    QTest::newRow("manifest: empty") << manifest << "" << false;
    QTest::newRow("backend: https") << backend << "https://abc.supabase.co" << true;
    QTest::newRow("backend: http loopback") << backend << "http://127.0.0.1:54321" << true;
    QTest::newRow("backend: http private") << backend << "http://10.0.0.5:54321" << false;
  }
  void valuesAreChecked() {
    QFETCH(QString, option);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    // A file from an earlier run stands for an installation's values.
    const QString out = dir_.filePath("checked.json");
    QFile::remove(out);
    // Without any value the step succeeds and writes the defaults, which gives the second run a
    // file that it could damage.
    QVERIFY(step(out, {}).code == 0);
    QFile earlier(out);
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    const QByteArray before = earlier.readAll();
    earlier.close();

    const Run run = step(out, {option + "=" + value});
    if (accepted) {
      QVERIFY2(run.code == 0, qPrintable(run.output));
      // Dropping the four characters of "ZEB_" and lowering the case gives the JSON field:
      // ZEB_RELEASE_PUBLIC_KEY becomes release_public_key. An option added to the table has to
      // follow this naming.
      const QString field = option.mid(4).toLower();
      QCOMPARE(readJson(out).value(field).toString(), value);
      return;
    }
    QVERIFY2(run.code != 0, qPrintable(run.output));
    // Shows that the step refused this option, and did not fail for some other reason such as a
    // missing script.
    QVERIFY2(run.output.contains(option + " must be"), qPrintable(run.output));
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    // Compared byte for byte, so even a rewrite with the same values in another layout would be
    // noticed.
    QCOMPARE(earlier.readAll(), before);
  }
};

// The step and the reader need no window, so the test runs without a display.
QTEST_GUILESS_MAIN(TestInstallationValues)
#include "tst_installation_values.moc"
