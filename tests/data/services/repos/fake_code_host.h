// A repository tree and a search answer served from the loopback server,
// laid out as the code-hosting service's raw-file and API roots.
#pragma once

#include "data/services/github_service.h"
#include "support/http_test_server.h"

#include <QHash>
#include <QTcpServer>
#include <QTest>

namespace zeb::test {

class FakeCodeHost {
 public:
  FakeCodeHost() {
    QVERIFY(server.listen());
    server.setHandler([this](const HttpTestRequest& r) { return answer(r); });
  }

  // `file` is "owner/name/branch/path".
  void put(const QString& file, const QByteArray& body) { files.insert(file, body); }
  void putManifest(const QString& repo, const QString& branch, const QString& name,
                   const QByteArray& json) {
    put(repo + "/" + branch + "/" + name, json);
  }

  GithubService service() const { return GithubService(server.url("/raw"), server.url("/api")); }

  // Paths asked for under the raw root, with their method.
  QStringList rawRequests() const {
    QStringList out;
    for (const auto& r : server.requests())
      if (r.path.startsWith("/raw/"))
        out << QString::fromLatin1(r.method) + " " + QString::fromUtf8(r.path.mid(5));
    return out;
  }
  QList<HttpTestRequest> apiRequests() const {
    QList<HttpTestRequest> out;
    for (const auto& r : server.requests())
      if (r.path.startsWith("/api/")) out << r;
    return out;
  }

  HttpTestServer server;
  QHash<QString, QByteArray> files;
  HttpTestResponse search = HttpTestResponse::text("{\"items\":[]}", 200);

 private:
  HttpTestResponse answer(const HttpTestRequest& r) {
    const QByteArray path =
        r.path.left(r.path.indexOf('?') < 0 ? r.path.size() : r.path.indexOf('?'));
    if (path == "/api/search/repositories") return search;
    if (path.startsWith("/raw/")) {
      const QString file = QUrl::fromPercentEncoding(path.mid(5));
      if (files.contains(file)) return HttpTestResponse::text(files.value(file));
    }
    return HttpTestResponse::text("404: Not Found", 404);
  }
};

// "127.0.0.1:<port>" with nothing listening there: connections are refused.
inline QString refusingHost() {
  QTcpServer gone;
  if (!gone.listen(QHostAddress::LocalHost)) return {};
  return QStringLiteral("127.0.0.1:") + QString::number(gone.serverPort());
}

// The code host's roots on `host`, as FakeCodeHost lays them out.
inline GithubService codeHostAt(const QString& host) {
  const QString root = QStringLiteral("http://") + host;
  return GithubService(QUrl(root + QStringLiteral("/raw")), QUrl(root + QStringLiteral("/api")));
}

}  // namespace zeb::test
