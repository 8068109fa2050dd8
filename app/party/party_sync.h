// Keeps a party's members in step: the host publishes its engine's playback
// record every few seconds and on each of its own changes; a guest re-reads
// the room on a timer and follows the host's record (its source, a seek when
// it is more than 2 s away, play or pause). Nothing runs before every
// accepted member is ready.
#pragma once

#include "data/models/party_room.h"
#include "data/models/stream_server.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <QCoroTask>

#include <optional>

namespace zeb::test {
class PartyPlayerFixture;
}

namespace zeb {

class PartyService;
class VideoEngine;

class PartySync : public QObject {
  Q_OBJECT
 public:
  // What the synchronisation reads of the page and asks of it.
  class Page {
   public:
    virtual bool pageClosed() const = 0;
    virtual const std::optional<StreamServer>& currentSource() const = 0;
    virtual const QList<StreamServer>& sources() const = 0;
    virtual qint64 shownPosition() const = 0;
    virtual bool shownPlaying() const = 0;
    // A stream is opening: the page's position is still the previous one's.
    virtual bool streamOpening() const = 0;
    virtual VideoEngine* engineInUse() const = 0;
    // False when a newer opening has superseded this one.
    virtual QCoro::Task<bool> openSource(StreamServer s) = 0;
    // The engine's reports were ignored while a record was applied; this is where it ended.
    virtual void playingApplied(bool playing) = 0;

   protected:
    ~Page() = default;
  };

  PartySync(PartyService* party, Page& page, int pushMs, int pollMs, QObject* parent = nullptr);

  bool started() const { return started_; }
  // A guest is applying the host's record: its engine's own reports wait.
  bool applying() const { return applying_; }

  // Starts once every accepted member is ready and a source is open; once
  // started, the timers follow the role (publishing as host, re-reading as
  // guest).
  void tryStart();
  // Not in step until tryStart; `timers` stops the publishing and the re-reading too.
  void stop(bool timers = true);
  // Stopped, and not started again by any announcement until release(): the
  // host's change of content holds it while the old source still counts as
  // open.
  void hold() {
    held_ = true;
    stop();
  }
  void release() { held_ = false; }
  // The next record is applied even when it equals the last one.
  void forgetRemote() { lastRemoteKey_.reset(); }

  // Publishes the host's engine as the room's record.
  QCoro::Task<void> push(std::optional<bool> forcePlay = std::nullopt);
  // The same without waiting; a failure goes unseen (the next one mends it).
  void pushSoon(std::optional<bool> forcePlay = std::nullopt);
  // A guest follows the room's record, once per record unless `forced`.
  void applyRemote(bool forced);

 signals:
  void startedChanged();

 private:
  friend class test::PartyPlayerFixture;
  void startTimers(bool first);
  // `seenAtMs`: when this page first saw the record, on clock_.
  QCoro::Task<void> openThenApply(StreamServer s, PlaybackState p, qint64 seenAtMs);
  QCoro::Task<void> applyPosAndPlay(PlaybackState p, qint64 seenAtMs);

  PartyService* party_;
  Page& page_;
  QTimer pushTimer_, pollTimer_;
  int pushMs_, pollMs_;
  bool started_ = false;
  bool applying_ = false;
  bool held_ = false;
  bool timersForHost_ = false;  // the role the running timers serve
  std::optional<QString> lastRemoteKey_;
  QElapsedTimer clock_;
  QString seenKey_;  // the newest record seen, applied or not
  qint64 seenAtMs_ = 0;
};

}  // namespace zeb
