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
#include <QQuickItem>
#include <QQuickWindow>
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
    QTest::addColumn<QColor>("side");  // left edge, middle height
    QTest::addColumn<QColor>("top");   // top edge, middle width
    // 4:3 picture in a 2:1 area: fit leaves blue bars at the sides; fill
    // covers the area and crops the band away; stretch covers it, band kept.
    QTest::newRow("fit") << int(VideoSurface::FitInside) << QColor(Qt::blue) << QColor(Qt::white);
    QTest::newRow("fill") << int(VideoSurface::Fill) << QColor(Qt::red) << QColor(Qt::red);
    QTest::newRow("stretch") << int(VideoSurface::Stretch) << QColor(Qt::red) << QColor(Qt::white);
  }
  void drawsTheVideo() {
    QFETCH(int, fit);
    QFETCH(QColor, side);
    QFETCH(QColor, top);

    QQmlEngine qml;
    QQmlComponent component(&qml);
    component.setData(R"(
      import QtQuick
      import ZebNimo
      Window {
        width: 400; height: 200; visible: true; color: "#00ff00"
        property alias surface: surface
        VideoSurface { id: surface; anchors.fill: parent; fillColor: "#0000ff" }
      })",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    QVERIFY(window);
    auto* surface = root->property("surface").value<VideoSurface*>();
    QVERIFY(surface);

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

    QColor sidePx, topPx, centre;
    QDeadlineTimer deadline(10000);
    do {
      QTest::qWait(100);
      const QImage shot = window->grabWindow();
      if (qEnvironmentVariableIsSet("ZEB_SHOT")) shot.save(qEnvironmentVariable("ZEB_SHOT"));
      sidePx = shot.pixelColor(4, 100);
      topPx = shot.pixelColor(200, 3);
      centre = shot.pixelColor(200, 120);
    } while (!(near(centre, Qt::red) && near(sidePx, side) && near(topPx, top)) &&
             !deadline.hasExpired());
    const QString seen = QStringLiteral("side %1, top %2, centre %3")
                             .arg(describe(sidePx), describe(topPx), describe(centre));
    QVERIFY2(near(centre, Qt::red), qPrintable(seen));
    QVERIFY2(near(sidePx, side), qPrintable(seen));
    QVERIFY2(near(topPx, top), qPrintable(seen));

    // Gone engine: the surface lets go of it without blocking and draws its
    // fill colour.
    engine.reset();
    QVERIFY(!surface->hasFrame());
    QTRY_VERIFY_WITH_TIMEOUT(near(window->grabWindow().pixelColor(200, 120), Qt::blue), 5000);
  }

  void surfaceGoesFirst() {
    // The surface destroyed while its engine plays: the video output falls
    // back to "null" and the engine keeps going.
    QQmlEngine qml;
    QQmlComponent component(&qml);
    component.setData(R"(
      import QtQuick
      import ZebNimo
      Window { width: 320; height: 240; visible: true
        property alias surface: surface
        VideoSurface { id: surface; anchors.fill: parent } })",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    auto* surface = root->property("surface").value<VideoSurface*>();
    VideoEngineConfig config;
    config.protocolWhitelist = {"http", "tcp"};
    VideoEngine engine(config);
    runTask(engine.writeProperty("ao", "null"));
    surface->setEngine(&engine);
    QVERIFY(QTest::qWaitForWindowExposed(qobject_cast<QQuickWindow*>(root.get())));
    runTask(engine.open(at(*m_server, "main.mp4")), 15000);
    QTRY_VERIFY(surface->hasFrame());
    root.reset();
    QTRY_VERIFY(!engine.videoOutputReady());
    const qint64 at = engine.position();
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > at + 300, 5000);
  }

  void cleanupTestCase() { VideoEngine::waitForDestroyedCores(); }
};

QTEST_MAIN(TestGuiVideoSurface)
#include "tst_gui_video_surface.moc"
