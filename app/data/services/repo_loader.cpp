/*
 * Turns an address into a repository path, tries a fixed list of file names for the manifest, and
 * builds the result from the files that manifest leads to. In fromGithub() a missing or malformed
 * manifest ends the load with an exception, while script, images and contract are extras that may
 * stay empty. peekIcon() walks the same names but goes on to the next one when a download or parse
 * fails. Both pass downloaded text through parseJsonMap().
 */
#include "data/services/repo_loader.h"

#include "core/json/json.h"
#include "core/log.h"

#include <QRegularExpression>
#include <QUrl>

namespace zeb {

namespace {

constexpr auto kTag = "RepoLoader";

// Manifest images reach QML only as web addresses.
bool isWebUrl(const QString& text) {
  // StrictMode makes malformed text invalid instead of having Qt repair it. A relative name such
  // as "img/logo.png" has neither scheme nor host, so it is refused here and callers resolve it
  // against the repository.
  const QUrl u(text, QUrl::StrictMode);
  const QString scheme = u.scheme().toLower();
  return u.isValid() && !u.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString missingManifest(const QString& path) {
  return QStringLiteral("No se encontró zeb.json / orvane.json / manifest.json en ") + path +
         QStringLiteral(" (branch main/master)");
}

// Returns the first usable value, "icon" before "logo": {"icon": "", "logo": "a.png"} gives
// "a.png".
std::optional<QString> iconOf(const QVariantMap& m) {
  for (const char* key : {"icon", "logo"}) {
    const QVariant v = m.value(QLatin1String(key));
    if (!v.isValid() || json::isNull(v)) continue;
    const QString s = v.toString();
    if (!s.isEmpty()) return s;
  }
  return std::nullopt;
}

}  // namespace

// Only strips text; anything without the site prefix comes back merely trimmed, so fromGithub()
// still has to check the result. With the prefix, ".../owner/repo/" becomes "owner/repo", or
// "owner/repo/" when the slash is kept.
QString RepoLoader::normalizeAddress(const QString& address, bool keepTrailingSlash) {
  QString s = address.trimmed();
  for (const QString& scheme : {QStringLiteral("https://"), QStringLiteral("http://")}) {
    const QString prefix = scheme + GithubService::kSiteHost + QLatin1Char('/');
    if (s.startsWith(prefix)) {
      s = s.mid(prefix.size());
      break;
    }
  }
  if (!keepTrailingSlash && s.endsWith(QLatin1Char('/'))) s.chop(1);
  return s;
}

QVariantMap RepoLoader::parseJsonMap(const QString& text, const QString& label) {
  QString t = text.trimmed();
  // U+FEFF does not count as whitespace, so trimmed() leaves it in place; the second trim removes
  // blanks that stood behind it.
  if (t.startsWith(QChar(0xFEFF))) t = t.mid(1).trimmed();
  if (t.isEmpty()) throw RepoFormatError(label + QStringLiteral(" vacío"));
  // A web page in place of the file gets its own message, since a plain syntax error would not
  // point to the wrong URL.
  if (t.startsWith(QLatin1String("<!")) ||
      t.startsWith(QLatin1String("<html"), Qt::CaseInsensitive))
    throw RepoFormatError(
        label + QStringLiteral(" no es JSON (recibió HTML). Revisa la URL del manifest."));
  // Hand-edited files often end a list with a comma, which strict JSON refuses: {"a": [1, 2,],}
  // becomes {"a": [1, 2]} before parsing.
  static const QRegularExpression trailingComma(QStringLiteral(",\\s*([\\]}])"));
  t.replace(trailingComma, QStringLiteral("\\1"));
  try {
    QString error;
    const auto value = json::parse(t.toUtf8(), &error);
    if (!value) throw RepoFormatError(label + QStringLiteral(" no es JSON válido: ") + error);
    // A valid document with a list or a bare value at the top is refused too, because callers read
    // it by key.
    if (value->typeId() != QMetaType::QVariantMap)
      throw RepoFormatError(label + QStringLiteral(" no es un objeto JSON"));
    return value->toMap();
  } catch (const RepoFormatError& e) {
    logWarning(kTag, label + QStringLiteral(" parse error: ") + e.message());
    logWarning(kTag, QStringLiteral("preview: ") + t.left(200));
    throw;
  }
}

QCoro::Task<RepoLoadResult> RepoLoader::fromGithub(QString address) {
  const QString path = normalizeAddress(address);
  // Checked before the first request, because the path becomes part of every URL built below.
  if (!GithubService::isSafePath(path))
    throw UserError(QStringLiteral("Dirección de repositorio no válida: ") + path);

  std::optional<QString> manifestUrl;
  // The order of the names is their priority: with both zeb.json and addon.json present, zeb.json
  // is used and the loop stops there.
  for (const QString& name : kManifestNames) {
    auto probe = github.probeRawUrl(path, name);
    const RawProbe found = co_await probe;
    // Offline is not "no manifest": say which host could not be reached.
    if (!found.unreachable.isEmpty()) throw UserError(found.unreachable);
    manifestUrl = found.url;
    if (manifestUrl) break;
  }
  if (!manifestUrl) throw UserError(missingManifest(path));

  auto fetch = github.fetchRaw(*manifestUrl);
  const QString manifestText = co_await fetch;
  const QVariantMap raw = parseJsonMap(manifestText, QStringLiteral("manifest"));
  RepoLoadResult result;
  result.manifest = RepoManifest::fromJson(raw, path);
  result.sourceUrl = *manifestUrl;

  // A manifest without an entry means "plugin.js". An entry with another ending leaves jsCode
  // unset and nothing is downloaded for it.
  const QString entry = result.manifest.entry.value_or(QStringLiteral("plugin.js"));
  if (entry.toLower().endsWith(QLatin1String(".js"))) {
    auto probe = github.resolveRawUrl(path, entry);
    const std::optional<QString> scriptUrl = co_await probe;
    if (scriptUrl) {
      try {
        auto get = github.fetchRaw(*scriptUrl, kMaxScriptChars);
        const QString code = co_await get;
        result.jsCode = code;
      } catch (const std::exception&) {
        // A repository without usable script still installs.
      }
    }
  }

  // Until here the manifest holds the image values as its author wrote them, possibly relative to
  // the repository; both are resolved before either is replaced.
  auto icon = resolveAsset(path, result.manifest.icon);
  const std::optional<QString> iconUrl = co_await icon;
  auto banner = resolveAsset(path, result.manifest.banner);
  const std::optional<QString> bannerUrl = co_await banner;
  // Set outright: a refused value leaves no image (copyWith would keep it).
  result.manifest.banner = bannerUrl;
  result.manifest.icon = iconUrl;

  auto contract = loadContractGithub(path);
  result.contract = co_await contract;
  co_return result;
}

// An absent or empty value comes back unchanged, and a web address is returned without a request.
// The parameters are taken by value so that the coroutine owns them while it is suspended.
QCoro::Task<std::optional<QString>> RepoLoader::resolveAsset(QString path,
                                                             std::optional<QString> value) {
  if (!value || value->isEmpty()) co_return value;
  if (isWebUrl(*value)) co_return value;
  auto probe = github.resolveRawUrl(path, *value);
  const std::optional<QString> url = co_await probe;
  // Anything that does not end as a web address (file:, qrc:, data:, ...) is no image.
  if (url && isWebUrl(*url)) co_return url;
  co_return std::nullopt;
}

QCoro::Task<std::optional<RepoContract>> RepoLoader::loadContractGithub(QString path) {
  for (const QString& name : kContractNames) {
    auto probe = github.resolveRawUrl(path, name);
    const std::optional<QString> url = co_await probe;
    if (!url) continue;
    try {
      auto get = github.fetchRaw(*url, kMaxContractChars);
      const QString text = co_await get;
      co_return RepoContract::fromJson(parseJsonMap(text, QStringLiteral("contract")));
    } catch (const BodyTooLarge&) {
      // An oversized contract ends the search without trying the second name, unlike a failed
      // download or bad JSON. This handler must stay ahead of the general one, since handlers are
      // tried in order.
      co_return std::nullopt;
    } catch (const std::exception&) {
      // Try the other name.
    }
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> RepoLoader::peekIcon(QString address) {
  const QString path = normalizeAddress(address, true);
  for (const QString& name : kManifestNames) {
    try {
      auto probe = github.resolveRawUrl(path, name);
      const std::optional<QString> url = co_await probe;
      if (!url) continue;
      auto get = github.fetchRaw(*url);
      const QString text = co_await get;
      const std::optional<QString> icon = iconOf(parseJsonMap(text, QStringLiteral("manifest")));
      // A manifest that names no icon does not end the search, so a later manifest name can still
      // supply one.
      if (!icon) continue;
      if (isWebUrl(*icon)) co_return icon;
      auto iconProbe = github.resolveRawUrl(path, *icon);
      const std::optional<QString> iconUrl = co_await iconProbe;
      if (iconUrl && isWebUrl(*iconUrl)) co_return iconUrl;
      // An icon that is named but does not resolve to a web address means no icon; the fallback
      // file is not tried.
      co_return std::nullopt;
    } catch (const std::exception&) {
      // Next manifest name.
    }
  }
  // Reached when each manifest name was absent, failed or named no icon.
  auto fallback = github.resolveRawUrl(path, kFallbackIcon);
  const std::optional<QString> url = co_await fallback;
  co_return url;
}

}  // namespace zeb
