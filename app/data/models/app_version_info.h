// One entry of the release manifest, and the reader that picks this
// program's entry out of a manifest body.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace zeb {

struct AppVersionInfo {
  QString version;  // "" when the entry has none
  QString parche;   // the patch level, "" when the entry has none
  std::optional<QString> arm64Url;
  std::optional<QString> armeabiUrl;
  std::optional<QString> x86Url;
  std::optional<QString> universalUrl;
  std::optional<QString> desktopUrl;
  QStringList novedades;  // release notes, trimmed, none empty

  // Never fails on missing or ill-typed keys.
  static AppVersionInfo fromJson(const QVariantMap& m);

  // `desktopUrl`, else `universalUrl`.
  std::optional<QString> bestDesktopUrl() const;
  // The address for a package id ("arm64", "windows", ...); an unknown id
  // gives the desktop address, else the universal one.
  std::optional<QString> urlForAbi(const QString& id) const;

  bool operator==(const AppVersionInfo&) const = default;
};

// One package the entry offers.
struct PackageChoice {
  QString id;
  QString label;
  QString url;
  bool operator==(const PackageChoice&) const = default;
};

// The entry for this program in a release manifest body, decoded by the
// charset of `contentType`. Nothing when the body is unusable; `error` then
// receives a text when the failure deserves a log line (malformed JSON, a
// first entry that is not an object).
std::optional<AppVersionInfo> readReleaseManifest(const QByteArray& body,
                                                  const QByteArray& contentType,
                                                  QString* error = nullptr);

}  // namespace zeb
