// The player's commands: the key map, the seek bar, the panels' rows and
// the screen's texts.
#include "repo/player/player_fixture.h"

#include "repo/player/player_adjustments.h"
#include "repo/player/player_commands.h"
#include "repo/player/player_session.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QThreadPool>

#include <functional>
#include <vector>

class TestPlayerCommands : public PlayerFixture {
  Q_OBJECT

 private slots:
  void initTestCase() { setUpFixture(); }
  void init() { initFixture(); }
  void cleanup() { cleanupFixture(); }

  void keyMap() {
    PlayerArgs a = film();
    auto p = started(a, {server(at("main.mp4"), "A")});
    QVERIFY(waitPlaying(*p));
    runTask(p->session().player()->pause());
    QTRY_VERIFY(!p->playback().playing());
    QSignalSpy closes(p.get(), &Page::closeRequested);

    struct Row {
      const char* name;
      std::function<void()> setup;
      int key;
      QString text;
      Qt::KeyboardModifiers mods;
      bool repeat;
      bool handled;
      std::function<bool()> check;
      QString hud;  // empty: not checked
    };
    auto pos = [&](qint64 ms) { return [&p, ms] { p->playback().setPosition(ms); }; };
    const std::vector<Row> rows{
        {"left at 00:05",
         pos(5000),
         Qt::Key_Left,
         "",
         {},
         false,
         true,
         [&] { return p->playback().position() < 100; },
         QStringLiteral("−10 s  ·  00:00")},
        {"shift left", pos(9000), Qt::Key_Left, "", Qt::ShiftModifier, false, true,
         [&] { return p->playback().position() < 100; }, QStringLiteral("−30 s  ·  00:00")},
        {"right near the end",
         pos(5000),
         Qt::Key_Right,
         "",
         {},
         false,
         true,
         [] { return true; },
         "+10 s  ·  " + PlayerPlayback::timeText(p->playback().duration())},
        {"digit 5",
         [] {},
         Qt::Key_5,
         "5",
         {},
         false,
         true,
         [] { return true; },
         "50%  ·  " + PlayerPlayback::timeText(p->playback().duration() / 2)},
        {"up repeat to 100",
         [&] { p->commands().volume_ = 98; },
         Qt::Key_Up,
         "",
         {},
         true,
         true,
         [&] { return p->commands().volume() == 100; },
         QStringLiteral("100%")},
        {"mute from 35",
         [&] { p->commands().setVolume(35, false); },
         Qt::Key_M,
         "m",
         {},
         false,
         true,
         [&] { return p->commands().volume() == 0; },
         QStringLiteral("Silencio")},
        {"held M does nothing",
         [] {},
         Qt::Key_M,
         "m",
         {},
         true,
         true,
         [&] { return p->commands().volume() == 0; },
         ""},
        {"unmute restores 35",
         [] {},
         Qt::Key_M,
         "m",
         {},
         false,
         true,
         [&] { return p->commands().volume() == 35; },
         QStringLiteral("35%")},
        {"> at 2.0",
         [&] { p->commands().speed_ = 2.0; },
         Qt::Key_Greater,
         ">",
         {},
         false,
         true,
         [&] { return p->commands().speed() == 2.0; },
         QStringLiteral("Velocidad 2.0x")},
        {"< at 0.75",
         [&] { p->commands().speed_ = 0.75; },
         Qt::Key_Less,
         "<",
         {},
         false,
         true,
         [&] { return p->commands().speed() == 0.5; },
         QStringLiteral("Velocidad 0.5x")},
        {". at 1.0",
         [&] { p->commands().speed_ = 1.0; },
         Qt::Key_Period,
         ".",
         {},
         false,
         true,
         [&] { return p->commands().speed() == 1.25; },
         QStringLiteral("Velocidad 1.25x")},
        {"A cycles fit",
         [] {},
         Qt::Key_A,
         "a",
         {},
         false,
         true,
         [&] { return p->commands().fit() == Page::Fit::cover; },
         QStringLiteral("Imagen: Rellenar")},
        {"E without episodes",
         [] {},
         Qt::Key_E,
         "e",
         {},
         false,
         false,
         [&] { return p->commands().panel() == Page::Panel::none; },
         ""},
        {"unknown key", [] {}, Qt::Key_Q, "q", {}, false, false, [] { return true; }, ""},
        {"H shows help",
         [] {},
         Qt::Key_H,
         "h",
         {},
         false,
         true,
         [&] { return p->commands().showHelp(); },
         ""},
        {"any key hides help",
         [] {},
         Qt::Key_Q,
         "q",
         {},
         false,
         true,
         [&] { return !p->commands().showHelp(); },
         ""},
        {"C opens tracks",
         [] {},
         Qt::Key_C,
         "c",
         {},
         false,
         true,
         [&] {
           return p->commands().panel() == Page::Panel::tracks && p->commands().showControls();
         },
         ""},
        {"panel takes arrows", [] {}, Qt::Key_Left, "", {}, false, false, [] { return true; }, ""},
        {"panel repeat not handled",
         [] {},
         Qt::Key_M,
         "m",
         {},
         true,
         false,
         [] { return true; },
         ""},
        {"escape closes panel",
         [] {},
         Qt::Key_Escape,
         "",
         {},
         false,
         true,
         [&] { return p->commands().panel() == Page::Panel::none; },
         ""},
        {"escape in pip leaves pip",
         [&] { p->session().window_.adopt(PlayerWindow::Mode::pip); },
         Qt::Key_Escape,
         "",
         {},
         false,
         true,
         [&] { return !p->session().pip() && wm_->methods().contains("setAlwaysOnTop"); },
         ""},
        {"escape leaves full screen",
         [&] { p->session().window_.adopt(PlayerWindow::Mode::fullScreen); },
         Qt::Key_Escape,
         "",
         {},
         false,
         true,
         [&] { return !p->session().fullscreen(); },
         ""},
        {"escape leaves the page",
         [] {},
         Qt::Key_Escape,
         "",
         {},
         false,
         true,
         [&] { return closes.count() == 1; },
         ""},
        {"key release ignored", [] {}, -1, "", {}, false, false, [] { return true; }, ""},
    };
    for (const Row& r : rows) {
      r.setup();
      const bool release = r.key == -1;
      const QKeyEvent e(release ? QEvent::KeyRelease : QEvent::KeyPress,
                        release ? Qt::Key_Space : r.key, r.mods, r.text, r.repeat);
      QVERIFY2(p->commands().onKey(e) == r.handled, r.name);
      QTRY_VERIFY2(r.check(), r.name);
      if (!r.hud.isEmpty()) QCOMPARE(p->commands().hudText(), r.hud);
    }
    // Digits do nothing while the duration is unknown.
    p->playback().setDuration(0);
    p->playback().setPosition(1234);
    QVERIFY(p->commands().onKey(QKeyEvent(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, "7")));
    QCOMPARE(p->playback().position(), 1234);
  }

