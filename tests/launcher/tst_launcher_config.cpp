// The settings tab's controller over a real store: the nine typed keys, the
// background chips and fields through SettingsService, the window switches
// through DesktopWindowController, and the notices it asks the page for.
#include "desktop_window/desktop_window_controller.h"
#include "launcher/launcher_config_page.h"
#include "platform/autostart.h"
#include "support/run_task.h"
#include "support/temp_store.h"
#include "data/services/settings_service.h"
#include "data/services/ui_scale_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;
using zeb::test::runTask;
using Chip = LauncherConfigController::BgChip;

// Tests the settings page's controller without drawing it, with a new temporary store, settings
// service and window controller for each test. makePage builds a controller on them and waits for
// its load, so a test can read values at once. Setters start writes that nobody awaits, so tests
// poll for the result or call settle before a single read. UiScaleService is the exception to the
// fresh state: it is one shared instance, and its scale can carry over from one test to the next.
class TestLauncherConfig : public QObject {
  Q_OBJECT

  QTemporaryDir config_;
  // settings_ points into this store, so the store is declared first and released last.
  std::unique_ptr<test::TempStore> temp_;
  std::unique_ptr<SettingsService> settings_;
  std::unique_ptr<DesktopWindowController> window_;

  std::unique_ptr<LauncherConfigController> makePage() {
    // The null repository manager is accepted by the page, which then counts 0 repositories.
    auto page = std::make_unique<LauncherConfigController>(
        settings_.get(), &UiScaleService::instance(), window_.get(), nullptr);
    runTask(page->loadLocal());
    return page;
  }
  // Lets the page's unawaited writes land.
  void settle() {
    // The event loop has to run first so that pending writes reach the store; flushing before that
    // would miss them.
    test::spin(50);
    KeyValueStore::instance().flushNow();
  }

 private slots:
  // Keeps the autostart entry that windowSwitches creates inside the temporary directory, away
  // from the user's own session.
  void initTestCase() { qputenv("XDG_CONFIG_HOME", config_.path().toUtf8()); }
  void init() {
    // Qt Test calls init and cleanup around every data row too, so rows can't see each other's
    // stored values.
    temp_ = std::make_unique<test::TempStore>();
    settings_ = std::make_unique<SettingsService>(&temp_->storage());
    runTask(settings_->load());
    window_ = DesktopWindowController::createForTesting();
  }
  void cleanup() {
    // Late writes still need the store, so they land before anything is released. The tests' pages
    // are locals and are already gone by now.
    settle();
    window_.reset();
    settings_.reset();
    temp_.reset();
  }

  void freshStore() {
    auto page = makePage();
    QCOMPARE(page->subSize(), 42.0);
    QCOMPARE(page->subMarginY(), 18.0);
    QCOMPARE(page->subBorder(), 2.0);
    QCOMPARE(page->bubble(page->subBorder()), QString("2.00"));
    QCOMPARE(page->bubble(page->subSize()), QString("42"));
    QVERIFY(page->subBold());
    QVERIFY(!page->subBg());
    // With no colour stored the page falls back to white, the first swatch.
    QCOMPARE(page->selectedSwatch(), 0);
    QVERIFY(!page->startWithWindows());
    QVERIFY(page->closeToTray());
    QCOMPARE(page->uiScale(), 1.0);
    QCOMPARE(page->versionText(), QString("v0.1.2 · parche 019"));
    QCOMPARE(page->reposText(), QString("0 repositorio(s)"));
  }

  // What is stored comes back, typed; an odd colour rings no swatch; the
  // loaded text scale reaches the scale service, clamped.
  void loadsStoredValues() {
    KeyValueStore& s = temp_->store();
    runTask(s.setDouble("sub_size", 60));
    runTask(s.setDouble("sub_margin_y", 0));
    runTask(s.setDouble("sub_border", 4.5));
    runTask(s.setBool("sub_bold", false));
    runTask(s.setBool("sub_bg", true));
    runTask(s.setInt("sub_color", 0xFF123456));
    runTask(s.setBool("start_with_windows", true));
    runTask(s.setBool("close_to_tray", false));
    // Above the upper bound on purpose: 2.0 comes out of the scale service as 1.4.
    runTask(s.setDouble("ui_scale", 2.0));
    auto page = makePage();
    QCOMPARE(page->subSize(), 60.0);
    QCOMPARE(page->subMarginY(), 0.0);
    QCOMPARE(page->bubble(page->subBorder()), QString("4.50"));
    QVERIFY(!page->subBold());
    QVERIFY(page->subBg());
    // fromRgba keeps the alpha byte, while the QColor constructor taking a QRgb ignores it.
    QCOMPARE(page->subColor(), QColor::fromRgba(0xFF123456));
    // -1 means that no swatch matches. The colour itself is still kept, as the line above checks.
    QCOMPARE(page->selectedSwatch(), -1);
    QVERIFY(page->startWithWindows());
    QVERIFY(!page->closeToTray());
    QTRY_COMPARE(UiScaleService::instance().scale(), 1.4);
  }

