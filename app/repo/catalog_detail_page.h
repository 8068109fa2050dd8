// The catalogue grid of one repository, opened from the home tab, the
// discover tab and from itself.
#pragma once

#include "repo/paged_grid_controller.h"
#include "repo/repo_pages.h"

namespace zeb {

class CatalogDetailController : public zeb::PagedGridController {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by pushCatalogPage")
  Q_PROPERTY(QString title READ title CONSTANT)
 public:
  // Starts loading page 1.
  CatalogDetailController(RepoContext ctx, QString manifestId, QString catalogId, QString title,
                          QObject* parent = nullptr);

  QString title() const { return title_; }
  QString catalogId() const { return catalogId_; }
  void openItem(int index) override;

 protected:
  QCoro::Task<DiscoverResultPage> fetchPage(int page) override;

 private:
  RepoContext ctx_;
  QString manifestId_;
  QString catalogId_;
  QString title_;
};

}  // namespace zeb
