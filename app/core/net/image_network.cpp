/*
 * Gives each image client its own view of one disk cache. The views hold the same store through a
 * shared pointer and take its mutex around each call, because clients may run on different
 * threads. The factory makes the store when the first client is asked for and keeps a view itself,
 * so the cache outlives single clients.
 */
#include "core/net/image_network.h"

#include "core/net/http_client.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QStandardPaths>

namespace zeb {

QString webImageUrl(const QString& text) {
  const QUrl u(text.trimmed(), QUrl::StrictMode);
  const QString scheme = u.scheme().toLower();
  if (!u.isValid() || u.host().isEmpty()) return QString();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return QString();
  return text.trimmed();
}

// Freed with the last view that refers to it, whichever that is.
struct SharedImageCache::Shared {
  QMutex mutex;
  std::unique_ptr<QNetworkDiskCache> disk;
};

SharedImageCache::SharedImageCache(std::shared_ptr<Shared> shared, QObject* parent)
    : QAbstractNetworkCache(parent), shared_(std::move(shared)) {}

SharedImageCache::~SharedImageCache() = default;

SharedImageCache* SharedImageCache::create(const QString& folder, QObject* parent) {
  auto shared = std::make_shared<Shared>();
  shared->disk = std::make_unique<QNetworkDiskCache>();
  shared->disk->setCacheDirectory(folder);
  shared->disk->setMaximumCacheSize(kMaxBytes);
  return new SharedImageCache(std::move(shared), parent);
}

SharedImageCache* SharedImageCache::view(QObject* parent) const {
  return new SharedImageCache(shared_, parent);
}

QString SharedImageCache::folder() const {
  QMutexLocker lock(&shared_->mutex);
  return shared_->disk->cacheDirectory();
}

QNetworkCacheMetaData SharedImageCache::metaData(const QUrl& url) {
  QMutexLocker lock(&shared_->mutex);
  return shared_->disk->metaData(url);
}

void SharedImageCache::updateMetaData(const QNetworkCacheMetaData& metaData) {
  QMutexLocker lock(&shared_->mutex);
  shared_->disk->updateMetaData(metaData);
}

// The lock covers the lookup; the caller reads the returned device after it is released.
QIODevice* SharedImageCache::data(const QUrl& url) {
  QMutexLocker lock(&shared_->mutex);
  return shared_->disk->data(url);
}

bool SharedImageCache::remove(const QUrl& url) {
  QMutexLocker lock(&shared_->mutex);
  return shared_->disk->remove(url);
}

qint64 SharedImageCache::cacheSize() const {
  QMutexLocker lock(&shared_->mutex);
  return shared_->disk->cacheSize();
}

QIODevice* SharedImageCache::prepare(const QNetworkCacheMetaData& metaData) {
  // Picture hosts often send no cache headers; without a lifetime each
  // showing would ask the server again.
  QNetworkCacheMetaData kept = metaData;
  // A valid expiry date from the server is kept. Otherwise the entry expires 7 * 24 * 3600 =
  // 604800 seconds from now; one not meant for the disk is left unchanged.
  if (kept.saveToDisk() && !kept.expirationDate().isValid())
    kept.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(kDefaultLifetimeSecs));
  QMutexLocker lock(&shared_->mutex);
  return shared_->disk->prepare(kept);
}

// Completes the entry begun by prepare(). The lock is not held between the two, so calls from
// other views may come in between.
void SharedImageCache::insert(QIODevice* device) {
  QMutexLocker lock(&shared_->mutex);
  shared_->disk->insert(device);
}

// Empties the store for every view, not just this one.
void SharedImageCache::clear() {
  QMutexLocker lock(&shared_->mutex);
  shared_->disk->clear();
}

ImageNetworkFactory::ImageNetworkFactory(QString cacheFolder) : folder_(std::move(cacheFolder)) {
  if (folder_.isEmpty())
    folder_ =
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images");
}

ImageNetworkFactory::~ImageNetworkFactory() = default;

// Called from the engine's loader threads as well as the UI thread.
QNetworkAccessManager* ImageNetworkFactory::create(QObject* parent) {
  // Keeps two threads from both finding `cache_` empty and building a store each.
  QMutexLocker lock(&mutex_);
  if (!cache_) cache_.reset(SharedImageCache::create(folder_));
  QNetworkAccessManager* client = SystemProxyOverrides::createHttpClient(parent);
  // A client takes ownership of the cache it is given, so it gets a view; handing over `cache_`
  // itself would delete it with that client.
  client->setCache(cache_->view(client));
  return client;
}

}  // namespace zeb
