// A release made with tools/release.sh and a fresh key, served on loopback,
// and the real program updating itself from it: a private copy of the
// installation whose values (written by the build's own step) name the key,
// the manifest and a loopback backend. After the update the new tree, whose
// programs and libraries the package holds stripped, runs in place of the
// old one and uses those values.
#include "support/http_test_server.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

using namespace zeb::test;

namespace {

const QString kSource = qEnvironmentVariable("ZEB_SOURCE_DIR");
constexpr auto kAnonKey = "anon-key-of-this-installation";
// The rooms tab in the launcher's sidebar of a 1280x720 window.
constexpr int kRoomsTabX = 80, kRoomsTabY = 223;

// Runs a command to its end; its output, or nothing when it failed.
std::optional<QString> run(const QString& program, const QStringList& args, int ms = 120000) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(ms)) {
    p.kill();
    p.waitForFinished();
    return std::nullopt;
  }
  const QString out = QString::fromUtf8(p.readAll());
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    qWarning().noquote() << program << args.join(' ') << out;
    return std::nullopt;
  }
  return out.trimmed();
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The section names of an ELF file, as readelf gives them.
QStringList sections(const QString& file) {
  QStringList names;
  static const QRegularExpression re(QStringLiteral("^\\s*\\[\\s*\\d+\\]\\s+(\\S+)"));
  for (const QString& line : run("readelf", {"-S", "-W", file}).value_or("").split('\n'))
    if (const auto m = re.match(line); m.hasMatch()) names << m.captured(1);
  return names;
}

// The ELF files (programs and libraries) under `dir`.
QStringList elfFiles(const QString& dir) {
  QStringList out;
  QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    if (f.open(QIODevice::ReadOnly) && f.read(4) ==
                                           "\x7f"
                                           "ELF")
      out << path;
  }
  return out;
}

bool running(qint64 pid) {
  const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
  return !stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
}

// The program's window: the largest one of its title.
QString findWindow() {
  const auto ids =
      run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^ZEB Nimo$"}, 10000);
  if (!ids) return {};
  for (const QString& id : ids->split('\n', Qt::SkipEmptyParts)) {
    const auto g = run(QStringLiteral("xdotool"), {"getwindowgeometry", id}, 10000);
    const auto m = QRegularExpression(QStringLiteral("Geometry: (\\d+)x")).match(g.value_or(""));
    if (m.hasMatch() && m.captured(1).toInt() >= 1000) return id;
  }
  return {};
}

bool focus(const QString& window) {
  return run(QStringLiteral("xdotool"), {"windowraise", window}, 10000) &&
         run(QStringLiteral("xdotool"), {"windowfocus", "--sync", window}, 10000);
}

}  // namespace

class TstReleaseUpdate : public QObject {
  Q_OBJECT
  QTemporaryDir work_;
  HttpTestServer server_;
  QList<qint64> started_;

  QString home() const { return work_.path() + "/home"; }
  QString release() const { return work_.path() + "/release"; }

  bool anyRequest(const QByteArray& prefix) const {
    const auto& all = server_.requests();
    return std::any_of(all.begin(), all.end(),
                       [&](const HttpTestRequest& r) { return r.path.startsWith(prefix); });
  }

