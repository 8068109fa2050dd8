/*
 * Records how far a title was watched and brings playback back to that point. A timer tick or a
 * direct call enters saveProgressNow, which informs the library if there is one and builds a JSON
 * record for a queue shared by all pages. A single running drain writes that queue to the store
 * and keeps the index of recent keys. On opening, applyResume takes a given position or resolves
 * one from the stored record, then seeks the engine. It acts once until resetResume is called.
 */
#include "repo/player/player_progress.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/storage/key_value_store.h"
#include "data/services/library_service.h"
#include "repo/player/desktop_player_controller.h"
#include "repo/player/player_commands.h"
#include "repo/player/player_session.h"
#include "repo/player/player_timings.h"

#include <QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <deque>

namespace zeb {

namespace {

const char* const kTag = "Player";

// QJsonDocument holds only arrays and objects, so a single value is wrapped in an array and the
// two brackets are cut off again: ["a"] becomes "a", with quotes and escapes intact.
QString jsonText(const QJsonValue& v) {
  const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(a.mid(1, a.size() - 2));
}

QJsonValue orNull(const std::optional<QString>& s) {
  return s ? QJsonValue(*s) : QJsonValue(QJsonValue::Null);
}
QJsonValue orNull(const std::optional<qint64>& n) {
  return n ? QJsonValue(*n) : QJsonValue(QJsonValue::Null);
}

// A number of a record; none when the key is missing or null, a throw when it is not a number.
std::optional<double> recordNumber(const QVariantMap& m, const QString& key) {
  const QVariant v = m.value(key);
  if (!v.isValid() || v.isNull()) return std::nullopt;
  bool ok = false;
  const double d = v.toDouble(&ok);
  // QVariant would turn the text 12 or a true into a number, so both types are refused. The throw
  // ends in resolveStartPositionMs, which then uses its fallback.
  if (!ok || v.typeId() == QMetaType::QString || v.typeId() == QMetaType::Bool)
    throw Error(QStringLiteral("%1 no es un número").arg(key));
  return d;
}

// Record saves of every page, one writer at a time; a newer save of the same
// key replaces one still waiting.
struct SaveJob {
  KeyValueStore* store = nullptr;
  QString mainKey;
  QString titleKey;  // empty without an episode
  QString text;
};
std::deque<SaveJob>& saveQueue() {
  static std::deque<SaveJob> q;
  return q;
}
// The queue, this flag and the waiters have no lock, so they must be used from one thread.
bool g_saving = false;
QList<std::coroutine_handle<>> g_idleWaiters;

// Writes the records first and the index last, so a throw while writing a record leaves the index
// as it was. Removing a key before prepending it keeps it in the index once, newest first; with an
// episode, the title's key ends up ahead of the episode's.
QCoro::Task<void> writeJob(SaveJob job) {
  KeyValueStore& store = *job.store;
  co_await store.open();
  co_await store.setString(job.mainKey, job.text);
  if (!job.titleKey.isEmpty()) co_await store.setString(job.titleKey, job.text);
  QStringList index = store.getStringList(PlayerProgress::kIndexKey).value_or(QStringList());
  index.removeAll(job.mainKey);
  index.prepend(job.mainKey);
  if (!job.titleKey.isEmpty()) {
    index.removeAll(job.titleKey);
    index.prepend(job.titleKey);
  }
  // A key that leaves the index takes its record with it. With 80 keys stored, a new episode of a
  // new title makes 82, and the two oldest are deleted.
  while (index.size() > PlayerProgress::kIndexMax) {
    const QString dropped = index.takeLast();
    co_await store.remove(dropped);
  }
  co_await store.setStringList(PlayerProgress::kIndexKey, index);
}

// The flag is set before the first suspension, so a save queued during a write joins this loop
// instead of starting a second writer. A failed job is logged and the next one still runs.
QCoro::Task<void> drainSaves() {
  g_saving = true;
  while (!saveQueue().empty()) {
    SaveJob job = saveQueue().front();
    // The job leaves the queue before it is written, so a newer save of the same key can't replace
    // it halfway; it waits and is written afterwards.
    saveQueue().pop_front();
    try {
      co_await writeJob(job);
    } catch (...) {
      logWarning(
          kTag, QStringLiteral("saveHistorial prefs: ") + zeb::errorText(std::current_exception()));
    }
  }
  g_saving = false;
  // The list is emptied before anyone resumes, so a waiter that waits again is added to a fresh
  // list and not to the one being walked.
  const auto waiters = std::exchange(g_idleWaiters, {});
  for (auto h : waiters) h.resume();
}

void enqueueSave(SaveJob job) {
  auto& q = saveQueue();
  // At most one job per main key ever waits, so the search can stop at the first match. The
  // replacement goes to the back of the queue.
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (it->mainKey == job.mainKey) {
      q.erase(it);
      break;
    }
  }
  q.push_back(std::move(job));
  if (!g_saving) detach(drainSaves(), "Player");
}

struct SavesIdleAwaiter {
  bool await_ready() const noexcept { return !g_saving && saveQueue().empty(); }
  void await_suspend(std::coroutine_handle<> h) { g_idleWaiters.append(h); }
  void await_resume() const noexcept {}
};

}  // namespace

