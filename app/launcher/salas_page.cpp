/*
 * Runs the watch-party rooms tab. The getters work out headings, views and cards from a few
 * fields, and stateChanged makes QML read them again. Actions that need the party service run as
 * detached coroutines, which check after a wait that the controller still exists before touching
 * its fields. bootstrap() prepares the service and loads the rooms; refreshRooms() is the one
 * place that replaces public_ and mine_. Loading errors stay in loadError_, while those of
 * joining, renaming and deleting go out through notice().
 */
#include "launcher/salas_page.h"

#include "core/async/detach.h"
#include "core/log.h"
#include "core/net/image_network.h"
#include "data/services/party_service.h"
#include "data/services/repo_manager.h"
#include "party/party_navigation.h"
#include "platform/video/video_engine.h"

#include <QCoroSignal>

#include <exception>

namespace zeb {

namespace {

// Both parts round down: 7500 seconds give 7500 / 3600 = 2 and 300 / 60 = 5, so "2h 5m".
QString hoursAndMinutes(qint64 secs) {
  return QString::number(secs / 3600) + QStringLiteral("h ") + QString::number(secs % 3600 / 60) +
         QStringLiteral("m");
}

}  // namespace

SalasPageController::SalasPageController(QObject* parent)
    : SalasPageController(nullptr, nullptr, parent) {}

SalasPageController::SalasPageController(PartyService* party, ServiceSet* services, QObject* parent)
    : LauncherTab(parent), party_(party) {
  setServices(services);
  openPlayer = [](const PartyRoom& room, const InstalledRepo& repo) {
    pushPartyPlayer(room, repo, PartyPageMode::Push);
  };
  VideoEngine::preloadLibrary();
}

// party_ turns null when its service is destroyed, and the services' own is used from then on.
PartyService* SalasPageController::party() const {
  if (party_) return party_;
  return services() ? services()->partyService() : nullptr;
}

// Empty both without a service and without a chosen name; showNameField() and joinByCodeTask()
// take either as "no name yet".
QString SalasPageController::storedName() const {
  PartyService* p = party();
  return p ? p->username().value_or(QString()) : QString();
}

// An unchanged text emits nothing, so a field bound in both directions settles instead of echoing.
void SalasPageController::setNameText(const QString& t) {
  if (nameText_ == t) return;
  nameText_ = t;
  emit stateChanged();
}

void SalasPageController::setCodeText(const QString& t) {
  if (codeText_ == t) return;
  codeText_ = t;
  emit stateChanged();
}

// Only stores the text: it reaches the service with the next refreshRooms(). The type filter, in
// contrast, works at once on the rooms already loaded.
void SalasPageController::setSearchText(const QString& t) {
  if (searchText_ == t) return;
  searchText_ = t;
  emit stateChanged();
}

void SalasPageController::setTypeFilter(const QString& f) {
  if (typeFilter_ == f) return;
  typeFilter_ = f;
  emit stateChanged();
}

// A room with a season counts as a series whatever its type says, so it can pass both filters. Any
// other filter, such as the initial "all", lets every room through.
bool SalasPageController::matchesType(const PartyRoom& room, const QString& filter) {
  const QString type = room.contentType.toLower();
  if (filter == QLatin1String("movie"))
    return type.contains(QLatin1String("movie")) || room.contentType == QLatin1String("pelicula");
  if (filter == QLatin1String("series"))
    return type.contains(QLatin1String("series")) || type.contains(QLatin1String("tv")) ||
           room.season.has_value();
  return true;
}

QList<PartyRoom> SalasPageController::filtered() const {
  QList<PartyRoom> out;
  for (const PartyRoom& r : public_)
    if (matchesType(r, typeFilter_)) out << r;
  return out;
}

// The limits belong to the wider step: 1200 gives 4 columns, 1199 gives 3 and 899 gives 2.
int SalasPageController::columnsFor(qreal windowWidth) {
  if (windowWidth >= 1200) return 4;
  if (windowWidth >= 900) return 3;
  return 2;
}

// Units are cut, not rounded: 59 seconds read "59s", 3599 read "59m" and 3600 read "1h 0m".
QString SalasPageController::durationLabel(const QDateTime& createdAt, const QDateTime& now) {
  const qint64 secs = createdAt.secsTo(now);
  if (secs < 60) return QString::number(secs) + QStringLiteral("s");
  if (secs < 3600) return QString::number(secs / 60) + QStringLiteral("m");
  return hoursAndMinutes(secs);
}

QString SalasPageController::remainingLabel(const QDateTime& expiresAt, const QDateTime& now) {
  const qint64 ms = now.msecsTo(expiresAt);
  // Tested in milliseconds because the division below cuts towards zero: a room that expired 500
  // ms ago would come out as 0 seconds and read "0m".
  if (ms < 0) return QStringLiteral("expirada");
  const qint64 secs = ms / 1000;
  if (secs < 3600) return QString::number(secs / 60) + QStringLiteral("m");
  return hoursAndMinutes(secs);
}

// The order matters. Rooms already loaded win over loading and errors, so a reload, even a failed
// one, leaves the grid standing. "empty" covers both no rooms at all and a filter that hides them.
QString SalasPageController::publicView() const {
  if (!backendConfigured_) return QStringLiteral("unconfigured");
  if (loading_ && public_.isEmpty()) return QStringLiteral("loading");
  if (!loadError_.isEmpty() && public_.isEmpty()) return QStringLiteral("error");
  if (filtered().isEmpty()) return QStringLiteral("empty");
  return QStringLiteral("grid");
}

QString SalasPageController::publicHeading() const {
  return QStringLiteral("Salas públicas en vivo (") + QString::number(filtered().size()) +
         QStringLiteral(")");
}

QString SalasPageController::myHeading() const {
  return QStringLiteral("Mis salas (") + QString::number(mine_.size()) + QStringLiteral(")");
}

// The caller passes the time, so all cards of one list are measured against the same moment.
// Season 2, episode 5 gives a line starting "T2 E5 · Host"; if either number is missing, that part
// is left out.
QVariantMap SalasPageController::cardOf(const PartyRoom& room, const QDateTime& now) const {
  QStringList line;
  if (room.season && room.episode)
    line << QStringLiteral("T%1 E%2").arg(*room.season).arg(*room.episode);
  line << QStringLiteral("Host ") + room.hostUsername;
  const bool live = room.status == QLatin1String("playing");
  return {{QStringLiteral("id"), room.id},
          {QStringLiteral("code"), room.code},
          {QStringLiteral("title"), room.title},
          {QStringLiteral("poster"), webImageUrl(room.poster.value_or(QString()))},
          {QStringLiteral("line"), line.join(QStringLiteral(" · "))},
          {QStringLiteral("live"), live},
          {QStringLiteral("badge"), live ? QStringLiteral("EN VIVO") : QStringLiteral("ESPERA")},
          {QStringLiteral("members"),
           QStringLiteral("%1/%2").arg(room.memberCount).arg(room.maxMembers)},
          {QStringLiteral("footer"),
           room.code + QStringLiteral(" · ") + durationLabel(room.createdAt, now) +
               QStringLiteral(" · ") + remainingLabel(room.expiresAt, now)}};
}

QVariantList SalasPageController::publicCards() const {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QVariantList out;
  for (const PartyRoom& r : filtered()) out << cardOf(r, now);
  return out;
}

QVariantList SalasPageController::myCards() const {
  QVariantList out;
  for (const PartyRoom& r : mine_)
    out << QVariantMap{
        {QStringLiteral("id"), r.id},
        {QStringLiteral("code"), r.code},
        {QStringLiteral("title"), r.title},
        {QStringLiteral("line"), QStringLiteral("Código ") + r.code + QStringLiteral(" · ") +
                                     QString::number(r.memberCount) + QStringLiteral(" en sala")}};
  return out;
}

void SalasPageController::start() { detach(bootstrap(), "Salas"); }
void SalasPageController::reload() { detach(reloadTask(), "Salas"); }
void SalasPageController::saveUsername() { detach(saveUsernameTask(), "Salas"); }
void SalasPageController::joinByCode() { detach(joinByCodeTask(), "Salas"); }
void SalasPageController::joinRoom(const QString& code) { detach(joinTask(code, false), "Salas"); }
void SalasPageController::enterMine(const QString& code) { detach(joinTask(code, true), "Salas"); }

// Shows the name field although a name is stored; a successful save closes it again.
void SalasPageController::editName() {
  editingName_ = true;
  emit stateChanged();
}

QCoro::Task<void> SalasPageController::bootstrap() {
  QPointer<SalasPageController> self(this);
  QPointer<PartyService> party = this->party();
  if (!party) co_return;
  loading_ = true;
  loadError_.clear();
  emit stateChanged();
  try {
    co_await party->init();
    if (!self) co_return;
    // Read only after init(), as the field's starting value is just an assumption.
    backendConfigured_ = party->backendConfigured();
    const QString name = storedName();
    // Without a stored name, whatever the user has typed meanwhile stays.
    if (!name.isEmpty()) nameText_ = name;
    // refreshRooms() handles the failures of its own requests, so the handler below mainly serves
    // init().
    co_await refreshRooms();
  } catch (...) {
    if (!self) co_return;
    loadError_ = ::zeb::errorText(std::current_exception());
  }
  if (!self) co_return;
  loading_ = false;
  emit stateChanged();
}

// Collects both lists in locals and publishes them together. If the public rooms fail, both old
// lists stay and the error is set; if only the user's own fail, that list becomes empty and the
// rest goes on.
QCoro::Task<void> SalasPageController::refreshRooms() {
  QPointer<SalasPageController> self(this);
  QPointer<PartyService> party = this->party();
  if (!party) co_return;
  QList<PartyRoom> pub;
  try {
    pub = co_await party->listPublicRooms(searchText_);
  } catch (...) {
    if (!self) co_return;
    loadError_ = ::zeb::errorText(std::current_exception());
    emit stateChanged();
    co_return;
  }
  // The service is checked as well as the controller, since it is called once more.
  if (!self || !party) co_return;
  QList<PartyRoom> mine;
  try {
    mine = co_await party->listMyRooms();
  } catch (...) {
    mine.clear();  // the strip is hidden
  }
  if (!self) co_return;
  public_ = pub;
  mine_ = mine;
  loadError_.clear();
  emit stateChanged();
}

QCoro::Task<void> SalasPageController::reloadTask() {
  QPointer<SalasPageController> self(this);
  loading_ = true;
  emit stateChanged();
  // Needs no handler to reset loading_, because refreshRooms() turns request failures into
  // loadError_ instead of throwing them.
  co_await refreshRooms();
  if (!self) co_return;
  loading_ = false;
  emit stateChanged();
}

// On failure the field stays open with its text, so the user can correct it and try again.
QCoro::Task<void> SalasPageController::saveUsernameTask() {
  QPointer<SalasPageController> self(this);
  QPointer<PartyService> party = this->party();
  if (!party) co_return;
  try {
    co_await party->setUsername(nameText_);
  } catch (...) {
    if (self)
      emit notice(QStringLiteral("Error: ") + ::zeb::errorText(std::current_exception()), true);
    co_return;
  }
  if (!self) co_return;
  editingName_ = false;
  // Takes the name back from the service, so the field shows what was stored rather than what was
  // typed.
  nameText_ = storedName();
  emit stateChanged();
  emit notice(QStringLiteral("Nombre guardado"), false);
}

// A blank code is ignored silently, while a missing name is reported; both are settled before the
// service is asked.
QCoro::Task<void> SalasPageController::joinByCodeTask() {
  const QString code = codeText_.trimmed();
  if (code.isEmpty()) co_return;
  if (storedName().isEmpty()) {
    emit notice(QStringLiteral("Primero elige un nombre de usuario"), true);
    co_return;
  }
  co_await joinTask(code, false);
}

// The code is taken by value because a reference could dangle once the coroutine waits. With
// refreshAfter, the lists are read again after the player was opened.
QCoro::Task<void> SalasPageController::joinTask(QString code, bool refreshAfter) {
  QPointer<SalasPageController> self(this);
  QPointer<PartyService> party = this->party();
  if (!party) co_return;
  try {
    const PartyRoom room = co_await party->joinRoom(code);
    if (!self) co_return;
    openPartyPlayer(room);
    if (refreshAfter) co_await refreshRooms();
  } catch (...) {
    if (self) emit notice(::zeb::errorText(std::current_exception()), true);
  }
}

// Opens the room with the installed repository whose id it names. Without a match, or without a
// manager, the user is told to install it first.
void SalasPageController::openPartyPlayer(const PartyRoom& room) {
  const QList<InstalledRepo> installed =
      repoManager() ? repoManager()->installed() : QList<InstalledRepo>();
  for (const InstalledRepo& repo : installed) {
    if (repo.manifest.id == room.repoId) {
      if (openPlayer) openPlayer(room, repo);
      return;
    }
  }
  emit notice(kNoRepo, true);
}

void SalasPageController::deleteMine(const QString& roomId) {
  // One question at a time: the text and the answer signal are shared, so a second deletion would
  // overwrite the first and take its answer.
  if (deleteAsked_) return;
  for (const PartyRoom& r : mine_)
    if (r.id == roomId) {
      // The task gets its own copy of the room, so a refresh that replaces mine_ while the
      // question is open does no harm.
      detach(deleteTask(r), "Salas");
      return;
    }
}

void SalasPageController::answerDelete(bool yes) {
  if (!deleteAsked_) return;
  // Cleared before the answer goes out, so a second click is ignored and the next deletion can be
  // asked for.
  deleteAsked_ = false;
  emit stateChanged();
  emit deleteAnswered(yes);
}

QCoro::Task<void> SalasPageController::deleteTask(PartyRoom room) {
  QPointer<SalasPageController> self(this);
  QPointer<PartyService> party = this->party();
  if (!party) co_return;
  deleteText_ = QStringLiteral("¿Eliminar \"") + room.title + QStringLiteral("\" (") + room.code +
                QStringLiteral(")?");
  deleteAsked_ = true;
  emit stateChanged();
  // Waits here until answerDelete() emits the signal; a no ends the task with nothing changed.
  const bool yes = co_await qCoro(this, &SalasPageController::deleteAnswered);
  if (!yes || !self || !party) co_return;
  try {
    co_await party->deleteMyRoom(room.id);
    if (!self) co_return;
    // The lists come from the service again instead of the room being taken out of mine_ by hand.
    co_await refreshRooms();
  } catch (...) {
    if (self) emit notice(::zeb::errorText(std::current_exception()), true);
  }
}

}  // namespace zeb
