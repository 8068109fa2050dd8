// A real PostgreSQL cluster in a private temporary folder and the party
// backend in front of it, both on free loopback ports, both ended by PID
// when the fixture goes (a failing test included).
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace zeb::test {

class PartyBackendFixture {
 public:
  PartyBackendFixture();
  ~PartyBackendFixture();
  PartyBackendFixture(const PartyBackendFixture&) = delete;
  PartyBackendFixture& operator=(const PartyBackendFixture&) = delete;

  bool ok() const { return error_.isEmpty(); }
  QString error() const { return error_; }

  // "http://127.0.0.1:<port>" and the key the backend accepts.
  QString url() const;
  QString anonKey() const { return anonKey_; }
  quint16 port() const { return port_; }
  qint64 backendPid() const;

  // Ends the backend (every websocket drops) and starts it again on the same port.
  bool restartBackend();

  // Runs SQL of the test's own through psql; the output, rows as "a|b" lines.
  QString sql(const QString& statement);
  // Empties the four tables.
  void reset();

 private:
  bool startPostgres();
  bool startBackend(quint16 port);
  void stopBackend();
  void stopPostgres();
  QStringList asPostgres(const QString& program, const QStringList& args) const;

  QTemporaryDir dir_;
  QString binDir_;
  bool root_ = false;
  quint16 pgPort_ = 0;
  quint16 port_ = 0;
  QString anonKey_;
  QString error_;
  std::unique_ptr<QProcess> postgres_;
  std::unique_ptr<QProcess> backend_;
};

}  // namespace zeb::test
