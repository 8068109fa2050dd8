// The real program on the X server, for tests that draw: start it in a
// private home, find its main window, take screenshots.
#pragma once

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace zeb::test {

struct WindowGeometry {
  bool found = false;
  int x = 0, y = 0, width = 0, height = 0;
};

// Starts $ZEB_INSTALL_DIR/zebnimo with HOME and the XDG folders under `home`.
void startProgram(QProcess& app, const QString& home, const QStringList& args = {});

// The largest window of that title in the X tree (Qt keeps small helper
// windows of the same title too).
WindowGeometry findWindow(const QString& title);

// The whole screen, written into `dir`.
QImage screenshot(const QString& dir);

// Waits for the main window and for the frame (black title bar over the page
// background); false when either does not come.
bool waitForFrame(const QString& dir, WindowGeometry& g, QImage& shot);

}  // namespace zeb::test
