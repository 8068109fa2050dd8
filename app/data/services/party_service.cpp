/*
 * Runs the watch party: rooms, members, messages and playback live in backend tables, and this
 * object keeps a local copy of the one room the user is in. init creates the REST and realtime
 * clients and loads the user's identity; rest_ stays null without a usable backend, and callers
 * test it. Entering a room ends in joinLocal, which reads the lists and then subscribes, after
 * which table changes update the copy and are announced. The service or the room may be gone after
 * an await, so methods check a QPointer, and where it matters the room id, before they touch
 * members again.
 */
#include "data/services/party_service.h"

#include "core/async/detach.h"
#include "core/json/json.h"
#include "core/log.h"
#include "core/storage/key_value_store.h"
#include "data/models/json_read.h"
#include "data/models/party_fields.h"

#include <QCoroSignal>
#include <QUuid>

#include <algorithm>

namespace zeb {

namespace {

constexpr auto kTag = "PartyService";
const QString kRooms = QStringLiteral("party_rooms");
const QString kMembers = QStringLiteral("party_members");
const QString kRequests = QStringLiteral("party_join_requests");
const QString kMessages = QStringLiteral("party_messages");
const QString kUserIdKey = QStringLiteral("party_user_id");
const QString kUsernameKey = QStringLiteral("party_username");
const QString kAccepted = QStringLiteral("accepted");
const QString kPending = QStringLiteral("pending");
const QString kRejected = QStringLiteral("rejected");
const QString kMemberConflict = QStringLiteral("room_id,user_id");

// An absent value is written as an explicit null, so the column is set to empty instead of being
// left out of the request.
QVariant orNull(const std::optional<QString>& s) { return s ? QVariant(*s) : json::null(); }
QVariant orNull(const std::optional<qint64>& n) { return n ? QVariant(*n) : json::null(); }

// Both the member table and the join request table are addressed by this pair.
QList<PartyFilter> memberKey(const QString& roomId, const QString& userId) {
  return {PartyRest::eq(QStringLiteral("room_id"), roomId),
          PartyRest::eq(QStringLiteral("user_id"), userId)};
}

// The ready flag starts as false, so an upsert of this row on a return to the room also takes back
// an earlier ready report.
QVariantMap memberRow(const QString& roomId, const QString& userId, const QString& username,
                      bool host, const QString& status) {
  QVariantMap m;
  m.insert(QStringLiteral("room_id"), roomId);
  m.insert(QStringLiteral("user_id"), userId);
  m.insert(QStringLiteral("username"), username);
  m.insert(QStringLiteral("is_host"), host);
  m.insert(QStringLiteral("status"), status);
  m.insert(QStringLiteral("has_server_ready"), false);
  return m;
}

QVariantMap one(const QString& key, const QVariant& value) {
  QVariantMap m;
  m.insert(key, value);
  return m;
}

}  // namespace

// Opening comes first here and in set, so the identity can be read before any other code has
// opened the store.
QCoro::Task<std::optional<QString>> KeyValueIdentityStore::get(QString key) {
  co_await KeyValueStore::instance().open();
  co_return KeyValueStore::instance().getString(key);
}

QCoro::Task<void> KeyValueIdentityStore::set(QString key, QString value) {
  co_await KeyValueStore::instance().open();
  co_await KeyValueStore::instance().setString(key, value);
}

PartyService& PartyService::instance() {
  // Created on first use and never deleted, so its destructor does not run at program exit, when
  // objects it uses may already be gone.
  static PartyService* service = new PartyService(Options());
  return *service;
}

PartyService::PartyService(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  // Single shot with a fixed delay: the first message of a burst starts the timer, and the later
  // ones share its announcement.
  messagesAnnounce_.setSingleShot(true);
  messagesAnnounce_.setInterval(kMessageAnnounceMs);
  connect(&messagesAnnounce_, &QTimer::timeout, this, &PartyService::messagesChanged);
  // An identity store passed in the options stays owned by the caller and has to outlive the
  // service; ownIdentity_ is filled only when none was given.
  identity_ = options_.identity;
  if (!identity_) {
    ownIdentity_ = std::make_unique<KeyValueIdentityStore>();
    identity_ = ownIdentity_.get();
  }
}

PartyService::~PartyService() {
  // The channel's listeners capture this service, so they have to be silenced before it goes.
  if (channel_) channel_->unsubscribe();
}

// Reading.

void PartyService::clearRemovedFromRoom() {
  if (!removedFromRoom_) return;
  removedFromRoom_ = false;
  emit changed();
}

bool PartyService::isHost() const {
  // The room row decides who is host, not the is_host flag of the member row. Without a room or a
  // user id the answer is false.
  return currentRoom_ && userId_ && currentRoom_->hostUserId == *userId_;
}

std::optional<QString> PartyService::myMemberStatus() const {
  if (!userId_) return std::nullopt;
  for (const PartyMember& m : members_)
    if (m.userId == *userId_) return m.status;
  return std::nullopt;
}

bool PartyService::isPendingMember() const { return myMemberStatus() == kPending; }
// The host counts as accepted even while its own member row has not been read.
bool PartyService::isAcceptedMember() const { return myMemberStatus() == kAccepted || isHost(); }

// Members who are not accepted are ignored, and a room without accepted members is not ready. One
// accepted and ready member next to a pending one gives true; an empty list gives false.
bool PartyService::allMembersHaveServer() const {
  bool any = false;
  for (const PartyMember& m : members_) {
    if (!m.isAccepted()) continue;
    any = true;
    if (!m.hasServerReady) return false;
  }
  return any;
}

bool PartyService::isRoomExpired() const {
  return currentRoom_ && QDateTime::currentDateTimeUtc() > currentRoom_->expiresAt;
}

int PartyService::acceptedCount() const {
  return int(std::count_if(members_.begin(), members_.end(),
                           [](const PartyMember& m) { return m.isAccepted(); }));
}

// isHost already requires a room and a user id, so code behind this guard may dereference
// currentRoom_, userId_ and rest_ until its next await.
bool PartyService::hostGuard() const { return isHost() && currentRoom_ && rest_; }

// A playback state is taken over only if the writer named in it is the room's host. With host A
// and a state written by B, the state known locally for the same room stays, and for another room
// a default one is used.
PartyRoom PartyService::withTrustedPlayback(PartyRoom room) const {
  const auto& by = room.playbackState.updatedBy;
  if (!by || *by != room.hostUserId) {
    const bool same = currentRoom_ && currentRoom_->id == room.id;
    room.playbackState = same ? currentRoom_->playbackState : PlaybackState();
  }
  return room;
}

// Leaves joined_ and removedFromRoom_ alone and does not emit changed; the callers do what fits
// their case. The message list announces itself here, and the timer is stopped first so that a
// pending announcement does not follow.
void PartyService::clearRoomLocally() {
  if (channel_) channel_->unsubscribe();
  channel_ = nullptr;
  currentRoom_.reset();
  members_.clear();
  messagesAnnounce_.stop();
  if (!messages_.isEmpty()) {
    messages_.clear();
    emit messagesChanged();
  }
}

// Start-up and identity.

QCoro::Task<void> PartyService::init() {
  if (initialized_) co_return;
  if (initializing_) {
    // A start-up is under way: share it.
    co_await qCoro(this, &PartyService::initFinished);
    co_return;
  }
  initializing_ = true;
  QPointer<PartyService> self(this);
  co_await startUp();
  if (!self) co_return;
  initializing_ = false;
  // Emitted after a failed start as well, so those waiting wake up and find rest_ null.
  // initialized_ is still false then, and the next init tries again.
  emit initFinished();
}

bool PartyService::backendConfigured() const {
  // value_or evaluates its argument in any case, so the store is consulted even when the options
  // carry a configuration, though its values are then not used.
  return options_.config.value_or(PartyConfig::fromStore()).configured();
}

QCoro::Task<void> PartyService::startUp() {
  const PartyConfig config = options_.config.value_or(PartyConfig::fromStore());
  // A missing configuration is a normal state: both clients stay null, and the methods that need
  // them refuse or return nothing.
  if (!config.configured()) {
    logWarning(kTag, PartyConfig::kHowToConfigure);
    co_return;
  }
  QPointer<PartyService> self(this);
  try {
    rest_ = std::make_unique<PartyRest>(config.restUrl(), config.supabaseAnonKey,
                                        options_.requestTimeoutMs);
    realtime_ = std::make_unique<PartyRealtime>(config.realtimeUrl(), config.supabaseAnonKey,
                                                options_.realtime);
    auto id = co_await identity_->get(kUserIdKey);
    if (!self) co_return;
    // A new id is stored before it is used. If the write fails the start-up fails too, so no rows
    // are created under an id that the next start would not know.
    if (!id || id->isEmpty()) {
      id = QUuid::createUuid().toString(QUuid::WithoutBraces);
      co_await identity_->set(kUserIdKey, *id);
      if (!self) co_return;
    }
    const auto name = co_await identity_->get(kUsernameKey);
    if (!self) co_return;
    // The identity is set only after both reads have succeeded, so a failure halfway leaves
    // neither value behind.
    userId_ = id;
    username_ = name;
    initialized_ = true;
    emit changed();
  } catch (...) {
    logWarning(kTag, QStringLiteral("init error: ") + errorText(std::current_exception()));
    if (!self) co_return;
    // The clients were created before the identity was read, so they are taken back here; a null
    // rest_ is how other methods recognise a failed start.
    rest_.reset();
    realtime_.reset();
  }
}

QCoro::Task<void> PartyService::setUsername(QString name) {
  // Length is checked after trimming, so a name of blanks is refused and blanks around a valid
  // name do not count.
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty() || trimmed.size() > kMaxUsernameLength)
    throw UserError(QStringLiteral("Nombre inválido (1-24 caracteres)"));
  QPointer<PartyService> self(this);
  co_await identity_->set(kUsernameKey, trimmed);
  if (!self) co_return;
  // Changed only once the store has taken the name: if the write throws, the old name stays and
  // the caller gets the error.
  username_ = trimmed;
  emit changed();
}

