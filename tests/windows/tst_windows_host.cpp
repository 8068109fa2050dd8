// Runs the cross-built zebnimo.exe under Wine, on a private Xvfb display and in
// a private Wine prefix, against the recording test engine and test plugins.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

// Runs the host and a small theme probe under Wine and judges them by exit code, console text and
// the lines that the test engine writes to a record file. A test calls runHost, which names a new
// record file in the environment, lets runWine start the process and wait for it, and then loads
// the lines into a HostRun. The tests look up lines by prefix and compare their fields and order.
// The environment needs the display and work directory that initTestCase sets up, so that must
// come first. Tests that need no special arguments or environment share one cached run.
struct HostRun {
  bool finished = false;
  int exitCode = -1;
  QStringList records;
  QString output;

  // The match is on the start of a line, so a trailing space in the prefix matters:
  // "before_callback " skips "before_callback_view ...", which "before_callback" would also find.
  int indexOf(const QString& prefix, int from = 0) const {
    for (int i = from; i < records.size(); ++i) {
      if (records[i].startsWith(prefix)) return i;
    }
    return -1;
  }
  QStringList withPrefix(const QString& prefix) const {
    QStringList found;
    for (const QString& line : records) {
      if (line.startsWith(prefix)) found << line;
    }
    return found;
  }
  // A missing line gives an empty string, so a comparison with the expected line fails in the test
  // instead of indexing out of range.
  QString first(const QString& prefix) const {
    const int i = indexOf(prefix);
    return i < 0 ? QString() : records[i];
  }
};

// "key visible=V rect=X,Y,W,H client=W,H" and "key parent_is_top=P view=X,Y,W,H".
QString field(const QString& line, const QString& name) {
  // The word boundary keeps a name from matching the tail of a longer word, and the value ends at
  // the next space: "rect" in "rect=10,10,1280,720 client=..." gives "10,10,1280,720". The name
  // goes into the pattern unescaped, so pass plain words.
  const QRegularExpression re(QStringLiteral("\\b%1=(\\S+)").arg(name));
  const QRegularExpressionMatch match = re.match(line);
  return match.hasMatch() ? match.captured(1) : QString();
}

// 0x0018 is WM_SHOWWINDOW, and its wParam is 1 when the window is being shown and 0 when it is
// being hidden.
constexpr auto kWmShowWindowTrue = "msg 0x0018 1";

}  // namespace

class WindowsHostTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void cleanup();

  void argumentsReachEngineInOrderAsUtf8_data();
  void argumentsReachEngineInOrderAsUtf8();
  void engineProjectComesFromDataFolder();
  void windowHiddenUntilFirstFrame_data();
  void windowHiddenUntilFirstFrame();
  void windowScaledToMonitorDpi_data();
  void windowScaledToMonitorDpi();
  void viewThatCannotStartExitsWithOne_data();
  void viewThatCannotStartExitsWithOne();
  void closingWindowEndsLoopWithZero();
  void pluginsRegisteredInOrderBeforeFirstFrame();
  void windowMessagesReachEngineAndView();
  void darkModeDecision();
  void themeSettingRead_data();
  void themeSettingRead();
  void resourcesCarryProductIdentity();

 private:
  QProcessEnvironment wineEnvironment() const;
  bool runWine(const QStringList& arguments, const QProcessEnvironment& env, int timeoutMs,
               HostRun* run);
  HostRun runHost(const QStringList& arguments, const QMap<QString, QString>& extraEnv = {});
  const HostRun& defaultRun();
  bool setLogPixels(int dpi);

  QString outDir_ = QStringLiteral(NIMO_WINDOWS_OUT_DIR);
  QString wine_;
  QString wineserver_;
  // Holds the Wine prefix and the record files. It is declared before the two processes, so it is
  // destroyed after them and the directory is not removed while they still run.
  std::optional<QTemporaryDir> work_;
  QProcess xvfb_;
  QProcess server_;
  QString display_;
  // The last value that setLogPixels managed to write; cleanup compares it with 96 to see whether
  // the prefix needs resetting.
  int logPixels_ = 96;
  int runCount_ = 0;
  std::optional<HostRun> defaultRun_;
};

