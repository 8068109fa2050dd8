#include "data/services/download/transfer_run.h"

#include "core/errors.h"
#include "data/services/download/transfer_net.h"

namespace zeb {

TransferRun::TransferRun(QString id, const DownloadTimeouts& timeouts, Sink sink)
    : id_(std::move(id)), timeouts_(timeouts), sink_(std::move(sink)) {}

TransferRun::~TransferRun() { closeClients(); }

void TransferRun::pause() {
  paused_ = true;
  cancelled_ = false;
  stale_ = true;
  closeClients();
}

void TransferRun::cancel() {
  cancelled_ = true;
  paused_ = false;
  stale_ = true;
  closeClients();
}

void TransferRun::replace() {
  paused_ = false;
  cancelled_ = false;
  stale_ = true;
}

void TransferRun::requireLive() const {
  if (!live()) throw Error(cancelled_ ? QStringLiteral("Cancelado") : QStringLiteral("Pausado"));
}

TransferRun::Client TransferRun::openClient(int maxConnections) {
  auto* client = new DownloadClient(maxConnections, timeouts_.connectMs);
  clients_.append(client);
  return Client(client, [this](DownloadClient* c) {
    clients_.removeAll(QPointer<DownloadClient>(c));
    c->close();
    c->deleteLater();
  });
}

void TransferRun::closeClients() {
  for (const QPointer<DownloadClient>& c : clients_)
    if (c) c->close();
}

bool TransferRun::change(const DownloadChanges& changes) const {
  return sink_.change && sink_.change(changes);
}

void TransferRun::speed(qint64 bytes) const {
  if (sink_.speed) sink_.speed(bytes);
}

void TransferRun::announce(bool notify) const {
  if (sink_.announce) sink_.announce(notify);
}

}  // namespace zeb
