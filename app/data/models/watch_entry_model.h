// Watch history ("continue watching") and favourites as lists.
#pragma once

#include "core/ui/record_list_model.h"
#include "data/models/watch_entry.h"

namespace zeb {

// Presents watch entries to QML as a list, with favourites in a sibling model below. Both leave
// the list itself to RecordListModel and supply only the key of a record, the role names and the
// value for each role.
class WatchEntryModel : public RecordListModel<WatchEntry> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by controllers")
 public:
  enum Roles {
    // Starting at Qt::UserRole keeps these numbers clear of Qt's built-in roles.
    RepoIdRole = Qt::UserRole,
    ContentIdRole,
    TitleRole,
    PosterRole,
    TypeRole,
    PositionMsRole,
    DurationMsRole,
    ProgressRole,  // 0..1
    UpdatedAtRole,
  };
  Q_ENUM(Roles)

  using RecordListModel::RecordListModel;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  // The repository id is part of the key, so content "1" of repositories "a" and "b" stays apart
  // as "a/1" and "b/1".
  QString keyOf(const WatchEntry& e) const override {
    return e.repoId + QLatin1Char('/') + e.contentId;
  }
  QVariant roleData(const WatchEntry& e, int role) const override;
};

// Uses the same key form as WatchEntryModel but its own role numbers: AddedAtRole here equals
// PositionMsRole there, so role numbers must not be passed between the two models.
class FavoriteModel : public RecordListModel<FavoriteEntry> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by controllers")
 public:
  enum Roles {
    RepoIdRole = Qt::UserRole,
    ContentIdRole,
    TitleRole,
    PosterRole,
    TypeRole,
    AddedAtRole,
  };
  Q_ENUM(Roles)

  using RecordListModel::RecordListModel;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  QString keyOf(const FavoriteEntry& f) const override {
    return f.repoId + QLatin1Char('/') + f.contentId;
  }
  QVariant roleData(const FavoriteEntry& f, int role) const override;
};

}  // namespace zeb