// Rooms and membership.

QCoro::Task<PartyRoom> PartyService::createRoom(NewRoom args) {
  // Creating a room takes three steps: the room row, the host's own member row, and the local
  // entry through joinLocal. The user name is required because both rows carry it.
  QPointer<PartyService> self(this);
  co_await init();
  if (!self) throw StateError(QStringLiteral("PartyService gone"));
  if (!rest_) throw UserError(QStringLiteral("Supabase no configurado"));
  if (!username_ || username_->isEmpty())
    throw UserError(QStringLiteral("Primero configura un nombre de usuario"));
  std::exception_ptr last;
  // Each attempt draws a new code, so a room refused because of its code is not offered with the
  // same one again. Other errors use up attempts too, and the last one is what the caller gets.
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    try {
      QVariantMap row;
      row.insert(QStringLiteral("code"), PartyRoom::newCode());
      row.insert(QStringLiteral("title"), args.title);
      row.insert(QStringLiteral("content_id"), args.contentId);
      row.insert(QStringLiteral("repo_id"), args.repoId);
      row.insert(QStringLiteral("content_type"), args.contentType);
      row.insert(QStringLiteral("poster"), orNull(args.poster));
      row.insert(QStringLiteral("backdrop"), orNull(args.backdrop));
      row.insert(QStringLiteral("season"), orNull(args.season));
      row.insert(QStringLiteral("episode"), orNull(args.episode));
      row.insert(QStringLiteral("language"), orNull(args.language));
      row.insert(QStringLiteral("is_public"), args.isPublic);
      row.insert(QStringLiteral("host_user_id"), *userId_);
      row.insert(QStringLiteral("host_username"), *username_);
      row.insert(QStringLiteral("max_members"), qint64(10));
      row.insert(QStringLiteral("status"), QStringLiteral("waiting"));
      const QVariantMap stored = co_await rest_->insertReturning(kRooms, row);
      if (!self) throw StateError(QStringLiteral("PartyService gone"));
      // The zero is the member count: nobody is in the room until the next insert adds the host.
      const PartyRoom room = PartyRoom::fromMap(stored, 0);
      // The host gets an accepted row of its own, so countAccepted includes it in the number of
      // places taken.
      co_await rest_->insert(kMembers, memberRow(room.id, *userId_, *username_, true, kAccepted));
      if (!self) throw StateError(QStringLiteral("PartyService gone"));
      co_await joinLocal(room);
      co_return room;
    } catch (...) {
      last = std::current_exception();
    }
    // Checked before the next attempt because the loop uses rest_ again; if the service is gone,
    // the error just caught is rethrown.
    if (!self || !rest_) break;
  }
  std::rethrow_exception(last);
}

