/*
 * Hooks Qt's process-wide message handler: while a capture exists, a static function appends each
 * message to the current capture and hands it on to the handler found at construction, which the
 * destructor installs again.
 */
#include "support/log_capture.h"

namespace zeb::test {

namespace {
LogCapture* g_current = nullptr;
}

LogCapture::LogCapture()
    : outer_(g_current), previous_(qInstallMessageHandler(&LogCapture::handle)) {
  g_current = this;
}

LogCapture::~LogCapture() {
  g_current = outer_;
  qInstallMessageHandler(previous_);
}

int LogCapture::count(const QString& part) const {
  int n = 0;
  for (const QString& line : lines_) n += line.contains(part) ? 1 : 0;
  return n;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (!g_current) return;
  g_current->lines_.append(message);
  if (g_current->previous_) g_current->previous_(type, context, message);
}

}  // namespace zeb::test
