// The script runtime of the process. Every repository's addon script is
// loaded under the repository id and its methods are called through a call
// envelope that turns each outcome into an answer. Each repository gets a
// QuickJS runtime and context of its own, so no addon can read another's
// configuration or replace its methods.
//
// The runtimes live on a small pool of threads, several on each, and their
// fetches go through one network thread; a runtime whose script spins keeps
// its thread and the others on it move away (js/lane_pool.h), so a spinning
// or heavy addon stalls neither the window nor another repository. The
// operations below are called and awaited from the UI thread; each is posted
// to the repository's runtime, and one repository's operations start in the
// order they were made.
#pragma once

#include "data/services/js/packed_value.h"
#include "data/services/js/script_bounds.h"
#include "data/services/js/script_library_loader.h"
#include "data/services/js/spin_mailbox.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace zeb {

class JsWorker;
namespace js {
struct Lane;
class LanePool;
class ScriptNetwork;
}  // namespace js

class JsAddonRuntime : public QObject {
  Q_OBJECT
 public:
  using Timeouts = js::Timeouts;
  // Heap of each repository's script runtime.
  static constexpr qint64 kDefaultMemoryLimit = qint64(512) * 1024 * 1024;
  static constexpr qint64 kMaxFetchBodyBytes = js::kMaxFetchBodyBytes;

  static JsAddonRuntime& instance();
  explicit JsAddonRuntime(QObject* parent = nullptr);
  ~JsAddonRuntime() override;

  void setTimeouts(const Timeouts& t);
  const Timeouts& timeouts() const { return timeouts_; }
  // An allocation past the limit fails that script with an out-of-memory
  // error; the limit holds for each repository's runtime.
  void setMemoryLimit(qint64 bytes);
  // Shared by every repository. Settings only: change them before the first
  // operation that uses them.
  ScriptLibraryLoader& libraries() { return libraries_; }
  // Threads of the pool that are not stuck in a long entry (by default the
  // processors, 2 to 8): before the first operation.
  void setThreadCap(int threads) { threadCap_ = threads; }
  // The pool's threads now, stuck ones included.
  int threadCount() const;

