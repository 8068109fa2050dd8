/*
 * Runs SQL over one libpq connection and copies each result into Qt containers, so callers have no
 * PGresult to free. connect comes first, exec then uses its connection, and the destructor closes
 * it.
 */
#include "pg.h"

#include <vector>

namespace partybackend {

Pg::~Pg() {
  if (conn_) PQfinish(conn_);
}

bool Pg::connect(const QByteArray& conninfo, QString* error) {
  conn_ = PQconnectdb(conninfo.constData());
  // A failed attempt still yields a connection object, which holds the error text and is freed by
  // the destructor.
  if (PQstatus(conn_) != CONNECTION_OK) {
    if (error) *error = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
    return false;
  }
  return true;
}

PgResult Pg::exec(const QByteArray& sql, const QList<Param>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  // The pointers borrow from params, which outlives the call; a null pointer is how libpq takes
  // SQL NULL.
  for (const Param& p : params) values.push_back(p ? p->constData() : nullptr);
  PGresult* res = PQexecParams(conn_, sql.constData(), int(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0);
  PgResult out;
  const ExecStatusType st = PQresultStatus(res);
  out.ok = st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK;
  if (out.ok) {
    const int n = PQntuples(res);
    const int m = PQnfields(res);
    for (int r = 0; r < n; ++r) {
      QList<Param> row;
      for (int c = 0; c < m; ++c) {
        // PQgetvalue gives an empty string for NULL too, so only this flag tells them apart.
        if (PQgetisnull(res, r, c))
          row.append(std::nullopt);
        else
          row.append(QByteArray(PQgetvalue(res, r, c), PQgetlength(res, r, c)));
      }
      out.rows.append(row);
    }
  } else {
    auto field = [res](int code) { return QString::fromUtf8(PQresultErrorField(res, code)); };
    out.sqlState = QByteArray(PQresultErrorField(res, PG_DIAG_SQLSTATE));
    out.message = field(PG_DIAG_MESSAGE_PRIMARY);
    out.detail = field(PG_DIAG_MESSAGE_DETAIL);
    out.hint = field(PG_DIAG_MESSAGE_HINT);
    // Without a primary message, as when PQexecParams returned no result at all, the connection's
    // own error text is used.
    if (out.message.isEmpty()) out.message = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
  }
  PQclear(res);
  return out;
}

}  // namespace partybackend
