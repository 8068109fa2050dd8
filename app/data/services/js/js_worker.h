// One repository's script worker: it owns that repository's QuickJS runtime
// and context, its timers and its bridge replies, and lives on one thread of
// the script pool at a time (it may be moved to another between two of its
// events: whatever it awaits is a child of it or answers it by a posted
// event, so all of it follows). Nothing here is called from another thread
// except through JsAddonRuntime, which posts each operation to the thread
// this object lives on.
#pragma once

#include "data/services/js/script_bounds.h"
#include "data/services/js/script_library_loader.h"
#include "data/services/js/script_network.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

class QTimer;
struct JSContext;
struct JSValue;

namespace zeb {

namespace js {
class JsEngine;
class JsContext;
struct Interrupts;
}  // namespace js

namespace js {
// The "httpFetch" bridge's JSON text of a fetch that failed with `text`.
QString fetchErrorText(const QString& text);
}  // namespace js

// The answer of one "httpFetch": the response, or the error that ended it.
struct FetchReply {
  std::optional<QString> error;
  bool ok = false;
  int status = 0;
  QByteArray body;  // the text the script gets, UTF-8
  QByteArray raw;   // the bytes received, when the text is not their exact UTF-8 form
  QString url;
  bool redirected = false;
  QVariantMap headers;

  // The bridge's JSON text (tests and tools).
  QString text() const;
  // What the script's promise gets: an object, its body made from `body` alone.
  JSValue toScript(JSContext* ctx) const;
};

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
  using Timeouts = js::Timeouts;
  // Gets a call's answer, packed (empty when there is none), once.
  using Answer = std::function<void(QByteArray)>;

  // `interrupts` end a running script from other threads; `libraries` and
  // `network` are shared by every repository's worker. All outlive the worker.
  JsWorker(QString id, js::Interrupts* interrupts, ScriptLibraryLoader* libraries,
           js::ScriptNetwork* network, const Timeouts& timeouts, qint64 memoryLimit,
           size_t stackBytes);
  ~JsWorker() override;

  void setTimeouts(const Timeouts& t);
  void setMemoryLimit(qint64 bytes);

  QCoro::Task<void> loadAddonCode(QString code);
  void setConfig(const QVariantMap& config);
  // Answers through `answer`, on this thread, when the method settles or the
  // context ends. Its time bound is the caller's: a call given up there is
  // forgotten here (answered with nothing), its script's work going on.
  void call(quint64 token, const QString& method, const QVariantList& args, Answer answer);
  void forget(quint64 token);
  QString run(const QString& code);

  QCoro::Task<void> ensureLibrary(bool cheerio);
  bool cryptoJsReady() const { return cryptoJsReady_; }
  bool cheerioReady() const { return cheerioReady_; }
  bool isLoaded() const { return loaded_; }
  int activeTimerCount() const { return int(activeTimers_.size()); }

  QCoro::Task<QString> httpFetch(QVariant message);
  QCoro::Task<FetchReply> fetch(QVariant message);

 private:
  struct Call {
    QString method;
    Answer answer;
  };
  js::JsContext& context();
  void registerBridges();
  void installBasePolyfills();
  QCoro::Task<void> serveFetch(QPointer<js::JsContext> ctx, QString message, qint64 replyId);
  void startScriptTimer(const QString& message);
  void finish(quint64 token, QByteArray answer);
  // A collection once the runtime has had no call for a while.
  void collectWhenIdle();
  // One request through the shared network path, answered here.
  QCoro::Task<js::HopReply> exchange(js::Hop hop);
  QCoro::Task<std::optional<QString>> download(QString url);

  const QString id_;
  js::Interrupts* interrupts_;
  ScriptLibraryLoader* libraries_;
  Timeouts timeouts_;
  qint64 memoryLimit_;
  size_t stackBytes_;
  std::unique_ptr<js::JsEngine> engine_;
  js::JsContext* ctx_ = nullptr;
  bool loaded_ = false;
  QByteArray codeHash_;
  bool cryptoJsReady_ = false;
  bool cheerioReady_ = false;
  // The loaded script needs a library that is not there; when it was last tried.
  bool missingLibraries_ = false;
  QElapsedTimer libraryTried_;
  QPointer<LibraryLoad> cryptoJsLoad_;
  QPointer<LibraryLoad> cheerioLoad_;
  QSet<QTimer*> activeTimers_;
  QHash<quint64, Call> calls_;
  js::ScriptNetwork* network_;
  // Requests under way; cancelled (answered with nothing) when the worker ends.
  QHash<js::ScriptNetwork::Ticket*, std::shared_ptr<js::ScriptNetwork::Ticket>> exchanges_;
  bool toldDroppedHeaders_ = false;  // said once per runtime
  bool ending_ = false;
  QTimer* idleCollect_ = nullptr;
};

}  // namespace zeb
