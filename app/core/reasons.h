// The reasons Qt and the system give in English, said in Spanish for the
// common cases, so that the Spanish sentence around them reads whole. Any
// other reason comes back as it came.
//
//   throw UserError("No se pudo guardar: " + systemReason(file.errorString()));
#pragma once

#include <QString>

class QNetworkReply;

namespace zeb {

// What the system says of a file, folder or device ("No space left on
// device" → "no queda espacio en el disco"), wherever it stands in `reason`.
QString systemReason(const QString& reason);

// Why `reply` failed before or without an answer of its server: the host not
// found, the connection refused, closed or timed out, the proxy, TLS;
// otherwise its own errorString().
QString networkReason(const QNetworkReply* reply);

}  // namespace zeb
