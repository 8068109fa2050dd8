#include "platform/video/mpv_library.h"

#include "core/errors.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include <cstring>

namespace zeb {

namespace {
QString g_name = QStringLiteral("mpv");
QLibrary* g_lib = nullptr;

// The file names that loading g_name tries, in QLibrary's order.
QStringList candidateNames() {
  if (g_name.contains(QLatin1Char('/'))) return {g_name};
  return {QStringLiteral("lib") + g_name + QStringLiteral(".so.2"),
          QStringLiteral("lib") + g_name + QStringLiteral(".so"), g_name};
}

// The paths the loader's cache (/etc/ld.so.cache in the form glibc writes
// since 2.32) holds for `soname`.
QStringList cachedPaths(const QByteArray& soname) {
  QFile f(QStringLiteral("/etc/ld.so.cache"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray data = f.readAll();
  static const char magic[] = "glibc-ld.so.cache1.1";
  const qsizetype header = data.indexOf(QByteArray::fromRawData(magic, sizeof magic - 1));
  constexpr qsizetype kHeaderSize = 48, kEntrySize = 24;
  if (header < 0 || data.size() < header + kHeaderSize) return {};
  // String offsets count from the header.
  const char* base = data.constData() + header;
  const qsizetype size = data.size() - header;
  quint32 count = 0;
  std::memcpy(&count, base + 20, sizeof count);
  auto text = [&](quint32 offset) {
    if (offset >= size) return QByteArray();
    return QByteArray(base + offset, qstrnlen(base + offset, size - offset));
  };
  QStringList paths;
  for (quint32 i = 0; i < count; ++i) {
    const qsizetype at = kHeaderSize + qsizetype(i) * kEntrySize;
    if (at + kEntrySize > size) break;
    quint32 key = 0, value = 0;
    std::memcpy(&key, base + at + 4, sizeof key);
    std::memcpy(&value, base + at + 8, sizeof value);
    if (text(key) == soname) paths << QFile::decodeName(text(value));
  }
  return paths;
}

// Where the dynamic loader would find `name`: a path as given; a bare name
// in LD_LIBRARY_PATH, then the loader's cache, then the default folders.
QString onLoaderPath(const QString& name) {
  if (name.contains(QLatin1Char('/'))) return QFileInfo(name).isFile() ? name : QString();
  const auto inFolders = [&name](const QStringList& folders) {
    for (const QString& folder : folders) {
      const QString path = QDir(folder).filePath(name);
      if (QFileInfo(path).isFile()) return path;
    }
    return QString();
  };
  QString found = inFolders(
      qEnvironmentVariable("LD_LIBRARY_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts));
  if (!found.isEmpty()) return found;
  for (const QString& path : cachedPaths(QFile::encodeName(name)))
    if (QFileInfo(path).isFile()) return path;
  return inFolders({QStringLiteral("/lib64"), QStringLiteral("/usr/lib64"), QStringLiteral("/lib"),
                    QStringLiteral("/usr/lib")});
}
}  // namespace

void MpvLibrary::setLibraryName(const QString& name) {
  if (!g_lib) g_name = name;
}

bool MpvLibrary::isLoaded() { return g_lib != nullptr; }

void MpvLibrary::locate() {
  if (g_lib) return;
  const QStringList names = candidateNames();
  for (const QString& name : names)
    if (!onLoaderPath(name).isEmpty()) return;
  // The search can miss where the loader would not (a loader configuration
  // it does not read): loading is the one sure answer, and its error the
  // one to show.
  ensureLoaded();
}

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
