// Log lines go out as "[Tag] message" through a logging category per subsystem
// ("zeb.script", "zeb.downloads", …), so QT_LOGGING_RULES can filter them:
//   QT_LOGGING_RULES="zeb.*.debug=false;zeb.party.debug=true"
// logLine is the everyday line (debug level); logWarning is for something that
// failed and was handled; logError for what the user loses (data, a feature).
#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>

namespace zeb {

// The subsystem a tag belongs to; unknown tags land in "zeb.app".
const QLoggingCategory& logCategory(const char* tag);

void logLine(const char* tag, const QString& message);
void logWarning(const char* tag, const QString& message);
void logError(const char* tag, const QString& message);

// The text of an exception caught as std::exception_ptr or std::exception.
QString errorText(const std::exception& e);
QString errorText(std::exception_ptr e);

}  // namespace zeb
