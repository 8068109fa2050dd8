#include "core/log.h"

#include <QDebug>

namespace zeb {

void logLine(const char* tag, const QString& message) {
  qDebug().noquote() << QStringLiteral("[%1] %2").arg(QLatin1String(tag), message);
}

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString errorText(std::exception_ptr e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return errorText(ex);
  } catch (...) {
    return QStringLiteral("error desconocido");
  }
}

}  // namespace zeb