// Fetches only the id column and counts the rows: three accepted members give three rows and the
// result 3. Pending and rejected members are left out by the filter.
QCoro::Task<int> PartyService::countAccepted(QString roomId) {
  PartyQuery q;
  q.select = QStringLiteral("id");
  q.filters = {PartyRest::eq(QStringLiteral("room_id"), roomId),
               PartyRest::eq(QStringLiteral("status"), kAccepted)};
  const QVariantList rows = co_await rest_->select(kMembers, q);
  co_return int(rows.size());
}

QCoro::Task<PartyRoom> PartyService::joinRoom(QString code) {
  QPointer<PartyService> self(this);
  co_await init();
  if (!self) throw StateError(QStringLiteral("PartyService gone"));
  if (!rest_) throw UserError(QStringLiteral("Supabase no configurado"));
  if (!username_ || username_->isEmpty())
    throw UserError(QStringLiteral("Primero configura un nombre de usuario"));
  PartyQuery q;
  // An expired or ended room is filtered out by the query, so it looks the same to the caller as a
  // wrong code.
  q.filters = {PartyRest::eq(QStringLiteral("code"), PartyRoom::normalizeCode(code)),
               {QStringLiteral("expires_at"), QStringLiteral("gt"), party::nowUtcText()},
               {QStringLiteral("status"), QStringLiteral("neq"), QStringLiteral("ended")}};
  q.limit = 1;
  const QVariantList rows = co_await rest_->select(kRooms, q);
  if (!self) throw StateError(QStringLiteral("PartyService gone"));
  if (rows.isEmpty() || !jr::isMap(rows.first()))
    throw UserError(QStringLiteral("Sala no encontrada o expirada"));
  const PartyRoom room = PartyRoom::fromMap(rows.first().toMap(), 0);
  // The check is a callback that may be unset; without it every repository passes.
  if (isRepoInstalled && !isRepoInstalled(room.repoId))
    throw UserError(
        QStringLiteral("No tienes instalado el repositorio de este contenido. Instálalo primero."));
  const int accepted = co_await countAccepted(room.id);
  if (!self) throw StateError(QStringLiteral("PartyService gone"));
  // Only accepted members take up places. With a maximum of 10, nine accepted members let one more
  // in and ten refuse, however many requests are pending.
  if (accepted >= room.maxMembers) throw UserError(QStringLiteral("La sala está llena"));
  // Copied before the awaits below, so the request row and the member row carry the same id and
  // name even if the name changes meanwhile.
  const QString uid = *userId_;
  const QString name = *username_;
  if (room.hostUserId == uid) {
    // The host coming back keeps its own row as the host's: accepted, no request.
    co_await rest_->upsert(kMembers, memberRow(room.id, uid, name, true, kAccepted),
                           kMemberConflict);
  } else if (room.isPublic) {
    // A public room needs no decision by the host, so the guest is written as accepted straight
    // away.
    QVariantMap row = memberRow(room.id, uid, name, false, kAccepted);
    row.insert(QStringLiteral("last_seen_at"), party::nowUtcText());
    co_await rest_->upsert(kMembers, row, kMemberConflict);
  } else {
    // A private room gets two rows, the request and a pending member. The member row is the one
    // the host's answer acts on, and joinLocal needs it because refreshMembers takes a missing own
    // row for a removal.
    QVariantMap request;
    request.insert(QStringLiteral("room_id"), room.id);
    request.insert(QStringLiteral("user_id"), uid);
    request.insert(QStringLiteral("username"), name);
    request.insert(QStringLiteral("status"), kPending);
    // The conflict columns make asking again overwrite the earlier request instead of adding a
    // second one.
    co_await rest_->upsert(kRequests, request, kMemberConflict);
    if (!self) throw StateError(QStringLiteral("PartyService gone"));
    co_await rest_->upsert(kMembers, memberRow(room.id, uid, name, false, kPending),
                           kMemberConflict);
  }
  if (!self) throw StateError(QStringLiteral("PartyService gone"));
  co_await joinLocal(room);
  co_return room;
}

QCoro::Task<void> PartyService::joinLocal(PartyRoom room) {
  QPointer<PartyService> self(this);
  // The old room is left before currentRoom_ is replaced, because leaveCurrentRoom works on that
  // member. It does so silently, since joining announces the new state itself.
  if (currentRoom_ && currentRoom_->id != room.id) {
    co_await leaveCurrentRoom(true);
    if (!self) co_return;
  }
  // A removal from an earlier room must not show in this one. joined_ makes refreshMembers watch
  // for the loss of the user's own row, which by now has been written.
  removedFromRoom_ = false;
  joined_ = true;
  currentRoom_ = room;
  co_await refreshMembers();
  if (!self) co_return;
  co_await refreshMessages();
  if (!self) co_return;
  // The reads may have ended with the user removed or in another room, so the channel is opened
  // only if this room is still the current one.
  if (currentRoom_ && currentRoom_->id == room.id) subscribeRoom(room.id);
  emit changed();
}

