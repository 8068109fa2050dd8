/*
 * Turns the fields of a download row into the named values QML delegates bind to. roleNames()
 * gives each role its QML name and roleData() answers the same roles from the row, so a new role
 * needs an entry in both as well as in the enum.
 */
#include "ui/shared/download_rows.h"

namespace zeb {

QHash<int, QByteArray> DownloadRowModel::roleNames() const {
  // The id goes out as "rowId" because "id" is reserved in QML. The row's key has no role; it is
  // used only through keyOf().
  return {{KindRole, "kind"},
          {IdRole, "rowId"},
          {TitleRole, "title"},
          {DetailsRole, "details"},
          {PosterRole, "poster"},
          {RepoNameRole, "repoName"},
          {StatusRole, "status"},
          {IconRole, "icon"},
          {StatusWordRole, "statusWord"},
          {StatusColorRole, "statusColor"},
          {StatusTextRole, "statusText"},
          {EtaRole, "eta"},
          {ShowProgressRole, "showProgress"},
          {ProgressRole, "progress"},
          {IndeterminateRole, "indeterminate"},
          {BarColorRole, "barColor"},
          {ErrorRole, "error"},
          {ActionsRole, "actions"},
          {ExpandedRole, "expanded"},
          {CompletedRole, "completed"}};
}

QVariant DownloadRowModel::roleData(const DownloadRow& r, int role) const {
  switch (role) {
    case KindRole: {
      // Indexed by the enum's value, so the order must match DownloadRow::Kind: season is 2 and
      // picks "season". A kind added there needs its name here at the same position, or the index
      // runs wrong.
      static const char* names[] = {"heading", "tile", "season", "episode", "queueButton"};
      return QString::fromLatin1(names[int(r.kind)]);
    }
    case IdRole:
      return r.id;
    case TitleRole:
      return r.title;
    case DetailsRole:
      return r.details;
    case PosterRole:
      return r.poster;
    case RepoNameRole:
      return r.repoName;
    case StatusRole:
      return r.status;
    case IconRole:
      return r.icon;
    case StatusWordRole:
      return r.statusWord;
    case StatusColorRole:
      return r.statusColor;
    case StatusTextRole:
      return r.statusText;
    case EtaRole:
      return r.eta;
    case ShowProgressRole:
      return r.showProgress;
    case ProgressRole:
      return r.progress;
    case IndeterminateRole:
      return r.indeterminate;
    case BarColorRole:
      return r.barColor;
    case ErrorRole:
      return r.error;
    case ActionsRole:
      return r.actions;
    case ExpandedRole:
      return r.expanded;
    case CompletedRole:
      return r.completed;
    default:
      // An unknown role gives an invalid QVariant, which QML sees as undefined.
      return {};
  }
}

}  // namespace zeb
