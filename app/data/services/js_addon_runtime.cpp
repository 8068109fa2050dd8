#include "data/services/js_addon_runtime.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/json/json.h"
#include "data/services/js/js_worker.h"

#include <QCoreApplication>
#include <QThread>

#include <exception>
#include <optional>

namespace zeb {

namespace {

template <typename T>
struct Box {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<void> runOnWorker(JsWorker* worker, std::function<QCoro::Task<T>(JsWorker&)> job,
                              std::shared_ptr<Box<T>> box, std::function<void()> reply) {
  try {
    auto task = job(*worker);
    if constexpr (std::is_void_v<T>) {
      co_await task;
      box->value = true;
    } else {
      T v = co_await task;
      box->value = std::move(v);
    }
  } catch (...) {
    box->error = std::current_exception();
  }
  reply();
}

}  // namespace

JsAddonRuntime& JsAddonRuntime::instance() {
  static JsAddonRuntime* runtime = [] {
    auto* rt = new JsAddonRuntime();
    // The process-wide runtime is never freed; its thread ends with the program.
    if (QCoreApplication::instance())
      QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, rt,
                       [rt]() { rt->shutdown(); });
    return rt;
  }();
  return *runtime;
}

JsAddonRuntime::JsAddonRuntime(QObject* parent) : QObject(parent) {
  thread_ = new QThread();
  thread_->setObjectName(QStringLiteral("zeb-js"));
  worker_ = new JsWorker(&stopping_);
  worker_->moveToThread(thread_);
  // The worker (contexts, timers, client) is freed on its own thread as it ends.
  connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_->start();
}

JsAddonRuntime::~JsAddonRuntime() { shutdown(); }

void JsAddonRuntime::shutdown() {
  if (!thread_) return;
  // Interrupts a running script at once instead of at its entry bound.
  stopping_ = true;
  thread_->quit();
  thread_->wait();
  delete thread_;
  thread_ = nullptr;
  worker_ = nullptr;
  // Whoever still waits gets an error rather than waiting for ever.
  const QList<Pending*> waiting = std::exchange(pending_, {}).values();
  for (Pending* p : waiting) {
    p->done = true;
    if (p->handle) p->handle.resume();
  }
}

template <typename T>
QCoro::Task<T> JsAddonRuntime::onWorker(std::function<QCoro::Task<T>(JsWorker&)> job) {
  if (stopping_ || !worker_) throw Error(QStringLiteral("motor de scripts detenido"));
  auto box = std::make_shared<Box<T>>();
  Pending pending;
  const quint64 callId = nextCall_++;
  pending_.insert(callId, &pending);
  JsWorker* worker = worker_;
  std::function<void()> reply = [this, callId]() {
    QMetaObject::invokeMethod(
        this, [this, callId]() { complete(callId); }, Qt::QueuedConnection);
  };
  QMetaObject::invokeMethod(
      worker,
      [worker, job, box, reply]() { detach(runOnWorker<T>(worker, job, box, reply), "JsRuntime"); },
      Qt::QueuedConnection);
  co_await PendingAwaiter{&pending};
  // The box is written before the reply is posted; the queue orders the two.
  if (box->error) std::rethrow_exception(box->error);
  if (!box->value) throw Error(QStringLiteral("motor de scripts detenido"));
  if constexpr (std::is_void_v<T>)
    co_return;
  else
    co_return std::move(*box->value);
}

void JsAddonRuntime::complete(quint64 callId) {
  Pending* p = pending_.take(callId);
  if (!p) return;
  p->done = true;
  if (p->handle) p->handle.resume();
}

template <typename F>
auto JsAddonRuntime::blocking(F f) const {
  using R = decltype(f(*worker_));
  R result{};
  JsWorker* worker = worker_;
  if (stopping_ || !worker) return result;
  QMetaObject::invokeMethod(
      worker, [&result, &f, worker]() { result = f(*worker); }, Qt::BlockingQueuedConnection);
  return result;
}

void JsAddonRuntime::setTimeouts(const Timeouts& t) {
  timeouts_ = t;
  JsWorker* worker = worker_;
  if (!worker) return;
  QMetaObject::invokeMethod(
      worker, [worker, t]() { worker->setTimeouts(t); }, Qt::QueuedConnection);
}

void JsAddonRuntime::setMemoryLimit(qint64 bytes) {
  JsWorker* worker = worker_;
  if (!worker) return;
  QMetaObject::invokeMethod(
      worker, [worker, bytes]() { worker->setMemoryLimit(bytes); }, Qt::QueuedConnection);
}

ScriptLibraryLoader& JsAddonRuntime::libraries() { return worker_->libraries(); }

QCoro::Task<void> JsAddonRuntime::ensureReady() { co_return; }

QCoro::Task<void> JsAddonRuntime::loadAddonCode(QString id, QString code) {
  return onWorker<void>([id, code](JsWorker& w) { return w.loadAddonCode(id, code); });
}

QCoro::Task<void> JsAddonRuntime::setConfig(QString id, QVariantMap config) {
  return onWorker<void>([id, config](JsWorker& w) { return w.setConfig(id, config); });
}

QCoro::Task<QVariant> JsAddonRuntime::callMethod(QString id, QString method, QVariantList args,
                                                 std::chrono::milliseconds timeout) {
  try {
    auto call = onWorker<QVariant>([id, method, args, timeout](JsWorker& w) {
      return w.callMethod(id, method, args, timeout);
    });
    QVariant result = co_await call;
    co_return result;
  } catch (...) {
    co_return QVariant();
  }
}

QCoro::Task<void> JsAddonRuntime::dropRepo(QString id) {
  return onWorker<void>([id](JsWorker& w) -> QCoro::Task<void> {
    w.dropRepo(id);
    co_return;
  });
}

QString JsAddonRuntime::_run(const QString& code, const QString& id) {
  return blocking([&code, &id](JsWorker& w) { return w.run(code, id); });
}

QCoro::Task<void> JsAddonRuntime::ensureCryptoJs(QString id) {
  return onWorker<void>([id](JsWorker& w) { return w.ensureLibrary(id, false); });
}

QCoro::Task<void> JsAddonRuntime::ensureCheerio(QString id) {
  return onWorker<void>([id](JsWorker& w) { return w.ensureLibrary(id, true); });
}

bool JsAddonRuntime::cryptoJsReady(const QString& id) const {
  return blocking([&id](JsWorker& w) { return w.cryptoJsReady(id); });
}

bool JsAddonRuntime::cheerioReady(const QString& id) const {
  return blocking([&id](JsWorker& w) { return w.cheerioReady(id); });
}

bool JsAddonRuntime::isLoaded(const QString& id) const {
  return blocking([&id](JsWorker& w) { return w.isLoaded(id); });
}

int JsAddonRuntime::activeTimerCount() const {
  return blocking([](JsWorker& w) { return w.activeTimerCount(); });
}

QCoro::Task<QString> JsAddonRuntime::_httpFetch(QVariant message) {
  return onWorker<QString>([message](JsWorker& w) { return w.httpFetch(message); });
}

QString JsAddonRuntime::_fetchError(const QString& text) {
  return QStringLiteral("{\"ok\":false,\"status\":0,\"body\":\"\",\"headers\":{},\"error\":") +
         QString::fromUtf8(json::write(QVariant(text))) + QLatin1Char('}');
}

}  // namespace zeb