// The callers have to make sure that rest_ is set. A run costs one purge, one select and one count
// for each room found: 20 rooms make 22 requests, one after the other.
QCoro::Task<QList<PartyRoom>> PartyService::listRooms(QList<PartyFilter> filters, int limit) {
  QPointer<PartyService> self(this);
  try {
    co_await rest_->remove(
        kRooms, {{QStringLiteral("expires_at"), QStringLiteral("lt"), party::nowUtcText()}});
  } catch (...) {
    // The purge is housekeeping; listing goes on without it.
  }
  if (!self || !rest_) co_return {};
  PartyQuery q;
  q.filters = {{QStringLiteral("status"), QStringLiteral("neq"), QStringLiteral("ended")},
               {QStringLiteral("expires_at"), QStringLiteral("gt"), party::nowUtcText()}};
  // The caller's filters are added to the fixed ones and cannot bring back ended or expired rooms.
  q.filters += filters;
  q.order = QStringLiteral("created_at.desc");
  q.limit = limit;
  const QVariantList rows = co_await rest_->select(kRooms, q);
  QList<PartyRoom> out;
  for (const QVariant& r : rows) {
    // Tested before each count, as the service or its client may have gone during the previous
    // one; the partial list is then discarded.
    if (!self || !rest_) co_return {};
    const QVariantMap row = r.toMap();
    const int count = co_await countAccepted(jr::textOr(row, {"id"}, QString()));
    out.append(PartyRoom::fromMap(row, count));
  }
  co_return out;
}

QCoro::Task<QList<PartyRoom>> PartyService::listPublicRooms(QString search) {
  QPointer<PartyService> self(this);
  co_await init();
  if (!self || !rest_) co_return {};
  const QList<PartyRoom> rooms = co_await listRooms(
      {PartyRest::eq(QStringLiteral("is_public"), QStringLiteral("true"))}, kPublicRoomsLimit);
  // The search runs over the rooms already fetched, so it finds matches only among the newest
  // kPublicRoomsLimit public rooms. Case is ignored, and a blank search returns them all.
  const QString needle = search.trimmed().toLower();
  if (needle.isEmpty()) co_return rooms;
  QList<PartyRoom> out;
  for (const PartyRoom& r : rooms)
    if (r.title.toLower().contains(needle) || r.hostUsername.toLower().contains(needle) ||
        r.code.toLower().contains(needle) || r.contentType.toLower().contains(needle))
      out.append(r);
  co_return out;
}

QCoro::Task<QList<PartyRoom>> PartyService::listMyRooms() {
  QPointer<PartyService> self(this);
  co_await init();
  if (!self || !rest_ || !userId_) co_return {};
  // Selected by host alone, so private rooms are included.
  co_return co_await listRooms({PartyRest::eq(QStringLiteral("host_user_id"), *userId_)},
                               kMyRoomsLimit);
}

// Leaving as host deletes the room for everybody, while a guest deletes only its own member row.
// The local copy is cleared whatever the backend answers. silent holds back changed but not
// messagesChanged.
QCoro::Task<void> PartyService::leaveCurrentRoom(bool silent) {
  QPointer<PartyService> self(this);
  if (currentRoom_ && rest_ && userId_) {
    const QString roomId = currentRoom_->id;
    const bool host = isHost();
    // While this is above zero, the news of our own deleted row is not taken for a removal. It is
    // a counter because two leaves may overlap.
    ++leaving_;
    try {
      if (host)
        co_await rest_->remove(kRooms, {PartyRest::eq(QStringLiteral("id"), roomId)});
      else
        co_await rest_->remove(kMembers, memberKey(roomId, *userId_));
    } catch (...) {
      // Leaving locally does not depend on the backend.
    }
    if (!self) co_return;
    --leaving_;
  }
  clearRoomLocally();
  if (!silent) emit changed();
}

QCoro::Task<void> PartyService::leaveAsMember() {
  // Refused for the host because removing only its member row would leave the room without its
  // owner; leaveCurrentRoom is the path that ends the room.
  if (isHost()) throw UserError(QStringLiteral("Eres host: cede el host o cierra la sala"));
  if (!currentRoom_ || !rest_ || !userId_) co_return;
  QPointer<PartyService> self(this);
  const QString roomId = currentRoom_->id;
  ++leaving_;
  // Lowers the counter on every way out, including an exception. Unlike in leaveCurrentRoom, a
  // failed delete here reaches the caller and the user stays in the room.
  struct Done {
    QPointer<PartyService> s;
    ~Done() {
      if (s) --s->leaving_;
    }
  } done{self};
  co_await rest_->remove(kMembers, memberKey(roomId, *userId_));
  if (!self) co_return;
  // Read after our own row is gone, so an empty result means that nobody accepted remains and the
  // room itself can be deleted.
  PartyQuery q;
  q.select = QStringLiteral("id");
  q.filters = {PartyRest::eq(QStringLiteral("room_id"), roomId),
               PartyRest::eq(QStringLiteral("status"), kAccepted)};
  const QVariantList left = co_await rest_->select(kMembers, q);
  if (!self) co_return;
  if (left.isEmpty()) {
    try {
      co_await rest_->remove(kRooms, {PartyRest::eq(QStringLiteral("id"), roomId)});
    } catch (...) {
      // The room expires on its own.
    }
    if (!self) co_return;
  }
  clearRoomLocally();
  joined_ = false;
  emit changed();
}

