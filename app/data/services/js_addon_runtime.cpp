#include "data/services/js_addon_runtime.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/json/json.h"
#include "core/log.h"
#include "data/services/js/js_worker.h"
#include "data/services/js/lane_pool.h"
#include "data/services/js/packed_value.h"
#include "data/services/js/quickjs_binding.h"
#include "data/services/js/script_network.h"
#include "data/services/js/spin_mailbox.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>

namespace zeb {

namespace {

const char* kTag = "JsRuntime";

using js::kServeBudgetNs;
using js::nowNs;
using js::relax;

// The UI thread waits this long awake for a quick call's answer.
constexpr qint64 kAnswerSpinNs = 250'000;
// An entry running longer than this moves the other runtimes of its thread away.
constexpr int kSliceMs = 20;
// QuickJS's stack bound, counted from each entry; the pool's threads have
// that and room for the frames below the entry.
constexpr size_t kScriptStackBytes = 1024 * 1024;
constexpr size_t kThreadStackBytes = kScriptStackBytes + 256 * 1024;

int defaultThreadCap() { return std::clamp(QThread::idealThreadCount(), 2, 8); }

Error stopped() { return Error(QStringLiteral("motor de scripts detenido")); }

}  // namespace

JsAddonRuntime& JsAddonRuntime::instance() {
  static JsAddonRuntime* runtime = [] {
    auto* rt = new JsAddonRuntime();
    // The process-wide runtime is never freed; its threads end with the program.
    if (QCoreApplication::instance())
      QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, rt,
                       [rt]() { rt->shutdown(); });
    return rt;
  }();
  return *runtime;
}

JsAddonRuntime::JsAddonRuntime(QObject* parent) : QObject(parent), threadCap_(defaultThreadCap()) {
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(thread()))
    connect(d, &QAbstractEventDispatcher::aboutToBlock, this, &JsAddonRuntime::awaitQuickAnswer,
            Qt::DirectConnection);
}

// A quick call's answer arrives a few tens of microseconds after its post;
// the UI thread waits that long awake, taking the answers as they come,
// rather than sleep and be woken.
void JsAddonRuntime::awaitQuickAnswer() {
  const qint64 began = nowNs();
  QPointer<JsAddonRuntime> self(this);
  while (!pending_.isEmpty()) {
    answers_.unpark();
    const qint64 until = lastPostNs_ + kAnswerSpinNs;
    while (!answers_.hasMail() && nowNs() < until) relax();
    if (!answers_.park()) return;
    takeAnswers();
    if (!self || nowNs() - began > kServeBudgetNs) return;
  }
}

void JsAddonRuntime::takeAnswers() {
  QPointer<JsAddonRuntime> self(this);
  for (quint64 callId : answers_.takeAll()) {
    complete(callId);
    if (!self) return;  // a resumed caller ended the runtime
  }
}

JsAddonRuntime::~JsAddonRuntime() { shutdown(); }

JsAddonRuntime::Lane* JsAddonRuntime::laneFor(const QString& id) {
  if (stopping_) return nullptr;
  if (Lane* lane = lanes_.value(id).get()) return lane;
  if (!pool_) {
    pool_ = std::make_unique<js::LanePool>(threadCap_, kSliceMs, kThreadStackBytes);
    connect(pool_.get(), &js::LanePool::laneEnded, this, &JsAddonRuntime::laneEnded);
    network_ = std::make_unique<js::ScriptNetwork>();
  }
  auto lane = std::make_shared<Lane>();
  lane->id = id;
  lane->worker = new JsWorker(id, &lane->interrupts, &libraries_, network_.get(), timeouts_,
                              memoryLimit_, kScriptStackBytes);
  pool_->place(lane);
  lanes_.insert(id, lane);
  all_.insert(lane.get(), lane);
  return lane.get();
}

int JsAddonRuntime::threadCount() const { return pool_ ? pool_->threadCount() : 0; }

void JsAddonRuntime::laneEnded(Lane* lane) {
  const std::shared_ptr<Lane> kept = all_.take(lane);
  if (!kept) return;  // already ended by shutdown()
  if (lanes_.value(lane->id) == kept) lanes_.remove(lane->id);
  QList<Pending*> orphans;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it.value()->lane == lane) {
      orphans << it.value();
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (Pending* p : orphans) settle(0, p, Outcome::Ended);
}

void JsAddonRuntime::shutdown() {
  if (stopping_) return;
  stopping_ = true;
  for (const auto& lane : std::as_const(all_)) lane->interrupts.stop = true;
  // A script stuck where the engine never looks for its interrupt (a long
  // native sort, say) must not hold the exit: past the deadline its thread
  // is left running, with what it uses (the pool, the network), until the
  // process ends.
  if (pool_ && !pool_->stop(QDeadlineTimer(timeouts_.exitWaitMs))) {
    logWarning(kTag, QStringLiteral("un script no terminó a tiempo; la salida sigue"));
    disconnect(pool_.get(), nullptr, this, nullptr);
    (void)pool_.release();
    (void)network_.release();
  }
  pool_.reset();
  network_.reset();
  all_.clear();
  lanes_.clear();
  // Whoever still waits gets an error rather than waiting for ever.
  const QList<Pending*> waiting = std::exchange(pending_, {}).values();
  for (Pending* p : waiting) settle(0, p, Outcome::Ended);
}