void WindowsHostTest::initTestCase() {
  // A missing executable is a failure, while a missing Wine or Xvfb further down only skips. A
  // skip or failure here keeps the test functions from running at all.
  QVERIFY2(QFile::exists(outDir_ + "/zebnimo.exe"),
           qPrintable("zebnimo.exe was not built into " + outDir_));

  wine_ = QStandardPaths::findExecutable("wine");
  wineserver_ = QStandardPaths::findExecutable("wineserver");
  const QString xvfb = QStandardPaths::findExecutable("Xvfb");
  if (wine_.isEmpty() || wineserver_.isEmpty()) {
    QSKIP("Wine cannot start: wine/wineserver are not installed (packages wine, wine64)");
  }
  if (xvfb.isEmpty()) QSKIP("Wine cannot start: Xvfb is not installed (package xvfb)");

  work_.emplace();
  QVERIFY(work_->isValid());

  // -displayfd picks a free display and reports it once it accepts connections.
  xvfb_.start(xvfb, {"-displayfd", "1", "-screen", "0", "2560x1600x24", "-nolisten", "tcp"});
  QByteArray number;
  // The number can arrive in pieces, so only the newline proves that it is complete. Output is
  // read before the state is checked, so that what a dying Xvfb wrote last still counts. The steps
  // of 100 ms add up to a limit of about 15 seconds.
  for (int waited = 0; waited < 15000 && !number.contains('\n'); waited += 100) {
    xvfb_.waitForReadyRead(100);
    number += xvfb_.readAllStandardOutput();
    if (xvfb_.state() == QProcess::NotRunning) break;
  }
  if (!number.contains('\n')) {
    QSKIP(qPrintable("Wine cannot start: Xvfb did not start: " +
                     QString::fromLocal8Bit(xvfb_.readAllStandardError())));
  }
  // "99\n" becomes ":99". This has to be set before the first call of wineEnvironment, which
  // copies it into DISPLAY.
  display_ = ":" + QString::fromLatin1(number.trimmed());

  // One persistent server for the whole run keeps each start of the host short.
  server_.setProcessEnvironment(wineEnvironment());
  // -f keeps the server in the foreground, so it stays a child whose state cleanupTestCase can
  // check; -p keeps it alive when no Wine program is running.
  server_.start(wineserver_, {"-f", "-p"});
  server_.waitForStarted();

  HostRun boot;
  // Creating a prefix from nothing is slow, hence the four minutes. The exit code alone is not
  // enough, so the windows directory must exist as well.
  const bool booted = runWine({"wineboot", "-i"}, wineEnvironment(), 240000, &boot);
  if (!booted || boot.exitCode != 0 ||
      !QFileInfo::exists(work_->path() + "/prefix/drive_c/windows")) {
    QSKIP(qPrintable("Wine cannot start: wineboot failed: " + boot.output.left(2000)));
  }
  // By now Wine has proved that it works, so trouble here is a failure and no longer a skip. It
  // also makes the registry agree with the initial value of logPixels_.
  QVERIFY(setLogPixels(96));
}

void WindowsHostTest::cleanupTestCase() {
  // The state checks make this work after a setup that stopped early. Wine is stopped before the
  // display that its programs draw on.
  if (server_.state() != QProcess::NotRunning) {
    QProcess kill;
    // wineserver -k ends the server of the prefix named in the environment. Without this line it
    // would aim at the user's own prefix.
    kill.setProcessEnvironment(wineEnvironment());
    kill.start(wineserver_, {"-k"});
    kill.waitForFinished(10000);
    if (!server_.waitForFinished(10000)) server_.kill();
  }
  if (xvfb_.state() != QProcess::NotRunning) {
    xvfb_.terminate();
    if (!xvfb_.waitForFinished(5000)) xvfb_.kill();
  }
}

