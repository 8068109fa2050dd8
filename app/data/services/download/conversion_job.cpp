/*
 * Turns a finished download into an MKV by driving an external ffmpeg process from coroutines.
 * convertToMkv settles the cases that need no ffmpeg, finds the program, prepares the subtitle
 * files, then passes arguments built by ffmpegArgs to runFfmpeg, first as a stream copy and, if
 * that yields nothing, as a re-encode. The running process is published in process_, which is how
 * cancel and kill reach it while a coroutine waits. cancelled_ is not set back, so a cancelled job
 * stays cancelled.
 */
#include "data/services/download/conversion_job.h"

#include "core/errors.h"
#include "core/log.h"
#include "data/services/download/download_folders.h"
#include "platform/downloads_platform.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <QCoroProcess>

#include <utility>

namespace zeb {

using dl::writeFileAtomic;

namespace {
const char* kTag = "Download";
}  // namespace

ConversionJob::ConversionJob(int ffmpegMs) : ffmpegMs_(ffmpegMs) {}

// The flag is set before ffmpeg is asked to end, so runFfmpeg, once resumed, takes the exit for a
// cancellation and convertToMkv starts no second run.
void ConversionJob::cancel() {
  cancelled_ = true;
  if (QPointer<QProcess> p = std::exchange(process_, nullptr)) p->terminate();
}

void ConversionJob::kill() {
  if (process_) process_->kill();
}

// Input 0 is the video and inputs 1..n are the subtitles, in list order; the maps and the metadata
// below depend on that order.
QStringList ConversionJob::ffmpegArgs(const QString& input, const QList<PreparedSub>& subs,
                                      bool reencode, const QString& output) {
  QStringList a = {"-y", "-hide_banner", "-loglevel", "error", "-nostats", "-progress", "pipe:1"};
  // ffmpeg's HLS reader refuses segments with unlisted extensions unless told otherwise. This is
  // an input option, so it must stand before the -i it applies to.
  if (input.toLower().endsWith(QLatin1String(".m3u8")))
    a << "-allowed_extensions"
      << "ALL";
  a << "-i" << input;
  for (const PreparedSub& s : subs) a << "-i" << s.path;
  // The question mark makes a map optional: a file without audio converts instead of failing.
  a << "-map"
    << "0:v?"
    << "-map"
    << "0:a?";
  // With two subtitles this gives 1:0? and 2:0?, the first stream of each subtitle input.
  for (int k = 1; k <= subs.size(); ++k) a << "-map" << QString::number(k) + QStringLiteral(":0?");
  if (reencode)
    a << "-c:v"
      << "libx264"
      << "-preset"
      << "veryfast"
      << "-crf"
      << "20"
      << "-c:a"
      << "aac"
      << "-b:a"
      << "192k";
  else
    a << "-c:v"
      << "copy"
      << "-c:a"
      << "copy";
  if (!subs.isEmpty()) {
    a << "-c:s"
      << "srt";
    // Here k counts the subtitle tracks of the output from 0, so the file read as input 1 is
    // described by s:s:0.
    for (int k = 0; k < subs.size(); ++k) {
      if (!subs[k].lang.isEmpty())
        a << QStringLiteral("-metadata:s:s:%1").arg(k)
          << QStringLiteral("language=") + subs[k].lang;
      if (!subs[k].title.isEmpty())
        a << QStringLiteral("-metadata:s:s:%1").arg(k) << QStringLiteral("title=") + subs[k].title;
    }
  }
  a << output;
  return a;
}

// A candidate with a slash is judged by the file alone; a bare name has to be run, since only
// starting it shows whether the search path leads to a program.
QCoro::Task<std::optional<QString>> ConversionJob::findFfmpeg() {
  for (const QString& candidate : platform::ffmpegCandidates()) {
    if (candidate.contains(QLatin1Char('/'))) {
      const QFileInfo f(candidate);
      if (f.isFile() && f.isExecutable()) co_return candidate;
      continue;
    }
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(candidate, {QStringLiteral("-version")});
    const bool started = co_await qCoro(p).waitForStarted();
    if (!started) continue;
    co_await qCoro(p).waitForFinished(30000);
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) co_return candidate;
  }
  co_return std::nullopt;
}

