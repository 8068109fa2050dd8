/*
 * Brings up a throwaway PostgreSQL server, then the backend as a second child process, and stops
 * them in the reverse order. The constructor does the whole start-up and leaves at the first
 * failure with error_ set, so a test has to look at ok() before anything else. pgPort_ ties the
 * parts together: the server listens on it, and both the backend and the psql calls connect to it.
 * The port clients use is the one the backend prints on its first output line.
 */
#include "support/party_backend_fixture.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zeb::test {

namespace {

// Port 0 makes the system pick a free port. The listener closes on return so that postgres can
// bind the number; 0 means none was found.
quint16 freePort() {
  QTcpServer s;
  if (!s.listen(QHostAddress::LocalHost, 0)) return 0;
  return s.serverPort();
}

QString postgresBinDir() {
  QDir base(QStringLiteral("/usr/lib/postgresql"));
  QStringList versions = base.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  // Compares as numbers, highest first: by name, 9 would rank above 16. A folder whose name is not
  // a number counts as 0 and goes last.
  std::sort(versions.begin(), versions.end(),
            [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
  for (const QString& v : versions)
    if (QFile::exists(base.filePath(v + QStringLiteral("/bin/postgres"))))
      return base.filePath(v + QStringLiteral("/bin"));
  // The folder found here must hold initdb, pg_isready and psql too, since their paths are all
  // built from binDir_.
  const QString onPath = QStandardPaths::findExecutable(QStringLiteral("postgres"));
  return onPath.isEmpty() ? QString() : QFileInfo(onPath).absolutePath();
}

// Ends a child by its PID: `sig` first, SIGKILL when it does not go.
void endByPid(QProcess* p, int sig, int graceMs) {
  // A QProcess that is not running reports PID 0, and kill() with 0 would signal the test's own
  // process group.
  if (!p || p->state() == QProcess::NotRunning) return;
  ::kill(pid_t(p->processId()), sig);
  if (!p->waitForFinished(graceMs)) {
    ::kill(pid_t(p->processId()), SIGKILL);
    p->waitForFinished(3000);
  }
}

}  // namespace

PartyBackendFixture::PartyBackendFixture() {
  // PostgreSQL refuses to run as root, so under root the server programs are started as the
  // postgres user.
  root_ = ::geteuid() == 0;
  anonKey_ =
      QStringLiteral("test-anon-key-%1").arg(QRandomGenerator::system()->generate64(), 0, 16);
  binDir_ = postgresBinDir();
  if (binDir_.isEmpty()) {
    error_ = QStringLiteral("PostgreSQL is not installed");
    return;
  }
  if (!dir_.isValid()) {
    error_ = QStringLiteral("no temporary folder");
    return;
  }
  ::chmod(QFile::encodeName(dir_.path()).constData(), 0700);
  if (root_) {
    // initdb creates its data folder inside this one as the postgres user, which mode 0700 allows
    // only to the owner.
    const passwd* pg = ::getpwnam("postgres");
    if (!pg || ::chown(QFile::encodeName(dir_.path()).constData(), pg->pw_uid, pg->pw_gid) != 0) {
      error_ = QStringLiteral("cannot hand the folder to the postgres user");
      return;
    }
  }
  if (!startPostgres()) return;
  // The result is not needed here: a failure is already in error_, which ok() reads.
  startBackend(0);
}

PartyBackendFixture::~PartyBackendFixture() {
  stopBackend();
  stopPostgres();
}

// Gives the program first and its arguments after it, so callers start first() with mid(1). Under
// root the program becomes setpriv and the real one moves behind the "--".
QStringList PartyBackendFixture::asPostgres(const QString& program, const QStringList& args) const {
  QStringList cmd;
  // setpriv runs the program in its own process, so its PID is the server's.
  if (root_)
    cmd << QStringLiteral("setpriv") << QStringLiteral("--reuid") << QStringLiteral("postgres")
        << QStringLiteral("--regid") << QStringLiteral("postgres")
        << QStringLiteral("--init-groups") << QStringLiteral("--");
  cmd << binDir_ + u'/' + program << args;
  return cmd;
}

bool PartyBackendFixture::startPostgres() {
  const QString data = dir_.path() + QStringLiteral("/data");
  QProcess init;
  const QStringList initCmd = asPostgres(
      QStringLiteral("initdb"),
      {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("postgres"),
       QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
       QStringLiteral("--locale=C"), QStringLiteral("--no-sync")});
  init.start(initCmd.first(), initCmd.mid(1));
  // waitForFinished is also false when initdb could not be started at all, so the message may then
  // have no text after the colon.
  if (!init.waitForFinished(60000) || init.exitCode() != 0) {
    error_ =
        QStringLiteral("initdb failed: ") + QString::fromLocal8Bit(init.readAllStandardError());
    return false;
  }
  pgPort_ = freePort();
  postgres_ = std::make_unique<QProcess>();
  postgres_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The -k option keeps the Unix socket in the temporary folder, away from the system's default
  // place. The three settings turned off give up crash recovery for speed, which costs nothing for
  // a cluster that is thrown away.
  const QStringList cmd = asPostgres(
      QStringLiteral("postgres"),
      {QStringLiteral("-D"), data, QStringLiteral("-p"), QString::number(pgPort_),
       QStringLiteral("-k"), dir_.path(), QStringLiteral("-c"),
       QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"),
       QStringLiteral("fsync=off"), QStringLiteral("-c"), QStringLiteral("synchronous_commit=off"),
       QStringLiteral("-c"), QStringLiteral("full_page_writes=off"), QStringLiteral("-c"),
       QStringLiteral("log_min_messages=panic")});
  postgres_->start(cmd.first(), cmd.mid(1));
  if (!postgres_->waitForStarted(10000)) {
    error_ = QStringLiteral("postgres did not start");
    return false;
  }
  // A started process does not accept connections yet, so pg_isready is asked until it exits with
  // 0. The pauses alone add up to 200 x 50 ms, or 10 s.
  for (int i = 0; i < 200; ++i) {
    QProcess ready;
    ready.start(binDir_ + QStringLiteral("/pg_isready"),
                {QStringLiteral("-q"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                 QStringLiteral("-p"), QString::number(pgPort_), QStringLiteral("-U"),
                 QStringLiteral("postgres")});
    ready.waitForFinished(5000);
    if (ready.exitCode() == 0) return true;
    // A server that has already exited, for instance because its port was taken, ends the wait at
    // once.
    if (postgres_->state() == QProcess::NotRunning) break;
    QThread::msleep(50);
  }
  error_ = QStringLiteral("postgres is not accepting connections");
  return false;
}

// With port 0 the number comes from the backend's own report; restartBackend passes the old one to
// keep url() unchanged.
bool PartyBackendFixture::startBackend(quint16 port) {
  const QString program =
      qEnvironmentVariable("ZEB_PARTY_BACKEND", QStringLiteral(ZEB_PARTY_BACKEND_PATH));
  backend_ = std::make_unique<QProcess>();
  backend_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  backend_->start(
      program,
      {QStringLiteral("--db"),
       QStringLiteral("host=127.0.0.1 port=%1 user=postgres dbname=postgres").arg(pgPort_),
       QStringLiteral("--anon-key"), anonKey_, QStringLiteral("--port"), QString::number(port)});
  QByteArray out;
  // The line may arrive in pieces, so output is gathered up to the first newline. The 15 s limit
  // holds for each read, not for the whole loop.
  while (!out.contains('\n')) {
    if (!backend_->waitForReadyRead(15000)) {
      error_ = QStringLiteral("the party backend did not start");
      return false;
    }
    out += backend_->readAllStandardOutput();
  }
  const QByteArray line = out.left(out.indexOf('\n')).trimmed();
  if (!line.startsWith("PORT ")) {
    error_ =
        QStringLiteral("unexpected first line from the party backend: ") + QString::fromUtf8(line);
    return false;
  }
  // "PORT 40123" gives 40123, the text after the five characters of the prefix.
  port_ = quint16(line.mid(5).toUInt());
  return true;
}

void PartyBackendFixture::stopBackend() { endByPid(backend_.get(), SIGTERM, 5000); }

void PartyBackendFixture::stopPostgres() {
  // SIGINT is PostgreSQL's fast shutdown.
  endByPid(postgres_.get(), SIGINT, 15000);
}

bool PartyBackendFixture::restartBackend() {
  const quint16 port = port_;
  stopBackend();
  // The old process has ended by now and no longer holds the port. The database was not touched,
  // so rooms and members are still there.
  return startBackend(port);
}

QString PartyBackendFixture::url() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

qint64 PartyBackendFixture::backendPid() const { return backend_ ? backend_->processId() : 0; }

// The options strip headers, alignment and the user's psqlrc, so a single value comes back bare,
// such as "t" or "1". A failing statement only logs a warning; the caller gets whatever was
// printed, often an empty string.
QString PartyBackendFixture::sql(const QString& statement) {
  QProcess psql;
  psql.start(binDir_ + QStringLiteral("/psql"),
             {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
              QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
              QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
              QString::number(pgPort_), QStringLiteral("-U"), QStringLiteral("postgres"),
              QStringLiteral("-d"), QStringLiteral("postgres"), QStringLiteral("-c"), statement});
  psql.waitForFinished(30000);
  if (psql.exitCode() != 0) qWarning("psql: %s", psql.readAllStandardError().constData());
  return QString::fromUtf8(psql.readAllStandardOutput()).trimmed();
}

void PartyBackendFixture::reset() {
  // One statement for the four tables, since PostgreSQL refuses to truncate a table alone while
  // another one references it.
  sql(QStringLiteral("TRUNCATE party_messages, party_join_requests, party_members, party_rooms"));
}

}  // namespace zeb::test
