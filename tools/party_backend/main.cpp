// party_backend --db "<libpq conninfo>" --anon-key <key> [--port N]
// Serves on 127.0.0.1 (port 0: any free one) and prints "PORT <n>" once it
// listens, so whoever started it knows where to connect.
#include "party_backend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <cstdio>

// Starts the backend from the command line, puts a local TCP listener in front of it and stays in
// the event loop. Missing options end it with 2, a backend or port that cannot start with 1. The
// port line is printed only after the listener is bound to the backend.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser args;
  args.addOption({QStringLiteral("db"), QStringLiteral("libpq connection string"),
                  QStringLiteral("conninfo")});
  args.addOption({QStringLiteral("anon-key"), QStringLiteral("the project's anonymous key"),
                  QStringLiteral("key")});
  args.addOption({QStringLiteral("port"), QStringLiteral("port on 127.0.0.1"),
                  QStringLiteral("port"), QStringLiteral("0")});
  args.process(app);
  if (!args.isSet(QStringLiteral("db")) || !args.isSet(QStringLiteral("anon-key"))) {
    std::fprintf(stderr, "party_backend: --db and --anon-key are required\n");
    return 2;
  }
  partybackend::PartyBackend backend(args.value(QStringLiteral("db")).toUtf8(),
                                     args.value(QStringLiteral("anon-key")).toUtf8());
  QString error;
  if (!backend.start(&error)) {
    std::fprintf(stderr, "party_backend: %s\n", qPrintable(error));
    return 1;
  }
  // Owned by the backend, which is destroyed before app when main returns.
  auto* tcp = new QTcpServer(&backend);
  if (!tcp->listen(QHostAddress::LocalHost, quint16(args.value(QStringLiteral("port")).toUInt()))) {
    std::fprintf(stderr, "party_backend: %s\n", qPrintable(tcp->errorString()));
    return 1;
  }
  backend.bind(tcp);
  std::printf("PORT %u\n", unsigned(tcp->serverPort()));
  // Piped output is buffered and exec() blocks, so without the flush the starting process could
  // wait for the port forever.
  std::fflush(stdout);
  return app.exec();
}
