// The writing side of the update service, for real: signed ZIP packages on
// a loopback server, the streamed download, the signature check, the
// unpacking, and the updater script run against a temporary installation
// whose program runs a copy of a real binary from inside it.
#include "core/storage/key_value_store.h"
#include "data/services/version_service.h"
#include "platform/autostart.h"
#include "support/http_test_server.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <signal.h>

using namespace zeb;
using namespace zeb::test;

namespace {

// One member of a test ZIP. A short initializer such as {"data/app.so", "old module"} means a
// regular file with mode 0644; a folder or symlink must name its type, and makeZip() then ignores
// `data`.
struct Entry {
  Entry() = default;
  Entry(QString n, QByteArray d, int p = 0644, unsigned t = AE_IFREG, QString l = {})
      : name(std::move(n)), data(std::move(d)), perm(p), type(t), link(std::move(l)) {}
  QString name;
  QByteArray data;
  int perm = 0644;
  unsigned type = AE_IFREG;
  QString link;  // symlink target
};

}  // namespace

// The macro specializes a Qt template that lives in the global namespace, so the anonymous
// namespace is closed before it and opened again after it. The data table of
// unsafePackagesAreRefused() needs it for its column of entries.
Q_DECLARE_METATYPE(QList<Entry>)

namespace {

// Builds the archive in memory with libarchive, keeping the order of `entries`. Names are written
// as given, absolute or with dot-dot parts, which is what lets a test make a hostile package.
QByteArray makeZip(const QList<Entry>& entries) {
  QByteArray out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // Stored entries keep the package at least as big as its content. A 21000-byte pad therefore
  // lifts an archive over 20480 bytes, the smallest size downloadNamesAndSizes() sees accepted.
  archive_write_zip_set_compression_store(a);
  size_t used = 0;
  // The memory target does not grow: a complete archive, headers included, has to fit these 8 MiB.
  // Enlarge the buffer before adding bigger entries.
  QByteArray buffer(8 * 1024 * 1024, '\0');
  archive_write_open_memory(a, buffer.data(), size_t(buffer.size()), &used);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.toUtf8().constData());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.toUtf8().constData());
    // The size in the header must agree with the bytes written after it. Folders and symlinks have
    // no body here, so they declare zero and skip the data call.
    archive_entry_set_size(entry, e.type == AE_IFREG ? e.data.size() : 0);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG) archive_write_data(a, e.data.constData(), size_t(e.data.size()));
    archive_entry_free(entry);
  }
  // Closing writes the ZIP's central directory, so `used` has its final value only from here on.
  // Cutting the buffer any earlier would give an archive without its index.
  archive_write_close(a);
  archive_write_free(a);
  out = buffer.left(qsizetype(used));
  return out;
}

QByteArray noise(int n) {
  QByteArray b(n, '\0');
  // The upper bound is exclusive, so values run from 0 to 255. Content differs from run to run,
  // and tests have to compare with the array they kept, not with a second call.
  for (char& c : b) c = char(QRandomGenerator::global()->bounded(256));
  return b;
}

// A key pair made for this run; only the public half leaves the test.
class Signer {
 public:
  Signer() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  ~Signer() { EVP_PKEY_free(key_); }
  // Exports the raw 32-byte key, not a PEM or DER wrapping, as 44 characters of Base64.
  // initTestCase() hands this text to the service.
  QByteArray publicKeyBase64() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &len);
    return QByteArray(reinterpret_cast<char*>(raw), int(len)).toBase64();
  }
  // Returns the raw 64-byte Ed25519 signature. Ed25519 is deterministic, so signing the same data
  // twice gives the same bytes; downloadStreamsAndReportsProgress() relies on that when it signs
  // the body again to compare the saved file.
  QByteArray sign(const QByteArray& data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    size_t len = sizeof sig;
    // Ed25519 does its own hashing, so the digest argument has to be null, and the message is
    // passed whole in one EVP_DigestSign() call instead of in pieces.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(data.constData()),
                   size_t(data.size()));
    EVP_MD_CTX_free(ctx);
    return QByteArray(reinterpret_cast<char*>(sig), int(len));
  }

 private:
  // Owned: made in the constructor and freed in the destructor. A copied Signer would free the
  // same key twice, so pass it by reference.
  EVP_PKEY* key_;
};

