#include "data/services/js/js_worker.h"

#include "core/asset_folder.h"
#include "core/async/detach.h"
#include "core/errors.h"
#include "core/json/json.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "data/services/js/quickjs_binding.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <QTimerEvent>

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
  int redirects = 0;
  bool redirected = false;
};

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

// Aborts the reply when its answer head has not come `ms` after sending
// (the client's own time-out covers only making the connection).
void boundHead(QNetworkReply* reply, int ms) {
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, &QTimer::stop);
  QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
  timer->start(ms);
}

// Aborts the reply when its body has not arrived `ms` after its head.
void boundBody(QNetworkReply* reply, int ms) {
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, [timer, ms]() {
    if (!timer->isActive()) timer->start(ms);
  });
  QObject::connect(timer, &QTimer::timeout, reply, [reply]() {
    reply->setProperty("zebBodyTimeout", true);
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
}

QString replyError(QNetworkReply* reply) {
  if (reply->property("zebBodyTimeout").toBool())
    return QStringLiteral("tiempo de espera agotado leyendo el cuerpo");
  if (reply->error() == QNetworkReply::OperationCanceledError ||
      reply->error() == QNetworkReply::TimeoutError)
    return QStringLiteral("tiempo de espera agotado esperando la respuesta");
  return reply->errorString();
}

enum class Step { Done, Follow };

// Looks at a finished reply: either the next hop is set up in `s`, or `out`
// holds the reply text. Throws on an unusable reply.
Step examine(QNetworkReply* reply, FetchState* s, QString* out) {
  const QVariant statusV = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const int status = statusV.isValid() ? statusV.toInt() : 0;
  // An aborted reply (either time-out) may carry a status but no whole body.
  if (status == 0 || reply->error() == QNetworkReply::OperationCanceledError ||
      reply->property("zebBodyTimeout").toBool())
    throw std::runtime_error(replyError(reply).toStdString());
  const QByteArray location = reply->rawHeader("location");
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
  const QByteArray bytes = reply->readAll();
  const QString contentType = QString::fromLatin1(reply->rawHeader("content-type"));
  static const QRegularExpression latin1(
      QStringLiteral("charset\\s*=\\s*\"?(iso-8859-1|latin1|windows-1252)"),
      QRegularExpression::CaseInsensitiveOption);
  QString body;
  bool exact = true;
  if (latin1.match(contentType).hasMatch()) {
    body = QString::fromLatin1(bytes);
    exact = false;
  } else {
    QStringDecoder decoder(QStringDecoder::Utf8);
    body = decoder.decode(bytes);
    exact = !decoder.hasError();
  }
  QVariantMap headers;
  for (const auto& h : reply->rawHeaderPairs()) {
    const QString name = QString::fromLatin1(h.first).toLower();
    const QString value = QString::fromUtf8(h.second);
    const QString prev = headers.value(name).toString();
    headers.insert(name, prev.isEmpty() ? value : prev + QLatin1Char(',') + value);
  }
  // Keys in a fixed order; the raw bytes ride beside the text when the text
  // is not their exact UTF-8 form, so arrayBuffer() gets them unchanged.
  QString text = QStringLiteral("{\"ok\":") + lit(QVariant(status >= 200 && status <= 299)) +
                 QStringLiteral(",\"status\":") + QString::number(status) +
                 QStringLiteral(",\"body\":") + lit(body) + QStringLiteral(",\"url\":") +
                 lit(s->url.toString(QUrl::FullyEncoded)) + QStringLiteral(",\"redirected\":") +
                 lit(QVariant(s->redirected)) + QStringLiteral(",\"headers\":") +
                 lit(QVariant(headers));
  if (!exact)
    text += QStringLiteral(",\"bodyBase64\":") + lit(QString::fromLatin1(bytes.toBase64()));
  *out = text + QLatin1Char('}');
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

JsWorker::JsWorker(QString id, const std::atomic_bool* stop, ScriptLibraryLoader* libraries,
                   const Timeouts& timeouts, qint64 memoryLimit)
    : id_(std::move(id)),
      stop_(stop),
      libraries_(libraries),
      timeouts_(timeouts),
      memoryLimit_(memoryLimit) {}

JsWorker::~JsWorker() {
  // Fetches under way end now, while the rest of the worker is still whole.
  delete client_;
  client_ = nullptr;
  qDeleteAll(std::exchange(activeTimers_, {}));
  // Calls still waiting end with nothing.
  const QList<qint64> waiting = calls_.keys();
  for (qint64 token : waiting) finish(token, QByteArray());
  delete ctx_;
  ctx_ = nullptr;
  engine_.reset();
}

void JsWorker::setTimeouts(const Timeouts& t) {
  const bool newHead = t.fetchHeadMs != timeouts_.fetchHeadMs;
  timeouts_ = t;
  if (engine_) engine_->setEntryBoundMs(t.entryMs);
  // Fetches under way keep the old client (a child of this worker).
  if (newHead) client_ = nullptr;
}

void JsWorker::setMemoryLimit(qint64 bytes) {
  memoryLimit_ = bytes;
  if (engine_) engine_->setMemoryLimit(bytes);
}

QNetworkAccessManager* JsWorker::client() {
  if (!client_) client_ = SystemProxyOverrides::createHttpClient(this, timeouts_.fetchHeadMs);
  return client_;
}

js::JsContext& JsWorker::context() {
  if (ctx_) return *ctx_;
  // Made here, on the thread that runs it: QuickJS measures its stack from
  // where the runtime was created.
  engine_ = std::make_unique<js::JsEngine>(1024 * 1024, stop_);
  engine_->setEntryBoundMs(timeouts_.entryMs);
  engine_->setMemoryLimit(memoryLimit_);
  ctx_ = new js::JsContext(engine_.get(), this);
  ctx_->onSettled([this](qint64 token, QByteArray answer, const QString& problem) {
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
  QFile f(assetPath(QStringLiteral("js/polyfills.js")));
  QString error;
  if (f.open(QIODevice::ReadOnly)) {
    const js::EvalResult r = ctx_->eval(QString::fromUtf8(f.readAll()));
    if (!r.ok) error = r.text;
  } else {
    error = f.fileName() + QStringLiteral(": ") + f.errorString();
  }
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
  QString text = co_await httpFetch(QVariant(message));
  if (ctx) ctx->reply(replyId, QVariant(text));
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
  auto* attempt = new LibraryLoad;
  load = attempt;
  QPointer<js::JsContext> guard(&ctx);
  ScriptLibraryLoader::Runner run = [guard](const QString& code) {
    if (!guard) return QStringLiteral("err:contexto descartado");
    const js::EvalResult r = guard->eval(code);
    return r.ok ? r.text : QStringLiteral("err:") + r.text;
  };
  std::exception_ptr error;
  bool ok = false;
  try {
    auto task = cheerio ? libraries_->_loadCheerio(run) : libraries_->_loadCryptoJs(run);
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
  if (loaded_ && codeHash_ == hash) co_return;
  const bool needsCrypto = code.contains(QLatin1String("crypto-js")) ||
                           code.contains(QLatin1String("CryptoJS")) ||
                           code.contains(QLatin1String("require('crypto")) ||
                           code.contains(QLatin1String("require(\"crypto"));
  const bool needsCheerio = code.contains(QLatin1String("cheerio"));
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
  logLine(kTag, QStringLiteral("Addon cargado: ") + id_);
}

void JsWorker::setConfig(const QVariantMap& config) { run(configScript(id_, config)); }

void JsWorker::call(const QString& method, const QVariantList& args,
                    std::chrono::milliseconds timeout, Answer answer) {
  if (!loaded_) {
    answer(QByteArray());
    return;
  }
  if (timeout.count() < 0) timeout = std::chrono::milliseconds(timeouts_.callMs);
  const qint64 token = nextToken_++;
  calls_.insert(token, Call{method, std::move(answer), 0, timeout.count()});
  if (!context().call(token, id_, method, args)) {
    finish(token, QByteArray());
    return;
  }
  // Most methods settle inside the call; only the others need a timer.
  auto it = calls_.find(token);
  if (it == calls_.end()) return;
  it->timer = QObject::startTimer(timeout);
  callTimers_.insert(it->timer, token);
}

void JsWorker::timerEvent(QTimerEvent* e) {
  const qint64 token = callTimers_.value(e->timerId(), 0);
  auto it = calls_.find(token);
  if (it == calls_.end()) return;
  // The method's work goes on in the engine; its late answer is dropped.
  logWarning(kTag, QStringLiteral("callMethod ") + it->method +
                       QStringLiteral(": sin respuesta en ") + QString::number(it->timeoutMs) +
                       QStringLiteral(" ms"));
  finish(token, QByteArray());
}

void JsWorker::finish(qint64 token, QByteArray answer) {
  auto it = calls_.find(token);
  if (it == calls_.end()) return;  // a late settle after a time-out
  Call c = std::move(*it);
  calls_.erase(it);
  if (c.timer) {
    killTimer(c.timer);
    callTimers_.remove(c.timer);
  }
  c.answer(std::move(answer));
}

QCoro::Task<QString> JsWorker::httpFetch(QVariant message) {
  FetchState state;
  if (!readFetchRequest(message, &state))
    co_return JsAddonRuntime::_fetchError(QStringLiteral("bad args"));
  QString out;
  // The worker's one client: its connection time-out bounds connecting,
  // the head's own timer the wait for the answer head.
  QPointer<QNetworkAccessManager> http(client());
  try {
    if (!isHttpUrl(state.url))
      throw std::runtime_error(
          ("URL no admitida: " + state.url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery))
              .toStdString());
    for (;;) {
      if (!http) throw std::runtime_error("cliente HTTP cerrado");
      const QNetworkRequest request = buildRequest(state);
      QPointer<QNetworkReply> reply =
          sendRequest(http.data(), request, state.method, bodyToSend(state));
      boundHead(reply.data(), timeouts_.fetchHeadMs);
      boundBody(reply.data(), timeouts_.fetchBodyMs);
      auto finished = qCoro(reply.data()).waitForFinished();
      co_await finished;
      if (!reply) throw std::runtime_error("respuesta perdida");
      reply->deleteLater();
      const Step step = examine(reply.data(), &state, &out);
      if (step == Step::Done) break;
    }
  } catch (const std::exception& e) {
    const QString text = errorText(e);
    logWarning(kTag, QStringLiteral("httpFetch error: ") + text);
    out = JsAddonRuntime::_fetchError(text);
  }
  co_return out;
}

}  // namespace zeb
