/*
 * Turns the page's source, position and play state into the room's record when this member is the
 * host, and turns that record back into openings, seeks and play or pause when it is a guest.
 * tryStart opens the gate, and startTimers then runs the timer of the current role and stops the
 * other. A guest's record goes from applyRemote, which drops repeats by key, straight to
 * applyPosAndPlay, or through openThenApply when the URL differs. While applying_ is set, the
 * host's tick publishes nothing and a second application returns at once.
 */
#include "party/party_sync.h"

#include "core/async/detach.h"
#include "data/services/party_service.h"
#include "party/party_rules.h"
#include "platform/video/video_engine.h"

#include <QPointer>

#include <cstdlib>

namespace zeb {

namespace {

// A publication whose failure nobody needs to see.
QCoro::Task<void> quietly(QCoro::Task<void> task) {
  try {
    co_await task;
  } catch (...) {
  }
}

}  // namespace

PartySync::PartySync(PartyService* party, Page& page, int pushMs, int pollMs, QObject* parent)
    : QObject(parent), party_(party), page_(page), pushMs_(pushMs), pollMs_(pollMs) {
  clock_.start();
  connect(&pushTimer_, &QTimer::timeout, this, [this] {
    if (page_.pageClosed() || !party_->isHost() || !started_ || applying_) return;
    pushSoon();
  });
  connect(&pollTimer_, &QTimer::timeout, this, [this] {
    if (page_.pageClosed() || party_->isHost()) return;
    // The lambda captures nothing and takes its values as parameters: those are copied into the
    // coroutine's frame, while captures would die with the lambda object as soon as this tick
    // returns.
    auto poll = [](QPointer<PartySync> self, PartyService* party) -> QCoro::Task<void> {
      try {
        co_await party->refreshRoom();
      } catch (...) {
        co_return;
      }
      if (!self || self->page_.pageClosed()) co_return;
      self->applyRemote(false);
    };
    detach(poll(QPointer<PartySync>(this), party_), "Party");
  });
}

void PartySync::tryStart() {
  if (page_.pageClosed() || held_) return;
  if (started_) {
    // A hand-over: the new host keeps the room in time, the old one follows.
    if (party_->isHost() != timersForHost_) startTimers(false);
    return;
  }
  if (!party_->allMembersHaveServer() || !page_.currentSource()) return;
  if (party_->isPendingMember() && !party_->isHost()) return;
  started_ = true;
  startTimers(true);
  emit startedChanged();
}

void PartySync::startTimers(bool first) {
  timersForHost_ = party_->isHost();
  if (timersForHost_) {
    pollTimer_.stop();
    // A room starts paused; a host by hand-over publishes what it plays.
    pushSoon(first ? std::optional<bool>(false) : std::nullopt);
    pushTimer_.start(pushMs_);
  } else {
    pushTimer_.stop();
    applyRemote(true);
    pollTimer_.start(pollMs_);
  }
}

// With `timers` false the ticks go on: the host's does nothing while started_ is false, and the
// guest's still refreshes the room, whose record applyRemote then notes without following. The
// next tryStart begins anew with startTimers(true).
void PartySync::stop(bool timers) {
  started_ = false;
  if (!timers) return;
  pushTimer_.stop();
  pollTimer_.stop();
}

void PartySync::pushSoon(std::optional<bool> forcePlay) {
  detach(quietly(push(forcePlay)), "Party");
}

QCoro::Task<void> PartySync::push(std::optional<bool> forcePlay) {
  // A record describes the host's own engine: none while a stream opens.
  if (!party_->isHost() || !page_.currentSource() || page_.streamOpening()) co_return;
  const StreamServer s = *page_.currentSource();
  const QList<StreamServer>& sources = page_.sources();
  PlaybackState p;
  p.isPlaying = forcePlay.value_or(page_.shownPlaying());
  p.positionMs = page_.shownPosition();
  // Stays -1 when the open source is not in the page's list. Name and URL must both match, since
  // two entries may share one of them.
  p.serverIndex = -1;
  for (int i = 0; i < sources.size(); ++i)
    if (sources[i].url == s.url && sources[i].name == s.name) {
      p.serverIndex = i;
      break;
    }
  p.serverName = s.name;
  p.streamUrl = s.url;
  p.headers = s.headers;
  p.isHls = party::streamKind(s) == QStringLiteral("hls");
  // One engine on every layout.
  p.engine = PlaybackState::kEngineMpv;
  p.streamKind = party::streamKind(s);
  co_await party_->updatePlayback(p);
}

void PartySync::applyRemote(bool forced) {
  if (page_.pageClosed() || party_->isHost()) return;
  const auto r = party_->currentRoom();
  if (!r) return;
  const PlaybackState p = r->playbackState;
  const QString key = party::remoteKey(p);
  // Noted before the checks below, so the time a record waits for the start of the synchronisation
  // counts in applyPosAndPlay.
  if (key != seenKey_) {
    seenKey_ = key;
    seenAtMs_ = clock_.elapsed();
  }
  if (!started_ && !forced) return;
  const QString url = p.streamUrl.value_or(QString());
  if (url.isEmpty()) return;
  if (!forced && lastRemoteKey_ == key) return;
  lastRemoteKey_ = key;
  if (page_.currentSource() && page_.currentSource()->url == url) {
    detach(applyPosAndPlay(p, seenAtMs_), "Party");
    return;
  }
  StreamServer s;
  bool found = false;
  // The guest's own entry is preferred, as it carries fields the record has no place for, such as
  // subtitles.
  for (const StreamServer& c : page_.sources())
    if (c.url == url) {
      s = c;
      found = true;
      break;
    }
  if (!found) {
    s.url = url;
    s.name = p.serverName.value_or(QStringLiteral("Party"));
    s.headers = p.headers;
    s.isHls = p.isHls;
  }
  detach(openThenApply(s, p, seenAtMs_), "Party");
}

QCoro::Task<void> PartySync::openThenApply(StreamServer s, PlaybackState p, qint64 seenAtMs) {
  QPointer<PartySync> self(this);
  const bool current = co_await page_.openSource(std::move(s));
  if (!self || page_.pageClosed() || !current) co_return;
  co_await applyPosAndPlay(std::move(p), seenAtMs);
}

QCoro::Task<void> PartySync::applyPosAndPlay(PlaybackState p, qint64 seenAtMs) {
  if (applying_) co_return;
  applying_ = true;
  QPointer<PartySync> self(this);
  QPointer<VideoEngine> engine = page_.engineInUse();
  try {
    // A playing host has moved on while the record waited here (a late
    // joiner's load, the opening of the host's source); its clock is never
    // read, only this one.
    const qint64 target = p.positionMs + (p.isPlaying ? clock_.elapsed() - seenAtMs : 0);
    // A playing record at 60000 ms, first seen at 5000 on clock_ and applied at 12000, gives a
    // target of 67000: an engine at 65500 is left alone, one at 64000 seeks. A paused record keeps
    // 60000 as its target.
    if (engine && !engine->buffering() && std::llabs(engine->position() - target) > 2000) {
      co_await engine->seek(target);
    }
    if (engine && p.isPlaying && !engine->playing()) {
      co_await engine->play();
    } else if (engine && !p.isPlaying && engine->playing()) {
      co_await engine->pause();
    }
  } catch (...) {
  }
  if (!self) co_return;
  applying_ = false;
  if (engine) page_.playingApplied(engine->playing());
}

}  // namespace zeb
