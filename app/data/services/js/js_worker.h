// One repository's script worker: it owns that repository's QuickJS runtime
// and context, its timers, its bridge replies and its HTTP client, and lives
// on the repository's own thread. Nothing here is called from another thread
// except through JsAddonRuntime, which posts each operation to this object's
// thread.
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

class JsWorker : public QObject {
  Q_OBJECT
 public:
  using Timeouts = JsAddonRuntime::Timeouts;
  // Gets a call's answer, packed (empty when there is none), once.
  using Answer = std::function<void(QByteArray)>;

  // `stop` interrupts a running script at once; `libraries` is shared by
  // every repository's worker.
  JsWorker(QString id, const std::atomic_bool* stop, ScriptLibraryLoader* libraries,
           const Timeouts& timeouts, qint64 memoryLimit);
  ~JsWorker() override;

  void setTimeouts(const Timeouts& t);
  void setMemoryLimit(qint64 bytes);

  QCoro::Task<void> loadAddonCode(QString code);
  void setConfig(const QVariantMap& config);
  // Answers through `answer`, on this thread, when the method settles, times
  // out or the context ends.
  void call(const QString& method, const QVariantList& args, std::chrono::milliseconds timeout,
            Answer answer);
  QString run(const QString& code);

  QCoro::Task<void> ensureLibrary(bool cheerio);
  bool cryptoJsReady() const { return cryptoJsReady_; }
  bool cheerioReady() const { return cheerioReady_; }
  bool isLoaded() const { return loaded_; }
  int activeTimerCount() const { return int(activeTimers_.size()); }

  QCoro::Task<QString> httpFetch(QVariant message);

 protected:
  void timerEvent(QTimerEvent* e) override;

 private:
  struct Call {
    QString method;
    Answer answer;
    int timer = 0;
    qint64 timeoutMs = 0;
  };
  js::JsContext& context();
  void registerBridges();
  void installBasePolyfills();
  QCoro::Task<void> serveFetch(QPointer<js::JsContext> ctx, QString message, qint64 replyId);
  void startScriptTimer(const QString& message);
  void finish(qint64 token, QByteArray answer);
  QNetworkAccessManager* client();

  const QString id_;
  const std::atomic_bool* stop_;
  ScriptLibraryLoader* libraries_;
  Timeouts timeouts_;
  qint64 memoryLimit_;
  std::unique_ptr<js::JsEngine> engine_;
  js::JsContext* ctx_ = nullptr;
  bool loaded_ = false;
  QByteArray codeHash_;
  bool cryptoJsReady_ = false;
  bool cheerioReady_ = false;
  QPointer<LibraryLoad> cryptoJsLoad_;
  QPointer<LibraryLoad> cheerioLoad_;
  QSet<QTimer*> activeTimers_;
  QHash<qint64, Call> calls_;
  QHash<int, qint64> callTimers_;
  qint64 nextToken_ = 1;
  QNetworkAccessManager* client_ = nullptr;
};

}  // namespace zeb
