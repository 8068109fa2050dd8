// A VideoSurface in a QML scene draws the engine's picture: a red test video
// with a white band over its top rows, served over HTTP, checked by pixels
// for each scaling rule.
#include "support/http_test_server.h"
#include "platform/video/test_media.h"

#include "platform/video/video_engine.h"
#include "platform/video/video_surface.h"
#include "support/run_task.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

extern void qml_register_types_ZebNimo();

using namespace zeb;
using zeb::test::runTask;

namespace {

// A file of the served folder by its path below it.
QString at(const zeb::test::HttpTestServer& server, const QString& path) {
  return server.base() + "/" + path;
}

bool near(QColor c, QColor want) {
  return qAbs(c.red() - want.red()) < 60 && qAbs(c.green() - want.green()) < 60 &&
         qAbs(c.blue() - want.blue()) < 60;
}

QString describe(QColor c) { return c.name(); }

}  // namespace

class TestGuiVideoSurface : public QObject {
  Q_OBJECT

  QTemporaryDir m_dir;
  std::unique_ptr<test::HttpTestServer> m_server;

  static VideoEngineConfig streamConfig() {
    VideoEngineConfig config;
    config.protocolWhitelist = {"http", "tcp"};
    return config;
  }

  // A window filled by a surface drawing `engine`, playing main.mp4 with a
  // frame drawn; null (the test failed) when it does not come.
  std::unique_ptr<QObject> playing(QQmlEngine& qml, VideoEngine& engine) {
    QQmlComponent component(&qml);
    component.setData(R"(
      import QtQuick
      import ZebNimo
      Window { width: 320; height: 240; visible: true
        property alias surface: surface
        VideoSurface { id: surface; anchors.fill: parent } })",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    auto* surface = root ? root->property("surface").value<VideoSurface*>() : nullptr;
    if (!surface) return nullptr;
    runTask(engine.writeProperty("ao", "null"));
    surface->setEngine(&engine);
    if (!QTest::qWaitForWindowExposed(qobject_cast<QQuickWindow*>(root.get()))) return nullptr;
    runTask(engine.open(at(*m_server, "main.mp4")), 15000);
    if (!QTest::qWaitFor([surface] { return surface->hasFrame(); }, 10000)) return nullptr;
    return root;
  }

