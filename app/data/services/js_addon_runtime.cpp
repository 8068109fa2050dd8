#include "data/services/js_addon_runtime.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/json/json.h"
#include "core/log.h"
#include "data/services/js/js_worker.h"
#include "data/services/js/packed_value.h"
#include "data/services/js/spin_mailbox.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

#include <time.h>

namespace zeb {

namespace {

const char* kTag = "JsRuntime";

qint64 nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  QThread::yieldCurrentThread();
#endif
}

// Waking a thread that sleeps in its event loop costs system calls and
// context switches, more than a short call itself. Right after one job (or
// post) the next message is usually microseconds away: each side waits that
// long awake, looking at its mailbox. Beyond the window nothing spins, so
// an idle lane costs nothing.
constexpr qint64 kWorkerSpinNs = 60'000;
constexpr qint64 kAnswerSpinNs = 250'000;
// A stream of messages without a pause goes back to the event loop after
// this long, so the loop's timers, replies and input are not starved.
constexpr qint64 kServeBudgetNs = 2'000'000;

using LaneJob = std::function<void()>;

// What the UI thread hands a repository's thread, in order.
struct LaneQueue {
  js::SpinMailbox<LaneJob> inbox;
  const std::atomic_bool* stop = nullptr;
  qint64 lastRanNs = 0;  // the lane's thread only
};

// On the lane's thread, each time its loop would block (and when woken):
// runs what came, waits awake for more while the last job is recent, then
// parks so that the next post wakes the loop.
void serve(LaneQueue* q) {
  const qint64 began = nowNs();
  q->inbox.unpark();
  while (!q->stop->load(std::memory_order_relaxed)) {
    if (q->inbox.hasMail()) {
      std::vector<LaneJob> jobs = q->inbox.takeAll();
      for (LaneJob& job : jobs) {
        if (q->stop->load(std::memory_order_relaxed)) break;
        LaneJob(std::move(job))();  // what it holds goes as soon as it has run
      }
      q->lastRanNs = nowNs();
      if (q->lastRanNs - began > kServeBudgetNs) {
        // The loop's own events first; the mail left must not wait for a post.
        if (q->inbox.park()) QAbstractEventDispatcher::instance()->wakeUp();
        return;
      }
      continue;
    }
    if (nowNs() >= q->lastRanNs + kWorkerSpinNs) {
      if (!q->inbox.park()) return;
      q->inbox.unpark();
      continue;
    }
    relax();
  }
  q->inbox.park();
}

// A repository's thread: its worker is made on the UI thread, moved here,
// and freed here once the loop ends (its calls answered with nothing).
class LaneThread : public QThread {
 public:
  LaneThread(JsWorker* worker, LaneQueue* queue) : worker_(worker), queue_(queue) {
    setObjectName(QStringLiteral("zeb-js"));
  }

 protected:
  void run() override {
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance())
      QObject::connect(
          d, &QAbstractEventDispatcher::aboutToBlock, d, [q = queue_]() { serve(q); },
          Qt::DirectConnection);
    exec();
    delete worker_;
    // Jobs never run hold nothing of the worker; they end here.
    queue_->inbox.takeAll();
  }

 private:
  JsWorker* worker_;
  LaneQueue* queue_;
};

Error stopped() { return Error(QStringLiteral("motor de scripts detenido")); }

}  // namespace

struct JsAddonRuntime::Lane {
  QString id;
  // Interrupts a running script at once instead of at its entry bound.
  std::atomic_bool stop{false};
  LaneQueue queue;
  LaneThread* thread = nullptr;
  JsWorker* worker = nullptr;

  // Any thread. A parked lane's loop is woken by a post it runs the mailbox
  // from; one that is awake takes the job without it.
  void post(LaneJob job) {
    if (!queue.inbox.post(std::move(job))) return;
    LaneQueue* q = &queue;
    QMetaObject::invokeMethod(
        worker, [q]() { serve(q); }, Qt::QueuedConnection);
  }
};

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

JsAddonRuntime::JsAddonRuntime(QObject* parent) : QObject(parent) {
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
  if (Lane* lane = lanes_.value(id)) return lane;
  auto* lane = new Lane;
  lane->id = id;
  lane->worker = new JsWorker(id, &lane->stop, &libraries_, timeouts_, memoryLimit_);
  lane->queue.stop = &lane->stop;
  lane->thread = new LaneThread(lane->worker, &lane->queue);
  lane->worker->moveToThread(lane->thread);
  connect(lane->thread, &QThread::finished, this, [this, lane]() { laneEnded(lane); });
  lane->thread->start();
  lanes_.insert(id, lane);
  all_.insert(lane);
  return lane;
}

void JsAddonRuntime::laneEnded(Lane* lane) {
  if (!all_.remove(lane)) return;  // already ended by shutdown()
  if (lanes_.value(lane->id) == lane) lanes_.remove(lane->id);
  // Its run() has returned; the join orders what it wrote before what we read.
  lane->thread->wait();
  delete lane->thread;
  QList<Pending*> orphans;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it.value()->lane == lane) {
      orphans << it.value();
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  delete lane;
  for (Pending* p : orphans) {
    p->done = true;
    if (p->handle) p->handle.resume();
  }
}

void JsAddonRuntime::shutdown() {
  if (stopping_) return;
  stopping_ = true;
  const QList<Lane*> lanes = all_.values();
  for (Lane* lane : lanes) {
    lane->stop = true;
    lane->thread->quit();
  }
  for (Lane* lane : lanes) {
    lane->thread->wait();
    delete lane->thread;
    delete lane;
  }
  all_.clear();
  lanes_.clear();
  // Whoever still waits gets an error rather than waiting for ever.
  const QList<Pending*> waiting = std::exchange(pending_, {}).values();
  for (Pending* p : waiting) {
    p->done = true;
    if (p->handle) p->handle.resume();
  }
}

