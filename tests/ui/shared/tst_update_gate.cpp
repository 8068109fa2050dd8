// The update gate and the manual update flow as state machines: a fake
// screen records what they show, a fake clock counts the waits, and the
// process is never really ended.
#include "core/storage/key_value_store.h"
#include "support/run_task.h"
#include "support/temp_store.h"
#include "ui/shared/update_flow.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;
using zeb::test::runTask;
using Choice = UpdateModalController::Choice;

namespace {

// Runs UpdateGateController and showAppUpdateFlow against a Fake that provides both their screen
// (UpdateUi) and their outside actions (UpdateDeps). The Fake notes what it is asked to show,
// apply or end in one list, so tests can compare whole sequences, including their order. Sleeping
// just adds to a counter, which lets exact delays be checked without real waiting. The installed
// version is 0.1.2 with parche 019, and the releases built here are newer than or equal to that.
// Later tests check UpdateModalController by itself.
AppVersionInfo release(const QString& version, const QString& parche, bool desktop = true) {
  AppVersionInfo info;
  info.version = version;
  info.parche = parche;
  if (desktop) info.desktopUrl = QStringLiteral("http://127.0.0.1:1/app.zip");
  info.arm64Url = QStringLiteral("http://127.0.0.1:1/app-arm64.apk");
  return info;
}

// What the flows did, in order, against a virtual clock.
struct Fake {
  int now = 0;
  int navigatorAt = 0;  // when the navigator's context appears
  bool screenGone = false;
  QStringList events;
  // Empty until a check is made, which keeps "never asked" apart from "asked without patches".
  std::optional<bool> askedPatches;
  UpdateModalController::Answer answer;
  std::optional<QString> modalInitialId;
  std::optional<QMap<QString, QString>> record;
  // The fake update sequence ignores this path, so the file need not exist. Clearing it makes the
  // download report failure.
  std::optional<QString> file = QStringLiteral("/tmp/pkg.zip");
  QString downloaded;
  bool applies = true;
  QString reason;
  // The virtual time of the exit, or empty when the process was not ended.
  std::optional<int> exitedAt;

  UpdateUi ui() {
    UpdateUi u;
    // The screen counts as present once the clock has reached navigatorAt, and no longer once
    // screenGone is set. With the default of 0 it is there from the start.
    u.hasContext = [this]() { return !screenGone && now >= navigatorAt; };
    // Answers at once with the prepared answer, so one run of the flow goes through the dialog
    // without any user input.
    u.showModal = [this](UpdateStatus,
                         std::optional<QString> id) -> QCoro::Task<UpdateModalController::Answer> {
      events << QStringLiteral("modal");
      modalInitialId = id;
      co_return answer;
    };
    u.openSpinner = [this]() { events << QStringLiteral("spinner"); };
    u.openProgress = [this]() { events << QStringLiteral("progress"); };
    u.closeDialog = [this]() { events << QStringLiteral("close"); };
    // Notices are stored as the text plus " @" and the duration, for example "Error: disco lleno
    // @3000". No other event contains "@", so filtering on it finds exactly the notices.
    u.notice = [this](QString text, int ms) {
      events << text + QStringLiteral(" @") + QString::number(ms);
    };
    return u;
  }

