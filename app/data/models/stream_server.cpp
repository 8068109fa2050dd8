/*
 * Converts between loosely keyed JSON maps of playable streams and typed records. Reading starts
 * at StreamServer::fromJson, which tries several key spellings for a field and hands nested values
 * to the segment, subtitle and audio track readers. Writing goes the same way down but uses one
 * fixed key per field, a key the reader also knows. Wrongly shaped nested values are mostly
 * dropped or defaulted, while an audio track with a non-numeric index makes the whole read throw.
 */
#include "data/models/stream_server.h"

#include "data/models/json_read.h"

namespace zeb {

// ---- StreamSegments ----

std::optional<SegmentRange> StreamSegments::parseRange(const std::optional<QVariant>& x) {
  if (!x || !jr::isList(*x)) return std::nullopt;
  const QVariantList l = x->toList();
  if (l.size() < 2) return std::nullopt;
  const auto start = jr::intFromNumberOrText(l[0]);
  const auto end = jr::intFromNumberOrText(l[1]);
  // Refusing equal and reversed bounds here keeps the start < end rule of SegmentRange: [0, 90] is
  // kept, [90, 90] and [90, 30] give nothing. Elements after the second are ignored.
  if (!start || !end || *start >= *end) return std::nullopt;
  return SegmentRange{*start, *end};
}

StreamSegments StreamSegments::fromJson(const QVariant& v) {
  StreamSegments s;
  if (!jr::isMap(v)) return s;
  const QVariantMap m = v.toMap();
  // firstOf hands over a single value, so a malformed range under the chosen key is not made up
  // for by a good one under another key.
  s.intro = parseRange(jr::firstOf(m, {"intro", "skipIntro", "opening"}));
  s.outro = parseRange(jr::firstOf(m, {"outro", "skipOutro", "ending", "credits"}));
  return s;
}

std::optional<StreamSegments> StreamSegments::fromJsonIfAny(const std::optional<QVariant>& v) {
  if (!v) return std::nullopt;
  StreamSegments s = fromJson(*v);
  // An object without a usable range counts as no segments, so StreamServer::toJson leaves the key
  // out instead of writing an empty object.
  if (!s.hasAny()) return std::nullopt;
  return s;
}

QVariantMap StreamSegments::toJson() const {
  QVariantMap m;
  // A range is written as the two-element list that parseRange reads back.
  auto range = [](const SegmentRange& r) {
    return QVariantList{QVariant(r.start), QVariant(r.end)};
  };
  if (intro) m.insert(QStringLiteral("intro"), range(*intro));
  if (outro) m.insert(QStringLiteral("outro"), range(*outro));
  return m;
}

// ---- ExternalSubtitle ----

ExternalSubtitle ExternalSubtitle::fromJson(const QVariantMap& t) {
  ExternalSubtitle s;
  s.url = jr::textOr(t, {"url", "src", "file"}, QString());
  s.lang = jr::textOr(t, {"lang", "language", "idioma", "code"}, QStringLiteral("und"));
  // The language has to be read first because it is the fallback label: a subtitle with only the
  // language "es" is also labelled "es".
  s.label = jr::textOr(t, {"label", "name", "title"}, s.lang);
  s.format = jr::textOf(t, {"format"});
  if (!s.format) s.format = jr::textOf(t, {"type"});
  // An empty format counts as missing, and then the URL decides. The extension is searched
  // anywhere in the lowered URL, so "a.VTT?t=1" still gives "vtt". The first match wins, ".ssa" is
  // stored as "ass", and a URL with none of these leaves the format as it was.
  if (!s.format || s.format->isEmpty()) {
    const QString u = s.url.toLower();
    if (u.contains(QStringLiteral(".vtt")))
      s.format = QStringLiteral("vtt");
    else if (u.contains(QStringLiteral(".srt")))
      s.format = QStringLiteral("srt");
    else if (u.contains(QStringLiteral(".ass")) || u.contains(QStringLiteral(".ssa")))
      s.format = QStringLiteral("ass");
  }
  return s;
}

QVariantMap ExternalSubtitle::toJson() const {
  QVariantMap m;
  m.insert(QStringLiteral("lang"), lang);
  m.insert(QStringLiteral("label"), label);
  m.insert(QStringLiteral("url"), url);
  if (format) m.insert(QStringLiteral("format"), *format);
  return m;
}

// ---- ExternalAudioTrack ----

ExternalAudioTrack ExternalAudioTrack::fromJson(const QVariantMap& a) {
  ExternalAudioTrack t;
  t.lang = jr::textOr(a, {"lang", "language", "idioma", "code"}, QStringLiteral("und"));
  t.label = jr::textOr(a, {"label", "name", "title"}, QStringLiteral("Audio"));
  t.url = jr::textOf(a, {"url", "src"});
  // "id" is consulted only when "index" is not present, so a non-numeric "index" throws even
  // beside a good "id".
  if (jr::present(a, QStringLiteral("index")))
    t.index = jr::strictInt(jr::get(a, "index"), "index");
  else
    t.index = jr::strictInt(jr::get(a, "id"), "id");
  return t;
}

QVariantMap ExternalAudioTrack::toJson() const {
  QVariantMap m;
  m.insert(QStringLiteral("lang"), lang);
  m.insert(QStringLiteral("label"), label);
  if (url) m.insert(QStringLiteral("url"), *url);
  // A number that was read from "id" is written as "index" too, which is the key fromJson prefers.
  if (index) m.insert(QStringLiteral("index"), *index);
  return m;
}

// ---- StreamServer ----

namespace {

// insert replaces an equal key, so a later call overrides an earlier one. Null values are skipped,
// so they neither become text nor erase a header already set.
void addHeaders(QMap<QString, QString>& out, const QVariantMap& h) {
  for (auto it = h.constBegin(); it != h.constEnd(); ++it)
    if (!jr::isNull(it.value())) out.insert(it.key(), jr::text(it.value()));
}

}  // namespace

StreamServer StreamServer::fromJson(const QVariantMap& s) {
  StreamServer r;
  const auto h = jr::firstOf(s, {"headers", "httpHeaders", "requestHeaders"});
  if (h && jr::isMap(*h)) addHeaders(r.headers, h->toMap());
  // These nested request headers are added after the top-level ones and win on the same name: a
  // "Referer" of "a" above and "b" here ends as "b".
  const auto hints = jr::get(s, "behaviorHints");
  if (hints && jr::isMap(*hints)) {
    const auto proxy = jr::get(hints->toMap(), "proxyHeaders");
    if (proxy && jr::isMap(*proxy)) {
      const auto request = jr::get(proxy->toMap(), "request");
      if (request && jr::isMap(*request)) addHeaders(r.headers, request->toMap());
    }
  }

  r.url = jr::textOr(s, {"url", "file", "src"}, QString());
  const auto isHls = jr::get(s, "isHls");
  // Any one of the three signs is enough, so an explicit false does not veto the others: isHls
  // false with the URL "a.m3u8" still gives true. The URL must be read before this line.
  r.isHls = (isHls && jr::isTrue(*isHls)) || r.url.contains(QStringLiteral(".m3u8")) ||
            jr::textOr(s, {"type"}, QString()).toLower().contains(QStringLiteral("hls"));

  const auto subs = jr::firstOf(s, {"subtitles", "subs", "captions"});
  if (subs && jr::isList(*subs)) {
    for (const QVariant& e : subs->toList()) {
      if (jr::isMap(e)) {
        ExternalSubtitle sub = ExternalSubtitle::fromJson(e.toMap());
        // A subtitle without a URL has nothing to load and is dropped; the rest of the list is
        // still read.
        if (!sub.url.isEmpty()) r.subtitles.append(sub);
      } else if (jr::isString(e) && !e.toString().isEmpty()) {
        // A plain string is taken as the URL itself, with a fixed language and label because there
        // are no other keys to read.
        ExternalSubtitle sub;
        sub.lang = QStringLiteral("und");
        sub.label = QStringLiteral("Subtítulo");
        sub.url = e.toString();
        r.subtitles.append(sub);
      }
    }
  }

  const auto tracks = jr::firstOf(s, {"tracks", "audioTracks", "audios"});
  // Entries that are not objects are skipped. Unlike subtitles, tracks without a URL are kept,
  // since a track may be named by its index alone.
  if (tracks && jr::isList(*tracks))
    for (const QVariant& e : tracks->toList())
      if (jr::isMap(e)) r.tracks.append(ExternalAudioTrack::fromJson(e.toMap()));

  r.segments = StreamSegments::fromJsonIfAny(jr::firstOf(s, {"segments", "skip", "markers"}));
  // "provider" serves twice: with no name or title it becomes the name, and it is also read into
  // the provider field below.
  r.name = jr::textOr(s, {"name", "title", "provider"}, QStringLiteral("Servidor"));
  r.quality = jr::textOf(s, {"quality", "resolution", "q"});
  r.language = jr::textOf(s, {"language", "idioma", "lang", "audio"});
  r.provider = jr::textOf(s, {"provider", "source", "addon"});
  r.infoHash = jr::textOf(s, {"infoHash"});
  if (!r.infoHash) r.infoHash = jr::textOf(s, {"info_hash"});
  return r;
}

QVariantMap StreamServer::toJson() const {
  QVariantMap m;
  m.insert(QStringLiteral("url"), url);
  m.insert(QStringLiteral("name"), name);
  if (quality) m.insert(QStringLiteral("quality"), *quality);
  if (language) m.insert(QStringLiteral("language"), *language);
  if (provider) m.insert(QStringLiteral("provider"), *provider);
  // Headers are copied into a QVariantMap to fit the result, and are written even when empty,
  // unlike the lists below.
  QVariantMap h;
  for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
    h.insert(it.key(), it.value());
  m.insert(QStringLiteral("headers"), h);
  m.insert(QStringLiteral("isHls"), isHls);
  if (infoHash) m.insert(QStringLiteral("infoHash"), *infoHash);
  if (!subtitles.isEmpty()) {
    QVariantList l;
    for (const auto& s : subtitles) l.append(s.toJson());
    m.insert(QStringLiteral("subtitles"), l);
  }
  if (!tracks.isEmpty()) {
    QVariantList l;
    for (const auto& t : tracks) l.append(t.toJson());
    m.insert(QStringLiteral("tracks"), l);
  }
  if (segments) m.insert(QStringLiteral("segments"), segments->toJson());
  return m;
}

}  // namespace zeb
