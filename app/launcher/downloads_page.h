// The launcher's downloads tab: every download by state, completed episodes
// in one card per season, offline play, the queue, the two limits and the
// storage view. Everything it shows is read from the download service at
// each redraw; while it exists the floating panel keeps finished downloads
// to itself.
#pragma once

#include "data/models/download_item.h"
#include "data/models/repo_manifest.h"
#include "data/services/download_service.h"
#include "data/services/repo_manager.h"
#include "launcher/launcher_tab.h"
#include "ui/shared/download_rows.h"

#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace zeb {

struct PlayerArgs;

class DownloadsPageController : public zeb::LauncherTab {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int maxParallel READ maxParallel NOTIFY changed)
  Q_PROPERTY(int maxConcurrent READ maxConcurrent NOTIFY changed)
  Q_PROPERTY(int queuedCount READ queuedCount NOTIFY changed)
  Q_PROPERTY(bool hasDownloads READ hasDownloads NOTIFY changed)
  Q_PROPERTY(zeb::DownloadRowModel* entries READ entries CONSTANT)
  Q_PROPERTY(QVariantList queue READ queue NOTIFY changed)
  Q_PROPERTY(bool storageLoading READ storageLoading NOTIFY storageChanged)
  Q_PROPERTY(bool storageShown READ storageShown NOTIFY storageChanged)
  Q_PROPERTY(QString usedText READ usedText NOTIFY storageChanged)
  Q_PROPERTY(QString freeText READ freeText NOTIFY storageChanged)
  Q_PROPERTY(double usedFraction READ usedFraction NOTIFY storageChanged)
  Q_PROPERTY(QString rootPath READ rootPath NOTIFY storageChanged)
  Q_PROPERTY(QVariantList tree READ tree NOTIFY storageChanged)

 public:
  explicit DownloadsPageController(QObject* parent = nullptr);
  ~DownloadsPageController() override;

  // Where offline play and a series' details go; tests see what is handed over.
  std::function<void(PlayerArgs)> openPlayer;
  std::function<void(InstalledRepo, QString contentId, std::optional<qint64> season)> openDetails;

  int maxParallel() const;
  int maxConcurrent() const;
  int queuedCount() const;
  bool hasDownloads() const;
  DownloadRowModel* entries() { return &entries_; }
  QVariantList queue() const;

  bool storageLoading() const { return storageLoading_; }
  bool storageShown() const { return storageShown_; }
  QString usedText() const { return usedText_; }
  QString freeText() const { return freeText_; }
  double usedFraction() const { return usedFraction_; }
  QString rootPath() const { return rootPath_; }
  QVariantList tree() const { return tree_; }

  struct SeasonGroup {
    QString key;
    QList<DownloadItem> records;
  };
  struct CompletedGroups {
    QList<DownloadItem> films;
    QList<SeasonGroup> seasons;
  };
  static CompletedGroups buildCompletedGroups(const QList<DownloadItem>& items);
  // How fast a running download goes and how long it has left.
  struct Rates {
    std::function<double(const QString&)> speed;
    std::function<std::optional<QString>(const QString&)> eta;
  };
  // The lines of the list, top to bottom; season cards whose key is in
  // `expanded` are followed by their episodes.
  static QList<DownloadRow> buildEntries(const QList<DownloadItem>& items,
                                         const QSet<QString>& expanded, const Rates& rates = {});
  static DownloadRow tileOf(const DownloadItem& d, bool playable, bool compact,
                            const Rates& rates = {});
  // The row's action names, in drawing order.
  static QStringList actionsFor(const DownloadItem& d, bool playable);
  static QString statusWord(DownloadStatus s);
  static QString statusColor(DownloadStatus s);
  static std::optional<QString> speedText(double bps);
  // The series' own id from an episode's content id.
  static QString seriesContentId(const QString& contentId);
  static InstalledRepo placeholderRepo(const DownloadItem& d);

  // A row's action by name (as actionsFor gives it).
  Q_INVOKABLE void act(const QString& id, const QString& action);
  Q_INVOKABLE void toggleSeason(const QString& key);
  Q_INVOKABLE void playLocal(const QString& id);
  Q_INVOKABLE void openSeriesDetails(const QString& key);
  Q_INVOKABLE void setConcurrent(int value);
  Q_INVOKABLE void setParallel(int value);
  Q_INVOKABLE void cancelQueued(const QString& id);
  // The storage view: loads the figures, then shows them.
  Q_INVOKABLE void openStorage();
  Q_INVOKABLE void closeStorage();
  // After the user said yes to deleting `path`.
  Q_INVOKABLE void deleteFolder(const QString& path);
  Q_INVOKABLE void openRoot();
  // Whether the tab is on screen (a page pushed over the launcher hides it).
  Q_INVOKABLE void setShown(bool shown);

  QCoro::Task<void> loadStorage();
  QCoro::Task<void> deleteFolderTask(QString path);

 signals:
  void changed();
  void storageChanged();
  // A transient notice.
  void notice(const QString& text);

 protected:
  void onServicesChanged() override;

 private:
  void redraw();
  void holdHideFlag();
  std::optional<InstalledRepo> installedRepo(const QString& repoId) const;
  std::optional<DownloadItem> record(const QString& id) const;

  // The service the rows follow and whose floating panel the tab hides.
  QPointer<DownloadService> service_;
  QMetaObject::Connection subscription_;
  QSet<QString> expanded_;
  DownloadRowModel entries_;
  bool shown_ = true;

  bool storageLoading_ = false;
  bool storageShown_ = false;
  QString usedText_, freeText_, rootPath_;
  double usedFraction_ = -1;
  QVariantList tree_;
};

}  // namespace zeb