QCoro::Task<void> PartyService::endAndDeleteRoom() {
  // Does nothing for a guest. For the host a backend error is only logged, and the room is left
  // locally in any case.
  if (!hostGuard()) co_return;
  QPointer<PartyService> self(this);
  const QString roomId = currentRoom_->id;
  try {
    co_await rest_->remove(kRooms, {PartyRest::eq(QStringLiteral("id"), roomId)});
  } catch (...) {
    logWarning(kTag, QStringLiteral("endAndDeleteRoom: ") + errorText(std::current_exception()));
  }
  if (!self) co_return;
  clearRoomLocally();
  emit changed();
}

QCoro::Task<void> PartyService::deleteMyRoom(QString roomId) {
  QPointer<PartyService> self(this);
  co_await init();
  if (!self || !rest_ || !userId_) co_return;
  try {
    // The second filter limits the deletion to rooms this user hosts: another user's room id
    // matches no row.
    co_await rest_->remove(kRooms, {PartyRest::eq(QStringLiteral("id"), roomId),
                                    PartyRest::eq(QStringLiteral("host_user_id"), *userId_)});
  } catch (...) {
    logWarning(kTag, QStringLiteral("deleteMyRoom: ") + errorText(std::current_exception()));
    // Passed on so that the caller can report it, and the local copy stays because the room may
    // still exist.
    throw;
  }
  if (!self) co_return;
  // The deleted room need not be the one the user is in; only then is there local state to clear.
  if (currentRoom_ && currentRoom_->id == roomId) {
    clearRoomLocally();
    emit changed();
  }
}

// The realtime channel and the lists.

void PartyService::subscribeRoom(const QString& roomId) {
  // Entering the same room again also comes through here, and the old channel has to go first or
  // both would carry the same topic.
  if (channel_) channel_->unsubscribe();
  channel_ = realtime_->channel(QStringLiteral("party_room_") + roomId);
  // Three subscriptions share the channel: every change of the room and member rows, but only new
  // rows for messages. They are added before subscribe, which sends them with the join.
  channel_->on(QStringLiteral("*"), kRooms, QStringLiteral("id=eq.") + roomId,
               [this](const PartyChange& c) { onRoomChange(c); });
  channel_->on(QStringLiteral("*"), kMembers, QStringLiteral("room_id=eq.") + roomId,
               [this](const PartyChange& c) { onMemberChange(c); });
  channel_->on(QStringLiteral("INSERT"), kMessages, QStringLiteral("room_id=eq.") + roomId,
               [this](const PartyChange& c) { onMessageChange(c); });
  // What changed between the first read and the channel's join (a guest
  // accepted in that moment) reaches no listener: read the members again.
  connect(channel_, &PartyChannel::subscribed, this, [this, roomId] {
    if (currentRoom_ && currentRoom_->id == roomId) detach(refreshMembers(), "PartyService");
  });
  channel_->subscribe();
}

void PartyService::onRoomChange(const PartyChange& change) {
  // Counted before the record is looked at; refreshRoom compares the number to see whether its own
  // read was overtaken.
  ++roomChanges_;
  // A deleted room is cleared without setting removedFromRoom_, because the room ended and the
  // user was not put out.
  if (change.type == QStringLiteral("DELETE") || change.record.isEmpty()) {
    clearRoomLocally();
  } else {
    try {
      // The change carries only the room's row, so the member count comes from the list held here.
      currentRoom_ = withTrustedPlayback(PartyRoom::fromMap(change.record, acceptedCount()));
    } catch (const JsonReadError& e) {
      logWarning(kTag, QStringLiteral("sala ilegible: ") + e.message());
      // The room stays as it was, and no change is announced.
      return;
    }
  }
  emit changed();
}

void PartyService::onMemberChange(const PartyChange& change) {
  if (change.type == QStringLiteral("DELETE")) {
    // The old record may lack the user id; then nobody can be taken out directly and the list is
    // read again at the end.
    const auto uid = jr::textOf(change.oldRecord, {"user_id"});
    if (uid && !uid->isEmpty()) {
      members_.removeIf([&uid](const PartyMember& m) { return m.userId == *uid; });
      if (userId_ && *uid == *userId_) {
        // Our own leave deletes our row too; that is no removal.
        if (leaving_ > 0) return;
        // Our row may be gone because the host removed us or because the whole room was deleted,
        // so endedOrRemoved asks the backend before anything is reported.
        if (currentRoom_) detach(endedOrRemoved(currentRoom_->id), "PartyService");
        emit changed();
        return;
      }
      emit changed();
    }
  }
  // Inserts and updates are not applied one by one: the whole list is read again. After another
  // member's deletion this confirms what was already taken out above.
  detach(refreshMembers(), "PartyService");
}

void PartyService::onMessageChange(const PartyChange& change) {
  if (change.record.isEmpty()) return;
  PartyMessage msg;
  try {
    msg = PartyMessage::fromMap(change.record);
  } catch (const JsonReadError& e) {
    logWarning(kTag, QStringLiteral("mensaje ilegible: ") + e.message());
    return;
  }
  // A message can arrive both through the first read and through the channel; its id keeps it from
  // being listed twice.
  const bool known = std::any_of(messages_.begin(), messages_.end(),
                                 [&msg](const PartyMessage& m) { return m.id == msg.id; });
  if (!known) {
    // The user's own message is already listed under a local id, so it is recognised by text and
    // author and replaced in place, keeping its position. Of two equal echoes the first is taken,
    // which pairs them in the order they were sent.
    const auto echo =
        std::find_if(messages_.begin(), messages_.end(), [&msg](const PartyMessage& m) {
          return m.isLocalEcho() && m.message == msg.message && m.userId == msg.userId;
        });
    if (echo != messages_.end())
      *echo = msg;
    else
      messages_.append(msg);
    trimMessages();
  }
  // A burst (hundreds of rows of one insert) is one announcement.
  if (!messagesAnnounce_.isActive()) messagesAnnounce_.start();
}