// The fixed names win in the order listed, so video.ts is preferred to video.mp4; the directory is
// scanned only when none of them fits.
std::optional<QString> ConversionJob::findBaseVideo(const QString& folder, const QString& current) {
  const QString cur = QFileInfo(current).absoluteFilePath();
  for (const char* name :
       {"video.ts", "video.mp4", "video.mkv", "video.m4v", "video.webm", "video.avi"}) {
    const QFileInfo f(folder + QLatin1Char('/') + QLatin1String(name));
    if (f.exists() && f.absoluteFilePath() != cur) return f.absoluteFilePath();
  }
  QDirIterator it(folder, QDir::Files | QDir::NoSymLinks);
  while (it.hasNext()) {
    const QString f = it.next();
    const QString l = f.toLower();
    // No .mkv in this list, unlike the names above, so an MKV under another name is not taken for
    // a source.
    for (const char* ext : {".ts", ".mp4", ".m4v", ".webm", ".avi"})
      if (l.endsWith(QLatin1String(ext))) return QFileInfo(f).absoluteFilePath();
  }
  return std::nullopt;
}

// False when the source cannot be read, holds no cue or the target cannot be written; callers then
// keep the WebVTT.
bool ConversionJob::vttToSrt(const QString& source, const QString& target) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) {
    logWarning(kTag, QStringLiteral("vtt→srt: ") + in.errorString());
    return false;
  }
  QString text = QString::fromUtf8(in.readAll());
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
      .replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const QStringList lines = text.split(QLatin1Char('\n'));
  // Matches 01:02.500 but not 00:01:02.500, where a colon stands in place of the dot.
  static const QRegularExpression noHours(QStringLiteral("^\\d{2}:\\d{2}\\.\\d"));
  static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
  // Cuts the cue settings after the first blank, adds the hours SubRip requires and swaps the
  // decimal sign: "00:05.000 line:90%" becomes "00:00:05,000".
  auto clean = [](QString t) {
    t = t.trimmed();
    const qsizetype blank = t.indexOf(QLatin1Char(' '));
    if (blank >= 0) t = t.left(blank);
    if (noHours.match(t).hasMatch()) t.prepend(QStringLiteral("00:"));
    return t.replace(QLatin1Char('.'), QLatin1Char(','));
  };
  QString out;
  int counter = 1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString line = lines[i].trimmed();
    // Only a timing line opens a cue, so the header, notes and cue names between cues drop out,
    // and cues are numbered afresh from 1.
    if (!line.contains(QLatin1String("-->"))) continue;
    const QStringList parts = line.split(QStringLiteral("-->"));
    out += QString::number(counter) + QLatin1Char('\n') + clean(parts.value(0)) +
           QStringLiteral(" --> ") + clean(parts.value(1)) + QLatin1Char('\n');
    // Takes the cue's text up to the next blank line, moving i along so the outer loop does not
    // read it again.
    while (i + 1 < lines.size() && !lines[i + 1].trimmed().isEmpty()) {
      ++i;
      const QString t = lines[i].trimmed();
      if (t.contains(QLatin1String("-->")) || t.startsWith(QLatin1String("WEBVTT")) ||
          t.startsWith(QLatin1String("NOTE")))
        continue;
      out += QString(t).remove(tag) + QLatin1Char('\n');
    }
    out += QLatin1Char('\n');
    ++counter;
  }
  // The counter moves only after a cue, so 1 means there was none and nothing is written.
  if (counter == 1) return false;
  if (!writeFileAtomic(target, out.toUtf8())) {
    logWarning(kTag, QStringLiteral("vtt→srt: no se pudo escribir ") + target);
    return false;
  }
  return true;
}

