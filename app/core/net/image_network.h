// Network images for QML: every engine's client comes from the HTTP client
// factory (proxy rule, time-outs) and shares one size-capped disk cache in
// the user's cache folder.
#pragma once

#include <QAbstractNetworkCache>
#include <QMutex>
#include <QQmlNetworkAccessManagerFactory>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkDiskCache;

namespace zeb {

// The address an outside text names, when it is a web image; empty otherwise
// (a file: or qrc: address from a repository never reaches an Image).
QString webImageUrl(const QString& text);

// The one disk cache behind every image client. The engine makes a client
// per thread; each gets a view of this cache, which serialises the calls.
class SharedImageCache : public QAbstractNetworkCache {
  Q_OBJECT
 public:
  static constexpr qint64 kMaxBytes = 200LL * 1024 * 1024;
  // How long a picture whose server names no lifetime (no Expires, no
  // max-age) is served from the cache without asking the server again.
  static constexpr qint64 kDefaultLifetimeSecs = 7LL * 24 * 3600;
  struct Shared;
  // A new cache over `folder`; views() of it share its store.
  static SharedImageCache* create(const QString& folder, QObject* parent = nullptr);
  SharedImageCache* view(QObject* parent) const;
  ~SharedImageCache() override;
  QString folder() const;

  QNetworkCacheMetaData metaData(const QUrl& url) override;
  void updateMetaData(const QNetworkCacheMetaData& metaData) override;
  QIODevice* data(const QUrl& url) override;
  bool remove(const QUrl& url) override;
  qint64 cacheSize() const override;
  QIODevice* prepare(const QNetworkCacheMetaData& metaData) override;
  void insert(QIODevice* device) override;

 public slots:
  void clear() override;

 private:
  SharedImageCache(std::shared_ptr<Shared> shared, QObject* parent);
  std::shared_ptr<Shared> shared_;
};

class ImageNetworkFactory : public QQmlNetworkAccessManagerFactory {
 public:
  // `cacheFolder` empty: the user's cache folder.
  explicit ImageNetworkFactory(QString cacheFolder = QString());
  ~ImageNetworkFactory() override;
  QNetworkAccessManager* create(QObject* parent) override;
  QString cacheFolder() const { return folder_; }

 private:
  QString folder_;
  QMutex mutex_;
  std::unique_ptr<SharedImageCache> cache_;
};

}  // namespace zeb
