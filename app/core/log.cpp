/*
 * Routes tagged messages to Qt logging categories. Each logging function looks up the category by
 * its tag, asks whether that level is enabled and only then formats the line. The errorText()
 * overloads turn exceptions into text fit for such lines.
 */
#include "core/log.h"

#include <QDebug>

#include <cstring>

namespace zeb {

namespace {

Q_LOGGING_CATEGORY(lcApp, "zeb.app")
Q_LOGGING_CATEGORY(lcBoot, "zeb.boot")
Q_LOGGING_CATEGORY(lcScript, "zeb.script")
Q_LOGGING_CATEGORY(lcRepo, "zeb.repo")
Q_LOGGING_CATEGORY(lcPlayer, "zeb.player")
Q_LOGGING_CATEGORY(lcDownloads, "zeb.downloads")
Q_LOGGING_CATEGORY(lcParty, "zeb.party")
Q_LOGGING_CATEGORY(lcUpdate, "zeb.update")
Q_LOGGING_CATEGORY(lcStorage, "zeb.storage")
Q_LOGGING_CATEGORY(lcWindow, "zeb.window")
Q_LOGGING_CATEGORY(lcNet, "zeb.net")
Q_LOGGING_CATEGORY(lcLauncher, "zeb.launcher")

struct TagCategory {
  const char* tag;
  // The function that Q_LOGGING_CATEGORY defines, not the category itself, which is therefore
  // created only when first asked for.
  const QLoggingCategory& (*category)();
};

// Tags are the class or screen a line comes from; a prefix match keeps the
// table short ("Party" covers "PartyService" and "PartyRealtime").
const TagCategory kTable[] = {
    {"boot", lcBoot},
    {"main", lcBoot},
    {"JsRuntime", lcScript},
    {"Repo", lcRepo},
    {"Install", lcRepo},
    {"Github", lcRepo},
    {"Discover", lcRepo},
    {"Content", lcRepo},
    {"Details", lcRepo},
    {"Player", lcPlayer},
    {"Video", lcPlayer},
    {"Live", lcPlayer},
    {"WakeLock", lcPlayer},
    {"Download", lcDownloads},
    {"Party", lcParty},
    {"Update", lcUpdate},
    {"Version", lcUpdate},
    {"LocalStorage", lcStorage},
    {"Store", lcStorage},
    {"DesktopWindow", lcWindow},
    {"TitleBar", lcWindow},
    {"Tray", lcWindow},
    {"Proxy", lcNet},
    {"Http", lcNet},
    {"Launcher", lcLauncher},
    {"Home", lcLauncher},
    {"AppNavigator", lcLauncher},
    {"Community", lcLauncher},
};

QString formatted(const char* tag, const QString& message) {
  // Both arguments are filled in by one call, so a "%1" or "%2" inside the message stays as it is.
  return QStringLiteral("[%1] %2").arg(QLatin1String(tag), message);
}

}  // namespace

// Compares case-sensitively, and the first matching row wins, so a longer tag needing its own
// category must stand above its shorter prefix. The tag must be a NUL-terminated string.
const QLoggingCategory& logCategory(const char* tag) {
  for (const TagCategory& row : kTable)
    if (std::strncmp(tag, row.tag, std::strlen(row.tag)) == 0) return row.category();
  return lcApp();
}

void logLine(const char* tag, const QString& message) {
  const QLoggingCategory& category = logCategory(tag);
  // Checked first so that a disabled line costs no formatting.
  if (category.isDebugEnabled())
    QMessageLogger().debug(category).noquote() << formatted(tag, message);
}

void logWarning(const char* tag, const QString& message) {
  const QLoggingCategory& category = logCategory(tag);
  if (category.isWarningEnabled())
    QMessageLogger().warning(category).noquote() << formatted(tag, message);
}

void logError(const char* tag, const QString& message) {
  const QLoggingCategory& category = logCategory(tag);
  if (category.isCriticalEnabled())
    QMessageLogger().critical(category).noquote() << formatted(tag, message);
}

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString errorText(std::exception_ptr e) {
  // A null pointer must be caught here, since rethrowing one is undefined behaviour.
  if (!e) return {};
  try {
    // An exception_ptr cannot be inspected directly; rethrowing it lets the handlers sort it by
    // type.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return errorText(ex);
  } catch (...) {
    // Anything thrown that does not derive from std::exception carries no text to show.
    return QStringLiteral("error desconocido");
  }
}

}  // namespace zeb