  // Every change rewrites all nine keys with their types.
  void eachChangeWritesAllNine() {
    auto page = makePage();
    page->setSubSize(54);
    page->setSubMarginY(40);
    page->setSubBorder(3);
    page->setSubBold(false);
    page->setSubBg(true);
    page->chooseSwatch(2);
    page->setUiScale(1.2);
    // The two window switches are never touched in this test, so finding false and true under
    // their keys shows that untouched values are written as well. A missing key fails here,
    // because an empty optional doesn't equal false.
    auto allNine = [](KeyValueStore& s) {
      return s.getDouble("sub_size") == 54.0 && s.getDouble("sub_margin_y") == 40.0 &&
             s.getDouble("sub_border") == 3.0 && s.getBool("sub_bold") == false &&
             s.getBool("sub_bg") == true && s.getInt("sub_color") == qint64(0xFF18FFFF) &&
             s.getBool("start_with_windows") == false && s.getBool("close_to_tray") == true &&
             s.getDouble("ui_scale") == 1.2;
    };
    // The setters return before their writes are done, so poll until all nine values are there.
    QTRY_VERIFY(allNine(temp_->store()));
    // What a restart reads back from the file.
    temp_->reopen();
    QVERIFY(allNine(temp_->store()));
    QCOMPARE(UiScaleService::instance().scale(), 1.2);
    // A second page reads what the first left.
    auto again = makePage();
    QCOMPARE(again->selectedSwatch(), 2);
    QCOMPARE(again->subSize(), 54.0);
  }

  // The order is part of the contract: chooseSwatch and selectedSwatch work with the index, so
  // chooseSwatch(2) stores 0xFF18FFFF. Reordering the list would change which colour each index
  // picks.
  void swatchesInOrder() {
    auto page = makePage();
    const QVariantList sw = page->swatches();
    QCOMPARE(sw.size(), 4);
    QCOMPARE(sw[0].value<QColor>(), QColor::fromRgba(0xFFFFFFFF));
    QCOMPARE(sw[1].value<QColor>(), QColor::fromRgba(0xFFFFEB3B));
    QCOMPARE(sw[2].value<QColor>(), QColor::fromRgba(0xFF18FFFF));
    QCOMPARE(sw[3].value<QColor>(), QColor::fromRgba(0xFFB2FF59));
  }

  // The window switches store the page's keys and then reach the window controller.
  void windowSwitches() {
    auto page = makePage();
    page->setCloseToTray(false);
    QTRY_VERIFY(!window_->closeToTray());
    page->setStartWithWindows(true);
    const QString entry = platform::autostartEntryPath();
    // Confirms that the redirected config directory is in use, so the file checks below look at
    // the test's own entry.
    QVERIFY(entry.startsWith(config_.path()));
    QTRY_VERIFY(QFile::exists(entry));
    QFile f(entry);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The entry is expected to name the resolved executable, so symbolic links in the path are
    // followed before comparing.
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    QVERIFY(QString::fromUtf8(f.readAll()).contains(platform::desktopExecValue(exe)));
    // The store is read once below, without polling, so the writes must have landed first.
    settle();
    QCOMPARE(temp_->store().getBool("start_with_windows"), std::optional<bool>(true));
    QCOMPARE(temp_->store().getBool("close_to_tray"), std::optional<bool>(false));
    // Turning the switch off removes the entry file altogether.
    page->setStartWithWindows(false);
    QTRY_VERIFY(!QFile::exists(entry));
  }

  // Chip taps and which chip shows as selected.
  void backgroundChips_data() {
    // url is the address stored before the tap and urlAfter the one left behind; field tells
    // whether the address field shows afterwards.
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("tap");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("urlAfter");
    QTest::addColumn<bool>("field");
    const QString img = "https://img.example/a.jpg";
    QTest::newRow("desactivado clears the address")
        << img << int(Chip::Off) << int(Chip::Off) << "" << false;
    QTest::newRow("automático") << "" << int(Chip::AutoTmdb) << int(Chip::AutoTmdb) << "" << false;
    QTest::newRow("buscar") << "" << int(Chip::SearchTmdb) << int(Chip::SearchTmdb) << "" << true;
    QTest::newRow("catálogo") << img << int(Chip::ZebCatalog) << int(Chip::ZebCatalog) << img
                              << true;
    // This chip depends on the address. With one stored it stays selected; without one, as in the
    // next row, the selection ends on Off and the field is hidden.
    QTest::newRow("gratis keeps the address")
        << img << int(Chip::FreeImages) << int(Chip::FreeImages) << img << true;
    QTest::newRow("gratis without address lands on off")
        << "" << int(Chip::FreeImages) << int(Chip::Off) << "" << false;
  }
  void backgroundChips() {
    QFETCH(QString, url);
    QFETCH(int, tap);
    QFETCH(int, selected);
    QFETCH(QString, urlAfter);
    QFETCH(bool, field);
    // Starting from Tmdb means that rows ending on Off can't pass on the starting state.
    runTask(settings_->setHomeBgMode(SettingsService::HomeBgMode::Tmdb));
    runTask(settings_->setHomeBgUrl(url));
    auto page = makePage();
    // Created after the page has loaded, so signals sent during loading aren't counted.
    QSignalSpy redraws(page.get(), &LauncherConfigController::settingsChanged);
    page->chooseBgChip(tap);
    // In the row for AutoTmdb this already holds before the tap, so there the signal count below
    // is what shows that the tap did something.
    QTRY_COMPARE(page->bgChip(), selected);
    // The setting announces itself once the store is written, which a loaded machine delays.
    QTRY_VERIFY(redraws.count() > 0);
    settle();
    QCOMPARE(page->homeBgUrl(), urlAfter);
    QCOMPARE(page->showUrlField(), field);
  }