  QString findFile(const QString& name) const {
    QDirIterator it(home(), {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
  }

 private slots:
  void initTestCase() {
    QVERIFY(work_.isValid());
    QVERIFY(!kSource.isEmpty());
    QVERIFY(server_.listen());
    server_.serveFolder(release());
  }

  void cleanupTestCase() {
    for (qint64 pid : started_)
      if (running(pid)) ::kill(pid_t(pid), SIGKILL);
  }

  void programUpdatesItselfFromARelease() {
    // The maker's key and the installation that carries its public half.
    const QString tool = kSource + "/tools/release.sh";
    const QString key = work_.path() + "/release.pem";
    const auto publicKey = run(tool, {"keygen", key});
    QVERIFY(publicKey);
    const QString installed = work_.path() + "/opt/zebnimo";
    QDir().mkpath(work_.path() + "/opt");
    QVERIFY(run("cp", {"-a", qEnvironmentVariable("ZEB_INSTALL_DIR"), installed}));
    QVERIFY(run(
        QStandardPaths::findExecutable("cmake"),
        {"-DOUT=" + installed + "/data/installation.json", "-DZEB_RELEASE_PUBLIC_KEY=" + *publicKey,
         "-DZEB_RELEASE_MANIFEST_URL=" + server_.url("/zebnimodes.json").toString(),
         "-DZEB_PARTY_BACKEND_URL=" + server_.url("/backend").toString(),
         QStringLiteral("-DZEB_PARTY_BACKEND_ANON_KEY=") + kAnonKey, "-P",
         kSource + "/cmake/installation-values.cmake"}));

    // The next release: the same tree with a file of its own; the old one
    // has a file the new one no longer ships.
    const QString next = work_.path() + "/next";
    QVERIFY(run("cp", {"-a", installed, next}));
    QFile mark(next + "/data/release.txt");
    QVERIFY(mark.open(QIODevice::WriteOnly));
    mark.write("0.1.3");
    mark.close();
    QFile stale(installed + "/data/old-only.txt");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    const QString zip = release() + "/rel/zebnimo-0.1.3.zip";
    QVERIFY(run(tool, {"package", next, zip, key}));
    // The debug information stays beside the package, not in it.
    const QString debug = release() + "/rel/zebnimo-0.1.3-debug.zip";
    QVERIFY(run("unzip", {"-q", debug, "data/app.so.debug", "-d", work_.path() + "/debug"}));
    QVERIFY(sections(work_.path() + "/debug/data/app.so.debug").contains(".debug_info"));
    QVERIFY(run(tool, {"manifest", release() + "/zebnimodes.json", "0.1.3", "020",
                       server_.url("/rel/zebnimo-0.1.3.zip").toString(), zip}));

    // The old program: the update gate offers the release, Enter downloads it.
    QDir().mkpath(home() + "/run");
    QFile::setPermissions(home() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home());
    env.insert("XDG_CONFIG_HOME", home() + "/.config");
    env.insert("XDG_CACHE_HOME", home() + "/.cache");
    env.insert("XDG_DATA_HOME", home() + "/.local/share");
    env.insert("XDG_RUNTIME_DIR", home() + "/run");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("http_proxy", "http://127.0.0.1:9");
    env.insert("https_proxy", "http://127.0.0.1:9");
    env.insert("no_proxy", "127.0.0.1,localhost");
    QProcess old;
    old.setProcessEnvironment(env);
    old.setProcessChannelMode(QProcess::MergedChannels);
    old.setWorkingDirectory(installed);
    old.start(installed + "/zebnimo");
    QVERIFY(old.waitForStarted());
    started_.append(old.processId());
    QTRY_VERIFY_WITH_TIMEOUT(anyRequest("/zebnimodes.json"), 30000);
    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!(window = findWindow()).isEmpty(), 20000);
    for (int i = 0; i < 30 && !anyRequest("/rel/zebnimo-0.1.3.zip"); ++i) {
      QTest::qWait(700);
      if (focus(window)) run(QStringLiteral("xdotool"), {"key", "Return"}, 10000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(anyRequest("/rel/zebnimo-0.1.3.zip.sig"), 60000);
    const bool ended = old.waitForFinished(60000);
    const QString output = QString::fromUtf8(old.readAll());
    QVERIFY2(ended, qPrintable(output));
    QCOMPARE(old.exitCode(), 0);
    QVERIFY2(output.contains("[Version] update script → "), qPrintable(output));

    // The updater switches to the new tree and starts it.
    QString log;
    QTRY_VERIFY_WITH_TIMEOUT(!(log = findFile("zebnimodes_update.log")).isEmpty(), 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(readAll(log).contains("] OK\n"), readAll(log).constData(), 90000);
    const auto pid = QRegularExpression("Iniciado PID=(\\d+)").match(readAll(log));
    QVERIFY(pid.hasMatch());
    const qint64 newPid = pid.captured(1).toLongLong();
    started_.append(newPid);
    QVERIFY(running(newPid));
    QCOMPARE(QFileInfo("/proc/" + pid.captured(1) + "/exe").canonicalFilePath(),
             installed + "/zebnimo");
    QCOMPARE(readAll(installed + "/data/release.txt"), QByteArray("0.1.3"));
    QVERIFY(!QFile::exists(installed + "/data/old-only.txt"));
    // What runs now came stripped: no debug section, a link to its debug file.
    const QStringList elves = elfFiles(installed);
    QVERIFY2(elves.contains(installed + "/data/app.so") && elves.contains(installed + "/zebnimo"),
             qPrintable(elves.join(' ')));
    for (const QString& file : elves) {
      const QStringList names = sections(file);
      QVERIFY2(names.contains(".gnu_debuglink"), qPrintable(file));
      for (const QString& name : names) QVERIFY2(!name.startsWith(".debug"), qPrintable(file));
    }
    QCOMPARE(QDir(work_.path() + "/opt").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList("zebnimo"));
    // Of the update files only the log and the marker remain.
    QStringList left = QFileInfo(log).dir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    left.removeAll("zebnimodes_update.log");
    left.removeAll("zebnimodes_update.ok");
    QCOMPARE(left, QStringList());

    // The new program reaches the backend the installation names, with its
    // key. A first click may only close the update offer, shown again.
    QTRY_VERIFY_WITH_TIMEOUT(!(window = findWindow()).isEmpty(), 20000);
    for (int i = 0; i < 20 && !anyRequest("/backend/rest/v1/"); ++i) {
      QTest::qWait(1000);
      if (focus(window))
        run(QStringLiteral("xdotool"),
            {"mousemove", "--window", window, QString::number(kRoomsTabX),
             QString::number(kRoomsTabY), "click", "1"},
            10000);
    }
    QVERIFY(anyRequest("/backend/rest/v1/"));
    for (const HttpTestRequest& r : server_.requests())
      if (r.path.startsWith("/backend/")) QCOMPARE(r.header("apikey"), QByteArray(kAnonKey));

    ::kill(pid_t(newPid), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(!running(newPid), 10000);
  }
};

QTEST_GUILESS_MAIN(TstReleaseUpdate)
#include "tst_gui_release_update.moc"
