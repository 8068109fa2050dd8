// The watch party's backend for tests and local use: the hosted backend's
// REST interface for the four party tables and its realtime websocket, over
// a PostgreSQL database, on one loopback port.
#pragma once

#include "pg.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <QWebSocket>

#include <memory>

namespace partybackend {

struct Reply {
  int status = 200;
  QByteArray body;
  QByteArray contentType = "application/json; charset=utf-8";
  QList<QPair<QByteArray, QByteArray>> headers;
};

class PartyBackend : public QAbstractHttpServer {
  Q_OBJECT
 public:
  PartyBackend(QByteArray conninfo, QByteArray anonKey, QObject* parent = nullptr);
  // Connects twice (queries, notifications), applies the schema, reads the
  // columns of the tables.
  bool start(QString* error);

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  struct Column {
    QString name;
    QString type;  // PostgreSQL's type name: "uuid", "int4", "jsonb", ...
  };
  struct Binding {
    qint64 id = 0;
    QString event;  // "*", "INSERT", "UPDATE" or "DELETE"
    QString table;
    QJsonObject echo;      // as the client sent it, with the id the server gave it
    QString filterColumn;  // empty: every row
    QString filterValue;
  };
  struct Channel {
    QString joinRef;
    QList<Binding> bindings;
  };
  struct Client {
    QWebSocket* socket = nullptr;
    QMap<QString, Channel> channels;  // by topic
  };

  Reply rest(const QHttpServerRequest& request);
  Reply select(const QString& table, const QHttpServerRequest& request, bool head);
  Reply insert(const QString& table, const QHttpServerRequest& request);
  Reply update(const QString& table, const QHttpServerRequest& request);
  Reply remove(const QString& table, const QHttpServerRequest& request);
  Reply rowsReply(const PgResult& r, const QHttpServerRequest& request, int okStatus,
                  bool representation);

  void acceptSockets();
  void onSocketMessage(QWebSocket* socket, const QString& text);
  QJsonObject join(Client& client, const QString& topic, const QString& ref,
                   const QJsonObject& payload);
  void onNotification();
  void dispatch(const QJsonObject& change);
  void send(QWebSocket* socket, const QString& topic, const QString& event,
            const QJsonObject& payload, const QJsonValue& ref,
            const QJsonValue& joinRef = QJsonValue::Null);

  bool authorized(const QHttpServerRequest& request) const;
  bool knownColumn(const QString& table, const QString& column) const;

  QByteArray conninfo_;
  QByteArray anonKey_;
  Pg db_;
  Pg listen_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QHash<QString, QList<Column>> columns_;  // by table
  QHash<QWebSocket*, Client> clients_;
  qint64 nextBindingId_ = 1;
};

}  // namespace partybackend
