/*
 * Finds, downloads and installs releases of the desktop program. A check fetches the release
 * manifest and compares its version and patch with the running ones. A download streams the
 * package and its signature into a private work folder; installing verifies the signature, unpacks
 * the archive, finds the folder that holds the program and hands it to a separate updater process.
 * runUpdateSequence surrounds this with a stored flag, which consumeUpdateSuccessMessage later
 * checks against the updater's marker file or the running version. Failures are logged and become
 * false or nothing, and the install steps leave their message in lastError_.
 */
#include "data/services/version_service.h"

#include "core/reasons.h"
#include "core/asset_folder.h"
#include "core/async/detach.h"
#include "core/errors.h"
#include "core/installation_values.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/storage/atomic_save.h"
#include "core/storage/key_value_store.h"
#include "data/models/json_read.h"
#include "platform/autostart.h"
#include "platform/private_temp.h"
#include "platform/update_package.h"
#include "platform/updater.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent>

#include <QCoroSignal>
#include <QCoroNetworkReply>
#include <QCoroProcess>
#include <QCoroTimer>

#include <algorithm>
#include <chrono>
#include <memory>

namespace zeb {

namespace {

constexpr auto kTag = "Version";
// markUpdatePending sets this key and the next, and consumeUpdateSuccessMessage reads and clears
// them. Renaming one loses a pending success message.
const QString kApplied = QStringLiteral("update_just_applied");
const QString kAppliedVersion = QStringLiteral("update_just_applied_version");

#ifdef Q_OS_WIN
const QString kProgramFile = QStringLiteral("zebnimo.exe");
const QString kUnsupported =
    QStringLiteral("Formato no soportado. Usa un .zip (zebnimo.exe + data/).");
const QString kNoProgram = QStringLiteral("El ZIP no contiene ningún .exe (¿empaquetado mal?)");
#else
// The exact file name holdsProgram looks for in a package, and the program's name in the target
// folder.
const QString kProgramFile = QStringLiteral("zebnimo");
const QString kUnsupported =
    QStringLiteral("Formato no soportado. Usa un .zip (zebnimo + lib/ + data/).");
const QString kNoProgram =
    QStringLiteral("El ZIP no contiene el programa zebnimo (¿empaquetado mal?)");
#endif
const QString kUnsigned =
    QStringLiteral("El paquete de actualización no está firmado; no se instaló por seguridad.");
const QString kBadSignature = QStringLiteral(
    "El paquete de actualización no superó la verificación de firma; no se instaló por seguridad.");

// Objects whose signal resumed us are released from the event loop, never
// inside their own emission.
struct DeleteLater {
  void operator()(QObject* o) const {
    if (o) o->deleteLater();
  }
};
using Client = std::unique_ptr<QNetworkAccessManager, DeleteLater>;

// The outcome of streamToFile. A status other than 200 does not set error by itself, so callers
// have to test both fields.
struct Transfer {
  // Stays 0 when the file could not be opened or no HTTP head arrived.
  int status = 0;
  QString error;  // set on any failure but a status other than 200
  qint64 received = 0;
};

// Streams a GET into `path`, one chunk at a time. `headMs` bounds the wait
// for the response head, `idleMs` every silence inside the body.
QCoro::Task<Transfer> streamToFile(QUrl url, QString path, int headMs, int idleMs, qint64 maxBytes,
                                   std::function<void(double)> onProgress) {
  Transfer t;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    t.error = systemReason(file.errorString());
    co_return t;
  }
  Client client(SystemProxyOverrides::createHttpClient(nullptr, headMs));
  QNetworkRequest request(url);
  request.setRawHeader("User-Agent", "ZEBNimoDesktop/1.0");
  request.setRawHeader("Accept", "*/*");
  // Redirects are followed, but one from https to plain http ends the request with an error.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  QPointer<QNetworkReply> reply = sendRequest(client.get(), request);
  qint64 announced = -1;
  bool stalled = false;
  QString localError;
  // Measures silence, not total time: the head starts it and each readyRead starts it again, so a
  // slow download may go on as long as no gap reaches idleMs. It is not running before the head
  // arrives.
  auto* idle = new QTimer(reply.data());
  idle->setSingleShot(true);
  idle->setInterval(idleMs);
  // The raw pointer serves the handlers. After the wait it is used only once `reply` has proved
  // not to be null.
  QNetworkReply* r = reply.data();
  QObject::connect(idle, &QTimer::timeout, r, [&stalled, r]() {
    stalled = true;
    r->abort();
  });
  QObject::connect(r, &QNetworkReply::metaDataChanged, idle, qOverload<>(&QTimer::start));
  auto drain = [&]() {
    // The body of any other answer is read and dropped, so an error page reaches neither the file
    // nor the byte count.
    if (r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
      r->readAll();
      return;
    }
    // Read once, with the first body data; -1 means not read yet. A missing length becomes 0,
    // which switches off both the progress reports and the check for a complete body.
    if (announced < 0)
      announced = std::max<qint64>(0, r->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    while (r->bytesAvailable() > 0 && localError.isEmpty()) {
      const QByteArray chunk = r->read(256 * 1024);
      // The limit is tested before the write, so the file does not grow past it: with maxBytes
      // 4096, the chunk that brings the count to 4097 is not written and ends the transfer. A
      // negative maxBytes means no limit.
      t.received += chunk.size();
      if (maxBytes >= 0 && t.received > maxBytes)
        localError = QStringLiteral("respuesta demasiado grande");
      else if (file.write(chunk) != chunk.size())
        localError = systemReason(file.errorString());
      if (!localError.isEmpty()) {
        // localError is set before the abort, so the last drain after the wait is skipped and this
        // reason is the one reported.
        r->abort();
        return;
      }
      if (announced > 0 && onProgress)
        onProgress(std::clamp(double(t.received) / double(announced), 0.0, 1.0));
    }
  };
  QObject::connect(r, &QNetworkReply::readyRead, r, [&]() {
    idle->start();
    drain();
  });
  if (!r->isFinished()) {
    auto finished = qCoro(r).waitForFinished(std::chrono::milliseconds(-1));
    co_await finished;
  }
  if (!reply) {
    t.error = QStringLiteral("respuesta perdida");
    co_return t;
  }
  QObject::disconnect(r, &QNetworkReply::readyRead, r, nullptr);
  idle->stop();
  // Takes the bytes that were still buffered when the reply finished, as no readyRead will
  // announce them any more.
  if (localError.isEmpty()) drain();
  t.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // QFile buffers its writes, so a full disk may not show before this flush.
  if (!file.flush() && localError.isEmpty()) localError = systemReason(file.errorString());
  file.close();
  // Causes are tested before their effects: our own abort also leaves a network error on the
  // reply, so a local error or a stall has to be looked at first. The byte count comes last and
  // catches a body that ended early without an error, such as 900 bytes of 1000 announced.
  if (!localError.isEmpty())
    t.error = localError;
  else if (stalled)
    t.error = QStringLiteral("sin datos durante %1 s").arg(idleMs / 1000.0);
  else if (t.status != 0 && t.status != 200)
    co_return t;  // the caller reports the status
  else if (timedOut(r))
    t.error = QStringLiteral("sin respuesta en %1 s").arg(headMs / 1000.0);
  else if (r->error() != QNetworkReply::NoError)
    t.error = networkReason(r);
  else if (announced > 0 && t.received != announced)
    t.error = QStringLiteral("respuesta incompleta: %1 de %2 bytes").arg(t.received).arg(announced);
  co_return t;
}

// Runs `work` on a worker thread. The watcher is ours and its signal is
// awaited once: awaiting the future itself can resume the caller twice.
QCoro::Task<QString> onWorker(std::function<QString()> work) {
  std::unique_ptr<QFutureWatcher<QString>, DeleteLater> watcher(new QFutureWatcher<QString>());
  // Runs on Qt's global thread pool, off the event loop, so the lambdas passed in hold copies of
  // what they use. They report success as an empty string.
  const QFuture<QString> future = QtConcurrent::run(std::move(work));
  watcher->setFuture(future);
  if (!future.isFinished()) {
    auto finished = qCoro(watcher.get(), &QFutureWatcher<QString>::finished);
    co_await finished;
  }
  // An exception thrown by the work surfaces here, and so reaches the try block of the awaiting
  // method.
  co_return future.result();
}

// Lets through http and https addresses that name a host; relative ones and other schemes, such as
// file:, are refused.
bool isWebUrl(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// The direct entries of a folder, without the archivers' leftovers.
QFileInfoList packageEntries(const QString& folder) {
  QFileInfoList out;
  // Hidden and system entries are listed too, because packageSource counts the entries to
  // recognize a single wrapping folder.
  const QFileInfoList all = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                       QDir::Hidden | QDir::System);
  for (const QFileInfo& e : all) {
    const QString name = e.fileName().toLower();
    if (name != QLatin1String("__macosx") && name != QLatin1String(".ds_store")) out.append(e);
  }
  return out;
}

// On Windows any .exe directly in the folder counts, whatever its name. Elsewhere it must be a
// regular file called kProgramFile and not a symbolic link, which could point out of the extracted
// tree.
bool holdsProgram(const QString& folder) {
#ifdef Q_OS_WIN
  const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files);
  return std::any_of(entries.begin(), entries.end(), [](const QFileInfo& e) {
    return e.filePath().toLower().endsWith(QLatin1String(".exe"));
  });
#else
  const QFileInfo program(folder + QLatin1Char('/') + kProgramFile);
  return program.isFile() && !program.isSymLink();
#endif
}

}  // namespace

