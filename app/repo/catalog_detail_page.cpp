/*
 * Supplies the paged grid with the pages of one catalogue and opens the item picked. Each fetch
 * looks the repository up again by its id, so it works with the repository as it stands then. An
 * item that is itself a catalogue opens another grid.
 */
#include "repo/catalog_detail_page.h"

#include "data/services/content_service.h"

namespace zeb {

CatalogDetailController::CatalogDetailController(RepoContext ctx, QString manifestId,
                                                 QString catalogId, QString title, QObject* parent)
    : PagedGridController(parent),
      ctx_(ctx.withDefaultOpeners()),
      manifestId_(std::move(manifestId)),
      catalogId_(std::move(catalogId)),
      title_(std::move(title)) {
  // Called here and not from the base constructor, where fetchPage would not yet dispatch to this
  // class.
  load(1);
}

QCoro::Task<DiscoverResultPage> CatalogDetailController::fetchPage(int page) {
  const InstalledRepo repo = ctx_.repo(manifestId_);
  DiscoverResultPage result = co_await ctx_.content->getCatalogItems(repo, catalogId_, page);
  co_return result;
}

void CatalogDetailController::openItem(int index) {
  if (index < 0 || index >= items()->count()) return;
  const ContentItem& item = items()->at(index);
  // Channels too open their details here; only the home tab plays them directly.
  if (item.type == QLatin1String("catalog"))
    ctx_.open.catalog(manifestId_, item.id, item.title);
  else
    ctx_.open.details(manifestId_, item.id);
}

}  // namespace zeb
