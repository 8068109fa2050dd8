/*
 * Gives QML named access to the fields of watch and favourite records: roleNames ties each role to
 * the name a delegate uses, and roleData picks the value for a role. The enum, the names and the
 * switch have to change together, or a role ends up without a name or without a value.
 */
#include "data/models/watch_entry_model.h"

namespace zeb {

QHash<int, QByteArray> WatchEntryModel::roleNames() const {
  return {
      {RepoIdRole, "repoId"},         {ContentIdRole, "contentId"}, {TitleRole, "title"},
      {PosterRole, "poster"},         {TypeRole, "type"},           {PositionMsRole, "positionMs"},
      {DurationMsRole, "durationMs"}, {ProgressRole, "progress"},   {UpdatedAtRole, "updatedAt"}};
}

QVariant WatchEntryModel::roleData(const WatchEntry& e, int role) const {
  switch (role) {
    case RepoIdRole:
      return e.repoId;
    case ContentIdRole:
      return e.contentId;
    case TitleRole:
      return e.title;
    case PosterRole:
      // An unset poster becomes an empty string, so a QML string binding does not receive
      // undefined.
      return e.poster.value_or(QString());
    case TypeRole:
      return e.type;
    case PositionMsRole:
      return e.positionMs;
    case DurationMsRole:
      return e.durationMs;
    case ProgressRole:
      // Worked out on each request from position and duration, so it has no stored copy to keep in
      // step.
      return e.progress();
    case UpdatedAtRole:
      return e.updatedAt;
  }
  // Roles without a case, such as Qt::DisplayRole, give an invalid QVariant.
  return {};
}

QHash<int, QByteArray> FavoriteModel::roleNames() const {
  return {{RepoIdRole, "repoId"}, {ContentIdRole, "contentId"}, {TitleRole, "title"},
          {PosterRole, "poster"}, {TypeRole, "type"},           {AddedAtRole, "addedAt"}};
}

QVariant FavoriteModel::roleData(const FavoriteEntry& f, int role) const {
  switch (role) {
    case RepoIdRole:
      return f.repoId;
    case ContentIdRole:
      return f.contentId;
    case TitleRole:
      return f.title;
    case PosterRole:
      return f.poster.value_or(QString());
    case TypeRole:
      return f.type;
    case AddedAtRole:
      return f.addedAt;
  }
  return {};
}

}  // namespace zeb
