// Loads the two script libraries (crypto-js, cheerio) into a script context:
// crypto-js from the asset bundle, then from two public script CDNs whose
// copies are evaluated only when their SHA-256 digest matches; cheerio from
// its asset bundle only.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

namespace zeb {

class ScriptLibraryLoader {
 public:
  struct Settings {
    // Origins of the two CDNs, in the order they are tried.
    QString firstCdn = QStringLiteral("https://cdnjs.cloudflare.com");
    QString secondCdn = QStringLiteral("https://cdn.jsdelivr.net");
    int downloadTimeoutMs = 20000;
    // Empty: the module's asset folder.
    QString assetsDir;
  };
  // Evaluates a text in the target context; "err:..." on failure.
  using Runner = std::function<QString(const QString&)>;
  // Evaluates a script named by `key` for the process's lifetime: the target
  // may compile `source()` once and keep its bytecode; `apply` is a function
  // expression called with the script's value ("err:..." on failure).
  using Compiled = std::function<QString(const QString& key, const std::function<QString()>& source,
                                         const QString& apply)>;
  // The text at a URL on status 200, else nothing (on the caller's thread,
  // through the caller's network path).
  using Download = std::function<QCoro::Task<std::optional<QString>>(QString url)>;
  // Where a library goes: its context's runners and its way to the network.
  struct Target {
    Runner run;
    Compiled compiled;
    Download download;
  };

  static constexpr const char* kCryptoJsAsset = "assets/js/crypto-js.bundle.js";
  static constexpr const char* kCheerioAsset = "assets/js/cheerio.bundle.js";
  static constexpr const char* kFirstCdnPath = "/ajax/libs/crypto-js/3.1.9-1/crypto-js.min.js";
  static constexpr const char* kSecondCdnPath = "/npm/crypto-js@3.1.9-1/crypto-js.js";

  Settings& settings() { return settings_; }

  // One attempt each; true when the library is in the context afterwards.
  // The asset bundles are compiled once in the process; a CDN's copy is
  // evaluated as text.
  QCoro::Task<bool> loadCryptoJs(Target target);
  QCoro::Task<bool> loadCheerio(Target target);
  // The loader script for "CryptoJS" or "cheerio".
  static QString libLoaderJs(const QString& libraryText, const QString& name);
  // The same in two parts: the library as a function expression (what is
  // compiled once) and the function that runs it and checks it.
  static QString libFunctionJs(const QString& libraryText);
  static QString libApplyJs(const QString& name);
  // The expected SHA-256 (hex) of a CDN path; empty when unknown.
  static QString expectedDigest(const QString& path);
  // How many downloads were attempted (tests).
  int downloads() const { return downloads_.load(); }

 private:
  QString assetFile(const QString& relative) const;
  std::optional<QString> readAsset(const QString& relative, QString* error);
  // The asset bundle, compiled once, into the target; empty when the file is missing.
  std::optional<QString> applyAsset(const Target& target, const QString& relative,
                                    const QString& name, QString* error);
  QCoro::Task<std::optional<QString>> fetchText(QString url, Download download);

  Settings settings_;
  std::atomic_int downloads_ = 0;
};

}  // namespace zeb
