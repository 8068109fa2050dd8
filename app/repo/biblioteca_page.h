// The library tab of a repository: what is being watched and what is marked
// as favourite there, read from the library each time it changes.
#pragma once

#include "core/ui/screen_controller.h"
#include "data/models/watch_entry_model.h"
#include "repo/repo_pages.h"

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace zeb {

class BibliotecaController : public zeb::ScreenController {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the repository shell")
  Q_PROPERTY(zeb::WatchEntryModel* watching READ watching CONSTANT)
  Q_PROPERTY(zeb::FavoriteModel* favorites READ favorites CONSTANT)
  Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)
 public:
  BibliotecaController(RepoContext ctx, QString manifestId, QObject* parent = nullptr);

  WatchEntryModel* watching() { return &watching_; }
  FavoriteModel* favorites() { return &favorites_; }
  // 0: "Continuar viendo", 1: "Favoritos".
  int tab() const { return tab_; }
  void setTab(int tab);

  // A title in progress plays from where it was left; a favourite opens its details.
  Q_INVOKABLE void openWatching(int index);
  Q_INVOKABLE void openFavorite(int index);

 signals:
  void tabChanged();

 private:
  void reload();
  QCoro::Task<void> play(WatchEntry entry);

  RepoContext ctx_;
  QString manifestId_;
  WatchEntryModel watching_;
  FavoriteModel favorites_;
  int tab_ = 0;
};

}  // namespace zeb
