// Log lines go to the debug output as "[Tag] message".
#pragma once

#include <QString>

#include <exception>

namespace zeb {

void logLine(const char* tag, const QString& message);

// The text of an exception caught as std::exception_ptr or std::exception.
QString errorText(const std::exception& e);
QString errorText(std::exception_ptr e);

}  // namespace zeb
