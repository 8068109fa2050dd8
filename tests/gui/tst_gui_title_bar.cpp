// The real program's own title bar on the X server: 36 px of black over the
// page, four window buttons at the right end, the close cell turning red
// under the pointer.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct WindowGeometry {
  bool found = false;
  int x = 0, y = 0, width = 0, height = 0;
};

WindowGeometry findWindow(const QString& title) {
  QProcess p;
  p.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
  p.waitForFinished(5000);
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  const QRegularExpression re(QStringLiteral("\"%1\": \\(.*\\)\\s+(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)")
                                  .arg(QRegularExpression::escape(title)));
  WindowGeometry best;
  for (auto it = re.globalMatch(out); it.hasNext();) {
    const auto m = it.next();
    const int w = m.captured(1).toInt(), h = m.captured(2).toInt();
    if (w * h > best.width * best.height) best = {true, m.captured(3).toInt(), m.captured(4).toInt(), w, h};
  }
  if (best.width < 100) best.found = false;
  return best;
}

QImage screenshot(const QString& dir) {
  const QString file = dir + QStringLiteral("/shot.png");
  QProcess::execute(QStringLiteral("import"), {"-window", "root", file});
  return QImage(file);
}

bool whiteish(const QColor& c) { return c.red() > 150 && c.green() > 150 && c.blue() > 150; }

// Columns (relative to `left`) of the bar holding icon pixels.
int whitePixels(const QImage& shot, int left, int top, int width, int height) {
  int n = 0;
  for (int x = left; x < left + width; ++x)
    for (int y = top; y < top + height; ++y) n += whiteish(shot.pixelColor(x, y)) ? 1 : 0;
  return n;
}

void startApp(QProcess& app, const QString& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  env.insert("XDG_CONFIG_HOME", home + "/.config");
  env.insert("XDG_RUNTIME_DIR", home);
  env.insert("QT_QPA_PLATFORM", "xcb");
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::MergedChannels);
  const QString install = qEnvironmentVariable("ZEB_INSTALL_DIR");
  app.setWorkingDirectory(install);
  app.start(install + "/zebnimo", QStringList());
}

// Waits for the window and for the frame (black bar over the page).
bool waitForFrame(const QString& home, WindowGeometry& g, QImage& shot) {
  for (int i = 0; i < 100 && !g.found; ++i) {
    QTest::qWait(100);
    g = findWindow(QStringLiteral("ZEB Nimo"));
  }
  if (!g.found) return false;
  const int mid = g.x + g.width / 2;
  for (int i = 0; i < 50; ++i) {
    QTest::qWait(200);
    shot = screenshot(home);
    if (!shot.isNull() && shot.pixelColor(mid, g.y + 18) == QColor(0, 0, 0) &&
        shot.pixelColor(mid, g.y + g.height / 2) == QColor(0x0B, 0x0D, 0x10))
      return true;
  }
  return false;
}

void click(int x, int y) {
  QProcess::execute("xdotool", {"mousemove", QString::number(x), QString::number(y), "click", "1"});
}

}  // namespace

class TestTitleBar : public QObject {
  Q_OBJECT
 private slots:
  void titleBarWithFourButtons() {
    QTemporaryDir home;
    QProcess app;
    startApp(app, home.path());
    QVERIFY(app.waitForStarted());
    WindowGeometry g;
    QImage shot;
    QVERIFY2(waitForFrame(home.path(), g, shot), "the frame did not appear");
    const QColor black(0, 0, 0);
    const int mid = g.x + g.width / 2;

    // 36 px high: black down to row 35, the page from row 36.
    int height = 0;
    while (height < 100 && shot.pixelColor(mid, g.y + height) == black) ++height;
    QCOMPARE(height, 36);

    // Four 46 px cells at the right end, each with a white icon; nothing
    // white in the strip just left of them.
    const int right = g.x + g.width;
    for (int cell = 0; cell < 4; ++cell)
      QVERIFY2(whitePixels(shot, right - 46 * (4 - cell), g.y, 46, 36) > 5, qPrintable(QString("button %1").arg(cell)));
    QCOMPARE(whitePixels(shot, right - 46 * 4 - 60, g.y, 60, 36), 0);

    // Hovering the close button paints its cell 0xE81123.
    QProcess::execute("xdotool", {"mousemove", QString::number(right - 23), QString::number(g.y + 18)});
    bool red = false;
    for (int i = 0; i < 20 && !red; ++i) {
      QTest::qWait(150);
      shot = screenshot(home.path());
      red = shot.pixelColor(right - 44, g.y + 2) == QColor(0xE8, 0x11, 0x23);
    }
    QVERIFY2(red, "the close cell did not turn red");

    // No tray on this X server: the close button must not hide the window
    // away; the program keeps running.
    click(right - 23, g.y + 18);
    QVERIFY2(!app.waitForFinished(1500), app.readAll().constData());
    QVERIFY(findWindow(QStringLiteral("ZEB Nimo")).found);

    app.terminate();
    QVERIFY(app.waitForFinished(5000));
  }

  // With close-to-tray off the close button ends the program with code 0.
  void closeButtonExits() {
    QTemporaryDir home;
    const QString storeDir = home.path() + "/.config/Vorlanex/ZEB Nimo";
    QVERIFY(QDir().mkpath(storeDir));
    QFile store(storeDir + "/store.json");
    QVERIFY(store.open(QIODevice::WriteOnly));
    store.write(R"({"nimo.close_to_tray": false})");
    store.close();

    QProcess app;
    startApp(app, home.path());
    QVERIFY(app.waitForStarted());
    WindowGeometry g;
    QImage shot;
    QVERIFY2(waitForFrame(home.path(), g, shot), "the frame did not appear");
    click(g.x + g.width - 23, g.y + 18);
    QVERIFY2(app.waitForFinished(8000), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
  }
};

QTEST_GUILESS_MAIN(TestTitleBar)
#include "tst_gui_title_bar.moc"