// Chat and reactions have separate limits, so a flood of reactions pushes out no chat. Walking
// from the newest end keeps the latest ones: with a limit of 2, messages 1, 2, 3 lose message 1.
// Going backwards also keeps the remaining indexes valid after a removal.
void PartyService::trimMessages() {
  int chat = 0, reactions = 0;
  for (qsizetype i = messages_.size() - 1; i >= 0; --i) {
    const bool reaction = messages_.at(i).isReaction();
    if (reaction ? ++reactions > kMaxReactions : ++chat > kMaxMessages) messages_.removeAt(i);
  }
}

QCoro::Task<void> PartyService::refreshMembers() {
  if (!currentRoom_ || !rest_) co_return;
  QPointer<PartyService> self(this);
  const QString roomId = currentRoom_->id;
  PartyQuery q;
  q.filters = {PartyRest::eq(QStringLiteral("room_id"), roomId)};
  q.order = QStringLiteral("joined_at.desc.nullslast");
  const QVariantList rows = co_await rest_->select(kMembers, q);
  if (!self) co_return;
  // A re-read of a room left meanwhile changes nothing.
  if (!currentRoom_ || currentRoom_->id != roomId) co_return;
  // Built apart and assigned whole, so a row that throws while being read leaves the previous list
  // in place.
  QList<PartyMember> list;
  for (const QVariant& r : rows) list.append(PartyMember::fromMap(r.toMap()));
  members_ = list;
  // Checked only after a join and outside a leave, because in those other cases a missing own row
  // is expected.
  if (joined_ && userId_ && leaving_ == 0) {
    const auto mine = std::find_if(members_.begin(), members_.end(),
                                   [this](const PartyMember& m) { return m.userId == *userId_; });
    // A missing row has two possible causes and needs a query, while a rejected one is an answer
    // in itself. The second argument tells endedOrRemoved which case it is.
    if (mine == members_.end() || mine->status == kRejected) {
      detach(endedOrRemoved(roomId, mine != members_.end()), "PartyService");
    }
  }
  emit changed();
}

// Our row gone (or refused) is a removal only while the room stays: a host
// ending the room deletes the members' rows too, and a guest may hear of
// those before the room's own deletion.
QCoro::Task<void> PartyService::endedOrRemoved(QString roomId, bool refused) {
  QPointer<PartyService> self(this);
  bool roomStays = true;
  // A refusal proves that the room still exists, so only a missing row is worth the query.
  if (!refused && rest_) {
    PartyQuery q;
    q.filters = {PartyRest::eq(QStringLiteral("id"), roomId)};
    try {
      const QVariantList rows = co_await rest_->select(kRooms, q);
      roomStays = !rows.isEmpty();
    } catch (...) {
      // Unknown: as before, the row gone counts as a removal.
    }
    if (!self) co_return;
  }
  // Several notices of the same loss may get here; after the first has cleared the room, the
  // others find no matching room and stop.
  if (!currentRoom_ || currentRoom_->id != roomId || leaving_ > 0) co_return;
  // True only if the room outlived our row, so the end of a room is not shown as a removal.
  removedFromRoom_ = roomStays;
  clearRoomLocally();
  joined_ = false;
  emit changed();
}

QCoro::Task<void> PartyService::refreshMessages() {
  if (!currentRoom_ || !rest_) co_return;
  QPointer<PartyService> self(this);
  const QString roomId = currentRoom_->id;
  PartyQuery q;
  q.filters = {PartyRest::eq(QStringLiteral("room_id"), roomId)};
  q.order = QStringLiteral("created_at.asc");
  q.limit = kFirstMessages;
  const QVariantList rows = co_await rest_->select(kMessages, q);
  if (!self) co_return;
  // The user may have changed rooms during the read, and these messages belong to the old one.
  if (!currentRoom_ || currentRoom_->id != roomId) co_return;
  QList<PartyMessage> list;
  for (const QVariant& r : rows) list.append(PartyMessage::fromMap(r.toMap()));
  messages_ = list;
  // The list is announced right here, so a delayed announcement still waiting would only repeat
  // it.
  messagesAnnounce_.stop();
  emit messagesChanged();
}

QCoro::Task<void> PartyService::sendMessage(QString text) {
  // Trimmed and cut to the limit before the empty check, so a text of blanks sends nothing.
  const QString t = text.trimmed().left(kMaxMessageLength);
  if (t.isEmpty() || !currentRoom_ || !rest_) co_return;
  // The message is shown at once under a local id; when its stored row arrives, onMessageChange
  // puts that in the echo's place.
  PartyMessage echo;
  echo.id = PartyMessage::kLocalPrefix + QString::number(QDateTime::currentMSecsSinceEpoch());
  echo.userId = userId_.value_or(QString());
  echo.username = username_.value_or(QStringLiteral("Yo"));
  echo.message = t;
  messages_.append(echo);
  trimMessages();
  emit messagesChanged();
  QVariantMap row;
  row.insert(QStringLiteral("room_id"), currentRoom_->id);
  row.insert(QStringLiteral("user_id"), orNull(userId_));
  row.insert(QStringLiteral("username"), orNull(username_));
  row.insert(QStringLiteral("message"), t);
  try {
    co_await rest_->insert(kMessages, row);
  } catch (...) {
    // The failure is only logged: the caller hears nothing, and the echo stays in the list.
    logWarning(kTag, QStringLiteral("sendMessage: ") + errorText(std::current_exception()));
  }
}

QCoro::Task<void> PartyService::sendReaction(QString emoji) {
  // A reaction is an ordinary message with a prefix, so the prefix counts towards the length limit
  // and the same echo and insert are used.
  co_await sendMessage(PartyMessage::kReactionPrefix + emoji);
}

// Inside a room.

