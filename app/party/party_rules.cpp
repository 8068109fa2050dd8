/*
 * Stateless helpers for the party code. They sort stream addresses by format, pick a source by
 * language, build strings that stand for a room's content or a playback state, and fence user text
 * for display. The two keys join their parts with a bar, so comparing two strings tells whether
 * any tracked part differs.
 */
#include "party/party_rules.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>

namespace zeb::party {

namespace {

QString lowerOrEmpty(const std::optional<QString>& s) { return s.value_or(QString()).toLower(); }

QString numberOrNull(const std::optional<qint64>& n) {
  return n ? QString::number(*n) : QStringLiteral("null");
}

}  // namespace

QString streamKind(const StreamServer& s) {
  const QString u = s.url.toLower();
  // Tested first, so an address with both .m3u8 and .ts in it counts as HLS.
  if (s.isHls || u.contains(QLatin1String(".m3u8")) || u.contains(QLatin1String("type=hls")))
    return QStringLiteral("hls");
  if (u.contains(QLatin1String(".ts")) || u.contains(QLatin1String("mpegts")) ||
      u.contains(QLatin1String("mpeg-ts")))
    return QStringLiteral("ts");
  return QStringLiteral("other");
}

// The result is an index, and 0 also stands for no match, no language and an empty list, so a
// caller must check for an empty list before using it.
int preferredSource(const QList<StreamServer>& sources, const std::optional<QString>& language) {
  const QString want = language.value_or(QString()).trimmed().toLower();
  if (want.isEmpty() || sources.isEmpty()) return 0;
  for (int i = 0; i < sources.size(); ++i) {
    const QString lang = lowerOrEmpty(sources[i].language);
    if (lang.contains(want) || want.contains(lang) || sources[i].name.toLower().contains(want))
      return i;
  }
  // Looser pass by opening letters: neither of latino and lat-am contains the other, yet both have
  // lat.
  for (int i = 0; i < sources.size(); ++i) {
    const QString lang = lowerOrEmpty(sources[i].language);
    if (want.startsWith(QLatin1String("lat")) && lang.contains(QLatin1String("lat"))) return i;
    if (want.startsWith(QLatin1String("cast")) && lang.contains(QLatin1String("cast"))) return i;
    if (want.startsWith(QLatin1String("ing")) &&
        (lang.contains(QLatin1String("ing")) || lang.contains(QLatin1String("en"))))
      return i;
    if (want.startsWith(QLatin1String("sub")) && lang.contains(QLatin1String("sub"))) return i;
  }
  return 0;
}

QString contentKey(const PartyRoom& r) {
  // Without season and episode, id abc and title Cine give abc|null|null|Cine.
  return QStringList{r.contentId, numberOrNull(r.season), numberOrNull(r.episode), r.title}.join(
      QLatin1Char('|'));
}

QString remoteKey(const PlaybackState& p) {
  // The position counts in steps of two seconds: 4100 and 5900 ms both give 2, 6000 gives 3.
  return QStringList{
      p.isPlaying ? QStringLiteral("true") : QStringLiteral("false"),
      QString::number(p.positionMs / 2000), p.streamUrl.value_or(QString()),
      p.updatedAt ? QString::number(p.updatedAt->toMSecsSinceEpoch()) : QStringLiteral("null")}
      .join(QLatin1Char('|'));
}

QString isolated(const QString& text) {
  QString body;
  body.reserve(text.size() + 2);
  bool reorders = false;
  int open = 0;  // isolates the text opens itself
  // Read as whole code points: half of a surrogate pair would not show the direction of a
  // right-to-left letter beyond 16 bits.
  for (const char32_t c : QStringView(text).toUcs4()) {
    switch (QChar::direction(c)) {
      case QChar::DirLRI:
      case QChar::DirRLI:
      case QChar::DirFSI:
        ++open;
        reorders = true;
        break;
      case QChar::DirPDI:
        reorders = true;
        // One that closes nothing of the text's own would close the run.
        if (open == 0) continue;
        --open;
        break;
      case QChar::DirR:
      case QChar::DirAL:
      case QChar::DirAN:
      case QChar::DirLRE:
      case QChar::DirLRO:
      case QChar::DirRLE:
      case QChar::DirRLO:
      case QChar::DirPDF:
        reorders = true;
        break;
      default:
        break;
    }
    body.append(QStringView(QChar::fromUcs4(c)));
  }
  // Plain left-to-right text comes back without added marks. Otherwise, with two isolates left
  // open, three pops follow: two for them and one for the wrapper.
  if (!reorders) return text;
  // First strong isolate ... pop directional isolate: the pop also ends
  // every embedding and override the text left open.
  return QChar(0x2068) + body + QString(open + 1, QChar(0x2069));
}

}  // namespace zeb::party