  UpdateDeps deps(UpdateStatus status) {
    UpdateDeps d;
    // Works the status out again from the release and the patches flag it is given. A flow that
    // passes the wrong flag therefore gets a different outcome and not a ready-made one.
    d.check = [this, status](bool patches) -> QCoro::Task<UpdateStatus> {
      askedPatches = patches;
      co_return VersionService::statusFor(status.info, patches);
    };
    d.loadLastDownload = [this]() -> QCoro::Task<std::optional<QMap<QString, QString>>> {
      co_return record;
    };
    d.download = [this](QString url, bool) -> QCoro::Task<std::optional<QString>> {
      downloaded = url;
      co_return file;
    };
    d.runUpdateSequence = [this](AppVersionInfo, QString, QString) -> QCoro::Task<bool> {
      events << QStringLiteral("apply");
      co_return applies;
    };
    d.lastError = [this]() { return reason; };
    // Advances the virtual clock and finishes immediately, so a wait of many seconds costs no test
    // time.
    d.sleep = [this](int ms) -> QCoro::Task<void> {
      now += ms;
      co_return;
    };
    // Unlike a real exit this returns, so whatever the flow did afterwards would also show up in
    // the events.
    d.endProcess = [this](int code) {
      events << QStringLiteral("exit ") + QString::number(code);
      exitedAt = now;
    };
    return d;
  }
};

// The flags can stay false because the fake check uses nothing but the release and computes them
// afresh.
UpdateStatus statusOf(const AppVersionInfo& info) {
  return UpdateStatus{false, false, false, info, {}};
}

}  // namespace

class TestUpdateGate : public QObject {
  Q_OBJECT

  void runGate(Fake& fake, UpdateGateController& gate, const AppVersionInfo& info) {
    // The screen and the actions must be in place before check(), which uses both.
    gate.setUi(fake.ui());
    gate.setDeps(fake.deps(statusOf(info)));
    runTask(gate.check());
  }

