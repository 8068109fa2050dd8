/*
 * Checks how settings are read from the store, how setters limit, format and write them, and when
 * listeners are told. Each settings test builds its own `SettingsService` over a temporary store,
 * while the text scale test uses the shared `UiScaleService`. The two differ in order: a settings
 * change is announced after its write, a scale change before it. They also differ on loading,
 * where the scale is limited again and the background values are taken as stored.
 */
#include "core/json/json.h"
#include "data/services/settings_service.h"
#include "data/services/ui_scale_service.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace zeb;
using zeb::test::runTask;

class TestSettingsService : public QObject {
  Q_OBJECT
 private slots:
  // Each row lists stored texts and the complete state expected after loading, so a row also shows
  // that the other settings keep their defaults.
  void load_data() {
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<bool>("notify");
    QTest::addColumn<bool>("downloads");
    QTest::addColumn<int>("bgMode");
    QTest::addColumn<double>("blur");
    QTest::addColumn<double>("dim");
    using M = SettingsService::Mode;
    using B = SettingsService::HomeBgMode;
    QTest::newRow("empty store") << QVariantMap{} << int(M::Mobile) << false << true << true
                                 << int(B::Tmdb) << 16.0 << 0.0;
    // An unknown mode cancels the chosen flag too, although `1` is stored for it.
    QTest::newRow("unknown mode with chosen flag")
        << QVariantMap{{"ui_mode", "phablet"}, {"ui_mode_chosen", "1"}} << int(M::Mobile) << false
        << true << true << int(B::Tmdb) << 16.0 << 0.0;
    // A valid stored mode counts as chosen even without the flag.
    QTest::newRow("tv without flag") << QVariantMap{{"ui_mode", "tv"}} << int(M::Tv) << true << true
                                     << true << int(B::Tmdb) << 16.0 << 0.0;
    QTest::newRow("only 0 turns switches off")
        << QVariantMap{{"notify_patches", "false"}, {"downloads_enabled", "0"}} << int(M::Mobile)
        << false << true << false << int(B::Tmdb) << 16.0 << 0.0;
    // 55 and 0.9 lie above what the setters allow (40 and 0.6), yet loading keeps them.
    QTest::newRow("background values unclamped on load")
        << QVariantMap{{"home_bg_mode", "zeb"}, {"home_bg_blur", "55"}, {"home_bg_dim", "0.9"}}
        << int(M::Mobile) << false << true << true << int(B::Zeb) << 55.0 << 0.9;
    // Mode names are case-sensitive, so `CUSTOM` falls back to `Tmdb`; a blur that is not a number
    // falls back to 16.
    QTest::newRow("unparsable blur")
        << QVariantMap{{"home_bg_mode", "CUSTOM"}, {"home_bg_blur", "abc"}} << int(M::Mobile)
        << false << true << true << int(B::Tmdb) << 16.0 << 0.0;
  }
  void load() {
    QFETCH(QVariantMap, stored);
    test::TempStore temp;
    LocalStorage& s = temp.storage();
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
      runTask(s.setString(it.key(), it.value().toString()));
    SettingsService settings(&s);
    QSignalSpy spy(&settings, &SettingsService::changed);
    runTask(settings.load());
    QCOMPARE(spy.count(), 1);
    QTEST(int(settings.mode()), "mode");
    QTEST(settings.modeChosen(), "chosen");
    QTEST(settings.notifyPatches(), "notify");
    QTEST(settings.downloadsEnabled(), "downloads");
    QTEST(int(settings.homeBgMode()), "bgMode");
    QTEST(settings.homeBgBlur(), "blur");
    QTEST(settings.homeBgDim(), "dim");
  }

