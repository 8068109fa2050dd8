// The installed repositories as a list: the launcher's tiles and pickers.
#pragma once

#include "core/ui/record_list_model.h"
#include "data/models/repo_manifest.h"

namespace zeb {

class InstalledRepoModel : public RecordListModel<InstalledRepo> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by controllers")
 public:
  enum Roles {
    RepoIdRole = Qt::UserRole,
    NameRole,
    SectionRole,  // the section label, else the name
    VersionRole,
    DescriptionRole,
    IconRole,
    BannerRole,
    AccentRole,  // QColor; the default accent without one
    EnabledRole,
    LiveRole,
    AuthorRole,
  };
  Q_ENUM(Roles)

  using RecordListModel::RecordListModel;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  QString keyOf(const InstalledRepo& r) const override { return r.manifest.id; }
  QVariant roleData(const InstalledRepo& r, int role) const override;
};

}  // namespace zeb
