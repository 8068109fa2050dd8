/*
 * Runs scripts in QuickJS and carries calls, messages and answers between them and the host.
 * JsContext::call starts the envelope function, whose promise leads through NativeCalls::settle to
 * settled_. In the other direction sendMessage stores a promise under a number, which reply or
 * replyWith later resolves. Script work is wrapped in a JsEngine::Entry, whose time limits
 * expired() checks while the script runs. Methods close their entry before runPendingJobs, so that
 * each queued job starts with fresh limits.
 */
#include "data/services/js/quickjs_binding.h"

#include "core/json/json.h"
#include "data/services/js/js_values.h"
#include "data/services/js/packed_value.h"

#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <mutex>
#include <optional>

#include <time.h>

namespace zeb::js {

namespace {

int interruptHandler(JSRuntime*, void* opaque) {
  // QuickJS polls this while script runs; nonzero ends the script with an error its own try/catch
  // cannot catch.
  return static_cast<JsEngine*>(opaque)->expired() ? 1 : 0;
}

QString takeText(JSContext* ctx, JSValueConst v) {
  // The conversion can run a script's own toString, which may throw. That exception is cleared
  // here, so that it does not stay pending for the next call. The value itself is not freed,
  // despite the name.
  const char* s = JS_ToCString(ctx, v);
  if (!s) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return QStringLiteral("[unprintable]");
  }
  QString out = QString::fromUtf8(s);
  JS_FreeCString(ctx, s);
  return out;
}

QString exceptionText(JSContext* ctx) {
  // Taking the exception also clears it from the context. The text is made before the reference is
  // released.
  JSValue e = JS_GetException(ctx);
  QString text = takeText(ctx, e);
  JS_FreeValue(ctx, e);
  return text;
}

// Turns an addon method's outcome into an answer object: {ok: true, data}
// or {error}. Compiled once per context, before any script runs.
const char kEnvelope[] =
    "(async function (id, name, args) {\n"
    "  var a = (globalThis.__addons && globalThis.__addons[id]) ||\n"
    "    (globalThis.__orvaneAddons && globalThis.__orvaneAddons[id]) || {};\n"
    "  if (a.__loadError) return { error: String(a.__loadError) };\n"
    "  var fn = a[name];\n"
    "  if (typeof fn !== 'function' && a['default'] && typeof a['default'][name] === 'function')\n"
    "    fn = a['default'][name];\n"
    "  if (typeof fn !== 'function') return { error: 'method not found', keys: Object.keys(a) };\n"
    "  try {\n"
    "    var r = await fn.apply(a, args);\n"
    "    return { ok: true, data: r === undefined ? null : r };\n"
    "  } catch (e) {\n"
    "    return { error: (e && e.message) || String(e) };\n"
    "  }\n"
    "})";

bool isNullish(JSValueConst v) { return JS_IsUndefined(v) || JS_IsNull(v); }

}  // namespace

// Built-ins taken before any script runs, so a script that replaces Promise.prototype.then does
// not change how call() follows a promise. The references to both prototypes keep the bare
// pointers in `plain` valid.
struct JsContext::Originals {
  JSValue then = JS_UNDEFINED;
  JSValue envelope = JS_UNDEFINED;
  JSValue objectProto = JS_UNDEFINED;
  JSValue arrayProto = JS_UNDEFINED;
  PlainProtos plain;
};

namespace {

// The caller owns the result and must free it.
JSValue prototypeOf(JSContext* ctx, JSValueConst global, const char* name) {
  JSValue ctor = JS_GetPropertyStr(ctx, global, name);
  JSValue proto = JS_GetPropertyStr(ctx, ctor, "prototype");
  JS_FreeValue(ctx, ctor);
  return proto;
}

}  // namespace

// The two settling functions of one sendMessage promise. Both references are owned here, and
// whoever takes the entry out of pending_ frees them and the struct.
struct JsContext::Pending {
  JSValue resolve;
  JSValue reject;
};

