/*
 * Runs the search tab: submit trims the text and stores it in query_, and fetchPage sends that
 * query to the content service as the one page of results. The hint follows the repository's name
 * through the manager's changed signal.
 */
#include "repo/repo_search_page.h"

#include "data/services/content_service.h"
#include "data/services/repo_manager.h"

namespace zeb {

RepoSearchController::RepoSearchController(RepoContext ctx, QString manifestId, QObject* parent)
    : PagedGridController(parent),
      ctx_(ctx.withDefaultOpeners()),
      manifestId_(std::move(manifestId)) {
  if (ctx_.repos)
    connect(ctx_.repos, &RepoManager::changed, this, &RepoSearchController::hintChanged);
  restart(false);
}

QString RepoSearchController::hint() const {
  const std::optional<InstalledRepo> r =
      ctx_.repos ? ctx_.repos->getById(manifestId_) : std::nullopt;
  return QStringLiteral("Buscar en ") + (r ? r->manifest.name : QString()) + QStringLiteral("...");
}

void RepoSearchController::submit(const QString& text) {
  const QString q = text.trimmed();
  if (q.size() < kMinQuery) {
    query_.clear();
    restart(false);
    return;
  }
  // Set before load, since fetchPage takes its text from query_. "  ab " is searched as "ab",
  // while "a" falls short of kMinQuery and clears the query.
  query_ = q;
  load(1);
}

QCoro::Task<DiscoverResultPage> RepoSearchController::fetchPage(int page) {
  DiscoverResultPage result;
  if (page != 1) co_return result;  // one answer, no pages
  // The local record stays in the coroutine frame until the awaited search ends.
  const InstalledRepo repo = ctx_.repo(manifestId_);
  auto search = ctx_.content->search(repo, query_);
  result.items = co_await search;
  co_return result;
}

void RepoSearchController::openItem(int index) {
  if (index < 0 || index >= items()->count()) return;
  // Whatever its type: catalogues and channels too open their details.
  ctx_.open.details(manifestId_, items()->at(index).id);
}

}  // namespace zeb