 private slots:
  void initTestCase() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    qml_register_types_ZebNimo();
    QString log;
    QVERIFY2(test::makeTestMedia(m_dir.path(), &log), qPrintable(log));
    m_server = std::make_unique<test::HttpTestServer>();
    m_server->serveFolder(m_dir.path());
    QVERIFY(m_server->listen());
  }

  void drawsTheVideo_data() {
    QTest::addColumn<int>("fit");
    QTest::addColumn<QRect>("place");     // the surface in the 400x220 window
    QTest::addColumn<double>("opacity");  // the surface's
    QTest::addColumn<QColor>("side");     // its left edge, middle height
    QTest::addColumn<QColor>("top");      // its top edge, middle width
    QTest::addColumn<QColor>("centre");
    // 4:3 picture in a 2:1 area: fit leaves blue bars at the sides; fill
    // covers the area and crops the band away; stretch covers it, band kept.
    // At the window's bottom-left corner libmpv draws into the window itself;
    // elsewhere, or see-through, through a texture.
    const QRect corner(0, 20, 400, 200), inset(20, 20, 360, 180);
    const QColor half(128, 128, 0);  // red over the window's green, half opaque
    QTest::newRow("fit") << int(VideoSurface::FitInside) << corner << 1.0 << QColor(Qt::blue)
                         << QColor(Qt::white) << QColor(Qt::red);
    QTest::newRow("fill") << int(VideoSurface::Fill) << corner << 1.0 << QColor(Qt::red)
                          << QColor(Qt::red) << QColor(Qt::red);
    QTest::newRow("stretch") << int(VideoSurface::Stretch) << corner << 1.0 << QColor(Qt::red)
                             << QColor(Qt::white) << QColor(Qt::red);
    QTest::newRow("fit, inset") << int(VideoSurface::FitInside) << inset << 1.0 << QColor(Qt::blue)
                                << QColor(Qt::white) << QColor(Qt::red);
    QTest::newRow("stretch, half opaque")
        << int(VideoSurface::Stretch) << corner << 0.5 << half << QColor(128, 255, 128) << half;
  }
  void drawsTheVideo() {
    QFETCH(int, fit);
    QFETCH(QRect, place);
    QFETCH(double, opacity);
    QFETCH(QColor, side);
    QFETCH(QColor, top);
    QFETCH(QColor, centre);

    QQmlEngine qml;
    QQmlComponent component(&qml);
    component.setData(R"(
      import QtQuick
      import ZebNimo
      Window {
        width: 400; height: 220; visible: true; color: "#00ff00"
        property alias surface: surface
        // Drawn before the surface, beside it: the picture must leave it be.
        Rectangle { x: 0; y: 0; width: 400; height: 20; color: "#ff00ff" }
        VideoSurface { id: surface; fillColor: "#0000ff" }
      })",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    QVERIFY(window);
    auto* surface = root->property("surface").value<VideoSurface*>();
    QVERIFY(surface);
    surface->setPosition(place.topLeft());
    surface->setSize(place.size());
    surface->setOpacity(opacity);

    VideoEngineConfig config;
    config.title = QStringLiteral("ZEB Nimo");
    config.protocolWhitelist = {"http", "tcp"};
    auto engine = std::make_unique<VideoEngine>(config);
    runTask(engine->writeProperty("ao", "null"));
    surface->setFit(VideoSurface::Fit(fit));
    surface->setEngine(engine.get());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The render context comes first, then the file is loaded into it.
    runTask(engine->open(at(*m_server, "red.mp4")), 15000);
    QVERIFY(engine->videoOutputReady());
    QTRY_VERIFY_WITH_TIMEOUT(surface->hasFrame(), 10000);

    const int midX = place.x() + place.width() / 2, midY = place.y() + place.height() / 2;
    QColor sidePx, topPx, centrePx, strip, beside;
    QDeadlineTimer deadline(10000);
    do {
      QTest::qWait(100);
      const QImage shot = window->grabWindow();
      if (qEnvironmentVariableIsSet("ZEB_SHOT")) shot.save(qEnvironmentVariable("ZEB_SHOT"));
      sidePx = shot.pixelColor(place.x() + 4, midY);
      topPx = shot.pixelColor(midX, place.y() + 3);
      centrePx = shot.pixelColor(midX, midY);
      strip = shot.pixelColor(200, 10);
      beside = shot.pixelColor(place.x() > 0 ? place.x() / 2 : 200, midY);
    } while (!(near(centrePx, centre) && near(sidePx, side) && near(topPx, top)) &&
             !deadline.hasExpired());
    const QString seen = QStringLiteral("side %1, top %2, centre %3, strip %4, beside %5")
                             .arg(describe(sidePx), describe(topPx), describe(centrePx),
                                  describe(strip), describe(beside));
    QVERIFY2(near(centrePx, centre), qPrintable(seen));
    QVERIFY2(near(sidePx, side), qPrintable(seen));
    QVERIFY2(near(topPx, top), qPrintable(seen));
    QVERIFY2(near(strip, QColor(255, 0, 255)), qPrintable(seen));
    if (place.x() > 0) QVERIFY2(near(beside, Qt::green), qPrintable(seen));

    // Gone engine: the surface lets go of it without blocking and draws its
    // fill colour.
    engine.reset();
    QVERIFY(!surface->hasFrame());
    if (opacity == 1.0)
      QTRY_VERIFY_WITH_TIMEOUT(near(window->grabWindow().pixelColor(midX, midY), Qt::blue), 5000);
  }

  // A surface moved from the window's corner to the top of a resized window
  // (a layout that changes while the film plays) goes on drawing it.
  void followsALayoutChange() {
    QQmlEngine qml;
    VideoEngine engine(streamConfig());
    std::unique_ptr<QObject> root = playing(qml, engine);
    QVERIFY(root);
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    auto* surface = root->property("surface").value<VideoSurface*>();
    const auto colourBars = [window](QRect r) {
      const QImage shot = window->grabWindow().copy(r);
      int n = 0;
      for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4) {
          const QColor c = shot.pixelColor(x, y);
          n += c.saturation() > 150 && c.value() > 150;
        }
      return n;
    };
    QTRY_VERIFY(colourBars(QRect(0, 0, 320, 240)) > 100);
    window->resize(300, 500);
    surface->setParentItem(window->contentItem());
    QQmlProperty::write(surface, "anchors.fill", QVariant::fromValue<QQuickItem*>(nullptr));
    surface->setPosition(QPointF(0, 0));
    surface->setSize(QSizeF(300, 200));
    QTRY_VERIFY(colourBars(QRect(0, 0, 300, 200)) > 100);
  }

  // Paused, the window draws no frame: libmpv asks for none and the surface
  // asks for none of its own.
  void drawsNothingWhilePaused() {
    QQmlEngine qml;
    VideoEngine engine(streamConfig());
    std::unique_ptr<QObject> root = playing(qml, engine);
    QVERIFY(root);
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    int frames = 0;
    connect(window, &QQuickWindow::frameSwapped, this, [&frames] { ++frames; });
    QTRY_VERIFY(frames > 10);  // playing: a frame for each of the film's
    runTask(engine.pause());
    QTRY_VERIFY(!engine.playing());
    QTest::qWait(300);  // the last frames in flight
    frames = 0;
    QTest::qWait(1500);
    QCOMPARE(frames, 0);
  }

  void surfaceGoesFirst() {
    // The surface destroyed while its engine plays: the video output falls
    // back to "null" and the engine keeps going.
    QQmlEngine qml;
    VideoEngine engine(streamConfig());
    std::unique_ptr<QObject> root = playing(qml, engine);
    QVERIFY(root);
    root.reset();
    QTRY_VERIFY(!engine.videoOutputReady());
    const qint64 at = engine.position();
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > at + 300, 5000);
  }

  void cleanupTestCase() { VideoEngine::waitForDestroyedCores(); }
};

QTEST_MAIN(TestGuiVideoSurface)
#include "tst_gui_video_surface.moc"