// The native functions a context offers its scripts.
struct NativeCalls {
  static JsContext* self(JSContext* ctx) {
    // Null once ~JsContext has cleared the opaque pointer, which a job still queued in the runtime
    // can meet.
    return static_cast<JsContext*>(JS_GetContextOpaque(ctx));
  }

  // sendMessage(name, text): a promise the host handler settles.
  static JSValue sendMessage(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    JsContext* me = self(ctx);
    if (!me) return JS_ThrowTypeError(ctx, "host gone");
    const QString name = argc > 0 ? takeText(ctx, argv[0]) : QString();
    const QString message = argc > 1 ? takeText(ctx, argv[1]) : QString();
    JSValue funcs[2];
    JSValue promise = JS_NewPromiseCapability(ctx, funcs);
    if (JS_IsException(promise)) return promise;
    const qint64 id = me->nextId_++;
    // Stored before the handler is called, since the handler receives the id to reply with.
    me->pending_.insert(id, new JsContext::Pending{funcs[0], funcs[1]});
    auto it = me->bridges_.constFind(name);
    if (it == me->bridges_.constEnd()) {
      // Rejected from the event loop, so sendMessage returns its promise first and the script can
      // attach its handlers. The guard covers a context deleted in between.
      QPointer<JsContext> guard(me);
      QMetaObject::invokeMethod(
          me,
          [guard, id]() {
            if (!guard) return;
            auto* p = guard->pending_.take(id);
            if (!p) return;
            JSContext* c = guard->ctx_;
            {
              // The braces end this entry before runPendingJobs; otherwise the jobs would nest in
              // it and share its remaining time.
              JsEngine::Entry entry(guard->engine_);
              JSValue err = JS_NewError(c);
              JS_SetPropertyStr(c, err, "message", JS_NewString(c, "no such bridge"));
              JSValue r = JS_Call(c, p->reject, JS_UNDEFINED, 1, &err);
              JS_FreeValue(c, r);
              JS_FreeValue(c, err);
              JS_FreeValue(c, p->resolve);
              JS_FreeValue(c, p->reject);
              delete p;
            }
            guard->runPendingJobs();
          },
          Qt::QueuedConnection);
    } else {
      // A copy, because the handler may register a bridge and so change the table that holds it.
      const JsContext::Handler handler = it.value();
      handler(message, id);
    }
    return promise;
  }

  // __hostRandomBytes(n): an array of n bytes from the system's secure source.
  static JSValue randomBytes(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    int64_t n = 0;
    if (argc > 0) JS_ToInt64(ctx, &n, argv[0]);
    // Bounds the work a script can ask for: -5 gives an empty array, and 2000000 is cut to 1048576
    // bytes.
    n = std::clamp<int64_t>(n, 0, 1 << 20);
    JSValue arr = JS_NewArray(ctx);
    for (int64_t i = 0; i < n; ++i)
      JS_SetPropertyUint32(ctx, arr, uint32_t(i),
                           JS_NewInt32(ctx, int32_t(QRandomGenerator::system()->bounded(256))));
    return arr;
  }

  // The answer of an envelope's outcome: its data unless it holds an error.
  static void readAnswer(JsContext* me, JSValueConst outcome, QByteArray* answer,
                         QString* problem) {
    JSContext* ctx = me->ctx_;
    // Leaving early keeps the answer empty, which is also how a null result arrives; the receiver
    // cannot tell the two apart by the answer alone.
    if (!JS_IsObject(outcome)) return;
    JSValue error = JS_GetPropertyStr(ctx, outcome, "error");
    // A getter that throws counts as an error too. The exception it left is cleared below.
    const bool failed = JS_IsException(error) || !isNullish(error);
    JS_FreeValue(ctx, error);
    if (failed) {
      JS_FreeValue(ctx, JS_GetException(ctx));
      return;
    }
    JSValue data = JS_GetPropertyStr(ctx, outcome, "data");
    QByteArray value;
    if (fromScript(ctx, data, me->originals_->plain, &value, problem) && !isPackedNull(value))
      *answer = std::move(value);
    JS_FreeValue(ctx, data);
  }

