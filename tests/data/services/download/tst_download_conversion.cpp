// The pieces of a conversion to MKV that need no ffmpeg run.
#include "data/services/download/conversion_job.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;

// Both slots call static functions of ConversionJob, so the conversion rules are checked without
// starting a process.
class TestDownloadConversion : public QObject {
  Q_OBJECT

 private slots:
  void vttBecomesSrt() {
    QTemporaryDir dir;
    QFile v(dir.path() + "/a.vtt");
    QVERIFY(v.open(QIODevice::WriteOnly));
    // The input mixes line ends, has a NOTE block and gives times without hours. The expected cue
    // gains the hours, 00:01.500 becoming 00:00:01,500, and loses align:start and the tags. No
    // blank line precedes the second timing line, so it starts no cue: it is dropped and "mas"
    // joins cue 1.
    v.write(
        "WEBVTT\r\n\r\nNOTE x\n\n00:01.500 --> 00:04.000 align:start\n<b>Uno</b>\ndos\n00:05.000 "
        "--> 00:06.000\nmas\n\n");
    // Closing flushes the bytes, since the converter opens the file by its path.
    v.close();
    QVERIFY(ConversionJob::vttToSrt(v.fileName(), dir.path() + "/a.srt"));
    QFile s(dir.path() + "/a.srt");
    QVERIFY(s.open(QIODevice::ReadOnly));
    QCOMPARE(s.readAll(), QByteArray("1\n00:00:01,500 --> 00:00:04,000\nUno\ndos\nmas\n\n"));
    QFile empty(dir.path() + "/b.vtt");
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.write("WEBVTT\n\nNOTE only\n");
    empty.close();
    // Input without a cue makes the conversion return false and leave no output file.
    QVERIFY(!ConversionJob::vttToSrt(empty.fileName(), dir.path() + "/b.srt"));
    QVERIFY(!QFileInfo::exists(dir.path() + "/b.srt"));
  }

  void ffmpegArguments() {
    const QStringList a = ConversionJob::ffmpegArgs(
        "/d/hls/index.m3u8", {{"/d/s0.srt", "es", "Español"}, {"/d/s1.srt", "", "b"}}, false,
        "/d/hls/T.mkv");
    // Input 0 is the playlist, so subtitle i is input i + 1 in -map but stream i in -metadata. An
    // empty language leaves out that entry.
    QCOMPARE(
        a.join(' '),
        QStringLiteral("-y -hide_banner -loglevel error -nostats -progress pipe:1 "
                       "-allowed_extensions ALL -i /d/hls/index.m3u8 -i /d/s0.srt -i /d/s1.srt "
                       "-map 0:v? -map 0:a? -map 1:0? -map 2:0? -c:v copy -c:a copy -c:s srt "
                       "-metadata:s:s:0 language=es -metadata:s:s:0 title=Español "
                       "-metadata:s:s:1 title=b /d/hls/T.mkv"));
  }
};

QTEST_GUILESS_MAIN(TestDownloadConversion)
#include "tst_download_conversion.moc"
