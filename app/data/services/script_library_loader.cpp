/*
 * Puts crypto-js and cheerio into a script context that is reached only through the caller's
 * Runner, which evaluates a text and returns a string. Each loader first probes for the library's
 * global, then wraps the library text in a script that runs it, tests it and publishes it, and
 * takes the answer "ok" as success. Asset texts come from a process-wide cache under a mutex,
 * while downloaded texts are not kept. Crypto-js walks a list of sources whose order the loop
 * index relies on, and a CDN copy reaches the Runner only after its digest has matched.
 */
#include "data/services/script_library_loader.h"

#include "core/json/json.h"
#include "core/asset_folder.h"
#include "core/net/http_client.h"
#include "core/log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <QCoroNetworkReply>

#include <memory>

namespace zeb {

namespace {

// Bundle texts by path, read once for every repository's thread.
struct AssetCache {
  // Guards texts. readAsset holds it during the file read as well, so two threads that want the
  // same path read the file once.
  QMutex lock;
  QHash<QString, QString> texts;
};

AssetCache& assetCache() {
  static AssetCache cache;
  return cache;
}

// Encodes the text as a quoted and escaped literal, so that quotes and line breaks in a library
// cannot end the string it is embedded in.
QString jsonString(const QString& s) { return QString::fromUtf8(json::write(QVariant(s))); }

// Hashes the text re-encoded as UTF-8 and gives lowercase hex, the form expectedDigest uses.
QString sha256Hex(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// _loadCryptoJs depends on this order: index 0 is the asset, 1 the first CDN, 2 the second.
QStringList cryptoJsSources(const ScriptLibraryLoader::Settings& s) {
  QStringList out;
  out << QString::fromLatin1(ScriptLibraryLoader::kCryptoJsAsset)
      << s.firstCdn + QLatin1String(ScriptLibraryLoader::kFirstCdnPath)
      << s.secondCdn + QLatin1String(ScriptLibraryLoader::kSecondCdnPath);
  return out;
}

}  // namespace

QString ScriptLibraryLoader::expectedDigest(const QString& path) {
  // The second CDN serves the npm package's file as published. The first one
  // serves a minified build that the npm package does not carry, so no digest
  // can be fixed for it and its copy never validates.
  if (path == QLatin1String(kSecondCdnPath))
    return QStringLiteral("c6826494432163d74fd27e78ad011a13d55e4670441cd49fc9f1e52a4afd28d9");
  return {};
}

std::optional<QString> ScriptLibraryLoader::readAsset(const QString& relative, QString* error) {
  // With the default folder the leading "assets/" is cut off, so assets/js/cheerio.bundle.js is
  // looked up as js/cheerio.bundle.js. A folder from the settings is joined with the whole
  // relative path.
  const QString path = settings_.assetsDir.isEmpty()
                           ? assetPath(relative.mid(QStringLiteral("assets/").size()))
                           : QDir(settings_.assetsDir).filePath(relative);
  AssetCache& cache = assetCache();
  QMutexLocker locked(&cache.lock);
  auto it = cache.texts.constFind(path);
  if (it != cache.texts.constEnd()) return it.value();
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    *error = f.errorString();
    // A failure is not cached, so a later call tries the file again.
    return std::nullopt;
  }
  const QString text = QString::fromUtf8(f.readAll());
  cache.texts.insert(path, text);
  return text;
}

// Builds a self-invoking script whose value is a short status text. The library runs inside a
// Function with its own module and exports, while define and require are undefined, so a wrapper
// that tests for AMD first does not find it. The library object is __libExport if that exists,
// else module.exports if it has gained keys, else the CryptoJS global.
QString ScriptLibraryLoader::_libLoaderJs(const QString& libraryText, const QString& name) {
  QString tail;
  if (name == QLatin1String("CryptoJS")) {
    tail = QStringLiteral(
        "if (lib && lib.AES) { globalThis.CryptoJS = lib; return 'ok'; }\n"
        "return 'no-cryptojs';\n");
  } else {
    // The API may be the export itself or sit under "default" or "cheerio"; the first one with a
    // load function is taken. It has to parse a small document and read back "hi" before it is
    // published.
    tail = QStringLiteral(
        "var api = [lib, lib && lib['default'], lib && lib.cheerio].find(function (x) {\n"
        "  return x && typeof x.load === 'function'; });\n"
        "if (!api) return 'no-api';\n"
        "var text = api.load('<div><a class=\"x\">hi</a></div>')('a.x').text();\n"
        "if (text !== 'hi') return 'bad-smoke:' + text;\n"
        "globalThis.__cheerio = api; return 'ok';\n");
  }
  return QStringLiteral(
             "(function () {\n"
             "try {\n"
             "var src = ") +
         jsonString(libraryText) +
         QStringLiteral(
             ";\n"
             "var m = { exports: {} };\n"
             "var f = new Function('module', 'exports', 'define', 'require', src +\n"
             "  '\\n;return (typeof __libExport !== \"undefined\") ? __libExport :'\n"
             "  + ' (Object.keys(module.exports).length ? module.exports : "
             "globalThis.CryptoJS);');\n"
             "var lib = f.call(globalThis, m, m.exports, undefined, undefined);\n") +
         tail +
         QStringLiteral(
             "} catch (e) { return 'err:' + ((e && e.message) || String(e)); }\n"
             "})()");
}

QCoro::Task<std::optional<QString>> ScriptLibraryLoader::_download(QString url) {
  logLine("JsRuntime", QStringLiteral("Descargando: ") + url);
  ++downloads_;
  std::unique_ptr<QNetworkAccessManager> client(
      SystemProxyOverrides::createHttpClient(nullptr, settings_.downloadTimeoutMs));
  QNetworkRequest request((QUrl(url)));
  QPointer<QNetworkReply> reply = sendRequest(client.get(), request);
  // The whole download is bounded, not just its head.
  auto* limit = new QTimer(reply.data());
  limit->setSingleShot(true);
  QObject::connect(limit, &QTimer::timeout, reply.data(), &QNetworkReply::abort);
  limit->start(settings_.downloadTimeoutMs);
  // This wait has no limit of its own (-1). The timer's abort makes the reply finish, and that
  // ends it.
  auto finished = qCoro(reply.data()).waitForFinished(std::chrono::milliseconds(-1));
  co_await finished;
  std::optional<QString> out;
  if (!reply) co_return out;
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Status 0 means that no HTTP answer came, so the network error is logged. A status other than
  // 200 gives nothing and logs nothing here.
  if (reply->error() != QNetworkReply::NoError && status == 0) {
    logWarning("JsRuntime", QStringLiteral("descarga falló (") + url + QStringLiteral("): ") +
                                reply->errorString());
  } else if (status == 200) {
    out = QString::fromUtf8(reply->readAll());
  }
  reply->deleteLater();
  co_return out;
}

QCoro::Task<bool> ScriptLibraryLoader::_loadCryptoJs(Runner run) {
  const QString probe = run(QStringLiteral(
      "(typeof globalThis.CryptoJS !== 'undefined' && !!globalThis.CryptoJS.AES) ? 'yes' : 'no'"));
  if (probe == QLatin1String("yes")) co_return true;
  const QStringList sources = cryptoJsSources(settings_);
  for (int i = 0; i < sources.size(); ++i) {
    std::optional<QString> text;
    QString name;
    if (i == 0) {
      QString error;
      text = readAsset(sources[0], &error);
      if (!text) {
        logWarning("JsRuntime", QStringLiteral("falta asset assets/js/crypto-js.bundle.js (") +
                                    error + QStringLiteral("). Probando CDN..."));
        continue;
      }
      name = QStringLiteral("asset:assets/js/crypto-js.bundle.js");
    } else {
      auto downloaded = co_await _download(sources[i]);
      text = downloaded;
      const QString path = QLatin1String(i == 1 ? kFirstCdnPath : kSecondCdnPath);
      const QString want = expectedDigest(path);
      // An empty expected digest counts as a mismatch, so a path without a fixed digest is refused
      // rather than let through.
      if (text && (want.isEmpty() || sha256Hex(*text) != want)) {
        logWarning("JsRuntime", QStringLiteral("crypto-js (") + sources[i] +
                                    QStringLiteral("): la huella no coincide"));
        text.reset();
      }
      name = sources[i];
    }
    // Also catches a text that was just reset above.
    if (!text || text->size() < 1000) continue;
    const QString result = run(_libLoaderJs(*text, QStringLiteral("CryptoJS")));
    logLine("JsRuntime", QStringLiteral("crypto-js (") + name + QStringLiteral("): ") + result);
    if (result == QLatin1String("ok")) {
      logLine("JsRuntime", QStringLiteral("✓ crypto-js listo"));
      co_return true;
    }
  }
  logWarning("JsRuntime", QStringLiteral("✗ crypto-js no se pudo cargar"));
  co_return false;
}

// There is a single source, so a missing asset ends the attempt at once. The probe keeps a second
// call in the same context from evaluating the bundle again.
QCoro::Task<bool> ScriptLibraryLoader::_loadCheerio(Runner run) {
  const QString probe =
      run(QStringLiteral("typeof globalThis.__cheerio !== 'undefined' ? 'yes' : 'no'"));
  if (probe == QLatin1String("yes")) co_return true;
  QString error;
  const std::optional<QString> text = readAsset(QString::fromLatin1(kCheerioAsset), &error);
  if (!text) {
    logWarning("JsRuntime", QStringLiteral("✗ falta asset assets/js/cheerio.bundle.js (") + error +
                                QStringLiteral(") — el archivo debe figurar entre los assets de la "
                                               "aplicación (se genera al compilar)"));
    co_return false;
  }
  const QString result = run(_libLoaderJs(*text, QStringLiteral("cheerio")));
  logLine("JsRuntime", QStringLiteral("cheerio: ") + result);
  if (result == QLatin1String("ok")) {
    logLine("JsRuntime", QStringLiteral("✓ cheerio listo"));
    co_return true;
  }
  logWarning("JsRuntime", QStringLiteral("✗ cheerio no se pudo cargar"));
  co_return false;
}

}  // namespace zeb
