/*
 * Gives each download a folder under the zeb_downloads root and later finds, lists, measures or
 * deletes what lies there. A folder belongs to the download whose id is in its marker file:
 * folderFor writes the marker, owner and ownedBy read it. Nothing is kept in memory, so answers
 * come from the disk and the records passed in. sameOrBelow compares paths as text, while
 * insideRoot resolves links first and guards deletion.
 */
#include "data/services/download/download_folders.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/storage/atomic_save.h"
#include "data/services/download/download_errors.h"
#include "platform/downloads_platform.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVariantMap>

#include <algorithm>

namespace zeb {

namespace {

const char* kTag = "Download";
// The leading dot hides the file on Unix, so listings that must see it pass QDir::Hidden.
const QString kMarker = QStringLiteral(".download_id");

// 5 gives "05"; numbers of three digits or more keep their length.
QString pad2(qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

QString normalSlashes(QString p) { return p.replace(QLatin1Char('\\'), QLatin1Char('/')); }

}  // namespace

namespace dl {
bool writeFileAtomic(const QString& path, const QByteArray& bytes) {
  // saveAtomically answers with an error text, so an empty one means success.
  return saveAtomically(path, bytes).isEmpty();
}
}  // namespace dl

using dl::writeFailureText;
using dl::writeFileAtomic;

// The slash added to the parent keeps /a/bc from counting as below /a/b. Backslashes are made
// equal first, so both spellings of a Windows path match.
bool DownloadFolders::sameOrBelow(const QString& path, const QString& parent) {
  const QString p = normalSlashes(path), q = normalSlashes(parent);
  return p == q || p.startsWith(q.endsWith(QLatin1Char('/')) ? q : q + QLatin1Char('/'));
}

// A missing, unreadable or blank marker gives an absent owner, which callers treat as a folder
// nobody has claimed.
std::optional<QByteArray> DownloadFolders::owner(const QString& folder) {
  QFile marker(folder + QLatin1Char('/') + kMarker);
  if (!marker.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray id = marker.read(256).trimmed();
  if (id.isEmpty()) return std::nullopt;
  return id;
}

QStringList DownloadFolders::ownedBy(const QString& root, const QByteArray& id) {
  QStringList out;
  QDirIterator it(root, {kMarker}, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString folder = QFileInfo(it.next()).absolutePath();
    // An absent owner never equals an id, so blank markers are passed over.
    if (owner(folder) == id) out << folder;
  }
  return out;
}

// Creates the folder when needed and falls back to the temporary directory if the platform names
// no documents folder.
QString DownloadFolders::root() {
  QString docs = platform::documentsFolder();
  if (docs.isEmpty()) docs = QDir::tempPath();
  const QString root = docs + QStringLiteral("/zeb_downloads");
  if (!QFileInfo::exists(root) && !QDir().mkpath(root))
    throw Error(QStringLiteral("No se pudo crear la carpeta de descargas ") + root);
  return root;
}

// The same path as root() even when it cannot be created, for callers that only look at the disk
// and check for existence themselves.
QString DownloadFolders::rootPath() {
  try {
    return root();
  } catch (const std::exception&) {
    QString docs = platform::documentsFolder();
    return (docs.isEmpty() ? QDir::tempPath() : docs) + QStringLiteral("/zeb_downloads");
  }
}

namespace {

// The canonical downloads root, or empty when it cannot be resolved.
QString canonicalRoot() { return QFileInfo(DownloadFolders::rootPath()).canonicalFilePath(); }

}  // namespace

// canonicalFilePath is empty for a path that does not exist, so such a path counts as outside. The
// root itself does too, which keeps a deletion from taking all downloads at once.
bool DownloadFolders::insideRoot(const QString& path) {
  const QString root = canonicalRoot();
  const QString real = QFileInfo(path).canonicalFilePath();
  return !root.isEmpty() && !real.isEmpty() && real != root &&
         real.startsWith(root + QLatin1Char('/'));
}

// Makes one path component of a title: "Alien: Part 2..." becomes "Alien_ Part 2". The result is
// not empty, as a title with nothing left becomes "video".
QString DownloadFolders::safeName(const QString& title) {
  static const QRegularExpression bad(QStringLiteral("[<>:\"/\\\\|?*\\x00-\\x1F]"));
  static const QRegularExpression spaces(QStringLiteral("\\s+"));
  static const QRegularExpression tail(QStringLiteral("[. ]+$"));
  QString s = title;
  s.replace(bad, QStringLiteral("_"));
  s = s.replace(spaces, QStringLiteral(" ")).trimmed();
  // Windows drops dots and blanks at the end of a name, so the folder would not match the stored
  // path.
  s.remove(tail);
  // Turns "a..b" into "a_b", so no step to a parent folder survives in the name.
  s.replace(QStringLiteral(".."), QStringLiteral("_"));
  if (s.isEmpty()) s = QStringLiteral("video");
  // Leaves room for suffixes and extensions within the usual limit for file names; the second trim
  // removes a blank left at the cut.
  if (s.size() > 120) s = s.left(120).trimmed();
  // Names Windows keeps for devices, with or without an extension.
  static const QRegularExpression reserved(
      QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
      QRegularExpression::CaseInsensitiveOption);
  // "con" and "nul.txt" get an underscore in front; "Console" does not match and stays.
  if (reserved.match(s).hasMatch()) s.prepend(QLatin1Char('_'));
  return s;
}

// Season 1, episode 5 gives "Title-T01E05.mkv"; if either number is absent the plain title is
// used.
QString DownloadFolders::mkvFileName(const DownloadItem& item) {
  if (item.season && item.episode)
    return safeName(item.title) + QStringLiteral("-T") + pad2(*item.season) + QLatin1Char('E') +
           pad2(*item.episode) + QStringLiteral(".mkv");
  return safeName(item.title) + QStringLiteral(".mkv");
}

// Keeps the record's own folder where it can, else picks a free one by title. The returned folder
// exists; failure to create it throws.
QString DownloadFolders::folderFor(const DownloadItem& item, const QList<DownloadItem>& records) {
  const QString root = DownloadFolders::root();
  if (item.folderPath && !item.folderPath->isEmpty() && sameOrBelow(*item.folderPath, root)) {
    // The record's folder stays its own unless another download's id is in
    // its marker: a marker a full disk left empty claims nothing.
    const std::optional<QByteArray> owner = DownloadFolders::owner(*item.folderPath);
    if (!owner || *owner == item.id.toUtf8()) {
      if (!QDir().mkpath(*item.folderPath))
        throw Error(QStringLiteral("No se pudo crear la carpeta ") + *item.folderPath);
      // Claims an unmarked folder. The result is ignored because the record's folderPath already
      // ties the folder to this download.
      if (!owner) writeFileAtomic(*item.folderPath + QLatin1Char('/') + kMarker, item.id.toUtf8());
      return *item.folderPath;
    }
  }
  QString base;
  // An episode lands in, for example, Series/Title/Temporada 01/Capitulo 05.
  if (item.season && item.episode)
    base = root + QStringLiteral("/Series/") + safeName(item.title) +
           QStringLiteral("/Temporada ") + pad2(*item.season) + QStringLiteral("/Capitulo ") +
           pad2(*item.episode);
  else
    base = root + QStringLiteral("/Peliculas/") + safeName(item.title);
  // Two sources are asked because either can be missing: records cover a folder without a marker,
  // and the marker covers a folder whose record is not in the list.
  auto taken = [&](const QString& folder) {
    for (const DownloadItem& other : records)
      if (other.id != item.id && other.folderPath &&
          QDir::cleanPath(*other.folderPath) == QDir::cleanPath(folder))
        return true;
    const std::optional<QByteArray> owner = DownloadFolders::owner(folder);
    return owner && *owner != item.id.toUtf8();
  };
  QString folder = base;
  // The first choice has no number, so the next ones are "Title (2)", then "Title (3)".
  for (int n = 2; taken(folder); ++n) folder = base + QStringLiteral(" (%1)").arg(n);
  if (!QDir().mkpath(folder)) throw Error(QStringLiteral("No se pudo crear la carpeta ") + folder);
  // A new folder must carry its marker, or another download could later take it as free; hence
  // this failure is raised, unlike the one above.
  if (!writeFileAtomic(folder + QLatin1Char('/') + kMarker, item.id.toUtf8()))
    throw UserError(writeFailureText(folder, kMarker));
  return folder;
}

// Deletes the whole folder of a download, not single files. Errors are logged and not thrown, so
// the caller cannot tell from here whether files remain.
void DownloadFolders::deleteItemFiles(const DownloadItem& item) {
  try {
    std::optional<QString> target;
    if (item.folderPath && !item.folderPath->isEmpty()) {
      target = *item.folderPath;
    } else if (item.localPath && !item.localPath->isEmpty()) {
      // Without a recorded folder it is derived from the file, and paths in general download
      // folders are refused. zeb_downloads passes this test because an underscore, not a slash,
      // comes before "download".
      const QString lower = item.localPath->toLower();
      if (!lower.contains(QLatin1String("\\download")) &&
          !lower.contains(QLatin1String("/download")) &&
          !lower.contains(QLatin1String("zebnimo")) &&
          !item.localPath->startsWith(QLatin1String("content:"))) {
        QString dir = QFileInfo(*item.localPath).absolutePath();
        // HLS files sit one level deeper: Title/hls/index.m3u8 leads to Title.
        if (dir.endsWith(QLatin1String("\\hls")) || dir.endsWith(QLatin1String("/hls")))
          dir = QFileInfo(dir).absolutePath();
        if (dir.contains(QLatin1String("zeb_downloads"))) target = dir;
      }
    }
    if (!target || !target->contains(QLatin1String("zeb_downloads")) || !QFileInfo(*target).isDir())
      return;
    // Only a folder that really lies inside the root, links resolved.
    if (!insideRoot(*target)) {
      logWarning(kTag,
                 QStringLiteral("delete files: fuera de la carpeta de descargas: ") + *target);
      return;
    }
    // Removes the resolved path, the same one insideRoot has just judged, rather than a link
    // leading to it.
    if (!QDir(QFileInfo(*target).canonicalFilePath()).removeRecursively())
      logWarning(kTag, QStringLiteral("delete files: no se pudo borrar ") + *target);
  } catch (const std::exception& e) {
    logWarning(kTag, QStringLiteral("delete files: ") + errorText(e));
  }
}

// Returns a folder to show and, if found, a file in it. A path that no longer exists is handled in
// two steps: its parent folder first, then a search of the whole root.
QPair<QString, QString> DownloadFolders::openTarget(const QString& path) {
  const QString root = rootPath();
  const QString target = path.trimmed().isEmpty() ? root : path.trimmed();
  const QFileInfo info(target);
  QString folder, file;
  if (info.isFile()) {
    file = info.absoluteFilePath();
    folder = info.absolutePath();
  } else if (info.isDir()) {
    folder = info.absoluteFilePath();
  } else if (QFileInfo(info.absolutePath()).isDir()) {
    // The file is gone but its folder remains, so the first video found there takes its place.
    folder = info.absolutePath();
    QDirIterator it(folder, QDir::Files | QDir::NoSymLinks);
    while (it.hasNext()) {
      const QString f = it.next();
      const QString lower = f.toLower();
      if (lower.endsWith(QLatin1String(".mkv")) || lower.endsWith(QLatin1String(".ts")) ||
          lower.endsWith(QLatin1String(".mp4")) || lower.contains(QLatin1String("video."))) {
        file = QFileInfo(f).absoluteFilePath();
        break;
      }
    }
  } else {
    const QString last = info.fileName().toLower();
    if (!last.isEmpty() && QFileInfo(root).isDir()) {
      QDirIterator it(root, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString f = it.next();
        // Compares the end of the full path without regard to case, so the file is found even if
        // its folder was moved within the root.
        if (f.toLower().endsWith(last)) {
          file = QFileInfo(f).absoluteFilePath();
          folder = QFileInfo(f).absolutePath();
          break;
        }
      }
    }
  }
  if (folder.isEmpty()) folder = root;
  return {folder, file};
}

// One entry for each folder or file directly under the root, largest first. If an exception
// interrupts the listing, the entries gathered so far are still returned.
QVariantList DownloadFolders::listTree() {
  QList<QVariantMap> entries;
  try {
    const QString root = rootPath();
    if (!QFileInfo(root).isDir()) return {};
    auto fileMap = [](const QFileInfo& f) {
      return QVariantMap{{QStringLiteral("path"), f.filePath()},
                         {QStringLiteral("name"), f.fileName()},
                         {QStringLiteral("size"), f.size()}};
    };
    const QFileInfoList top =
        QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& e : top) {
      // Links are skipped, as their targets' sizes would count space used elsewhere.
      if (e.isSymLink()) continue;
      if (e.isDir()) {
        qint64 size = 0;
        QVariantList files;
        QDirIterator it(e.filePath(), QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
          it.next();
          const QFileInfo f = it.fileInfo();
          size += f.size();
          files << fileMap(f);
        }
        entries << QVariantMap{{QStringLiteral("path"), e.filePath()},
                               {QStringLiteral("name"), e.fileName()},
                               {QStringLiteral("size"), size},
                               {QStringLiteral("files"), files}};
      } else if (e.isFile()) {
        QVariantMap m = fileMap(e);
        // A lone file lists itself under "files", so readers can treat it like a folder with one
        // file.
        m.insert(QStringLiteral("files"), QVariantList{fileMap(e)});
        entries << m;
      }
    }
  } catch (const std::exception& e) {
    logWarning(kTag, QStringLiteral("listTree: ") + errorText(e));
  }
  // Stable, so entries of equal size keep the order of the directory listing.
  std::stable_sort(entries.begin(), entries.end(), [](const QVariantMap& a, const QVariantMap& b) {
    return a.value(QStringLiteral("size")).toLongLong() >
           b.value(QStringLiteral("size")).toLongLong();
  });
  QVariantList out;
  for (const QVariantMap& m : entries) out << m;
  return out;
}

// Counts with the same filters as listTree, hidden files included and links left out, so the total
// agrees with the sum of its entries. Without a root folder it is 0.
qint64 DownloadFolders::usedBytes() {
  const QString root = rootPath();
  if (!QFileInfo(root).isDir()) return 0;
  qint64 sum = 0;
  QDirIterator it(root, QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    sum += it.fileInfo().size();
  }
  return sum;
}

}  // namespace zeb