  QCoro::Task<void> ensureReady();
  QCoro::Task<void> loadAddonCode(QString id, QString code);
  QCoro::Task<void> setConfig(QString id, QVariantMap config);
  // Never fails: every problem yields a null QVariant. A negative time-out
  // means the default (60 s). The bound is kept here, on the caller's
  // thread: past it the caller gets nothing whatever the script's thread
  // does, and a script still running then is interrupted.
  QCoro::Task<QVariant> callMethod(
      QString id, QString method, QVariantList args = {},
      std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
  // callMethod whose answer `read` turns into a T on the repository's own
  // thread, so a large answer is never read (nor freed) on the caller's. An
  // exception of `read` passes to the caller; an ended runtime reads as null.
  template <typename T>
  QCoro::Task<T> callMethodAs(QString id, QString method, QVariantList args,
                              std::chrono::milliseconds timeout,
                              std::function<T(const QVariant&)> read);
  // Ends the repository's runtime with its timers, globals and pending
  // calls (they give nothing); the next operation on that id starts a fresh
  // one. Completes once the old runtime is gone.
  QCoro::Task<void> dropRepo(QString id);

  // Evaluates `code` in the repository's context (an empty id has a context
  // of its own): the text result or "err:" + error. Blocks until the
  // repository's thread has run it: for tests and tools, never for screens.
  QString run(const QString& code, const QString& id = QString());

  QCoro::Task<void> ensureCryptoJs(QString id);
  QCoro::Task<void> ensureCheerio(QString id);
  // State queries; like run they wait for the repository's thread.
  bool cryptoJsReady(const QString& id) const;
  bool cheerioReady(const QString& id) const;
  bool isLoaded(const QString& id) const;
  // Script timers not yet fired, over every repository.
  int activeTimerCount() const;

  // The "httpFetch" bridge: a fetch request (text or map) to the reply text.
  QCoro::Task<QString> httpFetch(QVariant message);
  static QString fetchError(const QString& text);

 private:
  using Lane = js::Lane;
  // How an operation posted to a repository's thread ended for its caller.
  enum class Outcome { Answered, Ended, TimedOut };
  // A call's bound, counted from its post.
  struct Bound {
    QString method;
    std::chrono::milliseconds timeout;
  };
  // One operation posted to a repository's thread, awaited here.
  struct Pending {
    Lane* lane = nullptr;
    std::coroutine_handle<> handle;
    bool done = false;
    Outcome outcome = Outcome::Ended;  // until answered or timed out
    std::optional<Bound> bound;
    int timer = 0;
  };
  struct PendingAwaiter {
    Pending* p;
    bool await_ready() const noexcept { return p->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { p->handle = h; }
    void await_resume() const noexcept {}
  };
  template <typename T>
  struct Box {
    std::optional<T> value;
    std::exception_ptr error;
  };
  using Done = std::function<void()>;
  // A job gets its operation's token, unique in the process.
  using Job = std::function<void(JsWorker&, quint64 token, Done)>;

  // Runs `job` on the repository's thread until it calls its Done; or
  // until the thread ends first (or the runtime is stopping), or the bound
  // passes.
  QCoro::Task<Outcome> onLane(QString id, Job job, std::optional<Bound> bound = std::nullopt);
  template <typename T>
  QCoro::Task<T> onWorker(QString id, std::function<QCoro::Task<T>(JsWorker&)> job);
  static void startCall(JsWorker& w, quint64 token, const QString& method, const QVariantList& args,
                        std::function<void(QByteArray)> answer);
  // A call whose packed answer `take` turns into a T on the repository's
  // thread; nothing when the runtime ended first.
  template <typename T>
  QCoro::Task<std::optional<T>> callPacked(QString id, QString method, QVariantList args,
                                           std::chrono::milliseconds timeout,
                                           std::function<T(QByteArray)> take);
  template <typename F>
  auto blocking(Lane* lane, F f) const;
  Lane* laneFor(const QString& id);
  void complete(quint64 callId);
  void timerEvent(QTimerEvent* e) override;
  void settle(quint64 callId, Pending* p, Outcome outcome);
  void takeAnswers();
  void awaitQuickAnswer();
  void laneEnded(Lane* lane);
  void shutdown();

  Timeouts timeouts_;
  qint64 memoryLimit_ = kDefaultMemoryLimit;
  ScriptLibraryLoader libraries_;
  bool stopping_ = false;
  // The running lane of each id; `all_` also holds lanes still ending.
  QHash<QString, std::shared_ptr<Lane>> lanes_;
  QHash<Lane*, std::shared_ptr<Lane>> all_;
  int threadCap_;
  std::unique_ptr<js::LanePool> pool_;
  std::unique_ptr<js::ScriptNetwork> network_;
  QHash<quint64, Pending*> pending_;
  QHash<int, quint64> callTimers_;
  quint64 nextCall_ = 1;
  // The calls whose answers the repositories' threads have written: the UI
  // thread waits awake for them briefly instead of sleeping (see .cpp).
  js::SpinMailbox<quint64> answers_;
  qint64 lastPostNs_ = 0;
};

template <typename T>
QCoro::Task<std::optional<T>> JsAddonRuntime::callPacked(QString id, QString method,
                                                         QVariantList args,
                                                         std::chrono::milliseconds timeout,
                                                         std::function<T(QByteArray)> take) {
  auto box = std::make_shared<Box<T>>();
  Bound bound{method, timeout.count() < 0 ? std::chrono::milliseconds(timeouts_.callMs) : timeout};
  Job job = [box, method = std::move(method), args = std::move(args), take](
                JsWorker& w, quint64 token, Done done) {
    startCall(w, token, method, args, [box, take, done = std::move(done)](QByteArray answer) {
      try {
        box->value.emplace(take(std::move(answer)));
      } catch (...) {
        box->error = std::current_exception();
      }
      done();
    });
  };
  const Outcome outcome = co_await onLane(std::move(id), std::move(job), std::move(bound));
  // Given up, the box may still be written there: it is not read.
  if (outcome != Outcome::Answered) co_return std::nullopt;
  // The box is written before the reply is posted; the queue orders the two.
  if (box->error) std::rethrow_exception(box->error);
  co_return std::move(box->value);
}

template <typename T>
QCoro::Task<T> JsAddonRuntime::callMethodAs(QString id, QString method, QVariantList args,
                                            std::chrono::milliseconds timeout,
                                            std::function<T(const QVariant&)> read) {
  std::optional<T> value =
      co_await callPacked<T>(std::move(id), std::move(method), std::move(args), timeout,
                             [read](QByteArray packed) { return read(js::unpack(packed)); });
  if (value) co_return std::move(*value);
  co_return read(QVariant());
}

}  // namespace zeb
