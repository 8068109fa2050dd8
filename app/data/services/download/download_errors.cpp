/*
 * Builds the Spanish texts for download failures from sizes, folders and caught exceptions,
 * reading the disk's free space at the moment of the call where the cause may be a full disk.
 */
#include "data/services/download/download_errors.h"

#include "core/reasons.h"
#include "core/log.h"

#include <QDir>
#include <QStorageInfo>

namespace zeb::dl {

namespace {

// Less than this free on the disk after a failed write: the disk is full.
constexpr qint64 kFullDiskBytes = 1024 * 1024;

}  // namespace

UserError sizeMismatch(qint64 announced, qint64 received) {
  return UserError(QStringLiteral("El servidor anunció %1 bytes y entregó %2: la descarga no "
                                  "está completa")
                       .arg(announced)
                       .arg(received));
}

QString sizesDisagree(qint64 first, qint64 then) {
  return QStringLiteral("El servidor anunció %1 bytes y luego %2: la descarga no está completa")
      .arg(first)
      .arg(then);
}

// noSpace is for a caller that already knows the cause. Otherwise 300 KiB free counts as full,
// while a disk that cannot be queried gets the general text with the detail.
QString writeFailureText(const QString& folder, const QString& detail, bool noSpace) {
  QStorageInfo disk(folder);
  disk.refresh();
  if (noSpace || (disk.isValid() && disk.bytesAvailable() < kFullDiskBytes))
    return QStringLiteral(
               "No queda espacio en el disco para la carpeta %1. Libera espacio y "
               "reintenta: lo descargado se conserva.")
        .arg(QDir::toNativeSeparators(folder));
  // Both values go in with one arg call, so a folder name containing %2 is not itself filled in.
  return QStringLiteral("No se pudo escribir en la carpeta %1: %2")
      .arg(QDir::toNativeSeparators(folder), systemReason(detail));
}

QString failureText(const std::exception& e) {
  // Tested by dynamic type, so classes derived from UserError also keep their text unmarked.
  if (dynamic_cast<const UserError*>(&e)) return errorText(e);
  return QStringLiteral("Exception: ") + errorText(e);
}

}  // namespace zeb::dl