 private slots:
  // Which releases the gate offers, and after how long it gives up on the navigator.
  void gatePrompts_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("parche");
    QTest::addColumn<bool>("patches");
    QTest::addColumn<int>("navigatorAt");
    QTest::addColumn<bool>("prompts");
    QTest::newRow("newer version") << "0.2.0"
                                   << "001" << true << 0 << true;
    // The version equals the installed one, so just parche 020 against 019 makes this an update.
    // The next row has the same release with patches switched off and must offer nothing.
    QTest::newRow("newer patch") << "0.1.2"
                                 << "020" << true << 0 << true;
    QTest::newRow("newer patch, patches off") << "0.1.2"
                                              << "020" << false << 0 << false;
    QTest::newRow("same release") << "0.1.2"
                                  << "019" << true << 0 << false;
    QTest::newRow("navigator after 1.5 s") << "0.2.0"
                                           << "001" << true << 1500 << true;
    // Far beyond the point where the gate stops looking, so the dialog is never shown.
    QTest::newRow("navigator never comes") << "0.2.0"
                                           << "001" << true << 1000000 << false;
  }
  void gatePrompts() {
    QFETCH(QString, version);
    QFETCH(QString, parche);
    QFETCH(bool, patches);
    QFETCH(int, navigatorAt);
    QFETCH(bool, prompts);
    Fake fake;
    fake.navigatorAt = navigatorAt;
    fake.answer.choice = Choice::Later;
    UpdateGateController gate;
    gate.setIncludePatches(patches);
    runGate(fake, gate, release(version, parche));
    QCOMPARE(fake.askedPatches, patches);
    QVERIFY(gate.lastStatus().has_value());
    QCOMPARE(fake.events.contains("modal"), prompts);
    QVERIFY(fake.events.filter("@").isEmpty());  // the gate says nothing when it does not prompt
    // Waiting for the navigator makes sense only when there is something to offer; without an
    // update the clock must not have moved at all.
    if (gate.lastStatus()->hasUpdate) {
      // The first look comes after 100 ms; it gives up after 20 looks.
      const int expected = navigatorAt == 0 ? 100 : std::min(navigatorAt, 2000);
      // With the navigator present the first look at 100 ms succeeds. At 1500 the fifteenth look
      // finds it, and at 1000000 the twentieth look ends the wait at 2000.
      QCOMPARE(fake.now, expected);
    } else {
      QCOMPARE(fake.now, 0);
    }
  }

  // One prompt per run, "Más tarde" or a tap outside included.
  void promptsAtMostOnce_data() {
    QTest::addColumn<int>("choice");
    QTest::newRow("más tarde") << int(Choice::Later);
    QTest::newRow("tap outside") << int(Choice::Dismissed);
  }
  void promptsAtMostOnce() {
    QFETCH(int, choice);
    Fake fake;
    fake.answer.choice = Choice(choice);
    UpdateGateController gate;
    runGate(fake, gate, release("0.2.0", "001"));
    QVERIFY(gate.prompted());
    QVERIFY(gate.dismissed());
    // Neither a second direct check nor the first-frame signal may prompt again, so the list still
    // holds a single "modal".
    runTask(gate.check());
    gate.firstFrame();
    gate.firstFrame();
    QCOMPARE(fake.events, QStringList{"modal"});
  }

  void firstFrameChecksOnce() {
    Fake fake;
    UpdateGateController gate;
    int checks = 0;
    gate.setUi(fake.ui());
    UpdateDeps deps = fake.deps(statusOf(release("0.1.2", "019")));
    // Replaces the fake check with one that counts its calls. Its empty status offers no update,
    // so the gate stops there.
    deps.check = [&checks](bool) -> QCoro::Task<UpdateStatus> {
      ++checks;
      co_return UpdateStatus{};
    };
    gate.setDeps(deps);
    gate.firstFrame();
    gate.firstFrame();
    // firstFrame() gives back no task to wait on, so the test polls until the status of the check
    // has been stored.
    QTRY_VERIFY(gate.lastStatus().has_value());
    QCOMPARE(checks, 1);
  }

  // The preselected package: the recorded one when the entry still has it, else the first.
  void preselection_data() {
    QTest::addColumn<QString>("recorded");
    QTest::addColumn<bool>("desktop");
    QTest::addColumn<QString>("preselected");
    // With nothing recorded the first package on offer is taken, which is "windows" as long as the
    // release has a desktop address.
    QTest::newRow("no record") << "" << true << "windows";
    QTest::newRow("recorded desktop") << "windows" << true << "windows";
    QTest::newRow("recorded arm64") << "arm64" << true << "arm64";
    // The recorded package is no longer part of the release, so the choice moves to the first one
    // left, "arm64".
    QTest::newRow("desktop gone") << "windows" << false << "arm64";
  }
  void preselection() {
    QFETCH(QString, recorded);
    QFETCH(bool, desktop);
    QFETCH(QString, preselected);
    Fake fake;
    // An empty column leaves the record unset, as if nothing had been downloaded before.
    if (!recorded.isEmpty()) fake.record = QMap<QString, QString>{{"abi", recorded}};
    fake.answer.choice = Choice::Later;
    UpdateGateController gate;
    runGate(fake, gate, release("0.2.0", "001", desktop));
    // The gate's remembered package and the one handed to the dialog must agree.
    QCOMPARE(gate.rememberedId(), preselected);
    QCOMPARE(fake.modalInitialId, preselected);
  }

  // Download from the gate's dialog: what it shows, and when it ends the process.
  void gateInstall_data() {
    QTest::addColumn<bool>("gotFile");
    QTest::addColumn<bool>("applies");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("handed over") << true << true << ""
                                 << QStringList{
                                        "modal",
                                        "progress",
                                        "close",
                                        "apply",
                                        "Actualizando… la app se cerrará y reiniciará sola @3000",
                                        "exit 0"};
    // The reason from lastError() is shown as it stands. The next row leaves it empty and expects
    // the general message.
    QTest::newRow("apply fails with a reason")
        << true << false << "Firma no válida"
        << QStringList{"modal", "progress", "close", "apply", "Firma no válida @3000"};
    QTest::newRow("apply fails silently")
        << true << false << ""
        << QStringList{"modal", "progress", "close", "apply",
                       "No se pudo aplicar la actualización @3000"};
    // The progress dialog has to be closed before the error is shown, and "apply" must not appear,
    // since there is no file to hand over.
    QTest::newRow("download fails")
        << false << true << ""
        << QStringList{"modal", "progress", "close", "Error al descargar la actualización @3000"};
  }
  void gateInstall() {
    QFETCH(bool, gotFile);
    QFETCH(bool, applies);
    QFETCH(QString, reason);
    QFETCH(QStringList, events);
    Fake fake;
    if (!gotFile) fake.file.reset();
    fake.applies = applies;
    fake.reason = reason;
    fake.answer = {Choice::Download, "arm64", "http://127.0.0.1:1/app-arm64.apk"};
    UpdateGateController gate;
    runGate(fake, gate, release("0.2.0", "001"));
    QCOMPARE(fake.events, events);
    // The desktop address wins over the package picked, which is remembered.
    QCOMPARE(fake.downloaded, QString("http://127.0.0.1:1/app.zip"));
    QCOMPARE(gate.rememberedId(), QString("arm64"));
    // 100 ms for the first look at the navigator plus the gate's own delay, which leaves time to
    // read the notice before the program ends.
    if (events.last() == "exit 0")
      QCOMPARE(*fake.exitedAt, 100 + UpdateGateController::kExitDelayMs);
  }

  void gateReportsUnexpectedErrors() {
    Fake fake;
    fake.answer = {Choice::Download, "windows", "http://127.0.0.1:1/app.zip"};
    UpdateGateController gate;
    gate.setUi(fake.ui());
    UpdateDeps deps = fake.deps(statusOf(release("0.2.0", "001")));
    deps.runUpdateSequence = [](AppVersionInfo, QString, QString) -> QCoro::Task<bool> {
      throw std::runtime_error("disco lleno");
      // Never reached, but it makes the lambda a coroutine. The exception is then kept in the task
      // and raised where the gate awaits it, not at the call itself.
      co_return false;
    };
    gate.setDeps(deps);
    runTask(gate.check());
    // The first "close" follows the download and the second comes from the error handling, which
    // closes again without knowing how far the flow had got.
    QCOMPARE(fake.events,
             (QStringList{"modal", "progress", "close", "close", "Error: disco lleno @3000"}));
  }

  // Gone while the update is handed over: no notice, and the gate does not end the process.
  void gateGoneMeanwhile() {
    Fake fake;
    fake.answer = {Choice::Download, "windows", "http://127.0.0.1:1/app.zip"};
    // On the heap because the fake update sequence deletes it halfway through its own check().
    auto* gate = new UpdateGateController;
    gate->setUi(fake.ui());
    UpdateDeps deps = fake.deps(statusOf(release("0.2.0", "001")));
    // After this returns, the gate's coroutine resumes with its object gone. It must notice that
    // before touching a member, showing a notice or ending the process.
    deps.runUpdateSequence = [gate](AppVersionInfo, QString, QString) -> QCoro::Task<bool> {
      delete gate;
      co_return true;
    };
    gate->setDeps(deps);
    runTask(gate->check());
    // "apply" is missing because the replacement sequence records nothing; the absence of a notice
    // and an exit is what counts.
    QCOMPARE(fake.events, (QStringList{"modal", "progress", "close"}));
    QVERIFY(!fake.exitedAt);
  }

  // A real update sequence that cannot apply: the pending marker is withdrawn.
  void failureWithdrawsTheMarker() {
    test::TempStore store;
    store.storage();  // opens it
    QTemporaryDir dir;
    const QString package = dir.filePath("zebnimo.zip");
    QFile f(package);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The package exists and has content, but it is not a valid archive, so the real sequence gets
    // started and then fails.
    f.write(QByteArray(30000, 'x'));
    f.close();
    Fake fake;
    fake.file = package;
    fake.answer = {Choice::Download, "windows", "http://127.0.0.1:1/app.zip"};
    UpdateGateController gate;
    gate.setUi(fake.ui());
    UpdateDeps deps = fake.deps(statusOf(release("0.2.0", "001")));
    // Just the sequence and its error text are the real ones. The dialogs, the waits and above all
    // the exit stay with the Fake, so the test process survives.
    deps.runUpdateSequence = UpdateDeps::real().runUpdateSequence;
    deps.lastError = UpdateDeps::real().lastError;
    gate.setDeps(deps);
    runTask(gate.check());
    QVERIFY(!fake.exitedAt);
    QCOMPARE(fake.events.last(), VersionService::instance().lastError() + " @3000");
    QVERIFY(!VersionService::instance().lastError().isEmpty());
    // The flag is set back to false while the version key is removed altogether. With both
    // withdrawn, the next start has no success message to show, as the last check confirms.
    QCOMPARE(store.store().getBool("update_just_applied"), std::optional<bool>(false));
    QVERIFY(!store.store().contains("update_just_applied_version"));
    QCOMPARE(VersionService::instance().consumeUpdateSuccessMessage(), std::nullopt);
  }

  // The manual flow counts patches always and reports every outcome.
  void manualFlow_data() {
    QTest::addColumn<QString>("parche");
    QTest::addColumn<int>("choice");
    QTest::addColumn<bool>("gotFile");
    QTest::addColumn<bool>("applies");
    QTest::addColumn<QStringList>("events");
    // Nothing newer, so the dialog is never opened and the prepared choice plays no part. Unlike
    // the gate, this flow says so with a notice.
    QTest::newRow("up to date") << "019" << int(Choice::Later) << true << true
                                << QStringList{"spinner", "close",
                                               "Tu aplicación está actualizada @3000"};
    QTest::newRow("más tarde") << "020" << int(Choice::Later) << true << true
                               << QStringList{"spinner", "close", "modal"};
    // The manual flow ends the process without the "Actualizando…" notice that the gate shows
    // first.
    QTest::newRow("handed over") << "020" << int(Choice::Download) << true << true
                                 << QStringList{"spinner", "close", "modal", "progress",
                                                "close",   "apply", "exit 0"};
    // No reason is set, so the general message appears. It stays for 6000 ms here, against 3000 in
    // the gate.
    QTest::newRow("apply fails") << "020" << int(Choice::Download) << true << false
                                 << QStringList{"spinner",
                                                "close",
                                                "modal",
                                                "progress",
                                                "close",
                                                "apply",
                                                "No se pudo aplicar la actualización @6000"};
    QTest::newRow("download fails")
        << "020" << int(Choice::Download) << false << true
        << QStringList{"spinner",  "close", "modal",
                       "progress", "close", "Error al descargar la actualización @4000"};
  }
  void manualFlow() {
    QFETCH(QString, parche);
    QFETCH(int, choice);
    QFETCH(bool, gotFile);
    QFETCH(bool, applies);
    QFETCH(QStringList, events);
    Fake fake;
    fake.answer = {Choice(choice), "windows", "http://127.0.0.1:1/app.zip"};
    if (!gotFile) fake.file.reset();
    fake.applies = applies;
    runTask(showAppUpdateFlow(fake.ui(), fake.deps(statusOf(release("0.1.2", parche)))));
    QCOMPARE(fake.askedPatches, std::optional<bool>(true));
    QCOMPARE(fake.events, events);
    // Just the delay itself: this flow does not wait for a navigator, so the gate's extra 100 ms
    // is absent.
    if (events.last() == "exit 0") QCOMPARE(*fake.exitedAt, updateflow::kExitDelayMs);
  }

  void manualFlowCheckThrows() {
    Fake fake;
    UpdateDeps deps = fake.deps(statusOf(release("0.2.0", "001")));
    // The check fails while the spinner is open, so the spinner must be closed before the notice.
    // The text "boom" is not passed on to the user.
    deps.check = [](bool) -> QCoro::Task<UpdateStatus> {
      throw std::runtime_error("boom");
      co_return UpdateStatus{};
    };
    runTask(showAppUpdateFlow(fake.ui(), deps));
    QCOMPARE(fake.events,
             (QStringList{"spinner", "close", "Error al comprobar actualizaciones @3000"}));
  }

  // A screen gone during the download: no notices, but a hand-over still ends the process.
  void manualFlowScreenGone() {
    for (bool applies : {true, false}) {
      // A fresh Fake for each pass, so that the events and the exit time of the first do not leak
      // into the second.
      Fake fake;
      fake.answer = {Choice::Download, "windows", "http://127.0.0.1:1/app.zip"};
      fake.applies = applies;
      UpdateDeps deps = fake.deps(statusOf(release("0.2.0", "001")));
      // Copied before the member is replaced, so the wrapper calls the Fake's download and not
      // itself.
      auto download = deps.download;
      deps.download = [&fake, download](QString url, bool p) {
        // From here on hasContext() answers false, so the flow finds its screen gone once the
        // download has finished.
        fake.screenGone = true;
        return download(url, p);
      };
      runTask(showAppUpdateFlow(fake.ui(), deps));
      QVERIFY(fake.events.filter("@").isEmpty());
      QCOMPARE(fake.exitedAt.has_value(), applies);
    }
  }

  // The dialog's badges, notes and package choice.
  void modalContents() {
    AppVersionInfo info = release("0.2.0", "020");
    for (int i = 1; i <= 8; ++i) info.novedades << QString("nota %1").arg(i);
    // Both the version and the parche are newer, yet just the version badge may show. Eight notes
    // go in and the first six are kept.
    UpdateModalController both(VersionService::statusFor(info, true), std::nullopt);
    QVERIFY(both.versionBadge());
    QVERIFY(!both.patchBadge());
    QCOMPARE(both.notes().size(), 6);
    QCOMPARE(both.notes().last(), QString("nota 6"));
    QCOMPARE(both.installedText(), QString("v0.1.2 · parche 019"));
    QCOMPARE(both.newText(), QString("v0.2.0 · parche 020"));

    // Patches do not count as updates here, but the badge still appears because it follows the
    // difference in parche.
    UpdateModalController patch(VersionService::statusFor(release("0.1.2", "020"), false),
                                std::nullopt);
    QVERIFY(!patch.versionBadge());
    QVERIFY(patch.patchBadge());

    AppVersionInfo desktopOnly;
    desktopOnly.version = "0.2.0";
    desktopOnly.desktopUrl = "http://127.0.0.1:1/app.zip";
    // The remembered "arm64" is not among the packages, so the selection falls back to the single
    // one offered.
    UpdateModalController one(VersionService::statusFor(desktopOnly, true), QString("arm64"));
    QCOMPARE(one.packages().size(), 1);
    QCOMPARE(one.packages().first().toMap().value("label").toString(),
             QString("Windows (desktop)"));
    QCOMPARE(one.selectedId(), QString("windows"));

    AppVersionInfo none;
    none.version = "0.2.0";
    UpdateModalController empty(VersionService::statusFor(none, true), std::nullopt);
    QVERIFY(empty.packages().isEmpty());
    QVERIFY(!empty.canDownload());
    // With no packages the selection still holds a fixed id, so canDownload() is what tells
    // whether there is anything to fetch.
    QCOMPARE(empty.selectedId(), QString("arm64"));
    int answers = 0;
    connect(&empty, &UpdateModalController::finished, this,
            [&answers](UpdateModalController::Answer) { ++answers; });
    // Without a package download() must not answer, which leaves the dialog open.
    empty.download();
    QCOMPARE(answers, 0);
    // The first answer settles the dialog; the dismissal that follows must not send a second one.
    empty.later();
    empty.dismiss();
    QCOMPARE(answers, 1);
  }

  void modalSelection() {
    UpdateModalController modal(VersionService::statusFor(release("0.2.0", "001"), true),
                                std::nullopt);
    std::optional<UpdateModalController::Answer> got;
    connect(&modal, &UpdateModalController::finished, this,
            [&got](UpdateModalController::Answer a) { got = a; });
    QCOMPARE(modal.selectedId(), QString("windows"));
    // Changing the package also changes the address, and the answer sent by download() carries the
    // new id.
    modal.select("arm64");
    QCOMPARE(modal.selectedAddress(), QString("http://127.0.0.1:1/app-arm64.apk"));
    modal.download();
    QVERIFY(got);
    QCOMPARE(int(got->choice), int(Choice::Download));
    QCOMPARE(got->id, QString("arm64"));
  }
};

QTEST_MAIN(TestUpdateGate)
#include "tst_update_gate.moc"
