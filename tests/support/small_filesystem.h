// A small tmpfs to fill up, mounted in a mount namespace private to the test
// process (root only), so nothing outside the test sees it.
//
//   int main(...) { zeb::test::enterPrivateMountNamespace(); QCoreApplication app(...); ... }
//   SmallFilesystem fs;
//   if (!fs.ok()) QSKIP(qPrintable(fs.error()));
//   QVERIFY(fs.fill(4096));  // one page left free
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace zeb::test {

// Moves the process into a mount namespace of its own. Call first thing in
// main, before any thread exists; false when the system refuses (not root).
bool enterPrivateMountNamespace();

class SmallFilesystem {
 public:
  explicit SmallFilesystem(qint64 bytes = 256 * 1024);
  ~SmallFilesystem();
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  bool ok() const { return mounted_; }
  QString error() const { return error_; }
  QString path() const { return dir_.path(); }

  // Fills the file system with a filler file until only `freeBytes` (whole
  // pages) are left.
  bool fill(qint64 freeBytes);
  // Removes the filler.
  void release();

 private:
  QString fillerPath() const { return dir_.path() + QStringLiteral("/.filler"); }
  QTemporaryDir dir_;
  bool mounted_ = false;
  QString error_;
};

}  // namespace zeb::test
