// The host's playback record, stored as the JSON object of a room's
// "playback_state" column.
#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace zeb {

struct PlaybackState {
  // The two words of "engine": the main video engine or the fallback one.
  static inline const QString kEngineMpv = QStringLiteral("mpv");
  static inline const QString kEngineFallback = QStringLiteral("fallback");

  bool isPlaying = false;
  qint64 positionMs = 0;
  qint64 serverIndex = 0;
  std::optional<QString> serverName;
  std::optional<QString> streamUrl;
  QMap<QString, QString> headers;
  bool isHls = false;
  std::optional<QString> engine;
  std::optional<QString> streamKind;  // "hls", "ts" or "other"
  std::optional<QDateTime> updatedAt;
  std::optional<QString> updatedBy;

  // Missing keys take their defaults; a wrong kind in a number or text key
  // throws JsonReadError.
  static PlaybackState fromJson(const QVariantMap& m);
  // All eleven keys, absent values as null; "updated_at" is the record's time
  // (else now) as local time without an offset.
  QVariantMap toJson() const;
  PlaybackState copyWith(const QDateTime& time,
                         const std::optional<QString>& userId = std::nullopt) const;

  bool operator==(const PlaybackState&) const = default;
};

}  // namespace zeb
