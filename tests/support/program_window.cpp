/*
 * Runs the program from a copy of the installation inside the test's home and watches its window
 * from outside with X command-line tools. Starting it makes or reuses that copy and sets up the
 * child's environment. The window is then found by title in the xwininfo tree, and screenshots of
 * the root window are sampled at positions taken from its geometry until a drawn frame shows.
 */
#include "support/program_window.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

#include <filesystem>
#include <utility>

namespace zeb::test {

QString privateInstall(const QString& dir) {
  namespace fs = std::filesystem;
  // A second start in the same home runs the copy the first one made.
  const QString exe = dir + QStringLiteral("/zebnimo");
  if (QFileInfo(exe).isExecutable()) return exe;
  const fs::path from = QFile::encodeName(qEnvironmentVariable("ZEB_INSTALL_DIR")).constData();
  const fs::path to = QFile::encodeName(dir).constData();
  const auto links = fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                     fs::copy_options::skip_existing;
  std::error_code e;
  // Hard links avoid duplicating the data; they cannot cross file systems, which is when the plain
  // copy below takes over.
  fs::copy(from, to, links | fs::copy_options::create_hard_links, e);
  if (e) {
    // Another file system: copies (what was linked stays).
    e.clear();
    fs::copy(from, to, links, e);
    if (e) return {};
  }
  // The program and module built with the test and benchmark hooks take the
  // place of the installed ones, which have none.
  const std::pair<const char*, const char*> hooked[] = {{ZEB_HOOKED_PROGRAM, "zebnimo"},
                                                        {ZEB_HOOKED_MODULE, "data/app.so"}};
  for (const auto& [built, inCopy] : hooked) {
    const fs::path target = to / inCopy;
    // The name is removed first because neither the link nor the copy replaces an existing file.
    // Removing it also leaves the installed file intact, as the entry may be a hard link to it.
    fs::remove(target, e);
    fs::create_hard_link(built, target, e);
    if (e) {
      e.clear();
      fs::copy_file(built, target, e);
      if (e) return {};
    }
  }
  return QFileInfo(exe).isExecutable() ? exe : QString();
}

void startProgram(QProcess& app, const QString& home, const QStringList& args) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  env.insert("XDG_CONFIG_HOME", home + "/.config");
  env.insert("XDG_RUNTIME_DIR", home);
  env.insert("QT_QPA_PLATFORM", "xcb");
  // The update check after the first frame goes to a dead loopback proxy,
  // so the program under test never reaches the release host.
  env.insert("https_proxy", "http://127.0.0.1:9");
  env.insert("no_proxy", "127.0.0.1,localhost");
  app.setProcessEnvironment(env);
  // Standard error joins standard output, so one read of the process returns both.
  app.setProcessChannelMode(QProcess::MergedChannels);
  const QString program = privateInstall(home + QStringLiteral("/install"));
  if (program.isEmpty()) qWarning("no private copy of the installation in %s", qPrintable(home));
  app.setWorkingDirectory(QFileInfo(program).path());
  app.start(program, args);
}

// The variables are set on this process because startProgram copies its environment for the child.
// They are removed straight afterwards so that tools started later do not inherit them;
// ASAN_OPTIONS already set by the caller is left alone.
void startSanitizedProgram(QProcess& app, const QString& home) {
  const QByteArray runtime = qgetenv("ZEB_TEST_ASAN_RUNTIME");
  if (!runtime.isEmpty()) qputenv("LD_PRELOAD", runtime);
  const bool options = qEnvironmentVariableIsSet("ASAN_OPTIONS");
  if (!options) qputenv("ASAN_OPTIONS", "detect_leaks=0");
  startProgram(app, home);
  qunsetenv("LD_PRELOAD");
  if (!options) qunsetenv("ASAN_OPTIONS");
}

// Cuts the useful part out of the output, at most 6000 characters from the first AddressSanitizer
// error, or failing that from the first "runtime error:". With neither marker it gives the last
// 3000 characters.
QString sanitizerReport(const QString& output) {
  qsizetype at = output.indexOf(QLatin1String("ERROR: AddressSanitizer"));
  if (at < 0) at = output.indexOf(QLatin1String("runtime error:"));
  return (at >= 0 ? output.mid(at) : output.right(3000)).left(6000);
}

WindowGeometry findWindow(const QString& title) {
  QProcess p;
  p.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
  p.waitForFinished(5000);
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  // The first offset pair is relative to the parent window and is skipped; the second is the
  // position on the root. A line ending in 1280x720+0+0 +320+180 gives x 320, y 180, width 1280
  // and height 720.
  const QRegularExpression re(
      QStringLiteral(
          "\"%1\": \\(.*\\)\\s+(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)")
          .arg(QRegularExpression::escape(title)));
  WindowGeometry best;
  for (auto it = re.globalMatch(out); it.hasNext();) {
    const auto m = it.next();
    const int w = m.captured(1).toInt(), h = m.captured(2).toInt();
    // Several windows can carry the title, so the one with the largest area wins.
    if (w * h > best.width * best.height)
      best = {true, m.captured(3).toInt(), m.captured(4).toInt(), w, h};
  }
  if (best.width < 100) best.found = false;
  return best;
}

QImage screenshot(const QString& dir) {
  const QString file = dir + QStringLiteral("/shot.png");
  QProcess::execute(QStringLiteral("import"), {"-window", "root", file});
  return QImage(file);
}

bool waitForFrame(const QString& dir, WindowGeometry& g, QImage& shot) {
  // Up to 100 tries 100 ms apart, skipped when the caller passes a window already found.
  for (int i = 0; i < 100 && !g.found; ++i) {
    QTest::qWait(100);
    g = findWindow(QStringLiteral("ZEB Nimo"));
  }
  if (!g.found) return false;
  const int mid = g.x + g.width / 2;
  for (int i = 0; i < 50; ++i) {
    QTest::qWait(200);
    shot = screenshot(dir);
    // The title bar, sampled 18 px below the window's top at mid-width, must be pure black; an
    // unreadable screenshot just costs one try.
    if (shot.isNull() || shot.pixelColor(mid, g.y + 18) != QColor(0, 0, 0)) continue;
    // The launcher's sidebar, dark but not black, fills the left below the title bar.
    const QColor side = shot.pixelColor(g.x + 8, g.y + g.height / 2);
    // A sidebar pixel of (20, 20, 24) passes, while (0, 0, 0) means nothing is drawn there yet and
    // (60, 60, 60) is too light.
    if (side != QColor(0, 0, 0) && side.red() < 48 && side.green() < 48 && side.blue() < 48)
      return true;
  }
  return false;
}

}  // namespace zeb::test
