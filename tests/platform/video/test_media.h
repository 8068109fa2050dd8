// Media for the video tests, made by ffmpeg in a private temporary folder.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace zeb::test {

// Makes the video tests' files by running ffmpeg and openssl as child processes and waiting for
// each. makeTestMedia writes the subtitle texts first, since one of them is an input to its first
// ffmpeg run, and stops at the first step that fails. The certificate maker creates no folder, so
// its target must already exist. On failure the caller finds the tool's messages in the log
// string, if the tool got as far as finishing.
inline bool runTool(const QString& program, const QStringList& args, QString* output = nullptr) {
  QProcess p;
  // ffmpeg and openssl report errors on stderr, so the channels are merged to get them into the
  // output.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  // Also false when the program cannot be started. The output string is then left as it was.
  if (!p.waitForFinished(120000)) return false;
  // Replaces the earlier text, so after several runs the log holds only the last tool's output.
  if (output) *output = QString::fromLocal8Bit(p.readAll());
  // The exit code means something only after a normal exit, so a crash is ruled out first.
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline bool writeText(const QString& path, const QByteArray& text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// main.mp4: 10 s of 320x240 test picture, two audio tracks ("spa" 440 Hz and
// "eng" 880 Hz) and one "spa" subtitle track; hls/index.m3u8: 6 s in three
// segments; subs.vtt and subs.srt: one cue "Hola externo" from 0 to 9 s;
// red.mp4: 160x120 red picture with a white band over its top 12 rows.
inline bool makeTestMedia(const QString& dir, QString* log) {
  // Creates dir as well as its hls folder, which must exist before ffmpeg writes segments there.
  QDir().mkpath(dir + QStringLiteral("/hls"));
  if (!writeText(dir + QStringLiteral("/inner.srt"),
                 "1\n00:00:00,000 --> 00:00:09,000\nPista interna\n\n") ||
      !writeText(dir + QStringLiteral("/subs.srt"),
                 "1\n00:00:00,000 --> 00:00:09,000\nHola externo\n\n") ||
      !writeText(dir + QStringLiteral("/subs.vtt"),
                 "WEBVTT\n\n00:00:00.000 --> 00:00:09.000\nHola externo\n\n"))
    return false;
  const QString ff = QStringLiteral("ffmpeg");
  const QStringList common = {QStringLiteral("-y"), QStringLiteral("-hide_banner"),
                              QStringLiteral("-loglevel"), QStringLiteral("error")};
  QStringList mp4 = common;
  // Inputs count from 0: picture, 440 Hz, 880 Hz, subtitles. The explicit maps are needed because
  // ffmpeg by default takes one audio stream only. The metadata indexes count output streams, so
  // a:0 is the 440 Hz track. The faststart flag moves the index to the front of the file, where a
  // player reading over HTTP meets it first.
  mp4 << QStringList{"-f",
                     "lavfi",
                     "-i",
                     "testsrc=size=320x240:rate=25:duration=10",
                     "-f",
                     "lavfi",
                     "-i",
                     "sine=frequency=440:duration=10",
                     "-f",
                     "lavfi",
                     "-i",
                     "sine=frequency=880:duration=10",
                     "-i",
                     dir + "/inner.srt",
                     "-map",
                     "0:v",
                     "-map",
                     "1:a",
                     "-map",
                     "2:a",
                     "-map",
                     "3:s",
                     "-c:v",
                     "libx264",
                     "-preset",
                     "ultrafast",
                     "-pix_fmt",
                     "yuv420p",
                     "-g",
                     "25",
                     "-c:a",
                     "aac",
                     "-c:s",
                     "mov_text",
                     "-metadata:s:a:0",
                     "language=spa",
                     "-metadata:s:a:0",
                     "title=Castellano",
                     "-metadata:s:a:1",
                     "language=eng",
                     "-metadata:s:a:1",
                     "title=English",
                     "-metadata:s:s:0",
                     "language=spa",
                     "-movflags",
                     "+faststart",
                     dir + "/main.mp4"};
  if (!runTool(ff, mp4, log)) return false;
  QStringList hls = common;
  // Segments are cut at keyframes. One every 25 frames at 25 fps is one per second, so cuts at 2 s
  // are possible and 6 s give seg0.ts to seg2.ts.
  hls << QStringList{"-f",
                     "lavfi",
                     "-i",
                     "testsrc=size=320x240:rate=25:duration=6",
                     "-f",
                     "lavfi",
                     "-i",
                     "sine=frequency=440:duration=6",
                     "-c:v",
                     "libx264",
                     "-preset",
                     "ultrafast",
                     "-pix_fmt",
                     "yuv420p",
                     "-g",
                     "25",
                     "-c:a",
                     "aac",
                     "-f",
                     "hls",
                     "-hls_time",
                     "2",
                     "-hls_playlist_type",
                     "vod",
                     "-hls_segment_filename",
                     dir + "/hls/seg%d.ts",
                     dir + "/hls/index.m3u8"};
  if (!runTool(ff, hls, log)) return false;
  QStringList red = common;
  // The band's height matters to the surface test. Filling a 400x200 area scales the picture by
  // 2.5 to 400x300 and crops 50 rows at the top, more than the band's 30, so no white is left.
  // Stretching keeps the band, 20 rows high.
  red << QStringList{
      "-f",
      "lavfi",
      "-i",
      "color=c=red:size=160x120:rate=25:duration=20,drawbox=x=0:y=0:w=160:h=12:color=white:t=fill",
      "-c:v",
      "libx264",
      "-preset",
      "ultrafast",
      "-pix_fmt",
      "yuv420p",
      "-g",
      "25",
      dir + "/red.mp4"};
  return runTool(ff, red, log);
}

// A self-signed certificate for 127.0.0.1, as cert.pem and key.pem.
inline bool makeSelfSignedCert(const QString& dir, QString* log) {
  // The key is left without a passphrase and is RSA, the kind MediaServer::useTls loads. The
  // address is also given as subjectAltName, where TLS clients look for it.
  return runTool(QStringLiteral("openssl"),
                 {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                  dir + "/key.pem", "-out", dir + "/cert.pem"},
                 log);
}

}  // namespace zeb::test