QCoro::Task<bool> JsAddonRuntime::onLane(QString id, Job job) {
  Lane* lane = laneFor(id);
  if (!lane) co_return false;
  Pending pending;
  pending.lane = lane;
  const quint64 callId = nextCall_++;
  pending_.insert(callId, &pending);
  Done done = [this, callId]() {
    if (answers_.post(callId))
      QMetaObject::invokeMethod(
          this, [this]() { takeAnswers(); }, Qt::QueuedConnection);
  };
  JsWorker* worker = lane->worker;
  lane->post([worker, job = std::move(job), done = std::move(done)]() { job(*worker, done); });
  lastPostNs_ = nowNs();
  co_await PendingAwaiter{&pending};
  co_return pending.answered;
}

void JsAddonRuntime::complete(quint64 callId) {
  Pending* p = pending_.take(callId);
  if (!p) return;
  p->done = true;
  p->answered = true;
  if (p->handle) p->handle.resume();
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
  Job post = [job, value, error](JsWorker& w, Done done) {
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
  using R = decltype(f(*lane->worker));
  R result{};
  if (stopping_ || !lane) return result;
  JsWorker* worker = lane->worker;
  // Through the mailbox, behind the operations posted before. The wait ends
  // when the job is gone, run or dropped by a lane that ended first.
  QSemaphore gone;
  std::shared_ptr<void> release(nullptr, [&gone](void*) { gone.release(); });
  lane->post([&result, &f, worker, release]() { result = f(*worker); });
  release.reset();
  gone.acquire();
  return result;
}

void JsAddonRuntime::startCall(JsWorker& w, const QString& method, const QVariantList& args,
                               std::chrono::milliseconds timeout,
                               std::function<void(QByteArray)> answer) {
  w.call(method, args, timeout, std::move(answer));
}

void JsAddonRuntime::setTimeouts(const Timeouts& t) {
  timeouts_ = t;
  libraries_.settings().downloadTimeoutMs = t.downloadMs;
  for (Lane* lane : std::as_const(lanes_)) {
    JsWorker* worker = lane->worker;
    lane->post([worker, t]() { worker->setTimeouts(t); });
  }
}

void JsAddonRuntime::setMemoryLimit(qint64 bytes) {
  memoryLimit_ = bytes;
  for (Lane* lane : std::as_const(lanes_)) {
    JsWorker* worker = lane->worker;
    lane->post([worker, bytes]() { worker->setMemoryLimit(bytes); });
  }
}

QCoro::Task<void> JsAddonRuntime::ensureReady() { co_return; }

QCoro::Task<void> JsAddonRuntime::loadAddonCode(QString id, QString code) {
  return onWorker<void>(std::move(id), [code](JsWorker& w) { return w.loadAddonCode(code); });
}

QCoro::Task<void> JsAddonRuntime::setConfig(QString id, QVariantMap config) {
  auto hand = onLane(std::move(id), [config](JsWorker& w, Done done) {
    w.setConfig(config);
    done();
  });
  const bool handed = co_await hand;
  if (!handed) throw stopped();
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
  Lane* lane = lanes_.take(id);
  if (!lane) co_return;
  logLine(kTag, QStringLiteral("contexto descartado: ") + id);
  lane->stop = true;
  lane->thread->quit();
  Pending pending;
  pending.lane = lane;
  pending_.insert(nextCall_++, &pending);
  co_await PendingAwaiter{&pending};
}

QString JsAddonRuntime::_run(const QString& code, const QString& id) {
  return blocking(laneFor(id), [&code](JsWorker& w) { return w.run(code); });
}

QCoro::Task<void> JsAddonRuntime::ensureCryptoJs(QString id) {
  return onWorker<void>(std::move(id), [](JsWorker& w) { return w.ensureLibrary(false); });
}

QCoro::Task<void> JsAddonRuntime::ensureCheerio(QString id) {
  return onWorker<void>(std::move(id), [](JsWorker& w) { return w.ensureLibrary(true); });
}

bool JsAddonRuntime::cryptoJsReady(const QString& id) const {
  return blocking(lanes_.value(id), [](JsWorker& w) { return w.cryptoJsReady(); });
}

bool JsAddonRuntime::cheerioReady(const QString& id) const {
  return blocking(lanes_.value(id), [](JsWorker& w) { return w.cheerioReady(); });
}

bool JsAddonRuntime::isLoaded(const QString& id) const {
  return blocking(lanes_.value(id), [](JsWorker& w) { return w.isLoaded(); });
}

int JsAddonRuntime::activeTimerCount() const {
  int n = 0;
  for (Lane* lane : std::as_const(lanes_))
    n += blocking(lane, [](JsWorker& w) { return w.activeTimerCount(); });
  return n;
}

QCoro::Task<QString> JsAddonRuntime::_httpFetch(QVariant message) {
  return onWorker<QString>(QString(), [message](JsWorker& w) { return w.httpFetch(message); });
}

QString JsAddonRuntime::_fetchError(const QString& text) {
  return QStringLiteral("{\"ok\":false,\"status\":0,\"body\":\"\",\"headers\":{},\"error\":") +
         QString::fromUtf8(json::write(QVariant(text))) + QLatin1Char('}');
}

}  // namespace zeb