PlayerProgress::PlayerProgress(DesktopPlayerController& page, const PlayerPlayback& playback)
    : page_(page), playback_(playback), library_(page.deps().library) {
  connect(&saveTimer_, &QTimer::timeout, this, [this] { saveProgressNow(); });
}

void PlayerProgress::startSaving() { saveTimer_.start(playerTimings().progressMs); }

void PlayerProgress::stop() { saveTimer_.stop(); }

// loadEntry builds the same key by itself, so a change to the format must be made in both places
// or saved records won't be found.
QString PlayerProgress::titleKey() const {
  return QStringLiteral("continue_watch_") + page_.args().repo.manifest.id + QLatin1Char('_') +
         page_.args().contentId;
}

QCoro::Task<std::optional<QVariantMap>> PlayerProgress::loadEntry(QString contentId, QString repoId,
                                                                  std::optional<qint64> season,
                                                                  std::optional<qint64> episode) {
  try {
    KeyValueStore& store = KeyValueStore::instance();
    co_await store.open();
    QString key = QStringLiteral("continue_watch_") + repoId + QLatin1Char('_') + contentId;
    // Without both numbers the title's own key is read. For a series it holds a copy of the
    // episode saved last, because writeJob stores the same text under both keys.
    if (season && episode) key += QStringLiteral("_s%1_e%2").arg(*season).arg(*episode);
    const QString text = store.getString(key).value_or(QString());
    if (text.isEmpty()) co_return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) co_return std::nullopt;
    co_return doc.object().toVariantMap();
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<qint64> PlayerProgress::resolveStartPositionMs() {
  // A copy, because the page's arguments could change while the record is being loaded.
  const PlayerArgs args = page_.args();
  // Positions up to 1500 ms count as the beginning, so only a later one from the caller overrides
  // the record.
  if (args.positionMs > 1500) co_return args.positionMs;
  const qint64 fallback = args.positionMs;
  const auto record =
      co_await loadEntry(args.contentId, args.repo.manifest.id, args.season, args.episode);
  if (!record) co_return fallback;
  try {
    // Milliseconds are preferred and the keys in seconds are the fallback: a segundo of 90 gives
    // 90000.
    double pos = 0;
    if (auto p = recordNumber(*record, QStringLiteral("positionMs")))
      pos = std::trunc(*p);
    else if (auto s = recordNumber(*record, QStringLiteral("segundo")))
      pos = *s * 1000;
    double dur = 0;
    if (auto d = recordNumber(*record, QStringLiteral("durationMs")))
      dur = *d;
    else if (auto d2 = recordNumber(*record, QStringLiteral("durationSec")))
      dur = *d2 * 1000;
    else if (auto d3 = recordNumber(*record, QStringLiteral("duration")))
      dur = *d3 * 1000;
    // A record near its end doesn't resume. With a duration of 100000, 94000 is used and 96000 is
    // not. An unknown duration lets any position past 1500 through.
    if (pos > 1500 && (dur < 1 || pos < 0.95 * dur)) co_return qint64(pos);
    co_return fallback;
  } catch (...) {
    logWarning(kTag,
               QStringLiteral("resolve start pos: ") + zeb::errorText(std::current_exception()));
    co_return fallback;
  }
}

QCoro::Task<void> PlayerProgress::applyResume(QPointer<VideoEngine> p,
                                              std::optional<qint64> resumeMs) {
  if (resumeApplied_) co_return;
  // Set before the first suspension, so a second call arriving during the waits below returns at
  // once.
  resumeApplied_ = true;
  QPointer<PlayerProgress> self(this);
  try {
    qint64 at = 0;
    if (resumeMs) {
      at = *resumeMs;
    } else {
      at = co_await resolveStartPositionMs();
    }
    if (!self || at <= 1500) co_return;
    QTimer wait;
    wait.setSingleShot(true);
    wait.start(playerTimings().resumeDelayMs);
    co_await wait;
    // This object, the engine or the page may have gone during the wait. self is tested first
    // because page_ can't be read once this object is destroyed.
    if (!self || !p || page_.disposed()) co_return;
    co_await p->seek(at);
    if (!self || page_.disposed()) co_return;
    page_.commands().hud(QStringLiteral("history"),
                         QStringLiteral("Continuando desde ") + PlayerPlayback::timeText(at));
  } catch (...) {
    logWarning(kTag, QStringLiteral("resume seek: ") + zeb::errorText(std::current_exception()));
  }
}

// Skips the first two seconds unless forced. From 90% on the title counts as finished and the full
// duration is saved: 92000 of 100000 is stored as 100000, which resolveStartPositionMs later
// declines to resume from. A forced finish without a known duration keeps the position.
void PlayerProgress::saveProgressNow(bool forceFinished) {
  const qint64 pos = playback_.position(), dur = playback_.duration();
  if (pos < 2000 && !forceFinished) return;
  const bool finished = forceFinished || (dur > 0 && double(pos) / double(dur) >= 0.9);
  const qint64 saved = finished && dur > 0 ? dur : pos;
  const PlayerArgs& args = page_.args();
  if (library_) {
    LibraryService::Progress p;
    p.contentId = args.contentId;
    p.durationMs = dur;
    p.positionMs = saved;
    p.poster = args.poster;
    p.repoId = args.repo.manifest.id;
    p.title = args.title;
    p.type = args.type.value_or(QStringLiteral("movie"));
    // The lambda captures nothing and takes its data as parameters, which the coroutine's frame
    // keeps; captures would be lost with the lambda when this function returns.
    auto call = [](QPointer<LibraryService> lib, LibraryService::Progress pr) -> QCoro::Task<void> {
      try {
        if (lib) co_await lib->saveProgress(std::move(pr));
      } catch (...) {
        logWarning(kTag,
                   QStringLiteral("saveProgress lib: ") + zeb::errorText(std::current_exception()));
      }
    };
    detach(call(library_, std::move(p)), "Player");
  }
  detach(saveRecord(dur, finished, saved), "Player");
}

QCoro::Task<void> PlayerProgress::saveRecord(qint64 durationMs, bool finished, qint64 positionMs) {
  // The record is built now, from this page; writing goes through the one queue.
  const PlayerArgs& args = page_.args();
  const QString title = titleKey();
  const bool hasEpisode = args.season && args.episode;
  const QString main =
      hasEpisode ? title + QStringLiteral("_s%1_e%2").arg(*args.season).arg(*args.episode) : title;
  // A list keeps the fields in this order, while QJsonObject would sort them by key. Times are
  // stored in milliseconds and in rounded seconds, so 61600 also gives 62.
  const QList<QPair<QString, QJsonValue>> fields{
      {QStringLiteral("repoId"), args.repo.manifest.id},
      {QStringLiteral("contentId"), args.contentId},
      {QStringLiteral("title"), args.title},
      {QStringLiteral("poster"), orNull(args.poster)},
      {QStringLiteral("backdrop"), orNull(args.backdrop)},
      {QStringLiteral("type"), orNull(args.type)},
      {QStringLiteral("positionMs"), positionMs},
      {QStringLiteral("durationMs"), durationMs},
      {QStringLiteral("segundo"), qint64(std::llround(positionMs / 1000.0))},
      {QStringLiteral("durationSec"), qint64(std::llround(durationMs / 1000.0))},
      {QStringLiteral("season"), orNull(args.season)},
      {QStringLiteral("episode"), orNull(args.episode)},
      {QStringLiteral("finished"), finished},
      {QStringLiteral("updatedAt"), isoLocal(QDateTime::currentDateTime())},
  };
  QStringList parts;
  for (const auto& [k, v] : fields) parts << jsonText(k) + QLatin1Char(':') + jsonText(v);
  if (!page_.deps().store) co_return;
  // An empty title key tells writeJob there is only one record to write, as for a film.
  enqueueSave({page_.deps().store, main, hasEpisode ? title : QString(),
               QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}')});
  co_return;
}

QCoro::Task<void> PlayerProgress::savesIdle() { co_await SavesIdleAwaiter{}; }

}  // namespace zeb
