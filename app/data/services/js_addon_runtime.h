// The one script runtime of the process. Every repository's addon script is
// loaded under the repository id and its methods are called through a call
// envelope that turns each outcome into a JSON reply. Each repository gets a
// context of its own inside the shared QuickJS runtime, so no addon can read
// another's configuration or replace its methods.
#pragma once

#include "data/services/script_library_loader.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <chrono>
#include <memory>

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

// The wait for one call envelope.
class CallWaiter : public QObject {
  Q_OBJECT
 public:
  bool settled = false;
  bool ok = false;
  QString text;
 signals:
  void done();
};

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

  static JsAddonRuntime& instance();
  explicit JsAddonRuntime(QObject* parent = nullptr);
  ~JsAddonRuntime() override;

  void setTimeouts(const Timeouts& t);
  const Timeouts& timeouts() const { return timeouts_; }
  ScriptLibraryLoader& libraries() { return libraries_; }

  QCoro::Task<void> ensureReady();
  QCoro::Task<void> loadAddonCode(QString id, QString code);
  QCoro::Task<void> setConfig(QString id, QVariantMap config);
  // Never fails: every problem yields a null QVariant. A negative time-out
  // means the default (60 s).
  QCoro::Task<QVariant> callMethod(QString id, QString method, QVariantList args = {},
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
  // Evaluates `code` synchronously in the repository's context (an empty id
  // has a context of its own): the text result or "err:" + error.
  QString _run(const QString& code, const QString& id = QString());

  QCoro::Task<void> ensureCryptoJs(QString id);
  QCoro::Task<void> ensureCheerio(QString id);
  bool cryptoJsReady(const QString& id) const;
  bool cheerioReady(const QString& id) const;
  bool isLoaded(const QString& id) const { return loadedIds_.contains(id); }
  int activeTimerCount() const { return int(activeTimers_.size()); }

  // The "httpFetch" bridge: a fetch request (text or map) to the reply text.
  QCoro::Task<QString> _httpFetch(QVariant message);
  static QString _fetchError(const QString& text);

 private:
  struct Scope;
  void prepare();
  Scope& scope(const QString& id);
  void _registerHttpBridge(Scope& s);
  void _registerTimerBridge(Scope& s);
  void _installBasePolyfills(Scope& s);
  QCoro::Task<void> serveFetch(QPointer<js::JsContext> ctx, QString message, qint64 replyId);
  void startTimer(QPointer<js::JsContext> ctx, const QString& message);
  void onSettled(qint64 token, bool ok, const QString& text);
  QCoro::Task<void> ensureLibrary(QString id, bool cheerio);

  Timeouts timeouts_;
  std::unique_ptr<js::JsEngine> engine_;
  bool ready_ = false;
  QHash<QString, Scope*> scopes_;
  QSet<QString> loadedIds_;
  QHash<QString, QByteArray> codeHashes_;
  QSet<QTimer*> activeTimers_;
  QHash<qint64, CallWaiter*> waiters_;
  qint64 nextToken_ = 1;
  ScriptLibraryLoader libraries_;
};

}  // namespace zeb
