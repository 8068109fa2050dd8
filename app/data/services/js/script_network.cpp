/*
 * Carries out HTTP requests for callers on other threads. The first send() starts one network
 * thread, where Host::run sends the request, collects the body and posts the answer back to the
 * caller's home object. A Ticket shared by both sides joins them, and whichever comes first, the
 * answer or cancel(), uses up its callback. Limits on time and size work by aborting the reply,
 * with properties on it recording the reason for the error text.
 */
#include "data/services/js/script_network.h"

#include "core/async/detach.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "data/services/js/local_network.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <QCoroNetworkReply>

#include <atomic>
#include <stdexcept>

namespace zeb::js {

// Held by shared pointer in the caller, the queued calls and the coroutine, so it outlives
// whichever ends first. Just `home` needs the mutex: one thread clears it while the other reads
// it.
struct ScriptNetwork::Ticket {
  std::mutex lock;
  QObject* home = nullptr;  // cleared once cancelled; answers go to it
  Done done;                // home's thread only
  bool over = false;        // home's thread only
  std::atomic_bool cancelled{false};
  QPointer<QNetworkReply> reply;  // the network thread only

  // Home's thread.
  void finish(HopReply r) {
    // An answer may already be queued when cancel() finishes the ticket; this drops it. The flag
    // is set before the callback runs, so a cancel from inside the callback does nothing.
    if (over) return;
    over = true;
    Done d = std::move(done);
    d(std::move(r));
  }
};

namespace {

// Aborts the reply when its answer head has not come `ms` after sending
// (the connection time-out covers only making the connection).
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
    // metaDataChanged can come more than once, and the clock must not restart. With ms 25000 and a
    // head after 3 s, the body has until 28 s.
    if (!timer->isActive()) timer->start(ms);
  });
  QObject::connect(timer, &QTimer::timeout, reply, [reply]() {
    reply->setProperty("zebBodyTimeout", true);
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
}

// Runs from sending to the end of the body, whatever the head and body bounds allow.
void boundTotal(QNetworkReply* reply, int ms) {
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
  QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
  timer->start(ms);
}

// Takes the body off the reply as it arrives, so the reply's own buffer
// never holds it whole, and aborts the reply once it passes `max` bytes
// (announced or received).
std::shared_ptr<QByteArray> readBounded(QNetworkReply* reply, qint64 max) {
  auto body = std::make_shared<QByteArray>();
  // The reply holds at most this much that is not ours yet.
  reply->setReadBufferSize(1 << 20);
  auto tooLarge = [reply]() {
    reply->setProperty("zebTooLarge", true);
    reply->abort();
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, body, max, tooLarge]() {
    // A reply without a Content-Length reads as 0 here and passes; the count in `take` then holds
    // the limit.
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced > max) return tooLarge();
    // Grown once, not doubled on the way.
    if (announced > body->capacity()) body->reserve(announced);
  });
  auto take = [reply, body, max, tooLarge]() {
    // abort() emits finished, which calls this again; without the check the excess would trigger a
    // second abort.
    if (reply->property("zebTooLarge").toBool()) return;
    const qint64 more = reply->bytesAvailable();
    if (more <= 0) return;
    // Checked before appending, so the body never exceeds `max`. With 10 bytes of room left, 10
    // more are taken and 11 abort the reply.
    if (body->size() + more > max) return tooLarge();
    body->append(reply->read(more));
  };
  QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
  // Collects what is left when the reply ends. Connected before run() starts to wait, so the body
  // is complete when the coroutine resumes.
  QObject::connect(reply, &QNetworkReply::finished, reply, take);
  return body;
}

// The properties are tested first because each of these limits ends in abort(), which by itself
// reads as a cancelled operation. The shift turns bytes into MiB: 33554432 gives 32.
QString replyError(QNetworkReply* reply, qint64 maxBytes) {
  if (reply->property("zebTooLarge").toBool())
    return QStringLiteral("respuesta de más de %1 MiB").arg(maxBytes >> 20);
  if (reply->property("zebBodyTimeout").toBool())
    return QStringLiteral("tiempo de espera agotado leyendo el cuerpo");
  if (reply->error() == QNetworkReply::OperationCanceledError ||
      reply->error() == QNetworkReply::TimeoutError)
    return QStringLiteral("tiempo de espera agotado esperando la respuesta");
  return reply->errorString();
}

}  // namespace

// Lives on the network thread with the one client.
class ScriptNetwork::Host : public QObject {
 public:
  QNetworkAccessManager* client() {
    if (!client_) client_ = SystemProxyOverrides::createHttpClient(this);
    return client_;
  }

