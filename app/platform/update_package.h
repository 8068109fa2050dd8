// Checks and unpacking of a downloaded update package. Both block; callers
// run them on a worker.
#pragma once

#include <QByteArray>
#include <QString>

namespace zeb::platform {

// Whether `signature` is a valid Ed25519 signature of the file's bytes under
// the raw 32-byte `publicKey`. `error` tells why not.
bool verifyPackageSignature(const QString& file, const QByteArray& signature,
                            const QByteArray& publicKey, QString* error);

// Unpacks a ZIP into the existing folder `destination`. The whole package is
// refused at the first absolute path, ".." part, link or special file; what
// was written by then is left for the caller to delete.
bool extractZip(const QString& zip, const QString& destination, QString* error);

}  // namespace zeb::platform
