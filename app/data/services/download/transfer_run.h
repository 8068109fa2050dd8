// One run of one download, as the transfer jobs see it: whether it may go on
// (pause, cancel and a newer run stop it), the clients it holds, which a
// pause breaks off, and where the progress it makes goes.
#pragma once

#include "data/models/download_item.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace zeb {

class DownloadClient;

// Waits of the transfers, in milliseconds; tests shorten them.
struct DownloadTimeouts {
  int connectMs = 20000;
  int probeMs = 12000;
  int streamHeadMs = 30000;
  int partHeadMs = 45000;
  int playlistMs = 20000;
  int segmentMs = 30000;
  int sizeEstimateMs = 6000;
  int posterMs = 15000;
  int subtitleMs = 20000;
  int partRetryMs = 250;
  int segmentRetryMs = 150;
  // A body that brings no byte for this long is a dropped connection.
  int idleMs = 60000;
  int ffmpegMs = 5400 * 1000;
};

class TransferRun {
 public:
  // What the run tells the record while bytes come in.
  struct Sink {
    // The record takes `changes`; false when it is gone.
    std::function<bool(const DownloadChanges&)> change;
    // The bytes in so far, for the speed.
    std::function<void(qint64)> speed;
    // The list changed; `notify`: the native notice too.
    std::function<void(bool notify)> announce;
  };
  using Client = std::shared_ptr<DownloadClient>;

  TransferRun(QString id, const DownloadTimeouts& timeouts, Sink sink = {});
  ~TransferRun();
  TransferRun(const TransferRun&) = delete;
  TransferRun& operator=(const TransferRun&) = delete;

  const QString& id() const { return id_; }
  const DownloadTimeouts& timeouts() const { return timeouts_; }

  // Stopping: each breaks off what runs; a newer run of the download
  // replaces this one.
  void pause();
  void cancel();
  void replace();
  // Not paused, cancelled or replaced.
  bool live() const { return !stale_ && !cancelled_ && !paused_; }
  // Not stopped since it began, whatever the reason.
  bool current() const { return !stale_; }
  bool cancelled() const { return cancelled_; }
  bool paused() const { return paused_; }
  // Throws "Cancelado" or "Pausado" unless the run may go on.
  void requireLive() const;

  // Clients for up to `maxConnections` concurrent requests; closed and
  // deleted with the last copy of the handle, or broken off by a stop.
  Client openClient(int maxConnections = 12);
  void closeClients();

  // Progress of the record; false when the record is gone.
  bool change(const DownloadChanges& changes) const;
  void speed(qint64 bytes) const;
  void announce(bool notify = true) const;

  // The queue counts this run against its limit (a pause lets the slot go).
  bool holdsSlot = true;

 private:
  QString id_;
  const DownloadTimeouts& timeouts_;
  Sink sink_;
  bool stale_ = false;
  bool cancelled_ = false;
  bool paused_ = false;
  QList<QPointer<DownloadClient>> clients_;
};

}  // namespace zeb
