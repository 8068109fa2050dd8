// The backend's realtime interface: one websocket to "<realtime url>/websocket"
// carrying channels in the Phoenix protocol, each with table-change
// subscriptions. The socket reconnects on its own and joins its channels again.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QWebSocket>

#include <functional>
#include <memory>

namespace zeb {

// One row change as the backend announces it.
struct PartyChange {
  QString type;  // "INSERT", "UPDATE" or "DELETE"
  QString table;
  QVariantMap record;     // the new row (empty on delete)
  QVariantMap oldRecord;  // the old row (empty on insert)
};

class PartyRealtime;

class PartyChannel : public QObject {
  Q_OBJECT
 public:
  using Listener = std::function<void(const PartyChange&)>;

  QString name() const { return name_; }
  bool isJoined() const { return joined_; }

  // `event` "*", "INSERT", "UPDATE" or "DELETE"; `filter` "column=eq.value".
  void on(const QString& event, const QString& table, const QString& filter, Listener listener);
  void subscribe();
  // Leaves the channel; it receives nothing more and is deleted soon after.
  void unsubscribe();

 signals:
  void subscribed();

 private:
  friend class PartyRealtime;
  struct Binding {
    QString event;
    QString table;
    QString filter;
    Listener listener;
    qint64 serverId = -1;
  };
  PartyChannel(PartyRealtime* client, QString name);

  QPointer<PartyRealtime> client_;
  QString name_;
  QList<Binding> bindings_;
  bool wanted_ = false;  // subscribe() called, unsubscribe() not
  bool joined_ = false;
  QString joinRef_;
};

class PartyRealtime : public QObject {
  Q_OBJECT
 public:
  struct Timing {
    int heartbeatMs = 25000;
    QList<int> reconnectMs{1000, 2000, 5000, 10000};  // the last repeats
  };

  PartyRealtime(QUrl realtimeUrl, QString anonKey, Timing timing, QObject* parent = nullptr);
  PartyRealtime(QUrl realtimeUrl, QString anonKey, QObject* parent = nullptr)
      : PartyRealtime(std::move(realtimeUrl), std::move(anonKey), Timing(), parent) {}
  ~PartyRealtime() override;

  // A new channel owned by this client; "realtime:" is put before its name.
  PartyChannel* channel(const QString& name);
  bool isConnected() const;

 signals:
  void connected();
  void disconnected();

 private:
  friend class PartyChannel;
  void ensureOpen();
  void join(PartyChannel* ch);
  void leave(PartyChannel* ch);
  QString push(const QString& topic, const QString& event, const QVariantMap& payload,
               const QString& joinRef = QString());
  void onConnected();
  void onDisconnected();
  void onMessage(const QString& text);
  void heartbeat();
  void scheduleReconnect();

  QUrl url_;
  QString anonKey_;
  Timing timing_;
  std::unique_ptr<QWebSocket> socket_;
  QList<QPointer<PartyChannel>> channels_;
  QTimer heartbeat_;
  QTimer reconnect_;
  int attempt_ = 0;
  qint64 ref_ = 0;
  QString pendingHeartbeat_;
  bool opening_ = false;
};

}  // namespace zeb
