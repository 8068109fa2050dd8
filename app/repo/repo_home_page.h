// The home tab of a repository: the home's outline first, then its rows
// fetched and revealed one at a time, heroes turning by themselves.
#pragma once

#include "core/ui/screen_controller.h"
#include "data/models/content_item_model.h"
#include "repo/repo_pages.h"
#include "repo/screen_clock.h"

#include <QColor>
#include <QHash>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <chrono>
#include <utility>

namespace zeb {

class RepoHomeController : public zeb::ScreenController {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the repository shell")
  Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY stateChanged)
  Q_PROPERTY(bool empty READ empty NOTIFY stateChanged)
  Q_PROPERTY(bool revealing READ revealing NOTIFY stateChanged)
  Q_PROPERTY(zeb::HomeRowModel* heroRows READ heroRows CONSTANT)
  Q_PROPERTY(int heroCount READ heroCount NOTIFY stateChanged)
  Q_PROPERTY(zeb::HomeRowModel* otherRows READ otherRows CONSTANT)
  Q_PROPERTY(QColor accent READ accent NOTIFY accentChanged)
  Q_PROPERTY(int seeAllAbove READ seeAllAbove CONSTANT)
 public:
  static constexpr std::chrono::milliseconds kRowPause{220};
  static constexpr std::chrono::milliseconds kHeroPeriod{7000};
  // Rows with more items than this offer "Ver todo".
  static constexpr int kSeeAllAbove = 10;

  // Starts loading at once.
  RepoHomeController(RepoContext ctx, QString manifestId,
                     ScreenClock& clock = ScreenClock::system(), QObject* parent = nullptr);
  ~RepoHomeController() override;

  bool loading() const { return loading_; }
  bool refreshing() const { return refreshing_; }
  // The outline has no rows at all.
  bool empty() const { return !loading_ && errorText().isEmpty() && rows_.isEmpty(); }
  bool revealing() const { return next_ < rows_.size() || fetching_; }
  HomeRowModel* heroRows() { return &heroRows_; }
  HomeRowModel* otherRows() { return &otherRows_; }
  int heroCount() const { return heroRows_.count(); }
  QColor accent() const { return ctx_.accent(manifestId_); }
  int seeAllAbove() const { return kSeeAllAbove; }

  const QList<HomeRow>& rows() const { return rows_; }
  const QList<HomeRow>& shownRows() const { return shown_; }
  bool fetchingRow() const { return fetching_; }

  Q_INVOKABLE void load(bool refresh = false);
  Q_INVOKABLE void openItem(const QString& rowId, int index);
  Q_INVOKABLE void openCatalogRow(const QString& rowId);

  // The slide a hero carousel shows; QML reports drags with setHeroIndex and
  // says whether the carousel is built with setHeroAttached.
  Q_INVOKABLE int heroIndex(const QString& rowId) const { return heroSlide_.value(rowId, 0); }
  Q_INVOKABLE void setHeroIndex(const QString& rowId, int index) { heroSlide_[rowId] = index; }
  Q_INVOKABLE void setHeroAttached(const QString& rowId, bool attached);

  // A page lies over the shell: the heroes stop turning and the rows wait to
  // be revealed until it goes.
  void setCovered(bool covered);
  bool covered() const { return covered_; }

  // A banner's picture: its own, else its first item's backdrop, else that item's
  // poster. The banner and the count come along so that QML re-reads it when they change.
  Q_INVOKABLE QString bannerImageOf(const QString& rowId, const QString& bannerImage,
                                    int itemCount) const;

  // Trimmed, tags removed, runs of white space made one blank.
  static QString formatTitle(const QString& text);
  // The line under a hero's title: year, kind, first three genres.
  Q_INVOKABLE static QString metaLine(const QString& year, const QString& type,
                                      const QStringList& genres);

 signals:
  void stateChanged();
  void accentChanged();
  // Autoplay moved the carousel of `rowId` to `index`.
  void heroAdvanced(const QString& rowId, int index);

 private:
  QCoro::Task<void> loadHome(bool refresh);
  QCoro::Task<void> loadNextRow();
  void revealNext();
  void startHeroAutoplay();
  void armRowTimer();
  void heroTick();
  void noteHero(const HomeRow& row);
  const HomeRow* shownRow(const QString& rowId) const;

  RepoContext ctx_;
  QString manifestId_;
  ScreenClock& clock_;
  QList<HomeRow> rows_;
  QList<HomeRow> shown_;
  HomeRowModel heroRows_;
  HomeRowModel otherRows_;
  int next_ = 0;
  bool loading_ = true;
  bool refreshing_ = false;
  bool fetching_ = false;
  bool legacy_ = true;
  bool covered_ = false;
  // Bumped by every load: what an older load or row fetch brings back is dropped.
  quint64 generation_ = 0;
  // Hero rows seen, in the order first seen, and the slide each shows.
  QList<QString> heroIds_;
  QHash<QString, int> heroSlide_;
  QSet<QString> heroAttached_;
  int rowTimer_ = 0;
  int heroTimer_ = 0;
};

}  // namespace zeb
