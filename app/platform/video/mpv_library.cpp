#include "platform/video/mpv_library.h"

#include "core/errors.h"

#include <QLibrary>

namespace zeb {

namespace {
QString g_name = QStringLiteral("mpv");
QLibrary* g_lib = nullptr;
}  // namespace

void MpvLibrary::setLibraryName(const QString& name) {
  if (!g_lib) g_name = name;
}

bool MpvLibrary::isLoaded() { return g_lib != nullptr; }

void MpvLibrary::ensureLoaded() {
  if (g_lib) return;
  auto* lib = new QLibrary(g_name, 2);
  if (!lib->load()) {
    // Without a version the plain name may still be found.
    lib->setFileName(g_name);
    if (!lib->load()) {
      const QString reason = lib->errorString();
      delete lib;
      throw Error(QStringLiteral("No se pudo cargar libmpv: %1").arg(reason));
    }
  }
  using ApiVersion = unsigned long (*)();
  auto version = reinterpret_cast<ApiVersion>(lib->resolve("mpv_client_api_version"));
  if (!version || (version() >> 16) < 2) {
    delete lib;
    throw Error(QStringLiteral("No se pudo cargar libmpv: versión no compatible"));
  }
  g_lib = lib;
}

void* MpvLibrary::symbol(const char* name) {
  return g_lib ? reinterpret_cast<void*>(g_lib->resolve(name)) : nullptr;
}

}  // namespace zeb
