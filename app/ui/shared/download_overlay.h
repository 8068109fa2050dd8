// The floating download panel over every screen: the newest running
// downloads and those that have just finished, as a small chip or a column
// of cards that can be closed and dragged. Nothing of it is stored.
#pragma once

#include "core/ui/screen_controller.h"
#include "data/models/download_item.h"
#include "data/services/download_service.h"
#include "ui/shared/download_rows.h"

#include <QDateTime>
#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace zeb {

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
  Q_PROPERTY(zeb::DownloadRowModel* cards READ cards CONSTANT)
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
  DownloadRowModel* cards() { return &cards_; }
  QStringList entryIds() const;

  // Recomputes the entries; the service's announcements call it.
  Q_INVOKABLE void redraw();
  Q_INVOKABLE void setCollapsed(bool c);
  Q_INVOKABLE void dismiss();
  // Dragged to (x, y), its top left, over an area of width × height: a
  // corner stays inside.
  Q_INVOKABLE void dragTo(double x, double y, double width, double height);
  Q_INVOKABLE void act(const QString& id, const QString& action);
  Q_INVOKABLE void goDownloads();

  static DownloadRow cardOf(const DownloadItem& d, std::optional<QString> eta);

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
  DownloadRowModel cards_;
};

}  // namespace zeb