  // The settling closures of one call: data[0] is the call's token, magic
  // 1 the fulfilled side (the envelope's answer object).
  static JSValue settle(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int magic,
                        JSValue* data) {
    JsContext* me = self(ctx);
    if (!me || !me->settled_) return JS_UNDEFINED;
    int64_t token = 0;
    JS_ToInt64(ctx, &token, data[0]);
    QByteArray answer;
    QString problem;
    // The rejected side, magic 0, skips this and reports an empty answer, so the host still hears
    // about its token.
    if (magic == 1 && argc > 0) readAnswer(me, argv[0], &answer, &problem);
    me->settled_(token, std::move(answer), problem);
    return JS_UNDEFINED;
  }
};

JsEngine::JsEngine(size_t stackLimitBytes, Interrupts* interrupts) : interrupts_(interrupts) {
  rt_ = JS_NewRuntime();
  JS_SetMaxStackSize(rt_, stackLimitBytes);
  // The runtime keeps this pointer, so the engine must stay at one address for as long as the
  // runtime lives.
  JS_SetInterruptHandler(rt_, interruptHandler, this);
}

namespace {

qint64 monotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

bool JsEngine::expired() {
  if (interrupts_) {
    if (interrupts_->stop.load(std::memory_order_relaxed)) return true;
    // The counter rises by one on entry and one on exit, so an odd number means script is running.
    // A cut names one entry: cut 5 stops entry 5, but does nothing once the counter has reached 6
    // or 7, so a late cut cannot hit the next entry.
    const quint64 e = interrupts_->entry.load();
    if ((e & 1) && interrupts_->cut.load() == e) return true;
  }
  const qint64 now = monotonicNs();
  // The slice end is not pushed forward, so the hook is called at every poll from then on and must
  // cope with repeats. A sliceMs of 0 turns it off. Passing the slice does not stop the script;
  // only the deadline below does.
  if (depth_ > 0 && interrupts_ && interrupts_->longEntry && interrupts_->sliceMs > 0 &&
      now >= sliceEndNs_) {
    long_ = true;
    interrupts_->longEntry(true);
  }
  return now >= deadlineNs_;
}

JsEngine::Entry::Entry(JsEngine* e) : e_(e) {
  // Only the outermost entry sets the limits, and a nested one lives on what is left. With a bound
  // of 1000 ms, an entry nested at 900 ms has 100 ms.
  if (e_->depth_++ > 0) return;
  // The runtime may have moved to another thread since its last entry:
  // its stack bound is measured from here.
  JS_UpdateStackTop(e_->rt_);
  const qint64 now = monotonicNs();
  e_->deadlineNs_ = now + qint64(e_->entryBoundMs_) * 1000000;
  if (e_->interrupts_) {
    e_->sliceEndNs_ = now + qint64(e_->interrupts_->sliceMs) * 1000000;
    e_->interrupts_->entry.fetch_add(1);
  }
}

JsEngine::Entry::~Entry() {
  if (--e_->depth_ > 0) return;
  // Makes the counter even again, so a cut aimed at this entry no longer matches.
  if (e_->interrupts_) e_->interrupts_->entry.fetch_add(1);
  // Only an entry that reported itself long takes the report back, and does so once.
  if (e_->long_) {
    e_->long_ = false;
    e_->interrupts_->longEntry(false);
  }
}

// Every JsContext of this engine must be destroyed first, as its destructor still frees values in
// the runtime.
JsEngine::~JsEngine() { JS_FreeRuntime(rt_); }

void JsEngine::setMemoryLimit(qint64 bytes) {
  // A negative number would turn into a huge size_t, so anything not above zero is passed as 0.
  JS_SetMemoryLimit(rt_, bytes > 0 ? size_t(bytes) : 0);
}

void JsEngine::collectGarbage() {
  Entry entry(this);
  JS_RunGC(rt_);
}

JsContext::JsContext(JsEngine* engine, QObject* parent) : QObject(parent), engine_(engine) {
  // JS_NewContext brings the standard objects, promises included; nothing of
  // quickjs-libc (no std, os, modules from files).
  ctx_ = JS_NewContext(engine->runtime());
  JS_SetContextOpaque(ctx_, this);
  JSValue global = JS_GetGlobalObject(ctx_);
  JS_SetPropertyStr(ctx_, global, "sendMessage",
                    JS_NewCFunction(ctx_, &NativeCalls::sendMessage, "sendMessage", 2));
  originals_ = new Originals;
  JSValue promiseProto = prototypeOf(ctx_, global, "Promise");
  originals_->then = JS_GetPropertyStr(ctx_, promiseProto, "then");
  JS_FreeValue(ctx_, promiseProto);
  originals_->objectProto = prototypeOf(ctx_, global, "Object");
  originals_->arrayProto = prototypeOf(ctx_, global, "Array");
  originals_->plain = {JS_VALUE_GET_PTR(originals_->objectProto),
                       JS_VALUE_GET_PTR(originals_->arrayProto)};
  // The parentheses around the source make it an expression, so evaluating it yields the function
  // itself. The size leaves out the closing zero byte. If this fails, envelope stays undefined and
  // call() returns false.
  originals_->envelope =
      JS_Eval(ctx_, kEnvelope, sizeof(kEnvelope) - 1, "<envelope>", JS_EVAL_TYPE_GLOBAL);
  if (JS_IsException(originals_->envelope)) {
    JS_FreeValue(ctx_, JS_GetException(ctx_));
    originals_->envelope = JS_UNDEFINED;
  }
  JS_SetPropertyStr(ctx_, global, "__hostRandomBytes",
                    JS_NewCFunction(ctx_, &NativeCalls::randomBytes, "__hostRandomBytes", 1));
  JS_FreeValue(ctx_, global);
}

JsContext::~JsContext() {
  // Promises still waiting are never settled; only their references are released. All values must
  // go before the context does.
  for (Pending* p : std::as_const(pending_)) {
    JS_FreeValue(ctx_, p->resolve);
    JS_FreeValue(ctx_, p->reject);
    delete p;
  }
  pending_.clear();
  JS_FreeValue(ctx_, originals_->then);
  JS_FreeValue(ctx_, originals_->envelope);
  JS_FreeValue(ctx_, originals_->objectProto);
  JS_FreeValue(ctx_, originals_->arrayProto);
  delete originals_;
  // Jobs of this context still queued in the runtime find no host behind it.
  JS_SetContextOpaque(ctx_, nullptr);
  JS_FreeContext(ctx_);
}

void JsContext::registerBridge(const QString& name, Handler handler) {
  bridges_.insert(name, std::move(handler));
}

void JsContext::reply(qint64 replyId, const QVariant& value) {
  replyWith(replyId, [value](JSContext* c) {
    // A null or invalid value resolves the promise with undefined. Anything else arrives as a
    // string: the number 5 becomes "5". Use replyWith for other types.
    if (value.isNull() || !value.isValid()) return JS_UNDEFINED;
    const QByteArray utf8 = value.toString().toUtf8();
    return JS_NewStringLen(c, utf8.constData(), size_t(utf8.size()));
  });
}

void JsContext::replyWith(qint64 replyId, Maker make) {
  QPointer<JsContext> guard(this);
  // Queued even when called from the bridge handler itself, so the promise is not resolved inside
  // the running sendMessage call. `make` runs later, on this object's thread, and must own what it
  // needs.
  QMetaObject::invokeMethod(
      this,
      [guard, replyId, make = std::move(make)]() {
        if (guard) guard->deliver(replyId, make);
      },
      Qt::QueuedConnection);
}

void JsContext::deliver(qint64 replyId, const Maker& make) {
  // Taking the entry out means a second reply to the same id, or one to an unknown id, does
  // nothing.
  Pending* p = pending_.take(replyId);
  if (!p) return;
  {
    JsEngine::Entry entry(engine_);
    JSValue arg = make(ctx_);
    // A maker that fails still settles the promise, with undefined, so the script is not left
    // waiting.
    if (JS_IsException(arg)) {
      JS_FreeValue(ctx_, JS_GetException(ctx_));
      arg = JS_UNDEFINED;
    }
    JSValue r = JS_Call(ctx_, p->resolve, JS_UNDEFINED, 1, &arg);
    if (JS_IsException(r)) JS_FreeValue(ctx_, JS_GetException(ctx_));
    JS_FreeValue(ctx_, r);
    JS_FreeValue(ctx_, arg);
  }
  JS_FreeValue(ctx_, p->resolve);
  JS_FreeValue(ctx_, p->reject);
  delete p;
  runPendingJobs();
}

EvalResult JsContext::eval(const QString& code) {
  const QByteArray src = code.toUtf8();
  EvalResult out;
  {
    JsEngine::Entry entry(engine_);
    JSValue v = JS_Eval(ctx_, src.constData(), size_t(src.size()), "<eval>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(v)) {
      out.text = exceptionText(ctx_);
    } else {
      out.ok = true;
      // Taken inside the entry, because turning a result into text can run script. Queued jobs
      // have not run yet, and a promise is not awaited: it reads as "[object Promise]".
      out.text = takeText(ctx_, v);
    }
    JS_FreeValue(ctx_, v);
  }
  runPendingJobs();
  return out;
}

namespace {

// The bytecode of scripts named for the process's lifetime, shared by every
// runtime of the process.
struct CompiledScripts {
  std::mutex lock;
  QHash<QString, QByteArray> bytecode;
};

CompiledScripts& compiledScripts() {
  static CompiledScripts scripts;
  return scripts;
}

}  // namespace

EvalResult JsContext::applyCompiled(const QString& key, const std::function<QString()>& source,
                                    const QString& apply) {
  CompiledScripts& scripts = compiledScripts();
  QByteArray code;
  {
    // Held for the lookup only, not while compiling. Two threads missing the same key both compile
    // it, and the later insert replaces the earlier one; each goes on with its own copy.
    std::lock_guard<std::mutex> locked(scripts.lock);
    code = scripts.bytecode.value(key);
  }
  EvalResult out;
  {
    JsEngine::Entry entry(engine_);
    if (code.isEmpty()) {
      const QByteArray text = source().toUtf8();
      if (text.isEmpty()) {
        out.text = QStringLiteral("sin texto: ") + key;  // nothing kept: tried again next time
        return out;
      }
      const QByteArray name = key.toUtf8();
      // Stripped: no line table, no names of locals (only a debugger reads
      // them), in every runtime that reads the library.
      JSValue compiled =
          JS_Eval(ctx_, text.constData(), size_t(text.size()), name.constData(),
                  JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY | JS_EVAL_FLAG_STRIP);
      if (JS_IsException(compiled)) {
        out.text = exceptionText(ctx_);
        return out;
      }
      size_t size = 0;
      uint8_t* bytes = JS_WriteObject(ctx_, &size, compiled, JS_WRITE_OBJ_BYTECODE);
      JS_FreeValue(ctx_, compiled);
      if (!bytes) {
        out.text = exceptionText(ctx_);
        return out;
      }
      // Copied out of the runtime's heap, as the shared table must outlive the runtime that
      // compiled the script.
      code = QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size));
      js_free(ctx_, bytes);
      std::lock_guard<std::mutex> locked(scripts.lock);
      scripts.bytecode.insert(key, code);
    }
    // Read back even where it was just compiled: every runtime holds the
    // same form, without the source text a parse keeps with each function.
    JSValue fn = JS_ReadObject(ctx_, reinterpret_cast<const uint8_t*>(code.constData()),
                               size_t(code.size()), JS_READ_OBJ_BYTECODE);
    // JS_EvalFunction takes over the reference to fn, so fn is not freed here.
    JSValue value = JS_IsException(fn) ? fn : JS_EvalFunction(ctx_, fn);
    // The apply text must evaluate to a function. It gets the library's value as its one argument,
    // and its result replaces that value.
    if (!JS_IsException(value) && !apply.isEmpty()) {
      const QByteArray applyText = apply.toUtf8();
      JSValue applier = JS_Eval(ctx_, applyText.constData(), size_t(applyText.size()), "<apply>",
                                JS_EVAL_TYPE_GLOBAL);
      JSValue r =
          JS_IsException(applier) ? applier : JS_Call(ctx_, applier, JS_UNDEFINED, 1, &value);
      // If the applier failed, it is only the exception marker, which holds no reference: freeing
      // it does nothing, and r still carries the failure on.
      JS_FreeValue(ctx_, applier);
      JS_FreeValue(ctx_, value);
      value = r;
    }
    if (JS_IsException(value)) {
      out.text = exceptionText(ctx_);
    } else {
      out.ok = true;
      out.text = takeText(ctx_, value);
    }
    JS_FreeValue(ctx_, value);
  }
  runPendingJobs();
  return out;
}

