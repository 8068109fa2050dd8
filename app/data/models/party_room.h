// One row of the backend's "party_rooms", plus the number of accepted members.
#pragma once

#include "data/models/playback_state.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace zeb {

struct PartyRoom {
  QString id;
  QString code;
  QString title;
  QString contentId;
  QString repoId;
  QString contentType = QStringLiteral("movie");
  std::optional<QString> poster;
  std::optional<QString> backdrop;
  std::optional<qint64> season;
  std::optional<qint64> episode;
  std::optional<QString> language;
  bool isPublic = false;
  QString hostUserId;
  QString hostUsername;
  qint64 maxMembers = 10;
  QString status = QStringLiteral("waiting");
  QDateTime createdAt;
  QDateTime expiresAt;
  PlaybackState playbackState;
  int memberCount = 0;

  // Throws JsonReadError for a missing required text, a value of the wrong
  // kind or a row time that is not ISO-8601.
  static PartyRoom fromMap(const QVariantMap& row, int memberCount = 0);

  // Six symbols of kCodeAlphabet from the system's secure random source.
  static QString newCode();
  // A typed code as it is looked up: trimmed, upper case.
  static QString normalizeCode(const QString& typed);
  static inline const QString kCodeAlphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
};

}  // namespace zeb
