// The one script runtime of the process. Every repository's addon script is
// loaded under the repository id and its methods are called through a call
// envelope that turns each outcome into a JSON reply. Each repository gets a
// context of its own inside the shared QuickJS runtime, so no addon can read
// another's configuration or replace its methods.
//
// QuickJS runs on a thread of its own (with its own event loop, timers and
// HTTP client), so a spinning or heavy addon never stalls the window. The
// operations below are called and awaited from the UI thread; each is posted
// to the script thread and runs there one after another.
#pragma once

#include "data/services/script_library_loader.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

class QThread;

namespace zeb {

class JsWorker;

class JsAddonRuntime : public QObject {
  Q_OBJECT
 public:
  struct Timeouts {
    int callMs = 60000;
    int fetchHeadMs = 25000;
    int fetchBodyMs = 25000;
    int downloadMs = 20000;
    // Bound of one synchronous entry into the engine (endless loops).
    int entryMs = 10000;
  };
  // Heap of the whole script runtime, every repository's context together.
  static constexpr qint64 kDefaultMemoryLimit = qint64(512) * 1024 * 1024;

  static JsAddonRuntime& instance();
  explicit JsAddonRuntime(QObject* parent = nullptr);
  ~JsAddonRuntime() override;

  void setTimeouts(const Timeouts& t);
  const Timeouts& timeouts() const { return timeouts_; }
  // An allocation past the limit fails that script with an out-of-memory error.
  void setMemoryLimit(qint64 bytes);
  // Settings only: change them before the first operation that uses them.
  ScriptLibraryLoader& libraries();

  QCoro::Task<void> ensureReady();
  QCoro::Task<void> loadAddonCode(QString id, QString code);
  QCoro::Task<void> setConfig(QString id, QVariantMap config);
  // Never fails: every problem yields a null QVariant. A negative time-out
  // means the default (60 s).
  QCoro::Task<QVariant> callMethod(
      QString id, QString method, QVariantList args = {},
      std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
  // Drops the repository's context with its timers, globals and pending
  // calls; the next load of that id starts in a fresh context.
  QCoro::Task<void> dropRepo(QString id);

  // Evaluates `code` in the repository's context (an empty id has a context
  // of its own): the text result or "err:" + error. Blocks until the script
  // thread has run it: for tests and tools, never for screens.
  QString _run(const QString& code, const QString& id = QString());

  QCoro::Task<void> ensureCryptoJs(QString id);
  QCoro::Task<void> ensureCheerio(QString id);
  // State queries; like _run they wait for the script thread.
  bool cryptoJsReady(const QString& id) const;
  bool cheerioReady(const QString& id) const;
  bool isLoaded(const QString& id) const;
  int activeTimerCount() const;

  // The "httpFetch" bridge: a fetch request (text or map) to the reply text.
  QCoro::Task<QString> _httpFetch(QVariant message);
  static QString _fetchError(const QString& text);

 private:
  // One operation posted to the script thread, awaited here.
  struct Pending {
    std::coroutine_handle<> handle;
    bool done = false;
  };
  struct PendingAwaiter {
    Pending* p;
    bool await_ready() const noexcept { return p->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { p->handle = h; }
    void await_resume() const noexcept {}
  };
  template <typename T>
  QCoro::Task<T> onWorker(std::function<QCoro::Task<T>(JsWorker&)> job);
  template <typename F>
  auto blocking(F f) const;
  void complete(quint64 callId);
  void shutdown();

  Timeouts timeouts_;
  std::atomic_bool stopping_{false};
  QThread* thread_ = nullptr;
  JsWorker* worker_ = nullptr;
  QHash<quint64, Pending*> pending_;
  quint64 nextCall_ = 1;
};

}  // namespace zeb
