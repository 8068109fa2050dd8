// The window and tray controller against fake window-manager and tray
// channels: close interception, hiding to the tray (or ending without
// one), coming back from the tray, the exit sequence, the icon file and the
// two settings.
#include "core/async/detach.h"
#include "desktop_window/channel_events.h"
#include "desktop_window/desktop_window_controller.h"
#include "core/app_lifecycle_ui.h"
#include "platform/autostart.h"
#include "support/fake_channel.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace zeb;
using zeb::test::FakeChannel;

namespace {

// Goes through the same messenger singleton that native events use. The controller's reaction may
// run later in the event loop, so callers follow this with a QTRY check or a wait.
void sendEvent(const QString& channel, const QString& name, const QVariant& args = {}) {
  nimo::Messenger::instance().send(ChannelEvents::eventChannel(channel), name, args);
}

// `nth` counts from zero among calls of this method alone: `seen++` runs only once the name has
// matched. After a hide and a show, index 0 of "setSkipTaskbar" is the hide and index 1 the show.
// A call that was not made gives an empty map, so the comparison on its value fails instead of
// crashing.
QVariantMap argsOf(const FakeChannel& ch, const QString& method, int nth = 0) {
  int seen = 0;
  for (const auto& c : ch.calls())
    if (c.first == method && seen++ == nth) return c.second.toMap();
  return {};
}

// Creates the parent folders and replaces earlier contents. A QVERIFY failing in here returns from
// this helper only; the calling test is marked as failed but runs on.
void writeBytes(const QString& path, int size) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(size, 'x'));
}

}  // namespace

class TestDesktopWindowController : public QObject {
  Q_OBJECT

