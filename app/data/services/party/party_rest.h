// The backend's REST interface for the party tables: rows of a table under
// "<rest url>/<table>", filters as column=operator.value query parameters
// (every value percent-encoded), the anonymous key on every request.
#pragma once

#include "core/errors.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace zeb {

// A failed request: the backend's refusal or no answer at all.
class PartyBackendError : public UserError {
 public:
  PartyBackendError(const QString& message, int status, QString code)
      : UserError(message), status_(status), code_(std::move(code)) {}
  int status() const { return status_; }  // 0 without an answer
  QString code() const { return code_; }  // the backend's error code, if any
 private:
  int status_;
  QString code_;
};

struct PartyFilter {
  QString column;
  QString op;  // "eq", "neq", "gt", "lt", ...
  QString value;
};

struct PartyQuery {
  QString select = QStringLiteral("*");
  QList<PartyFilter> filters;
  QString order;  // "created_at.desc", "joined_at.desc.nullslast", ...
  std::optional<int> limit;
};

class PartyRest {
 public:
  static constexpr int kDefaultTimeoutMs = 15000;

  PartyRest(QUrl restUrl, QString anonKey, int timeoutMs = kDefaultTimeoutMs);
  ~PartyRest();

  QCoro::Task<QVariantList> select(QString table, PartyQuery query);
  // Inserts one row and returns it as the backend stored it.
  QCoro::Task<QVariantMap> insertReturning(QString table, QVariantMap row);
  QCoro::Task<void> insert(QString table, QVariantMap row);
  // Inserts, or merges into the row that has the same `onConflict` columns.
  QCoro::Task<void> upsert(QString table, QVariantMap row, QString onConflict);
  QCoro::Task<void> update(QString table, QVariantMap values, QList<PartyFilter> filters);
  QCoro::Task<void> remove(QString table, QList<PartyFilter> filters);

  static PartyFilter eq(const QString& column, const QString& value) {
    return {column, QStringLiteral("eq"), value};
  }

 private:
  struct Answer {
    int status = 0;
    QByteArray body;
  };
  QCoro::Task<Answer> send(QByteArray verb, QString table, QList<QPair<QString, QString>> params,
                           QList<QPair<QByteArray, QByteArray>> headers, QByteArray body);

  QUrl restUrl_;
  QByteArray anonKey_;
  int timeoutMs_;
  std::unique_ptr<QNetworkAccessManager> client_;
};

}  // namespace zeb
