// A thin layer over QuickJS: one runtime (JsEngine) and its contexts
// (JsContext). A context evaluates text, runs the runtime's pending jobs after
// every entry, and carries the `sendMessage(name, text)` bridge: a script call
// returns a promise that the named host handler settles later with `reply`,
// always from the event loop, never from inside the native call.
#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>

struct JSRuntime;
struct JSContext;

namespace zeb::js {

struct EvalResult {
  bool ok = false;
  QString text;  // the value's text form, or the error's
};

class JsEngine {
 public:
  // `stop`, when set, interrupts any running script at once (shutdown).
  explicit JsEngine(size_t stackLimitBytes = 1024 * 1024, const std::atomic_bool* stop = nullptr);
  ~JsEngine();
  JsEngine(const JsEngine&) = delete;
  JsEngine& operator=(const JsEngine&) = delete;

  JSRuntime* runtime() const { return rt_; }
  // Bound of any single entry into the engine; past it the script is interrupted.
  void setEntryBoundMs(int ms) { entryBoundMs_ = ms; }
  void arm() { deadline_.setRemainingTime(entryBoundMs_); }
  bool expired() const { return (stop_ && stop_->load()) || deadline_.hasExpired(); }
  // Heap of the whole runtime; an allocation past it throws out of memory.
  void setMemoryLimit(qint64 bytes);

 private:
  JSRuntime* rt_ = nullptr;
  const std::atomic_bool* stop_ = nullptr;
  int entryBoundMs_ = 10000;
  QDeadlineTimer deadline_{QDeadlineTimer::Forever};
};

class JsContext : public QObject {
  Q_OBJECT
 public:
  // A bridge handler gets the message text and the id to pass to `reply`.
  using Handler = std::function<void(const QString& message, qint64 replyId)>;

  explicit JsContext(JsEngine* engine, QObject* parent = nullptr);
  ~JsContext() override;

  void registerBridge(const QString& name, Handler handler);
  // Settles the script's promise of `replyId` with `value` (a text, or
  // undefined when null). Queued: the engine is entered from the event loop.
  void reply(qint64 replyId, const QVariant& value);

  // Evaluates global code, then runs every pending job.
  EvalResult eval(const QString& code);
  // Runs pending jobs until none is left; an error there is dropped.
  void runPendingJobs();
  // How a call() ended: the method's answer, packed (empty when it gave
  // none: a missing method, a throw, null, an answer JSON cannot write) and,
  // when the answer could not be read back at all, why.
  using Settled = std::function<void(qint64 token, QByteArray answer, const QString& problem)>;
  void onSettled(Settled f) { settled_ = std::move(f); }
  // Calls the method `method` of the registry entry `id` with `args`
  // through the call envelope (compiled once per context) and reports its
  // end through onSettled, possibly before returning. The settling
  // functions are host closures bound to this call: no global a script
  // could call or replace. False when the call could not start.
  bool call(qint64 token, const QString& id, const QString& method, const QVariantList& args);

 private:
  struct Pending;
  friend struct NativeCalls;
  JSContext* context() const { return ctx_; }
  void deliver(qint64 replyId, const QVariant& value);

  JsEngine* engine_;
  JSContext* ctx_ = nullptr;
  // Promise.prototype.then, the call envelope and the plain prototypes as
  // they were before any script ran.
  struct Originals;
  Originals* originals_ = nullptr;
  Settled settled_;
  QHash<QString, Handler> bridges_;
  QHash<qint64, Pending*> pending_;
  qint64 nextId_ = 1;
};

}  // namespace zeb::js
