// The launcher's news row and search results on the X server, over two
// installed repositories whose addon (real runtime) answers from the loopback
// server: what each repository answered is drawn under its own name, with
// its pictures.
#include "core/net/image_network.h"
#include "data/services/library_service.h"
#include "data/services/ui_scale_service.h"
#include "main/services.h"
#include "repo/repo_fixture.h"
#include "support/png_image.h"
#include "support/qml_host.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;
using zeb::test::AddonCall;
using zeb::test::HttpTestResponse;
using zeb::test::pngResponse;
using zeb::test::QmlHost;
using zeb::test::runTask;
using zeb::test::solidPng;

namespace {

HttpTestResponse png(const QColor& c) {
  return pngResponse(solidPng(c, {64, 96}, QImage::Format_ARGB32));
}

// The tiles of `prefix`, each with the picture of `image`.
QByteArray tiles(const QString& base, const QString& prefix, int n, const QString& image,
                 const char* imageKey) {
  QVariantList l;
  for (int i = 1; i <= n; ++i)
    l << QVariantMap{{"id", prefix + QString::number(i)},
                     {"title", prefix + " " + QString::number(i)},
                     {"type", "movie"},
                     {QString::fromLatin1(imageKey), base + "/img/" + image}};
  return json::write(l);
}

// Vertical centre of an item, in the scene.
qreal sceneY(QQuickItem* item) { return item->mapToScene({0, item->height() / 2}).y(); }

}  // namespace

class TestGuiLauncherContent : public QObject {
  Q_OBJECT

  std::unique_ptr<test::RepoFixture> fx_;
  std::unique_ptr<LibraryService> library_;
  QTemporaryDir imageCache_;
  std::unique_ptr<ImageNetworkFactory> images_;
  std::unique_ptr<QmlHost> qml_;

  QStringList texts() const { return qml_->visibleTexts(); }

 private slots:
  void initTestCase() {
    // The fixture's addon lives beside the repository screens' tests.
    qputenv("ZEB_TEST_SOURCE_DIR", qgetenv("ZEB_SOURCE_DIR") + "/tests/repo");
    fx_ = std::make_unique<test::RepoFixture>();
    const QString base = fx_->server.base();
    fx_->handler = [base](const AddonCall& c) {
      if (c.method == "img/green.png") return png(QColor(0, 200, 0));
      if (c.method == "img/blue.png") return png(QColor(0, 0, 220));
      if (c.method == "getNews")
        return HttpTestResponse::text(c.tag == "a"
                                          ? tiles(base, "Estreno", 3, "green.png", "image")
                                          : tiles(base, "Serie nueva", 2, "blue.png", "image"));
      if (c.method == "search") {
        if (c.tag == "a")
          return HttpTestResponse::text(tiles(base, "Peli Alfa", 2, "green.png", "poster"));
        return HttpTestResponse::text(tiles(base, "Peli Beta", 1, "blue.png", "poster"));
      }
      return HttpTestResponse::text("{}", 404);
    };
    fx_->install(R"({"id":"alfa","name":"Alfa Cine","version":"1.0"})", "a");
    fx_->install(R"({"id":"beta","name":"Beta Series","version":"1.0"})", "b");
    library_ = std::make_unique<LibraryService>(&fx_->store.storage());
    runTask(library_->init());
    Services::instance().publish(fx_->manager.get(), library_.get(), nullptr, nullptr, nullptr,
                                 &UiScaleService::instance());
    images_ = std::make_unique<ImageNetworkFactory>(imageCache_.path());
    qml_ = std::make_unique<QmlHost>(QSize(1280, 1000));
    qml_->engine()->setNetworkAccessManagerFactory(images_.get());
    QVERIFY(qml_->ready());
    QVERIFY(qml_->show("launcher/LauncherHome.qml"));
  }

  void newsRowShowsEachRepositorysTilesUnderItsName() {
    QVERIFY(qml_->waitFor("homeNews_alfa", 15000));
    QVERIFY(qml_->waitFor("homeNews_beta", 15000));
    QImage shot;
    // The pictures arrive after the rows.
    QDeadlineTimer deadline(10000);
    do {
      QTest::qWait(200);
      shot = qml_->grab();
    } while ((QmlHost::pixelsNear(shot, QColor(0, 200, 0), 10) < 3 * 4000 ||
              QmlHost::pixelsNear(shot, QColor(0, 0, 220), 10) < 2 * 4000) &&
             !deadline.hasExpired());
    QmlHost::save(shot, "launcher_news");
    const QStringList t = texts();
    QVERIFY(t.contains("Novedades"));
    for (const char* title : {"Estreno 1", "Estreno 3", "Serie nueva 1", "Serie nueva 2"})
      QVERIFY2(t.contains(title), title);
    // Three green tiles and two blue ones, each picture over most of its tile.
    QVERIFY(QmlHost::pixelsNear(shot, QColor(0, 200, 0), 10) >= 3 * 4000);
    QVERIFY(QmlHost::pixelsNear(shot, QColor(0, 0, 220), 10) >= 2 * 4000);
    // Each repository's tiles sit in its own row, in the grid's order.
    QQuickItem* alfa = qml_->item("homeNews_alfa");
    QQuickItem* beta = qml_->item("homeNews_beta");
    QVERIFY(qAbs(sceneY(alfa) - sceneY(beta)) >= 190);
  }

  void searchShowsEachRepositorysResults() {
    QVERIFY(qml_->click("launcherTab_3"));
    QVERIFY(qml_->waitFor("searchHint"));
    QObject* controller =
        qml_->find("launcherSearchPage")->property("controller").value<QObject*>();
    QVERIFY(controller);
    QVERIFY(QMetaObject::invokeMethod(controller, "textEdited", Q_ARG(QString, "peli")));
    QVERIFY(qml_->waitFor("searchRow_alfa", 15000));
    QVERIFY(qml_->waitFor("searchRow_beta", 15000));
    QImage shot;
    QDeadlineTimer deadline(10000);
    do {
      QTest::qWait(200);
      shot = qml_->grab();
    } while ((!texts().contains("Peli Beta 1") ||
              QmlHost::pixelsNear(shot, QColor(0, 0, 220), 10) < 2000) &&
             !deadline.hasExpired());
    QmlHost::save(shot, "launcher_search_results");
    const QStringList t = texts();
    for (const char* title :
         {"Peli Alfa 1", "Peli Alfa 2", "Peli Beta 1", "Alfa Cine", "Beta Series"})
      QVERIFY2(t.contains(title), title);
    QVERIFY(!t.contains("Escribe al menos 2 caracteres"));
    // The query reached both repositories once each, as typed.
    const QList<AddonCall> calls = fx_->callsOf("search");
    QCOMPARE(calls.size(), 2);
    for (const AddonCall& c : calls) QCOMPARE(c.args, QVariantList{"peli"});
    // Two green posters in alfa's row, one blue poster in beta's.
    const int green = QmlHost::pixelsNear(shot, QColor(0, 200, 0), 10);
    const int blue = QmlHost::pixelsNear(shot, QColor(0, 0, 220), 10);
    QVERIFY2(blue > 2000 && green > 2 * blue * 0.8,
             qPrintable(QString("green %1, blue %2").arg(green).arg(blue)));
  }
};

QTEST_MAIN(TestGuiLauncherContent)
#include "tst_gui_launcher_content.moc"