void WindowsHostTest::cleanup() {
  // This runs after each data row, even one that failed halfway, so a scaled DPI does not leak
  // into later runs. If the reset fails, logPixels_ keeps its old value and the next cleanup tries
  // again.
  if (logPixels_ != 96) setLogPixels(96);
}

QProcessEnvironment WindowsHostTest::wineEnvironment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("WINEPREFIX", work_->path() + "/prefix");
  env.insert("WINEARCH", "win64");
  env.insert("WINEDEBUG", "-all");
  env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");  // no Mono/Gecko prompts
  env.insert("DISPLAY", display_);
  // Leaves the X display set above as the one to use, even when the tests are started from a
  // Wayland session.
  env.remove("WAYLAND_DISPLAY");
  // Wine turns the Unix argv into UTF-16 through the locale's charset.
  env.insert("LC_ALL", "C.UTF-8");
  // Drops test switches inherited from the caller's shell, which would change what the engine
  // does. runHost adds its own afterwards. keys() returns a separate list, so removing entries
  // inside the loop is fine.
  for (const QString& key : env.keys()) {
    if (key.startsWith("NIMO_TEST_")) env.remove(key);
  }
  return env;
}

bool WindowsHostTest::runWine(const QStringList& arguments, const QProcessEnvironment& env,
                              int timeoutMs, HostRun* run) {
  QProcess process;
  process.setProcessEnvironment(env);
  // The executables are passed by bare name, such as "zebnimo.exe", and are found through this
  // directory.
  process.setWorkingDirectory(outDir_);
  // Error text lands in the same output, so the messages for a failed wineboot or reg can show it.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(wine_, arguments);
  run->finished = process.waitForFinished(timeoutMs);
  if (!run->finished) {
    // The second wait lets the killed process be collected, so that its output and exit status can
    // be read below.
    process.kill();
    process.waitForFinished(5000);
  }
  run->output = QString::fromUtf8(process.readAll());
  // A process that crashed or was killed has no meaningful exit code; -1 keeps it from passing as
  // 0 or as the expected 1.
  run->exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return run->finished;
}

HostRun WindowsHostTest::runHost(const QStringList& arguments,
                                 const QMap<QString, QString>& extraEnv) {
  // The counter gives each run its own file, so lines from an earlier run cannot mix in. The Unix
  // path is kept for reading the file back; the host gets a converted copy, for example
  // /tmp/x/record-1.txt as Z:\tmp\x\record-1.txt.
  const QString record = QStringLiteral("%1/record-%2.txt").arg(work_->path()).arg(++runCount_);
  QProcessEnvironment env = wineEnvironment();
  // Z: is the prefix's drive for the Unix root.
  env.insert("NIMO_TEST_RECORD", "Z:" + QString(record).replace('/', '\\'));
  // Added last, so a test's own settings win over the ones above.
  for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it) env.insert(it.key(), it.value());

  HostRun run;
  runWine(QStringList{"zebnimo.exe"} + arguments, env, 30000, &run);
  QFile file(record);
  // If the host never wrote a record, the list stays empty and the tests fail on the lines they
  // look for.
  if (file.open(QIODevice::ReadOnly)) {
    run.records = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  return run;
}

// Starts the host on the first call and returns the same result from then on. A failed run is kept
// too, so each test that uses it fails without waiting for another timeout. Callers must not
// depend on a fresh start.
const HostRun& WindowsHostTest::defaultRun() {
  if (!defaultRun_) defaultRun_ = runHost({});
  return *defaultRun_;
}

bool WindowsHostTest::setLogPixels(int dpi) {
  // Wine's reg now and then fails without a word while the prefix is busy; try again.
  HostRun run;
  // Up to four attempts, with half a second before each one after the first.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt) QTest::qWait(500);
    run = HostRun();
    runWine({"reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
             "/d", QString::number(dpi), "/f"},
            wineEnvironment(), 30000, &run);
    if (run.exitCode == 0) {
      // Stored only after a successful write, so that cleanup does not believe a change that never
      // reached the registry.
      logPixels_ = dpi;
      return true;
    }
  }
  qWarning("setting LogPixels failed: %s", qPrintable(run.output));
  return false;
}

