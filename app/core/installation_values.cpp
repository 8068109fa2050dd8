/*
 * Reads a small JSON object beside the asset folder into a plain struct. Failures are logged and
 * leave the fields empty, so callers test for empty values instead of handling errors.
 */
#include "core/installation_values.h"

#include "core/asset_folder.h"
#include "core/json/json.h"
#include "core/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zeb {

QString InstallationValues::filePath() {
  const QString assets = assetsFolder();
  if (assets.isEmpty()) return {};
  // absolutePath() drops the last component: "/x/data/assets" gives "/x/data/installation.json".
  return QDir::cleanPath(QFileInfo(assets).absolutePath() + QStringLiteral("/installation.json"));
}

InstallationValues InstallationValues::read(const QString& file) {
  InstallationValues v;
  QFile f(file);
  if (file.isEmpty() || !f.open(QIODevice::ReadOnly)) {
    logWarning("Install", QStringLiteral("no installation values: ") + file);
    return v;
  }
  QString error;
  const auto doc = json::parse(f.read(64 * 1024), &error);
  if (!doc || doc->typeId() != QMetaType::QVariantMap) {
    logWarning("Install", QStringLiteral("unreadable installation values: ") + file + ' ' + error);
    return v;
  }
  const QVariantMap m = doc->toMap();
  // A missing key yields an invalid QVariant and so an empty string.
  auto text = [&m](const char* key) { return m.value(QLatin1String(key)).toString().trimmed(); };
  v.releasePublicKey = text("release_public_key").toLatin1();
  // Strict mode makes a malformed address an invalid QUrl instead of a silently corrected one.
  v.releaseManifestUrl = QUrl(text("release_manifest_url"), QUrl::StrictMode);
  v.partyBackendUrl = text("party_backend_url");
  v.partyBackendAnonKey = text("party_backend_anon_key");
  return v;
}

const InstallationValues& InstallationValues::get() {
  // Initialised on the first call, so later changes to the file or the environment are not seen.
  static const InstallationValues values = read(filePath());
  return values;
}

}  // namespace zeb