void JsContext::runPendingJobs() {
  JSRuntime* rt = engine_->runtime();
  for (;;) {
    // One entry per job, so a long chain of jobs is not cut off by a shared deadline, and jobs
    // queued by other jobs are run in the same loop. This holds only when the caller has no entry
    // open.
    JsEngine::Entry entry(engine_);
    JSContext* jobCtx = nullptr;
    const int r = JS_ExecutePendingJob(rt, &jobCtx);
    if (r == 0) break;
    // A failed job does not stop the loop. Its exception is taken from the job's own context,
    // which may be another one on the same runtime.
    if (r < 0 && jobCtx) JS_FreeValue(jobCtx, JS_GetException(jobCtx));
  }
}

bool JsContext::call(qint64 token, const QString& id, const QString& method,
                     const QVariantList& args) {
  if (!JS_IsFunction(ctx_, originals_->envelope)) return false;
  // An optional, so that the entry can be ended by hand before the queued jobs run.
  std::optional<JsEngine::Entry> entry(std::in_place, engine_);
  const QByteArray idText = id.toUtf8();
  const QByteArray nameText = method.toUtf8();
  JSValue argv[3] = {JS_NewStringLen(ctx_, idText.constData(), size_t(idText.size())),
                     JS_NewStringLen(ctx_, nameText.constData(), size_t(nameText.size())),
                     toScript(ctx_, args)};
  bool ok = !JS_IsException(argv[0]) && !JS_IsException(argv[1]) && !JS_IsException(argv[2]);
  // An async function always gives a promise of its own Promise.
  JSValue promise = ok ? JS_Call(ctx_, originals_->envelope, JS_UNDEFINED, 3, argv) : JS_EXCEPTION;
  // JS_Call does not take over its arguments. This also covers the case where one of them failed
  // to build and the call was skipped.
  for (JSValue& v : argv) JS_FreeValue(ctx_, v);
  ok = !JS_IsException(promise);
  if (ok) {
    JSValue data = JS_NewInt64(ctx_, token);
    // The two closures differ only in magic, 1 for fulfilled and 0 for rejected. Each keeps its
    // own reference to the token, so `data` can be freed below.
    JSValue handlers[2] = {JS_NewCFunctionData(ctx_, &NativeCalls::settle, 1, 1, 1, &data),
                           JS_NewCFunctionData(ctx_, &NativeCalls::settle, 1, 0, 1, &data)};
    JSValue r = JS_Call(ctx_, originals_->then, promise, 2, handlers);
    ok = !JS_IsException(r);
    JS_FreeValue(ctx_, r);
    JS_FreeValue(ctx_, handlers[0]);
    JS_FreeValue(ctx_, handlers[1]);
    JS_FreeValue(ctx_, data);
  }
  JS_FreeValue(ctx_, promise);
  if (!ok) JS_FreeValue(ctx_, JS_GetException(ctx_));
  entry.reset();
  // A method that does not wait for anything settles in here, so settled_ can be called with this
  // token before call() returns. The caller must have the token on record beforehand. True means
  // only that the call was started, not that the method succeeded.
  runPendingJobs();
  return ok;
}

}  // namespace zeb::js