  // A drag moves the thumb only; the release seeks once and lets the
  // controls hide again.
  void seekBarDragSeeksOnRelease() {
    auto p = started(film(), {server(at("main.mp4"), "A")});
    QVERIFY(waitPlaying(*p));
    // The buffered mark follows the engine, never behind the thumb.
    QTRY_VERIFY(p->playback().buffered() > p->playback().position());
    QCOMPARE(p->playback().seekBuffered(),
             std::min<double>(p->playback().buffered(), p->playback().seekMax()));
    p->commands().beginSeekDrag();
    QVERIFY(p->commands().dragging());
    QVERIFY(!p->commands().hideTimer_.isActive());
    p->commands().dragSeekTo(7000.4);
    QCOMPARE(p->playback().position(), 7000);
    QTest::qWait(400);  // engine ticks meanwhile leave the thumb alone
    QCOMPARE(p->playback().position(), 7000);
    QVERIFY(p->session().player()->position() < 5000);
    p->commands().endSeekDrag(8000);
    QVERIFY(p->commands().dragging());  // until the seek has completed
    QTRY_VERIFY(!p->commands().dragging());
    QVERIFY(p->session().player()->position() >= 8000);
    QVERIFY(p->commands().hideTimer_.isActive());

    // Hover: the time under the pointer and where its label sits.
    p->commands().setHover(50, 200);
    QCOMPARE(p->commands().hoverFrac(), 0.25);
    QCOMPARE(p->commands().hoverText(),
             PlayerPlayback::timeText(std::llround(p->playback().duration() * 0.25)));
    QCOMPARE(p->commands().hoverLabelX(200), 20.0);
    p->commands().setHover(2, 200);
    QCOMPARE(p->commands().hoverLabelX(200), 0.0);
    p->commands().setHover(400, 200);
    QCOMPARE(p->commands().hoverFrac(), 1.0);
    QCOMPARE(p->commands().hoverLabelX(200), 140.0);
    p->commands().clearHover();
    QCOMPARE(p->commands().hoverText(), QString());

    // Without an engine the flag still clears and nothing seeks.
    auto none = bare(film());
    none->commands().beginSeekDrag();
    none->commands().endSeekDrag(3000);
    QTRY_VERIFY(!none->commands().dragging());
    QCOMPARE(none->playback().seekMax(), 1.0);  // no duration: 0 to 1
    none->playback().setDuration(0);
    none->commands().setHover(10, 100);
    QCOMPARE(none->commands().hoverFrac(), -1.0);
  }

