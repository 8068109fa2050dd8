// One download: what, from where, how, how far, where its files are, when.
// Records are values: changes are made by copyWith.
#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace zeb {

enum class DownloadStatus { queued, downloading, paused, completed, failed, converting, cancelled };
enum class DownloadKind { progressive, hls, ts };

QString downloadStatusName(DownloadStatus s);
QString downloadKindName(DownloadKind k);
// "DownloadStatus.queued", as logs show it.
QString toLogText(DownloadStatus s);
QString toLogText(DownloadKind k);

struct SubtitleDownload {
  QString lang;
  QString label;
  QString url;
  std::optional<QString> localPath;

  static SubtitleDownload fromJson(const QVariantMap& json);
  QVariantMap toJson() const;
  bool operator==(const SubtitleDownload&) const = default;
};

// ISO-8601 local time without a zone: milliseconds, and microseconds when not zero.
QString isoLocal(const QDateTime& t);

// The fields copyWith may change; absent ones are kept.
struct DownloadChanges {
  std::optional<DownloadStatus> status;
  std::optional<double> progress;
  std::optional<qint64> receivedBytes;
  std::optional<qint64> totalBytes;
  std::optional<QString> localPath;
  std::optional<QString> folderPath;
  std::optional<QString> error;
  bool clearError = false;
  std::optional<QList<SubtitleDownload>> subtitles;
  std::optional<qint64> pausedAtBytes;
};

struct DownloadItem {
  QString id;
  QString repoId;
  QString repoName;
  QString contentId;
  QString title;
  std::optional<QString> poster;
  QString type = QStringLiteral("movie");
  std::optional<qint64> season;
  std::optional<qint64> episode;
  std::optional<QString> episodeTitle;
  QString serverName = QStringLiteral("Servidor");
  std::optional<QString> quality;
  QString url;
  QMap<QString, QString> headers;
  bool isHls = false;
  QList<SubtitleDownload> subtitles;
  DownloadKind kind = DownloadKind::progressive;
  bool convertOnMobile = false;
  DownloadStatus status = DownloadStatus::queued;
  double progress = 0;
  qint64 receivedBytes = 0;
  std::optional<qint64> totalBytes;
  std::optional<QString> localPath;
  std::optional<QString> folderPath;
  std::optional<QString> error;
  QDateTime createdAt = QDateTime::currentDateTime();
  std::optional<QDateTime> updatedAt;
  std::optional<qint64> pausedAtBytes;

  // Throws zeb::Error when "progress", "receivedBytes", "totalBytes" or
  // "pausedAtBytes" holds something other than a number or null.
  static DownloadItem fromJson(const QVariantMap& json);
  QVariantMap toJson() const;
  // The same record in key order, as JSON text.
  QByteArray toJsonText() const;

  DownloadItem copyWith(const DownloadChanges& changes) const;
  DownloadItem copyWith() const { return copyWith(DownloadChanges()); }

  QString displayTitle() const;
  QString progressLabel() const;
  QString sizeLabel() const;
  static QString formatBytes(qint64 bytes);
};

}  // namespace zeb