 private slots:
  // Runs once, before any controller exists, so the paths taken from the environment point into
  // `runtime_` for the whole run.
  void initTestCase() {
    QVERIFY(runtime_.isValid());
    // Private temporary files and the autostart entry stay in here.
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (runtime_.path() + "/config").toUtf8());
    // The XDG specification wants the runtime folder accessible to its owner alone, mode 0700.
    QFile::setPermissions(runtime_.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  // Each test gets a new store, new fake channels and a new controller. The channels come before
  // the controller, so they are there to record its first call.
  void init() {
    store_ = std::make_unique<test::TempStore>();
    wm_ = std::make_unique<FakeChannel>("window_manager");
    tray_ = std::make_unique<FakeChannel>("tray");
    icons_ = std::make_unique<QTemporaryDir>();
    writeBytes(icons_->path() + "/assets/tray_icon.ico", 500);
    controller_ = DesktopWindowController::createForTesting();
    // The "exe" folder is not created here, so the 500-byte asset is the one icon available unless
    // a test writes another.
    controller_->setIconFoldersForTesting(icons_->path() + "/exe", icons_->path() + "/assets");
    exitCodes_.clear();
    // Records the exit code in place of ending the process, which lets a test go on after the exit
    // and count how often it was asked for.
    controller_->setExitHandlerForTesting([this](int code) { exitCodes_ << code; });
  }
  // The controller goes first, while the channels and the store it works with still exist.
  void cleanup() {
    controller_.reset();
    tray_.reset();
    wm_.reset();
    store_.reset();
  }

  void initSetsUpCloseInterceptionAndTray() {
    test::runTask(controller_->init());
    test::runTask(controller_->init());  // only the first call works
    QVERIFY(controller_->initialized());
    QVERIFY(controller_->closeToTray());
    // The whole list is compared, so a second init() that sent anything again would show up here
    // as an extra call.
    QCOMPARE(wm_->methods(), QStringList{"setPreventClose"});
    QCOMPARE(argsOf(*wm_, "setPreventClose").value("isPreventClose"), QVariant(true));
    QCOMPARE(tray_->methods(), (QStringList{"setIcon", "setToolTip", "setContextMenu"}));
    QCOMPARE(argsOf(*tray_, "setIcon").value("iconPath").toString(),
             icons_->path() + "/assets/tray_icon.ico");
    QCOMPARE(argsOf(*tray_, "setToolTip").value("toolTip"), QVariant("ZEB Nimo"));
    const QVariantList menu = argsOf(*tray_, "setContextMenu").value("items").toList();
    // The click tests use id 2 for the separator and id 3 for "Salir": ids follow the position in
    // this menu, counted from 1. Reordering the entries changes what those tests click.
    QCOMPARE(menu.size(), 3);
    QCOMPARE(menu[0].toMap().value("label"), QVariant("Mostrar ZEB Nimo"));
    QCOMPARE(menu[1].toMap().value("type"), QVariant("separator"));
    QCOMPARE(menu[2].toMap().value("label"), QVariant("Salir"));
    QVERIFY(controller_->trayReady());
  }

  void closeHidesToTrayAndTrayClickBringsBack() {
    test::runTask(controller_->init());
    sendEvent("window_manager", "close");
    QTRY_VERIFY(wm_->methods().contains("hide"));
    // mid(1) skips the setPreventClose sent by init(). The taskbar entry is removed before the
    // window is hidden.
    QCOMPARE(wm_->methods().mid(1), (QStringList{"setSkipTaskbar", "hide"}));
    QCOMPARE(argsOf(*wm_, "setSkipTaskbar").value("isSkipTaskbar"), QVariant(true));
    QVERIFY(exitCodes_.isEmpty());

    sendEvent("tray", "mouseDown");
    // Eight calls: one from init(), two from hiding and five from showing.
    QTRY_COMPARE(wm_->methods().size(), 8);
    QCOMPARE(wm_->methods().mid(3),
             (QStringList{"setSkipTaskbar", "show", "focus", "setAlwaysOnTop", "setAlwaysOnTop"}));
    QCOMPARE(argsOf(*wm_, "setSkipTaskbar", 1).value("isSkipTaskbar"), QVariant(false));
    QCOMPARE(argsOf(*wm_, "setAlwaysOnTop", 0).value("isAlwaysOnTop"), QVariant(true));
    // Always-on-top is switched on and straight off again, so the window is raised without staying
    // pinned above the others.
    QCOMPARE(argsOf(*wm_, "setAlwaysOnTop", 1).value("isAlwaysOnTop"), QVariant(false));

    sendEvent("tray", "rightMouseDown");
    QTRY_VERIFY(tray_->methods().contains("popUpContextMenu"));
    sendEvent("tray", "mouseUp");                                // releases are ignored
    sendEvent("tray", "menuItemClick", QVariantMap{{"id", 2}});  // the separator
    // Nothing should happen, so there is no condition to wait for; the pause gives a wrong
    // reaction time to arrive before the count is checked.
    QTest::qWait(50);
    QCOMPARE(wm_->methods().size(), 8);
  }

  // Without a notification area the tray's "Salir" does not exist, and a
  // hidden or minimised window could be the only way left: the close
  // button ends the program, as with close-to-tray off.
  void noTrayCloseEndsTheProgram() {
    tray_->fail("setIcon", "unavailable");
    test::runTask(controller_->init());
    // The setting stays on although the tray failed; closing depends on trayReady() as well.
    QVERIFY(controller_->closeToTray());
    QVERIFY(!controller_->trayReady());
    sendEvent("window_manager", "close");
    QTRY_COMPARE(exitCodes_, QList<int>{0});
    QVERIFY(AppLifecycleUi::instance().isClosing());
    QCOMPARE(tray_->methods().count("setIcon"), 2);  // tried again on close
    QVERIFY(!wm_->methods().contains("hide"));
    QVERIFY(!wm_->methods().contains("minimize"));
    QVERIFY(!wm_->methods().contains("setSkipTaskbar"));
  }

  void restoreAndFocusPutTheWindowBackInTheTaskbar() {
    test::runTask(controller_->init());
    sendEvent("window_manager", "restore");
    sendEvent("window_manager", "focus");
    sendEvent("window_manager", "blur");
    // One call each for restore and focus; init() sends none and blur must add none.
    QTRY_COMPARE(wm_->methods().count("setSkipTaskbar"), 2);
    QCOMPARE(argsOf(*wm_, "setSkipTaskbar", 1).value("isSkipTaskbar"), QVariant(false));
  }

  // A later start on this home brings the window back as the tray does,
  // out of the taskbar's minimised state too; never once the exit has begun.
  void laterStartBringsTheWindowToFront_data() {
    QTest::addColumn<bool>("minimised");
    QTest::addColumn<QStringList>("calls");
    const QStringList shown{"setSkipTaskbar", "show", "focus", "setAlwaysOnTop", "setAlwaysOnTop"};
    QTest::newRow("minimised") << true << QStringList{"isMinimized", "restore"} + shown;
    QTest::newRow("in the tray") << false << QStringList{"isMinimized"} + shown;
  }
  void laterStartBringsTheWindowToFront() {
    QFETCH(bool, minimised);
    QFETCH(QStringList, calls);
    wm_->answer("isMinimized", minimised);
    // init() is not called in this test, so the list holds no setPreventClose and starts with the
    // isMinimized question.
    test::runTask(controller_->bringToFront());
    QCOMPARE(wm_->methods(), calls);
    QCOMPARE(argsOf(*wm_, "setSkipTaskbar").value("isSkipTaskbar"), QVariant(false));

    // Started without being awaited, so the second bringToFront() meets an exit already under way.
    // The count is taken after this start and therefore includes any window call made by then.
    detach(controller_->exitApp(), "Test");
    const int before = int(wm_->methods().size());
    test::runTask(controller_->bringToFront());
    QCOMPARE(wm_->methods().size(), before);
    // Lets the detached exit finish before cleanup() destroys the controller.
    QTRY_COMPARE(exitCodes_, QList<int>{0});
  }

  void exitFromTrayRunsTheSequenceOnce() {
    QProcess child;  // a child of ours ends with the program
    // Sleeps far longer than the test waits, so the child can be gone in time only if the exit
    // sequence ended it.
    child.start("sleep", {"30"});
    QVERIFY(child.waitForStarted());
    test::runTask(controller_->init());
    sendEvent("tray", "menuItemClick", QVariantMap{{"id", 3}});
    QTRY_VERIFY(controller_->exiting());
    QVERIFY(AppLifecycleUi::instance().isClosing());
    QCOMPARE(AppLifecycleUi::instance().statusText(), QString("Cerrando..."));
    sendEvent("window_manager", "close");   // ignored while exiting
    test::runTask(controller_->exitApp());  // so is a second exit
    QTRY_COMPARE(exitCodes_, QList<int>{0});
    QCOMPARE(tray_->methods().last(), QString("destroy"));
    // Close interception is lifted before the window is destroyed.
    QCOMPARE(wm_->methods().mid(1), (QStringList{"setPreventClose", "destroy"}));
    QCOMPARE(argsOf(*wm_, "setPreventClose", 1).value("isPreventClose"), QVariant(false));
    // waitForFinished() returns false for a process that has already ended, hence the state check
    // first.
    QVERIFY(child.state() == QProcess::NotRunning || child.waitForFinished(3000));
    QTest::qWait(200);
    QCOMPARE(exitCodes_, QList<int>{0});
  }

  // A termination signal sent to the process runs the same sequence as
  // "Salir": the store holds the last change, our child ends, exit code 0.
  void terminationSignalRunsTheExitSequence_data() {
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
  }
  void terminationSignalRunsTheExitSequence() {
    QFETCH(int, sig);
    QProcess child;
    child.start("sleep", {"30"});
    QVERIFY(child.waitForStarted());
    test::runTask(controller_->init());
    // Not awaited before the signal, so the write may still be pending when the exit starts. The
    // value is the signal's number, "15" for SIGTERM, and so differs in each row.
    QCoro::Task<void> last = store_->store().setString("last_change", QString::number(sig));
    ::kill(::getpid(), sig);
    // By default these signals would kill the test process itself; getting here at all means they
    // were caught.
    QTRY_COMPARE(exitCodes_, QList<int>{0});
    QVERIFY(controller_->exiting());
    QCOMPARE(wm_->methods().last(), QString("destroy"));
    QVERIFY(child.state() == QProcess::NotRunning || child.waitForFinished(3000));
    // The task has to be complete before the store it writes to is reopened.
    test::runTask(std::move(last));
    store_->reopen();
    QCOMPARE(store_->store().getString("last_change"),
             std::optional<QString>(QString::number(sig)));
    ::kill(::getpid(), sig);  // a second one while exiting changes nothing
    QTest::qWait(300);
    QCOMPARE(exitCodes_, QList<int>{0});
  }

  void closeWithoutTraySettingExits() {
    test::runTask(controller_->setCloseToTray(false));
    QCOMPARE(store_->store().getBool("close_to_tray"), std::optional<bool>(false));
    store_->reopen();  // as after a restart
    auto second = DesktopWindowController::createForTesting();
    // Both controllers report into the same list, so exactly one 0 also shows that only one of
    // them ran the exit.
    second->setExitHandlerForTesting([this](int code) { exitCodes_ << code; });
    test::runTask(second->init());
    QVERIFY(!second->closeToTray());
    sendEvent("window_manager", "close");
    QTRY_COMPARE(exitCodes_, QList<int>{0});
    QVERIFY(!wm_->methods().contains("hide"));
  }

  void smallIconBesideExecutableIsSkippedExactAssetIsWritten() {
    writeBytes(icons_->path() + "/exe/app_icon.ico", 100);
    QFile::remove(icons_->path() + "/assets/tray_icon.ico");
    writeBytes(icons_->path() + "/assets/tray_icon.ico", 100);
    test::runTask(controller_->init());
    const QString icon = controller_->iconPath().value_or(QString());
    // A 100-byte asset is not handed to the tray by its own path: its bytes go into a file of
    // another name in a private folder, and the tray receives that path.
    QCOMPARE(QFileInfo(icon).fileName(), QString("zebnimo_tray_icon.ico"));
    QVERIFY(icon.startsWith(runtime_.path() + "/"));
    QCOMPARE(QFileInfo(icon).size(), 100);
    // The mask keeps only the read bits of group and others; an empty result means neither can
    // list the folder.
    QCOMPARE(QFileInfo(QFileInfo(icon).absolutePath()).permissions() &
                 (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());
    QCOMPARE(argsOf(*tray_, "setIcon").value("iconPath").toString(), icon);

    // A usable icon beside the executable comes first.
    writeBytes(icons_->path() + "/exe/app_icon.ico", 101);
    auto second = DesktopWindowController::createForTesting();
    second->setIconFoldersForTesting(icons_->path() + "/exe", icons_->path() + "/assets");
    test::runTask(second->init());
    QCOMPARE(second->iconPath().value_or(QString()), icons_->path() + "/exe/app_icon.ico");
  }

  void startWithSystemStoresAndRegisters() {
    const QString entry = platform::autostartEntryPath();
    // Checked before anything is written, because a failure returns from the test and leaves the
    // user's real autostart entry untouched.
    QVERIFY(entry.startsWith(runtime_.path()));
    test::runTask(controller_->setStartWithWindows(false));  // nothing to remove: no failure
    QCOMPARE(store_->store().getBool("start_with_windows"), std::optional<bool>(false));
    test::runTask(controller_->setStartWithWindows(true));
    QVERIFY(controller_->startWithWindows());
    QVERIFY(QFile::exists(entry));
    test::runTask(controller_->setStartWithWindows(false));
    QVERIFY(!QFile::exists(entry));
    QVERIFY(!controller_->startWithWindows());
  }

 private:
  QTemporaryDir runtime_;
  std::unique_ptr<test::TempStore> store_;
  std::unique_ptr<FakeChannel> wm_;
  std::unique_ptr<FakeChannel> tray_;
  std::unique_ptr<QTemporaryDir> icons_;
  std::unique_ptr<DesktopWindowController> controller_;
  // Filled by the exit handler and emptied in init(), since this object lives across all the
  // tests.
  QList<int> exitCodes_;
};

// Needs no display: a core application supplies the event loop that the QTRY checks and QProcess
// rely on.
QTEST_GUILESS_MAIN(TestDesktopWindowController)
#include "tst_desktop_window_controller.moc"
