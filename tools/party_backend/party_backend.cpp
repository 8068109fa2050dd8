/*
 * Turns HTTP requests into SQL statements on db_, and turns database notifications arriving on
 * listen_ into websocket messages. start() has to succeed first: it applies the schema and fills
 * columns_, the list against which REST column names and realtime filters are checked. A REST
 * request passes from handleRequest() through rest() to one method per verb, which builds a
 * statement whose result is a JSON array text and lets rowsReply() shape the answer. A websocket
 * client enters clients_ in acceptSockets(), gains channels through join(), and then receives each
 * change that dispatch() matches to one of its bindings. The two sides meet in the database alone:
 * a REST write does not call dispatch() itself.
 */
#include "party_backend.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrlQuery>

#include <cstdio>
#include <functional>

namespace partybackend {

namespace {

// The one list of tables served: rest() refuses other names, start() loads columns for these, and
// join() takes subscriptions to these. A table added here must also be in the schema, or it will
// have no known columns.
const QStringList kTables = {QStringLiteral("party_rooms"), QStringLiteral("party_members"),
                             QStringLiteral("party_join_requests"),
                             QStringLiteral("party_messages")};
const QByteArray kObjectMime = "application/vnd.pgrst.object+json";

// A request header by name, in any case.
QByteArray header(const QHttpServerRequest& request, const char* name) {
  for (const auto& [key, value] : request.headers())
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  // A missing header and an empty one look the same to callers. If a name occurs twice, the first
  // one found counts.
  return {};
}

// Makes an SQL identifier: a"b becomes "a""b". It is for names only; values travel as statement
// parameters.
QByteArray quoted(const QString& ident) {
  QByteArray s = ident.toUtf8();
  s.replace('"', "\"\"");
  return '"' + s + '"';
}

// Builds the JSON error object that REST clients parse. All four keys are present in every error,
// and an empty detail or hint becomes null, not an empty string.
Reply error(int status, const QString& code, const QString& message, const QString& details = {},
            const QString& hint = {}) {
  QJsonObject o;
  o.insert(QStringLiteral("code"), code);
  o.insert(QStringLiteral("message"), message);
  o.insert(QStringLiteral("details"),
           details.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(details));
  o.insert(QStringLiteral("hint"),
           hint.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(hint));
  Reply r;
  r.status = status;
  r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
  return r;
}

Reply pgError(const PgResult& r) {
  const QByteArray& s = r.sqlState;
  int status = 500;
  // Unique (23505) and foreign key (23503) violations are conflicts. They must be tested before
  // the "23" prefix below, which would turn them into 400; a not-null violation, 23502, does end
  // there. An error without an SQLSTATE stays 500.
  if (s == "23505" || s == "23503")
    status = 409;
  else if (s.startsWith("22") || s.startsWith("23") || s.startsWith("42"))
    status = 400;
  return error(status, QString::fromLatin1(s), r.message, r.detail, r.hint);
}

// "return=representation, resolution=merge-duplicates" as a map.
QHash<QString, QString> preferences(const QHttpServerRequest& request) {
  QHash<QString, QString> out;
  for (const QByteArray& part : header(request, "prefer").split(',')) {
    const QByteArray t = part.trimmed();
    const int eq = t.indexOf('=');
    // A part with no "=" or with nothing before it is dropped, and a repeated name keeps its last
    // value. For "return=representation" eq is 6, giving "return" and "representation".
    if (eq > 0) out.insert(QString::fromUtf8(t.left(eq)), QString::fromUtf8(t.mid(eq + 1)));
  }
  return out;
}

bool wantsObject(const QHttpServerRequest& request) {
  // A substring test, so the type is also found in a list of several types or with parameters
  // after it.
  return header(request, "accept").contains(kObjectMime);
}

// Query keys that steer the request and are not filters. whereOf() skips them, so a column with
// one of these names could not be filtered on.
const QStringList kReserved = {QStringLiteral("select"),      QStringLiteral("order"),
                               QStringLiteral("limit"),       QStringLiteral("offset"),
                               QStringLiteral("on_conflict"), QStringLiteral("columns")};

}  // namespace

PartyBackend::PartyBackend(QByteArray conninfo, QByteArray anonKey, QObject* parent)
    : QAbstractHttpServer(parent), conninfo_(std::move(conninfo)), anonKey_(std::move(anonKey)) {
  connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &PartyBackend::acceptSockets);
}

