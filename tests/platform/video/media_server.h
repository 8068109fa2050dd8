// A small static file server for the video tests: serves a folder over HTTP
// (or HTTPS with a given certificate) on 127.0.0.1, answers byte ranges,
// records every request with its headers, and has a few special paths:
// redirects added with addRedirect and "/hang", which never answers.
#pragma once

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

namespace zeb::test {

// Answers HTTP requests from files on disk so that tests can steer and inspect what a player
// fetches. Each connection collects bytes until a header block is complete, then answer records
// the request and picks a redirect, an error, a whole file or a byte range, and reply sends it and
// closes. It all runs on signals, so the server's thread needs a running event loop. Call useTls
// before start, since m_tls decides both the socket type of new connections and the scheme in url.
class MediaServer : public QTcpServer {
 public:
  struct Request {
    QString path;
    QMap<QString, QString> headers;  // names lower-cased
  };

  explicit MediaServer(const QString& root, QObject* parent = nullptr) : QTcpServer(parent), m_root(root) {}

  // Serves HTTPS with this certificate and key (PEM files).
  bool useTls(const QString& certFile, const QString& keyFile) {
    QFile c(certFile), k(keyFile);
    if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly)) return false;
    m_cert = QSslCertificate(c.readAll(), QSsl::Pem);
    m_key = QSslKey(k.readAll(), QSsl::Rsa, QSsl::Pem);
    // A key that is not RSA in PEM form loads as null, so this gives false and the server goes on
    // speaking plain HTTP.
    m_tls = !m_cert.isNull() && !m_key.isNull();
    return m_tls;
  }

  // Port 0 lets the system choose a free port, so url is right only once this has succeeded.
  bool start() { return listen(QHostAddress::LocalHost, 0); }

  QString url(const QString& path) const {
    // The path is given without a leading slash. It is filled in last, so an escape such as %20 in
    // it is not taken for a place marker.
    return QStringLiteral("%1://127.0.0.1:%2/%3")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(serverPort())
        .arg(path);
  }

  // The key has no leading slash, because answer strips it before the lookup: "/old.mp4" is found
  // as "old.mp4". A redirect wins over a file of the same name.
  void addRedirect(const QString& path, const QString& location) { m_redirects.insert(path, location); }

  QList<Request> requests() const { return m_requests; }
  // Compares the decoded path with its query still on, so "main.mp4" does not find
  // "/main.mp4?x=1".
  QList<Request> requestsFor(const QString& pathSuffix) const {
    QList<Request> out;
    for (const Request& r : m_requests)
      if (r.path.endsWith(pathSuffix)) out << r;
    return out;
  }
  void clearRequests() { m_requests.clear(); }
  int tlsErrors() const { return m_tlsErrors; }

 protected:
  void incomingConnection(qintptr descriptor) override {
    QTcpSocket* socket = nullptr;
    if (m_tls) {
      auto* ssl = new QSslSocket(this);
      if (!ssl->setSocketDescriptor(descriptor)) {
        delete ssl;
        return;
      }
      // Certificate and key must be in place before startServerEncryption begins the handshake.
      ssl->setLocalCertificate(m_cert);
      ssl->setPrivateKey(m_key);
      ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
      QObject::connect(ssl, &QSslSocket::sslErrors, ssl, [this](const QList<QSslError>&) { ++m_tlsErrors; });
      QObject::connect(ssl, &QSslSocket::errorOccurred, ssl, [this, ssl](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::SslHandshakeFailedError) ++m_tlsErrors;
        ssl->deleteLater();
      });
      ssl->startServerEncryption();
      socket = ssl;
    } else {
      socket = new QTcpSocket(this);
      if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
      }
      QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket] { socket->deleteLater(); });
    }
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A request may arrive in several pieces. The lambda shares ownership of the buffer, which
    // therefore lives as long as the signal connection.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
      buffer->append(socket->readAll());
      const qsizetype end = buffer->indexOf("\r\n\r\n");
      if (end < 0) return;
      const QByteArray head = buffer->left(end);
      buffer->remove(0, end + 4);
      answer(socket, head);
    });
  }

 private:
  void answer(QTcpSocket* socket, const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    // "GET /a%20b.mp4?x=1 HTTP/1.1" yields the path "/a b.mp4?x=1". With value(), a line that has
    // too few words gives an empty path instead of an index out of range.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    Request req;
    req.path = QString::fromUtf8(QByteArray::fromPercentEncoding(first.value(1)));
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) continue;
      req.headers.insert(QString::fromLatin1(line.left(colon)).toLower(),
                         QString::fromUtf8(line.mid(colon + 1).trimmed()));
    }
    // Recorded before any reply is chosen, so requests that hang, redirect or fail are listed too.
    m_requests << req;
    QString path = req.path.section(u'?', 0, 0);
    if (path == QLatin1String("/hang")) return;  // keeps the connection open, says nothing
    if (m_redirects.contains(path.mid(1))) {
      reply(socket, "302 Found", {}, "Location: " + m_redirects.value(path.mid(1)).toUtf8() + "\r\n");
      return;
    }
    const QString file = QDir(m_root).absoluteFilePath(path.mid(1));
    QFile f(file);
    if (path.contains(QLatin1String("..")) || !f.open(QIODevice::ReadOnly)) {
      reply(socket, "404 Not Found", "not found", {});
      return;
    }
    const QByteArray all = f.readAll();
    QByteArray type = "application/octet-stream";
    if (file.endsWith(QLatin1String(".m3u8"))) type = "application/vnd.apple.mpegurl";
    else if (file.endsWith(QLatin1String(".mp4"))) type = "video/mp4";
    else if (file.endsWith(QLatin1String(".ts"))) type = "video/mp2t";
    else if (file.endsWith(QLatin1String(".vtt"))) type = "text/vtt";
    else if (file.endsWith(QLatin1String(".srt"))) type = "application/x-subrip";
    // The start is required: "bytes=-500" does not match and gets the whole file with status 200.
    static const QRegularExpression range(QStringLiteral("bytes=(\\d+)-(\\d*)"));
    const auto m = range.match(req.headers.value(QStringLiteral("range")));
    if (m.hasMatch()) {
      const qint64 from = m.captured(1).toLongLong();
      // Both ends are inclusive. For a file of 1000 bytes, "bytes=900-" and "bytes=900-5000" both
      // end at 999, which makes 100 bytes.
      const qint64 to = m.captured(2).isEmpty() ? all.size() - 1 : qMin<qint64>(m.captured(2).toLongLong(), all.size() - 1);
      if (from >= all.size()) {
        reply(socket, "416 Range Not Satisfiable", {}, "Content-Range: bytes */" + QByteArray::number(all.size()) + "\r\n");
        return;
      }
      reply(socket, "206 Partial Content", all.mid(from, to - from + 1),
            "Content-Type: " + type + "\r\nAccept-Ranges: bytes\r\nContent-Range: bytes " + QByteArray::number(from) +
                "-" + QByteArray::number(to) + "/" + QByteArray::number(all.size()) + "\r\n");
      return;
    }
    reply(socket, "200 OK", all, "Content-Type: " + type + "\r\nAccept-Ranges: bytes\r\n");
  }

  static void reply(QTcpSocket* socket, const QByteArray& status, const QByteArray& body, const QByteArray& extra) {
    // Each header line in extra must bring its own line ending, because the blank line that ends
    // the headers follows directly.
    QByteArray out = "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\nConnection: close\r\n" + extra + "\r\n" + body;
    socket->write(out);
    // Closes only after the pending bytes are written; the disconnected signal then deletes the
    // socket.
    socket->disconnectFromHost();
  }

  QString m_root;
  bool m_tls = false;
  QSslCertificate m_cert;
  QSslKey m_key;
  QHash<QString, QString> m_redirects;
  QList<Request> m_requests;
  int m_tlsErrors = 0;
};

}  // namespace zeb::test
