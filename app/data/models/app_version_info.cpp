/*
 * Turns the bytes of a release manifest into the one entry that concerns this program.
 * readReleaseManifest() decodes the body, parses it and chooses an entry of "apps"; fromJson()
 * then reads that entry's texts, package addresses and notes. Absent and blank addresses both end
 * up as empty optionals, which the two lookup methods rely on for their fallbacks.
 */
#include "data/models/app_version_info.h"

#include "core/json/json.h"
#include "data/models/json_read.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace zeb {

namespace {

std::optional<QString> trimmedUrl(const std::optional<QVariant>& v) {
  if (!v) return std::nullopt;
  const QString t = jr::text(*v).trimmed();
  if (t.isEmpty()) return std::nullopt;
  return t;
}

QString textOrEmpty(const QVariantMap& m, const char* key) {
  const auto v = jr::get(m, key);
  return v ? jr::text(*v) : QString();
}

// A list gives one note per element, unsplit; a single string is cut at newlines, semicolons and
// bars, so "Uno; Dos|" gives "Uno" and "Dos".
QStringList notes(const QVariant& v) {
  QStringList out;
  if (jr::isList(v)) {
    for (const QVariant& e : v.toList()) {
      if (jr::isNull(e)) continue;
      const QString t = jr::text(e).trimmed();
      if (!t.isEmpty()) out.append(t);
    }
  } else if (jr::isString(v) && !v.toString().trimmed().isEmpty()) {
    static const QRegularExpression separators(QStringLiteral("[\\n;|]"));
    for (const QString& piece : v.toString().split(separators)) {
      const QString t = piece.trimmed();
      if (!t.isEmpty()) out.append(t);
    }
  }
  return out;
}

QString decodeBody(const QByteArray& body, const QByteArray& contentType) {
  const QByteArray type = contentType.toLower();
  const qsizetype at = type.indexOf("charset=");
  if (at >= 0) {
    // The offset found in the lowered copy fits the original too, as lowering bytes keeps their
    // positions. From `text/plain; Charset="utf-8"; x=1` this takes `"utf-8"; x=1`, cuts it at the
    // semicolon and drops the quotes, leaving `utf-8`.
    QByteArray cs = contentType.mid(at + 8).trimmed();
    const qsizetype semi = cs.indexOf(';');
    if (semi >= 0) cs = cs.left(semi).trimmed();
    cs.replace('"', "");
    QStringDecoder decoder(cs.constData());
    if (decoder.isValid()) return decoder.decode(body);
  }
  // Reached without a charset or with one Qt has no decoder for: JSON is then taken as UTF-8,
  // everything else as Latin-1.
  if (type.contains("application/json")) return QString::fromUtf8(body);
  return QString::fromLatin1(body);
}

}  // namespace

AppVersionInfo AppVersionInfo::fromJson(const QVariantMap& m) {
  AppVersionInfo info;
  info.version = textOrEmpty(m, "version");
  info.parche = textOrEmpty(m, "parche");
  const QVariant pkgValue = m.value(QStringLiteral("paquete_url"));
  const QVariantMap pkg = jr::isMap(pkgValue) ? pkgValue.toMap() : QVariantMap();
  info.arm64Url = trimmedUrl(jr::get(pkg, "url_apk_arm64"));
  info.armeabiUrl = trimmedUrl(jr::get(pkg, "url_apk_armeabi"));
  info.x86Url = trimmedUrl(jr::get(pkg, "url_apk_x86"));
  info.universalUrl = trimmedUrl(jr::get(pkg, "url_apk_universal"));
  // The first key present ends the search, even when its value is blank.
  auto desktop = jr::firstOf(pkg, {"url_windows", "url_exe", "url_desktop", "url_zip"});
  // Asked only when the package map has none of the desktop keys. It also serves entries whose
  // "paquete_url" is not a map, since `pkg` is empty then.
  if (!desktop) desktop = jr::firstOf(m, {"url_windows", "url_exe", "url_desktop"});
  info.desktopUrl = trimmedUrl(desktop);
  info.novedades = notes(m.value(QStringLiteral("novedades")));
  return info;
}

std::optional<QString> AppVersionInfo::bestDesktopUrl() const {
  if (desktopUrl && !desktopUrl->isEmpty()) return desktopUrl;
  return universalUrl;
}

// A known id answers with its own field and nothing else: "x86" without an x86 address gives
// nothing even if a universal one exists. Only an unknown id falls back.
std::optional<QString> AppVersionInfo::urlForAbi(const QString& id) const {
  if (id == QLatin1String("arm64")) return arm64Url;
  if (id == QLatin1String("armeabi")) return armeabiUrl;
  if (id == QLatin1String("x86")) return x86Url;
  if (id == QLatin1String("universal")) return universalUrl;
  if (id == QLatin1String("windows") || id == QLatin1String("desktop") ||
      id == QLatin1String("exe"))
    return desktopUrl;
  return desktopUrl ? desktopUrl : universalUrl;
}

std::optional<AppVersionInfo> readReleaseManifest(const QByteArray& body,
                                                  const QByteArray& contentType, QString* error) {
  QString parseError;
  const auto doc = json::parse(decodeBody(body, contentType).toUtf8(), &parseError);
  if (!doc) {
    if (error) *error = parseError.isEmpty() ? QStringLiteral("JSON no válido") : parseError;
    return std::nullopt;
  }
  // From here to the search, a manifest of the wrong shape or without entries returns nothing and
  // leaves `error` untouched.
  if (!jr::isMap(*doc)) return std::nullopt;
  const QVariant apps = doc->toMap().value(QStringLiteral("apps"));
  if (!jr::isList(apps)) return std::nullopt;
  const QVariantList list = apps.toList();
  if (list.isEmpty()) return std::nullopt;
  static const QStringList names{QStringLiteral("zebnimodes"), QStringLiteral("zebnimo-desktop"),
                                 QStringLiteral("zebnimodesktop"), QStringLiteral("desktop")};
  for (const QVariant& e : list) {
    if (!jr::isMap(e)) continue;
    const QVariantMap m = e.toMap();
    const auto app = m.constFind(QStringLiteral("app"));
    // Lowered because `names` holds lower-case words; an entry without "app" gets an empty name,
    // which matches none of them.
    const QString name = app == m.constEnd() ? QString() : jr::text(*app).toLower();
    if (names.contains(name)) return AppVersionInfo::fromJson(m);
  }
  // No entry carried a known name, so the first one stands in for it, provided it is an object.
  if (!jr::isMap(list.first())) {
    if (error) *error = QStringLiteral("la primera entrada de \"apps\" no es un objeto");
    return std::nullopt;
  }
  return AppVersionInfo::fromJson(list.first().toMap());
}

}  // namespace zeb