// Tells whether a process is really executing. Signal 0 delivers nothing and just checks that the
// PID exists, but an ended process not yet reaped still passes that check, so its state is read
// from /proc as well.
bool running(qint64 pid) {
  if (::kill(pid_t(pid), 0) != 0) return false;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  // The state letter follows the command name, which stands in parentheses and may itself contain
  // some, hence the search from the end. In "42 (sleeper) S 1" the last ')' is at index 11, so
  // index 13 gives "S"; "Z" is a zombie and counts as ended.
  return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

// A missing or unreadable file reads as empty. That lets tests poll a log the updater has not
// created yet, but a comparison with empty bytes cannot tell a missing file from an empty one.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// These texts are compared whole with lastError(), so a change of wording in the service has to be
// repeated here.
const QString kBadSignature = QStringLiteral(
    "El paquete de actualización no superó la verificación de firma; no se instaló por seguridad.");
const QString kUnsigned =
    QStringLiteral("El paquete de actualización no está firmado; no se instaló por seguridad.");

// A stand-in program: it records "<release> <pid> <args>" in $ZEB_TEST_STARTS
// and then runs the installation's own copy of sleep (30 s unless given), so
// its process's executable lies inside the installation; one that does not
// start ends at once.
QByteArray program(const QByteArray& release, bool starts = true) {
  // `exec` keeps the shell's PID, so the number recorded from $$ is also that of the sleeping
  // process, and tests can look it up or kill it. Started as "old" with argument 1, the script
  // records a line like "old 4711 1" and sleeps one second.
  return "#!/bin/sh\necho \"" + release + " $$ $*\" >>\"$ZEB_TEST_STARTS\"\n" +
         (starts ? QByteArray("exec \"$(dirname \"$0\")/lib/sleeper\" \"${1:-30}\"\n")
                 : QByteArray("exit 1\n"));
}

// Empty when PATH has no sleep program; a package built from that would hold a sleeper that cannot
// run.
QByteArray sleeper() { return readAll(QStandardPaths::findExecutable(QStringLiteral("sleep"))); }

// The new release, whose program starts or not.
QList<Entry> newRelease(bool starts = true) {
  // The junk entry stands beside the real top folder, so the updater has to look past it. The
  // release itself sits one level down, and updateEndToEnd() expects its content in the
  // installation without the "zebnimo-0.1.3/" prefix. The 300000 bytes of big.bin are what breaks
  // the size limit in the failing-copy case.
  return {{QStringLiteral("__MACOSX/._zebnimo"), "junk"},
          {QStringLiteral("zebnimo-0.1.3/"), {}, 0755, AE_IFDIR},
          {QStringLiteral("zebnimo-0.1.3/zebnimo"), program("new", starts), 0755},
          {QStringLiteral("zebnimo-0.1.3/lib/sleeper"), sleeper(), 0755},
          {QStringLiteral("zebnimo-0.1.3/lib/libnimo_engine.so"), "new engine"},
          {QStringLiteral("zebnimo-0.1.3/data/app.so"), "new module"},
          {QStringLiteral("zebnimo-0.1.3/data/assets/big.bin"), noise(300000)}};
}

// Every file and folder under `dir` with its content and mode.
QMap<QString, QByteArray> tree(const QString& dir) {
  // QMap keeps the paths sorted, so keys() can be compared with a plain list written in order.
  QMap<QString, QByteArray> out;
  QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo e(it.next());
    // The value is the mode in hexadecimal, a space, then the content. Folders have just the mode
    // part. A changed permission therefore makes two trees differ even when no byte of a file did.
    out.insert(QDir(dir).relativeFilePath(e.filePath()),
               QByteArray::number(int(e.permissions()), 16) + ' ' +
                   (e.isFile() ? readAll(e.filePath()) : QByteArray()));
  }
  return out;
}

