// The search tab of a repository: one search of its addon per submitted
// query, the results as a grid of posters that open the details screen.
#pragma once

#include "repo/paged_grid_controller.h"
#include "repo/repo_pages.h"

namespace zeb {

class RepoSearchController : public zeb::PagedGridController {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the repository shell")
  Q_PROPERTY(QString hint READ hint NOTIFY hintChanged)
  Q_PROPERTY(QString query READ query NOTIFY stateChanged)
 public:
  // Shorter queries (after trimming) only clear the results.
  static constexpr int kMinQuery = 2;

  RepoSearchController(RepoContext ctx, QString manifestId, QObject* parent = nullptr);

  QString hint() const;
  QString query() const { return query_; }

  // The field was submitted; typing alone asks nothing.
  Q_INVOKABLE void submit(const QString& text);
  void openItem(int index) override;

 signals:
  void hintChanged();

 protected:
  QCoro::Task<DiscoverResultPage> fetchPage(int page) override;

 private:
  RepoContext ctx_;
  QString manifestId_;
  QString query_;
};

}  // namespace zeb