// err must point to a string, as the failures below write to it. The order matters: the schema has
// to exist before its columns are read, and columns_ must be filled before requests come, because
// knownColumn() refuses every name until then.
bool PartyBackend::start(QString* err) {
  // The option is appended as text, so conninfo_ must be in the keyword=value form, not a URI.
  // With the session in UTC, timestamps with time zone come out in JSON with the same offset
  // whatever the server's own setting is.
  const QByteArray info = conninfo_ + " options='-c TimeZone=UTC'";
  if (!db_.connect(info, err) || !listen_.connect(info, err)) return false;
  QFile schema(QStringLiteral(":/party_backend/schema.sql"));
  if (!schema.open(QIODevice::ReadOnly)) {
    *err = QStringLiteral("schema missing");
    return false;
  }
  // The schema is our own text, run as one script.
  PGresult* res = PQexec(db_.handle(), schema.readAll().constData());
  // PQexec returns the result of the last statement, or of the first that fails. The script must
  // therefore end in a statement that returns no rows; a final SELECT would give PGRES_TUPLES_OK
  // and count as a failure here.
  const bool applied = PQresultStatus(res) == PGRES_COMMAND_OK;
  if (!applied) *err = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
  PQclear(res);
  if (!applied) return false;

  const PgResult cols = db_.exec(
      "SELECT table_name, column_name, udt_name FROM information_schema.columns "
      "WHERE table_schema = 'public' AND table_name = ANY($1::text[]) ORDER BY table_name, "
      "ordinal_position",
      {QByteArray("{" + kTables.join(u',').toUtf8() + "}")});
  if (!cols.ok) {
    *err = cols.message;
    return false;
  }
  // Sorted by ordinal_position, so each list in columns_ keeps the table's own column order, which
  // dispatch() passes on to clients.
  for (const auto& row : cols.rows)
    columns_[QString::fromUtf8(*row[0])].append(
        {QString::fromUtf8(*row[1]), QString::fromUtf8(*row[2])});

  // LISTEN belongs to the session, so it has to run on listen_, the connection whose socket is
  // watched below.
  const PgResult l = listen_.exec("LISTEN party_changes");
  if (!l.ok) {
    *err = l.message;
    return false;
  }
  // The notifier watches the descriptor that libpq has now. If listen_ were ever connected again,
  // the notifier would have to be made anew.
  notifier_ = std::make_unique<QSocketNotifier>(PQsocket(listen_.handle()), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &PartyBackend::onNotification);
  return true;
}

bool PartyBackend::knownColumn(const QString& table, const QString& column) const {
  // value() gives an empty list for a table that was not loaded, so the answer is then false and
  // no entry is added.
  for (const Column& c : columns_.value(table))
    if (c.name == column) return true;
  return false;
}

// The key may come in either header. The comparison is exact, including the capital B and the
// single space of "Bearer ".
bool PartyBackend::authorized(const QHttpServerRequest& request) const {
  if (header(request, "apikey") == anonKey_) return true;
  return header(request, "authorization") == "Bearer " + anonKey_;
}

bool PartyBackend::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  // Qt 6.4 hands an upgrade to its websocket server only when the request
  // counts as handled and nothing has been written on the socket.
  if (header(request, "upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
    return request.url().path() == QStringLiteral("/realtime/v1/websocket");
  // rest() finishes the whole reply, errors included, before anything is written, so the status
  // and the length are known when the headers go out.
  const Reply r = rest(request);
  QHttpServerResponder responder = makeResponder(request, socket);
  responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(r.status));
  responder.writeHeader("Content-Type", r.contentType);
  for (const auto& h : r.headers) responder.writeHeader(h.first, h.second);
  responder.writeHeader("Content-Length", QByteArray::number(r.body.size()));
  responder.writeBody(r.body);
  return true;
}

// Pure virtual in the base class, so it has to be defined. Unknown REST paths do not need it:
// rest() answers them with a 404.
void PartyBackend::missingHandler(const QHttpServerRequest&, QTcpSocket*) {}

Reply PartyBackend::rest(const QHttpServerRequest& request) {
  const QString path = request.url().path();
  if (!path.startsWith(QStringLiteral("/rest/v1/")))
    return error(404, QStringLiteral("PGRST000"), QStringLiteral("Not found"));
  if (!authorized(request))
    return error(401, QStringLiteral("PGRST301"), QStringLiteral("Invalid API key"));
  // "/rest/v1/" has 9 characters, so "/rest/v1/party_rooms" leaves "party_rooms". The rest of the
  // path must equal a table name exactly; a trailing slash gives a 404.
  const QString table = path.mid(9);
  if (!kTables.contains(table))
    return error(404, QStringLiteral("42P01"),
                 QStringLiteral("relation \"public.%1\" does not exist").arg(table));
  // These headers choose a database schema. The statements name public themselves, so another
  // schema is refused here and not silently ignored; an absent header means public.
  for (const char* h : {"accept-profile", "content-profile"}) {
    const QByteArray profile = header(request, h);
    if (!profile.isEmpty() && profile != "public")
      return error(406, QStringLiteral("PGRST106"),
                   QStringLiteral("The schema must be one of the following: public"));
  }
  using M = QHttpServerRequest::Method;
  switch (request.method()) {
    case M::Get:
      return select(table, request, false);
    case M::Head:
      return select(table, request, true);
    case M::Post:
      return insert(table, request);
    case M::Patch:
      return update(table, request);
    case M::Delete:
      return remove(table, request);
    default:
      return error(405, QStringLiteral("PGRST117"), QStringLiteral("Unsupported HTTP method"));
  }
}