  // With the controls hidden the position's ticks reach no screen (each
  // redrew the whole window behind the picture); their return brings the
  // position of that moment.
  void hiddenControlsHoldThePosition() {
    auto p = started(film(), {server(at("main.mp4"), "A")});
    QVERIFY(waitPlaying(*p));
    QSignalSpy ticks(&p->playback(), &PlayerPlayback::positionChanged);
    QSignalSpy buffered(&p->playback(), &PlayerPlayback::bufferedChanged);
    QTRY_VERIFY(ticks.size() > 0);
    p->commands().hideTimer_.start(0);
    QTRY_VERIFY(!p->commands().chromeVisible());
    ticks.clear();
    buffered.clear();
    const qint64 hiddenAt = p->session().player()->position();
    QTRY_VERIFY(p->session().player()->position() > hiddenAt + 500);
    QCOMPARE(ticks.size(), 0);
    QCOMPARE(buffered.size(), 0);
    p->commands().onUserActivity();
    QVERIFY(p->commands().chromeVisible());
    QCOMPARE(ticks.size(), 1);
    QVERIFY(p->playback().position() > hiddenAt + 500);
    QTRY_VERIFY(ticks.size() > 1);
  }

  void panelRows() {
    auto p = bare(series(2));
    StreamServer hls = server("http://a/x.m3u8?seg=1.ts", "", "es");
    hls.quality = "1080p";
    StreamServer ts = server("http://cdn.tsukuba.example/v", "");
    StreamServer plain = server("http://b/v.mp4", "Uno", "en");
    plain.quality = "";
    p->session().servers_ = {hls, ts, plain};
    p->session().server_ = ts;
    QStringList got;
    for (const QVariant& v : p->session().serverRows()) {
      const QVariantMap m = v.toMap();
      got << m["title"].toString() + "|" + m["subtitle"].toString() + "|" +
                 (m["selected"].toBool() ? "sel" : "");
    }
    QCOMPARE(got, QStringList({"1080p|es · 1080p · HLS|", "Servidor 2|TS|sel", "Uno|en|"}));

    p->args_.episodes[0].title = "Piloto";
    p->args_.episodes[1].overview = "Sigue";
    const QVariantList eps = p->episodes().episodeRows();
    QCOMPARE(eps[0].toMap()["title"].toString(), QStringLiteral("Piloto"));
    QCOMPARE(eps[1].toMap()["subtitle"].toString(), QStringLiteral("Reproduciendo ahora"));
    QVERIFY(eps[1].toMap()["selected"].toBool());
    QCOMPARE(eps[2].toMap()["title"].toString(), QStringLiteral("Episodio 3"));

    // Settings: speed chips and the sleep chip for the end of an episode.
    p->commands().speed_ = 1.25;
    int selected = 0;
    for (const QVariant& v : p->commands().speedChips())
      if (v.toMap()["selected"].toBool()) {
        ++selected;
        QCOMPARE(v.toMap()["label"].toString(), QStringLiteral("1.25x"));
      }
    QCOMPARE(selected, 1);
    QCOMPARE(p->episodes().sleepChips().last().toMap()["label"].toString(),
             QStringLiteral("Fin del episodio"));
    QCOMPARE(bare(film())->episodes().sleepChips().size(), 5);
    // Groups stay as the user left them.
    QVERIFY(p->adjustments().speedOpen());
    p->adjustments().toggleGroup("speed");
    p->commands().openPanel(Page::Panel::settings);
    p->commands().closePanel();
    p->commands().openPanel(Page::Panel::settings);
    QVERIFY(!p->adjustments().speedOpen());
    // Picking the current server only closes the panel.
    p->commands().openPanel(Page::Panel::servers);
    p->session().chooseServer(1);
    QCOMPARE(p->commands().panel(), Page::Panel::none);
    QCOMPARE(p->session().serverIndex(), 1);
  }

