/*
 * Converts the playback record between its struct and the JSON object kept in the room row.
 * Reading is strict for numbers and texts but lenient for flags, headers and the time; writing
 * puts out the full set of keys, with null for absent texts, so a reader finds the same shape
 * whatever is known.
 */
#include "data/models/playback_state.h"

#include "core/json/json.h"
#include "data/models/json_read.h"
#include "data/models/party_fields.h"

namespace zeb {

namespace {

QVariant orNull(const std::optional<QString>& s) { return s ? QVariant(*s) : json::null(); }

}  // namespace

PlaybackState PlaybackState::fromJson(const QVariantMap& m) {
  PlaybackState p;
  p.isPlaying = jr::isTrue(m.value(QStringLiteral("is_playing")));
  p.positionMs = party::optionalInt(m, "position_ms").value_or(0);
  p.serverIndex = party::optionalInt(m, "server_index").value_or(0);
  p.serverName = party::optionalText(m, "server_name");
  p.streamUrl = party::optionalText(m, "stream_url");
  const QVariant h = m.value(QStringLiteral("headers"));
  // A value that is not an object leaves the headers empty, and header values of other kinds
  // become text, so 5 is stored as "5".
  if (jr::isMap(h)) {
    const QVariantMap hm = h.toMap();
    for (auto it = hm.cbegin(); it != hm.cend(); ++it)
      p.headers.insert(it.key(), jr::text(it.value()));
  }
  p.isHls = jr::isTrue(m.value(QStringLiteral("is_hls")));
  p.engine = party::optionalText(m, "engine");
  p.streamKind = party::optionalText(m, "stream_kind");
  // A record with the flag but no kind gets "hls"; a kind that was sent wins over the flag.
  if (!p.streamKind && p.isHls) p.streamKind = QStringLiteral("hls");
  const QVariant at = m.value(QStringLiteral("updated_at"));
  // An unreadable time is treated as absent instead of throwing, unlike the row times.
  if (jr::isString(at)) p.updatedAt = jr::readDate(at.toString());
  p.updatedBy = party::optionalText(m, "updated_by");
  return p;
}

QVariantMap PlaybackState::toJson() const {
  QVariantMap h;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) h.insert(it.key(), it.value());
  // Converted to local time first because writeDate adds a "Z" to a UTC time, and this key is
  // written without a zone.
  const QDateTime at = updatedAt.value_or(QDateTime::currentDateTime()).toLocalTime();
  QVariantMap m;
  m.insert(QStringLiteral("is_playing"), isPlaying);
  m.insert(QStringLiteral("position_ms"), positionMs);
  m.insert(QStringLiteral("server_index"), serverIndex);
  m.insert(QStringLiteral("server_name"), orNull(serverName));
  m.insert(QStringLiteral("stream_url"), orNull(streamUrl));
  m.insert(QStringLiteral("headers"), h);
  m.insert(QStringLiteral("is_hls"), isHls);
  m.insert(QStringLiteral("engine"), orNull(engine));
  m.insert(QStringLiteral("stream_kind"), orNull(streamKind));
  m.insert(QStringLiteral("updated_at"), jr::writeDate(at));
  m.insert(QStringLiteral("updated_by"), orNull(updatedBy));
  return m;
}

PlaybackState PlaybackState::copyWith(const QDateTime& time,
                                      const std::optional<QString>& userId) const {
  PlaybackState p = *this;
  p.updatedAt = time;
  // Without a user id the copy keeps the previous updater.
  if (userId) p.updatedBy = userId;
  return p;
}

}  // namespace zeb
