#include "core/storage/key_value_store.h"
#include "data/services/download_service.h"
#include "data/services/version_service.h"
#include "core/app_lifecycle_ui.h"
#include "main/bootstrap_app.h"
#include "core/errors.h"
#include "main/services.h"
#include "platform/video/mpv_library.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QCoroTimer>

using namespace zeb;
using zeb::test::runTask;

namespace {

QCoro::Task<void> noop() { co_return; }

QCoro::Task<void> delayed(int ms, QStringList* log, QString name, bool fail) {
  QTimer timer;
  timer.start(ms);
  co_await timer;
  log->append(name);
  if (fail) throw Error(QStringLiteral("fallo de ") + name);
}

// A boot whose video engine and window controller do nothing.
void quietSteps(BootstrapApp& boot) {
  boot.steps.initVideoEngine = [] {};
  boot.steps.initWindowController = [] { return noop(); };
}

}  // namespace

class TestBoot : public QObject {
  Q_OBJECT
 private slots:

  // Runs first, before anything loads libmpv in this process.
  void missingVideoLibraryShowsTheErrorScreen() {
    test::TempStore temp;
    MpvLibrary::setLibraryName(QStringLiteral("/nonexistent/libmpv-missing.so"));
    BootstrapApp boot;
    boot.steps.initWindowController = [] { return noop(); };
    {
      test::LogCapture log;
      runTask(boot.boot());
      QVERIFY(log.contains(QStringLiteral("[boot] No se pudo cargar libmpv")));
    }
    QVERIFY(boot.failed());
    QVERIFY(!boot.ready());
    QVERIFY2(boot.errorText().startsWith(QStringLiteral("No se pudo cargar libmpv: ")),
             qPrintable(boot.errorText()));
    QVERIFY(!AppLifecycleUi::instance().isBooting());
    MpvLibrary::setLibraryName(QStringLiteral("mpv"));
  }

  // The boot step finds the library on the loader's path and leaves the
  // loading (a few hundred libraries) to the first player.
  void videoLibraryIsFoundWithoutLoadingIt() {
    MpvLibrary::locate();
    QVERIFY(!MpvLibrary::isLoaded());
    test::TempStore temp;
    BootstrapApp boot;
    boot.steps.initWindowController = [] { return noop(); };
    runTask(boot.boot());
    QVERIFY2(boot.ready(), qPrintable(boot.errorText()));
    QVERIFY(!MpvLibrary::isLoaded());

    MpvLibrary::setLibraryName(QStringLiteral("mpv-not-installed"));
    QVERIFY_THROWS_EXCEPTION(Error, MpvLibrary::locate());
    MpvLibrary::setLibraryName(QStringLiteral("mpv"));
    QVERIFY(!MpvLibrary::isLoaded());
  }

  void realVideoLibraryLoads() {
    MpvLibrary::ensureLoaded();
    QVERIFY(MpvLibrary::isLoaded());
  }

  void bootPublishesServicesAndForcesDesktopMode() {
    test::TempStore temp;
    BootstrapApp boot;
    quietSteps(boot);
    AppLifecycleUi::setBooting(true, QStringLiteral("Cargando..."));
    QStringList statuses;
    QObject listener;
    connect(&AppLifecycleUi::instance(), &AppLifecycleUi::statusTextChanged, &listener,
            [&] { statuses << AppLifecycleUi::instance().statusText(); });
    runTask(boot.boot());
    QVERIFY(boot.ready());
    QVERIFY(!boot.failed());
    QCOMPARE(statuses, QStringList({"Iniciando...", "Cargando datos...", "Preparando..."}));
    QVERIFY(Services::instance().published());
    QCOMPARE(temp.store().getString("ui_mode").value_or(""), QStringLiteral("desktop"));
    QVERIFY(DownloadService::instance().storage != nullptr);
  }

  void failingDownloadInitIsOnlyLogged() {
    test::TempStore temp;
    BootstrapApp boot;
    quietSteps(boot);
    boot.steps.initDownloads = [](DownloadService&) -> QCoro::Task<void> {
      throw Error(QStringLiteral("disco lleno"));
      co_return;
    };
    test::LogCapture log;
    runTask(boot.boot());
    QVERIFY(boot.ready());
    QVERIFY(log.lines().contains(QStringLiteral("[main] DownloadService.init: disco lleno")));
  }

  void oneFailingLoadWaitsForTheOthers() {
    test::TempStore temp;
    BootstrapApp boot;
    quietSteps(boot);
    QStringList finished;
    boot.steps.aroundLoad = [&finished](int i, QCoro::Task<void> real) -> QCoro::Task<void> {
      co_await real;
      // Load 1 fails first; the others end later.
      const int ms = i == 1 ? 10 : 60 + 20 * i;
      auto wait = delayed(ms, &finished, QString::number(i), i == 1);
      co_await wait;
    };
    runTask(boot.boot());
    QVERIFY(boot.failed());
    QCOMPARE(boot.errorText(), QStringLiteral("fallo de 1"));
    finished.sort();
    QCOMPARE(finished, QStringList({"0", "1", "2", "3"}));
  }

  void updateSuccessTexts_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("no version") << ""
                                << "La actualización se instaló correctamente.";
    QTest::newRow("version") << "1.2.3 · 020"
                             << "La actualización se instaló con éxito.\n\nVersión: 1.2.3 · 020";
  }
  void updateSuccessTexts() {
    QFETCH(QString, message);
    QTEST(updateSuccessText(message), "text");
  }

  void updateMarkerIsConsumedOnceEvenWithoutANavigator() {
    test::TempStore temp;
    runTask(temp.store().open());
    VersionService::instance().markUpdatePending(QStringLiteral("1.2.3 · 020"));
    BootstrapApp boot;
    QSignalSpy shown(&boot, &BootstrapApp::showUpdateSuccess);
    boot.navigatorHasContext = [] { return false; };
    boot.checkUpdateSuccess();
    QCOMPARE(shown.count(), 0);
    QVERIFY(!VersionService::instance().consumeUpdateSuccessMessage());

    // Without a version to compare, only the updater's marker confirms it.
    VersionService::instance().markUpdatePending(QString());
    QFile marker(VersionService::instance().successMarkerPath());
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    boot.navigatorHasContext = [] { return true; };
    boot.checkUpdateSuccess();
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).toString(),
             QStringLiteral("La actualización se instaló correctamente."));
    boot.checkUpdateSuccess();
    QCOMPARE(shown.count(), 1);
  }
};

QTEST_GUILESS_MAIN(TestBoot)
#include "tst_boot.moc"
