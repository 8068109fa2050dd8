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
#include <cstdint>
#include <functional>

struct JSRuntime;
struct JSContext;
struct JSValue;

namespace zeb::js {

struct EvalResult {
  bool ok = false;
  QString text;  // the value's text form, or the error's
};

// How other threads end a runtime's running script: whoever owns the runtime
// stops it for good; a caller whose call ran out of time cuts the entry that
// runs at that moment. The script sees an uncatchable "interrupted" error,
// raised where the engine next looks (its interpreter loop and, with our
// patch, its regexp matcher's backtracking).
struct Interrupts {
  std::atomic_bool stop{false};
  std::atomic<quint64> entry{0};  // counts entries and exits: odd while a script runs
  std::atomic<quint64> cut{0};    // the entry to end
  // Set before the engine is made. Called on the engine's thread, from its
  // interrupt handler, while one entry has run longer than `sliceMs`, and
  // once with false when that entry ends.
  int sliceMs = 0;
  std::function<void(bool)> longEntry;

  // Any thread: ends the entry running now, if one is.
  void cutCurrent() {
    const quint64 e = entry.load();
    if (e & 1) cut.store(e);
  }
};

class JsEngine {
 public:
  // `interrupts`, which must outlive the engine, may end its scripts from
  // another thread; without them only the entry bound does.
  explicit JsEngine(size_t stackLimitBytes = 1024 * 1024, Interrupts* interrupts = nullptr);
  ~JsEngine();
  JsEngine(const JsEngine&) = delete;
  JsEngine& operator=(const JsEngine&) = delete;

  JSRuntime* runtime() const { return rt_; }
  // Bound of any single entry into the engine; past it the script is interrupted.
  void setEntryBoundMs(int ms) { entryBoundMs_ = ms; }
  // From the interrupt handler: also tells `longEntry` of a long entry.
  bool expired();
  // Heap of the whole runtime; an allocation past it throws out of memory.
  void setMemoryLimit(qint64 bytes);
  // Frees what no script can reach any more (cycles included).
  void collectGarbage();

  // One entry into the engine from the host, for its lifetime: its bound
  // starts, and other threads see a script running. Nested ones count once.
  class Entry {
   public:
    explicit Entry(JsEngine* e);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    JsEngine* e_;
  };

 private:
  JSRuntime* rt_ = nullptr;
  Interrupts* interrupts_ = nullptr;
  int entryBoundMs_ = 10000;
  int depth_ = 0;
  qint64 deadlineNs_ = INT64_MAX;
  qint64 sliceEndNs_ = 0;
  bool long_ = false;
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
  // The same with the value `make` builds in this context when it is
  // delivered (JS_EXCEPTION settles it with undefined).
  using Maker = std::function<JSValue(JSContext*)>;
  void replyWith(qint64 replyId, Maker make);

  // Evaluates global code, then runs every pending job.
  EvalResult eval(const QString& code);
  // The same for a script that `key` names for the process's lifetime (a
  // library's asset): compiled once in the process, from `source`, and read
  // from its bytecode into every context. A non-empty `apply`, a function
  // expression, is then called with the script's value; its result is the
  // text. No parse per runtime, and no source text kept with each function.
  EvalResult applyCompiled(const QString& key, const std::function<QString()>& source,
                           const QString& apply = QString());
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
  void deliver(qint64 replyId, const Maker& make);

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
