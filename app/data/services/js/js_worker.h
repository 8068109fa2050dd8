// The script runtime's worker: it owns the QuickJS runtime, every repository's
// context, the timers, the bridge replies and the HTTP client, and lives on
// the runtime's own thread. Nothing here is called from another thread except
// through JsAddonRuntime, which posts each operation to this object's thread.
#pragma once

#include "data/services/js_addon_runtime.h"
#include "data/services/script_library_loader.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <memory>

class QNetworkAccessManager;
class QTimer;

namespace zeb {

namespace js {
class JsEngine;
class JsContext;
}  // namespace js

// One library load under way; concurrent callers wait for its `finished`.
class LibraryLoad : public QObject {
  Q_OBJECT
 public:
  bool done = false;
 signals:
  void finished();
};

// The wait for one call envelope.
class CallWaiter : public QObject {
  Q_OBJECT
 public:
  js::JsContext* owner = nullptr;
  bool settled = false;
  bool ok = false;
  QString text;
 signals:
  void done();
};

class JsWorker : public QObject {
  Q_OBJECT
 public:
  using Timeouts = JsAddonRuntime::Timeouts;

  explicit JsWorker(std::atomic_bool* stopping);
  ~JsWorker() override;

  void setTimeouts(const Timeouts& t);
  void setMemoryLimit(qint64 bytes);
  ScriptLibraryLoader& libraries() { return libraries_; }

  QCoro::Task<void> loadAddonCode(QString id, QString code);
  QCoro::Task<void> setConfig(QString id, QVariantMap config);
  QCoro::Task<QVariant> callMethod(QString id, QString method, QVariantList args,
                                   std::chrono::milliseconds timeout);
  QString run(const QString& code, const QString& id);
  void dropRepo(const QString& id);

  QCoro::Task<void> ensureLibrary(QString id, bool cheerio);
  bool cryptoJsReady(const QString& id) const;
  bool cheerioReady(const QString& id) const;
  bool isLoaded(const QString& id) const { return loadedIds_.contains(id); }
  int activeTimerCount() const { return int(activeTimers_.size()); }

  QCoro::Task<QString> httpFetch(QVariant message);

 private:
  struct Scope;
  void prepare();
  Scope& scope(const QString& id);
  void registerHttpBridge(Scope& s);
  void registerTimerBridge(Scope& s);
  void installBasePolyfills(Scope& s);
  QCoro::Task<void> serveFetch(QPointer<js::JsContext> ctx, QString message, qint64 replyId);
  void startTimer(QPointer<js::JsContext> ctx, const QString& message);
  void onSettled(js::JsContext* from, qint64 token, bool ok, const QString& text);
  QNetworkAccessManager* client();

  std::atomic_bool* stopping_;
  Timeouts timeouts_;
  qint64 memoryLimit_ = JsAddonRuntime::kDefaultMemoryLimit;
  std::unique_ptr<js::JsEngine> engine_;
  QHash<QString, Scope*> scopes_;
  QSet<QString> loadedIds_;
  QHash<QString, QByteArray> codeHashes_;
  QHash<QTimer*, QPointer<js::JsContext>> activeTimers_;
  QHash<qint64, CallWaiter*> waiters_;
  qint64 nextToken_ = 1;
  QNetworkAccessManager* client_ = nullptr;
  ScriptLibraryLoader libraries_;
};

}  // namespace zeb
