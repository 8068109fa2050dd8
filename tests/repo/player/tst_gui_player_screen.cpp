// The on-demand player screen in a real window, playing media served from
// 127.0.0.1 through the real libmpv: each state's layers, texts, places and
// colours. Screenshots land in <temp>/zeb-ui-shots/player-*.png.
#include "repo/player/player_fixture.h"

#include "support/log_capture.h"
#include "support/qml_host.h"

#include "core/navigation/app_navigator.h"
#include "platform/video/video_surface.h"
#include "repo/player/player_commands.h"

#include <QCoroTimer>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTimer>

using zeb::test::QmlHost;

namespace {

const QColor kAccent(0xE5, 0x09, 0x14);

}  // namespace

class TestGuiPlayerScreen : public PlayerFixture {
  Q_OBJECT

  std::unique_ptr<QmlHost> host_;
  QPointer<Page> page_;
  QQuickItem* root_ = nullptr;
  std::unique_ptr<QObject> stack_;
  std::optional<test::LogCapture> log_;
  int fetches_ = 0;

  // The fixture's titles, with a part after a "·" and five named episodes.
  PlayerArgs film() const {
    PlayerArgs a = PlayerFixture::film();
    a.title = QStringLiteral("Película de prueba · extra");
    return a;
  }
  PlayerArgs series(qint64 episode) const {
    PlayerArgs a = PlayerFixture::series(episode);
    a.episodes.clear();
    for (int n = 1; n <= 5; ++n) {
      EpisodeInfo e;
      e.number = n;
      e.id = QStringLiteral("tv1:1:%1").arg(n);
      e.title = QStringLiteral("Capítulo %1").arg(n);
      a.episodes << e;
    }
    return a;
  }

  // The addon's answer; a parameter of its own, since a hanging one
  // outlives the page that asked and the lambda that made it.
  static QCoro::Task<QList<StreamServer>> answer(QList<StreamServer> servers, bool hang) {
    if (hang) {
      QTimer t;
      t.setSingleShot(true);
      t.start(60000);
      co_await t;
    }
    co_return servers;
  }

  // Shows the page over `servers`; a negative count never answers.
  bool open(const PlayerArgs& a, QList<StreamServer> servers, bool hang = false,
            QSize size = QSize(1280, 720)) {
    host_ = std::make_unique<QmlHost>(size);
    auto* p = new Page(a, deps());
    p->setDownloadSource([] { return QList<DownloadItem>(); });
    giveWakeLock(*p);
    p->setStreamSource([this, servers, hang](InstalledRepo, QString, QString, std::optional<qint64>,
                                             std::optional<qint64>) {
      ++fetches_;
      return answer(servers, hang);
    });
    page_ = p;
    root_ = host_->push("repo/player/DesktopPlayerPage.qml", p);
    if (!root_) return false;
    p->start();
    return true;
  }

  // The same page pushed on a page stack, as the program opens it.
  bool push(const PlayerArgs& a, QList<StreamServer> servers) {
    host_ = std::make_unique<QmlHost>(QSize(1280, 720));
    QQmlComponent component(host_->engine());
    component.setData(
        "import QtQuick\nimport QtQuick.Controls\n"
        "StackView { anchors.fill: parent; initialItem: Item { focus: true } }",
        QUrl("qrc:/player_stack.qml"));
    stack_.reset(component.createWithInitialProperties(
        {{"parent", QVariant::fromValue(host_->host())}}, host_->engine()->rootContext()));
    auto* stack = qobject_cast<QQuickItem*>(stack_.get());
    if (!stack) return false;
    stack->forceActiveFocus();
    AppNavigator::instance().setStackView(stack);
    auto* p = new Page(a, deps());
    p->setDownloadSource([] { return QList<DownloadItem>(); });
    giveWakeLock(*p);
    p->setStreamSource([servers](InstalledRepo, QString, QString, std::optional<qint64>,
                                 std::optional<qint64>) { return answer(servers, false); });
    page_ = p;
    root_ = AppNavigator::instance().push(Page::pageUrl(), p);
    if (!root_) return false;
    p->start();
    return true;
  }