// Steps into a single wrapping folder first, so an archive that holds just app/ with app/zebnimo
// yields the path of app. If the program is not directly there, the folders one level below are
// tried and the first that holds it is taken. Symbolic links are not followed on either level, so
// the result stays inside the extracted tree.
std::optional<QString> VersionService::packageSource(const QString& extracted) {
  QString source = extracted;
  const QFileInfoList top = packageEntries(extracted);
  if (top.size() == 1 && top.first().isDir() && !top.first().isSymLink())
    source = top.first().filePath();
  if (holdsProgram(source)) return source;
  for (const QFileInfo& e : QDir(source).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
    if (!e.isSymLink() && holdsProgram(e.filePath())) return e.filePath();
  return std::nullopt;
}

namespace {

// saveAtomically reports a failure as a text and success as an empty one; this turns that into a
// bool and an optional reason.
bool writeText(const QString& path, const QString& text, QString* error) {
  const QString failure = saveAtomically(path, text.toUtf8());
  if (!failure.isEmpty() && error) *error = failure;
  return failure.isEmpty();
}

}  // namespace

VersionService::VersionService()
    : manifestUrl_(InstallationValues::get().releaseManifestUrl),
      publicKey_(InstallationValues::get().releasePublicKey) {}

VersionService& VersionService::instance() {
  // Allocated once and never deleted, so no destructor runs at exit.
  static VersionService* service = new VersionService();
  return *service;
}

#if ZEB_HOOKS
// Points applyPackage at another folder and process, so a test need not replace its own program.
// An empty folder and a pid of 0 or less bring back the real ones.
void VersionService::setInstallTargetForTesting(const QString& folder, qint64 pid) {
  installOverride_ = folder;
  pidOverride_ = pid;
}
#endif

// ---------------------------------------------------------------------------
// Release manifest and version check

QCoro::Task<std::optional<AppVersionInfo>> VersionService::fetchRemote() {
  const int limitMs = timeouts_.manifestMs;
  Client client(SystemProxyOverrides::createHttpClient(nullptr, limitMs));
  QNetworkRequest request(manifestUrl());
  request.setRawHeader("Accept", "application/json");
  request.setRawHeader("User-Agent", "ZebnimoApp/1.0");
  request.setRawHeader("Cache-Control", "no-cache");
  QPointer<QNetworkReply> reply = sendRequest(client.get(), request);
  bool late = false;
  // One limit covers the head and the body together, unlike a package download, where only silence
  // is bounded.
  auto* limit = new QTimer(reply.data());
  limit->setSingleShot(true);
  QNetworkReply* r = reply.data();
  QObject::connect(limit, &QTimer::timeout, r, [&late, r]() {
    late = true;
    r->abort();
  });
  limit->start(limitMs);
  if (!r->isFinished()) {
    auto finished = qCoro(r).waitForFinished(std::chrono::milliseconds(-1));
    co_await finished;
  }
  // The reply may have been deleted during the wait, and the timer, its child, with it. Neither
  // may be touched then.
  if (!reply) {
    logWarning(kTag, QStringLiteral("fetch error: respuesta perdida"));
    co_return std::nullopt;
  }
  limit->stop();
  const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Tested before the status, because an answer that was cut off by the limit may already carry a
  // 200.
  if (late || timedOut(r)) {
    logWarning(kTag,
               QStringLiteral("fetch error: sin respuesta completa en %1 s").arg(limitMs / 1000.0));
    co_return std::nullopt;
  }
  if (status == 0) {
    logWarning(kTag, QStringLiteral("fetch error: ") + r->errorString());
    co_return std::nullopt;
  }
  if (status != 200) {
    logWarning(kTag, QStringLiteral("HTTP ") + QString::number(status));
    co_return std::nullopt;
  }
  QString error;
  const auto info = readReleaseManifest(
      r->readAll(), r->header(QNetworkRequest::ContentTypeHeader).toByteArray(), &error);
  if (!info && !error.isEmpty()) logWarning(kTag, QStringLiteral("fetch error: ") + error);
  co_return info;
}

// Decides from the manifest alone, without network or store. A missing manifest gives a status
// with a message and no update. patchNewer is filled in even when includePatches is false; only
// hasUpdate and the message leave the patch out.
UpdateStatus VersionService::statusFor(const std::optional<AppVersionInfo>& info,
                                       bool includePatches) {
  UpdateStatus s;
  if (!info) {
    s.message = QStringLiteral("No se pudo obtener información de actualización");
    return s;
  }
  const QString version = info->version.trimmed();
  const QString parche = info->parche.trimmed();
  // A blank version does not count as newer, and the same goes for a blank patch below.
  s.versionNewer = !version.isEmpty() && compareVersionNames(version, kOwnVersion) > 0;
  s.patchNewer = !parche.isEmpty() && compareParche(parche) > 0;
  s.hasUpdate = s.versionNewer || (includePatches && s.patchNewer);
  if (s.hasUpdate) {
    QStringList parts;
    if (s.versionNewer) parts.append(QStringLiteral("versión ") + info->version);
    if (includePatches && s.patchNewer) parts.append(QStringLiteral("parche ") + info->parche);
    s.message = QStringLiteral("Actualización disponible: ") + parts.join(QStringLiteral(" · "));
  } else {
    s.message = QStringLiteral("Tu aplicación está actualizada");
  }
  s.info = info;
  return s;
}

// A failed fetch reaches statusFor as a missing manifest, so the caller gets a message to show
// instead of an exception.
QCoro::Task<UpdateStatus> VersionService::checkForUpdate(bool includePatches) {
  std::optional<AppVersionInfo> info;
  try {
    info = co_await fetchRemote();
  } catch (const std::exception& e) {
    logWarning(kTag, QStringLiteral("fetch error: ") + errorText(e));
  }
  co_return statusFor(info, includePatches);
}

namespace {
// Takes the first run of numbers joined by dots: "v1.10.2-beta" gives 1, 10, 2. A text without
// digits gives zeros, and so does a number too large for 64 bits.
QList<qint64> versionParts(const QString& text) {
  static const QRegularExpression digits(QStringLiteral("[0-9]+(?:\\.[0-9]+)*"));
  const QString trimmed = text.trimmed();
  const auto m = digits.match(trimmed);
  const QString core = m.hasMatch() ? m.captured(0) : trimmed;
  QList<qint64> out;
  for (const QString& piece : core.split(QLatin1Char('.'))) {
    bool ok = false;
    const qint64 n = piece.toLongLong(&ok, 10);
    out.append(ok ? n : 0);
  }
  return out;
}
}  // namespace

// Compares number by number and reads missing ones as 0, so 1.10 is above 1.9, and 1.2 equals
// 1.2.0. The result is -1, 0 or 1.
int VersionService::compareVersionNames(const QString& a, const QString& b) {
  const QList<qint64> x = versionParts(a);
  const QList<qint64> y = versionParts(b);
  for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
    const qint64 p = i < x.size() ? x[i] : 0;
    const qint64 q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

// Compares with the running patch after reducing both to digits and dots, so "p12" becomes "12".
// If the numbers tie, the texts decide: a given "1.0" against an own "1" is equal by number, but
// the longer text sorts higher and the result is 1.
int VersionService::compareParche(const QString& parche) {
  static const QRegularExpression other(QStringLiteral("[^0-9.]"));
  const QString given = parche.trimmed().remove(other);
  const QString own = QString(kOwnParche).remove(other);
  const int byNumber = compareVersionNames(given, own);
  if (byNumber != 0) return byNumber;
  const int byText = QString::compare(given, own, Qt::CaseSensitive);
  return byText < 0 ? -1 : (byText > 0 ? 1 : 0);
}

// Tries the preferred id and then the fixed order, without asking for an id twice: with "x86"
// preferred, the order is x86, arm64, universal, armeabi. An address that is present but empty is
// passed over.
std::optional<QString> VersionService::resolveApkUrl(const AppVersionInfo& info,
                                                     const QString& preferred) {
  QStringList order{preferred};
  for (const char* id : {"arm64", "universal", "armeabi", "x86"})
    if (!order.contains(QLatin1String(id))) order.append(QString::fromLatin1(id));
  for (const QString& id : order) {
    const auto url = info.urlForAbi(id);
    if (url && !url->isEmpty()) return url;
  }
  return std::nullopt;
}

std::optional<QString> VersionService::resolveDesktopUrl(const AppVersionInfo& info) {
  const auto best = info.bestDesktopUrl();
  if (best && !best->isEmpty()) return best;
  if (auto url = resolveApkUrl(info, QStringLiteral("windows"))) return url;
  return resolveApkUrl(info, QStringLiteral("universal"));
}

// Lists the packages the manifest has an address for, in the fixed order of this table, and leaves
// out those with a missing or empty one.
QList<PackageChoice> VersionService::availableAbis(const AppVersionInfo& info) {
  const QList<std::pair<PackageChoice, std::optional<QString>>> all{
      {{QStringLiteral("windows"), QStringLiteral("Windows (desktop)"), {}}, info.desktopUrl},
      {{QStringLiteral("arm64"), QStringLiteral("ARM64 (recomendado móviles)"), {}}, info.arm64Url},
      {{QStringLiteral("armeabi"), QStringLiteral("ARMeabi (TV / dispositivos antiguos)"), {}},
       info.armeabiUrl},
      {{QStringLiteral("x86"), QStringLiteral("x86 (emuladores)"), {}}, info.x86Url},
      {{QStringLiteral("universal"), QStringLiteral("Universal (todas las arquitecturas)"), {}},
       info.universalUrl}};
  QList<PackageChoice> out;
  // The pair is copied, so the address can be filled in although the table is const.
  for (auto [choice, url] : all) {
    if (!url || url->isEmpty()) continue;
    choice.url = *url;
    out.append(choice);
  }
  return out;
}

QCoro::Task<void> VersionService::saveLastDownload(QString abi, QString parche, QString url,
                                                   QString version) {
  // This record is not needed for the update itself, so a failed write is logged and the update
  // goes on.
  try {
    KeyValueStore& store = KeyValueStore::instance();
    co_await store.setString(QStringLiteral("update_last_abi"), abi);
    co_await store.setString(QStringLiteral("update_last_version"), version);
    co_await store.setString(QStringLiteral("update_last_parche"), parche);
    co_await store.setString(QStringLiteral("update_last_url"), url);
    co_await store.setString(QStringLiteral("update_last_at"),
                             jr::writeDate(QDateTime::currentDateTime()));
  } catch (const std::exception& e) {
    logWarning(kTag, QStringLiteral("saveLastDownload: ") + errorText(e));
  }
}

QCoro::Task<std::optional<QMap<QString, QString>>> VersionService::loadLastDownload() {
  try {
    const KeyValueStore& store = KeyValueStore::instance();
    // A store that is not open yet counts as having no record; this does not wait for it.
    if (!store.isOpen()) co_return std::nullopt;
    const auto abi = store.getString(QStringLiteral("update_last_abi"));
    const auto version = store.getString(QStringLiteral("update_last_version"));
    // These two make a record valid; the other three fields fall back to empty texts.
    if (!abi || !version) co_return std::nullopt;
    QMap<QString, QString> out;
    out.insert(QStringLiteral("abi"), *abi);
    out.insert(QStringLiteral("version"), *version);
    out.insert(QStringLiteral("parche"),
               store.getString(QStringLiteral("update_last_parche")).value_or(QString()));
    out.insert(QStringLiteral("url"),
               store.getString(QStringLiteral("update_last_url")).value_or(QString()));
    out.insert(QStringLiteral("at"),
               store.getString(QStringLiteral("update_last_at")).value_or(QString()));
    co_return out;
  } catch (...) {
    co_return std::nullopt;
  }
}

// ---------------------------------------------------------------------------
// Download and installation

QString VersionService::workFolder() const {
  return platform::privateCacheFolder(QStringLiteral("update"));
}

namespace {

// Removes the package `file` and its signature when they lie in `work`, and
// the extracted tree with `withTree`.
void removeUpdateFiles(const QString& work, const QString& file, bool withTree) {
  // Both sides are compared as canonical paths, so a link or a ".." cannot make a file elsewhere
  // look as if it lay in the work folder. The path is empty if the folder does not exist, and
  // returning then keeps the tree's path below from starting at the root.
  const QString folder = QFileInfo(work).canonicalFilePath();
  if (folder.isEmpty()) return;
  // A package that lies in another folder is left where it is.
  if (!file.isEmpty() && QFileInfo(file).canonicalPath() == folder) {
    QFile::remove(file);
    QFile::remove(file + QStringLiteral(".sig"));
  }
  if (withTree) QDir(folder + QStringLiteral("/zebnimodes_extract")).removeRecursively();
}

}  // namespace

// Empty when there is no work folder, so the marker is not looked for at the root of the file
// system.
QString VersionService::successMarkerPath() const {
  const QString folder = workFolder();
  return folder.isEmpty() ? QString() : folder + QStringLiteral("/zebnimodes_update.ok");
}

// Returns false so that a step can record its message and give up in one statement.
bool VersionService::fail(const QString& message) {
  lastError_ = message;
  return false;
}

// Downloads to a fixed name in the work folder, replacing an earlier attempt, and removes what it
// wrote when it fails. A signature that cannot be fetched does not fail the download; applyPackage
// refuses the package later.
QCoro::Task<std::optional<QString>> VersionService::downloadDesktopPackage(
    QString url, std::function<void(double)> onProgress) {
  QString target;
  try {
    const QString lower = url.toLower();
    // The extension is searched for anywhere in the address, since a query may follow it:
    // "/app.zip?x=1" gives zip. applyPackage accepts only names that end in .zip.
    const QString ext = lower.contains(QLatin1String(".zip"))   ? QStringLiteral("zip")
                        : lower.contains(QLatin1String(".exe")) ? QStringLiteral("exe")
                                                                : QStringLiteral("bin");
    const QString folder = workFolder();
    if (folder.isEmpty()) throw Error(QStringLiteral("no hay carpeta temporal privada"));
    target = folder + QStringLiteral("/zebnimodes_update.") + ext;
    QFile::remove(target);
    // The old signature goes with the old package, so it cannot end up beside the new one if
    // fetching the new signature fails.
    QFile::remove(target + QStringLiteral(".sig"));
    // Strict parsing makes a malformed address invalid instead of repairing it, and isWebUrl then
    // refuses it.
    const QUrl address(url.trimmed(), QUrl::StrictMode);
    if (!isWebUrl(address)) throw Error(QStringLiteral("dirección no admitida: ") + url);

    auto transfer = streamToFile(address, target, timeouts_.packageHeadMs, timeouts_.packageIdleMs,
                                 -1, onProgress);
    const Transfer t = co_await transfer;
    if (t.error.isEmpty() && t.status != 200) {
      logWarning(kTag, QStringLiteral("desktop download HTTP ") + QString::number(t.status));
      removeUpdateFiles(folder, target, false);
      co_return std::nullopt;
    }
    if (!t.error.isEmpty()) throw Error(t.error);
    // Reports completion even if the length was unknown and no progress could be reported on the
    // way.
    if (onProgress) onProgress(1.0);
    const qint64 size = QFileInfo(target).size();
    // Stops a 200 answer that is too short to be a package, such as a small error page.
    if (size < kMinPackageBytes) {
      logWarning(kTag, QStringLiteral("desktop download too small: ") + QString::number(size));
      removeUpdateFiles(folder, target, false);
      co_return std::nullopt;
    }
    // The suffix goes on the path, ahead of any query: "/app.zip?k=1" becomes "/app.zip.sig?k=1".
    // The path is taken in encoded form and set in tolerant mode, so that its percent escapes are
    // not encoded a second time.
    QUrl sigUrl = address;
    sigUrl.setPath(address.path(QUrl::FullyEncoded) + QStringLiteral(".sig"), QUrl::TolerantMode);
    auto signature = fetchSignature(sigUrl, target + QStringLiteral(".sig"));
    co_await signature;
    logLine(kTag, QStringLiteral("desktop download OK %1 MB → %2").arg(size / 1048576).arg(target));
    co_return target;
  } catch (const std::exception& e) {
    logWarning(kTag, QStringLiteral("desktop download error: ") + errorText(e));
    removeUpdateFiles(workFolder(), target, false);
    co_return std::nullopt;
  }
}

// Accepts at most 4096 bytes, as many as applyPackage reads. streamToFile creates the file before
// any answer arrives, so it is removed on failure; otherwise an empty file would pass for a
// signature that is present.
QCoro::Task<bool> VersionService::fetchSignature(QUrl url, QString path) {
  auto transfer =
      streamToFile(url, path, timeouts_.packageHeadMs, timeouts_.packageIdleMs, 4096, {});
  const Transfer t = co_await transfer;
  if (t.status == 200 && t.error.isEmpty()) co_return true;
  QFile::remove(path);
  logWarning(kTag, QStringLiteral("signature not available: ") +
                       (t.error.isEmpty() ? QStringLiteral("HTTP ") + QString::number(t.status)
                                          : t.error));
  co_return false;
}

std::optional<QString> VersionService::installDirectory() const {
  // Links are resolved first, so a program started through a link yields the folder of the real
  // file.
  const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
  if (exe.isEmpty()) return std::nullopt;
  return QFileInfo(exe).absolutePath();
}

// Lower case and backslashes make both spellings comparable: "C:/src/app/build/windows/x64"
// becomes "c:\src\app\build\windows\x64" and matches the first test. The runner folders match only
// at the end of the path.
bool VersionService::isBuildFolder(const QString& installDirectory) {
  const QString p = installDirectory.toLower().replace(QLatin1Char('/'), QLatin1Char('\\'));
  return p.contains(QLatin1String("\\build\\windows\\")) ||
         p.endsWith(QLatin1String("\\runner\\debug")) ||
         p.endsWith(QLatin1String("\\runner\\release")) ||
         p.endsWith(QLatin1String("\\runner\\profile"));
}

bool VersionService::isRunningFromBuildFolder() const {
  // An unknown directory becomes an empty text, which matches no pattern.
  return isBuildFolder(installDirectory().value_or(QString()));
}

QString VersionService::portableInstallDirectory() const {
#ifdef Q_OS_WIN
  QString base = qEnvironmentVariable("LOCALAPPDATA");
  if (base.isEmpty()) base = qEnvironmentVariable("USERPROFILE");
  if (base.isEmpty()) base = QDir::tempPath();
#else
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
  const QString folder = QDir(base).filePath(QStringLiteral("ZEBNimo"));
  // Created here because applyPackage resolves the target to a canonical path, which works only
  // for an existing folder.
  QDir().mkpath(folder);
  return folder;
}

QCoro::Task<bool> VersionService::applyDesktopUpdate(QString file) {
  auto applying = applyPackage(file);
  // applyPackage turns its errors into false, so the removal below also follows a refusal.
  const bool started = co_await applying;
  // Unpacked or refused: the package has served. The updater removes the
  // tree it was handed.
  removeUpdateFiles(workFolder(), file, !started);
  co_return started;
}

// The order is binding: signature, unpacking, choice of the source folder, start of the updater.
// This process does not change the installed files itself, so a failure on the way leaves the
// installation as it was. True means that the updater was started, not that the files have been
// switched.
QCoro::Task<bool> VersionService::applyPackage(QString file) {
  lastError_.clear();
  const QString lower = file.toLower();
  if (!lower.endsWith(QLatin1String(".zip"))) co_return fail(kUnsupported);
  try {
    const QString work = workFolder();
    if (work.isEmpty()) throw Error(QStringLiteral("no hay carpeta temporal privada"));
    const QString log = work + QStringLiteral("/zebnimodes_update.log");

    // Nothing is unpacked before the package proves to be ours.
    QFile sigFile(file + QStringLiteral(".sig"));
    // Nothing is installed without a signature, so a download whose .sig could not be fetched ends
    // here.
    if (!sigFile.open(QIODevice::ReadOnly)) {
      logWarning(kTag, QStringLiteral("update refused: no signature for ") + file);
      co_return fail(kUnsigned);
    }
    const QByteArray signature = sigFile.read(4096);
    sigFile.close();
    const QByteArray key = QByteArray::fromBase64(publicKey_);
    auto verifying = onWorker([file, signature, key]() {
      QString why;
      const bool ok = platform::verifyPackageSignature(file, signature, key, &why);
      return ok ? QString() : why;
    });
    const QString badSignature = co_await verifying;
    if (!badSignature.isEmpty()) {
      logWarning(kTag, QStringLiteral("update refused: ") + badSignature);
      co_return fail(kBadSignature);
    }

    QString target;
    // The override comes first. A program running from a build tree is installed into the portable
    // folder, so the build's output is not overwritten.
    if (!installOverride_.isEmpty())
      target = installOverride_;
    else if (isRunningFromBuildFolder())
      target = portableInstallDirectory();
    else
      target = installDirectory().value_or(portableInstallDirectory());
    const QString resolved = QFileInfo(target).canonicalFilePath();
    // The canonical path is empty for a folder that does not exist yet; the cleaned absolute path
    // is used then.
    target = resolved.isEmpty() ? QDir::cleanPath(QFileInfo(target).absoluteFilePath()) : resolved;
    logLine(kTag, QStringLiteral("update targetDir=") + target);

    const QString extract = work + QStringLiteral("/zebnimodes_extract");
    // Files left from an earlier attempt would mix with the new ones and could change which folder
    // packageSource picks.
    QDir(extract).removeRecursively();
    if (!QDir().mkpath(extract)) throw Error(QStringLiteral("no se pudo crear ") + extract);
    auto extracting = onWorker([file, extract]() {
      QString why;
      return platform::extractZip(file, extract, &why) ? QString() : why;
    });
    const QString extractError = co_await extracting;
    if (!extractError.isEmpty()) {
      logWarning(kTag, QStringLiteral("extract: ") + extractError);
      QDir(extract).removeRecursively();
      co_return fail(QStringLiteral("No se pudo extraer el ZIP de actualización"));
    }
    const auto source = packageSource(extract);
    if (!source) co_return fail(kNoProgram);

    // An old marker would make consumeUpdateSuccessMessage confirm an update that did not take
    // place, so it has to go before the updater starts.
    QFile::remove(successMarkerPath());
    const qint64 pid = pidOverride_ > 0 ? pidOverride_ : QCoreApplication::applicationPid();
    QString error;
#ifdef Q_OS_WIN
    platform::WindowsUpdate u;
    u.appDir = target;
    u.sourceDir = *source;
    u.exe = target + QLatin1Char('/') + kProgramFile;
    u.pid = pid;
    u.log = log;
    u.marker = successMarkerPath();
    const QString ps1 = work + QStringLiteral("/zebnimodes_apply_update.ps1");
    const QString cmd = work + QStringLiteral("/zebnimodes_apply_update.cmd");
    if (!writeText(ps1, platform::windowsUpdateScript(u), &error) ||
        !writeText(cmd, platform::windowsUpdateLauncher(ps1), &error))
      throw Error(error);
    logLine(kTag, QStringLiteral("update script → ") + ps1 + QStringLiteral(" log=") + log +
                      QStringLiteral(" target=") + target);
    QProcess launcher;
    launcher.setProgram(QStringLiteral("cmd.exe"));
    // cmd.exe can take a forward slash for the start of an option, so the path is given with
    // backslashes.
    launcher.setArguments({QStringLiteral("/c"), QDir::toNativeSeparators(cmd)});
    launcher.setWorkingDirectory(work);
    // Started detached, so that it outlives this process.
    if (!launcher.startDetached()) throw Error(launcher.errorString());
#else
    // The script runs from our folder: the switch replaces the installation's assets.
    const QString script = work + QStringLiteral("/zebnimo-update.sh");
    // QFile::copy does not overwrite, so the script of an earlier update has to be removed first.
    QFile::remove(script);
    if (!QFile::copy(assetPath(QStringLiteral("updater/zebnimo-update.sh")), script))
      throw Error(QStringLiteral("falta el actualizador ") +
                  assetPath(QStringLiteral("updater/zebnimo-update.sh")));
    const QString program = target + QLatin1Char('/') + kProgramFile;
    // Both entries name the program in the target folder. They are written to the work folder
    // only; their final places are passed to the updater below.
    if (!writeText(work + QStringLiteral("/autostart.desktop"),
                   platform::autostartDesktopEntry(program), &error) ||
        !writeText(work + QStringLiteral("/shortcut.desktop"),
                   platform::shortcutDesktopEntry(program, target), &error))
      throw Error(error);
    platform::LinuxUpdate u;
    u.script = script;
    u.appDir = target;
    u.sourceDir = *source;
    u.pid = pid;
    u.waitMs = timeouts_.updaterWaitMs;
    u.startMs = timeouts_.updaterStartMs;
    u.workDir = work;
    u.autostartPath = platform::autostartEntryPath();
    u.shortcutPaths = platform::shortcutPaths();
    logLine(kTag, QStringLiteral("update script → ") + script + QStringLiteral(" log=") + log +
                      QStringLiteral(" target=") + target);
    if (!platform::startLinuxUpdater(u, &error)) throw Error(error);
#endif
    // Gives the updater a moment to start before the caller goes on, while the event loop keeps
    // running.
    co_await QCoro::sleepFor(std::chrono::milliseconds(400));
    co_return true;
  } catch (const std::exception& e) {
    logWarning(kTag, QStringLiteral("applyDesktopUpdate: ") + errorText(e));
    co_return fail(QStringLiteral("Error aplicando actualización: ") + errorText(e));
  }
}

QCoro::Task<bool> VersionService::runUpdateSequence(AppVersionInfo info, QString url,
                                                    QString file) {
  // The update is marked as pending before it is applied, since the program may end soon after the
  // updater has started. A refusal takes the mark back below.
  co_await saveLastDownload(QStringLiteral("windows"), info.parche, url, info.version);
  // consumeUpdateSuccessMessage compares with exactly this form, version and patch joined by " ·
  // ", so both places must change together.
  markUpdatePending(info.version + QStringLiteral(" · ") + info.parche);
  const bool applied = co_await applyDesktopUpdate(file);
  if (!applied) {
    try {
      KeyValueStore& store = KeyValueStore::instance();
      co_await store.setBool(kApplied, false);
      co_await store.remove(kAppliedVersion);
    } catch (const std::exception& e) {
      logWarning(kTag, QStringLiteral("markUpdatePending: ") + errorText(e));
    }
  }
  // The marker's write was scheduled before the application, which takes
  // longer than one turn of the event loop, so it is on disk by now.
  co_return applied;
}

void VersionService::markUpdatePending(const QString& label) {
  try {
    KeyValueStore& store = KeyValueStore::instance();
    // The writes are started but not awaited, so the event loop has to keep running for them to
    // complete.
    detach(store.setBool(kApplied, true), "Version");
    if (!label.isEmpty()) detach(store.setString(kAppliedVersion, label), "Version");
  } catch (const std::exception& e) {
    logWarning(kTag, QStringLiteral("markUpdatePending: ") + errorText(e));
  }
}

std::optional<QString> VersionService::consumeUpdateSuccessMessage() {
  try {
    KeyValueStore& store = KeyValueStore::instance();
    // A flag that was never stored is also not true and ends here.
    if (store.getBool(kApplied) != true) return std::nullopt;
    // Flag and label are cleared before the outcome is checked, so an update is reported at most
    // once and an unconfirmed one is not examined again.
    detach(store.setBool(kApplied, false), "Version");
    const QString label = store.getString(kAppliedVersion).value_or(QString());
    detach(store.remove(kAppliedVersion), "Version");
    // Only what really happened counts: the updater's marker, or this very
    // release running now.
    const QString marker = successMarkerPath();
    const bool confirmed = !marker.isEmpty() && QFile::exists(marker);
    if (confirmed) QFile::remove(marker);
    // Without the marker, the label must name exactly the running release. If the switch failed
    // and the old program runs again, its version differs from the label and no success is
    // announced.
    if (!confirmed && label != kOwnVersion + QStringLiteral(" · ") + kOwnParche) {
      logWarning(kTag, QStringLiteral("update not confirmed: ") +
                           (label.isEmpty() ? QStringLiteral("(sin versión)") : label));
      return std::nullopt;
    }
    return label;
  } catch (...) {
    return std::nullopt;
  }
}

QCoro::Task<bool> VersionService::createDesktopShortcut() {
  lastError_.clear();
  const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
  const QString folder = QFileInfo(exe).absolutePath();
#ifdef Q_OS_WIN
  const QString profile = qEnvironmentVariable("USERPROFILE");
  if (profile.isEmpty()) co_return fail(QStringLiteral("No se pudo localizar el Escritorio"));
  const QString link = profile + QStringLiteral("/Desktop/ZEB Nimo.lnk");
  QProcess process;
  process.start(QStringLiteral("powershell.exe"),
                {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                 QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
                 QStringLiteral("-Command"), platform::windowsShortcutCommand(link, exe, folder)});
  // Waits 15 seconds at most, so a PowerShell that hangs cannot hold the caller; it is killed
  // below.
  const bool finished = co_await qCoro(process).waitForFinished(std::chrono::milliseconds(15000));
  if (!finished) {
    process.kill();
    co_return fail(process.errorString());
  }
  // The exit code means something only after a normal exit, so both are tested.
  if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) co_return true;
  const QString err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
  co_return fail(err.isEmpty() ? QStringLiteral("Error creando acceso directo") : err);
#else
  const QStringList paths = platform::shortcutPaths();
  if (paths.isEmpty() ||
      QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).isEmpty())
    co_return fail(QStringLiteral("No se pudo localizar el Escritorio"));
  const QString entry = platform::shortcutDesktopEntry(exe, folder);
  // Stops at the first path that fails; entries written before it stay in place.
  for (const QString& path : paths) {
    QString error;
    // The error is still empty if creating the folder failed, so the message names the path
    // instead.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !writeText(path, entry, &error))
      co_return fail(QStringLiteral("Error creando acceso directo: ") +
                     (error.isEmpty() ? path : error));
    // Adds the owner's execute bits to the existing permissions, because some desktops start a
    // .desktop file only when it is executable.
    QFile::setPermissions(path,
                          QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
  }
  co_return true;
#endif
}

}  // namespace zeb
