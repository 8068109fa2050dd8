// The floating download panel over every screen: the newest running
// downloads and those that have just finished, as a small chip or a column
// of cards that can be closed and dragged. Nothing of it is stored.
#pragma once

#include "core/ui/record_list_model.h"
#include "core/ui/screen_controller.h"
#include "data/models/download_item.h"
#include "data/services/download_service.h"

#include <QDateTime>
#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace zeb {

// One card of the panel.
struct OverlayCard {
  QString id;
  QString title;
  QString repoName;
  QString status;  // the status name
  QString icon;    // "done", "film", "pause", "down"
  QStringList actions;
  bool completed = false;
  double progress = 0;
  bool indeterminate = false;
  QString barColor;
  QString statusLine;
  QString eta;
  bool operator==(const OverlayCard&) const = default;
};

class OverlayCardModel : public RecordListModel<OverlayCard> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the download panel")
 public:
  enum Roles {
    IdRole = Qt::UserRole,
    TitleRole,
    RepoNameRole,
    StatusRole,
    IconRole,
    ActionsRole,
    CompletedRole,
    ProgressRole,
    IndeterminateRole,
    BarColorRole,
    StatusLineRole,
    EtaRole
  };
  using RecordListModel::RecordListModel;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  QString keyOf(const OverlayCard& c) const override { return c.id; }
  QVariant roleData(const OverlayCard& c, int role) const override;
};

class DownloadOverlayController : public ScreenController {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zeb::DownloadService* downloadService READ downloadService WRITE setDownloadService
                 NOTIFY changed)
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(bool collapsed READ collapsed NOTIFY changed)
  Q_PROPERTY(int count READ count NOTIFY changed)
  Q_PROPERTY(QString headerText READ headerText NOTIFY changed)
  Q_PROPERTY(bool dragged READ dragged NOTIFY changed)
  Q_PROPERTY(QPointF dragOffset READ dragOffset NOTIFY changed)
  Q_PROPERTY(zeb::OverlayCardModel* cards READ cards CONSTANT)
  Q_PROPERTY(int cardWidth READ cardWidth CONSTANT)

 public:
  static constexpr int kCardWidth = 280;
  static constexpr int kMaxActive = 5;
  static constexpr int kMaxDone = 2;

  explicit DownloadOverlayController(QObject* parent = nullptr);

  DownloadService* downloadService() const { return service_; }
  void setDownloadService(DownloadService* s);
  // The clock recent completions are aged with (tests move a fake one).
  void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }
  // What "Ver descarga" does after the tab request; tests replace the popping.
  std::function<void()> popToFirst;

  int cardWidth() const { return kCardWidth; }
  bool shown() const { return shown_; }
  bool collapsed() const { return collapsed_; }
  bool dismissed() const { return dismissed_; }
  int count() const { return int(cards_.rowCount()); }
  QString headerText() const;
  bool dragged() const { return dragOffset_.has_value(); }
  QPointF dragOffset() const { return dragOffset_.value_or(QPointF()); }
  OverlayCardModel* cards() { return &cards_; }
  QStringList entryIds() const;

  // Recomputes the entries; the service's announcements call it.
  Q_INVOKABLE void redraw();
  Q_INVOKABLE void setCollapsed(bool c);
  Q_INVOKABLE void dismiss();
  // One pan update of (dx, dy) over an area of width × height.
  Q_INVOKABLE void drag(double dx, double dy, double width, double height);
  Q_INVOKABLE void act(const QString& id, const QString& action);
  Q_INVOKABLE void goDownloads();

  static OverlayCard cardOf(const DownloadItem& d, std::optional<QString> eta);

 signals:
  void changed();

 private:
  QPointer<DownloadService> service_;
  QMetaObject::Connection subscription_;
  std::function<QDateTime()> now_;
  bool collapsed_ = false;
  bool dismissed_ = false;
  bool shown_ = false;
  QHash<QString, QDateTime> recentDone_;
  QSet<QString> dismissedIds_;
  std::optional<QPointF> dragOffset_;
  OverlayCardModel cards_;
};

}  // namespace zeb
