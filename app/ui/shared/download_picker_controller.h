// The download picker: a sheet from the bottom of the window in which the
// user picks a stream server, then one of its qualities, each with its kind
// and estimated size; picking a quality queues it and closes the sheet.
#pragma once

#include "core/ui/record_list_model.h"
#include "core/ui/screen_controller.h"
#include "data/models/content_item.h"
#include "data/models/repo_manifest.h"
#include "data/models/stream_server.h"
#include "data/services/download_service.h"

#include <QHash>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

class QObject;

namespace zeb {

// One row of either list: a title, a subtitle, a trailing mark.
struct PickerRow {
  QString key;
  QString title;
  QString subtitle;
  QString trailing;  // "chevron", "download" or "spinner"
  bool operator==(const PickerRow&) const = default;
};

class PickerRowModel : public RecordListModel<PickerRow> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the download picker")
 public:
  enum Roles { TitleRole = Qt::UserRole, SubtitleRole, TrailingRole };
  using RecordListModel::RecordListModel;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  QString keyOf(const PickerRow& r) const override { return r.key; }
  QVariant roleData(const PickerRow& r, int role) const override;
};

class DownloadPickerController : public ScreenController {
  Q_OBJECT
  QML_NAMED_ELEMENT(DownloadPickerController)
  QML_UNCREATABLE("opened with DownloadSheet::show")
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(int step READ step NOTIFY changed)
  Q_PROPERTY(QString heading READ heading NOTIFY changed)
  Q_PROPERTY(QString titleLine READ titleLine CONSTANT)
  Q_PROPERTY(QString repoLine READ repoLine CONSTANT)
  Q_PROPERTY(bool empty READ empty NOTIFY changed)
  Q_PROPERTY(zeb::PickerRowModel* rows READ rows CONSTANT)

 public:
  using StreamSource = std::function<QCoro::Task<QList<StreamServer>>(
      InstalledRepo, QString, QString, std::optional<qint64>, std::optional<qint64>)>;
  using Enqueue = std::function<QCoro::Task<void>(EnqueueRequest)>;
  using Estimate =
      std::function<QCoro::Task<std::optional<qint64>>(QString, QMap<QString, QString>)>;

  static constexpr int kEstimated = 16;

  DownloadPickerController(ContentItem item, InstalledRepo repo, std::optional<qint64> season,
                           std::optional<qint64> episode, std::optional<QString> episodeId,
                           std::optional<QString> episodeTitle, QObject* parent = nullptr);
  ~DownloadPickerController() override;

  // Where servers come from, where a choice goes and how sizes are guessed;
  // the services by default, tests give their own before load().
  void setStreamSource(StreamSource s) { streams_ = std::move(s); }
  void setEnqueue(Enqueue e) { enqueue_ = std::move(e); }
  void setEstimate(Estimate e) { estimate_ = std::move(e); }

  bool loading() const { return loading_; }
  QString error() const { return error_.value_or(QString()); }
  int step() const { return step_; }
  QString heading() const;
  QString titleLine() const;
  QString repoLine() const;
  bool empty() const { return !loading_ && !error_ && servers_.isEmpty(); }
  PickerRowModel* rows() { return &rows_; }
  const QList<StreamServer>& servers() const { return servers_; }
  std::optional<qint64> estimateOf(const QString& url) const;
  QString startingUrl() const { return starting_.value_or(QString()); }
  bool isClosed() const { return closed_; }

  // The id the streams are asked for first.
  QString streamId() const;
  static QStringList serverNames(const QList<StreamServer>& servers);
  static QList<StreamServer> qualities(const QList<StreamServer>& servers, const QString& name);
  static QString fmtSize(qint64 bytes);
  static QString qualitySubtitle(const StreamServer& s, std::optional<qint64> estimate);

  // Loads the servers and starts their estimates.
  Q_INVOKABLE void load();
  // A tap on row `index` of the list shown.
  Q_INVOKABLE void tapRow(int index);
  // The back arrow of step 2.
  Q_INVOKABLE void back();
  // The sheet went away (tap outside, drag down, or after queueing).
  Q_INVOKABLE void close();

 signals:
  void changed();
  // The sheet should close.
  void closeRequested();
  // Once, when the picker is done.
  void closed();

 private:
  QCoro::Task<void> loadServers();
  QCoro::Task<void> estimateOne(QString url, QMap<QString, QString> headers);
  QCoro::Task<void> start(StreamServer server);
  void redraw();

  ContentItem item_;
  InstalledRepo repo_;
  std::optional<qint64> season_, episode_;
  std::optional<QString> episodeId_, episodeTitle_;
  StreamSource streams_;
  Enqueue enqueue_;
  Estimate estimate_;

  bool loading_ = true;
  std::optional<QString> error_;
  QList<StreamServer> servers_;
  int step_ = 1;
  std::optional<QString> chosen_;
  QHash<QString, std::optional<qint64>> estimates_;
  std::optional<QString> starting_;
  bool closed_ = false;
  PickerRowModel rows_;
};

class DownloadSheet {
 public:
  // Shows the picker over the window of `context` (an item, or the
  // application's page stack otherwise) and completes when it closes.
  static QCoro::Task<void> show(QObject* context, ContentItem item, InstalledRepo repo,
                                std::optional<qint64> season, std::optional<qint64> episode,
                                std::optional<QString> episodeId,
                                std::optional<QString> episodeTitle);
};

}  // namespace zeb
