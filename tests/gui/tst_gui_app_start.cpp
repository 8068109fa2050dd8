// Starts the real program on the X server and looks at its window.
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

// The largest window of that title in the X tree (Qt keeps small helper windows too).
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

}  // namespace

class TestAppStart : public QObject {
  Q_OBJECT
 private slots:
  void windowAppearsWithTheFrame() {
    QTemporaryDir home;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    env.insert("QT_QPA_PLATFORM", "xcb");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    const QString install = qEnvironmentVariable("ZEB_INSTALL_DIR");
    app.setWorkingDirectory(install);
    app.start(install + "/zebnimo", {"--some-argument"});
    QVERIFY(app.waitForStarted());

    WindowGeometry g;
    for (int i = 0; i < 100 && !g.found; ++i) {
      QTest::qWait(100);
      g = findWindow(QStringLiteral("ZEB Nimo"));
    }
    QVERIFY2(g.found, "no window titled ZEB Nimo");
    QCOMPARE(g.width, 1280);
    QCOMPARE(g.height, 720);

    // Boot ends in the frame: black title bar over the page background.
    bool frame = false;
    QImage shot;
    for (int i = 0; i < 50 && !frame; ++i) {
      QTest::qWait(200);
      shot = screenshot(home.path());
      if (shot.isNull()) continue;
      const QColor bar = shot.pixelColor(g.x + g.width / 2, g.y + 18);
      const QColor page = shot.pixelColor(g.x + g.width / 2, g.y + g.height / 2);
      frame = bar == QColor(0, 0, 0) && page == QColor(0x0B, 0x0D, 0x10);
    }
    QVERIFY2(!shot.isNull(), "no screenshot");
    QVERIFY2(frame, "the frame did not appear");
    QCOMPARE(shot.pixelColor(g.x + g.width / 2, g.y + 40), QColor(0x0B, 0x0D, 0x10));

    app.terminate();
    app.waitForFinished(5000);
    const QString output = QString::fromUtf8(app.readAll());
    QVERIFY2(!output.contains("[boot]"), qPrintable(output));
  }
};

QTEST_GUILESS_MAIN(TestAppStart)
#include "tst_gui_app_start.moc"