  // Takes the ticket and the request by value, since the coroutine's frame must own them across
  // its waits.
  QCoro::Task<void> run(std::shared_ptr<Ticket> t, Hop hop) {
    HopReply out;
    try {
      if (hop.refuseLocal) {
        auto check = refuseLocalNetwork(hop.request.url(), this);
        co_await check;
      }
      // A cancel that arrives during the check above finds no reply to abort, so the flag has to
      // stop the request here.
      if (t->cancelled) throw std::runtime_error("cliente HTTP cerrado");
      QPointer<QNetworkReply> reply =
          sendRequest(client(), hop.request, hop.verb, hop.body, hop.connectMs);
      t->reply = reply;
      if (hop.headMs > 0) boundHead(reply.data(), hop.headMs);
      if (hop.bodyMs > 0) boundBody(reply.data(), hop.bodyMs);
      if (hop.totalMs > 0) boundTotal(reply.data(), hop.totalMs);
      const std::shared_ptr<QByteArray> body = readBounded(reply.data(), hop.maxBytes);
      auto finished = qCoro(reply.data()).waitForFinished(std::chrono::milliseconds(-1));
      co_await finished;
      // The pointer turns null if the reply was destroyed during the wait.
      if (!reply) throw std::runtime_error("respuesta perdida");
      reply->deleteLater();
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      // An HTTP error status is still an answer: a complete 404 keeps its status, error and body,
      // and `failure` stays empty.
      out.status = status.isValid() ? status.toInt() : 0;
      out.error = reply->error();
      out.errorText = reply->errorString();
      // An aborted reply (a time-out, a body too large) may carry a status but no whole body.
      if (out.status == 0 || out.error == QNetworkReply::OperationCanceledError ||
          reply->property("zebBodyTimeout").toBool() || reply->property("zebTooLarge").toBool())
        out.failure = replyError(reply.data(), hop.maxBytes);
      out.headers = reply->rawHeaderPairs();
      // Empties the shared buffer, which the reply's connections keep alive until the reply is
      // deleted.
      out.body = std::exchange(*body, {});
    } catch (const std::exception& e) {
      // Discards fields already filled in, so a failure does not carry half an answer.
      out = HopReply();
      out.failure = errorText(e);
    }
    // Held while posting, so cancel() cannot clear `home`, and its owner then destroy it, between
    // the test and the call.
    std::lock_guard<std::mutex> locked(t->lock);
    if (t->home)
      QMetaObject::invokeMethod(
          t->home, [t, out = std::move(out)]() mutable { t->finish(std::move(out)); },
          Qt::QueuedConnection);
  }

 private:
  QNetworkAccessManager* client_ = nullptr;
};

// Gives the first match; an absent header and an empty one look the same.
QByteArray HopReply::header(const char* name) const {
  for (const auto& h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  return {};
}

ScriptNetwork::ScriptNetwork() = default;

// Waits for the network thread to end, so it must not run on that thread.
ScriptNetwork::~ScriptNetwork() {
  if (!thread_) return;
  QMetaObject::invokeMethod(
      host_, [host = host_]() { delete host; }, Qt::QueuedConnection);
  thread_->quit();
  thread_->wait();
  delete thread_;
}

std::shared_ptr<ScriptNetwork::Ticket> ScriptNetwork::send(Hop hop, QObject* home, Done done) {
  auto t = std::make_shared<Ticket>();
  t->home = home;
  t->done = std::move(done);
  Host* host = nullptr;
  {
    // Covers the lazy start, so two threads sending at once share one network thread.
    std::lock_guard<std::mutex> locked(lock_);
    if (!thread_) {
      thread_ = new QThread;
      thread_->setObjectName(QStringLiteral("zeb-js-net"));
      host_ = new Host;
      host_->moveToThread(thread_);
      thread_->start();
    }
    host = host_;
  }
  QMetaObject::invokeMethod(
      host,
      [host, t, hop = std::move(hop)]() mutable {
        detach(host->run(t, std::move(hop)), "JsRuntime");
      },
      Qt::QueuedConnection);
  return t;
}

// Must be called on home's thread, because it runs the callback directly, before returning. `home`
// is cleared first, so no later answer is posted to it.
void ScriptNetwork::cancel(const std::shared_ptr<Ticket>& t, const QString& why) {
  {
    std::lock_guard<std::mutex> locked(t->lock);
    t->home = nullptr;
  }
  t->cancelled = true;
  HopReply r;
  r.failure = why;
  t->finish(std::move(r));
  Host* host = nullptr;
  {
    std::lock_guard<std::mutex> locked(lock_);
    host = host_;
  }
  if (host)
    QMetaObject::invokeMethod(
        host,
        [t]() {
          // The reply belongs to the network thread, so the abort is queued there. It does nothing
          // when the request was not sent yet or the reply is gone.
          if (t->reply) t->reply->abort();
        },
        Qt::QueuedConnection);
}

}  // namespace zeb::js