void WindowsHostTest::argumentsReachEngineInOrderAsUtf8_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::newRow("none") << QStringList{};
  QTest::newRow("ascii, with spaces and quotes")
      << QStringList{"--open", "C:\\Media\\a b.mkv", "say \"hi\"", "last"};
  QTest::newRow("non-ascii, empty, outside the BMP")
      << QStringList{"ñandú", "", "日本", "\U0001F3AC", "Ωmega"};
}

void WindowsHostTest::argumentsReachEngineInOrderAsUtf8() {
  QFETCH(QStringList, arguments);
  const HostRun run = runHost(arguments);
  QVERIFY2(run.finished, "the host did not end");
  QCOMPARE(run.exitCode, 0);

  // The count leaves out the program name, so the run without arguments expects "argc 0".
  QCOMPARE(run.first("argc "), QStringLiteral("argc %1").arg(arguments.size()));
  const QStringList received = run.withPrefix("arg ");
  // Checked before the loop, which indexes received by the position in arguments.
  QCOMPARE(received.size(), arguments.size());
  for (int i = 0; i < arguments.size(); ++i) {
    const QByteArray utf8 = arguments[i].toUtf8();
    // Hex keeps spaces, quotes and non-ASCII bytes from disturbing the line format. "last" at
    // index 3 is expected as "arg 3 6c617374", and an empty argument as "-" so that the field is
    // still there.
    const QString hex = utf8.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(utf8.toHex());
    QCOMPARE(received[i], QStringLiteral("arg %1 %2").arg(i).arg(hex));
  }
}

void WindowsHostTest::engineProjectComesFromDataFolder() {
  const HostRun& run = defaultRun();
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(run.first("struct_size_ok"), QStringLiteral("struct_size_ok 1"));
  QCOMPARE(run.first("assets "), QStringLiteral("assets data\\assets"));
  QCOMPARE(run.first("icu "), QStringLiteral("icu data\\icudtl.dat"));
  QCOMPARE(run.first("module "), QStringLiteral("module data\\app.so"));
  QCOMPARE(run.first("entrypoint "), QStringLiteral("entrypoint []"));

  // The view is created at the client size and embedded to fill it.
  const QString before = run.first("before_callback ");
  const QStringList client = field(before, "client").split(',');
  // Guards client[1] below: a missing line or field splits into a single empty part and fails
  // here.
  QCOMPARE(client.size(), 2);
  QCOMPARE(run.first("create "), QStringLiteral("create %1 %2").arg(client[0], client[1]));
  const QString view = run.first("before_callback_view ");
  QCOMPARE(field(view, "parent_is_top"), QStringLiteral("1"));
  QCOMPARE(field(view, "view"), QStringLiteral("0,0,%1,%2").arg(client[0], client[1]));
}

void WindowsHostTest::windowHiddenUntilFirstFrame_data() {
  QTest::addColumn<bool>("earlyFrame");
  QTest::newRow("frame after the callback is set") << false;
  // Only the forced redraw can then produce the frame that shows the window.
  QTest::newRow("first frame before the callback is set") << true;
}