QCoro::Task<void> PartyService::transferHost(QString target) {
  // The guard comes first because the comparison dereferences userId_, which only it guarantees.
  if (!hostGuard() || target == *userId_) co_return;
  // Only an accepted member can become host; a pending one is refused like a stranger.
  const auto member = std::find_if(
      members_.begin(), members_.end(),
      [&target](const PartyMember& m) { return m.userId == target && m.isAccepted(); });
  if (member == members_.end()) throw UserError(QStringLiteral("El usuario no está en la sala"));
  // Copied out of the list now, because members_ may be replaced during the awaits below.
  const QString name =
      std::find_if(members_.begin(), members_.end(), [&target](const PartyMember& m) {
        return m.userId == target;
      })->username;
  QPointer<PartyService> self(this);
  const QString roomId = currentRoom_->id;
  // From here this host publishes nothing more, and a record still on its
  // way lands before the new host's.
  handingOver_ = true;
  // Lifts the block on every way out, including a failed update, so that this user can publish
  // playback again if it is still host.
  struct Done {
    QPointer<PartyService> s;
    ~Done() {
      if (s) s->handingOver_ = false;
    }
  } done{self};
  // updatePlayback signals when its last running write is done. The count is tested again after
  // each signal, since the signal alone does not prove it is still zero.
  while (playbackWrites_ > 0) {
    co_await qCoro(this, &PartyService::playbackWritten);
    if (!self) co_return;
  }
  // The wait may have ended with the room closed or the host changed, so the right to act is
  // tested again.
  if (!hostGuard()) co_return;
  QVariantMap host;
  host.insert(QStringLiteral("host_user_id"), target);
  host.insert(QStringLiteral("host_username"), name);
  co_await rest_->update(kRooms, host, {PartyRest::eq(QStringLiteral("id"), roomId)});
  if (!self) co_return;
  // The flag is cleared for the whole room and then set for the new host. The other way round, the
  // new host's flag would be wiped as well.
  co_await rest_->update(kMembers, one(QStringLiteral("is_host"), false),
                         {PartyRest::eq(QStringLiteral("room_id"), roomId)});
  if (!self) co_return;
  co_await rest_->update(kMembers, one(QStringLiteral("is_host"), true), memberKey(roomId, target));
  if (!self) co_return;
  // The stored playback state still names the old host A while the room now names B, so
  // withTrustedPlayback keeps the local state until B writes one.
  co_await refreshRoom();
  if (!self) co_return;
  co_await refreshMembers();
  if (!self) co_return;
  emit changed();
}

QCoro::Task<void> PartyService::kickMember(QString target) {
  if (!hostGuard() || target == *userId_) co_return;
  QPointer<PartyService> self(this);
  const QString roomId = currentRoom_->id;
  // Taken out of the list at once so the display does not wait; the read at the end brings the
  // list in line with the backend.
  members_.removeIf([&target](const PartyMember& m) { return m.userId == target; });
  emit changed();
  co_await rest_->remove(kMembers, memberKey(roomId, target));
  if (!self) co_return;
  // The request row goes too, so that no earlier request stays behind for someone who was removed.
  co_await rest_->remove(kRequests, memberKey(roomId, target));
  if (!self) co_return;
  co_await refreshMembers();
  if (!self) co_return;
  emit changed();
}

QCoro::Task<void> PartyService::respondJoinRequest(QString target, bool accept) {
  if (!hostGuard()) co_return;
  QPointer<PartyService> self(this);
  const QString roomId = currentRoom_->id;
  const QVariantMap status = one(QStringLiteral("status"), accept ? kAccepted : kRejected);
  // This update is the decision itself and its failure reaches the caller. A rejected guest finds
  // the status in its next refreshMembers and leaves the room locally.
  co_await rest_->update(kMembers, status, memberKey(roomId, target));
  if (!self) co_return;
  try {
    co_await rest_->update(kRequests, status, memberKey(roomId, target));
  } catch (...) {
    // The request row is a record only; the member row decides.
  }
  if (!self) co_return;
  co_await refreshMembers();
}

QCoro::Task<void> PartyService::updateRoomSettings(RoomSettings s) {
  if (!hostGuard()) co_return;
  QVariantMap change;
  // The edits go into a copy that replaces the current room only after the backend has accepted
  // them, so an error leaves the shown settings as they were.
  PartyRoom room = *currentRoom_;
  if (s.isPublic) {
    change.insert(QStringLiteral("is_public"), *s.isPublic);
    room.isPublic = *s.isPublic;
  }
  if (s.maxMembers) {
    // The maximum is forced into 2 to 50: a request for 1 stores 2, and one for 80 stores 50.
    const qint64 n = std::clamp<qint64>(*s.maxMembers, 2, 50);
    change.insert(QStringLiteral("max_members"), n);
    room.maxMembers = n;
  }
  // A blank title is ignored and does not clear the old one.
  if (s.title && !s.title->trimmed().isEmpty()) {
    change.insert(QStringLiteral("title"), s.title->trimmed());
    room.title = s.title->trimmed();
  }
  if (s.poster) {
    change.insert(QStringLiteral("poster"), *s.poster);
    room.poster = s.poster;
  }
  if (s.backdrop) {
    change.insert(QStringLiteral("backdrop"), *s.backdrop);
    room.backdrop = s.backdrop;
  }
  if (change.isEmpty()) co_return;
  QPointer<PartyService> self(this);
  co_await rest_->update(kRooms, change, {PartyRest::eq(QStringLiteral("id"), room.id)});
  if (!self || !currentRoom_ || currentRoom_->id != room.id) co_return;
  currentRoom_ = room;
  emit changed();
}

