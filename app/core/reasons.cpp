/*
 * Turns English error texts of Qt and the system into Spanish phrases that fit inside a larger
 * sentence. networkReason picks a fixed phrase from the reply's error code and hands codes without
 * one to systemReason, which swaps the phrases listed in kSystem wherever they occur in the text.
 * Neither function keeps state between calls.
 */
#include "core/reasons.h"

#include <QNetworkReply>
#include <QUrl>

#include <array>
#include <utility>

namespace zeb {

namespace {

// strerror's texts (glibc) and Qt's own, as they appear in errorString().
constexpr std::array<std::pair<const char*, const char*>, 17> kSystem = {{
    {"No space left on device", "no queda espacio en el disco"},
    {"Disk quota exceeded", "se superó la cuota de disco"},
    {"Permission denied", "permiso denegado"},
    {"Operation not permitted", "operación no permitida"},
    {"No such file or directory", "no existe el archivo o la carpeta"},
    {"Read-only file system", "el disco es de solo lectura"},
    {"Not a directory", "una parte de la ruta no es una carpeta"},
    {"Is a directory", "es una carpeta"},
    {"File exists", "el archivo ya existe"},
    {"File too large", "el archivo es demasiado grande"},
    {"File name too long", "el nombre del archivo es demasiado largo"},
    {"Too many open files", "demasiados archivos abiertos"},
    {"Input/output error", "error de lectura o escritura del disco"},
    {"Device or resource busy", "el dispositivo está ocupado"},
    {"Network is unreachable", "la red no está disponible"},
    {"Connection reset by peer", "el servidor cortó la conexión"},
    {"Unknown error", "error desconocido"},
}};

}  // namespace

QString systemReason(const QString& reason) {
  QString out = reason;
  // Each pair works on the result of the pairs before it and replaces every case-sensitive match,
  // so the text around a phrase survives: "Unknown error 5" becomes "error desconocido 5".
  for (const auto& [english, spanish] : kSystem)
    out.replace(QLatin1String(english), QString::fromUtf8(spanish));
  return out;
}

// `reply` is dereferenced unchecked, so it must not be null.
QString networkReason(const QNetworkReply* reply) {
  switch (reply->error()) {
    case QNetworkReply::HostNotFoundError:
      // Only the host of the URL is shown, without scheme, port or path.
      return QStringLiteral("no se encontró el servidor ") + reply->url().host();
    case QNetworkReply::ConnectionRefusedError:
      return QStringLiteral("conexión rechazada");
    case QNetworkReply::RemoteHostClosedError:
      return QStringLiteral("el servidor cerró la conexión");
    case QNetworkReply::TimeoutError:
      return QStringLiteral("tiempo de espera agotado");
    case QNetworkReply::SslHandshakeFailedError:
      return QStringLiteral("no se pudo establecer una conexión segura");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
      return QStringLiteral("sin conexión de red");
    case QNetworkReply::ProxyConnectionRefusedError:
      return QStringLiteral("el proxy rechazó la conexión");
    case QNetworkReply::ProxyConnectionClosedError:
      return QStringLiteral("el proxy cerró la conexión");
    case QNetworkReply::ProxyNotFoundError:
      return QStringLiteral("no se encontró el proxy");
    case QNetworkReply::ProxyTimeoutError:
      return QStringLiteral("tiempo de espera agotado con el proxy");
    case QNetworkReply::ProxyAuthenticationRequiredError:
      return QStringLiteral("el proxy pide usuario y contraseña");
    default:
      // Codes without a case, HTTP errors such as 404 among them, fall back to Qt's text; a system
      // phrase inside it, such as "Network is unreachable", is still translated.
      return systemReason(reply->errorString());
  }
}

}  // namespace zeb