void WindowsHostTest::windowHiddenUntilFirstFrame() {
  QFETCH(bool, earlyFrame);
  QMap<QString, QString> env;
  if (earlyFrame) env.insert("NIMO_TEST_EARLY_FRAME", "1");
  const HostRun run = runHost({}, env);
  QVERIFY2(run.finished, "the host did not end");
  // Checked before the exit code, so a window that never appeared is reported as such.
  QVERIFY2(run.indexOf("watchdog") < 0, "the window was never shown");
  QCOMPARE(run.exitCode, 0);

  const int before = run.indexOf("before_callback ");
  const int after = run.indexOf("after_callback ");
  // Both positions must be valid before they are used as indexes in the next two checks.
  QVERIFY(before >= 0 && after > before);
  QCOMPARE(field(run.records[before], "visible"), QStringLiteral("0"));
  QCOMPARE(field(run.records[after], "visible"), QStringLiteral("1"));

  // Not even briefly shown before: the first WM_SHOWWINDOW(TRUE) is inside the callback.
  const int shown = run.indexOf(kWmShowWindowTrue);
  // Being between the two lines proves that the window was shown by the callback itself. On
  // failure the whole record is printed, since the order of the lines is what matters.
  QVERIFY2(shown > before && shown < after, qPrintable(run.records.join('\n')));
  if (earlyFrame) {
    // Confirms that the scenario really happened: the first frame came while no callback was set.
    // The redraw must then be requested after the callback is in place, or its frame would be
    // missed as well.
    QCOMPARE(run.first("frame 1 "), QStringLiteral("frame 1 callback=0"));
    QVERIFY(run.indexOf("force_redraw") > run.indexOf("set_frame_callback"));
  }
}

void WindowsHostTest::windowScaledToMonitorDpi_data() {
  QTest::addColumn<int>("dpi");
  QTest::addColumn<QString>("rect");
  QTest::newRow("96 dpi") << 96 << "10,10,1280,720";
  // The scale is dpi / 96, here 1.25: 1280 x 720 becomes 1600 x 900, and the origin 10 becomes
  // 12.5, of which 12 is expected. At 144 dpi the factor is 1.5, which gives whole numbers
  // throughout.
  QTest::newRow("120 dpi") << 120 << "12,12,1600,900";
  QTest::newRow("144 dpi") << 144 << "15,15,1920,1080";
}

void WindowsHostTest::windowScaledToMonitorDpi() {
  QFETCH(int, dpi);
  QFETCH(QString, rect);
  // Must come before the host starts, so that the new process sees the changed setting.
  QVERIFY(setLogPixels(dpi));
  const HostRun run = runHost({});
  QVERIFY2(run.finished, "the host did not end");
  QCOMPARE(run.exitCode, 0);
  // The engine's DPI query is what the host must scale by.
  QCOMPARE(run.first("dpi "), QStringLiteral("dpi %1 monitor=1").arg(dpi));
  QCOMPARE(field(run.first("before_callback "), "rect"), rect);
  // The same rectangle after the callback shows that making the window visible neither moves nor
  // resizes it.
  QCOMPARE(field(run.first("after_callback "), "rect"), rect);
}

void WindowsHostTest::viewThatCannotStartExitsWithOne_data() {
  QTest::addColumn<QString>("failure");
  QTest::addColumn<bool>("controllerMade");
  QTest::newRow("no controller") << "controller" << false;
  QTest::newRow("controller without engine") << "engine" << true;
  QTest::newRow("controller without view") << "view" << true;
}

void WindowsHostTest::viewThatCannotStartExitsWithOne() {
  QFETCH(QString, failure);
  QFETCH(bool, controllerMade);
  const HostRun run = runHost({"arg"}, {{"NIMO_TEST_FAIL", failure}});
  QVERIFY2(run.finished, "the host did not end");
  QCOMPARE(run.exitCode, 1);
  // Makes sure that the requested failure caused the exit, and not some other error that also ends
  // with 1.
  QCOMPARE(run.first("failed "), "failed " + failure);
  // Start-up has to stop before the window is shown, a plugin is registered or a frame callback is
  // set.
  QCOMPARE(run.indexOf(kWmShowWindowTrue), -1);
  QCOMPARE(run.indexOf("register "), -1);
  QCOMPARE(run.indexOf("set_frame_callback"), -1);
  // A controller that was made is still released on the way out.
  QCOMPARE(run.withPrefix("destroy "),
           controllerMade ? QStringList{"destroy visible=0"} : QStringList{});
}

