// The values supplied with the installation: the release key and manifest,
// and the party backend. The build writes them to data/installation.json
// (cmake/README.md); nothing else holds them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace zeb {

struct InstallationValues {
  QByteArray releasePublicKey;  // raw Ed25519 key, base64
  QUrl releaseManifestUrl;
  QString partyBackendUrl;
  QString partyBackendAnonKey;

  // The installation's file, read once; empty values when it is missing or unreadable.
  static const InstallationValues& get();
  // `file`'s values; nothing read leaves a value empty.
  static InstallationValues read(const QString& file);
  // data/installation.json beside the asset folder.
  static QString filePath();
};

}  // namespace zeb