  // Rows of the subtitle's light grey text (darker under the bottom band)
  // between `top` and `bottom` in the middle of the red picture.
  static int whiteRows(const QImage& img, int top, int bottom) {
    int rows = 0;
    for (int y = top; y < bottom; ++y) {
      int white = 0;
      for (int x = 540; x < 740; ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c.green() > 110 && c.blue() > 110 && qAbs(c.red() - c.green()) < 40) ++white;
      }
      if (white >= 3) ++rows;
    }
    return rows;
  }

  bool waitPlaying(int ms = 15000) {
    QDeadlineTimer d(ms);
    while (!d.hasExpired() && !(page_->session().player() && page_->playback().playing() &&
                                page_->playback().started()))
      QTest::qWait(20);
    return page_->session().player() && page_->playback().playing() && page_->playback().started();
  }

  QQuickItem* item(const char* name) const { return host_->drawnItem(QString::fromLatin1(name)); }
  bool shown(const char* name) const {
    QQuickItem* i = item(name);
    if (!i) return false;
    for (QQuickItem* p = i; p; p = p->parentItem())
      if (!p->isVisible() || p->opacity() <= 0.01) return false;
    return true;
  }
  QRectF rect(const char* name) const {
    QQuickItem* i = item(name);
    return i ? i->mapRectToScene(QRectF(0, 0, i->width(), i->height())) : QRectF();
  }
  QImage shot(const QString& name) {
    QTest::qWait(350);  // let the fades finish
    const QImage img = host_->grab();
    QmlHost::save(img, "player-" + name);
    return img;
  }
  static QImage crop(const QImage& img, const QRectF& r) { return img.copy(r.toRect()); }

 private slots:
  void initTestCase() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    setUpFixture();
    Page::setReplacer({});
    log_.emplace();
  }
  void cleanupTestCase() { log_.reset(); }
  void init() {
    initFixture();
    Page::Timings t;
    t.hideMs = 60000;
    t.idleMs = 60000;
    t.networkTimeoutS = 2;
    Page::setTimingsForTesting(t);
    fetches_ = 0;
    log_->clear();
  }
  void cleanup() {
    const QStringList qml = log_->lines().filter(".qml:");
    QVERIFY2(qml.isEmpty(), qPrintable(qml.join('\n')));
    AppNavigator::instance().setStackView(nullptr);
    stack_.reset();
    host_.reset();
    cleanupFixture();
  }

  void loadingThenError() {
    QVERIFY(open(film(), {}, true));
    QTRY_VERIFY(shown("loadingView"));
    QTRY_VERIFY(host_->visibleTexts().contains("Buscando servidor…"));
    QVERIFY(host_->visibleTexts().contains("Película de prueba"));  // up to the "·"
    QVERIFY(shown("topBar"));
    QVERIFY(!shown("dock"));
    QVERIFY(!shown("errorView"));
    shot("loading");

    QVERIFY(open(film(), {}));
    QTRY_VERIFY(shown("errorView"));
    QVERIFY(host_->visibleTexts().contains("No se pudo reproducir"));
    QVERIFY(host_->visibleTexts().contains("No se encontraron servidores ni streams"));
    QVERIFY(shown("retryButton"));
    QVERIFY(!shown("switchServerButton"));  // not with one server or none
    QVERIFY(!shown("loadingView"));
    const QImage img = shot("error");
    // "Reintentar" is the primary pill: drawn in the accent.
    QVERIFY(QmlHost::pixelsNear(crop(img, rect("retryButton")), kAccent, 30) > 100);
    const int before = fetches_;
    QVERIFY(host_->tap("retryButton"));
    QTRY_COMPARE(fetches_, before + 1);
  }

  // While the stream still opens, the hidden surface already has the engine
  // and libmpv its render context, so the first frame needs no output switch.
  void surfaceReadyBeforeTheStreamLoads() {
    QVERIFY(open(film(), {server(at("hang.mp4"), "Uno")}));
    auto* surface = qobject_cast<VideoSurface*>(item("videoSurface"));
    QVERIFY(surface);
    QTRY_VERIFY(page_->session().surfaceEngine() &&
                page_->session().surfaceEngine()->videoOutputReady());
    QCOMPARE(surface->engine(), page_->session().surfaceEngine());
    QTRY_VERIFY(!http_->requestsFor("/hang.mp4").isEmpty());
    QVERIFY(!page_->session().player());
    QVERIFY(shown("loadingView"));
    QVERIFY(!shown("videoSurface"));
    QVERIFY(host_->visibleTexts().contains("Cargando vídeo…"));
    // The page's subtitle setting comes after the surface's binding, so the
    // engine keeps drawing subtitles into the picture.
    QTRY_COMPARE(page_->session().surfaceEngine()->readProperty("sub-visibility"),
                 QStringLiteral("yes"));
  }

  void playingControlsPanelsAndIdle() {
    PlayerArgs a = series(5);
    QVERIFY(open(a, {server(at("main.mp4"), "Uno"), server(at("main.mp4?b"), "Dos")}));
    QVERIFY(waitPlaying());
    QTRY_VERIFY(shown("dock"));
    QVERIFY(shown("topBar"));
    QVERIFY(host_->visibleTexts().contains("Temporada 1 · Episodio 5 — Capítulo 5"));
    QTRY_VERIFY(shown("tracksButton"));
    QVERIFY(shown("episodesButton"));
    QVERIFY(shown("serversButton"));
    QVERIFY(shown("back10Button"));  // 1280 px: not compact
    QVERIFY(!shown("nextButton"));   // no episode 6
    // The dock sits on the bottom edge, the play button at its left.
    QTRY_VERIFY(qAbs(rect("dock").bottom() - 720) < 1);
    const QRectF dock = rect("dock");
    const QRectF play = rect("playButton");
    QVERIFY(play.left() < 80 && play.top() > dock.top());
    QImage img = shot("playing");
    QVERIFY(QmlHost::pixelsNear(crop(img, play), kAccent, 30) > 200);
    // Played part in the accent, the buffered part ahead of it.
    // The played and buffered parts are drawn from the page's values, and
    // the buffered mark never falls behind the thumb.
    page_->playback().setPosition(page_->playback().duration() / 4);
    page_->playback().setBuffered(page_->playback().duration() / 2);
    const double w = item("seekTrack")->width();
    QTRY_VERIFY(qAbs(item("seekPlayed")->width() - w / 4) < 2);
    QVERIFY(qAbs(item("seekBuffered")->width() - w / 2) < 2);
    page_->playback().setBuffered(0);
    QTRY_VERIFY(qAbs(item("seekBuffered")->width() - w / 4) < 2);
    QVERIFY(host_->visibleTexts().contains(PlayerPlayback::timeText(page_->playback().duration())));

    // Hover over the seek bar: the time under the pointer.
    const QRectF bar = rect("seekBar");
    // A pointer that enters once may go unnoticed on a loaded X server: move again until seen.
    QDeadlineTimer until(5000);
    for (int i = 0; !shown("seekHover") && !until.hasExpired(); ++i) {
      QTest::mouseMove(host_->window(),
                       QPoint(int(bar.center().x()) + i % 2, int(bar.center().y())));
      QTest::qWait(50);
    }
    QVERIFY(shown("seekHover"));
    QCOMPARE(item("seekHoverText")->property("text").toString(),
             PlayerPlayback::timeText(
                 std::llround(page_->playback().duration() * page_->commands().hoverFrac())));
    QVERIFY(qAbs(page_->commands().hoverFrac() - 0.5) < 0.02);
    QVERIFY(rect("seekHover").bottom() < bar.top() + 2);

    // Each panel against the right edge, 390 px wide, over the scrim.
    const std::pair<Page::Panel, QString> panels[] = {{Page::Panel::servers, "Servidores"},
                                                      {Page::Panel::episodes, "Episodios"},
                                                      {Page::Panel::tracks, "Audio y subtítulos"},
                                                      {Page::Panel::settings, "Ajustes"}};
    for (const auto& [panel, title] : panels) {
      page_->commands().openPanel(panel);
      QTRY_COMPARE(item("panelTitle")->property("text").toString(), title);
      QTRY_VERIFY(qAbs(rect("panelLayer").left() - (1280 - 390)) < 1);
      QVERIFY(shown("scrim"));
      img = shot("panel-" + QString::number(int(panel)));
      QVERIFY(host_->visibleTexts().contains(title));
      page_->commands().closePanel();
    }
    page_->commands().openPanel(Page::Panel::servers);
    QTRY_VERIFY(host_->visibleTexts().contains("Dos"));
    QVERIFY(item("serverRow0")->property("selected").toBool());
    page_->commands().openPanel(Page::Panel::episodes);
    // The fifth episode is the third row: two rows scrolled away.
    QTRY_COMPARE(item("episodesList")->property("contentY").toDouble(), 164.0);
    QVERIFY(host_->visibleTexts().contains("Reproduciendo ahora"));
    page_->commands().openPanel(Page::Panel::tracks);
    QTRY_VERIFY(host_->visibleTexts().contains("Audio"));
    QVERIFY(host_->visibleTexts().contains("Desactivados"));
    page_->commands().openPanel(Page::Panel::settings);
    QTRY_VERIFY(host_->visibleTexts().contains("Velocidad"));
    QVERIFY(host_->visibleTexts().contains("1.0x"));
    QVERIFY(host_->visibleTexts().contains("Reproducir siguiente automáticamente"));
    // The scrim's click closes the panel.
    QTest::mouseClick(host_->window(), Qt::LeftButton, {}, QPoint(300, 360));
    QTRY_COMPARE(page_->commands().panel(), Page::Panel::none);
    QVERIFY(page_->playback().playing());
    // A panel sliding out takes no press: the dock's settings button, which
    // lies under the panel's place, takes the one meant for it.
    page_->commands().openPanel(Page::Panel::servers);
    QTRY_VERIFY(qAbs(rect("panelLayer").left() - (1280 - 390)) < 1);
    const QPoint settings = rect("settingsButton").center().toPoint();
    QVERIFY(rect("panelLayer").contains(settings));
    page_->commands().closePanel();
    QTest::mouseClick(host_->window(), Qt::LeftButton, {}, settings);
    QTRY_COMPARE(page_->commands().panel(), Page::Panel::settings);
    page_->commands().closePanel();
    QTRY_VERIFY(!shown("panelLayer"));

    // Help over everything; a click hides it and does not pause.
    QVERIFY(page_->commands().handleKey(Qt::Key_H, 0, "h", false));
    QTRY_VERIFY(shown("helpOverlay"));
    QVERIFY(host_->visibleTexts().contains("Atajos de teclado"));
    QVERIFY(host_->visibleTexts().contains("Saltar al 0 % – 90 %"));
    QVERIFY(rect("helpBox").width() <= 560);
    shot("help");
    // In the program's 720 px window, below its title bar: whole, to its last line.
    host_->window()->resize(1280, 720 - 36);
    QTRY_COMPARE(root_->height(), 684.0);
    QTRY_VERIFY2(rect("helpBox").bottom() <= 684 - 20,
                 qPrintable(QString::number(rect("helpBox").bottom())));
    QVERIFY(rect("helpBox").top() >= 20);
    shot("help-684");
    host_->window()->resize(1280, 720);
    QTest::mouseClick(host_->window(), Qt::LeftButton, {}, QPoint(40, 40));
    QTRY_VERIFY(!shown("helpOverlay"));
    QVERIFY(page_->playback().playing());
  }

  void controlsHideThenIdle() {
    Page::Timings t;
    t.hideMs = 300;
    t.idleMs = 600;
    t.networkTimeoutS = 2;
    Page::setTimingsForTesting(t);
    QVERIFY(open(film(), {server(at("main.mp4"), "Uno")}));
    QVERIFY(waitPlaying());
    QTRY_VERIFY(!page_->commands().showControls());
    QTRY_VERIFY(!shown("dock"));
    QTRY_VERIFY(!shown("topBar"));
    QCOMPARE(root_->findChild<QObject*>("videoTapArea")->property("cursorShape").toInt(),
             int(Qt::BlankCursor));
    QTRY_COMPARE(item("dock")->opacity(), 0.0);
    QVERIFY(!shown("bottomBand"));
    shot("hidden");

    runTask(page_->session().player()->pause());
    QTRY_VERIFY_WITH_TIMEOUT(shown("idleScreen"), 5000);
    QTRY_VERIFY(host_->visibleTexts().contains("En pausa · Toca para continuar"));
    QTRY_VERIFY(!shown("dock"));
    shot("idle");
    QTest::mouseClick(host_->window(), Qt::LeftButton, {}, QPoint(640, 360));
    QTRY_VERIFY(!shown("idleScreen"));
    QVERIFY(page_->commands().showControls());
    QVERIFY(!page_->playback().playing());
  }

  void actionCards() {
    StreamServer s = server(at("main.mp4"), "Uno");
    StreamSegments seg;
    seg.intro = SegmentRange{0, 4};
    seg.outro = SegmentRange{6, 10};
    s.segments = seg;
    QVERIFY(open(series(1), {s}));
    QVERIFY(waitPlaying());
    QTRY_VERIFY(shown("skipButton"));
    QVERIFY(host_->visibleTexts().contains("Omitir intro"));
    QImage img = shot("skip-intro");
    const QRectF skip = rect("skipButton");
    QVERIFY(qAbs(skip.right() - (1280 - 28)) < 2);
    QVERIFY(skip.bottom() < rect("dock").top() + 10);  // above the dock
    QVERIFY(QmlHost::pixelsNear(crop(img, skip), kAccent, 30) > 200);

    // In the credits of an episode with a next one: the next card.
    runTask(page_->session().player()->seek(7000));
    QTRY_VERIFY(shown("nextCard"));
    QVERIFY(host_->visibleTexts().contains("Siguiente · E2"));
    QVERIFY(host_->visibleTexts().contains("Capítulo 2"));
    QVERIFY(qAbs(rect("nextCard").width() - 340) < 1);
    shot("next-card");
  }

  void pictureInPicture() {
    QVERIFY(open(film(), {server(at("main.mp4"), "Uno")}));
    QVERIFY(waitPlaying());
    page_->session().togglePip();
    QTRY_VERIFY(page_->session().pip());
    // The window is what the window manager was asked for.
    QCOMPARE(wm_->calls()[wm_->methods().indexOf("setSize")].second.toMap(),
             QVariantMap({{"width", 420}, {"height", 260}}));
    host_->window()->resize(420, 260);
    root_->setSize(QSizeF(420, 260));
    QTRY_VERIFY(shown("pipOverlay"));
    QTRY_VERIFY(!shown("topBar"));
    QTRY_VERIFY(!shown("dock"));
    shot("pip");
    const QRectF close = rect("pipClose");
    QVERIFY(qAbs(close.right() - 410) < 2 && close.top() < 20);
    QVERIFY(rect("pipExit").right() < close.left());
    // The wheel does nothing in picture-in-picture.
    const double volume = page_->commands().volume();
    page_->commands().wheel(120);
    QCOMPARE(page_->commands().volume(), volume);
    QVERIFY(host_->tap("pipExit"));
    QTRY_VERIFY(!page_->session().pip());
  }

  // A forced fit draws its box as soon as it is chosen, with no resize: the
  // red picture inside it, black bars beside it; "Original" fills again.
  void forcedFitsDrawTheirBoxAtOnce() {
    QVERIFY(open(film(), {server(at("red.mp4"), "Uno")}));
    QVERIFY(waitPlaying());
    QTRY_VERIFY(shown("videoSurface"));
    const double h21 = 1280 * 9.0 / 21;
    const struct {
      Page::Fit fit;
      QRectF box;
    } cases[] = {{Page::Fit::r4_3, QRectF(160, 0, 960, 720)},
                 {Page::Fit::r21_9, QRectF(0, (720 - h21) / 2, 1280, h21)},
                 {Page::Fit::original, QRectF(0, 0, 1280, 720)}};
    for (const auto& c : cases) {
      page_->commands().setFitAt(int(c.fit));
      QTRY_COMPARE(rect("videoSurface"), c.box);
      const auto redAt = [](const QImage& img, QPoint p) {
        const QColor px = img.pixelColor(p);
        return px.red() > 150 && px.green() < 80;
      };
      QImage img;
      QDeadlineTimer until(5000);
      do {
        img = shot("fit-" + QString::number(int(c.fit)));
      } while (!redAt(img, c.box.center().toPoint()) && !until.hasExpired());
      QVERIFY(redAt(img, c.box.center().toPoint()));
      // Just outside the box: a bar, where there is one.
      if (c.box.left() > 0) QVERIFY(!redAt(img, QPoint(int(c.box.left()) - 20, 360)));
      if (c.box.top() > 0) QVERIFY(!redAt(img, QPoint(640, int(c.box.top()) - 20)));
    }
  }

  // The failed server stays with its error: nothing else is tried until the
  // user picks another server in the panel, which then plays.
  void failedServerStaysUntilAnotherIsPicked() {
    http_->clearRequests();
    QVERIFY(open(film(), {server(at("missing.mp4"), "Roto"), server(at("main.mp4"), "Bueno")}));
    QTRY_VERIFY_WITH_TIMEOUT(shown("errorView"), 15000);
    QVERIFY(host_->visibleTexts().contains("No se pudo reproducir"));
    QVERIFY(
        item("errorText")->property("text").toString().startsWith("No se pudo abrir el stream: "));
    QTest::qWait(500);
    QVERIFY(shown("errorView"));
    QVERIFY(http_->requestsFor("/main.mp4").isEmpty());
    QVERIFY(host_->tap("switchServerButton"));
    QTRY_VERIFY(shown("serverRow1"));
    QVERIFY(item("serverRow0")->property("selected").toBool());
    QVERIFY(host_->tap("serverRow1"));
    QVERIFY(waitPlaying());
    QTRY_VERIFY(shown("videoSurface"));
    QVERIFY(!shown("errorView"));
  }

  // The tracks panel marks the engine's audio and subtitle tracks on its
  // first opening, and every panel focuses its selected row, also after the
  // page has re-drawn: Enter on the servers panel keeps the current server.
  void panelsMarkAndFocusTheSelectedRow() {
    PlayerArgs a = series(5);
    a.preferredLanguage = "es";
    QVERIFY(open(a, {server(at("main.mp4?a"), "Uno", "en"), server(at("main.mp4"), "Dos", "es")}));
    QVERIFY(waitPlaying());
    QTRY_VERIFY(page_->session().audioTracks().size() == 2);
    page_->commands().openPanel(Page::Panel::tracks);
    QTRY_VERIFY(shown("audioRow0"));
    QVERIFY(item("audioRow0")->property("selected").toBool());
    QCOMPARE(item("audioRow0")->property("leadingIcon").toString(), QStringLiteral("check"));
    QVERIFY(!item("audioRow1")->property("selected").toBool());
    // The subtitle mark is what the engine shows.
    const QString sid = page_->session().player()->readProperty("sid");
    const bool subOn = sid != "no" && !sid.isEmpty();
    QCOMPARE(item("subtitleRow0")->property("selected").toBool(), !subOn);
    QCOMPARE(item("subtitleRow1")->property("selected").toBool(), subOn);
    QTRY_VERIFY(item("audioRow0")->hasActiveFocus());
    shot("tracks-marked");

    page_->commands().openPanel(Page::Panel::episodes);
    QTRY_VERIFY(item("episodeRow4") && item("episodeRow4")->hasActiveFocus());
    page_->commands().openPanel(Page::Panel::servers);
    QTRY_VERIFY(item("serverRow1") && item("serverRow1")->hasActiveFocus());
    // The panel's groups notify again: the row keeps its focus.
    emit page_->session().serversChanged();
    emit page_->commands().panelChanged();
    emit page_->commands().chromeChanged();
    QTest::qWait(50);
    QVERIFY(item("serverRow1")->hasActiveFocus());
    host_->key(Qt::Key_Return);
    QTRY_COMPARE(page_->commands().panel(), Page::Panel::none);
    QTest::qWait(200);
    QCOMPARE(page_->session().serverIndex(), 1);
    QVERIFY(page_->session().error().isEmpty());
  }

  // A panel opened from the keyboard gives its selected row the focus, the
  // page's first panel too; the arrows and Tab move it among the panel's
  // rows and chips (the arrows no longer reach the page's volume), Enter
  // acts on the focused control.
  void theKeyboardMovesThroughThePanels() {
    QVERIFY(open(series(3), {server(at("main.mp4"), "Uno"), server(at("main.mp4?b"), "Dos"),
                             server(at("main.mp4?c"), "Tres")}));
    QVERIFY(waitPlaying());
    // Paused: the 10 s episode would end on a loaded machine, and the next
    // one closes the panel and replaces the page.
    runTask(page_->session().player()->pause());
    QTRY_VERIFY(!page_->playback().playing());
    const double volume = page_->commands().volume();
    auto focused = [this](const char* name) {
      QQuickItem* i = item(name);
      return i && i->hasActiveFocus();
    };
    host_->key(Qt::Key_V);
    QTRY_VERIFY(focused("serverRow0"));
    const struct {
      Qt::Key key;
      const char* then;
    } servers[] = {{Qt::Key_Down, "serverRow1"},
                   {Qt::Key_Tab, "serverRow2"},
                   {Qt::Key_Up, "serverRow1"},
                   {Qt::Key_Backtab, "serverRow0"}};
    for (const auto& [key, then] : servers) {
      host_->key(key);
      QTRY_VERIFY2(focused(then), then);
    }
    // A change of the session that leaves the rows as they were (here the
    // engine error's dismissal) makes no row again: the focus stays put.
    host_->key(Qt::Key_Down);
    QTRY_VERIFY(focused("serverRow1"));
    QPointer<QQuickItem> row = item("serverRow1");
    page_->session().dismissEngineError();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(row);
    QVERIFY(focused("serverRow1"));
    host_->key(Qt::Key_Down);
    QTRY_VERIFY(focused("serverRow2"));
    QCOMPARE(page_->commands().volume(), volume);
    host_->key(Qt::Key_Escape);
    QTRY_COMPARE(page_->commands().panel(), Page::Panel::none);

    host_->key(Qt::Key_E);
    QTRY_VERIFY(focused("episodeRow2"));
    host_->key(Qt::Key_Down);
    QTRY_VERIFY(focused("episodeRow3"));
    host_->key(Qt::Key_Escape);
    QTRY_COMPARE(page_->commands().panel(), Page::Panel::none);

    host_->key(Qt::Key_S);
    QTRY_VERIFY(focused("speedChip1.0x"));
    host_->key(Qt::Key_Right);
    QTRY_VERIFY(focused("speedChip1.25x"));
    host_->key(Qt::Key_Return);
    QTRY_COMPARE(page_->commands().speed(), 1.25);
    QTRY_VERIFY(focused("speedChip1.25x"));  // the chips were made again: the new mark
    host_->key(Qt::Key_Left);
    QTRY_VERIFY(focused("speedChip1.0x"));
    QCOMPARE(page_->commands().volume(), volume);
  }

  // The end-time pill leaves with the stream: a server that fails after one
  // played shows the error view without it.
  void endTimePillLeavesOnTheErrorView() {
    QVERIFY(open(film(), {server(at("main.mp4"), "Uno"), server(at("missing.mp4"), "Roto")}));
    QVERIFY(waitPlaying());
    QTRY_VERIFY(shown("endPill"));
    QVERIFY(host_->visibleTexts().filter("Termina a las ").size() == 1);
    page_->session().openServerAt(1);
    QTRY_VERIFY_WITH_TIMEOUT(shown("errorView"), 15000);
    QVERIFY(shown("topBar"));
    QTRY_VERIFY(!shown("endPill"));
    QVERIFY(host_->visibleTexts().filter("Termina a las ").isEmpty());
  }

  // Pushed on the page stack like every player: Space right after the page
  // opens pauses, Enter plays again, with no panel opened before.
  void spaceAndEnterFromTheFirstFrame() {
    PlayerArgs a = film();
    ExternalSubtitle ext;
    ext.lang = "es";
    ext.label = "Externo";
    ext.url = at("subs.srt");
    StreamServer s = server(at("main.mp4"), "Uno");
    s.subtitles = {ext};
    QVERIFY(push(a, {s}));
    QTRY_VERIFY(root_->hasActiveFocus());
    QVERIFY(waitPlaying());
    QTRY_VERIFY(page_->session().hasTracks());
    host_->key(Qt::Key_Space);
    QTRY_VERIFY(!page_->playback().playing());
    QTRY_COMPARE(item("playButton")->property("icon").toString(), QStringLiteral("play_arrow"));
    host_->key(Qt::Key_Return);
    QTRY_VERIFY(page_->playback().playing());
    QTRY_COMPARE(item("playButton")->property("icon").toString(), QStringLiteral("pause"));
  }

  // Hidden controls come back with any pointer movement, over the action
  // card and the dock too; the card stays where the pointer aimed at it, so
  // a click there while the dock comes back skips the intro.
  void pointerOverTheCardOrDockShowsControls() {
    Page::Timings t;
    t.hideMs = 300;
    t.idleMs = 60000;
    t.networkTimeoutS = 2;
    Page::setTimingsForTesting(t);
    StreamServer s = server(at("main.mp4"), "Uno");
    StreamSegments seg;
    seg.intro = SegmentRange{0, 9};
    s.segments = seg;
    QVERIFY(open(series(1), {s}));
    QVERIFY(waitPlaying());
    QTRY_VERIFY(shown("skipButton"));
    auto hideThenMoveTo = [&](QPoint at) {
      QTRY_VERIFY(!page_->commands().showControls());
      QTRY_VERIFY(!shown("dock"));
      QTest::qWait(300);  // the card has slid down
      QTest::mouseMove(host_->window(), at);
      QTest::mouseMove(host_->window(), at + QPoint(1, 0));
    };
    hideThenMoveTo(rect("skipButton").center().toPoint());
    QTRY_VERIFY(page_->commands().showControls());
    QTRY_VERIFY(shown("dock"));
    hideThenMoveTo(QPoint(1240, 690));  // where the full-screen button shows
    QTRY_VERIFY(page_->commands().showControls());
    QTRY_VERIFY(shown("fullscreenButton"));

    // On a loaded machine the rounds above can take most of the 9 s intro.
    page_->commands().seekToFrac(0.0);
    QTRY_VERIFY(page_->playback().position() < 2000);
    QTRY_VERIFY(shown("skipButton"));
    QTRY_VERIFY(!page_->commands().showControls());
    QTRY_VERIFY(!shown("dock"));
    QTest::qWait(300);  // a card that slid would be down by now
    const QRectF aimed = rect("skipButton");
    // This time they stay: 300 ms after the move they would hide again, and
    // on a loaded machine the dock's 260 ms fade can end past that.
    t.hideMs = 60000;
    Page::setTimingsForTesting(t);
    hideThenMoveTo(aimed.center().toPoint());
    QTRY_VERIFY(item("dock")->opacity() > 0.99);
    // Under the pointer it grows a little, about its middle.
    QVERIFY((rect("skipButton").center() - aimed.center()).manhattanLength() < 2);
    QTest::mouseClick(host_->window(), Qt::LeftButton, {}, aimed.center().toPoint());
    QTRY_COMPARE(page_->episodes().skipMode(), Page::SkipMode::none);
    QTRY_VERIFY(page_->playback().position() > 8500);
    QVERIFY(page_->playback().playing());
  }

  // Subtitles sit above the dock while it shows and drop back to the
  // bottom when the controls hide.
  void subtitlesLiftOverTheDock() {
    StreamServer s = server(at("red.mp4"), "Uno");
    ExternalSubtitle ext;
    ext.lang = "es";
    ext.label = "Externo";
    ext.url = at("subs.srt");
    s.subtitles = {ext};
    QVERIFY(open(film(), {s}));
    QVERIFY(waitPlaying());
    page_->session().chooseExternal(0);
    QTRY_COMPARE(page_->session().externalSubUrl(), ext.url);
    const int dockTop = int(rect("dock").top());
    QVERIFY(dockTop > 500 && dockTop < 720);
    QTRY_VERIFY(page_->session().player()->readProperty("sub-margin-y").toInt() > 18);
    QImage img;
    QDeadlineTimer until(5000);
    do {
      img = shot("subtitle-lifted");
    } while (whiteRows(img, 360, dockTop) < 8 && !until.hasExpired());
    QVERIFY2(whiteRows(img, 360, dockTop) >= 8, "no subtitle above the dock");

    page_->commands().showControls_ = false;
    emit page_->commands().chromeChanged();
    QTRY_COMPARE(page_->session().player()->readProperty("sub-margin-y"), QStringLiteral("18"));
    until = QDeadlineTimer(5000);
    do {
      img = shot("subtitle-bottom");
    } while (whiteRows(img, 360, dockTop - 10) > 0 && !until.hasExpired());
    QCOMPARE(whiteRows(img, 360, dockTop - 10), 0);
    QVERIFY(whiteRows(img, dockTop - 10, 720) >= 8);
  }

  // An audio output that cannot open is not a broken stream: the picture
  // plays, no "Problema al reproducir", and the page says once that there
  // is no sound, not again at the next server.
  void noSoundDeviceIsNotABrokenStream() {
    Page::setEnginePropsForTesting({{"ao", "alsa"}, {"audio-device", "alsa/zeb-none"}});
    QVERIFY(open(film(), {server(at("main.mp4"), "Uno"), server(at("main.mp4?b"), "Dos")}));
    QVERIFY(waitPlaying());
    QTRY_VERIFY(host_->visibleTexts().contains("Sin sonido: no hay salida de audio"));
    QTRY_VERIFY(shown("videoSurface"));
    QVERIFY(!shown("errorToast"));
    QVERIFY(!host_->visibleTexts().contains("Problema al reproducir"));
    QTRY_VERIFY(!shown("hud"));
    page_->session().openServerAt(1);
    QVERIFY(waitPlaying());
    QTest::qWait(1000);
    QVERIFY(!host_->visibleTexts().contains("Sin sonido: no hay salida de audio"));
    QVERIFY(!shown("errorToast"));
    QVERIFY(page_->session().engineError().isEmpty());
    Page::setEnginePropsForTesting({{"ao", "null"}});
  }
};

QTEST_MAIN(TestGuiPlayerScreen)
#include "tst_gui_player_screen.moc"
