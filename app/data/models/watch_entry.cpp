/*
 * Moves watch history and favourite records between their typed form and a stored map with one
 * fixed key per field. Missing texts get defaults and a missing poster stays unset, but playback
 * times are read strictly and may throw. The writers insert every key each time, so a stored
 * record has the same shape whatever it holds.
 */
#include "data/models/watch_entry.h"

#include "core/json/json.h"
#include "data/models/json_read.h"

#include <algorithm>

namespace zeb {

namespace {

// A missing or unreadable date becomes the moment of reading, so such an entry looks freshly
// changed.
QDateTime dateOr(const QVariantMap& m, const char* key) {
  const auto t = jr::textOf(m, {key});
  const auto d = t ? jr::readDate(*t) : std::nullopt;
  return d.value_or(QDateTime::currentDateTime());
}

// An unset text is written as an explicit null, which keeps the key in the record.
QVariant optText(const std::optional<QString>& s) { return s ? QVariant(*s) : json::null(); }

}  // namespace

double WatchEntry::progress() const {
  // Keeps zero and negative durations out of the division. The clamp covers positions outside the
  // title: 30000 of 120000 gives 0.25, 130000 of 120000 gives 1.
  if (durationMs < 1) return 0;
  return std::clamp(double(positionMs) / double(durationMs), 0.0, 1.0);
}

WatchEntry WatchEntry::fromJson(const QVariantMap& w) {
  WatchEntry e;
  e.repoId = jr::textOr(w, {"repoId"}, QString());
  e.contentId = jr::textOr(w, {"contentId"}, QString());
  e.title = jr::textOr(w, {"title"}, QString());
  e.poster = jr::textOf(w, {"poster"});
  e.type = jr::textOr(w, {"type"}, QStringLiteral("movie"));
  // The 0 stands in only for a missing value; one that is not a number throws from strictInt
  // before value_or is reached.
  e.positionMs = jr::strictInt(jr::get(w, "positionMs"), "positionMs").value_or(0);
  e.durationMs = jr::strictInt(jr::get(w, "durationMs"), "durationMs").value_or(0);
  e.updatedAt = dateOr(w, "updatedAt");
  return e;
}

QVariantMap WatchEntry::toJson() const {
  QVariantMap m;
  m.insert(QStringLiteral("repoId"), repoId);
  m.insert(QStringLiteral("contentId"), contentId);
  m.insert(QStringLiteral("title"), title);
  m.insert(QStringLiteral("poster"), optText(poster));
  m.insert(QStringLiteral("type"), type);
  m.insert(QStringLiteral("positionMs"), positionMs);
  m.insert(QStringLiteral("durationMs"), durationMs);
  m.insert(QStringLiteral("updatedAt"), jr::writeDate(updatedAt));
  return m;
}

FavoriteEntry FavoriteEntry::fromJson(const QVariantMap& f) {
  FavoriteEntry e;
  e.repoId = jr::textOr(f, {"repoId"}, QString());
  e.contentId = jr::textOr(f, {"contentId"}, QString());
  e.title = jr::textOr(f, {"title"}, QString());
  e.poster = jr::textOf(f, {"poster"});
  e.type = jr::textOr(f, {"type"}, QStringLiteral("movie"));
  e.addedAt = dateOr(f, "addedAt");
  return e;
}

QVariantMap FavoriteEntry::toJson() const {
  QVariantMap m;
  m.insert(QStringLiteral("repoId"), repoId);
  m.insert(QStringLiteral("contentId"), contentId);
  m.insert(QStringLiteral("title"), title);
  m.insert(QStringLiteral("poster"), optText(poster));
  m.insert(QStringLiteral("type"), type);
  m.insert(QStringLiteral("addedAt"), jr::writeDate(addedAt));
  return m;
}

}  // namespace zeb