namespace {

// The WHERE clause of the request's filters (column=operator.value), over
// the table alias x; values go to `params`.
struct Where {
  // Empty when there are no filters; otherwise it starts with a space and WHERE, so callers can
  // append it as it is.
  QByteArray sql;
  // When set, sql must not be used and the caller returns this reply.
  std::optional<Reply> failure;
};

}  // namespace

// Turns each filter into one condition and joins them with AND. "id=not.eq.5" becomes NOT (x."id"
// = $1) with "5" added to params. Placeholders are numbered from the size of params, so a caller
// may put its own values in first, as update() does with the body; values added later follow on.
static Where whereOf(const QUrlQuery& query, const QString& table, QList<Param>& params,
                     const std::function<bool(const QString&)>& known) {
  static const QHash<QString, QByteArray> ops = {
      {QStringLiteral("eq"), "="},      {QStringLiteral("neq"), "<>"},
      {QStringLiteral("gt"), ">"},      {QStringLiteral("gte"), ">="},
      {QStringLiteral("lt"), "<"},      {QStringLiteral("lte"), "<="},
      {QStringLiteral("like"), "LIKE"}, {QStringLiteral("ilike"), "ILIKE"}};
  Where w;
  QList<QByteArray> parts;
  // A key may occur more than once, which makes a range: n=gte.1 and n=lt.5 give two conditions on
  // n.
  for (const auto& [key, raw] : query.queryItems(QUrl::FullyDecoded)) {
    if (kReserved.contains(key)) continue;
    // Column names become part of the SQL text, so they have to be known columns before quoted()
    // is applied.
    if (!known(key)) {
      w.failure = error(400, QStringLiteral("42703"),
                        QStringLiteral("column %1.%2 does not exist").arg(table, key));
      return w;
    }
    QString expr = raw;
    bool negate = false;
    if (expr.startsWith(QStringLiteral("not."))) {
      negate = true;
      expr = expr.mid(4);
    }
    // Only the first dot separates, so a value may contain dots: "eq.1.5" is the operator "eq"
    // with the value "1.5".
    const int dot = expr.indexOf(u'.');
    const QString op = dot < 0 ? expr : expr.left(dot);
    const QString value = dot < 0 ? QString() : expr.mid(dot + 1);
    QByteArray cond;
    // The right side of IS is a keyword in SQL and cannot be a parameter. It is therefore taken
    // from a fixed list, and any other word is an error.
    if (op == QStringLiteral("is")) {
      static const QHash<QString, QByteArray> words = {{QStringLiteral("null"), "NULL"},
                                                       {QStringLiteral("true"), "TRUE"},
                                                       {QStringLiteral("false"), "FALSE"},
                                                       {QStringLiteral("unknown"), "UNKNOWN"}};
      if (!words.contains(value.toLower())) {
        w.failure = error(400, QStringLiteral("PGRST100"),
                          QStringLiteral("failed to parse filter (%1)").arg(raw));
        return w;
      }
      cond = "x." + quoted(key) + " IS " + words.value(value.toLower());
    } else if (ops.contains(op) && dot >= 0) {
      QString v = value;
      // The star is the wildcard in the URL, where a percent sign would need escaping: "ab*" is
      // matched as "ab%".
      if (op.endsWith(QStringLiteral("like"))) v.replace(u'*', u'%');
      params.append(v.toUtf8());
      cond = "x." + quoted(key) + ' ' + ops.value(op) + " $" + QByteArray::number(params.size());
    } else {
      w.failure = error(400, QStringLiteral("PGRST100"),
                        QStringLiteral("failed to parse filter (%1)").arg(raw));
      return w;
    }
    // SQL's three-valued logic holds here: for a NULL cell NOT (x = 5) is NULL, so that row is
    // left out as well.
    parts.append(negate ? "NOT (" + cond + ")" : cond);
  }
  if (!parts.isEmpty()) w.sql = " WHERE " + parts.join(" AND ");
  return w;
}