  void screenTexts() {
    PlayerArgs a = series(2);
    a.title = "  Serie  · T1 E2";
    a.season.reset();  // the list's season stands in
    a.episodes[1].title = "El regreso";
    auto p = bare(a);
    QCOMPARE(p->displayTitle(), QStringLiteral("Serie"));
    QCOMPARE(p->episodeLabel(), QStringLiteral("Temporada 1 · Episodio 2 — El regreso"));
    a.episodes[1].title = "";
    QCOMPARE(bare(a)->episodeLabel(), QStringLiteral("Temporada 1 · Episodio 2"));
    QCOMPARE(bare(film())->episodeLabel(), QString());
    QCOMPARE(PlayerCommands::speedLabel(2), QStringLiteral("2.0x"));
    QCOMPARE(PlayerCommands::speedLabel(0.5), QStringLiteral("0.5x"));
    QCOMPARE(PlayerAdjustments::signedSeconds(0), QStringLiteral("0.0 s"));
    QCOMPARE(PlayerAdjustments::signedSeconds(-0.5), QStringLiteral("-0.5 s"));
    QCOMPARE(PlayerCommands::fitBox(Page::Fit::r21_9, 1920, 1080).size().width(), 1920.0);
    QVERIFY(qAbs(PlayerCommands::fitBox(Page::Fit::r21_9, 1920, 1080).height() - 822.857) < 0.01);
    QCOMPARE(PlayerCommands::fitBox(Page::Fit::r4_3, 1920, 1080), QRectF(240, 0, 1440, 1080));
    QCOMPARE(PlayerCommands::fitBox(Page::Fit::r4_3, 0, 1080), QRectF());
    // The end time: the clock plus what is left, only wider than 640 px.
    Page::setNowForTesting([] { return QDateTime(QDate(2026, 1, 1), QTime(23, 50)); });
    p->playback().setStarted(true);
    setProgress(*p, 60000, 60000 + 15 * 60000);
    p->setViewWidth(641);
    QCOMPARE(p->endTimeText(), QStringLiteral("Termina a las 00:05"));
    p->setViewWidth(640);
    QCOMPARE(p->endTimeText(), QString());
    Page::setNowForTesting({});
    p->setViewWidth(820);
    QVERIFY(!p->compact());
    p->setViewWidth(819);
    QVERIFY(p->compact());
    for (const auto& [v, icon] :
         {std::pair{0.0, "volume_off"}, {49.9, "volume_down"}, {50.0, "volume_up"}}) {
      p->commands().volume_ = v;
      QCOMPARE(p->commands().volumeIcon(), QString::fromLatin1(icon));
    }
    // The wheel: nothing with a panel open, clamped at 100.
    p->commands().volume_ = 100;
    p->commands().wheel(-120);
    QCOMPARE(p->commands().volume(), 100.0);
    p->commands().wheel(120);
    QCOMPARE(p->commands().volume(), 95.0);
    p->commands().openPanel(Page::Panel::settings);
    p->commands().wheel(120);
    QCOMPARE(p->commands().volume(), 95.0);
  }
};

QTEST_GUILESS_MAIN(TestPlayerCommands)
#include "tst_player_commands.moc"
