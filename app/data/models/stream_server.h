// Playable sources of a title as an addon's getStreams returns them.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace zeb {

// A range [start, end] of whole seconds with start < end.
struct SegmentRange {
  qint64 start = 0;
  qint64 end = 0;
  bool operator==(const SegmentRange&) const = default;
};

struct StreamSegments {
  std::optional<SegmentRange> intro;
  std::optional<SegmentRange> outro;

  bool hasAny() const { return intro.has_value() || outro.has_value(); }

  // Any value: a non-object gives the segments with neither range.
  static StreamSegments fromJson(const QVariant& v);
  // Kept only when there is a range at all.
  static std::optional<StreamSegments> fromJsonIfAny(const std::optional<QVariant>& v);
  static std::optional<SegmentRange> parseRange(const std::optional<QVariant>& x);
  QVariantMap toJson() const;
};

struct ExternalSubtitle {
  QString lang = QStringLiteral("und");
  QString label;
  QString url;
  std::optional<QString> format;

  static ExternalSubtitle fromJson(const QVariantMap& t);
  QVariantMap toJson() const;
};

struct ExternalAudioTrack {
  QString lang = QStringLiteral("und");
  QString label;
  std::optional<QString> url;
  std::optional<qint64> index;

  // Throws JsonReadError when "index" (or "id") is present and not a number.
  static ExternalAudioTrack fromJson(const QVariantMap& a);
  QVariantMap toJson() const;
};

struct StreamServer {
  QString url;
  QString name;
  std::optional<QString> quality;
  std::optional<QString> language;
  std::optional<QString> provider;
  QMap<QString, QString> headers;
  bool isHls = false;
  std::optional<QString> infoHash;
  QList<ExternalSubtitle> subtitles;
  QList<ExternalAudioTrack> tracks;
  std::optional<StreamSegments> segments;

  // Throws JsonReadError when one of its audio tracks cannot be read.
  static StreamServer fromJson(const QVariantMap& s);
  QVariantMap toJson() const;
};

}  // namespace zeb