  void settersStoreThenAnnounce() {
    test::TempStore temp;
    LocalStorage& s = temp.storage();
    SettingsService settings(&s);
    // What the file on disk holds at the announcement: memory changes at
    // once, so only the file shows whether the write had finished.
    QString storedWhenAnnounced;
    connect(&settings, &SettingsService::changed, this, [&] {
      // The file is parsed afresh at each signal. In it the key carries the prefix `nimo.`, which
      // calls to `getString` leave out. A file that cannot be read gives an empty string and fails
      // the comparison.
      QFile file(temp.filePath());
      const auto doc = file.open(QIODevice::ReadOnly) ? json::parse(file.readAll()) : std::nullopt;
      storedWhenAnnounced = doc ? doc->toMap().value("nimo.home_bg_blur").toString() : QString();
    });
    // 55 is limited to 40 and written with one decimal, as `40.0`; the dim value below is limited
    // to 0.6 and written with two, as `0.60`.
    runTask(settings.setHomeBgBlur(55));
    QCOMPARE(settings.homeBgBlur(), 40.0);
    QCOMPARE(storedWhenAnnounced, QStringLiteral("40.0"));
    runTask(settings.setHomeBgBlur(16));
    QCOMPARE(s.getString("home_bg_blur").value(), QStringLiteral("16.0"));
    runTask(settings.setHomeBgDim(0.9));
    QCOMPARE(settings.homeBgDim(), 0.6);
    QCOMPARE(s.getString("home_bg_dim").value(), QStringLiteral("0.60"));
    runTask(settings.setHomeBgDim(0.35));
    QCOMPARE(s.getString("home_bg_dim").value(), QStringLiteral("0.35"));
    runTask(settings.setDownloadsEnabled(false));
    QCOMPARE(s.getString("downloads_enabled").value(), QStringLiteral("0"));
    runTask(settings.setHomeBgMode(SettingsService::HomeBgMode::Custom));
    QCOMPARE(s.getString("home_bg_mode").value(), QStringLiteral("custom"));
    // Called without an argument it selects the desktop mode, and it stores the chosen flag along
    // with it.
    runTask(settings.setMode());
    QCOMPARE(s.getString("ui_mode").value(), QStringLiteral("desktop"));
    QCOMPARE(s.getString("ui_mode_chosen").value(), QStringLiteral("1"));
    QCOMPARE(settings.mode(), SettingsService::Mode::Desktop);
  }

  // The scale is held between 0.8 and 1.4.
  void textScale_data() {
    QTest::addColumn<double>("requested");
    QTest::addColumn<double>("held");
    QTest::newRow("above") << 2.0 << 1.4;
    QTest::newRow("below") << 0.5 << 0.8;
    QTest::newRow("inside") << 1.1 << 1.1;
  }
  void textScale() {
    QFETCH(double, requested);
    QFETCH(double, held);
    test::TempStore temp;
    runTask(temp.store().open());
    UiScaleService& scale = UiScaleService::instance();
    // Both start with values that fail the checks below, so a signal that never comes is noticed.
    double seenAtAnnounce = -1;
    bool storedAtAnnounce = true;
    auto c = connect(&scale, &UiScaleService::changed, this, [&] {
      seenAtAnnounce = scale.scale();
      storedAtAnnounce = temp.store().getDouble("ui_scale") == held;
    });
    runTask(scale.setScale(requested));
    // The shared service outlives this test and would otherwise call a lambda whose locals are
    // gone.
    disconnect(c);
    QCOMPARE(scale.scale(), held);
    QCOMPARE(seenAtAnnounce, held);
    QVERIFY(!storedAtAnnounce);  // announced before the store
    QCOMPARE(temp.store().getDouble("ui_scale").value(), held);
    temp.reopen();
    // Moves the scale away from `held` first, so only a working `load()` can bring it back. The
    // requested value is then stored directly, past the limits of `setScale`, so that loading has
    // to apply them: a stored 2.0 gives 1.4.
    runTask(scale.setScale(1.0));
    runTask(temp.store().setDouble("ui_scale", requested));
    runTask(scale.load());
    QCOMPARE(scale.scale(), held);
  }
};

QTEST_GUILESS_MAIN(TestSettingsService)
#include "tst_settings_service.moc"
