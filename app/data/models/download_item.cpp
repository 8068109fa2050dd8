/*
 * Converts download records to and from JSON maps, makes changed copies of them and words their
 * title, progress and size for display. Reading is lenient for texts, flags, kind and status,
 * which fall back to defaults, but a progress or byte count of the wrong type throws. toJson
 * leaves absent optional fields out, and toJsonText writes that map in a fixed key order. Changes
 * go through copyWith, which returns a new record and stamps its update time.
 */
#include "data/models/download_item.h"

#include "core/json/json.h"
#include "data/models/json_read.h"
#include "core/errors.h"

#include <cmath>

namespace zeb {

namespace {

// The fallback covers a missing key and a null; an empty string counts as a value and is kept.
QString text(const QVariantMap& m, const char* key, const QString& fallback) {
  return jr::textOr(m, {key}, fallback);
}

std::optional<QString> optText(const QVariantMap& m, const char* key) {
  return jr::textOf(m, {key});
}

// An integer unchanged; any other value's text parsed, absent when that fails.
std::optional<qint64> optInt(const QVariantMap& m, const char* key) {
  const auto v = jr::get(m, key);
  if (!v) return std::nullopt;
  if (jr::isInteger(*v)) return v->toLongLong();
  // A real such as 3.0 becomes the text "3.0", whose point parseInt refuses, so it reads as
  // absent, while the text "3" gives 3.
  return jr::parseInt(jr::text(*v));
}

}  // namespace

// These names are also the stored form: toJson writes them and fromJson compares against them, so
// after a respelling, records saved earlier would read as queued.
QString downloadStatusName(DownloadStatus s) {
  switch (s) {
    case DownloadStatus::queued:
      return QStringLiteral("queued");
    case DownloadStatus::downloading:
      return QStringLiteral("downloading");
    case DownloadStatus::paused:
      return QStringLiteral("paused");
    case DownloadStatus::completed:
      return QStringLiteral("completed");
    case DownloadStatus::failed:
      return QStringLiteral("failed");
    case DownloadStatus::converting:
      return QStringLiteral("converting");
    case DownloadStatus::cancelled:
      return QStringLiteral("cancelled");
  }
  return {};
}

QString downloadKindName(DownloadKind k) {
  switch (k) {
    case DownloadKind::progressive:
      return QStringLiteral("progressive");
    case DownloadKind::hls:
      return QStringLiteral("hls");
    case DownloadKind::ts:
      return QStringLiteral("ts");
  }
  return {};
}

QString toLogText(DownloadStatus s) {
  return QStringLiteral("DownloadStatus.") + downloadStatusName(s);
}
QString toLogText(DownloadKind k) { return QStringLiteral("DownloadKind.") + downloadKindName(k); }

// Converting to local time first keeps writeDate from taking its UTC branch, which would add a Z.
QString isoLocal(const QDateTime& t) { return jr::writeDate(t.toLocalTime()); }

SubtitleDownload SubtitleDownload::fromJson(const QVariantMap& json) {
  SubtitleDownload s;
  s.lang = text(json, "lang", QStringLiteral("und"));
  s.label = text(json, "label", QStringLiteral("Sub"));
  s.url = text(json, "url", QString());
  s.localPath = optText(json, "localPath");
  return s;
}

QVariantMap SubtitleDownload::toJson() const {
  QVariantMap m{{"lang", lang}, {"label", label}, {"url", url}};
  if (localPath) m.insert("localPath", *localPath);
  return m;
}

// Missing or null fields take the same defaults as the struct's members, so an empty map gives a
// queued, progressive movie record.
DownloadItem DownloadItem::fromJson(const QVariantMap& j) {
  DownloadItem d;
  d.id = text(j, "id", QString());
  d.repoId = text(j, "repoId", QString());
  d.repoName = text(j, "repoName", QString());
  d.contentId = text(j, "contentId", QString());
  d.title = text(j, "title", QString());
  d.poster = optText(j, "poster");
  d.type = text(j, "type", QStringLiteral("movie"));
  d.season = optInt(j, "season");
  d.episode = optInt(j, "episode");
  d.episodeTitle = optText(j, "episodeTitle");
  d.serverName = text(j, "serverName", QStringLiteral("Servidor"));
  d.quality = optText(j, "quality");
  d.url = text(j, "url", QString());
  // Anything but a map leaves the headers empty. Null values are skipped and others turned into
  // text, so a number 1 becomes "1".
  const QVariant headers = j.value(QStringLiteral("headers"));
  if (headers.typeId() == QMetaType::QVariantMap) {
    const QVariantMap h = headers.toMap();
    for (auto it = h.constBegin(); it != h.constEnd(); ++it)
      if (!json::isNull(*it)) d.headers.insert(it.key(), jr::text(*it));
  }
  // The type is checked first because toBool alone would also accept 1 or the text "true"; here
  // only a real boolean counts.
  d.isHls = j.value(QStringLiteral("isHls")).typeId() == QMetaType::Bool &&
            j.value(QStringLiteral("isHls")).toBool();
  // Entries that are not maps are skipped without failing the record.
  const QVariant subs = j.value(QStringLiteral("subtitles"));
  if (subs.typeId() == QMetaType::QVariantList)
    for (const QVariant& s : subs.toList())
      if (s.typeId() == QMetaType::QVariantMap)
        d.subtitles.append(SubtitleDownload::fromJson(s.toMap()));
  const QString kind = text(j, "kind", QString());
  // An unknown or missing kind falls to progressive.
  d.kind = kind == QLatin1String("ts")    ? DownloadKind::ts
           : kind == QLatin1String("hls") ? DownloadKind::hls
                                          : DownloadKind::progressive;
  d.convertOnMobile = j.value(QStringLiteral("convertOnMobile")).typeId() == QMetaType::Bool &&
                      j.value(QStringLiteral("convertOnMobile")).toBool();
  const QString status = text(j, "status", QString());
  d.status = DownloadStatus::queued;
  // An unknown name matches nothing and leaves queued in place. A new status must be added to this
  // list too, or its stored name would read back as queued.
  for (auto s : {DownloadStatus::queued, DownloadStatus::downloading, DownloadStatus::paused,
                 DownloadStatus::completed, DownloadStatus::failed, DownloadStatus::converting,
                 DownloadStatus::cancelled})
    if (status == downloadStatusName(s)) d.status = s;
  // From here a wrong type throws, so the text "0.5" fails the whole record, while a missing key
  // or null gives 0.
  d.progress = jr::strictNumber(jr::get(j, "progress"), "progress").value_or(0);
  d.receivedBytes = jr::strictInt(jr::get(j, "receivedBytes"), "receivedBytes").value_or(0);
  // Stays absent rather than 0 when missing, which marks the total size as unknown.
  d.totalBytes = jr::strictInt(jr::get(j, "totalBytes"), "totalBytes");
  d.localPath = optText(j, "localPath");
  d.folderPath = optText(j, "folderPath");
  d.error = optText(j, "error");
  // An unreadable creation time becomes the current time; an unreadable update time just stays
  // absent.
  d.createdAt =
      jr::readDate(text(j, "createdAt", QString())).value_or(QDateTime::currentDateTime());
  d.updatedAt = jr::readDate(text(j, "updatedAt", QString()));
  d.pausedAtBytes = jr::strictInt(jr::get(j, "pausedAtBytes"), "pausedAtBytes");
  return d;
}

QVariantMap DownloadItem::toJson() const {
  QVariantMap m;
  m.insert("id", id);
  m.insert("repoId", repoId);
  m.insert("repoName", repoName);
  m.insert("contentId", contentId);
  m.insert("title", title);
  if (poster) m.insert("poster", *poster);
  m.insert("type", type);
  if (season) m.insert("season", QVariant::fromValue<qint64>(*season));
  if (episode) m.insert("episode", QVariant::fromValue<qint64>(*episode));
  if (episodeTitle) m.insert("episodeTitle", *episodeTitle);
  m.insert("serverName", serverName);
  if (quality) m.insert("quality", *quality);
  m.insert("url", url);
  QVariantMap h;
  // Copied into a QVariantMap because that is the type fromJson tests for; a map of plain strings
  // has another type id.
  for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) h.insert(it.key(), *it);
  m.insert("headers", h);
  m.insert("isHls", isHls);
  QVariantList subs;
  for (const auto& s : subtitles) subs.append(s.toJson());
  m.insert("subtitles", subs);
  m.insert("kind", downloadKindName(kind));
  m.insert("convertOnMobile", convertOnMobile);
  m.insert("status", downloadStatusName(status));
  m.insert("progress", double(progress));
  m.insert("receivedBytes", QVariant::fromValue<qint64>(receivedBytes));
  if (totalBytes) m.insert("totalBytes", QVariant::fromValue<qint64>(*totalBytes));
  if (localPath) m.insert("localPath", *localPath);
  if (folderPath) m.insert("folderPath", *folderPath);
  if (error) m.insert("error", *error);
  // Written without a zone, so readDate takes it back as local time.
  m.insert("createdAt", isoLocal(createdAt));
  if (updatedAt) m.insert("updatedAt", isoLocal(*updatedAt));
  if (pausedAtBytes) m.insert("pausedAtBytes", QVariant::fromValue<qint64>(*pausedAtBytes));
  return m;
}

