// Repository records: the manifest with its theme, the contract and the
// configuration fields it declares, and the installed record the manager
// keeps. Readers are tolerant (several keys, defaults); writers use fixed keys.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace zeb {

// 32-bit ARGB, alpha in the top byte.
using Argb = quint32;

struct RepoTheme {
  std::optional<Argb> accent;
  std::optional<Argb> onAccent;  // text and icons on the accent
  std::optional<Argb> background;
  std::optional<Argb> surface;    // cards and panels
  std::optional<Argb> highlight;  // focus and borders

  bool isEmpty() const { return !accent && !onAccent && !background && !surface && !highlight; }
  bool operator==(const RepoTheme&) const = default;

  static const RepoTheme& none();
  // `t` an object or nothing; `fallbackAccent` used when the theme names no accent.
  static RepoTheme fromJson(const std::optional<QVariantMap>& t,
                            const std::optional<QString>& fallbackAccent);
  // rgb, rrggbb or aarrggbb hexadecimal, with or without one leading "#".
  static std::optional<Argb> parseColor(const std::optional<QVariant>& x);
  QVariantMap toJson() const;
};

QColor toQColor(Argb c);

struct RepoConfigField {
  enum class InputKind { Switch, SingleChoice, MultipleChoice, Color, Text };

  QString key;
  QString label;
  QString type = QStringLiteral("text");
  std::optional<QString> defaultValue;  // stored under "default"
  std::optional<QString> description;
  std::optional<QString> placeholder;
  bool required = false;
  QStringList options;       // labels
  QStringList optionValues;  // same positions as options

  static RepoConfigField fromJson(const QVariantMap& f);
  QVariantMap toJson() const;

  bool isColor() const;
  bool isBool() const;
  bool isMulti() const;
  bool isSelect() const;
  // A value the stored record must not carry in clear.
  bool isPassword() const;
  InputKind inputKind() const;

  // Ordered, without repeats.
  static QStringList parseMulti(const QString& x);
  static QString encodeMulti(const QStringList& values);
  QString valueAt(qsizetype i) const;

  bool operator==(const RepoConfigField& o) const;
};

struct RepoContract {
  std::optional<qint64> apiVersion;
  std::optional<qint64> maxApiVersion;
  QStringList names;
  QStringList required;
  QStringList needsApproval;
  bool browser = false;
  std::optional<QString> browserConsent;
  bool telemetry = false;
  std::optional<QString> telemetryConsent;
  QStringList categories;

  // A contract file as published.
  static RepoContract fromJson(const QVariantMap& c);
  // Our stored form, or a contract file kept as it was read.
  static RepoContract fromStored(const QVariantMap& s);
  QVariantMap toJson() const;
  QStringList summaryLines() const;

  bool operator==(const RepoContract& o) const;
};

struct RepoManifest {
  QString id;
  QString name;
  QString version;
  QString description;
  std::optional<QString> icon;
  std::optional<QString> banner;
  QString author;
  QString repo;  // "owner/name" on the code host
  std::optional<QString> entry;
  QList<RepoConfigField> config;
  QStringList capabilities{QStringLiteral("home"), QStringLiteral("discover"),
                           QStringLiteral("search"), QStringLiteral("meta"),
                           QStringLiteral("streams")};
  QStringList languages;
  QVariantMap raw;
  bool episodesPagination = false;
  int episodesPerPage = 20;  // 1..200
  std::optional<qint64> apiVersion;
  bool browser = false;
  std::optional<QString> section;
  std::optional<Argb> color;
  RepoTheme theme;
  QString newsImageStyle = QStringLiteral("poster");  // "poster" or "banner"

  // `repoPath`: the "owner/name" the repository came from, when known.
  static RepoManifest fromJson(const QVariantMap& m,
                               const std::optional<QString>& repoPath = std::nullopt);
  QVariantMap toJson() const;
  RepoManifest copyWith(const std::optional<QString>& banner,
                        const std::optional<QString>& icon) const;

  QStringList resolvedTabs() const;
  bool isLiveRepo() const;
  Argb backgroundColor() const;

  static QString normalizeTab(const QString& word);
  static QStringList parseLanguages(const std::optional<QVariant>& v);
  static QString parseNewsImageStyle(const QVariantMap& m);

  bool operator==(const RepoManifest& o) const;
};

size_t qHash(const RepoManifest& m, size_t seed = 0);

struct InstalledRepo {
  RepoManifest manifest;
  QString sourceUrl;
  QDateTime installedAt;
  std::optional<QDateTime> updatedAt;
  bool enabled = true;
  std::optional<QString> jsCode;
  QMap<QString, QString> userConfig;
  std::optional<RepoContract> contract;

  InstalledRepo() = default;
  InstalledRepo(RepoManifest m, QString source, QDateTime installed)
      : manifest(std::move(m)), sourceUrl(std::move(source)), installedAt(std::move(installed)) {}

  // Throws JsonReadError when "manifest" or "userConfig" is present and not an object.
  static InstalledRepo fromJson(const QVariantMap& m);
  // With `includeSecrets` false, values of password fields are left out.
  QVariantMap toJson(bool includeSecrets = true) const;
  // Keys of the manifest's password fields.
  QStringList secretKeys() const;
  InstalledRepo copyWith(std::optional<bool> enabled,
                         std::optional<QMap<QString, QString>> userConfig = std::nullopt) const;

  bool operator==(const InstalledRepo& o) const;
};

size_t qHash(const InstalledRepo& r, size_t seed = 0);

}  // namespace zeb

// Content records travel with the repository records.
#include "data/models/content_item.h"
