// The real program's own title bar on the X server: 36 px of black over the
// page, four window buttons at the right end, the close cell turning red
// under the pointer, and the close button ending the program.
#include "support/program_window.h"

#include <QDir>
#include <QImage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

bool whiteish(const QColor& c) { return c.red() > 150 && c.green() > 150 && c.blue() > 150; }

// Columns (relative to `left`) of the bar holding icon pixels.
int whitePixels(const QImage& shot, int left, int top, int width, int height) {
  int n = 0;
  for (int x = left; x < left + width; ++x)
    for (int y = top; y < top + height; ++y) n += whiteish(shot.pixelColor(x, y)) ? 1 : 0;
  return n;
}

void click(int x, int y) {
  QProcess::execute("xdotool", {"mousemove", QString::number(x), QString::number(y), "click", "1"});
}

}  // namespace

using namespace zeb::test;

class TestTitleBar : public QObject {
  Q_OBJECT
 private slots:
  void titleBarWithFourButtons() {
    QTemporaryDir home;
    QProcess app;
    startProgram(app, home.path());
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
      QVERIFY2(whitePixels(shot, right - 46 * (4 - cell), g.y, 46, 36) > 5,
               qPrintable(QString("button %1").arg(cell)));
    QCOMPARE(whitePixels(shot, right - 46 * 4 - 60, g.y, 60, 36), 0);

    // Hovering the close button paints its cell 0xE81123. A loaded machine
    // can miss one motion: the pointer moves in again until the cell turns.
    bool red = false;
    QDeadlineTimer deadline(20000);
    for (int i = 0; !red && !deadline.hasExpired(); ++i) {
      QProcess::execute(
          "xdotool", {"mousemove", QString::number(right - 23 - i % 2), QString::number(g.y + 18)});
      QTest::qWait(200);
      shot = screenshot(home.path());
      red = shot.pixelColor(right - 44, g.y + 2) == QColor(0xE8, 0x11, 0x23);
    }
    QVERIFY2(red, "the close cell did not turn red");

    // No notification area on this X server, so no tray's "Salir": with
    // close-to-tray on (the default) the close button ends the program.
    click(right - 23, g.y + 18);
    QVERIFY2(app.waitForFinished(8000), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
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
    startProgram(app, home.path());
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
