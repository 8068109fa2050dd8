// The words a failed download shows: a full disk, a size the server got
// wrong, any other failure.
#pragma once

#include "core/errors.h"

#include <QString>

#include <exception>

namespace zeb::dl {

// Why a write into a download's folder failed, in words for the user. A write
// that does not fit is short without an error of its own ("Unknown error"),
// so a full disk is told by what is left on it.
QString writeFailureText(const QString& folder, const QString& detail, bool noSpace = false);

UserError sizeMismatch(qint64 announced, qint64 received);
// Two sizes the server gave that cannot both be true.
QString sizesDisagree(qint64 first, qint64 then);

// A record's error for a failed run: a user's error as it is, else marked.
QString failureText(const std::exception& e);

// The parts' answers give another total than the split was made for.
struct TotalRestated : Error {
  explicit TotalRestated(qint64 n)
      : Error(QStringLiteral("El servidor cambió el tamaño del archivo")), total(n) {}
  qint64 total;
};

}  // namespace zeb::dl