QCoro::Task<void> PartyService::updateRoomContent(RoomContent c) {
  QPointer<PartyService> self(this);
  // A playback record of the old content still on its way would land after
  // the reset and name the old stream: the reset goes after it.
  while (playbackWrites_ > 0) {
    co_await qCoro(this, &PartyService::playbackWritten);
    if (!self) co_return;
  }
  // Tested only after the wait, since the user may have lost the room or the host's role during
  // it.
  if (!hostGuard()) co_return;
  PartyRoom room = *currentRoom_;
  // The reset record names its writer, so guests take it as the host's.
  PlaybackState reset;
  reset.updatedBy = userId_;
  QVariantMap change;
  change.insert(QStringLiteral("content_id"), c.contentId);
  change.insert(QStringLiteral("content_type"), c.contentType);
  change.insert(QStringLiteral("title"), c.title);
  // Season and episode are always written, as null if absent, so a film following a series does
  // not keep its episode. Poster, backdrop and language keep their old values unless new ones are
  // given.
  change.insert(QStringLiteral("season"), orNull(c.season));
  change.insert(QStringLiteral("episode"), orNull(c.episode));
  change.insert(QStringLiteral("playback_state"), reset.toJson());
  change.insert(QStringLiteral("status"), QStringLiteral("waiting"));
  if (c.poster) change.insert(QStringLiteral("poster"), *c.poster);
  if (c.backdrop) change.insert(QStringLiteral("backdrop"), *c.backdrop);
  if (c.language) change.insert(QStringLiteral("language"), *c.language);
  co_await rest_->update(kRooms, change, {PartyRest::eq(QStringLiteral("id"), room.id)});
  if (!self) co_return;
  // Everyone opens the new title's stream again before the room plays.
  co_await rest_->update(kMembers, one(QStringLiteral("has_server_ready"), false),
                         {PartyRest::eq(QStringLiteral("room_id"), room.id)});
  if (!self || !currentRoom_ || currentRoom_->id != room.id) co_return;
  room.contentId = c.contentId;
  room.contentType = c.contentType;
  room.title = c.title;
  room.season = c.season;
  room.episode = c.episode;
  if (c.poster) room.poster = c.poster;
  if (c.backdrop) room.backdrop = c.backdrop;
  if (c.language) room.language = c.language;
  room.status = QStringLiteral("waiting");
  room.playbackState = PlaybackState();
  room.playbackState.updatedBy = userId_;
  // The copy was taken before the awaits, and the count may have moved since.
  room.memberCount = currentRoom_->memberCount;
  currentRoom_ = room;
  // Mirrors the update of the member rows, so allMembersHaveServer turns false at once without
  // another read.
  for (PartyMember& m : members_) m.hasServerReady = false;
  emit changed();
}

QCoro::Task<void> PartyService::updatePlayback(PlaybackState state) {
  // During a hand-over nothing new is started, because transferHost is waiting for the running
  // writes to end.
  if (!hostGuard() || handingOver_) co_return;
  // The writer's id is part of the record because withTrustedPlayback, on the receiving side,
  // compares it with the host's.
  const QVariantMap stamped = state.copyWith(QDateTime::currentDateTime(), userId_).toJson();
  const QString status = state.isPlaying ? QStringLiteral("playing") : QStringLiteral("waiting");
  const QString roomId = currentRoom_->id;
  QVariantMap change;
  change.insert(QStringLiteral("playback_state"), stamped);
  change.insert(QStringLiteral("status"), status);
  QPointer<PartyService> self(this);
  ++playbackWrites_;
  // Ends the count on success, error and early return alike, so those waiting for playbackWritten
  // are not left hanging. With two writes running, the count goes 2, 1, 0 and the signal comes
  // only at 0.
  struct Written {
    QPointer<PartyService> s;
    ~Written() {
      if (s && --s->playbackWrites_ == 0) emit s->playbackWritten();
    }
  } written{self};
  co_await rest_->update(kRooms, change, {PartyRest::eq(QStringLiteral("id"), roomId)});
  if (!self || !currentRoom_ || currentRoom_->id != roomId) co_return;
  // Starts from the room as it is now, not as it was before the await, so that changes received
  // meanwhile are kept.
  PartyRoom room = *currentRoom_;
  room.status = status;
  // Read back from the JSON that was sent, so the local state carries the same stamp and writer as
  // the stored one.
  room.playbackState = PlaybackState::fromJson(stamped);
  room.memberCount = acceptedCount();
  currentRoom_ = room;
  emit changed();
}

QCoro::Task<void> PartyService::setServerReady() {
  if (!currentRoom_ || !rest_ || !userId_) co_return;
  QPointer<PartyService> self(this);
  QVariantMap change;
  change.insert(QStringLiteral("has_server_ready"), true);
  change.insert(QStringLiteral("last_seen_at"), party::nowUtcText());
  // Only the user's own row is changed. The read that follows brings the flag into members_, where
  // allMembersHaveServer looks for it.
  co_await rest_->update(kMembers, change, memberKey(currentRoom_->id, *userId_));
  if (!self) co_return;
  co_await refreshMembers();
}

QCoro::Task<void> PartyService::refreshRoom() {
  if (!currentRoom_ || !rest_) co_return;
  QPointer<PartyService> self(this);
  const QString roomId = currentRoom_->id;
  // Remembered before the read: with 4 here and 5 afterwards, a change came in between and the row
  // just read is dropped.
  const quint64 changesBefore = roomChanges_;
  PartyQuery q;
  q.filters = {PartyRest::eq(QStringLiteral("id"), roomId)};
  q.limit = 1;
  const QVariantList rows = co_await rest_->select(kRooms, q);
  // Rows read for a room that was left meanwhile must not replace the current one.
  if (!self || !currentRoom_ || currentRoom_->id != roomId) co_return;
  // A change announced meanwhile may be newer than this read (a change of
  // episode overtaking a guest's re-read): the read would bring back the old row.
  if (roomChanges_ != changesBefore) co_return;
  if (rows.isEmpty())
    clearRoomLocally();  // the room is gone: its channel goes with it
  else
    currentRoom_ = withTrustedPlayback(PartyRoom::fromMap(rows.first().toMap(), acceptedCount()));
  emit changed();
}

}  // namespace zeb
