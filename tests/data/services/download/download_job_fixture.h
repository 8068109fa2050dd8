// What the transfer jobs' tests share: files of known bytes and a loopback
// server over a folder.
#pragma once

#include "support/http_test_server.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <memory>

namespace zeb::test {

inline QByteArray randomBytes(qsizetype n, quint32 seed) {
  QByteArray b(n, Qt::Uninitialized);
  QRandomGenerator g(seed);
  for (char& c : b) c = char(g.bounded(256));
  return b;
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A server listening over `root`; null when it does not listen.
inline std::unique_ptr<HttpTestServer> folderServer(const QString& root) {
  auto server = std::make_unique<HttpTestServer>();
  server->serveFolder(root);
  if (!server->listen()) return nullptr;
  return server;
}

}  // namespace zeb::test
