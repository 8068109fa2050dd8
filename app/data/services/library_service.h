// Watch history and favourites of all repositories, kept in the store under
// "library_watch" and "library_favorites". Changes are made in memory first,
// then stored, then announced.
#pragma once

#include "core/storage/local_storage.h"
#include "data/models/watch_entry.h"

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

namespace zeb {

class LibraryService : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("published by the boot")
 public:
  // Arguments of saveProgress, by name: saveProgress({.contentId = ..., ...}).
  struct Progress {
    QString contentId;
    qint64 durationMs = 0;
    qint64 positionMs = 0;
    std::optional<QString> poster;
    QString repoId;
    QString title;
    QString type = QStringLiteral("movie");
  };
  // Arguments of toggleFavorite, by name.
  struct Favorite {
    QString contentId;
    std::optional<QString> poster;
    QString repoId;
    QString title;
    QString type = QStringLiteral("movie");
  };

  static constexpr int kMaxEntriesPerRepo = 50;
  // Above this share of the duration a title counts as finished.
  static constexpr double kFinishedRatio = 0.9;

  explicit LibraryService(LocalStorage* storage, QObject* parent = nullptr)
      : QObject(parent), storage_(storage) {}
  LocalStorage* storage() const { return storage_; }

  QCoro::Task<void> init();
  QCoro::Task<void> saveProgress(Progress p);
  QCoro::Task<void> toggleFavorite(Favorite f);
  QCoro::Task<void> clearRepoData(QString repoId);

  Q_INVOKABLE bool isFavorite(const QString& repoId, const QString& contentId) const;
  // Newest first.
  QList<FavoriteEntry> favorites(const QString& repoId) const;
  QList<WatchEntry> continueWatching(const QString& repoId) const;
  QList<WatchEntry> continueWatchingAll() const;

 signals:
  void changed();

 private:
  QCoro::Task<void> storeWatch();
  QCoro::Task<void> storeFavorites();

  LocalStorage* storage_;
  QList<WatchEntry> watch_;         // most recently saved first
  QList<FavoriteEntry> favorites_;  // most recently added first
};

}  // namespace zeb