void WindowsHostTest::closingWindowEndsLoopWithZero() {
  const HostRun& run = defaultRun();
  QVERIFY2(run.finished, "the host did not end after WM_CLOSE");
  QCOMPARE(run.exitCode, 0);
  const int posted = run.indexOf("close_posted");
  // 0x0010 is WM_CLOSE and 0x0002 is WM_DESTROY. Each search starts at the previous hit, so an
  // earlier message of the same kind is not mistaken for the one that belongs to this close.
  const int close = run.indexOf("msg 0x0010", posted);
  const int destroyMessage = run.indexOf("msg 0x0002", close);
  const int destroyed = run.indexOf("destroy ");
  QVERIFY2(posted >= 0 && close > posted && destroyMessage > close && destroyed > destroyMessage,
           qPrintable(run.records.join('\n')));
  // The engine goes at WM_DESTROY, and nothing is offered to it after that.
  QCOMPARE(destroyed, run.records.size() - 1);
}

void WindowsHostTest::pluginsRegisteredInOrderBeforeFirstFrame() {
  const HostRun& run = defaultRun();
  QCOMPARE(run.exitCode, 0);
  const QStringList expected{"app_links", "script_engine", "media_libs", "video_output",  "screen",
                             "tray",      "url_opener",    "volume",     "window_manager"};
  QStringList registered;
  for (const QString& name : expected) {
    // Both placeholders take the same name, as in "register tray registrar=tray", so a plugin that
    // was handed another plugin's registrar is caught.
    registered << QStringLiteral("register %1 registrar=%1").arg(name);
  }
  // Comparing whole lists also catches a plugin that is missing, extra, registered twice or out of
  // order.
  QCOMPARE(run.withPrefix("register "), registered);
  const int last = run.records.lastIndexOf(registered.last());
  // If no frame was recorded, indexOf gives -1 and the check fails, so it cannot pass on an empty
  // record.
  QVERIFY(last < run.indexOf("frame "));
  QVERIFY(last < run.indexOf("set_frame_callback"));
}

void WindowsHostTest::windowMessagesReachEngineAndView() {
  const HostRun& run = defaultRun();
  QCOMPARE(run.exitCode, 0);
  // A message the engine answers returns its result; one it declines gets the default.
  QCOMPARE(run.first("answered "), QStringLiteral("answered 4660"));
  QCOMPARE(run.first("declined "), QStringLiteral("declined 0"));
  // The reload must be the second line after the send, with exactly one line between them. If both
  // lines are missing, -1 is compared with 1 and the test still fails.
  QCOMPARE(run.indexOf("reload_fonts 1"), run.indexOf("fontchange_sent") + 2);

  const QString resized = run.first("resized ");
  // section(',', 2) keeps everything from the third part on, so "X,Y,1000,700" gives "1000,700"
  // and the position is left out of the check.
  QCOMPARE(field(resized, "rect").section(',', 2), QStringLiteral("1000,700"));
  const QString client = field(resized, "client");
  QCOMPARE(field(run.first("resized_view "), "view"),
           "0,0," + client);  // the view follows WM_SIZE

  // Here the position counts too: all four numbers have to match.
  QCOMPARE(field(run.first("dpichanged "), "rect"), QStringLiteral("100,60,1111,777"));
}

void WindowsHostTest::darkModeDecision() {
  HostRun run;
  // Only 0 means dark. 2 and the largest 32-bit value check that other numbers count as light, not
  // just 1.
  runWine({"theme_probe.exe", "0", "1", "2", "4294967295"}, wineEnvironment(), 30000, &run);
  QCOMPARE(run.exitCode, 0);
  // The probe's lines end in "\r\n" under Wine, so a "\r" remains after splitting and would break
  // the comparison.
  const QStringList lines = run.output.split('\n', Qt::SkipEmptyParts).replaceInStrings("\r", "");
  // Takes only the "decide" lines. The "read" line after them depends on the registry, which
  // themeSettingRead covers.
  QCOMPARE(lines.mid(0, 4), (QStringList{"decide 0 dark", "decide 1 light", "decide 2 light",
                                         "decide 4294967295 light"}));
}

