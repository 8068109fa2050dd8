// The scripts' one way to the network: a thread of its own with one HTTP
// client for every repository's fetches. In Qt 6 each client starts a thread
// of its own for HTTP, so a client per repository cost a thread per
// repository. A worker sends one hop (one request, no redirect followed) at a
// time and gets its answer on the thread it lives on when the answer comes,
// so a worker moved to another pool thread meanwhile gets it where it is now.
// What one repository's requests must not share travels with each hop: its
// headers, the local-network refusal, the bounds of its connection, head,
// body and size. No cookie jar and no credential cache sit in the client.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QObject;
class QThread;

namespace zeb::js {

struct Hop {
  QNetworkRequest request;
  QByteArray verb = QByteArrayLiteral("GET");
  QByteArray body;
  // Refused when the host is, or resolves to, a local address.
  bool refuseLocal = true;
  int connectMs = 0;  // 0: the factory's default
  int headMs = 0;     // from the send to the answer head; 0: none
  int bodyMs = 0;     // from the head to the body's end; 0: none
  int totalMs = 0;    // from the send to the end; 0: none
  qint64 maxBytes = qint64(32) * 1024 * 1024;
};

struct HopReply {
  // Why no whole answer came: a refusal, a time-out, a body too large, a
  // broken connection. Otherwise what the server said.
  std::optional<QString> failure;
  int status = 0;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  QString errorText;
  QList<QNetworkReply::RawHeaderPair> headers;
  QByteArray body;

  // The first header of that name (any case), or empty.
  QByteArray header(const char* name) const;
};

class ScriptNetwork {
 public:
  using Done = std::function<void(HopReply)>;
  struct Ticket;

  ScriptNetwork();
  // Ends the thread; hops still under way deliver nothing.
  ~ScriptNetwork();
  ScriptNetwork(const ScriptNetwork&) = delete;
  ScriptNetwork& operator=(const ScriptNetwork&) = delete;

  // `done` runs once, on the thread `home` lives on when the answer comes,
  // unless the ticket is cancelled first. The thread starts on first use.
  std::shared_ptr<Ticket> send(Hop hop, QObject* home, Done done);
  // On home's thread: `done` runs now with `why` as the failure (unless it
  // ran already) and the request is aborted.
  void cancel(const std::shared_ptr<Ticket>& ticket, const QString& why);

 private:
  class Host;
  std::mutex lock_;
  QThread* thread_ = nullptr;
  Host* host_ = nullptr;
};

}  // namespace zeb::js
