// One row of a list of downloads and the model both lists draw: the lines of
// the downloads tab and the cards of the floating panel. Each list fills the
// fields it shows and leaves the others empty.
#pragma once

#include "core/ui/record_list_model.h"

#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace zeb {

struct DownloadRow {
  enum class Kind { heading, tile, season, episode, queueButton };
  Kind kind = Kind::tile;
  QString key;  // the row's place in its list; the id when empty
  QString id;   // the download, or the season card's group key
  QString title;
  QString details;
  QString poster;
  QString repoName;
  QString status;  // the status name
  QString icon;    // "done", "film", "pause", "down"
  QString statusWord;
  QString statusColor;
  QString statusText;
  QString eta;
  bool showProgress = false;
  double progress = 0;
  bool indeterminate = false;
  QString barColor;
  QString error;
  QStringList actions;
  bool expanded = false;
  bool completed = false;
  bool operator==(const DownloadRow&) const = default;
};

class DownloadRowModel : public RecordListModel<DownloadRow> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the downloads tab and the download panel")
 public:
  enum Roles {
    KindRole = Qt::UserRole,
    IdRole,
    TitleRole,
    DetailsRole,
    PosterRole,
    RepoNameRole,
    StatusRole,
    IconRole,
    StatusWordRole,
    StatusColorRole,
    StatusTextRole,
    EtaRole,
    ShowProgressRole,
    ProgressRole,
    IndeterminateRole,
    BarColorRole,
    ErrorRole,
    ActionsRole,
    ExpandedRole,
    CompletedRole
  };
  using RecordListModel::RecordListModel;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  QString keyOf(const DownloadRow& r) const override { return r.key.isEmpty() ? r.id : r.key; }
  QVariant roleData(const DownloadRow& r, int role) const override;
};

}  // namespace zeb
