#include "data/services/js/js_worker.h"

#include "core/asset_folder.h"
#include "core/async/detach.h"
#include "core/errors.h"
#include "core/json/json.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "data/services/js/js_values.h"
#include "data/services/js/local_network.h"
#include "data/services/js/quickjs_binding.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

#include <QCoroNetworkReply>
#include <QCoroSignal>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace zeb {

namespace {

const char* kTag = "JsRuntime";

QString lit(const QVariant& v) { return QString::fromUtf8(json::write(v)); }
QString lit(const QString& s) { return lit(QVariant(s)); }

QByteArray codeHash(const QString& code) {
  return QCryptographicHash::hash(code.toUtf8(), QCryptographicHash::Sha256);
}

QString moduleWrapper(const QString& id, const QString& code) {
  return QStringLiteral(
             "(function (__id, __src) {\n"
             "  var reg = globalThis.__addons = globalThis.__addons || {};\n"
             "  try {\n"
             "    var mod = { exports: {} };\n"
             "    var got = (function (module, exports) {\n"
             "      delete globalThis.getStreams;\n"
             "      eval(__src);\n"
             "      return { exp: module.exports,\n"
             "        own: typeof getStreams === 'function' ? getStreams : undefined };\n"
             "    })(mod, mod.exports);\n"
             "    var exp = got.exp;\n"
             "    if (exp && exp['default'] && typeof exp['default'] === 'object') exp = "
             "exp['default'];\n"
             "    var isAddon = !!exp && (typeof exp === 'function' || typeof exp.getStreams === "
             "'function' ||\n"
             "      typeof exp.stream === 'function' || typeof exp['default'] === 'function');\n"
             "    if (!isAddon) {\n"
             "      if (typeof globalThis.getStreams === 'function') exp = { getStreams: "
             "globalThis.getStreams };\n"
             "      else if (typeof got.own === 'function') exp = { getStreams: got.own };\n"
             "    }\n"
             "    delete globalThis.getStreams;\n"
             "    reg[__id] = exp;\n"
             "    return typeof exp;\n"
             "  } catch (e) {\n"
             "    reg[__id] = { __loadError: (e && e.message !== undefined) ? e.message : "
             "String(e) };\n"
             "    throw e;\n"
             "  }\n"
             "})(") +
         lit(id) + QStringLiteral(", ") + lit(code) + QStringLiteral(")");
}

QString configScript(const QString& id, const QVariantMap& config) {
  const QString cfg = lit(QVariant(config));
  return QStringLiteral(
             "(function () { var c = globalThis.__orvaneConfig || {}; globalThis.__orvaneConfig = "
             "c;\n"
             "  c[") +
         lit(id) + QStringLiteral("] = ") + cfg + QStringLiteral("; c.current = ") + cfg +
         QStringLiteral("; })()");
}

bool isHttpUrl(const QUrl& u) {
  const QString s = u.scheme().toLower();
  return u.isValid() && !u.host().isEmpty() &&
         (s == QLatin1String("http") || s == QLatin1String("https"));
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower() &&
         a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
             b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

struct FetchState {
  QUrl url;
  QByteArray method = "GET";
  std::optional<QByteArray> body;
  bool manual = false;
  QList<QPair<QByteArray, QByteArray>> headers;
  QStringList dropped;  // headers of the script's that never go out
  int redirects = 0;
  bool redirected = false;
};

// Framing and hop-by-hop headers belong to the transport, as a browser's
// fetch has it: a script's own Host, or a Content-Length beside a
// Transfer-Encoding, would frame a request that a proxy on the way reads
// otherwise than the server does.
bool isTransportHeader(const QString& name) {
  static const QStringList names{"host",       "content-length", "transfer-encoding",
                                 "connection", "keep-alive",     "upgrade",
                                 "te",         "trailer",        "expect"};
  return names.contains(name, Qt::CaseInsensitive) ||
         name.startsWith(QLatin1String("proxy-"), Qt::CaseInsensitive);
}

bool hasHeader(const FetchState& s, const char* name) {
  for (const auto& h : s.headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// False when the message is neither a JSON map text nor a map.
bool readFetchRequest(const QVariant& message, FetchState* s) {
  QVariantMap m;
  if (message.typeId() == QMetaType::QString) {
    const std::optional<QVariant> v = json::parse(message.toString().toUtf8());
    if (!v || v->typeId() != QMetaType::QVariantMap) return false;
    m = v->toMap();
  } else if (message.typeId() == QMetaType::QVariantMap) {
    m = message.toMap();
  } else {
    return false;
  }
  auto text = [&](const char* key) {
    const QVariant v = m.value(QLatin1String(key));
    return json::isNull(v) || !v.isValid() ? QString() : v.toString();
  };
  s->url = QUrl(text("url"));
  const QString method = text("method");
  s->method = (method.isEmpty() ? QStringLiteral("GET") : method).toUpper().toUtf8();
  const QVariant body = m.value(QStringLiteral("body"));
  if (body.isValid() && !json::isNull(body)) s->body = body.toString().toUtf8();
  s->manual = text("redirect") == QLatin1String("manual");
  const QVariant headers = m.value(QStringLiteral("headers"));
  if (headers.typeId() == QMetaType::QVariantMap) {
    const QVariantMap hm = headers.toMap();
    for (auto it = hm.cbegin(); it != hm.cend(); ++it) {
      if (json::isNull(it.value()) || !it.value().isValid()) continue;
      const QString value = it.value().toString();
      // A line break would start a header (or a request) of the script's making.
      if (it.key().isEmpty() || it.key().contains(u'\r') || it.key().contains(u'\n') ||
          value.contains(u'\r') || value.contains(u'\n'))
        continue;
      if (isTransportHeader(it.key())) {
        s->dropped << it.key();
        continue;
      }
      s->headers.append(qMakePair(it.key().toUtf8(), value.toUtf8()));
    }
  }
  static const char* const defaults[][2] = {
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0.0.0 Safari/537.36"},
      {"Accept", "*/*"},
      {"Accept-Language", "es-419,es;q=0.9,en;q=0.8"}};
  for (const auto& d : defaults)
    if (!hasHeader(*s, d[0])) s->headers.append(qMakePair(QByteArray(d[0]), QByteArray(d[1])));
  return true;
}

// Credentials in the URL become the request's own Authorization header, so
// they follow the origin rules of every other credential; the shared client
// is never handed them to keep for later challenges of another repository.
void takeUserInfo(FetchState* s) {
  if (s->url.userInfo().isEmpty()) return;
  if (!hasHeader(*s, "authorization")) {
    const QByteArray pair = s->url.userName(QUrl::FullyDecoded).toUtf8() + ':' +
                            s->url.password(QUrl::FullyDecoded).toUtf8();
    s->headers.append(qMakePair(QByteArrayLiteral("Authorization"), "Basic " + pair.toBase64()));
  }
  s->url.setUserInfo(QString());
}

QNetworkRequest buildRequest(const FetchState& s) {
  QNetworkRequest r(s.url);
  r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  for (const auto& h : s.headers) r.setRawHeader(h.first, h.second);
  return r;
}

QByteArray bodyToSend(const FetchState& s) {
  if (!s.body || s.method == "GET" || s.method == "HEAD") return {};
  return *s.body;
}

enum class Step { Done, Follow };

// Looks at a hop's answer: either the next hop is set up in `s`, or `out`
// holds the answer. Throws on an unusable one.
Step examine(js::HopReply& reply, FetchState* s, FetchReply* out) {
  if (reply.failure) throw std::runtime_error(reply.failure->toStdString());
  const int status = reply.status;
  QByteArray bytes = std::exchange(reply.body, {});
  const QByteArray location = reply.header("location");
  const bool isRedirect =
      status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  if (isRedirect && !s->manual && !location.isEmpty() && s->redirects < 6) {
    const QUrl next = s->url.resolved(QUrl::fromEncoded(location));
    if (!isHttpUrl(next)) throw std::runtime_error("redirección a un esquema no admitido");
    if (!sameOrigin(s->url, next)) {
      // Credentials never travel to another origin.
      s->headers.removeIf([](const QPair<QByteArray, QByteArray>& h) {
        return h.first.compare("authorization", Qt::CaseInsensitive) == 0 ||
               h.first.compare("cookie", Qt::CaseInsensitive) == 0 ||
               h.first.compare("proxy-authorization", Qt::CaseInsensitive) == 0;
      });
    }
    ++s->redirects;
    s->redirected = true;
    s->url = next;
    if (status == 303 || ((status == 301 || status == 302) && s->method == "POST")) {
      s->method = "GET";
      s->body.reset();
    }
    return Step::Follow;
  }
  const QString contentType = QString::fromLatin1(reply.header("content-type"));
  static const QRegularExpression latin1(
      QStringLiteral("charset\\s*=\\s*\"?(iso-8859-1|latin1|windows-1252)"),
      QRegularExpression::CaseInsensitiveOption);
  if (latin1.match(contentType).hasMatch()) {
    out->body = QString::fromLatin1(bytes).toUtf8();
    out->raw = std::move(bytes);
  } else if (QByteArrayView(bytes).isValidUtf8()) {
    // Already the text, as the script gets it: no copy on the way (the
    // decoder's initial byte order mark is dropped, as it would be).
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    out->body = std::move(bytes);
  } else {
    out->body = QString::fromUtf8(bytes).toUtf8();
    out->raw = std::move(bytes);
  }
  for (const auto& h : std::as_const(reply.headers)) {
    const QString name = QString::fromLatin1(h.first).toLower();
    const QString value = QString::fromUtf8(h.second);
    const QString prev = out->headers.value(name).toString();
    out->headers.insert(name, prev.isEmpty() ? value : prev + QLatin1Char(',') + value);
  }
  out->ok = status >= 200 && status <= 299;
  out->status = status;
  out->url = s->url.toString(QUrl::FullyEncoded);
  out->redirected = s->redirected;
  return Step::Done;
}

}  // namespace

namespace {

// Longest delay a host timer takes (QTimer's int); repeating timers have a floor.
constexpr double kMaxTimerMs = double(std::numeric_limits<int>::max());
constexpr double kIntervalFloorMs = 4;

int timerDelay(const QVariant& ms, bool repeat) {
  double d = json::isNull(ms) || !ms.isValid() ? 0 : ms.toDouble();
  if (std::isnan(d) || d < 0) d = 0;
  if (repeat && d < kIntervalFloorMs) d = kIntervalFloorMs;
  return d >= kMaxTimerMs ? std::numeric_limits<int>::max() : int(d);
}

}  // namespace

namespace {

constexpr int kIdleCollectMs = 1000;

}  // namespace

JsWorker::JsWorker(QString id, js::Interrupts* interrupts, ScriptLibraryLoader* libraries,
                   js::ScriptNetwork* network, const Timeouts& timeouts, qint64 memoryLimit,
                   size_t stackBytes)
    : id_(std::move(id)),
      interrupts_(interrupts),
      libraries_(libraries),
      timeouts_(timeouts),
      memoryLimit_(memoryLimit),
      stackBytes_(stackBytes),
      network_(network) {}

JsWorker::~JsWorker() {
  ending_ = true;
  // Fetches under way end now, while the rest of the worker is still whole.
  const auto under = std::exchange(exchanges_, {});
  for (const auto& t : under) network_->cancel(t, QStringLiteral("cliente HTTP cerrado"));
  qDeleteAll(std::exchange(activeTimers_, {}));
  // Calls still waiting end with nothing.
  const QList<quint64> waiting = calls_.keys();
  for (quint64 token : waiting) finish(token, QByteArray());
  delete ctx_;
  ctx_ = nullptr;
  engine_.reset();
}

void JsWorker::setTimeouts(const Timeouts& t) {
  timeouts_ = t;
  if (engine_) engine_->setEntryBoundMs(t.entryMs);
}

void JsWorker::setMemoryLimit(qint64 bytes) {
  memoryLimit_ = bytes;
  if (engine_) engine_->setMemoryLimit(bytes);
}

QCoro::Task<js::HopReply> JsWorker::exchange(js::Hop hop) {
  struct Sent {
    JsWorker* w;
    js::Hop hop;
    std::optional<js::HopReply> reply;
    bool await_ready() {
      if (!w->ending_) return false;
      // An ending worker sends nothing more.
      reply.emplace().failure = QStringLiteral("cliente HTTP cerrado");
      return true;
    }
    void await_suspend(std::coroutine_handle<> h) {
      auto ticket = std::make_shared<std::shared_ptr<js::ScriptNetwork::Ticket>>();
      JsWorker* worker = w;
      *ticket = w->network_->send(std::move(hop), w, [this, h, worker, ticket](js::HopReply r) {
        worker->exchanges_.remove(ticket->get());
        reply.emplace(std::move(r));
        h.resume();
      });
      // Answers come by posted events: the ticket is kept before any can.
      w->exchanges_.insert(ticket->get(), *ticket);
    }
    js::HopReply await_resume() { return std::move(*reply); }
  };
  js::HopReply r = co_await Sent{this, std::move(hop), std::nullopt};
  co_return r;
}

// A library's copy from its CDN: the text on status 200.
QCoro::Task<std::optional<QString>> JsWorker::download(QString url) {
  js::Hop hop;
  hop.request = QNetworkRequest(QUrl(url));
  hop.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                           QNetworkRequest::ManualRedirectPolicy);
  const int ms = libraries_->settings().downloadTimeoutMs;
  hop.refuseLocal = false;  // fixed origins of ours, not a script's
  hop.connectMs = ms;
  hop.totalMs = ms;  // the whole download, not just its head
  auto sent = exchange(std::move(hop));
  const js::HopReply r = co_await sent;
  std::optional<QString> out;
  if (r.failure && r.status == 0) {
    logWarning(kTag, QStringLiteral("descarga falló (") + url + QStringLiteral("): ") + *r.failure);
  } else if (!r.failure && r.status == 200) {
    out = QString::fromUtf8(r.body);
  }
  co_return out;
}

js::JsContext& JsWorker::context() {
  if (ctx_) return *ctx_;
  // Each entry measures the stack bound from where it starts (the worker
  // may have moved to another thread since the last one).
  engine_ = std::make_unique<js::JsEngine>(stackBytes_, interrupts_);
  engine_->setEntryBoundMs(timeouts_.entryMs);
  engine_->setMemoryLimit(memoryLimit_);
  ctx_ = new js::JsContext(engine_.get(), this);
  ctx_->onSettled([this](quint64 token, QByteArray answer, const QString& problem) {
    if (!problem.isEmpty() && calls_.contains(token))
      logWarning(kTag, QStringLiteral("callMethod ") + calls_.value(token).method +
                           QStringLiteral(": ") + problem);
    finish(token, std::move(answer));
  });
  registerBridges();
  installBasePolyfills();
  return *ctx_;
}

void JsWorker::installBasePolyfills() {
  // Compiled once in the process, like the libraries.
  const QString path = assetPath(QStringLiteral("js/polyfills.js"));
  QString error;
  auto source = [&path, &error]() {
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) return QString::fromUtf8(f.readAll());
    error = f.fileName() + QStringLiteral(": ") + f.errorString();
    return QString();
  };
  const js::EvalResult r = ctx_->applyCompiled(QStringLiteral("asset:") + path, source);
  if (error.isEmpty() && !r.ok) error = r.text;
  if (!error.isEmpty()) logError(kTag, QStringLiteral("ERROR instalando polyfills: ") + error);
}

void JsWorker::registerBridges() {
  QPointer<js::JsContext> ctx(ctx_);
  ctx_->registerBridge(QStringLiteral("httpFetch"),
                       [this, ctx](const QString& message, qint64 replyId) {
                         detach(serveFetch(ctx, message, replyId), "JsRuntime");
                       });
  ctx_->registerBridge(QStringLiteral("jsTimer"),
                       [this, ctx](const QString& message, qint64 replyId) {
                         startScriptTimer(message);
                         if (ctx) ctx->reply(replyId, QVariant());
                       });
}

QCoro::Task<void> JsWorker::serveFetch(QPointer<js::JsContext> ctx, QString message,
                                       qint64 replyId) {
  auto reply = std::make_shared<FetchReply>(co_await fetch(QVariant(message)));
  // Made into script values on delivery; the body's bytes go with the maker.
  if (ctx) ctx->replyWith(replyId, [reply](JSContext* c) { return reply->toScript(c); });
}

void JsWorker::startScriptTimer(const QString& message) {
  const std::optional<QVariant> v = json::parse(message.toUtf8());
  if (!v || v->typeId() != QMetaType::QVariantMap) {
    logWarning(kTag, QStringLiteral("jsTimer bridge error: mensaje ilegible: ") + message);
    return;
  }
  const QVariantMap m = v->toMap();
  const qint64 id = qint64(m.value(QStringLiteral("id")).toDouble());
  const int ms =
      timerDelay(m.value(QStringLiteral("ms")), m.value(QStringLiteral("repeat")).toBool());
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  activeTimers_.insert(timer);
  connect(timer, &QTimer::timeout, this, [this, timer, id]() {
    activeTimers_.remove(timer);
    timer->deleteLater();
    if (!ctx_) return;
    const js::EvalResult r = ctx_->eval(QStringLiteral("globalThis.__fireTimer(") +
                                        QString::number(id) + QLatin1Char(')'));
    if (!r.ok) logWarning(kTag, QStringLiteral("timer error: ") + r.text);
  });
  timer->start(ms);
}

QString JsWorker::run(const QString& code) {
  const js::EvalResult r = context().eval(code);
  return r.ok ? r.text : QStringLiteral("err:") + r.text;
}

QCoro::Task<void> JsWorker::ensureLibrary(bool cheerio) {
  js::JsContext& ctx = context();
  bool& readyFlag = cheerio ? cheerioReady_ : cryptoJsReady_;
  QPointer<LibraryLoad>& load = cheerio ? cheerioLoad_ : cryptoJsLoad_;
  if (readyFlag) co_return;
  if (load) {
    // Join the attempt under way.
    QPointer<LibraryLoad> joined = load;
    auto finished = qCoro(joined.data(), &LibraryLoad::finished);
    co_await finished;
    co_return;
  }
  // A child, so that it moves with the worker that awaits it.
  auto* attempt = new LibraryLoad;
  attempt->setParent(this);
  load = attempt;
  QPointer<js::JsContext> guard(&ctx);
  ScriptLibraryLoader::Target target;
  target.run = [guard](const QString& code) {
    if (!guard) return QStringLiteral("err:contexto descartado");
    const js::EvalResult r = guard->eval(code);
    return r.ok ? r.text : QStringLiteral("err:") + r.text;
  };
  target.compiled = [guard](const QString& key, const std::function<QString()>& source,
                            const QString& apply) {
    if (!guard) return QStringLiteral("err:contexto descartado");
    const js::EvalResult r = guard->applyCompiled(key, source, apply);
    return r.ok ? r.text : QStringLiteral("err:") + r.text;
  };
  target.download = [this](QString url) { return download(std::move(url)); };
  std::exception_ptr error;
  bool ok = false;
  try {
    auto task = cheerio ? libraries_->loadCheerio(target) : libraries_->loadCryptoJs(target);
    const bool loaded = co_await task;
    ok = loaded;
  } catch (...) {
    error = std::current_exception();
  }
  readyFlag = ok;
  load = nullptr;
  attempt->done = true;
  emit attempt->finished();
  attempt->deleteLater();
  if (error) std::rethrow_exception(error);
}

QCoro::Task<void> JsWorker::loadAddonCode(QString code) {
  const QByteArray hash = codeHash(code);
  const bool unchanged = loaded_ && codeHash_ == hash;
  if (unchanged && !missingLibraries_) co_return;
  const bool needsCrypto = code.contains(QLatin1String("crypto-js")) ||
                           code.contains(QLatin1String("CryptoJS")) ||
                           code.contains(QLatin1String("require('crypto")) ||
                           code.contains(QLatin1String("require(\"crypto"));
  const bool needsCheerio = code.contains(QLatin1String("cheerio"));
  if (unchanged) {
    // A loaded script whose library did not come (the network was not up
    // yet) gets it at a later call, at most once a minute, and is then
    // evaluated again, as a start with the network up would have it.
    if (libraryTried_.isValid() && libraryTried_.elapsed() < timeouts_.libraryRetryMs) co_return;
    libraryTried_.start();
    try {
      for (const bool cheerio : {false, true}) {
        if (!(cheerio ? needsCheerio : needsCrypto)) continue;
        auto t = ensureLibrary(cheerio);
        co_await t;
      }
    } catch (...) {
      // The script stays as it is, without the library.
      logWarning(kTag, id_ + QStringLiteral(": ") + errorText(std::current_exception()));
    }
    const bool stillMissing = (needsCrypto && !cryptoJsReady_) || (needsCheerio && !cheerioReady_);
    if (stillMissing) co_return;
  }
  if (needsCrypto) {
    auto t = ensureLibrary(false);
    co_await t;
    if (!cryptoJsReady_)
      logWarning(kTag, QStringLiteral("AVISO: ") + id_ +
                           QStringLiteral(" necesita crypto-js pero no cargó"));
  }
  if (needsCheerio) {
    auto t = ensureLibrary(true);
    co_await t;
    if (!cheerioReady_)
      logWarning(kTag, QStringLiteral("AVISO: ") + id_ +
                           QStringLiteral(" necesita cheerio pero no cargó"));
  }
  const js::EvalResult r = context().eval(moduleWrapper(id_, code));
  if (!r.ok) {
    // A failed reload forgets the hash, so the same good text loads again later.
    codeHash_.clear();
    throw Error(QStringLiteral("No se pudo cargar el addon JS: ") + r.text);
  }
  const QString loadError =
      run(QStringLiteral("(function () { var e = globalThis.__addons && globalThis.__addons[") +
          lit(id_) + QStringLiteral("]; return e ? e.__loadError : undefined; })()"));
  if (!loadError.isEmpty() && loadError != QLatin1String("null") &&
      loadError != QLatin1String("undefined") && loadError != QLatin1String("false")) {
    codeHash_.clear();
    throw Error(QStringLiteral("Addon JS falló al iniciar: ") + loadError);
  }
  loaded_ = true;
  codeHash_ = hash;
  collectWhenIdle();  // what parsing and the libraries' set-up left
  missingLibraries_ = (needsCrypto && !cryptoJsReady_) || (needsCheerio && !cheerioReady_);
  if (missingLibraries_) libraryTried_.start();
  logLine(kTag, QStringLiteral("Addon cargado: ") + id_);
}

void JsWorker::setConfig(const QVariantMap& config) { run(configScript(id_, config)); }

void JsWorker::call(quint64 token, const QString& method, const QVariantList& args, Answer answer) {
  if (!loaded_) {
    answer(QByteArray());
    return;
  }
  calls_.insert(token, Call{method, std::move(answer)});
  if (!context().call(qint64(token), id_, method, args)) finish(token, QByteArray());
}

void JsWorker::forget(quint64 token) { finish(token, QByteArray()); }

void JsWorker::finish(quint64 token, QByteArray answer) {
  auto it = calls_.find(token);
  if (it == calls_.end()) return;  // a late settle after the caller gave up
  Call c = std::move(*it);
  calls_.erase(it);
  c.answer(std::move(answer));
  if (calls_.isEmpty()) collectWhenIdle();
}

// QuickJS frees by reference count at once but collects cycles (closures,
// parsed documents) only past a threshold of allocations, which an idle
// runtime never reaches: what its last calls left would stay for good. One
// collection once the calls are answered and none came for a while, so a
// busy runtime does not collect at every call.
void JsWorker::collectWhenIdle() {
  if (ending_) return;
  if (!idleCollect_) {
    idleCollect_ = new QTimer(this);
    idleCollect_->setSingleShot(true);
    idleCollect_->setInterval(kIdleCollectMs);
    connect(idleCollect_, &QTimer::timeout, this, [this]() {
      if (calls_.isEmpty() && engine_) engine_->collectGarbage();
    });
  }
  idleCollect_->start();
}

QString js::fetchErrorText(const QString& text) {
  return QStringLiteral("{\"ok\":false,\"status\":0,\"body\":\"\",\"headers\":{},\"error\":") +
         QString::fromUtf8(json::write(QVariant(text))) + QLatin1Char('}');
}

QString FetchReply::text() const {
  if (error) return js::fetchErrorText(*error);
  // Keys in a fixed order; the raw bytes ride beside the text when the text
  // is not their exact UTF-8 form, so arrayBuffer() gets them unchanged.
  QString t = QStringLiteral("{\"ok\":") + lit(QVariant(ok)) + QStringLiteral(",\"status\":") +
              QString::number(status) + QStringLiteral(",\"body\":") +
              lit(QString::fromUtf8(body)) + QStringLiteral(",\"url\":") + lit(url) +
              QStringLiteral(",\"redirected\":") + lit(QVariant(redirected)) +
              QStringLiteral(",\"headers\":") + lit(QVariant(headers));
  if (!raw.isNull())
    t += QStringLiteral(",\"bodyBase64\":") + lit(QString::fromLatin1(raw.toBase64()));
  return t + QLatin1Char('}');
}

JSValue FetchReply::toScript(JSContext* ctx) const {
  QVariantMap m;
  m.insert(QStringLiteral("ok"), ok);
  m.insert(QStringLiteral("status"), status);
  m.insert(QStringLiteral("headers"), headers);
  if (error) {
    m.insert(QStringLiteral("body"), QString());
    m.insert(QStringLiteral("error"), *error);
    return js::toScript(ctx, QVariant(m));
  }
  m.insert(QStringLiteral("url"), url);
  m.insert(QStringLiteral("redirected"), redirected);
  if (!raw.isNull()) m.insert(QStringLiteral("bodyBase64"), QString::fromLatin1(raw.toBase64()));
  JSValue obj = js::toScript(ctx, QVariant(m));
  if (JS_IsException(obj)) return obj;
  // The body straight from its UTF-8 bytes: the one copy into the engine.
  JSValue text = JS_NewStringLen(ctx, body.constData(), size_t(body.size()));
  if (JS_IsException(text) || JS_SetPropertyStr(ctx, obj, "body", text) < 0) {
    JS_FreeValue(ctx, obj);
    return JS_EXCEPTION;
  }
  return obj;
}

QCoro::Task<QString> JsWorker::httpFetch(QVariant message) {
  FetchReply r = co_await fetch(std::move(message));
  co_return r.text();
}

QCoro::Task<FetchReply> JsWorker::fetch(QVariant message) {
  FetchState state;
  FetchReply out;
  if (!readFetchRequest(message, &state)) {
    out.error = QStringLiteral("bad args");
    co_return out;
  }
  if (!state.dropped.isEmpty() && !toldDroppedHeaders_) {
    toldDroppedHeaders_ = true;
    logWarning(kTag, id_ + QStringLiteral(": cabeceras reservadas al transporte descartadas: ") +
                         state.dropped.join(QStringLiteral(", ")));
  }
  const bool mayReachLocal = js::scriptsMayReachLocalNetwork();
  try {
    if (!isHttpUrl(state.url))
      throw std::runtime_error(
          ("URL no admitida: " + state.url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery))
              .toStdString());
    for (;;) {
      takeUserInfo(&state);
      js::Hop hop;
      hop.request = buildRequest(state);
      hop.verb = state.method;
      hop.body = bodyToSend(state);
      // Every hop, redirects included, by where its name leads now.
      hop.refuseLocal = !mayReachLocal;
      // The connection and the answer head share one bound, as they did
      // when each repository had a client of its own.
      hop.connectMs = timeouts_.fetchHeadMs;
      hop.headMs = timeouts_.fetchHeadMs;
      hop.bodyMs = timeouts_.fetchBodyMs;
      hop.maxBytes = js::kMaxFetchBodyBytes;
      auto sent = exchange(std::move(hop));
      js::HopReply reply = co_await sent;
      const Step step = examine(reply, &state, &out);
      if (step == Step::Done) break;
    }
  } catch (const std::exception& e) {
    const QString text = errorText(e);
    logWarning(kTag, QStringLiteral("httpFetch error: ") + text);
    out = FetchReply();
    out.error = text;
  }
  co_return out;
}

}  // namespace zeb