// Assembles the statement from column list, filters, order and page. Each part is checked before
// it is added, and the first bad one ends the request with a 400 before the database is asked.
Reply PartyBackend::select(const QString& table, const QHttpServerRequest& request, bool head) {
  const QUrlQuery query = request.query();
  auto known = [this, &table](const QString& c) { return knownColumn(table, c); };
  QByteArray cols = "x.*";
  const QString sel = query.queryItemValue(QStringLiteral("select"), QUrl::FullyDecoded).trimmed();
  if (!sel.isEmpty() && sel != QStringLiteral("*")) {
    QList<QByteArray> list;
    for (QString c : sel.split(u',')) {
      c = c.trimmed();
      if (c.startsWith(u'"') && c.endsWith(u'"') && c.size() >= 2) c = c.mid(1, c.size() - 2);
      // Plain column names are all that is understood. A cast or alias such as "id::text" is
      // looked up whole and refused as an unknown column.
      if (!known(c))
        return error(400, QStringLiteral("42703"),
                     QStringLiteral("column %1.%2 does not exist").arg(table, c));
      list.append("x." + quoted(c));
    }
    cols = list.join(", ");
  }
  QList<Param> params;
  const Where w = whereOf(query, table, params, known);
  if (w.failure) return *w.failure;
  QByteArray order;
  const QString ord = query.queryItemValue(QStringLiteral("order"), QUrl::FullyDecoded);
  if (!ord.isEmpty()) {
    QList<QByteArray> terms;
    for (const QString& term : ord.split(u',')) {
      // The column comes first and the modifiers follow: "created_at.desc.nullslast" becomes
      // x."created_at" DESC NULLS LAST. They are added in the order given, so a direction after a
      // nulls word is left for PostgreSQL to reject.
      const QStringList bits = term.trimmed().split(u'.');
      if (!known(bits.value(0)))
        return error(400, QStringLiteral("42703"),
                     QStringLiteral("column %1.%2 does not exist").arg(table, bits.value(0)));
      QByteArray t = "x." + quoted(bits[0]);
      for (int i = 1; i < bits.size(); ++i) {
        static const QHash<QString, QByteArray> words = {
            {QStringLiteral("asc"), " ASC"},
            {QStringLiteral("desc"), " DESC"},
            {QStringLiteral("nullsfirst"), " NULLS FIRST"},
            {QStringLiteral("nullslast"), " NULLS LAST"}};
        if (!words.contains(bits[i]))
          return error(400, QStringLiteral("PGRST100"),
                       QStringLiteral("failed to parse order (%1)").arg(ord));
        t += words.value(bits[i]);
      }
      terms.append(t);
    }
    order = " ORDER BY " + terms.join(", ");
  }
  QByteArray page;
  // This must come after whereOf(), as the placeholders continue its numbering. With one filter,
  // limit=10 and offset=20 become LIMIT $2::bigint OFFSET $3::bigint, whatever their order in the
  // URL.
  for (const char* word : {"limit", "offset"}) {
    const QString v = query.queryItemValue(QString::fromLatin1(word), QUrl::FullyDecoded);
    if (v.isEmpty()) continue;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (!ok || n < 0)
      return error(400, QStringLiteral("PGRST100"),
                   QStringLiteral("failed to parse %1 (%2)").arg(QString::fromLatin1(word), v));
    params.append(QByteArray::number(n));
    page +=
        ' ' + QByteArray(word).toUpper() + " $" + QByteArray::number(params.size()) + "::bigint";
  }
  const QByteArray from = " FROM public." + quoted(table) + " AS x";
  // Order and page are applied in the inner query, so json_agg collects just the page and count(*)
  // is the page's row count. json_agg over no rows is NULL, hence the coalesce to an empty array.
  const PgResult r =
      db_.exec("SELECT coalesce(json_agg(t), '[]'::json)::text, count(*) FROM (SELECT " + cols +
                   from + w.sql + order + page + ") t",
               params);
  if (!r.ok) return pgError(r);
  Reply reply = rowsReply(r, request, 200, true);
  // Here a status other than 200 is the 406 for a single object that did not match one row.
  if (reply.status != 200) return reply;
  const qint64 n = r.cell(0, 1)->toLongLong();
  QByteArray total = "*";
  if (preferences(request).value(QStringLiteral("count")) == QStringLiteral("exact")) {
    // The total ignores limit and offset, so the clause is built again with a list of its own:
    // params also holds the page values, for which this statement has no placeholders. The same
    // filters passed above, so failure needs no second test.
    QList<Param> countParams;
    const Where cw = whereOf(query, table, countParams, known);
    const PgResult c = db_.exec("SELECT count(*)" + from + cw.sql, countParams);
    if (!c.ok) return pgError(c);
    total = *c.cell();
  }
  reply.headers.append(
      {"Content-Range", (n ? "0-" + QByteArray::number(n - 1) : QByteArray("*")) + '/' + total});
  // HEAD runs the same queries as GET and drops the body at the end, so status and Content-Range
  // agree between the two.
  if (head) reply.body.clear();
  return reply;
}

Reply PartyBackend::rowsReply(const PgResult& r, const QHttpServerRequest& request, int okStatus,
                              bool representation) {
  Reply reply;
  reply.status = okStatus;
  // The first cell holds all rows as one JSON array text; each statement that leads here is
  // written to return that.
  const QByteArray rows = r.cell().value_or("[]");
  if (!representation) {
    // Without a representation the body stays empty: an insert keeps its 201, and an update or
    // delete answers 204 in place of 200.
    reply.status = okStatus == 201 ? 201 : 204;
    return reply;
  }
  if (wantsObject(request)) {
    // Parsed only to count the rows; the text sent is cut from rows below.
    const QJsonArray list = QJsonDocument::fromJson(rows).array();
    if (list.size() != 1)
      return error(406, QStringLiteral("PGRST116"),
                   QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                   QStringLiteral("The result contains %1 rows").arg(list.size()));
    // The one row, cut from the database's own text so numbers stay exact.
    const qsizetype open = rows.indexOf('[');
    // The last bracket, not the next one, closes the list, since a row may hold arrays itself.
    // [{"id":1}] leaves {"id":1}.
    const qsizetype close = rows.lastIndexOf(']');
    reply.body = rows.mid(open + 1, close - open - 1).trimmed();
    reply.contentType = kObjectMime + "; charset=utf-8";
    return reply;
  }
  reply.body = rows;
  return reply;
}