QByteArray DownloadItem::toJsonText() const {
  // Keys in the record's own order.
  static const char* order[] = {
      "id",     "repoId",    "repoName",      "contentId",    "title",      "poster",
      "type",   "season",    "episode",       "episodeTitle", "serverName", "quality",
      "url",    "headers",   "isHls",         "subtitles",    "kind",       "convertOnMobile",
      "status", "progress",  "receivedBytes", "totalBytes",   "localPath",  "folderPath",
      "error",  "createdAt", "updatedAt",     "pausedAtBytes"};
  // QVariantMap sorts its keys alphabetically, hence the walk over the array. A key added to
  // toJson must be added there as well, or this text would lack it.
  const QVariantMap m = toJson();
  QByteArray out = "{";
  bool first = true;
  for (const char* k : order) {
    auto it = m.constFind(QLatin1String(k));
    // Optional fields that toJson left out are passed over before any comma is written, so no gap
    // appears in the text.
    if (it == m.constEnd()) continue;
    if (!first) out += ',';
    first = false;
    out += json::write(QString::fromLatin1(k)) + ':' + json::write(*it);
  }
  out += '}';
  return out;
}

// An absent change means "keep", so a set path or total cannot be emptied this way; only the error
// has a flag for that.
DownloadItem DownloadItem::copyWith(const DownloadChanges& c) const {
  DownloadItem d = *this;
  if (c.status) d.status = *c.status;
  if (c.progress) d.progress = *c.progress;
  if (c.receivedBytes) d.receivedBytes = *c.receivedBytes;
  if (c.totalBytes) d.totalBytes = *c.totalBytes;
  if (c.localPath) d.localPath = *c.localPath;
  if (c.folderPath) d.folderPath = *c.folderPath;
  if (c.subtitles) d.subtitles = *c.subtitles;
  if (c.pausedAtBytes) d.pausedAtBytes = *c.pausedAtBytes;
  // Clearing wins when a new error is given as well.
  if (c.clearError)
    d.error.reset();
  else if (c.error)
    d.error = *c.error;
  // Stamped even when no field changes, so a plain copyWith() also differs from its source.
  d.updatedAt = QDateTime::currentDateTime();
  return d;
}

