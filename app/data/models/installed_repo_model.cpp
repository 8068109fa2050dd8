/*
 * Maps each installed repository to the role values a QML list shows, read from its manifest
 * except for the enabled flag. Missing icons and banners become empty strings, while section and
 * accent fall back to other manifest fields.
 */
#include "data/models/installed_repo_model.h"

#include <QColor>

namespace zeb {

namespace {
constexpr Argb kDefaultAccent = 0xFFE50914;
}

QHash<int, QByteArray> InstalledRepoModel::roleNames() const {
  return {{RepoIdRole, "repoId"},           {NameRole, "name"},
          {SectionRole, "section"},         {VersionRole, "version"},
          {DescriptionRole, "description"}, {IconRole, "icon"},
          {BannerRole, "banner"},           {AccentRole, "accent"},
          {EnabledRole, "enabled"},         {LiveRole, "live"}};
}

QVariant InstalledRepoModel::roleData(const InstalledRepo& r, int role) const {
  const RepoManifest& m = r.manifest;
  switch (role) {
    case RepoIdRole:
      return m.id;
    case NameRole:
      return m.name;
    case SectionRole:
      // An empty section counts as missing, so the label is blank only if the name is.
      return m.section && !m.section->isEmpty() ? *m.section : m.name;
    case VersionRole:
      return m.version;
    case DescriptionRole:
      return m.description;
    case IconRole:
      return m.icon.value_or(QString());
    case BannerRole:
      return m.banner.value_or(QString());
    case AccentRole:
      // The theme's accent wins, then the manifest's own colour, then the default.
      return toQColor(m.theme.accent.value_or(m.color.value_or(kDefaultAccent)));
    case EnabledRole:
      return r.enabled;
    case LiveRole:
      return m.isLiveRepo();
  }
  return {};
}

}  // namespace zeb
