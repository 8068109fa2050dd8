// Collects the log lines written while it exists (the debug output still
// gets them). Captures nest: the innermost one collects.
//
//   LogCapture log;
//   runTask(boot.boot());
//   QVERIFY(log.contains("[boot] No se pudo cargar libmpv"));
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace zeb::test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const QStringList& lines() const { return lines_; }
  // Whether a line contains `part`, and how many do.
  bool contains(const QString& part) const { return count(part) > 0; }
  int count(const QString& part) const;
  void clear() { lines_.clear(); }
  QString text() const { return lines_.join(QLatin1Char('\n')); }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

  QStringList lines_;
  LogCapture* outer_;
  QtMessageHandler previous_;
};

}  // namespace zeb::test