void WindowsHostTest::themeSettingRead_data() {
  QTest::addColumn<QStringList>("value");  // type and data for reg add; empty: no value
  QTest::addColumn<QString>("read");
  QTest::newRow("dark") << QStringList{"REG_DWORD", "0"} << "read 0";
  QTest::newRow("light") << QStringList{"REG_DWORD", "1"} << "read 1";
  QTest::newRow("absent") << QStringList{} << "read none";
  // Has the same data as the dark row but another type, so it shows that the type is checked and
  // the text "0" is not taken for a number.
  QTest::newRow("not a DWORD") << QStringList{"REG_SZ", "0"} << "read none";
}

void WindowsHostTest::themeSettingRead() {
  QFETCH(QStringList, value);
  QFETCH(QString, read);
  const QString key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  HostRun reg;
  // Rows share one prefix, so the value left by the row before has to be removed for "absent" to
  // hold.
  if (value.isEmpty()) {
    runWine({"reg", "delete", key, "/v", "AppsUseLightTheme", "/f"}, wineEnvironment(), 30000,
            &reg);  // fails harmlessly when already absent
  } else {
    runWine({"reg", "add", key, "/v", "AppsUseLightTheme", "/t", value[0], "/d", value[1], "/f"},
            wineEnvironment(), 30000, &reg);
    QCOMPARE(reg.exitCode, 0);
  }
  HostRun run;
  runWine({"theme_probe.exe"}, wineEnvironment(), 30000, &run);
  QCOMPARE(run.exitCode, 0);
  // Without arguments the probe prints no "decide" lines, so the whole output is the one "read"
  // line; trimming removes its line ending.
  QCOMPARE(run.output.trimmed(), read);
}

// The module files its settings under CompanyName\ProductName and restarts
// the program by file name, so these resources must stay as they are.
void WindowsHostTest::resourcesCarryProductIdentity() {
  QProcess windres;
  // Reads the resources back out of the finished executable, so the test covers what was really
  // linked in and needs no Wine for it.
  windres.start(QStringLiteral(NIMO_WINDRES), {"-i", outDir_ + "/zebnimo.exe", "-O", "rc"});
  QVERIFY(windres.waitForFinished(30000));
  QCOMPARE(windres.exitCode(), 0);
  const QString rc = QString::fromUtf8(windres.readAllStandardOutput());
  // These are fragments of the text windres prints, where quotes inside the manifest string are
  // doubled. The version has two forms that must change together: 0.1.2+12 in the strings and 0,
  // 1, 2, 12 in the numeric fields.
  const QStringList expected{
      "101 14 /* RT_GROUP_ICON */",
      "FILEVERSION 0, 1, 2, 12",
      "PRODUCTVERSION 0, 1, 2, 12",
      "FILETYPE 0x1",
      "BLOCK \"040904e4\"",
      "VALUE \"CompanyName\", \"Vorlanex\"",
      "VALUE \"FileDescription\", \"ZEB Nimo\"",
      "VALUE \"FileVersion\", \"0.1.2+12\"",
      "VALUE \"InternalName\", \"zebnimo\"",
      "VALUE \"OriginalFilename\", \"zebnimo.exe\"",
      "VALUE \"ProductName\", \"ZEB Nimo\"",
      "VALUE \"ProductVersion\", \"0.1.2+12\"",
      "VALUE \"Translation\", 0x409, 1252",
      "1 24 /* RT_MANIFEST */",
      "level=\"\"asInvoker\"\" uiAccess=\"\"false\"\"",
      ">PerMonitorV2</dpiAwareness>",
      "<supportedOS Id=\"\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"\"/>",
  };
  // Each entry is searched for in the whole text, so their order does not matter; the first one
  // missing is named and ends the test.
  for (const QString& entry : expected) {
    QVERIFY2(rc.contains(entry), qPrintable("missing: " + entry));
  }
}

// The test program itself opens no window, so it can start without a display; only the Wine
// processes use the one from Xvfb.
QTEST_GUILESS_MAIN(WindowsHostTest)
#include "tst_windows_host.moc"
