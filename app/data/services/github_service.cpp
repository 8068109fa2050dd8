/*
 * Sends short HTTP requests to a raw-file host and a search API, and turns the replies into URLs,
 * texts or repository lists. The requests go through one helper, which bounds them in time and
 * optionally in size, and reports a host that gave no status as an error text instead of throwing.
 * A file is looked up by building its URL on one branch after another and asking with HEAD; the
 * URL found can then be given to the download. The search merges the answers of its topics, and
 * falls back to a built-in entry when they bring nothing. The methods change no member, so calls
 * need no order among themselves.
 */
#include "data/services/github_service.h"

#include "core/reasons.h"
#include "core/json/json.h"
#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/log.h"

#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <QStringDecoder>
#include <QTimer>

#include <QCoroNetworkReply>

#include <algorithm>
#include <memory>

namespace zeb {

namespace {

constexpr auto kTag = "Github";

// A status of 0 means that no HTTP answer came, and then `error` holds a complete sentence for the
// user. With any other status `error` stays empty and the caller judges the number.
struct Answer {
  int status = 0;
  QByteArray body;
  QByteArray contentType;
  QString error;  // a network failure with no status: the host could not be reached
};

// One request, bounded as a whole by `timeoutMs`.
// `maxBytes` > 0: the reply is aborted as soon as its body (or its declared
// length) passes that many bytes.
QCoro::Task<Answer> send(QUrl url, QByteArray verb, QList<QPair<QByteArray, QByteArray>> headers,
                         int timeoutMs, qint64 maxBytes = -1) {
  // The client lives in this coroutine's frame, so it outlasts the wait below. The parameters are
  // taken by value for the same reason: a reference could dangle once the caller's full expression
  // is over.
  std::unique_ptr<QNetworkAccessManager> client(
      SystemProxyOverrides::createHttpClient(nullptr, timeoutMs));
  QNetworkRequest request(url);
  for (const auto& h : headers) request.setRawHeader(h.first, h.second);
  // Redirects are followed, but not from https down to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  QPointer<QNetworkReply> reply = sendRequest(client.get(), request, verb);
  // The timer is a child of the reply and goes away with it, so it cannot fire on a deleted reply.
  auto* limit = new QTimer(reply.data());
  limit->setSingleShot(true);
  QObject::connect(limit, &QTimer::timeout, reply.data(), &QNetworkReply::abort);
  limit->start(timeoutMs);
  if (maxBytes > 0) {
    QNetworkReply* r = reply.data();
    // Nothing reads from the reply before it has finished, so bytesAvailable() is the whole body
    // received so far. With a cap of 300, a declared length of 301 aborts as soon as the headers
    // are in, while a reply that declares no length aborts once more than 300 bytes have arrived.
    auto tooLarge = [r, maxBytes]() {
      const QVariant declared = r->header(QNetworkRequest::ContentLengthHeader);
      if (r->bytesAvailable() <= maxBytes &&
          (!declared.isValid() || declared.toLongLong() <= maxBytes))
        return;
      // The mark has to be set before abort(), which finishes the reply: the code after the wait
      // tells this abort from the timer's by it.
      r->setProperty("zebTooLarge", true);
      r->abort();
    };
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, tooLarge);
    QObject::connect(r, &QNetworkReply::readyRead, r, tooLarge);
  }
  // No limit of its own (-1): the timer above ends the wait by aborting the reply.
  auto finished = qCoro(reply.data()).waitForFinished(std::chrono::milliseconds(-1));
  co_await finished;
  Answer a;
  // The reply may have been destroyed while the coroutine was suspended; the QPointer is null
  // then.
  if (!reply) {
    a.error = QStringLiteral("respuesta perdida");
    co_return a;
  }
  a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Checked before the status, because an oversized reply can already carry a 200. The query is
  // left out of the message.
  if (reply->property("zebTooLarge").toBool()) {
    reply->deleteLater();
    throw BodyTooLarge(QStringLiteral("Archivo demasiado grande: ") +
                       url.toString(QUrl::RemoveQuery));
  }
  // Without a status, a cancelled reply is told to the user as a time-out, as the size abort has
  // been dealt with above; other failures give the network's own reason.
  if (a.status == 0) {
    a.error = unreachableHostText(url, reply->error() == QNetworkReply::OperationCanceledError
                                           ? QStringLiteral("tiempo de espera agotado")
                                           : networkReason(reply.data()));
  }
  a.body = reply->readAll();
  a.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
  reply->deleteLater();
  co_return a;
}

QList<QPair<QByteArray, QByteArray>> rawHeaders() {
  return {{"User-Agent", GithubService::kUserAgent},
          {"Accept", "application/json, text/plain, */*"}};
}

QList<QPair<QByteArray, QByteArray>> searchHeaders() {
  return {{"Accept", "application/vnd.github+json, application/json, */*"},
          {"User-Agent", GithubService::kUserAgent}};
}

// Decodes with the charset named in the content type, and as UTF-8 when none is named or Qt does
// not know it. For `text/plain; charset="ISO-8859-1"; x=y` the steps leave ISO-8859-1: cut after
// "charset=", cut at the semicolon, drop the quotes.
QString decodeByCharset(const QByteArray& body, const QByteArray& contentType) {
  const int at = contentType.toLower().indexOf("charset=");
  if (at >= 0) {
    QByteArray cs = contentType.mid(at + 8).trimmed();
    const int semi = cs.indexOf(';');
    if (semi >= 0) cs = cs.left(semi).trimmed();
    cs.replace('"', "");
    QStringDecoder dec(cs.constData());
    if (dec.isValid()) return dec.decode(body);
  }
  return QString::fromUtf8(body);
}

// The topic is percent-encoded so that a character such as "&" cannot end the q parameter. The
// plus signs written here are the spaces between search terms, so they must stay outside that
// encoding.
QUrl searchUrl(const QUrl& apiRoot, const QString& topic) {
  QUrl url = apiRoot;
  QString path = url.path();
  // A root ending in "/" would otherwise give "//search/repositories".
  if (path.endsWith(QLatin1Char('/'))) path.chop(1);
  url.setPath(path + QStringLiteral("/search/repositories"));
  url.setQuery(QStringLiteral("q=topic:") + QString::fromLatin1(QUrl::toPercentEncoding(topic)) +
                   QStringLiteral("+fork:false&sort=stars&order=desc&per_page=30"),
               QUrl::StrictMode);
  return url;
}

}  // namespace

