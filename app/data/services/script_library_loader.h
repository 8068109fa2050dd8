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

  static constexpr const char* kCryptoJsAsset = "assets/js/crypto-js.bundle.js";
  static constexpr const char* kCheerioAsset = "assets/js/cheerio.bundle.js";
  static constexpr const char* kFirstCdnPath = "/ajax/libs/crypto-js/3.1.9-1/crypto-js.min.js";
  static constexpr const char* kSecondCdnPath = "/npm/crypto-js@3.1.9-1/crypto-js.js";

  Settings& settings() { return settings_; }

  // One attempt each; true when the library is in the context afterwards.
  QCoro::Task<bool> _loadCryptoJs(Runner run);
  QCoro::Task<bool> _loadCheerio(Runner run);
  // The text at `url` on status 200, else nothing.
  QCoro::Task<std::optional<QString>> _download(QString url);
  // The loader script for "CryptoJS" or "cheerio".
  static QString _libLoaderJs(const QString& libraryText, const QString& name);
  // The expected SHA-256 (hex) of a CDN path; empty when unknown.
  static QString expectedDigest(const QString& path);
  // How many downloads were attempted (tests).
  int downloads() const { return downloads_.load(); }

 private:
  std::optional<QString> readAsset(const QString& relative, QString* error);

  Settings settings_;
  std::atomic_int downloads_ = 0;
};

}  // namespace zeb