  // Short typed addresses wait for submit; blur and darkening keep their bounds.
  void backgroundFields() {
    runTask(settings_->setHomeBgMode(SettingsService::HomeBgMode::Custom));
    auto page = makePage();
    // Eight characters after trimming: too short to be stored while typing, yet accepted on
    // submit. The full address further down is stored straight from the edit.
    page->bgUrlEdited("  abcdefgh ");
    settle();
    // Checked after settle and not by polling, because a poll for an empty value would succeed at
    // once and miss a late write.
    QCOMPARE(settings_->homeBgUrl(), QString());
    page->bgUrlSubmitted("  abcdefgh ");
    QTRY_COMPARE(settings_->homeBgUrl(), QString("abcdefgh"));
    page->bgUrlEdited("https://x.y/z.png ");
    QTRY_COMPARE(settings_->homeBgUrl(), QString("https://x.y/z.png"));

    page->setDim(1.0);
    QTRY_COMPARE(page->homeBgDim(), 0.6);
    QCOMPARE(page->bubbleTwo(page->homeBgDim()), QString("0.60"));
    // 40 is kept as it is, not cut to the 32 where the page's slider ends.
    runTask(settings_->setHomeBgBlur(40));
    QCOMPARE(page->homeBgBlur(), 40.0);
    QCOMPARE(page->bubbleWhole(page->homeBgBlur()), QString("40"));
    page->setDownloadsEnabled(false);
    QTRY_VERIFY(!page->downloadsEnabled());
  }

  void bubbles_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("scale") << 1.0 << "1.00";
    // The format changes at 5: smaller values get two decimals, so 4.99 stays "4.99", while 5.0
    // becomes "5". Zero falls on the small side and reads "0.00".
    QTest::newRow("just below 5") << 4.99 << "4.99";
    QTest::newRow("five") << 5.0 << "5";
    QTest::newRow("margin") << 18.0 << "18";
    QTest::newRow("zero") << 0.0 << "0.00";
  }
  void bubbles() {
    QFETCH(double, value);
    // QTEST compares with the current row's "text" column, so no QFETCH is needed for it.
    QTEST(LauncherConfigController::bubble(value), "text");
  }

  void shortcutNotices_data() {
    QTest::addColumn<bool>("made");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("notice");
    QTest::newRow("made") << true << ""
                          << "Acceso directo creado en el Escritorio";
    // A reason, when there is one, is shown as it stands; the general text in the next row appears
    // only when the reason is empty.
    QTest::newRow("with reason") << false << "No hay carpeta de escritorio"
                                 << "No hay carpeta de escritorio";
    QTest::newRow("without reason") << false << ""
                                    << "No se pudo crear el acceso directo";
  }
  void shortcutNotices() {
    QFETCH(bool, made);
    QFETCH(QString, error);
    auto page = makePage();
    page->setShortcutForTesting([made]() -> QCoro::Task<bool> { co_return made; },
                                [error]() { return error; });
    QSignalSpy notices(page.get(), &LauncherConfigController::notice);
    page->createShortcut();
    // The notice follows an asynchronous task, hence the wait. Its failure also ends the test
    // before notices[0] is read from an empty list.
    QTRY_COMPARE(notices.count(), 1);
    QTEST(notices[0][0].toString(), "notice");
  }

  void cacheAndUpdateRows() {
    auto page = makePage();
    QSignalSpy notices(page.get(), &LauncherConfigController::notice);
    page->clearCache();
    // Compared without waiting, so clearCache must send its notice before it returns.
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices[0][0].toString(), QString("Caché: usa pull-to-refresh en Home/Descubrir"));
    QCOMPARE(notices[0][1].toInt(), 4000);
    int flows = 0;
    // Replaces the update flow with a counter, so no real update check starts and the null item is
    // never used.
    page->setUpdateFlowForTesting([&flows](QQuickItem*) { ++flows; });
    page->checkForUpdates(nullptr);
    QCOMPARE(flows, 1);
  }
};

QTEST_MAIN(TestLauncherConfig)
#include "tst_launcher_config.moc"