// What the updater made beside the installation `dir` and left.
QStringList besides(const QString& dir) {
  // For an installation "/tmp/abc" this lists "/tmp/abc.*", hidden entries included. The
  // installation itself has no dot after its name and is not matched.
  const QFileInfo info(dir);
  return info.dir().entryList({info.fileName() + QStringLiteral(".*")},
                              QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// The lines "<release> <pid> ..." of the starts so far.
QList<QByteArrayList> starts(const QString& file) {
  QList<QByteArrayList> out;
  // The file ends in a newline, so the split yields an empty last piece, which is dropped. Before
  // the first start there is no file and the list is empty.
  for (const QByteArray& line : readAll(file).split('\n'))
    if (!line.isEmpty()) out.append(line.split(' '));
  return out;
}

}  // namespace

// The tests share one server, one key and the VersionService singleton. Settings made on the
// service therefore outlive a test until cleanup() resets them, and the work folder and the record
// of starts are cleared between tests so that counts begin at zero.
class TstUpdateInstall : public QObject {
  Q_OBJECT
  QTemporaryDir home_;
  HttpTestServer server_;
  Signer signer_;
  VersionService& vs_ = VersionService::instance();

  // Depends on the environment set in initTestCase(), so it must not be used before that has run.
  QString work() const { return vs_.workFolder(); }
  QString startsFile() const { return home_.path() + QStringLiteral("/starts.txt"); }
  // The update files the service and the updater leave: none but the log and the marker.
  QStringList leftovers() const {
    // Callers compare these names joined into one string with an empty one, so a failure prints
    // which files stayed behind.
    QStringList out = QDir(work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    out.removeAll(QStringLiteral("zebnimodes_update.log"));
    out.removeAll(QStringLiteral("zebnimodes_update.ok"));
    return out;
  }
  // Ends every stand-in program still running.
  void endPrograms() {
    // Lines without a PID are skipped. Since the script replaced itself with the sleeper, the
    // recorded PID reaches the process that would otherwise sleep on after the test.
    for (const QByteArrayList& start : starts(startsFile()))
      if (start.size() > 1) ::kill(pid_t(start.at(1).toLongLong()), SIGKILL);
    QFile::remove(startsFile());
  }

  // Serves a package and, unless `signature` is empty, its signature.
  QString serve(const QByteArray& body, const QByteArray& signature,
                const QByteArray& name = "zebnimo.zip") {
    // The signature lives at the package's address plus ".sig". Several tests reuse the default
    // name, so an unsigned package sets an explicit 404 there; otherwise the signature route of an
    // earlier test could still answer.
    server_.route("/rel/" + name, HttpTestResponse::text(body));
    if (signature.isEmpty())
      server_.route("/rel/" + name + ".sig", HttpTestResponse::text("no", 404));
    else
      server_.route("/rel/" + name + ".sig", HttpTestResponse::text(signature));
    return server_.url(QStringLiteral("/rel/") + QString::fromUtf8(name)).toString();
  }

  // A signed package written straight into the work folder.
  QString placeSigned(const QByteArray& zip) {
    // The same two names the download gives a ZIP and its signature, so applyDesktopUpdate() can
    // be tested without HTTP. Returns an empty path when a file cannot be opened.
    const QString path = work() + QStringLiteral("/zebnimodes_update.zip");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(zip);
    // Closing flushes the package before its path is handed on; the signature file is closed by
    // its destructor on return.
    f.close();
    QFile s(path + QStringLiteral(".sig"));
    if (!s.open(QIODevice::WriteOnly)) return {};
    s.write(signer_.sign(zip));
    return path;
  }

  // An installation with the old release, one file of which the new release no longer has.
  void makeInstallation(const QString& dir) {
    QDir().mkpath(dir + QStringLiteral("/data"));
    QDir().mkpath(dir + QStringLiteral("/lib"));
    // A failed QVERIFY leaves just this helper, not the test that called it, so update() asks for
    // the failure afterwards. QFile::copy() does not overwrite, which means the installation
    // folder has to be a fresh one.
    QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")),
                        dir + QStringLiteral("/lib/sleeper")));
    const QList<std::pair<QString, QByteArray>> files{{"zebnimo", program("old")},
                                                      {"data/app.so", "old module"},
                                                      {"lib/libold_only.so", "old only"}};
    for (const auto& [name, data] : files) {
      QFile f(dir + QLatin1Char('/') + name);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(data);
    }
    // A newly written file is not executable, and startDetached() could not run the script without
    // this bit. The copied sleeper needs no such step because QFile::copy() carries permissions
    // over.
    QFile::setPermissions(
        dir + QStringLiteral("/zebnimo"),
        QFile::permissions(dir + QStringLiteral("/zebnimo")) | QFileDevice::ExeOwner);
  }

  // What a test needs to know after the hand-over. `applied` says that the sequence was started,
  // not that the switch worked: failedSwitchKeepsTheOldInstallation() expects it true and finds
  // the failure in the log. After an early return it is still false.
  struct Run {
    bool applied = false;
    qint64 oldPid = 0;
    QString dir;
  };

  // Downloads and hands over a release while the old program runs `sleep seconds`
  // (in an installation made here unless there is one).
  Run update(QTemporaryDir& install, const QString& url, const QString& seconds, int waitMs) {
    Run run;
    // Resolves symlinks in the temporary path, so the folder given to the service is spelled the
    // same as the one tests later compare with.
    run.dir = QFileInfo(install.path()).canonicalFilePath();
    // failedSwitchKeepsTheOldInstallation() builds its installation beforehand to take a snapshot;
    // an existing program file keeps it from being built twice.
    if (!QFile::exists(run.dir + QStringLiteral("/zebnimo"))) makeInstallation(run.dir);
    if (QTest::currentTestFailed()) return run;
    // Detached, so the program is no child of the test that would have to be reaped. The PID
    // received is the script's, which the sleeper keeps after `exec`.
    if (!QProcess::startDetached(run.dir + QStringLiteral("/zebnimo"), {seconds}, run.dir,
                                 &run.oldPid))
      return run;
    VersionService::Timeouts t;
    // Set against the program's sleep, this decides how it ends: 30 s of sleep with a wait of 1000
    // ms forces a stop, 1 s of sleep with 20000 ms lets it finish.
    t.updaterWaitMs = waitMs;
    t.updaterStartMs = 1500;
    vs_.setTimeouts(t);
    vs_.setInstallTargetForTesting(run.dir, run.oldPid);
    const auto file = runTask(vs_.downloadDesktopPackage(url));
    if (!file) return run;
    AppVersionInfo info;
    // Version and parche come back joined as "0.1.3 · 020" when updateEndToEnd() asks for the
    // success message, so change both places together.
    info.version = QStringLiteral("0.1.3");
    info.parche = QStringLiteral("020");
    run.applied = runTask(vs_.runUpdateSequence(info, url, *file));
    return run;
  }

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    // Everything the updater touches lives under this folder.
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home_.path() + "/share").toUtf8());
    QDir().mkpath(home_.path() + "/run");
    // The runtime folder is expected to be accessible to its owner alone (mode 0700), which
    // mkpath() does not ensure.
    QFile::setPermissions(home_.path() + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", (home_.path() + "/run").toUtf8());
    // Guards the real home folder: if the service resolved its work folder elsewhere,
    // initTestCase() fails and Qt Test skips the test functions, which delete that folder.
    QVERIFY(work().startsWith(home_.path()));
    // On disk, not in the runtime folder (often a small RAM disk).
    QVERIFY(!work().startsWith(home_.path() + "/run"));
    // Child processes inherit this variable, and so the programs started by the updater script
    // write to the same record as the one started by update().
    qputenv("ZEB_TEST_STARTS", startsFile().toUtf8());
    QVERIFY(server_.listen());
    vs_.setPublicKey(signer_.publicKeyBase64());
  }

  // Each test starts with an empty work folder.
  void init() { QDir(work()).removeRecursively(); }

  // Runs after failed tests too. Without the reset, a 300 ms idle limit or the path of a deleted
  // installation would carry over into the next test.
  void cleanup() {
    vs_.setTimeouts({});
    vs_.setInstallTargetForTesting({}, 0);
    endPrograms();
  }

  void downloadStreamsAndReportsProgress() {
    const QByteArray body = noise(300000);
    const QString url = serve(body, signer_.sign(body));
    QList<double> seen;
    const auto file = runTask(vs_.downloadDesktopPackage(url, [&](double f) { seen.append(f); }));
    QVERIFY(file);
    QCOMPARE(*file, work() + QStringLiteral("/zebnimodes_update.zip"));
    QCOMPARE(readAll(*file), body);
    QCOMPARE(readAll(*file + ".sig"), signer_.sign(body));
    // 300000 bytes must arrive in more than one step, which shows that the package is streamed.
    // Fractions may repeat but not fall, and the last has to be exactly 1.0.
    QVERIFY(seen.size() >= 2);
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    QCOMPARE(seen.last(), 1.0);
    // The last two requests belong to the package and its signature, so the package is looked up
    // one before the end.
    const HttpTestRequest& req = server_.requests().at(server_.requests().size() - 2);
    QCOMPARE(req.header("User-Agent"), QByteArray("ZEBNimoDesktop/1.0"));
    QCOMPARE(req.header("Accept"), QByteArray("*/*"));

    // Without a length: one call, at the end.
    HttpTestResponse chunked = HttpTestResponse::text(body);
    // A chunked answer carries no Content-Length, so no fraction can be worked out while it
    // arrives.
    chunked.chunked = true;
    chunked.chunkSize = 8192;
    server_.route("/rel/chunked.zip", chunked);
    seen.clear();
    // No signature route is set for this name, yet the download has to succeed: a missing
    // signature is not a download error and is refused at a later step.
    QVERIFY(runTask(vs_.downloadDesktopPackage(server_.url("/rel/chunked.zip").toString(),
                                               [&](double f) { seen.append(f); })));
    QCOMPARE(seen, QList<double>({1.0}));
  }

  void downloadNamesAndSizes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("saved");  // "" when refused
    // The extension is taken from the path without its query and regardless of case, so
    // ".ZIP?token=1" still gives ".zip".
    QTest::newRow("zip with a query") << "/rel/p.ZIP?token=1" << 20480 << "zebnimodes_update.zip";
    QTest::newRow("exe") << "/rel/setup.exe" << 20480 << "zebnimodes_update.exe";
    QTest::newRow("other") << "/rel/package" << 20480 << "zebnimodes_update.bin";
    // 20480 bytes is the smallest accepted package, as the rows above show; one byte less is
    // refused and nothing is saved.
    QTest::newRow("one byte too small") << "/rel/small.zip" << 20479 << "";
  }
  void downloadNamesAndSizes() {
    QFETCH(QString, path);
    QFETCH(int, size);
    QFETCH(QString, saved);
    // The route is registered without the query, "/rel/p.ZIP" for "/rel/p.ZIP?token=1", while the
    // download below asks for the full address.
    server_.route(path.section('?', 0, 0).toUtf8(), HttpTestResponse::text(noise(size)));
    QFile::remove(work() + "/zebnimodes_update.zip");
    const auto file = runTask(vs_.downloadDesktopPackage(server_.url(path).toString()));
    QCOMPARE(file.has_value(), !saved.isEmpty());
    if (file)
      QCOMPARE(*file, work() + "/" + saved);
    else
      QVERIFY(!QFile::exists(work() + "/zebnimodes_update.zip"));
  }

  void downloadFailures() {
    server_.route("/rel/missing.zip", HttpTestResponse::text("no", 404));
    // Has to be announced before the call that logs it. Qt Test also fails the test if the message
    // does not come, so this checks the warning as well.
    QTest::ignoreMessage(QtWarningMsg, "[Version] desktop download HTTP 404");
    QVERIFY(!runTask(vs_.downloadDesktopPackage(server_.url("/rel/missing.zip").toString())));

    // A body that stops flowing ends the download after the idle limit.
    VersionService::Timeouts t;
    // The body pauses for 5000 ms, far beyond this limit. An end in under 4000 ms therefore comes
    // from the idle limit and not from the server resuming.
    t.packageIdleMs = 300;
    vs_.setTimeouts(t);
    HttpTestResponse stalled = HttpTestResponse::text(noise(60000));
    stalled.delayInBodyMs = 5000;
    server_.route("/rel/stalled.zip", stalled);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!runTask(vs_.downloadDesktopPackage(server_.url("/rel/stalled.zip").toString())));
    QVERIFY(clock.elapsed() < 4000);

    // A body shorter than its announced length.
    QTcpServer raw;
    QVERIFY(raw.listen(QHostAddress::LocalHost, 0));
    connect(&raw, &QTcpServer::newConnection, this, [&raw]() {
      QTcpSocket* s = raw.nextPendingConnection();
      connect(s, &QTcpSocket::readyRead, s, [s]() {
        s->readAll();
        // 25000 bytes are sent where 40000 were announced. The part sent is above the 20480-byte
        // minimum, so the size check alone would let it pass and the refusal has to come from the
        // missing rest.
        s->write("HTTP/1.1 200 OK\r\nContent-Length: 40000\r\nConnection: close\r\n\r\n" +
                 QByteArray(25000, 'x'));
        // Qt sends the data still waiting to be written before it closes the connection.
        s->disconnectFromHost();
      });
    });
    // Back to the default limits, so that the short body is refused for its length and not by the
    // 300 ms idle limit set above.
    vs_.setTimeouts({});
    QVERIFY(!runTask(vs_.downloadDesktopPackage(
        QStringLiteral("http://127.0.0.1:%1/short.zip").arg(raw.serverPort()))));
    // No partial package stays behind.
    QCOMPARE(leftovers().join(QLatin1Char(' ')), QString());
  }

  void unsupportedFormats() {
    for (const QString& name :
         {QStringLiteral("zebnimodes_update.exe"), QStringLiteral("zebnimodes_update.bin")}) {
      // No such file exists, yet the format error is expected: the extension alone decides. The
      // download does save packages under these names, but applying them is refused.
      QVERIFY(!runTask(vs_.applyDesktopUpdate(work() + "/" + name)));
      QCOMPARE(vs_.lastError(),
               QStringLiteral("Formato no soportado. Usa un .zip (zebnimo + lib/ + data/)."));
    }
  }

  void unsafePackagesAreRefused_data() {
    QTest::addColumn<QList<Entry>>("bad");
    QTest::newRow("absolute path") << QList<Entry>{{QStringLiteral("/tmp/zeb-evil"), "x"}};
    // The first ".." cancels "data" and the second leaves the extraction folder, so this name
    // would land one level above it.
    QTest::newRow("dot-dot part") << QList<Entry>{{QStringLiteral("data/../../evil"), "x"}};
    QTest::newRow("symlink") << QList<Entry>{
        {QStringLiteral("data/link"), {}, 0777, AE_IFLNK, "/etc/passwd"}};
  }
  void unsafePackagesAreRefused() {
    QFETCH(QList<Entry>, bad);
    // A program and enough padding make the package acceptable on its own, which leaves the added
    // entry as the reason for the refusal.
    QList<Entry> entries{{QStringLiteral("zebnimo"), "#!/bin/sh\n", 0755},
                         {QStringLiteral("pad"), noise(21000)}};
    entries += bad;
    QTemporaryDir install;
    // This PID lies above the highest one Linux hands out, so it cannot belong to a running
    // process.
    vs_.setInstallTargetForTesting(install.path(), 999999999);
    QFile::remove(work() + "/zebnimodes_update.log");
    // The package is correctly signed on purpose: it passes the signature check, and the refusal
    // comes from the unpacking.
    QVERIFY(!runTask(vs_.applyDesktopUpdate(placeSigned(makeZip(entries)))));
    QCOMPARE(vs_.lastError(), QStringLiteral("No se pudo extraer el ZIP de actualización"));
    QVERIFY(!QFileInfo::exists("/tmp/zeb-evil"));
    QCOMPARE(leftovers().join(QLatin1Char(' ')), QString());
    // The old log was removed above, so its absence shows that the updater did not run.
    QVERIFY(!QFileInfo::exists(work() + "/zebnimodes_update.log"));
  }

  void packageLayouts() {
    QTemporaryDir d;
    const QString root = d.path();
    // Makes an empty file along with its parent folders. Content does not matter to
    // packageSource() in these cases, which look at names, places and the executable bit.
    auto touch = [](const QString& p, bool exec) {
      QDir().mkpath(QFileInfo(p).absolutePath());
      QFile f(p);
      f.open(QIODevice::WriteOnly);
      if (exec) f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    };
    // One top folder beside the archiver's leftovers: that folder.
    touch(root + "/a/top/zebnimo", true);
    touch(root + "/a/__MACOSX/x", false);
    touch(root + "/a/.DS_Store", false);
    QCOMPARE(VersionService::packageSource(root + "/a"), std::optional<QString>(root + "/a/top"));
    // Program and data at the top level: the extraction folder.
    touch(root + "/b/zebnimo", true);
    touch(root + "/b/data/app.so", false);
    QCOMPARE(VersionService::packageSource(root + "/b"), std::optional<QString>(root + "/b"));
    // One folder below, among others.
    touch(root + "/c/x/readme", false);
    touch(root + "/c/y/zebnimo", true);
    QCOMPARE(VersionService::packageSource(root + "/c"), std::optional<QString>(root + "/c/y"));
    // Two folders deep: not found.
    touch(root + "/e/x/y/zebnimo", true);
    touch(root + "/e/readme", false);
    QCOMPARE(VersionService::packageSource(root + "/e"), std::nullopt);

    QTemporaryDir install;
    vs_.setInstallTargetForTesting(install.path(), 999999999);
    // The archive unpacks without trouble, but below its single top folder "r" the program is
    // still two levels down in "x/y". The error is therefore the one about the missing program,
    // not the one about extraction.
    const QByteArray deep = makeZip({{QStringLiteral("r/x/y/zebnimo"), "#!/bin/sh\n", 0755},
                                     {QStringLiteral("r/x/pad"), noise(21000)},
                                     {QStringLiteral("r/other"), "x"}});
    QVERIFY(!runTask(vs_.applyDesktopUpdate(placeSigned(deep))));
    QCOMPARE(vs_.lastError(),
             QStringLiteral("El ZIP no contiene el programa zebnimo (¿empaquetado mal?)"));
  }

  void updateEndToEnd_data() {
    QTest::addColumn<bool>("forced");
    QTest::newRow("program ends by itself") << false;
    QTest::newRow("program stopped after the wait") << true;
  }
  void updateEndToEnd() {
    QFETCH(bool, forced);
    TempStore temp;
    // The pending update and the last download address are kept in this store, so it has to be
    // open before update() runs.
    runTask(temp.store().open());
    // An autostart entry from an earlier version is refreshed.
    const QString autostart = platform::autostartEntryPath();
    QDir().mkpath(QFileInfo(autostart).absolutePath());
    QFile stale(autostart);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("[Desktop Entry]\nExec=/old/zebnimo\n");
    stale.close();

    const QByteArray zip = makeZip(newRelease());
    const QString url = serve(zip, signer_.sign(zip));
    QTemporaryDir install;
    // The forced row sleeps longer than the updater waits, the other one ends well within the
    // wait.
    const Run run = update(install, url, forced ? "30" : "1", forced ? 1000 : 20000);
    QVERIFY2(run.applied, qPrintable(vs_.lastError()));
    const QString log = work() + "/zebnimodes_update.log";
    // The updater goes on by itself after update() has returned, so its log is polled until the
    // closing line appears. The checks below depend on that line being there.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(log).contains("] OK\n"), 30000);

    const QByteArray text = readAll(log);
    const QByteArray pid = QByteArray::number(run.oldPid);
    // The log says "sleeper" and not "zebnimo" because the script has replaced itself with
    // lib/sleeper under the same PID.
    if (forced)
      QVERIFY2(text.contains("Kill related sleeper PID=" + pid), text.constData());
    else
      QVERIFY2(text.contains("PID " + pid + " terminado"), text.constData());
    QVERIFY(!running(run.oldPid));
    // Exactly the new tree: nothing of the old one lingers, nothing beside it.
    QCOMPARE(tree(run.dir).keys(),
             QStringList({"data", "data/app.so", "data/assets", "data/assets/big.bin", "lib",
                          "lib/libnimo_engine.so", "lib/sleeper", "zebnimo"}));
    QCOMPARE(readAll(run.dir + "/data/app.so"), QByteArray("new module"));
    QCOMPARE(besides(run.dir), QStringList());
    // The old program, then the new one, which still runs.
    const QList<QByteArrayList> started = starts(startsFile());
    QCOMPARE(started.size(), 2);
    QCOMPARE(started.at(1).at(0), QByteArray("new"));
    // Started without an argument, the new program sleeps for its default 30 s, long enough to be
    // found alive here.
    QVERIFY(running(started.at(1).at(1).toLongLong()));
    QVERIFY(text.contains("Iniciado PID=" + started.at(1).at(1)));
    QCOMPARE(leftovers().join(QLatin1Char(' ')), QString());
    QCOMPARE(QString::fromUtf8(readAll(autostart)),
             platform::autostartDesktopEntry(run.dir + "/zebnimo"));
    QVERIFY(QFile::exists(home_.path() + "/share/applications/zebnimo.desktop"));
    // The next start reports it once.
    QCOMPARE(vs_.consumeUpdateSuccessMessage(),
             std::optional<QString>(QStringLiteral("0.1.3 · 020")));
    // The first call used up the pending record, so a second start reports nothing.
    QCOMPARE(vs_.consumeUpdateSuccessMessage(), std::nullopt);
  }

  void refusedPackages_data() {
    QTest::addColumn<bool>("tampered");
    QTest::addColumn<QString>("error");
    QTest::newRow("tampered package") << true << kBadSignature;
    QTest::newRow("missing signature") << false << kUnsigned;
  }
  void refusedPackages() {
    QFETCH(bool, tampered);
    TempStore temp;
    runTask(temp.store().open());
    const QByteArray zip = makeZip(newRelease());
    QByteArray served = zip;
    // One flipped bit is enough: XOR with a non-zero value is certain to change the byte. The
    // signature served is that of the untouched archive, so it no longer fits.
    if (tampered) served[served.size() / 2] = char(served[served.size() / 2] ^ 0x20);
    const QString url = serve(served, tampered ? signer_.sign(zip) : QByteArray());
    QFile::remove(work() + "/zebnimodes_update.log");
    QTemporaryDir install;
    const Run run = update(install, url, "30", 500);
    QVERIFY(!run.applied);
    QTEST(vs_.lastError(), "error");
    // Nothing unpacked, nothing started, the old program untouched, the package gone.
    QCOMPARE(leftovers().join(QLatin1Char(' ')), QString());
    QVERIFY(!QFileInfo::exists(work() + "/zebnimodes_update.log"));
    // Longer than the 500 ms the updater would wait before stopping the program. An updater
    // started by mistake would have shown itself by now.
    QTest::qWait(1500);
    QVERIFY(running(run.oldPid));
    QCOMPARE(starts(startsFile()).size(), 1);
    QCOMPARE(readAll(run.dir + "/data/app.so"), QByteArray("old module"));
    // No pending marker is left for the next start.
    QCOMPARE(temp.store().getBool("update_just_applied"), std::optional<bool>(false));
    QCOMPARE(vs_.consumeUpdateSuccessMessage(), std::nullopt);
    // The record of the download is kept.
    QCOMPARE(temp.store().getString("update_last_url"), std::optional<QString>(url));
  }

  // A copy that fails part-way (the file size limit stands for a full disk)
  // or a new program that ends at once: the old installation as it was,
  // running again, and no update file left.
  void failedSwitchKeepsTheOldInstallation_data() {
    QTest::addColumn<bool>("copyFails");
    QTest::newRow("copy fails part-way") << true;
    QTest::newRow("new program does not start") << false;
  }
  void failedSwitchKeepsTheOldInstallation() {
    QFETCH(bool, copyFails);
    TempStore temp;
    runTask(temp.store().open());
    // The flag also picks the package: when the copy is to fail, the new program is a good one, so
    // the copy is the sole cause; otherwise the program records its start and exits with 1.
    const QByteArray zip = makeZip(newRelease(copyFails));
    const QString url = serve(zip, signer_.sign(zip));
    QTemporaryDir bin;
    const QByteArray path = qgetenv("PATH");
    if (copyFails) {
      QFile cp(bin.path() + "/cp");
      QVERIFY(cp.open(QIODevice::WriteOnly));
      // `exec` keeps the limit for the real cp, and its absolute path stops this script from
      // calling itself. A hundred blocks are 51200 or 102400 bytes depending on the shell, both
      // below the 300000 of big.bin.
      cp.write("#!/bin/sh\nulimit -f 100\nexec /bin/cp \"$@\"\n");
      cp.setPermissions(cp.permissions() | QFileDevice::ExeOwner);
      qputenv("PATH", bin.path().toUtf8() + ':' + path);
    }
    QTemporaryDir install;
    const QString dir = QFileInfo(install.path()).canonicalFilePath();
    makeInstallation(dir);
    // Taken before the old program starts, with contents and modes, and compared as a whole after
    // the rollback.
    const QMap<QString, QByteArray> before = tree(dir);
    const Run run = update(install, url, "1", 20000);
    // The updater received its environment when it was started, so restoring PATH here does not
    // take the limited cp away from it.
    qputenv("PATH", path);
    QVERIFY2(run.applied, qPrintable(vs_.lastError()));

    const QString log = work() + "/zebnimodes_update.log";
    QTRY_VERIFY_WITH_TIMEOUT(readAll(log).contains("] FALLO\n"), 30000);
    const QByteArray text = readAll(log);
    QVERIFY2(text.contains("Reiniciado PID="), text.constData());
    QVERIFY2(text.contains(copyFails ? "ERROR: no se pudo copiar"
                                     : "La nueva versión terminó al arrancar"),
             text.constData());
    QCOMPARE(tree(dir), before);
    QCOMPARE(besides(dir), QStringList());
    // The old program ran, ended for the update, and runs again.
    const QList<QByteArrayList> started = starts(startsFile());
    QCOMPARE(started.last().at(0), QByteArray("old"));
    // With a failing copy just the old program starts, twice. Otherwise there are three lines,
    // old, new and old again, since the new program records itself before it exits.
    QCOMPARE(started.size(), copyFails ? 2 : 3);
    QTRY_VERIFY(running(started.last().at(1).toLongLong()));
    QCOMPARE(leftovers().join(QLatin1Char(' ')), QString());
    QVERIFY(!text.contains("] OK\n"));
    QCOMPARE(vs_.consumeUpdateSuccessMessage(), std::nullopt);
  }

  void successNeedsProof() {
    TempStore temp;
    runTask(temp.store().open());
    // With no marker file, the label alone is left to prove the update in both cases below.
    QFile::remove(vs_.successMarkerPath());
    // A failed updater leaves no marker: another release's label is not believed.
    vs_.markUpdatePending(QStringLiteral("0.1.3 · 020"));
    // Works as long as this label differs from the running release. Should kOwnVersion and
    // kOwnParche ever reach it, the label would count as proof and the test needs another one.
    QCOMPARE(vs_.consumeUpdateSuccessMessage(), std::nullopt);
    // The running release equal to the label is proof enough.
    vs_.markUpdatePending(VersionService::kOwnVersion + " · " + VersionService::kOwnParche);
    QCOMPARE(
        vs_.consumeUpdateSuccessMessage(),
        std::optional<QString>(VersionService::kOwnVersion + " · " + VersionService::kOwnParche));
  }
};

// Uses a QCoreApplication, so the test needs no display but still has the event loop that sockets
// and tasks depend on.
QTEST_GUILESS_MAIN(TstUpdateInstall)
#include "tst_update_install.moc"