QCoro::Task<JsAddonRuntime::Outcome> JsAddonRuntime::onLane(QString id, Job job,
                                                            std::optional<Bound> bound) {
  Lane* lane = laneFor(id);
  if (!lane) co_return Outcome::Ended;
  Pending pending;
  pending.lane = lane;
  const quint64 callId = nextCall_++;
  pending_.insert(callId, &pending);
  if (bound) {
    pending.timer = startTimer(bound->timeout);
    callTimers_.insert(pending.timer, callId);
    pending.bound = std::move(bound);
  }
  Done done = [this, callId]() {
    if (answers_.post(callId))
      QMetaObject::invokeMethod(
          this, [this]() { takeAnswers(); }, Qt::QueuedConnection);
  };
  auto* worker = static_cast<JsWorker*>(lane->worker);
  lane->post([worker, callId, job = std::move(job), done = std::move(done)]() {
    job(*worker, callId, done);
  });
  lastPostNs_ = nowNs();
  co_await PendingAwaiter{&pending};
  co_return pending.outcome;
}

void JsAddonRuntime::settle(quint64 callId, Pending* p, Outcome outcome) {
  if (p->timer) {
    killTimer(p->timer);
    callTimers_.remove(p->timer);
  }
  if (outcome == Outcome::TimedOut) {
    // The method's work may go on there; its late answer finds no one.
    logWarning(kTag, QStringLiteral("callMethod ") + p->bound->method +
                         QStringLiteral(": sin respuesta en ") +
                         QString::number(p->bound->timeout.count()) + QStringLiteral(" ms"));
    // A script running now is most likely this call's, stuck: it ends. Its
    // thread forgets the call once it is free again.
    Lane* lane = p->lane;
    lane->interrupts.cutCurrent();
    // A lane that is ending answers its calls itself (its worker may be gone).
    if (!lane->interrupts.stop) {
      auto* worker = static_cast<JsWorker*>(lane->worker);
      lane->post([worker, callId]() { worker->forget(callId); });
    }
  }
  p->outcome = outcome;
  p->done = true;
  if (p->handle) p->handle.resume();
}

void JsAddonRuntime::complete(quint64 callId) {
  Pending* p = pending_.take(callId);
  if (p) settle(callId, p, Outcome::Answered);
}

void JsAddonRuntime::timerEvent(QTimerEvent* e) {
  const quint64 callId = callTimers_.value(e->timerId(), 0);
  Pending* p = pending_.take(callId);
  if (p) settle(callId, p, Outcome::TimedOut);
}

namespace {

template <typename T>
QCoro::Task<void> runJob(JsWorker& worker, std::function<QCoro::Task<T>(JsWorker&)> job,
                         std::shared_ptr<std::optional<T>> value,
                         std::shared_ptr<std::exception_ptr> error, std::function<void()> done) {
  try {
    auto task = job(worker);
    T v = co_await task;
    value->emplace(std::move(v));
  } catch (...) {
    *error = std::current_exception();
  }
  done();
}

QCoro::Task<void> runJob(JsWorker& worker, std::function<QCoro::Task<void>(JsWorker&)> job,
                         std::shared_ptr<std::optional<bool>> value,
                         std::shared_ptr<std::exception_ptr> error, std::function<void()> done) {
  try {
    auto task = job(worker);
    co_await task;
    value->emplace(true);
  } catch (...) {
    *error = std::current_exception();
  }
  done();
}

}  // namespace

template <typename T>
QCoro::Task<T> JsAddonRuntime::onWorker(QString id, std::function<QCoro::Task<T>(JsWorker&)> job) {
  using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
  auto value = std::make_shared<std::optional<Value>>();
  auto error = std::make_shared<std::exception_ptr>();
  Job post = [job, value, error](JsWorker& w, quint64, Done done) {
    detach(runJob(w, job, value, error, std::move(done)), kTag);
  };
  co_await onLane(std::move(id), std::move(post));
  if (*error) std::rethrow_exception(*error);
  if (!*value) throw stopped();
  if constexpr (std::is_void_v<T>)
    co_return;
  else
    co_return std::move(**value);
}

template <typename F>
auto JsAddonRuntime::blocking(Lane* lane, F f) const {
  using R = decltype(f(std::declval<JsWorker&>()));
  R result{};
  if (stopping_ || !lane) return result;
  auto* worker = static_cast<JsWorker*>(lane->worker);
  // Through the mailbox, behind the operations posted before. The wait ends
  // when the job is gone, run or dropped by a lane that ended first.
  QSemaphore gone;
  std::shared_ptr<void> release(nullptr, [&gone](void*) { gone.release(); });
  lane->post([&result, &f, worker, release]() { result = f(*worker); });
  release.reset();
  gone.acquire();
  return result;
}

