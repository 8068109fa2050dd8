/*
 * Puts a script library into a script context and reports success once a check run inside that
 * context answers 'ok'. Library text travels in one of two forms: a bundle becomes a function
 * expression that the target compiles under a key and a second function then runs, while
 * downloaded text becomes one self-contained script. Both forms end in the same check, which also
 * sets the global that the next load probes for. Failures travel back as plain result strings, so
 * a load goes on to its next source or ends with false.
 */
#include "data/services/js/script_library_loader.h"

#include "core/json/json.h"
#include "core/asset_folder.h"
#include "core/log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <memory>

namespace zeb {

namespace {

// Escapes quotes, backslashes and line breaks, so the text can be pasted into script source as a
// literal.
QString jsonString(const QString& s) { return QString::fromUtf8(json::write(QVariant(s))); }

// Hashes the UTF-8 form of the decoded text and gives lower-case hex, the form the case-sensitive
// comparison in loadCryptoJs needs.
QString sha256Hex(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// loadCryptoJs relies on this order: index 0 is the asset, 1 and 2 are the CDNs.
QStringList cryptoJsSources(const ScriptLibraryLoader::Settings& s) {
  QStringList out;
  out << QString::fromLatin1(ScriptLibraryLoader::kCryptoJsAsset)
      << s.firstCdn + QLatin1String(ScriptLibraryLoader::kFirstCdnPath)
      << s.secondCdn + QLatin1String(ScriptLibraryLoader::kSecondCdnPath);
  return out;
}

}  // namespace

// Keyed by path alone, so another origin in the settings is held to the same digest. Empty means
// the copy is refused, not that it goes unchecked.
QString ScriptLibraryLoader::expectedDigest(const QString& path) {
  // The second CDN serves the npm package's file as published. The first one
  // serves a minified build that the npm package does not carry, so no digest
  // can be fixed for it and its copy never validates.
  if (path == QLatin1String(kSecondCdnPath))
    return QStringLiteral("c6826494432163d74fd27e78ad011a13d55e4670441cd49fc9f1e52a4afd28d9");
  return {};
}

// The module's folder is addressed without the prefix: "assets/js/x.js" becomes "js/x.js". A
// configured assetsDir keeps it, so that directory must itself contain an "assets" folder.
QString ScriptLibraryLoader::assetFile(const QString& relative) const {
  return settings_.assetsDir.isEmpty() ? assetPath(relative.mid(QStringLiteral("assets/").size()))
                                       : QDir(settings_.assetsDir).filePath(relative);
}

// Read once a process: after its first use a bundle lives on as bytecode.
std::optional<QString> ScriptLibraryLoader::readAsset(const QString& relative, QString* error) {
  QFile f(assetFile(relative));
  if (!f.open(QIODevice::ReadOnly)) {
    *error = f.errorString();
    return std::nullopt;
  }
  return QString::fromUtf8(f.readAll());
}

// Nothing means the file could not be read; a returned string may still be a failure such as
// "err:...", so callers compare it with "ok".
std::optional<QString> ScriptLibraryLoader::applyAsset(const Target& target,
                                                       const QString& relative, const QString& name,
                                                       QString* error) {
  const QString path = assetFile(relative);
  QFile probe(path);
  // The target need not call `source` when it already holds the bytecode, so a missing file has to
  // be noticed here.
  if (!probe.open(QIODevice::ReadOnly)) {
    *error = probe.errorString();
    return std::nullopt;
  }
  probe.close();
  bool missing = false;
  // Holds `missing` by reference, so the target must call this before compiled() returns and must
  // not keep it.
  auto source = [this, relative, &missing]() {
    QString readError;
    const std::optional<QString> text = readAsset(relative, &readError);
    missing = !text;
    return text ? libFunctionJs(*text) : QString();
  };
  // The path is part of the key, so the same bundle under two asset folders gets two entries.
  const QString result = target.compiled(QStringLiteral("asset:") + path + QLatin1Char(':') + name,
                                         source, libApplyJs(name));
  // Set when the file opened for the probe but not for the read; the result then came from an
  // empty script and is dropped.
  if (missing) {
    *error = QStringLiteral("ilegible");
    return std::nullopt;
  }
  return result;
}

namespace {

// Closing statements for both script forms; they expect `lib` in scope and an enclosing function
// to return from. Names other than "CryptoJS" get the cheerio check.
QString libraryTail(const QString& name) {
  if (name == QLatin1String("CryptoJS"))
    return QStringLiteral(
        "if (lib && lib.AES) { globalThis.CryptoJS = lib; return 'ok'; }\n"
        "return 'no-cryptojs';\n");
  // The usable object may be the export itself, its `default` or its `cheerio` member. The global
  // is set after the trial parse gives 'hi', so a broken build leaves nothing for the next probe
  // to find.
  return QStringLiteral(
      "var api = [lib, lib && lib['default'], lib && lib.cheerio].find(function (x) {\n"
      "  return x && typeof x.load === 'function'; });\n"
      "if (!api) return 'no-api';\n"
      "var text = api.load('<div><a class=\"x\">hi</a></div>')('a.x').text();\n"
      "if (text !== 'hi') return 'bad-smoke:' + text;\n"
      "globalThis.__cheerio = api; return 'ok';\n");
}

// Appended to the library's text. The leading line break keeps a final line comment in the library
// from swallowing the return, and the semicolon ends an unfinished last statement. Empty exports
// fall back to the global CryptoJS.
const char kLibraryExport[] =
    "\n;return (typeof __libExport !== \"undefined\") ? __libExport :"
    " (Object.keys(module.exports).length ? module.exports : globalThis.CryptoJS);";

}  // namespace

// The library is embedded as a string and compiled inside the try, so even its syntax errors come
// back as 'err:...'. Passing undefined for `define` and `require` hides globals of those names
// from it.
QString ScriptLibraryLoader::libLoaderJs(const QString& libraryText, const QString& name) {
  return QStringLiteral(
             "(function () {\n"
             "try {\n"
             "var src = ") +
         jsonString(libraryText) +
         QStringLiteral(
             ";\n"
             "var m = { exports: {} };\n"
             "var f = new Function('module', 'exports', 'define', 'require', src + ") +
         jsonString(QString::fromLatin1(kLibraryExport)) +
         QStringLiteral(
             ");\n"
             "var lib = f.call(globalThis, m, m.exports, undefined, undefined);\n") +
         libraryTail(name) +
         QStringLiteral(
             "} catch (e) { return 'err:' + ((e && e.message) || String(e)); }\n"
             "})()");
}

QString ScriptLibraryLoader::libFunctionJs(const QString& libraryText) {
  // The body `new Function` would get, as a function expression of its own
  // in a script of its own: it sees the global scope only.
  return QStringLiteral("(function (module, exports, define, require) {\n") + libraryText +
         QString::fromLatin1(kLibraryExport) + QStringLiteral("\n})");
}

// Left uncalled at the end, unlike libLoaderJs: the target calls it with the function that
// libFunctionJs produced.
QString ScriptLibraryLoader::libApplyJs(const QString& name) {
  return QStringLiteral(
             "(function (f) {\n"
             "try {\n"
             "var m = { exports: {} };\n"
             "var lib = f.call(globalThis, m, m.exports, undefined, undefined);\n") +
         libraryTail(name) +
         QStringLiteral(
             "} catch (e) { return 'err:' + ((e && e.message) || String(e)); }\n"
             "})");
}

// Both parameters are copies because they must live across the wait; a `download` that is a
// coroutine lambda reads its captures from this one.
QCoro::Task<std::optional<QString>> ScriptLibraryLoader::fetchText(QString url, Download download) {
  logLine("JsRuntime", QStringLiteral("Descargando: ") + url);
  ++downloads_;
  auto got = download(url);
  std::optional<QString> text = co_await got;
  co_return text;
}

QCoro::Task<bool> ScriptLibraryLoader::loadCryptoJs(Target target) {
  const QString probe = target.run(QStringLiteral(
      "(typeof globalThis.CryptoJS !== 'undefined' && !!globalThis.CryptoJS.AES) ? 'yes' : 'no'"));
  // An "err:..." answer is not "yes" either, so a failed probe leads to a load attempt.
  if (probe == QLatin1String("yes")) co_return true;
  const QStringList sources = cryptoJsSources(settings_);
  for (int i = 0; i < sources.size(); ++i) {
    std::optional<QString> text;
    QString name;
    QString result;
    if (i == 0) {
      QString error;
      const std::optional<QString> applied =
          applyAsset(target, sources[0], QStringLiteral("CryptoJS"), &error);
      if (!applied) {
        logWarning("JsRuntime", QStringLiteral("falta asset assets/js/crypto-js.bundle.js (") +
                                    error + QStringLiteral("). Probando CDN..."));
        continue;
      }
      name = QStringLiteral("asset:assets/js/crypto-js.bundle.js");
      result = *applied;
    } else {
      auto downloaded = co_await fetchText(sources[i], target.download);
      text = downloaded;
      const QString path = QLatin1String(i == 1 ? kFirstCdnPath : kSecondCdnPath);
      const QString want = expectedDigest(path);
      // Compared before the text reaches the context, so a mismatched copy is not evaluated.
      if (text && (want.isEmpty() || sha256Hex(*text) != want)) {
        logWarning("JsRuntime", QStringLiteral("crypto-js (") + sources[i] +
                                    QStringLiteral("): la huella no coincide"));
        text.reset();
      }
      name = sources[i];
      // Skips failed downloads, refused copies and texts too short to be the library: 999
      // characters are skipped, 1000 are tried.
      if (!text || text->size() < 1000) continue;
      result = target.run(libLoaderJs(*text, QStringLiteral("CryptoJS")));
    }
    logLine("JsRuntime", QStringLiteral("crypto-js (") + name + QStringLiteral("): ") + result);
    if (result == QLatin1String("ok")) {
      logLine("JsRuntime", QStringLiteral("✓ crypto-js listo"));
      co_return true;
    }
  }
  logWarning("JsRuntime", QStringLiteral("✗ crypto-js no se pudo cargar"));
  co_return false;
}

QCoro::Task<bool> ScriptLibraryLoader::loadCheerio(Target target) {
  const QString probe =
      target.run(QStringLiteral("typeof globalThis.__cheerio !== 'undefined' ? 'yes' : 'no'"));
  if (probe == QLatin1String("yes")) co_return true;
  QString error;
  const std::optional<QString> result =
      applyAsset(target, QString::fromLatin1(kCheerioAsset), QStringLiteral("cheerio"), &error);
  // Separates an unreadable bundle from one that ran but failed its check, which is logged below
  // with its result.
  if (!result) {
    logWarning("JsRuntime", QStringLiteral("✗ falta asset assets/js/cheerio.bundle.js (") + error +
                                QStringLiteral(") — el archivo debe figurar entre los assets de la "
                                               "aplicación (se genera al compilar)"));
    co_return false;
  }
  logLine("JsRuntime", QStringLiteral("cheerio: ") + *result);
  if (*result == QLatin1String("ok")) {
    logLine("JsRuntime", QStringLiteral("✓ cheerio listo"));
    co_return true;
  }
  logWarning("JsRuntime", QStringLiteral("✗ cheerio no se pudo cargar"));
  co_return false;
}

}  // namespace zeb