QString DownloadItem::displayTitle() const {
  // Both numbers are needed. Title "Name" with season 1, episode 3 and episode title "Pilot" gives
  // "Name · T1 E3 · Pilot".
  if (!season || !episode) return title;
  // arg() works on the literal alone, so a "%1" inside the title is left as it is.
  QString t = title + QStringLiteral(" · T%1 E%2").arg(*season).arg(*episode);
  if (episodeTitle && !episodeTitle->isEmpty()) t += QStringLiteral(" · ") + *episodeTitle;
  return t;
}

namespace {
// Takes a fraction and clamps it: 0.456 gives 46, 1.2 gives 100 and a negative value 0.
qint64 percent(double progress) {
  return qint64(std::round(qBound(0.0, progress * 100, 100.0)));  // halves away from zero
}
}  // namespace

// Status is tested before sizes, so a queued or converting item never shows its download figures.
QString DownloadItem::progressLabel() const {
  if (status == DownloadStatus::queued) return QStringLiteral("En cola");
  if (status == DownloadStatus::converting) {
    const qint64 p = percent(progress);
    // Progress that rounds to 0, such as 0.004, shows the label without a number.
    if (p < 1) return QStringLiteral("Convirtiendo…");
    return QStringLiteral("Convirtiendo %1%").arg(p);
  }
  // A percentage needs a known, positive total; without one the label falls back to the amount
  // received.
  if (totalBytes && *totalBytes > 0) return QStringLiteral("%1%").arg(percent(progress));
  if (receivedBytes < 1) return QStringLiteral("—");
  return sizeLabel();
}

// Prefers the total, so the received amount shows only while the total is unknown or 0.
QString DownloadItem::sizeLabel() const {
  if (totalBytes && *totalBytes > 0) return formatBytes(*totalBytes);
  if (receivedBytes < 1) return QStringLiteral("—");
  return formatBytes(receivedBytes);
}

// Units step by 1024, with one decimal up to MB and two for GB: 1536 gives "1.5 KB" and 1610612736
// gives "1.50 GB". The floating-point divisors keep the fraction that integer division would drop.
QString DownloadItem::formatBytes(qint64 n) {
  if (n < 1024) return QStringLiteral("%1 B").arg(n);
  if (n < 1048576) return QString::number(n / 1024.0, 'f', 1) + QStringLiteral(" KB");
  if (n < 1073741824) return QString::number(n / 1048576.0, 'f', 1) + QStringLiteral(" MB");
  return QString::number(n / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
}

}  // namespace zeb