void JsAddonRuntime::startCall(JsWorker& w, quint64 token, const QString& method,
                               const QVariantList& args, std::function<void(QByteArray)> answer) {
  w.call(token, method, args, std::move(answer));
}

void JsAddonRuntime::setTimeouts(const Timeouts& t) {
  timeouts_ = t;
  libraries_.settings().downloadTimeoutMs = t.downloadMs;
  for (const auto& lane : std::as_const(lanes_)) {
    auto* worker = static_cast<JsWorker*>(lane->worker);
    lane->post([worker, t]() { worker->setTimeouts(t); });
  }
}

void JsAddonRuntime::setMemoryLimit(qint64 bytes) {
  memoryLimit_ = bytes;
  for (const auto& lane : std::as_const(lanes_)) {
    auto* worker = static_cast<JsWorker*>(lane->worker);
    lane->post([worker, bytes]() { worker->setMemoryLimit(bytes); });
  }
}

QCoro::Task<void> JsAddonRuntime::ensureReady() { co_return; }

QCoro::Task<void> JsAddonRuntime::loadAddonCode(QString id, QString code) {
  return onWorker<void>(std::move(id), [code](JsWorker& w) { return w.loadAddonCode(code); });
}

QCoro::Task<void> JsAddonRuntime::setConfig(QString id, QVariantMap config) {
  auto hand = onLane(std::move(id), [config](JsWorker& w, quint64, Done done) {
    w.setConfig(config);
    done();
  });
  const Outcome handed = co_await hand;
  if (handed != Outcome::Answered) throw stopped();
}

namespace {

// Beyond this an answer is unpacked on its repository's thread: unpacking it
// here would hold the UI thread longer than freeing it does.
constexpr qsizetype kMaxHandedBytes = 1 << 20;

struct Handed {
  QByteArray packed;
  QVariant plain;
};

}  // namespace

QCoro::Task<QVariant> JsAddonRuntime::callMethod(QString id, QString method, QVariantList args,
                                                 std::chrono::milliseconds timeout) {
  auto hand = [](QByteArray packed) {
    Handed h;
    if (packed.size() <= kMaxHandedBytes)
      h.packed = std::move(packed);
    else
      h.plain = js::unpack(packed);
    return h;
  };
  std::optional<Handed> h =
      co_await callPacked<Handed>(std::move(id), std::move(method), std::move(args), timeout, hand);
  if (!h) co_return QVariant();
  co_return h->packed.isEmpty() ? std::move(h->plain) : js::unpack(h->packed);
}

QCoro::Task<void> JsAddonRuntime::dropRepo(QString id) {
  const std::shared_ptr<Lane> lane = lanes_.take(id);
  if (!lane) co_return;
  logLine(kTag, QStringLiteral("contexto descartado: ") + id);
  lane->interrupts.stop = true;
  pool_->end(lane);
  Pending pending;
  pending.lane = lane.get();
  pending_.insert(nextCall_++, &pending);
  co_await PendingAwaiter{&pending};
}

QString JsAddonRuntime::run(const QString& code, const QString& id) {
  return blocking(laneFor(id), [&code](JsWorker& w) { return w.run(code); });
}

QCoro::Task<void> JsAddonRuntime::ensureCryptoJs(QString id) {
  return onWorker<void>(std::move(id), [](JsWorker& w) { return w.ensureLibrary(false); });
}

QCoro::Task<void> JsAddonRuntime::ensureCheerio(QString id) {
  return onWorker<void>(std::move(id), [](JsWorker& w) { return w.ensureLibrary(true); });
}

bool JsAddonRuntime::cryptoJsReady(const QString& id) const {
  return blocking(lanes_.value(id).get(), [](JsWorker& w) { return w.cryptoJsReady(); });
}

bool JsAddonRuntime::cheerioReady(const QString& id) const {
  return blocking(lanes_.value(id).get(), [](JsWorker& w) { return w.cheerioReady(); });
}

bool JsAddonRuntime::isLoaded(const QString& id) const {
  return blocking(lanes_.value(id).get(), [](JsWorker& w) { return w.isLoaded(); });
}

int JsAddonRuntime::activeTimerCount() const {
  int n = 0;
  for (const auto& lane : std::as_const(lanes_))
    n += blocking(lane.get(), [](JsWorker& w) { return w.activeTimerCount(); });
  return n;
}

QCoro::Task<QString> JsAddonRuntime::httpFetch(QVariant message) {
  return onWorker<QString>(QString(), [message](JsWorker& w) { return w.httpFetch(message); });
}

QString JsAddonRuntime::fetchError(const QString& text) { return js::fetchErrorText(text); }

}  // namespace zeb
