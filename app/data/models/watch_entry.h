// Watch history and favourite entries, in their fixed stored form.
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace zeb {

struct WatchEntry {
  QString repoId;
  QString contentId;
  QString title;
  std::optional<QString> poster;
  QString type = QStringLiteral("movie");
  qint64 positionMs = 0;
  qint64 durationMs = 0;  // 0 when unknown
  QDateTime updatedAt = QDateTime::currentDateTime();

  // 0..1; 0 without a duration.
  double progress() const;

  // Throws JsonReadError when "positionMs" or "durationMs" is present and not a number.
  static WatchEntry fromJson(const QVariantMap& w);
  QVariantMap toJson() const;
};

struct FavoriteEntry {
  QString repoId;
  QString contentId;
  QString title;
  std::optional<QString> poster;
  QString type = QStringLiteral("movie");
  QDateTime addedAt = QDateTime::currentDateTime();

  static FavoriteEntry fromJson(const QVariantMap& f);
  QVariantMap toJson() const;
};

}  // namespace zeb