QString unreachableHostText(const QUrl& url, const QString& reason) {
  const QString host =
      url.port() < 0 ? url.host() : url.host() + QLatin1Char(':') + QString::number(url.port());
  return QStringLiteral("No se pudo conectar con ") + host + QStringLiteral(" (") + reason +
         QLatin1Char(')');
}

bool GithubService::isSafePath(const QString& path) {
  if (path.isEmpty()) return false;
  // Splitting keeps empty parts, so a leading, trailing or doubled slash ("a//b") yields an empty
  // segment and is refused.
  const QStringList segments = path.split(QLatin1Char('/'));
  for (const QString& s : segments) {
    if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..") ||
        s.contains(QLatin1Char('?')) || s.contains(QLatin1Char('#')) ||
        s.contains(QLatin1Char('\\')))
      return false;
  }
  return true;
}

std::optional<QUrl> GithubService::rawUrl(const QString& repoPath, const QString& branch,
                                          const QString& filePath) const {
  if (!isSafePath(repoPath) || !isSafePath(branch) || !isSafePath(filePath)) return std::nullopt;
  QString path = rawRoot_.path(QUrl::FullyEncoded);
  if (path.endsWith(QLatin1Char('/'))) path.chop(1);
  const QStringList segments =
      (repoPath + QLatin1Char('/') + branch + QLatin1Char('/') + filePath).split(QLatin1Char('/'));
  // Each segment is encoded alone, which keeps the slashes between them as separators.
  for (const QString& s : segments)
    path += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(s));
  QUrl url = rawRoot_;
  // The path is already encoded: "my file.json" has become "my%20file.json". The default mode of
  // setPath would take it as decoded and write "%2520".
  url.setPath(path, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

QCoro::Task<std::optional<QString>> GithubService::resolveRawUrl(QString repoPath,
                                                                 QString filePath) const {
  auto probe = probeRawUrl(std::move(repoPath), std::move(filePath));
  const RawProbe found = co_await probe;
  co_return found.url;
}

// Asks the branches in the order of kBranches and stops at the first 200. A path refused by rawUrl
// ends the probe with both fields empty, before any request.
QCoro::Task<RawProbe> GithubService::probeRawUrl(QString repoPath, QString filePath) const {
  RawProbe found;
  bool answered = false;
  for (const QString& branch : kBranches) {
    const std::optional<QUrl> url = rawUrl(repoPath, branch, filePath);
    if (!url) co_return found;
    const QList<QPair<QByteArray, QByteArray>> noHeaders;
    auto probe = send(*url, QByteArrayLiteral("HEAD"), noHeaders, kProbeTimeoutMs);
    const Answer a = co_await probe;
    if (a.status == 200) {
      found.url = url->toString(QUrl::FullyEncoded);
      co_return found;
    }
    if (a.status != 0) answered = true;
    if (a.status == 0 && found.unreachable.isEmpty()) found.unreachable = a.error;
  }
  // One answer from the host is enough to call it reachable: a 404 on "main" followed by a
  // time-out on "master" counts as a missing file, not as a lost host.
  if (answered) found.unreachable.clear();
  co_return found;
}

QCoro::Task<QString> GithubService::fetchRaw(QString url, qint64 maxChars) const {
  // A text of maxChars UTF-16 units takes at most three bytes for each.
  auto get = send(QUrl(url, QUrl::StrictMode), QByteArrayLiteral("GET"), rawHeaders(),
                  kRawTimeoutMs, maxChars > 0 ? maxChars * 3 : -1);
  const Answer a = co_await get;
  if (a.status == 0) throw UserError(a.error);
  if (a.status != 200)
    throw UserError(QStringLiteral("No se pudo descargar (") + QString::number(a.status) +
                    QStringLiteral("): ") + url);
  QString text = QString::fromUtf8(a.body);
  // The byte cap alone lets too much through: with maxChars 100 it allows 300 bytes, which can be
  // 300 ASCII characters, so the decoded text is measured too.
  if (maxChars > 0 && text.size() > maxChars)
    throw BodyTooLarge(QStringLiteral("Archivo demasiado grande: ") + url);
  co_return text;
}

QList<CommunityRepoItem> GithubService::parseSearchItems(const QVariant& answer) {
  QList<CommunityRepoItem> out;
  QSet<QString> seen;
  const QVariantList items = answer.toMap().value(QStringLiteral("items")).toList();
  for (const QVariant& v : items) {
    if (v.typeId() != QMetaType::QVariantMap) continue;
    const QVariantMap m = v.toMap();
    const QString full = m.value(QStringLiteral("full_name")).toString();
    // An entry without a full name cannot be identified and is skipped; of duplicates the first
    // one stays.
    if (full.isEmpty() || seen.contains(full)) continue;
    seen.insert(full);
    CommunityRepoItem item;
    item.fullName = full;
    const QVariant name = m.value(QStringLiteral("name"));
    item.name = name.isNull() || !name.isValid() ? full : name.toString();
    const QVariant owner = m.value(QStringLiteral("owner"));
    if (owner.typeId() == QMetaType::QVariantMap) {
      const QVariant avatar = owner.toMap().value(QStringLiteral("avatar_url"));
      if (avatar.isValid() && !json::isNull(avatar)) item.avatarUrl = avatar.toString();
    }
    const QVariant stars = m.value(QStringLiteral("stargazers_count"));
    bool ok = false;
    // Read as a double so that whole and fractional numbers both convert; a missing or non-numeric
    // count becomes 0.
    const double n = stars.toDouble(&ok);
    item.stars = ok ? static_cast<qint64>(n) : 0;
    out.append(item);
  }
  return out;
}

QCoro::Task<CommunitySearch> GithubService::fetchCommunity() const {
  QList<CommunityRepoItem> all;
  QSet<QString> seen;
  QString unreachable;
  for (const QString& topic : kTopics) {
    try {
      auto get = send(searchUrl(apiRoot_, topic), QByteArrayLiteral("GET"), searchHeaders(),
                      kSearchTimeoutMs);
      const Answer a = co_await get;
      if (a.status == 0) {
        unreachable = a.error;
        // Caught at the end of this same round, so a failing topic is logged and the next one
        // still runs.
        throw Error(a.error);
      }
      if (a.status != 200) {
        logLine(kTag, QStringLiteral("topic:") + topic + QStringLiteral(" status ") +
                          QString::number(a.status));
        continue;
      }
      QString parseError;
      const auto doc = json::parse(decodeByCharset(a.body, a.contentType).toUtf8(), &parseError);
      if (!doc || doc->typeId() != QMetaType::QVariantMap) throw Error(parseError);
      for (const auto& item : parseSearchItems(*doc)) {
        // parseSearchItems drops duplicates within one answer; this set drops them across topics.
        if (seen.contains(item.fullName)) continue;
        seen.insert(item.fullName);
        all.append(item);
      }
    } catch (const std::exception& e) {
      logWarning(kTag,
                 QStringLiteral("error topic ") + topic + QStringLiteral(": ") + errorText(e));
    }
  }
  // `unreachable` is passed on only with the fallback. It stays empty when the host did answer but
  // gave no usable entry, for example with a 403.
  if (all.isEmpty()) co_return CommunitySearch{recommended(), unreachable};
  // Stable, so repositories with equal stars keep the order in which they were found.
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.stars > b.stars; });
  co_return CommunitySearch{all, {}};
}

QList<CommunityRepoItem> GithubService::recommended() {
  CommunityRepoItem demo;
  demo.fullName = QStringLiteral("orvane-community/demo-movies");
  demo.name = QStringLiteral("Demo Movies");
  return {demo};
}

}  // namespace zeb
