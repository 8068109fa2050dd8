/*
 * Checks a package file against a detached signature and unpacks a ZIP to disk through libarchive.
 * The two functions share no state, and extractZip() does not look at a signature, so a caller
 * that needs the check must run verifyPackageSignature() first and stop when it returns false.
 * Both report failure as false plus a text in `error`, which may be null. Library handles sit in
 * unique_ptrs, so an early return releases them.
 */
#include "platform/update_package.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <memory>

namespace zeb::platform {

bool verifyPackageSignature(const QString& file, const QByteArray& signature,
                            const QByteArray& publicKey, QString* error) {
  auto failWith = [error](const QString& text) {
    if (error) *error = text;
    return false;
  };
  // The sizes are checked before raw pointers go to OpenSSL, which is told to read 32 key bytes
  // below; an Ed25519 signature is 64 bytes.
  if (publicKey.size() != 32) return failWith(QStringLiteral("clave pública no válida"));
  if (signature.size() != 64) return failWith(QStringLiteral("firma de tamaño incorrecto"));
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return failWith(f.errorString());
  const qint64 size = f.size();
  // An empty file cannot be mapped, so it gets its own message here.
  if (size <= 0) return failWith(QStringLiteral("paquete vacío"));
  // Ed25519 signs the whole message at once: the mapping lets the kernel page
  // the file in instead of copying it onto the heap.
  uchar* data = f.map(0, size);
  if (!data) return failWith(f.errorString());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                  32),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The chain stops at the first failure, so a null key or context is never used. The digest
  // argument is null because Ed25519 brings its own hash. The comparison with 1 matters: OpenSSL
  // may report errors as negative values, which would otherwise read as true.
  bool ok =
      key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                       size_t(signature.size()), data, size_t(size)) == 1;
  f.unmap(data);
  if (!ok) return failWith(QStringLiteral("la firma no corresponde al paquete"));
  return true;
}

namespace {

// A relative path of plain parts only.
bool safeEntryName(const QString& name) {
  if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
    return false;
  if (name.size() >= 2 && name[1] == QLatin1Char(':')) return false;  // a drive letter
  // Splitting at both separators refuses "a\..\b" as well as "a/../b". Whole parts are compared,
  // so a name like "a..b" passes.
  const QStringList parts = name.split(QRegularExpression(QStringLiteral("[/\\\\]")));
  for (const QString& p : parts)
    if (p == QLatin1String("..")) return false;
  return true;
}

}  // namespace

bool extractZip(const QString& zip, const QString& destination, QString* error) {
  auto failWith = [error](const QString& text) {
    if (error) *error = text;
    return false;
  };
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), &archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(),
                                                              &archive_write_free);
  if (!in || !out) return failWith(QStringLiteral("sin memoria"));
  archive_read_support_format_zip(in.get());
  // The flag that refuses absolute paths is left out because the targets built below are absolute.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  // Entries are written under the resolved folder, so the link check below
  // never trips over a link in the folder's own path.
  const QString root = QFileInfo(destination).canonicalFilePath();
  if (root.isEmpty()) return failWith(QStringLiteral("no existe ") + destination);
  if (archive_read_open_filename(in.get(), QFile::encodeName(zip).constData(), 64 * 1024) !=
      ARCHIVE_OK)
    return failWith(QString::fromUtf8(archive_error_string(in.get())));
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // libarchive's error codes are negative and fall with severity, so a mere warning passes here
    // and in the checks below, while failed and fatal results stop the unpacking.
    if (r < ARCHIVE_WARN) return failWith(QString::fromUtf8(archive_error_string(in.get())));
    const char* utf8 = archive_entry_pathname_utf8(entry);
    // The UTF-8 name is null when it cannot be converted; the raw bytes are then read in the local
    // file name encoding.
    const QString name =
        utf8 ? QString::fromUtf8(utf8) : QFile::decodeName(archive_entry_pathname(entry));
    if (!safeEntryName(name)) return failWith(QStringLiteral("ruta no permitida: ") + name);
    const auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
      return failWith(QStringLiteral("entrada no permitida: ") + name);
    // No set-id bits, and always readable and writable by us.
    const auto perm = archive_entry_perm(entry) & 0755;
    // A file stored as 0777 becomes 0755 and one stored as 0444 becomes 0644; a folder stored as
    // 0555 becomes 0755, so files can still be created in it.
    archive_entry_set_perm(entry, type == AE_IFDIR ? (perm | 0700) : (perm | 0600));
    const QByteArray target = QFile::encodeName(root + QLatin1Char('/') + name);
    // The header is written with this absolute path, so the result does not depend on the current
    // directory.
    archive_entry_copy_pathname(entry, target.constData());
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return failWith(QString::fromUtf8(archive_error_string(out.get())));
    const void* buffer = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int b = archive_read_data_block(in.get(), &buffer, &size, &offset);
      if (b == ARCHIVE_EOF) break;
      if (b < ARCHIVE_WARN) return failWith(QString::fromUtf8(archive_error_string(in.get())));
      if (archive_write_data_block(out.get(), buffer, size, offset) < ARCHIVE_WARN)
        return failWith(QString::fromUtf8(archive_error_string(out.get())));
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return failWith(QString::fromUtf8(archive_error_string(out.get())));
  }
  // Closed explicitly because libarchive puts off some folder times and permissions until now, and
  // an error from the implicit close in the deleter would be lost.
  if (archive_write_close(out.get()) < ARCHIVE_WARN)
    return failWith(QString::fromUtf8(archive_error_string(out.get())));
  return true;
}

}  // namespace zeb::platform
