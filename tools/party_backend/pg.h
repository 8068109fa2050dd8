// A thin libpq connection: every statement runs with its values bound as
// text parameters, never pasted into the SQL.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <libpq-fe.h>

#include <optional>

namespace partybackend {

using Param = std::optional<QByteArray>;  // nothing is SQL NULL

struct PgResult {
  bool ok = false;
  QList<QList<Param>> rows;
  // Failure as PostgreSQL reports it.
  QByteArray sqlState;
  QString message;
  QString detail;
  QString hint;

  Param cell(int row = 0, int col = 0) const {
    if (row >= rows.size() || col >= rows[row].size()) return std::nullopt;
    return rows[row][col];
  }
};

class Pg {
 public:
  Pg() = default;
  ~Pg();
  Pg(const Pg&) = delete;
  Pg& operator=(const Pg&) = delete;

  bool connect(const QByteArray& conninfo, QString* error);
  PgResult exec(const QByteArray& sql, const QList<Param>& params = {});
  PGconn* handle() const { return conn_; }

 private:
  PGconn* conn_ = nullptr;
};

}  // namespace partybackend