namespace {

// The body's rows as a JSON array text and the union of their keys.
bool bodyRows(const QByteArray& body, QByteArray* array, QStringList* keys) {
  // Accepts one object or an array of objects and fails on anything else. The array text is the
  // body as received, not written out again from Qt's values, so long numbers keep their digits on
  // the way to the database.
  QJsonParseError pe;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &pe);
  if (pe.error != QJsonParseError::NoError) return false;
  QJsonArray rows;
  if (doc.isObject()) {
    rows.append(doc.object());
    *array = '[' + body + ']';
  } else if (doc.isArray()) {
    rows = doc.array();
    *array = body;
  } else {
    return false;
  }
  for (const QJsonValue& v : rows) {
    // keys may already hold names from earlier rows when this fails, so callers must not use it
    // after a false result.
    if (!v.isObject()) return false;
    for (const QString& k : v.toObject().keys())
      if (!keys->contains(k)) keys->append(k);
  }
  return true;
}

}  // namespace

Reply PartyBackend::insert(const QString& table, const QHttpServerRequest& request) {
  QByteArray rows;
  QStringList keys;
  if (!bodyRows(request.body(), &rows, &keys))
    return error(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
  const QUrlQuery query = request.query();
  // The columns parameter replaces the keys found in the body. Body keys it leaves out are then
  // ignored, and a listed column that a row lacks is inserted as NULL.
  const QString only = query.queryItemValue(QStringLiteral("columns"), QUrl::FullyDecoded);
  if (!only.isEmpty()) {
    keys.clear();
    for (QString c : only.split(u',')) {
      c = c.trimmed();
      if (c.startsWith(u'"') && c.endsWith(u'"') && c.size() >= 2) c = c.mid(1, c.size() - 2);
      keys.append(c);
    }
  }
  QList<QByteArray> cols;
  // One column list serves all rows. For [{"a":1},{"a":2,"b":3}] it is a and b, and the first row
  // gets NULL for b, not the default. A column named in no row stays out of the statement, so its
  // default applies.
  for (const QString& k : keys) {
    if (!knownColumn(table, k))
      return error(400, QStringLiteral("PGRST204"),
                   QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                       .arg(k, table));
    cols.append(quoted(k));
  }
  // An empty object or empty array ends here, as INSERT needs a column list. An empty array with a
  // columns parameter goes on and inserts nothing.
  if (cols.isEmpty())
    return error(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
  const auto prefer = preferences(request);
  QByteArray conflict;
  const QString resolution = prefer.value(QStringLiteral("resolution"));
  // Without a resolution there is no ON CONFLICT clause, and a duplicate key comes back through
  // pgError() as a 409.
  if (!resolution.isEmpty()) {
    QString target = query.queryItemValue(QStringLiteral("on_conflict"), QUrl::FullyDecoded);
    // The target has to match a unique index or constraint, which PostgreSQL checks; "id" is
    // assumed when none is named.
    if (target.isEmpty()) target = QStringLiteral("id");
    QList<QByteArray> targetCols;
    for (const QString& c : target.split(u',')) {
      if (!knownColumn(table, c.trimmed()))
        return error(400, QStringLiteral("42703"),
                     QStringLiteral("column %1.%2 does not exist").arg(table, c));
      targetCols.append(quoted(c.trimmed()));
    }
    conflict = " ON CONFLICT (" + targetCols.join(", ") + ')';
    if (resolution == QStringLiteral("merge-duplicates")) {
      QList<QByteArray> sets;
      // EXCLUDED is the row that could not be inserted, so an existing row takes the sent columns
      // and keeps its others.
      for (const QByteArray& c : cols) sets.append(c + " = EXCLUDED." + c);
      conflict += " DO UPDATE SET " + sets.join(", ");
    } else if (resolution == QStringLiteral("ignore-duplicates")) {
      // Skipped rows do not appear in RETURNING, so a representation may have fewer rows than were
      // sent.
      conflict += " DO NOTHING";
    } else {
      return error(400, QStringLiteral("PGRST100"),
                   QStringLiteral("Unknown resolution %1").arg(resolution));
    }
  }
  const QByteArray colList = cols.join(", ");
  // colList stands in both the INSERT and the SELECT, which keeps values and columns in step.
  // json_populate_recordset converts each JSON field to the column's own type, so no types are
  // handled here.
  const QByteArray sql = "WITH r AS (INSERT INTO public." + quoted(table) + " AS x (" + colList +
                         ") SELECT " + colList + " FROM json_populate_recordset(NULL::public." +
                         quoted(table) + ", $1::json)" + conflict +
                         " RETURNING x.*) SELECT coalesce(json_agg(r), '[]'::json)::text FROM r";
  const PgResult r = db_.exec(sql, {rows});
  if (!r.ok) return pgError(r);
  return rowsReply(r, request, 201,
                   prefer.value(QStringLiteral("return")) == QStringLiteral("representation"));
}

Reply PartyBackend::update(const QString& table, const QHttpServerRequest& request) {
  QByteArray rows;
  QStringList keys;
  const QByteArray body = request.body();
  // bodyRows() also accepts an array, but an update has one set of new values, so the body itself
  // must be an object.
  if (!bodyRows(body, &rows, &keys) || !QJsonDocument::fromJson(body).isObject())
    return error(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
  QList<QByteArray> sets;
  for (const QString& k : keys) {
    if (!knownColumn(table, k))
      return error(400, QStringLiteral("PGRST204"),
                   QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                       .arg(k, table));
    sets.append(quoted(k) + " = v." + quoted(k));
  }
  const bool representation =
      preferences(request).value(QStringLiteral("return")) == QStringLiteral("representation");
  // SET cannot be empty, so an empty object is answered as an update that touched no row, without
  // asking the database.
  if (sets.isEmpty()) {
    Reply r;
    r.status = representation ? 200 : 204;
    if (representation) r.body = "[]";
    return r;
  }
  // The body is $1, so the first filter is $2. A body {"name":"A"} with id=eq.7 gives SET "name" =
  // v."name" and WHERE x."id" = $2.
  QList<Param> params{body};
  const Where w = whereOf(request.query(), table, params,
                          [this, &table](const QString& c) { return knownColumn(table, c); });
  if (w.failure) return *w.failure;
  // v is the body read as one row of the table's type. Both x and v have every column, so the
  // filters need their x prefix to be unambiguous. Only keys in the body are set, and a JSON null
  // sets NULL.
  const QByteArray sql = "WITH r AS (UPDATE public." + quoted(table) + " AS x SET " +
                         sets.join(", ") + " FROM json_populate_record(NULL::public." +
                         quoted(table) + ", $1::json) v" + w.sql +
                         " RETURNING x.*) SELECT coalesce(json_agg(r), '[]'::json)::text FROM r";
  const PgResult r = db_.exec(sql, params);
  if (!r.ok) return pgError(r);
  return rowsReply(r, request, 200, representation);
}

Reply PartyBackend::remove(const QString& table, const QHttpServerRequest& request) {
  QList<Param> params;
  // No value comes before the filters, so they start at $1. Without filters the clause is empty
  // and the statement covers the whole table; update() behaves the same way.
  const Where w = whereOf(request.query(), table, params,
                          [this, &table](const QString& c) { return knownColumn(table, c); });
  if (w.failure) return *w.failure;
  const QByteArray sql = "WITH r AS (DELETE FROM public." + quoted(table) + " AS x" + w.sql +
                         " RETURNING x.*) SELECT coalesce(json_agg(r), '[]'::json)::text FROM r";
  const PgResult r = db_.exec(sql, params);
  if (!r.ok) return pgError(r);
  return rowsReply(
      r, request, 200,
      preferences(request).value(QStringLiteral("return")) == QStringLiteral("representation"));
}

// Realtime: the Phoenix channel protocol (JSON messages with topic, event,
// payload, ref and join_ref) as the hosted realtime service speaks it.

void PartyBackend::acceptSockets() {
  // One signal may stand for several waiting connections, so the queue is emptied each time.
  while (hasPendingWebSocketConnections()) {
    QWebSocket* ws = nextPendingWebSocketConnection().release();
    // release() gave up the smart pointer's ownership. The parent takes it over and deletes a
    // socket that is still open when the server goes away.
    ws->setParent(this);
    const QUrl url = ws->requestUrl();
    const QUrlQuery q(url);
    // A websocket client gives its key in the URL's query, not in the headers that authorized()
    // reads.
    if (url.path() != QStringLiteral("/realtime/v1/websocket") ||
        q.queryItemValue(QStringLiteral("apikey"), QUrl::FullyDecoded).toUtf8() != anonKey_) {
      std::fprintf(stderr, "party_backend: websocket refused (%s)\n", qPrintable(url.path()));
      ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unauthorized"));
      // A refused socket has not entered clients_ and has no handlers yet, so nothing else refers
      // to it.
      ws->deleteLater();
      continue;
    }
    clients_.insert(ws, Client{ws, {}});
    connect(ws, &QWebSocket::textMessageReceived, this,
            [this, ws](const QString& text) { onSocketMessage(ws, text); });
    connect(ws, &QWebSocket::disconnected, this, [this, ws]() {
      // The entry goes before the socket does, so dispatch() cannot reach a deleted one.
      // deleteLater() is needed because this runs inside a signal of that same socket.
      clients_.remove(ws);
      ws->deleteLater();
    });
  }
}

// ref repeats the client's number in an answer and is null in messages the server starts. joinRef
// tells the client which join of the topic a message belongs to.
void PartyBackend::send(QWebSocket* socket, const QString& topic, const QString& event,
                        const QJsonObject& payload, const QJsonValue& ref,
                        const QJsonValue& joinRef) {
  QJsonObject m;
  m.insert(QStringLiteral("topic"), topic);
  m.insert(QStringLiteral("event"), event);
  m.insert(QStringLiteral("payload"), payload);
  m.insert(QStringLiteral("ref"), ref);
  m.insert(QStringLiteral("join_ref"), joinRef);
  socket->sendTextMessage(QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact)));
}

void PartyBackend::onSocketMessage(QWebSocket* socket, const QString& text) {
  auto it = clients_.find(socket);
  if (it == clients_.end()) return;
  // Text that is not a JSON object gives an empty one. Its event is then empty and its ref
  // undefined, so the message falls through all branches without an answer.
  const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
  const QString topic = m.value(QStringLiteral("topic")).toString();
  const QString event = m.value(QStringLiteral("event")).toString();
  const QJsonValue ref = m.value(QStringLiteral("ref"));
  const QJsonValue joinRef = m.value(QStringLiteral("join_ref"));
  auto reply = [&](const QString& status, const QJsonObject& response) {
    QJsonObject p;
    p.insert(QStringLiteral("status"), status);
    p.insert(QStringLiteral("response"), response);
    send(socket, topic, QStringLiteral("phx_reply"), p, ref, joinRef);
  };
  if (event == QStringLiteral("heartbeat")) {
    reply(QStringLiteral("ok"), {});
  } else if (event == QStringLiteral("phx_join")) {
    QJsonObject response =
        join(*it, topic, ref.toString(), m.value(QStringLiteral("payload")).toObject());
    // join() reports a refusal by the key "reason"; its successful response has only
    // "postgres_changes".
    const bool ok = !response.contains(QStringLiteral("reason"));
    reply(ok ? QStringLiteral("ok") : QStringLiteral("error"), response);
    if (ok) {
      QJsonObject sys;
      // The part after the first colon: "realtime:room1" gives "room1". Without a colon indexOf is
      // -1, so mid(0) keeps the whole topic.
      sys.insert(QStringLiteral("channel"), topic.mid(topic.indexOf(u':') + 1));
      sys.insert(QStringLiteral("extension"), QStringLiteral("postgres_changes"));
      sys.insert(QStringLiteral("message"), QStringLiteral("Subscribed to PostgreSQL"));
      sys.insert(QStringLiteral("status"), QStringLiteral("ok"));
      send(socket, topic, QStringLiteral("system"), sys, QJsonValue::Null, joinRef);
    }
  } else if (event == QStringLiteral("phx_leave")) {
    it->channels.remove(topic);
    reply(QStringLiteral("ok"), {});
  } else if (!ref.isNull() && !ref.isUndefined()) {
    // Other events change nothing here, but a client that sent a ref waits for its answer.
    reply(QStringLiteral("ok"), {});
  }
}

QJsonObject PartyBackend::join(Client& client, const QString& topic, const QString& ref,
                               const QJsonObject& payload) {
  // The channel is built aside and stored only after every binding has passed. A refused join thus
  // leaves an earlier channel of the same topic as it was, and a successful one replaces it.
  Channel ch;
  ch.joinRef = ref;
  QJsonArray echoed;
  const QJsonArray changes = payload.value(QStringLiteral("config"))
                                 .toObject()
                                 .value(QStringLiteral("postgres_changes"))
                                 .toArray();
  auto refuse = [](const QString& why) {
    QJsonObject o;
    o.insert(QStringLiteral("reason"), why);
    return o;
  };
  for (const QJsonValue& v : changes) {
    const QJsonObject c = v.toObject();
    Binding b;
    b.event = c.value(QStringLiteral("event")).toString().toUpper();
    b.table = c.value(QStringLiteral("table")).toString();
    if (c.value(QStringLiteral("schema")).toString() != QStringLiteral("public") ||
        !kTables.contains(b.table))
      return refuse(QStringLiteral("Unable to subscribe to changes with given parameters"));
    if (!QStringList{QStringLiteral("*"), QStringLiteral("INSERT"), QStringLiteral("UPDATE"),
                     QStringLiteral("DELETE")}
             .contains(b.event))
      return refuse(QStringLiteral("Invalid event %1").arg(b.event));
    if (c.contains(QStringLiteral("filter"))) {
      const QString f = c.value(QStringLiteral("filter")).toString();
      // Equality is the only filter understood. In "room_id=eq.42" eq is 7, so the column is
      // "room_id" and the value starts at 11: "42". The test for eq <= 0 refuses both a missing
      // operator and an empty column name.
      const int eq = f.indexOf(QStringLiteral("=eq."));
      if (eq <= 0 || !knownColumn(b.table, f.left(eq)))
        return refuse(QStringLiteral("Invalid filter %1").arg(f));
      b.filterColumn = f.left(eq);
      b.filterValue = f.mid(eq + 4);
    }
    // Ids are unique over all clients for the life of the server. A refused join may use some up,
    // and they are not given out again.
    b.id = nextBindingId_++;
    b.echo = c;
    // The client gets its own request back with the id added, in the order sent, so it can tie the
    // ids in later changes to its subscriptions.
    b.echo.insert(QStringLiteral("id"), b.id);
    echoed.append(b.echo);
    ch.bindings.append(b);
  }
  client.channels.insert(topic, ch);
  QJsonObject response;
  response.insert(QStringLiteral("postgres_changes"), echoed);
  return response;
}

void PartyBackend::onNotification() {
  // Moves what has arrived from the socket into libpq, without which PQnotifies() would find
  // nothing new. One read may bring several notifications, and the notifier need not fire again
  // for them, so the loop runs until none is left.
  PQconsumeInput(listen_.handle());
  while (PGnotify* n = PQnotifies(listen_.handle())) {
    QJsonObject change = QJsonDocument::fromJson(QByteArray(n->extra)).object();
    // libpq hands over ownership of n. The payload has been parsed into change by now, so n can
    // go.
    PQfreemem(n);
    // PostgreSQL limits the size of a notification's payload. A parked change sends only a row id,
    // and the full change waits in a table; DELETE with RETURNING fetches it and clears it away in
    // one statement.
    if (const QJsonValue parked = change.value(QStringLiteral("parked")); !parked.isUndefined()) {
      const PgResult r = db_.exec("DELETE FROM party_parked_changes WHERE id = $1 RETURNING change",
                                  {QByteArray::number(parked.toInteger())});
      if (!r.ok || !r.cell()) {
        std::fprintf(stderr, "party_backend: parked change %lld lost: %s\n",
                     qint64(parked.toInteger()), qPrintable(r.message));
        // A change that cannot be fetched is reported and skipped, so the notifications behind it
        // are still delivered.
        continue;
      }
      change = QJsonDocument::fromJson(*r.cell()).object();
    }
    dispatch(change);
  }
}

namespace {

// Gives a JSON value the text form in which a filter value arrives: true becomes "true" and 42
// becomes "42", with no decimal point. Null, arrays and objects give an empty string.
QString cellText(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  if (v.isDouble()) return QString::number(v.toDouble(), 'g', 17);
  return {};
}

}  // namespace

void PartyBackend::dispatch(const QJsonObject& change) {
  const QString table = change.value(QStringLiteral("table")).toString();
  const QString type = change.value(QStringLiteral("type")).toString();
  // The row that filters are tested against. A deleted row exists only as old_record; for an
  // update it is the new row, so one that has just left a filter's value is not reported to that
  // binding.
  const QJsonObject row = change
                              .value(type == QStringLiteral("DELETE") ? QStringLiteral("old_record")
                                                                      : QStringLiteral("record"))
                              .toObject();
  QJsonArray columns;
  for (const Column& c : columns_.value(table)) {
    QJsonObject o;
    o.insert(QStringLiteral("name"), c.name);
    o.insert(QStringLiteral("type"), c.type);
    columns.append(o);
  }
  QJsonObject data;
  data.insert(QStringLiteral("schema"), QStringLiteral("public"));
  data.insert(QStringLiteral("table"), table);
  data.insert(QStringLiteral("type"), type);
  data.insert(QStringLiteral("commit_timestamp"), change.value(QStringLiteral("commit_timestamp")));
  data.insert(QStringLiteral("columns"), columns);
  data.insert(QStringLiteral("errors"), QJsonValue::Null);
  // An insert carries record, a delete old_record, and an update both.
  if (type != QStringLiteral("DELETE"))
    data.insert(QStringLiteral("record"), change.value(QStringLiteral("record")));
  if (type != QStringLiteral("INSERT"))
    data.insert(QStringLiteral("old_record"), change.value(QStringLiteral("old_record")));
  for (const Client& client : std::as_const(clients_)) {
    for (auto ch = client.channels.cbegin(); ch != client.channels.cend(); ++ch) {
      // A channel gets one message per change, however many of its bindings match. If binding 3
      // listens for "*" and binding 5 for "UPDATE" on the same table, an update is sent once with
      // ids [3,5].
      QJsonArray ids;
      for (const Binding& b : ch->bindings) {
        if (b.table != table || (b.event != QStringLiteral("*") && b.event != type)) continue;
        if (!b.filterColumn.isEmpty() && cellText(row.value(b.filterColumn)) != b.filterValue)
          continue;
        ids.append(b.id);
      }
      // No match means no message, which is also the case for a channel joined without any
      // bindings.
      if (ids.isEmpty()) continue;
      QJsonObject payload;
      payload.insert(QStringLiteral("data"), data);
      payload.insert(QStringLiteral("ids"), ids);
      send(client.socket, ch.key(), QStringLiteral("postgres_changes"), payload, QJsonValue::Null,
           ch->joinRef);
    }
  }
}

}  // namespace partybackend
