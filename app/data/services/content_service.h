// The facade between the screens and the addons: makes sure a repository's
// script is loaded and configured, calls the addon method that answers a
// request, reads the many reply shapes addons use into content records and
// caches what is worth keeping. Addon failures never reach a screen: they are
// logged and give the empty result. Only a script that cannot be loaded
// passes through getHomeProgressive, loadHomeRow and getLiveCategories.
#pragma once

#include "data/models/content_item.h"
#include "data/models/repo_manifest.h"
#include "data/models/stream_server.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace zeb {

class ContentCache;
class JsAddonRuntime;

class ContentService : public QObject {
  Q_OBJECT
 public:
  struct Timeouts {
    std::chrono::milliseconds home{45000};       // getHome, whole home
    std::chrono::milliseconds structure{20000};  // getHome structure probes
    std::chrono::milliseconds section{25000};    // getHome probes of one row
    std::chrono::milliseconds news{25000};
    std::chrono::milliseconds call{60000};  // every other call
  };

  static ContentService& instance();
  ContentService(JsAddonRuntime& runtime, ContentCache& cache, QObject* parent = nullptr);

  void setTimeouts(const Timeouts& t) { timeouts_ = t; }
  const Timeouts& timeouts() const { return timeouts_; }

  // Loads the script (unchanged text is cheap) and the user configuration.
  // Throws the runtime's load error.
  QCoro::Task<void> ensureJs(InstalledRepo repo);

  QCoro::Task<QList<HomeRow>> getHome(InstalledRepo repo, bool refresh = false);
  QCoro::Task<HomeProgressiveResult> getHomeProgressive(InstalledRepo repo, bool refresh = false);
  // `catalogId` absent or empty: the row id stands for it. `page` counts from 1.
  QCoro::Task<DiscoverResultPage> loadHomeRow(InstalledRepo repo, std::optional<QString> catalogId,
                                              QList<ContentItem> items, int page, QString rowId);
  QCoro::Task<QList<CatalogInfo>> getCatalogs(InstalledRepo repo);
  QCoro::Task<DiscoverResultPage> getCatalogItems(InstalledRepo repo, QString catalogId, int page);

  QCoro::Task<std::optional<ContentItem>> getDetails(InstalledRepo repo, QString contentId,
                                                     std::optional<qint64> season = std::nullopt);
  QCoro::Task<QList<StreamServer>> getStreams(InstalledRepo repo, QString contentId, QString type,
                                              std::optional<qint64> season = std::nullopt,
                                              std::optional<qint64> episode = std::nullopt);
  QCoro::Task<DiscoverResultPage> getDiscover(InstalledRepo repo, QVariantMap filters, int page);
  QCoro::Task<QList<QVariantMap>> getDiscoverFilters(InstalledRepo repo, QVariantMap filters);
  QCoro::Task<QList<ContentItem>> search(InstalledRepo repo, QString query);
  QCoro::Task<QList<QVariantMap>> getNews(InstalledRepo repo);
  QCoro::Task<HomeProgressiveResult> getLiveCategories(InstalledRepo repo, bool refresh = false);

  // Reply readers. The first three throw JsonReadError when a list-valued
  // key holds something other than a list.
  static QList<HomeRow> parseHomeRows(const QVariant& reply);
  static QList<ContentItem> parseItems(const QVariant& reply);
  static DiscoverResultPage parseDiscoverPage(const QVariant& reply);
  static QList<StreamServer> parseStreams(const QVariant& reply);
  // Pages of 20; page counts from 1.
  static DiscoverResultPage pageFromList(const QList<ContentItem>& items, int page);
  static bool isLiveCategory(const HomeRow& row);

 private:
  // Calls `method` of the repository's script with `args` and reads the
  // reply with `parse`; without a script, or on any failure (logged under
  // `what`), the empty result.
  template <typename T>
  QCoro::Task<T> callAddon(InstalledRepo repo, QString method, QVariantList args, const char* what,
                           T (*parse)(const QVariant&));

  JsAddonRuntime& runtime_;
  ContentCache& cache_;
  Timeouts timeouts_;
};

}  // namespace zeb
