/*
 * Matches a local file to its download and collects the subtitles that go with it. The scan asks
 * the finder for the download, takes the subtitle files that record names, then reads the video's
 * own folder. Both passes feed one set of normalised paths, and the folder pass skips a path
 * already in it.
 */
#include "repo/player/player_local_subs.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace zeb {

namespace {

QString fileUri(const QString& path) {
  return QUrl::fromLocalFile(QString(path).replace('\\', '/')).toString();
}
// For comparison only, since the lower-cased text may not open on a case-sensitive disk.
// C:\V\A.srt and c:/v/a.srt both become c:/v/a.srt.
QString normalised(const QString& path) { return QString(path).replace('\\', '/').toLower(); }

}  // namespace

std::optional<DownloadItem> findDownloadForLocal(const QList<DownloadItem>& items,
                                                 const QString& path) {
  for (const auto& d : items)
    if (d.localPath && *d.localPath == path) return d;
  // Names are tried only after the whole list failed on the exact path, so an earlier download
  // with the same name can't win over the exact one.
  const QString name = QString(path).replace('\\', '/').section(QLatin1Char('/'), -1);
  for (const auto& d : items)
    if (d.localPath && QString(*d.localPath).replace('\\', '/').endsWith(name)) return d;
  return std::nullopt;
}

QList<ExternalSubtitle> scanLocalSubs(const QList<DownloadItem>& downloads, const QString& path) {
  QList<ExternalSubtitle> out;
  QSet<QString> seen;
  if (const auto rec = findDownloadForLocal(downloads, path)) {
    for (const auto& s : rec->subtitles) {
      const QString lp = s.localPath.value_or(QString());
      if (lp.isEmpty()) continue;
      seen.insert(normalised(lp));
      ExternalSubtitle e;
      e.lang = s.lang.isEmpty() ? QStringLiteral("und") : s.lang;
      e.label = s.label.isEmpty() ? QStringLiteral("Subtítulo") : s.label;
      // A recorded path may already be a file URL, and converting it again would spoil it.
      e.url = lp.startsWith(QLatin1String("file:")) ? lp : fileUri(lp);
      out << e;
    }
  }
  static const QRegularExpression langRe(QStringLiteral("([a-z]{2,3})\\.(srt|vtt|ass|ssa)$"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression extRe(QStringLiteral("\\.(srt|vtt|ass|ssa)$"),
                                        QRegularExpression::CaseInsensitiveOption);
  const QDir dir = QFileInfo(path).dir();
  if (dir.exists()) {
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& f : entries) {
      const QString fp = f.filePath();
      if (!extRe.match(fp).hasMatch()) continue;
      if (seen.contains(normalised(fp))) continue;
      seen.insert(normalised(fp));
      QString name = QUrl::fromLocalFile(fp).fileName();
      if (name.isEmpty()) name = QStringLiteral("Subtítulo");
      ExternalSubtitle e;
      const auto m = langRe.match(name);
      const QString g = m.hasMatch() ? m.captured(1).toLower() : QString();
      // The captured letters must not be a format name. Film.es.srt gives es, while Film.ass.srt
      // captures ass and so falls to und with the label Film.ass.
      if (m.hasMatch() && g != QLatin1String("srt") && g != QLatin1String("vtt") &&
          g != QLatin1String("ass") && g != QLatin1String("ssa")) {
        e.lang = g;
        e.label = QStringLiteral("Subtítulos (") + g.toUpper() + QLatin1Char(')');
      } else {
        e.lang = QStringLiteral("und");
        e.label = QString(name).remove(extRe);
        if (e.label.isEmpty()) e.label = QStringLiteral("Subtítulo");
      }
      e.url = fileUri(fp);
      out << e;
    }
  }
  return out;
}

}  // namespace zeb