// Gives the output's path only for a clean exit with a file that has content. Cancellation and
// failed runs give an absent result; a program that cannot be started throws.
QCoro::Task<std::optional<QString>> ConversionJob::runFfmpeg(
    QString ffmpeg, QStringList args, QString folder, QString output,
    std::function<void(double)> setProgress) {
  if (cancelled_) co_return std::nullopt;
  logLine(kTag, QStringLiteral("ffmpeg ") + args.join(QLatin1Char(' ')));
  setProgress(0.25);
  QProcess process;
  process.setWorkingDirectory(folder);
  process.setStandardErrorFile(QProcess::nullDevice());
  // Progress from ffmpeg's own report: output bytes against the input's size,
  // which a stream copy nearly matches.
  const qint64 inputSize = QFileInfo(args.value(args.indexOf(QStringLiteral("-i")) + 1)).size();
  QObject::connect(
      &process, &QProcess::readyReadStandardOutput, &process, [&process, inputSize, setProgress]() {
        while (process.canReadLine()) {
          const QByteArray line = process.readLine().trimmed();
          // Other report keys are skipped, and an empty or missing input would mean dividing by
          // zero.
          if (!line.startsWith("total_size=") || inputSize <= 0) continue;
          // 11 is the length of "total_size=". With 500 of 1000 bytes written the progress is 0.25
          // + 0.65 * 0.5 = 0.575; the bound holds it at 0.9 when the output outgrows the input.
          const qint64 written = line.mid(11).toLongLong();
          setProgress(0.25 + 0.65 * qBound(0.0, double(written) / double(inputSize), 1.0));
        }
      });
  process.start(ffmpeg, args);
  process_ = &process;
  const bool started = co_await qCoro(process).waitForStarted();
  if (!started) {
    process_ = nullptr;
    throw Error(process.errorString());
  }
  const bool finished = co_await qCoro(process).waitForFinished(ffmpegMs_);
  // The exit code means nothing after a crash, so -1 stands for it.
  int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  if (!finished) {
    // Past the time limit ffmpeg is killed and given five seconds to go, because the QProcess is
    // local and is destroyed when this coroutine returns.
    process.kill();
    co_await qCoro(process).waitForFinished(5000);
    code = -1;
  }
  process_ = nullptr;
  // Checked before the exit code, so a cancelled run is not logged as a failure.
  if (cancelled_) co_return std::nullopt;
  setProgress(0.9);
  const QFileInfo out(output);
  if (code == 0 && out.exists() && out.size() > 0) co_return out.absoluteFilePath();
  logLine(kTag, QStringLiteral("ffmpeg exit=") + QString::number(code));
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ConversionJob::convertToMkv(
    QString folder, QString input, std::function<void(double)> setProgress, QString outputName,
    QList<SubtitleDownload> subtitles) {
  const QString output = folder + QLatin1Char('/') + outputName;
  // An MKV needs no ffmpeg: it is copied to the output name, or kept where it is if the copy
  // fails.
  if (input.toLower().endsWith(QLatin1String(".mkv"))) {
    if (QFileInfo::exists(input) &&
        QFileInfo(input).absoluteFilePath() != QFileInfo(output).absoluteFilePath()) {
      // QFile::copy does not overwrite, so an earlier output has to go first.
      QFile::remove(output);
      co_return QFile::copy(input, output) ? output : input;
    }
    if (QFileInfo(input).absoluteFilePath() == QFileInfo(output).absoluteFilePath())
      co_return output;
  }
  const std::optional<QString> ffmpeg = co_await findFfmpeg();
  if (!ffmpeg) {
    logWarning(kTag, QStringLiteral("ffmpeg no encontrado; se deja archivo original"));
    co_return std::nullopt;
  }
  // If the conversion fails the WebVTT path is kept and ffmpeg reads that file itself.
  auto toSrt = [](const QString& path) {
    if (!path.toLower().endsWith(QLatin1String(".vtt"))) return path;
    const QString srt = path.left(path.size() - 4) + QStringLiteral(".srt");
    return vttToSrt(path, srt) && QFileInfo::exists(srt) ? srt : path;
  };
  QList<PreparedSub> subs;
  // A subtitle without a file on disk is left out, since ffmpeg fails on a missing input.
  for (const SubtitleDownload& s : subtitles) {
    if (!s.localPath || s.localPath->isEmpty() || !QFileInfo(*s.localPath).isFile()) continue;
    subs << PreparedSub{toSrt(*s.localPath), s.lang, s.label};
  }
  // With no usable subtitle in the list, the folder is searched. The file name serves as title,
  // and the empty language makes ffmpegArgs write no language tag.
  if (subs.isEmpty()) {
    QDirIterator it(folder, QDir::Files | QDir::NoSymLinks);
    while (it.hasNext()) {
      const QString f = it.next();
      const QString l = f.toLower();
      if (!l.contains(QLatin1String("sub_"))) continue;
      if (l.endsWith(QLatin1String(".srt")) || l.endsWith(QLatin1String(".vtt")) ||
          l.endsWith(QLatin1String(".ass"))) {
        // The SubRip made from a WebVTT beside it is the same track.
        if (l.endsWith(QLatin1String(".srt")) &&
            QFileInfo::exists(f.left(f.size() - 4) + QStringLiteral(".vtt")))
          continue;
        subs << PreparedSub{toSrt(f), QString(), QFileInfo(f).fileName()};
      }
    }
  }
  try {
    std::optional<QString> r = co_await runFfmpeg(*ffmpeg, ffmpegArgs(input, subs, false, output),
                                                  folder, output, setProgress);
    if (r) co_return r;
    // An absent result also follows a cancellation, which must not lead to the slow re-encode.
    // That run can reuse the output path because -y overwrites what the copy left.
    if (cancelled_) co_return std::nullopt;
    r = co_await runFfmpeg(*ffmpeg, ffmpegArgs(input, subs, true, output), folder, output,
                           setProgress);
    co_return r;
  } catch (const std::exception& e) {
    // Reached when ffmpeg could not be started; a re-encode would use the same program, so none is
    // tried after a failed first start.
    logWarning(kTag, QStringLiteral("ffmpeg error: ") + errorText(e));
  }
  co_return std::nullopt;
}

}  // namespace zeb
