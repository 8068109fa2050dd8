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

// A private copy of the installation folder ($ZEB_INSTALL_DIR) in `dir`:
// the program's exit ends every other process of the same user running the
// same executable file, so a program under test never runs the build's own.
// Its program and module are the build's hooked ones (the installed ones
// carry no test or benchmark hook). Files are hard links where the file
// system allows, copies otherwise. A copy already in `dir` is used as it is.
// Returns the copy's executable, or an empty text when the copy failed.
QString privateInstall(const QString& dir);

// Starts a private copy of $ZEB_INSTALL_DIR/zebnimo, made in `home/install`,
// with HOME and the XDG folders under `home`.
void startProgram(QProcess& app, const QString& home, const QStringList& args = {});

// startProgram with the address sanitizer's runtime preloaded into the
// program alone when $ZEB_TEST_ASAN_RUNTIME names it (a build with the
// sanitizer has it linked in), and leaks not reported unless ASAN_OPTIONS
// says otherwise: Qt's singletons stay allocated at exit.
void startSanitizedProgram(QProcess& app, const QString& home);

// From a program's output so far: the address or undefined behaviour
// sanitizer's report, else the output's end.
QString sanitizerReport(const QString& output);

// The largest window of that title in the X tree (Qt keeps small helper
// windows of the same title too).
WindowGeometry findWindow(const QString& title);

// The whole screen, written into `dir`.
QImage screenshot(const QString& dir);

// Waits for the main window and for the frame (black title bar over the page
// background); false when either does not come.
bool waitForFrame(const QString& dir, WindowGeometry& g, QImage& shot);

}  // namespace zeb::test
