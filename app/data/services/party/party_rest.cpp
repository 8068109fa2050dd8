/*
 * Turns operations on tables into HTTP requests and their failures into PartyBackendError. The
 * public operations build parameters, headers and body and await send, which adds the key and the
 * schema header, waits for the answer and checks its status. select and insertReturning then also
 * check the shape of the JSON before they return it. The object has to outlive its running
 * requests, because it owns the network client they run on.
 */
#include "data/services/party/party_rest.h"

#include "core/reasons.h"
#include "core/json/json.h"
#include "core/net/http_client.h"
#include "data/models/json_read.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <QCoroNetworkReply>

namespace zeb {

namespace {

QString encoded(const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

// A filter with column room_id, operator eq and value 42 becomes the parameter room_id with the
// value eq.42. Order and limit are left out when they are not set.
QList<QPair<QString, QString>> paramsOf(const PartyQuery& q) {
  QList<QPair<QString, QString>> p;
  p.append({QStringLiteral("select"), q.select});
  for (const PartyFilter& f : q.filters) p.append({f.column, f.op + u'.' + f.value});
  if (!q.order.isEmpty()) p.append({QStringLiteral("order"), q.order});
  if (q.limit) p.append({QStringLiteral("limit"), QString::number(*q.limit)});
  return p;
}

QList<QPair<QString, QString>> paramsOf(const QList<PartyFilter>& filters) {
  QList<QPair<QString, QString>> p;
  for (const PartyFilter& f : filters) p.append({f.column, f.op + u'.' + f.value});
  return p;
}

}  // namespace

PartyRest::PartyRest(QUrl restUrl, QString anonKey, int timeoutMs)
    : restUrl_(std::move(restUrl)),
      anonKey_(anonKey.toUtf8()),
      timeoutMs_(timeoutMs),
      client_(SystemProxyOverrides::createHttpClient(nullptr, timeoutMs)) {}

PartyRest::~PartyRest() = default;

QCoro::Task<PartyRest::Answer> PartyRest::send(QByteArray verb, QString table,
                                               QList<QPair<QString, QString>> params,
                                               QList<QPair<QByteArray, QByteArray>> headers,
                                               QByteArray body) {
  QUrl url = restUrl_;
  url.setPath(url.path() + u'/' + table);
  QStringList query;
  // Names and values are encoded one by one, so the value a&b travels as a%26b and cannot start a
  // new parameter. Strict mode then takes the finished text as already encoded.
  for (const auto& [k, v] : params) query.append(encoded(k) + u'=' + encoded(v));
  if (!query.isEmpty()) url.setQuery(query.join(u'&'), QUrl::StrictMode);
  QNetworkRequest request(url);
  request.setRawHeader("apikey", anonKey_);
  request.setRawHeader("Authorization", "Bearer " + anonKey_);
  request.setRawHeader("Accept", "application/json");
  // PostgREST reads the schema from Accept-Profile on reads and from Content-Profile on writes.
  request.setRawHeader(verb == "GET" ? "Accept-Profile" : "Content-Profile", "public");
  if (!body.isEmpty())
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  // The caller's headers come after the defaults because setting a raw header replaces its earlier
  // value; insertReturning exchanges the Accept header this way.
  for (const auto& h : headers) request.setRawHeader(h.first, h.second);
  QPointer<QNetworkReply> reply = sendRequest(client_.get(), request, verb, body);
  // The timer is a child of the reply and goes with it. The wait below has no limit of its own, so
  // this abort ends it when the time is up.
  auto* limit = new QTimer(reply.data());
  limit->setSingleShot(true);
  QObject::connect(limit, &QTimer::timeout, reply.data(), &QNetworkReply::abort);
  limit->start(timeoutMs_);
  co_await qCoro(reply.data()).waitForFinished(std::chrono::milliseconds(-1));
  if (!reply) throw PartyBackendError(QStringLiteral("Sin respuesta del servidor"), 0, {});
  // The deletion takes place back in the event loop, so the reply can still be read below.
  reply->deleteLater();
  Answer a;
  a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  a.body = reply->readAll();
  // Status 0 means that no HTTP answer came. A cancelled request is taken for the timer's abort
  // and reported as a timeout, anything else as a missing connection.
  if (a.status == 0) {
    const bool late = reply->error() == QNetworkReply::OperationCanceledError;
    throw PartyBackendError(
        late ? QStringLiteral("Tiempo de espera agotado con el servidor")
             : QStringLiteral("Sin conexión con el servidor: ") + networkReason(reply.data()),
        0, {});
  }
  if (a.status >= 300) {
    const auto v = json::parse(a.body);
    // A body that is no JSON object leaves the map empty, and the first 200 bytes of the body then
    // serve as the message.
    const QVariantMap m = v && jr::isMap(*v) ? v->toMap() : QVariantMap();
    const QString message =
        jr::textOr(m, {"message", "msg", "error"}, QString::fromUtf8(a.body.left(200)));
    throw PartyBackendError(
        QStringLiteral("Error del servidor (%1): %2").arg(a.status).arg(message), a.status,
        jr::textOr(m, {"code"}, QString()));
  }
  co_return a;
}

QCoro::Task<QVariantList> PartyRest::select(QString table, PartyQuery query) {
  const Answer a = co_await send("GET", table, paramsOf(query), {}, {});
  const auto v = json::parse(a.body);
  if (!v || !jr::isList(*v))
    throw PartyBackendError(QStringLiteral("Respuesta no válida del servidor"), a.status, {});
  co_return v->toList();
}

QCoro::Task<QVariantMap> PartyRest::insertReturning(QString table, QVariantMap row) {
  // The object media type asks for the new row as a single JSON object instead of a list, which
  // the map check below depends on.
  const Answer a = co_await send(
      "POST", table, {},
      {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}},
      json::write(row));
  const auto v = json::parse(a.body);
  if (!v || !jr::isMap(*v))
    throw PartyBackendError(QStringLiteral("Respuesta no válida del servidor"), a.status, {});
  co_return v->toMap();
}

QCoro::Task<void> PartyRest::insert(QString table, QVariantMap row) {
  co_await send("POST", table, {}, {{"Prefer", "return=minimal"}}, json::write(row));
}

QCoro::Task<void> PartyRest::upsert(QString table, QVariantMap row, QString onConflict) {
  co_await send("POST", table, {{QStringLiteral("on_conflict"), onConflict}},
                {{"Prefer", "resolution=merge-duplicates,return=minimal"}}, json::write(row));
}

QCoro::Task<void> PartyRest::update(QString table, QVariantMap values, QList<PartyFilter> filters) {
  co_await send("PATCH", table, paramsOf(filters), {{"Prefer", "return=minimal"}},
                json::write(values));
}

// The filters alone choose the rows, here as in update: an empty list would send a request without
// any condition.
QCoro::Task<void> PartyRest::remove(QString table, QList<PartyFilter> filters) {
  co_await send("DELETE", table, paramsOf(filters), {{"Prefer", "return=minimal"}}, {});
}

}  // namespace zeb
