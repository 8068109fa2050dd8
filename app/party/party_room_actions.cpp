/*
 * Runs the room's dialogs and the service calls that follow from them. An action that needs input
 * builds a map, awaits ask, and resumes when answer or dismiss emits the answered signal; null
 * means the user backed out. One dialog is open at a time, held in dialog_. The object or its page
 * can go away during a wait, so the actions that wait hold a QPointer to themselves and test it
 * before touching members again.
 */
#include "party/party_room_actions.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/log.h"
#include "party/party_rules.h"

#include <QClipboard>
#include <QCoroSignal>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <chrono>

namespace zeb {

namespace {

const char* const kTag = "Party";

}  // namespace

PartyRoomActions::PartyRoomActions(PartyService* party, Page page, QObject* parent)
    : QObject(parent), party_(party), page_(std::move(page)) {}

QCoro::Task<QVariant> PartyRoomActions::ask(QVariantMap d) {
  // The earlier wait has to end before the new map goes in: answered does not say which dialog it
  // belongs to, so a single answer would otherwise resume both callers.
  if (!dialog_.isEmpty()) emit answered(QVariant());
  dialog_ = std::move(d);
  emit dialogChanged();
  // A timeout of -1 waits without limit. An empty result is returned as null, the same as a
  // dismissal.
  const auto answer =
      co_await qCoro(this, &PartyRoomActions::answered, std::chrono::milliseconds{-1});
  co_return answer ? *answer : QVariant();
}

void PartyRoomActions::answer(const QVariant& answer) {
  if (dialog_.isEmpty()) return;
  // Cleared before answered is emitted, because a resumed caller may open its next dialog at once,
  // as leave does after the transfer choice; clearing later would wipe that one.
  dialog_.clear();
  emit dialogChanged();
  emit answered(answer);
}

void PartyRoomActions::dismiss() {
  if (dialog_.isEmpty()) return;
  dialog_.clear();
  emit answered(QVariant());
}

// A plain member just leaves. A host picks between deleting the room and naming a successor; any
// other answer, null included, ends with the page still open. The page closes only when the
// service calls have gone through.
QCoro::Task<void> PartyRoomActions::leave() {
  QPointer<PartyRoomActions> self(this);
  try {
    if (!party_->isHost()) {
      co_await party_->leaveAsMember();
    } else {
      const QVariant choice = co_await ask(
          {{QStringLiteral("kind"), QStringLiteral("leave")},
           {QStringLiteral("title"), QStringLiteral("Salir de la sala")},
           {QStringLiteral("text"), QStringLiteral("Eres el host. ¿Qué quieres hacer?")}});
      if (!self || page_.closed()) co_return;
      if (choice.toString() == QStringLiteral("close")) {
        co_await party_->endAndDeleteRoom();
      } else if (choice.toString() == QStringLiteral("transfer")) {
        QVariantList options;
        const QString me = party_->userId().value_or(QString());
        for (const PartyMember& m : party_->members())
          if (m.isAccepted() && m.userId != me)
            options << QVariantMap{{QStringLiteral("id"), m.userId},
                                   {QStringLiteral("label"), party::isolated(m.username)}};
        if (options.isEmpty()) {
          page_.notice(QStringLiteral("No hay nadie a quien ceder el host"), 4000);
          co_return;
        }
        const QVariant chosen =
            co_await ask({{QStringLiteral("kind"), QStringLiteral("transfer")},
                          {QStringLiteral("title"), QStringLiteral("Ceder host a…")},
                          {QStringLiteral("options"), options}});
        if (!self || page_.closed() || chosen.toString().isEmpty()) co_return;
        // The handover must finish before leaving, since this user then goes out as an ordinary
        // member.
        co_await party_->transferHost(chosen.toString());
        if (!self || page_.closed()) co_return;
        co_await party_->leaveAsMember();
      } else {
        co_return;
      }
    }
  } catch (...) {
    // A failed service call lands here and leaves the page open, so the user can try again.
    logWarning(kTag, QStringLiteral("leave: ") + zeb::errorText(std::current_exception()));
    co_return;
  }
  if (!self) co_return;
  page_.close();
}

QCoro::Task<void> PartyRoomActions::cancelWaiting() {
  QPointer<PartyRoomActions> self(this);
  try {
    co_await party_->leaveAsMember();
  } catch (...) {
    logWarning(kTag, QStringLiteral("leave: ") + zeb::errorText(std::current_exception()));
    co_return;
  }
  if (self) page_.close();
}

QCoro::Task<void> PartyRoomActions::editTitle() {
  if (!party_->isHost()) co_return;
  QPointer<PartyRoomActions> self(this);
  const QVariant text =
      co_await ask({{QStringLiteral("kind"), QStringLiteral("text")},
                    {QStringLiteral("title"), QStringLiteral("Título de la sala")},
                    {QStringLiteral("label"), QStringLiteral("Nombre visible de la sala")},
                    {QStringLiteral("value"), page_.room().title},
                    {QStringLiteral("maxLength"), 80}});
  if (!self || page_.closed() || text.isNull()) co_return;
  // Trimmed first, so outer spaces do not use up the 80 characters; the dialog's own limit is not
  // relied on.
  const QString t = text.toString().trimmed().left(80);
  if (t.isEmpty()) co_return;
  PartyService::RoomSettings s;
  s.title = t;
  co_await updateShown(s);
}

QCoro::Task<void> PartyRoomActions::editBanner() {
  if (!party_->isHost()) co_return;
  QPointer<PartyRoomActions> self(this);
  const PartyRoom r = page_.room();
  // An empty backdrop counts as missing, so the dialog then starts with the poster, or blank if
  // there is none.
  const QString current =
      r.backdrop && !r.backdrop->isEmpty() ? *r.backdrop : r.poster.value_or(QString());
  const QVariant text =
      co_await ask({{QStringLiteral("kind"), QStringLiteral("text")},
                    {QStringLiteral("title"), QStringLiteral("Banner de la sala")},
                    {QStringLiteral("label"), QStringLiteral("URL de imagen (backdrop/poster)")},
                    {QStringLiteral("value"), current}});
  if (!self || page_.closed() || text.isNull()) co_return;
  const QString t = text.toString().trimmed();
  if (t.isEmpty()) co_return;
  PartyService::RoomSettings s;
  s.backdrop = t;
  s.poster = t;
  co_await updateShown(s);
}

// Their failures go unseen; a re-draw follows them.
QCoro::Task<void> PartyRoomActions::updateShown(PartyService::RoomSettings s) {
  QPointer<PartyRoomActions> self(this);
  try {
    co_await party_->updateRoomSettings(s);
  } catch (...) {
  }
  if (self) emit changed();
}

void PartyRoomActions::copyCode() {
  const QString code = page_.room().code;
  if (auto* cb = QGuiApplication::clipboard()) cb->setText(code);
  page_.notice(QStringLiteral("Código ") + code + QStringLiteral(" copiado"), 2500);
}

void PartyRoomActions::setPublic(bool isPublic) {
  if (!party_->isHost()) return;
  PartyService::RoomSettings s;
  s.isPublic = isPublic;
  detach(party_->updateRoomSettings(s), "Party");
}

void PartyRoomActions::stepMaxMembers(int step) {
  if (!party_->isHost()) return;
  const qint64 now = page_.room().maxMembers;
  // Kept within 2 to 50: at 50 a step of +1 gives 50 again and nothing is sent, while a stored 60
  // comes down to 50.
  const qint64 next = std::clamp<qint64>(now + step, 2, 50);
  if (next == now) return;
  PartyService::RoomSettings s;
  s.maxMembers = next;
  detach(party_->updateRoomSettings(s), "Party");
}

// Offers the series' seasons, each with its episodes nested inside, and builds the new room
// content from the pick. It does not update the room itself: the caller gets the content to apply.
QCoro::Task<std::optional<PartyService::RoomContent>> PartyRoomActions::chooseEpisode(
    std::optional<ContentItem> details) {
  QPointer<PartyRoomActions> self(this);
  const PartyRoom r = page_.room();
  if (!details || details->seasons.isEmpty()) {
    page_.notice(QStringLiteral("No hay episodios disponibles para este contenido"), 4000);
    co_return std::nullopt;
  }
  // details is the coroutine's own copy, so this reference stays valid while the dialog is open.
  const ContentItem& item = *details;
  const qint64 wanted = r.season.value_or(1);
  int shown = 0;
  QVariantList seasons;
  for (int i = 0; i < item.seasons.size(); ++i) {
    const SeasonInfo& s = item.seasons[i];
    // Finds the index of the room's season, the first one if numbers repeat. With wanted 2 and
    // seasons 1, 2, 3, shown becomes 1 at i = 1; if no season matches it stays 0.
    if (s.number == wanted && item.seasons[shown].number != wanted) shown = i;
    QVariantList eps;
    for (const EpisodeInfo& e : s.episodes) {
      const QString t = e.title.value_or(QString()).trimmed();
      eps << QVariantMap{
          {QStringLiteral("number"), e.number},
          {QStringLiteral("label"), QStringLiteral("E%1").arg(e.number) +
                                        (t.isEmpty() ? QString() : QStringLiteral(" · ") + t)},
          {QStringLiteral("epTitle"), e.title.value_or(QString())},
          {QStringLiteral("current"), r.season.value_or(1) == s.number && r.episode == e.number}};
    }
    seasons << QVariantMap{{QStringLiteral("number"), s.number},
                           {QStringLiteral("label"), QStringLiteral("T%1").arg(s.number)},
                           {QStringLiteral("episodes"), eps}};
  }
  const QVariant answer =
      co_await ask({{QStringLiteral("kind"), QStringLiteral("episode")},
                    {QStringLiteral("title"), QStringLiteral("Cambiar episodio")},
                    {QStringLiteral("seasons"), seasons},
                    {QStringLiteral("shownSeason"), shown}});
  // The page may have closed while the dialog was open, and a dismissal arrives as null; both mean
  // no change of episode.
  if (!self || page_.closed() || !answer.isValid() || answer.isNull()) co_return std::nullopt;
  const QVariantMap m = answer.toMap();
  const qint64 season = m.value(QStringLiteral("season")).toLongLong();
  const qint64 episode = m.value(QStringLiteral("episode")).toLongLong();
  const QString epTitle = m.value(QStringLiteral("epTitle")).toString().trimmed();
  PartyService::RoomContent c;
  // The series id stays: addons key their streams by series, season and episode.
  c.contentId = r.contentId;
  c.contentType = r.contentType;
  // Season 2, episode 5 titled Final adds " · T2 E5 · Final" to the series title. The numbers are
  // filled in before the series title is joined on, so a percent sign in that title is left alone.
  c.title = item.title + QStringLiteral(" · T%1 E%2").arg(season).arg(episode) +
            (epTitle.isEmpty() ? QString() : QStringLiteral(" · ") + epTitle);
  c.season = season;
  c.episode = episode;
  // The room's own pictures fill in where the series has none.
  c.poster = item.poster ? item.poster : r.poster;
  c.backdrop = item.backdrop ? item.backdrop : r.backdrop;
  c.language = r.language;
  co_return c;
}

}  // namespace zeb
