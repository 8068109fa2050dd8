/*
 * Runs table-change subscriptions as Phoenix channels over one websocket. A caller takes a
 * channel, adds listeners with on and then calls subscribe, which opens the socket if needed; the
 * join goes out at once or later from onConnected. The listeners have to be there before
 * subscribe, because the join message carries the list as it stands. The join's reply gives the
 * listeners their server ids, and later changes are handed out by these ids. When the socket
 * drops, the joined marks are cleared and a timer reconnects, after which the channels still
 * wanted are joined again.
 */
#include "data/services/party/party_realtime.h"

#include "core/json/json.h"
#include "core/log.h"
#include "data/models/json_read.h"

#include <QNetworkRequest>
#include <QUrlQuery>

namespace zeb {

namespace {

constexpr auto kTag = "PartyRealtime";

QString topicOf(const QString& name) { return QStringLiteral("realtime:") + name; }

}  // namespace

PartyChannel::PartyChannel(PartyRealtime* client, QString name)
    : QObject(client), client_(client), name_(std::move(name)) {}

void PartyChannel::on(const QString& event, const QString& table, const QString& filter,
                      Listener listener) {
  // The server id is -1, meaning none, until the reply to the join fills it in.
  bindings_.append({event, table, filter, std::move(listener), -1});
}

void PartyChannel::subscribe() {
  wanted_ = true;
  if (client_) client_->join(this);
}

void PartyChannel::unsubscribe() {
  // wanted_ goes down before anything else, so onMessage's loop stops calling listeners even when
  // one of them is the caller. For the same reason the channel is deleted later and not on the
  // spot.
  const bool was = wanted_;
  wanted_ = false;
  joined_ = false;
  if (was && client_) client_->leave(this);
  deleteLater();
}

PartyRealtime::PartyRealtime(QUrl realtimeUrl, QString anonKey, Timing timing, QObject* parent)
    : QObject(parent),
      url_(std::move(realtimeUrl)),
      anonKey_(std::move(anonKey)),
      timing_(std::move(timing)) {
  heartbeat_.setInterval(timing_.heartbeatMs);
  connect(&heartbeat_, &QTimer::timeout, this, &PartyRealtime::heartbeat);
  reconnect_.setSingleShot(true);
  connect(&reconnect_, &QTimer::timeout, this, &PartyRealtime::ensureOpen);
}

PartyRealtime::~PartyRealtime() {
  if (socket_) {
    // The handlers are cut off first, because abort could otherwise call onDisconnected on a
    // client that is being destroyed.
    socket_->disconnect(this);
    socket_->abort();
  }
}

PartyChannel* PartyRealtime::channel(const QString& name) {
  auto* ch = new PartyChannel(this, name);
  channels_.append(ch);
  return ch;
}

bool PartyRealtime::isConnected() const {
  return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void PartyRealtime::ensureOpen() {
  // opening_ covers the time between open and its outcome: a second subscribe in that time must
  // not replace the socket that is still connecting.
  if (isConnected() || opening_) return;
  opening_ = true;
  socket_ = std::make_unique<QWebSocket>();
  connect(socket_.get(), &QWebSocket::connected, this, &PartyRealtime::onConnected);
  connect(socket_.get(), &QWebSocket::disconnected, this, &PartyRealtime::onDisconnected);
  connect(socket_.get(), &QWebSocket::textMessageReceived, this, &PartyRealtime::onMessage);
  // An attempt that fails before it was ever connected may bring only an error, so an error that
  // leaves the socket unconnected takes the same path as a lost connection.
  connect(socket_.get(), QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
          [this](QAbstractSocket::SocketError) {
            if (socket_ && socket_->state() == QAbstractSocket::UnconnectedState) onDisconnected();
          });
  QUrl url = url_;
  url.setPath(url.path() + QStringLiteral("/websocket"));
  QUrlQuery q;
  q.addQueryItem(QStringLiteral("apikey"), anonKey_);
  q.addQueryItem(QStringLiteral("vsn"), QStringLiteral("1.0.0"));
  url.setQuery(q);
  QNetworkRequest request(url);
  request.setRawHeader("apikey", anonKey_.toUtf8());
  socket_->open(request);
}

void PartyRealtime::onConnected() {
  opening_ = false;
  attempt_ = 0;
  // A heartbeat left unanswered on the previous socket must not count against the new one.
  pendingHeartbeat_.clear();
  heartbeat_.start();
  logLine(kTag, QStringLiteral("conectado"));
  for (const auto& ch : std::as_const(channels_))
    if (ch && ch->wanted_) join(ch);
  emit connected();
}

void PartyRealtime::onDisconnected() {
  if (!socket_) return;
  // This socket may be the sender of the signal being handled, so it is released and deleted later
  // instead of destroyed here. With socket_ null, a second report of the same loss returns at the
  // top.
  QWebSocket* gone = socket_.release();
  gone->disconnect(this);
  gone->deleteLater();
  opening_ = false;
  heartbeat_.stop();
  for (const auto& ch : std::as_const(channels_))
    if (ch) ch->joined_ = false;
  emit disconnected();
  scheduleReconnect();
}

void PartyRealtime::scheduleReconnect() {
  // Channels that are gone or no longer wanted are forgotten first; with none left the socket
  // stays closed until the next subscribe.
  channels_.removeIf([](const QPointer<PartyChannel>& c) { return !c || !c->wanted_; });
  if (channels_.isEmpty() || timing_.reconnectMs.isEmpty()) return;
  // With the default delays, attempts 0 to 3 wait 1000, 2000, 5000 and 10000 ms, and from attempt
  // 4 on the last value repeats. onConnected sets the count back to 0.
  const int delay = timing_.reconnectMs.value(attempt_, timing_.reconnectMs.last());
  ++attempt_;
  logWarning(kTag, QStringLiteral("desconectado; nuevo intento en %1 ms").arg(delay));
  reconnect_.start(delay);
}

QString PartyRealtime::push(const QString& topic, const QString& event, const QVariantMap& payload,
                            const QString& joinRef) {
  // Without a connection the message is dropped, not queued, but its number is used up and
  // returned all the same.
  const QString ref = QString::number(++ref_);
  if (!isConnected()) return ref;
  QVariantMap m;
  m.insert(QStringLiteral("topic"), topic);
  m.insert(QStringLiteral("event"), event);
  m.insert(QStringLiteral("payload"), payload);
  m.insert(QStringLiteral("ref"), ref);
  m.insert(QStringLiteral("join_ref"), joinRef.isEmpty() ? json::null() : QVariant(joinRef));
  socket_->sendTextMessage(QString::fromUtf8(json::write(m)));
  return ref;
}

void PartyRealtime::join(PartyChannel* ch) {
  if (!isConnected()) {
    ensureOpen();
    return;  // joined from onConnected
  }
  QVariantList changes;
  for (const auto& b : std::as_const(ch->bindings_)) {
    QVariantMap c;
    c.insert(QStringLiteral("event"), b.event);
    c.insert(QStringLiteral("schema"), QStringLiteral("public"));
    c.insert(QStringLiteral("table"), b.table);
    if (!b.filter.isEmpty()) c.insert(QStringLiteral("filter"), b.filter);
    changes.append(c);
  }
  QVariantMap broadcast;
  broadcast.insert(QStringLiteral("ack"), false);
  broadcast.insert(QStringLiteral("self"), false);
  QVariantMap presence;
  presence.insert(QStringLiteral("key"), QString());
  QVariantMap config;
  config.insert(QStringLiteral("broadcast"), broadcast);
  config.insert(QStringLiteral("presence"), presence);
  config.insert(QStringLiteral("postgres_changes"), changes);
  config.insert(QStringLiteral("private"), false);
  QVariantMap payload;
  payload.insert(QStringLiteral("config"), config);
  payload.insert(QStringLiteral("access_token"), anonKey_);
  ch->joined_ = false;
  // push raises ref_ before using it: with ref_ at 4, the join reference and the message's own ref
  // are both "5". onMessage relies on the two being equal to recognise the reply to the join.
  ch->joinRef_ = QString::number(ref_ + 1);
  push(topicOf(ch->name_), QStringLiteral("phx_join"), payload, ch->joinRef_);
}

void PartyRealtime::leave(PartyChannel* ch) {
  push(topicOf(ch->name_), QStringLiteral("phx_leave"), {}, ch->joinRef_);
  channels_.removeIf([ch](const QPointer<PartyChannel>& c) { return !c || c == ch; });
}

void PartyRealtime::heartbeat() {
  if (!pendingHeartbeat_.isEmpty()) {
    // No answer to the last one: the connection is dead even if the socket
    // has not noticed.
    logWarning(kTag, QStringLiteral("sin respuesta al latido"));
    pendingHeartbeat_.clear();
    if (socket_) socket_->abort();
    return;
  }
  // The number is kept until its answer clears it, so one still present at the next tick means a
  // whole interval without an answer.
  pendingHeartbeat_ = push(QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {});
}

void PartyRealtime::onMessage(const QString& text) {
  const auto parsed = json::parse(text.toUtf8());
  if (!parsed || !jr::isMap(*parsed)) return;
  const QVariantMap m = parsed->toMap();
  const QString topic = jr::textOr(m, {"topic"}, QString());
  const QString event = jr::textOr(m, {"event"}, QString());
  const QString ref = jr::textOr(m, {"ref"}, QString());
  const QVariantMap payload = m.value(QStringLiteral("payload")).toMap();
  if (topic == QStringLiteral("phoenix")) {
    if (ref == pendingHeartbeat_) pendingHeartbeat_.clear();
    return;
  }
  PartyChannel* ch = nullptr;
  // Channels that are not subscribed are passed over; if several share the topic, the last one
  // gets the message.
  for (const auto& c : std::as_const(channels_))
    if (c && c->wanted_ && topicOf(c->name_) == topic) ch = c;
  if (!ch) return;
  if (event == QStringLiteral("phx_reply") && ref == ch->joinRef_) {
    if (payload.value(QStringLiteral("status")).toString() != QStringLiteral("ok")) {
      logWarning(kTag, QStringLiteral("canal %1 rechazado: %2")
                           .arg(ch->name_, jr::text(payload.value(QStringLiteral("response")))));
      return;
    }
    const QVariantList server = payload.value(QStringLiteral("response"))
                                    .toMap()
                                    .value(QStringLiteral("postgres_changes"))
                                    .toList();
    // The reply lists the subscriptions in the order the join sent them, so position ties an id to
    // its listener. Ids 7 and 9 for three bindings give 7, 9 and -1.
    for (qsizetype i = 0; i < ch->bindings_.size(); ++i)
      ch->bindings_[i].serverId =
          i < server.size()
              ? jr::intFromNumberOrText(server[i].toMap().value(QStringLiteral("id"))).value_or(-1)
              : -1;
    ch->joined_ = true;
    emit ch->subscribed();
    return;
  }
  if (event == QStringLiteral("phx_error") || event == QStringLiteral("phx_close")) {
    ch->joined_ = false;
    return;
  }
  if (event != QStringLiteral("postgres_changes") || !ch->joined_) return;
  const QVariantMap data = payload.value(QStringLiteral("data")).toMap();
  PartyChange change;
  change.type = jr::textOr(data, {"type"}, QString()).toUpper();
  change.table = jr::textOr(data, {"table"}, QString());
  change.record = data.value(QStringLiteral("record")).toMap();
  change.oldRecord = data.value(QStringLiteral("old_record")).toMap();
  QList<qint64> ids;
  for (const QVariant& id : payload.value(QStringLiteral("ids")).toList())
    if (const auto n = jr::intFromNumberOrText(id)) ids.append(*n);
  // Listeners may leave the channel; each one is checked before it runs.
  QPointer<PartyChannel> guard(ch);
  // The loop runs over a copy, since a listener may add further listeners to the channel and move
  // the original list.
  const auto bindings = ch->bindings_;
  for (const auto& b : bindings) {
    if (!guard || !guard->wanted_) return;
    // A change carries the ids of the subscriptions it matched: with ids 9 alone, a binding that
    // has serverId 7 is skipped.
    if (!ids.contains(b.serverId)) continue;
    if (b.event != QStringLiteral("*") && b.event != change.type) continue;
    b.listener(change);
  }
}

}  // namespace zeb
