// "Ver carpeta" on Linux: the file manager is asked over a private session
// bus to show the file selected (a stand-in org.freedesktop.FileManager1);
// without one that answers, the folder is opened with xdg-open (a stand-in on
// the search path that writes down what it was given).
#include "data/services/download_service.h"
#include "platform/downloads_platform.h"
#include "support/run_task.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace zeb;
using zeb::test::runTask;

// The class info sets the interface name and ExportAllSlots publishes the slot under its own name,
// so renaming ShowItems or changing its parameters would break the match with the caller.
// QDBusContext is what lets a slot answer with an error.
class FakeFileManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QList<QStringList> shown;
  bool fail = false;

 public slots:
  void ShowItems(const QStringList& uris, const QString& startupId) {
    Q_UNUSED(startupId);
    shown << uris;
    // The call is recorded before the error goes out, so the failing row can still check that the
    // manager was asked first.
    if (fail) sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show"));
  }
};

class TestDownloadOpenFolder : public QObject {
  Q_OBJECT
  QProcess bus_;
  QTemporaryDir docs_;
  QTemporaryDir bin_;
  FakeFileManager manager_;
  QString address_;

  QStringList opened() {
    QFile f(bin_.path() + "/opened.txt");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }

 private slots:
  void initTestCase() {
    platform::setDocumentsFolderForTesting(docs_.path());
    // A bus of its own without service folders: no real file manager is started.
    QFile config(bin_.path() + "/bus.conf");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("<busconfig><type>session</type><listen>unix:tmpdir=" + bin_.path().toUtf8() +
                 "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                 "<allow own=\"*\"/></policy></busconfig>");
    config.close();
    // The daemon picks its own socket name under bin_, so the address is known only from the line
    // it prints.
    bus_.start(QStringLiteral("dbus-daemon"),
               {"--config-file=" + config.fileName(), "--nofork", "--print-address"});
    QVERIFY(bus_.waitForStarted());
    QTRY_VERIFY(bus_.canReadLine());
    address_ = QString::fromUtf8(bus_.readLine().trimmed());
    // Must be set before anything in this process first uses the session bus, because Qt keeps
    // that connection once made.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    QFile opener(bin_.path() + "/xdg-open");
    QVERIFY(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/opened.txt\"\n");
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", bin_.path().toUtf8() + ":" + qgetenv("PATH"));
  }
  void cleanupTestCase() {
    bus_.kill();
    bus_.waitForFinished();
  }

  void showsTheFileSelectedOrOpensTheFolder_data() {
    QTest::addColumn<QString>("manager");  // answers, fails, absent
    QTest::addColumn<bool>("inHls");       // the record's file lies in its hls folder
    QTest::newRow("file manager shows the file") << "answers" << false;
    QTest::newRow("file manager fails") << "fails" << false;
    QTest::newRow("no file manager") << "absent" << false;
    QTest::newRow("file below the folder") << "answers" << true;
  }
  void showsTheFileSelectedOrOpensTheFolder() {
    QFETCH(QString, manager);
    QFETCH(bool, inHls);
    // A named connection of its own, apart from the default session one. Later rows get this same
    // connection back, so names registered on it last until they are unregistered.
    QDBusConnection svc = QDBusConnection::connectToBus(address_, "manager");
    QVERIFY(svc.isConnected());
    manager_.shown.clear();
    manager_.fail = manager == "fails";
    if (manager != "absent") {
      QVERIFY(svc.registerService("org.freedesktop.FileManager1"));
      QVERIFY(svc.registerObject("/org/freedesktop/FileManager1", &manager_,
                                 QDBusConnection::ExportAllSlots));
    }
    // The script appends, so lines from the row before would be counted in this one.
    QFile::remove(bin_.path() + "/opened.txt");
    const QString folder = DownloadService::instance().downloadsRootPath() + "/Peliculas/Faro";
    QDir().mkpath(folder + "/hls");
    const QString file = folder + (inHls ? "/hls/index.m3u8" : "/video.mp4");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    DownloadItem item;
    item.status = DownloadStatus::completed;
    item.folderPath = folder;
    item.localPath = file;
    runTask(DownloadService::instance().openItemFolder(item));

    // The file lies one level below the record's folder, so the manager must not be asked and the
    // folder itself is opened.
    if (inHls) {
      QVERIFY(manager_.shown.isEmpty());
    } else if (manager != "absent") {
      QCOMPARE(manager_.shown, QList<QStringList>{{QUrl::fromLocalFile(file).toString()}});
    }
    // Only a manager that answers, with the file directly in the folder, leaves xdg-open unused;
    // the other three rows expect exactly one run, with the folder as its argument.
    QCOMPARE(opened(), manager == "answers" && !inHls ? QStringList() : QStringList{folder});
    // Without this the "absent" row would still find the manager of the row before it.
    svc.unregisterObject("/org/freedesktop/FileManager1");
    svc.unregisterService("org.freedesktop.FileManager1");
  }
};

QTEST_GUILESS_MAIN(TestDownloadOpenFolder)
#include "tst_download_open_folder.moc"
