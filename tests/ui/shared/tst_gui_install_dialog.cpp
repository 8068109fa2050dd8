// The install dialog on the X server, over a fixture repository: its facts,
// the avatar or letter box, the missing-contract note, and the answer.
#include "data/models/repo_manifest.h"
#include "support/http_test_server.h"
#include "support/png_image.h"
#include "support/qml_host.h"
#include "support/run_task.h"
#include "ui/shared/install_repo_dialog.h"

#include <QTest>

using namespace zeb;
using zeb::test::HttpTestResponse;
using zeb::test::HttpTestServer;
using zeb::test::QmlHost;

namespace {

// Opens the install dialog with showInstallRepoDialog, answers it by button, by key or by
// destroying it, and checks the bool its coroutine returns. One QmlHost serves the whole class, so
// open() waits for the previous dialog to disappear before it starts the next and keeps the
// waiting coroutine in pending_. The dialog tests start result at the opposite of the expected
// answer, so a value that was never written fails. The rules for the letter, icon and fact lines
// are checked on InstallRepoDialogController directly, without drawing anything.
RepoManifest fixtureManifest(bool withSection) {
  QVariantMap m;
  m.insert("id", "demo");
  m.insert("name", "demo movies");
  m.insert("version", "1.2.0");
  m.insert("author", "Ana");
  m.insert("apiVersion", qint64(2));
  m.insert("browser", true);
  m.insert("description", "Películas de prueba.");
  m.insert("color", "#1E88E5");
  if (withSection) m.insert("section", "Cine");
  return RepoManifest::fromJson(m, QString("own/demo"));
}

}  // namespace

// The coroutine in pending_ writes through pointers to the test function's local variables. A test
// that opens the dialog must therefore answer it and wait for done before it returns.
class TestInstallDialog : public QObject {
  Q_OBJECT

  std::unique_ptr<QmlHost> host_;
  HttpTestServer server_;
  // Held as a member so that open() can return while the dialog is still waiting for its answer.
  // The next call to open() replaces it.
  std::optional<QCoro::Task<void>> pending_;

  // Starts the dialog and waits until it is drawn.
  QObject* open(bool* done, bool* result, std::optional<RepoContract> contract,
                std::optional<QString> avatar, RepoManifest manifest) {
    // The result is written before done, so a test that sees done set can read the answer straight
    // away.
    auto waiter = [](QCoro::Task<bool> t, bool* d, bool* r) -> QCoro::Task<void> {
      *r = co_await t;
      *d = true;
    };
    // The dialog of the function before goes once it has closed.
    for (int i = 0; i < 100 && host_->find("installRepoDialog"); ++i) QTest::qWait(50);
    auto task = showInstallRepoDialog(host_->host(), std::move(contract), std::move(avatar),
                                      std::move(manifest), QString("own/demo"));
    pending_ = waiter(std::move(task), done, result);
    QObject* dialog = host_->waitFor("installRepoDialog");
    // Waits up to 3 seconds (60 × 50 ms) for the opening to finish, and skips the wait when no
    // dialog appeared. Callers have to check the returned pointer, which is null in that case.
    for (int i = 0; i < 60 && dialog && !dialog->property("opened").toBool(); ++i) QTest::qWait(50);
    QTest::qWait(300);
    return dialog;
  }

 private slots:
  void initTestCase() {
    host_ = std::make_unique<QmlHost>();
    QVERIFY(host_->ready());
    QVERIFY(server_.listen());
    // One flat green, unlike the blue accent and the dark background, so the avatar can be
    // recognised by counting pixels.
    server_.route("/avatar.png", test::pngResponse(test::solidPng(QColor(0, 200, 0), QSize(32, 32),
                                                                  QImage::Format_ARGB32)));
  }

  // Torn down without an answer (its window closing, say), it still answers no.
  void dialogDestroyedWithoutAnAnswerAnswersNo() {
    bool done = false;
    bool result = true;
    QObject* dialog = open(&done, &result, std::nullopt, std::nullopt, fixtureManifest(false));
    QVERIFY(dialog);
    delete dialog;
    QTRY_VERIFY(done);
    QVERIFY(!result);
  }

  // The letter box follows the name, not the section; only web images are drawn.
  void letterAndIconRules() {
    QVariantMap m = fixtureManifest(true).toJson();
    // Neither this file address nor the qrc address passed as the avatar is a web address, so
    // iconUrl() must come back empty and leave the letter to be shown.
    m.insert("icon", "file:///etc/passwd");
    const RepoManifest manifest = RepoManifest::fromJson(m, QString("own/demo"));
    InstallRepoDialogController local(manifest, std::nullopt, QString("qrc:/icon.png"), "own/demo");
    QCOMPARE(local.titleName(), QString("Cine"));
    // "D" comes from "demo movies"; the section, which does supply the title, would have given
    // "C".
    QCOMPARE(local.letter(), QString("D"));
    QCOMPARE(local.iconUrl(), QString());
    InstallRepoDialogController web(fixtureManifest(false), std::nullopt,
                                    server_.url("/avatar.png").toString(), "own/demo");
    QCOMPARE(web.iconUrl(), server_.url("/avatar.png").toString());
  }

  void showsTheFactsAndInstalls() {
    QVariantMap c;
    c.insert("apiVersion", qint64(2));
    c.insert("required", QStringList{"home"});
    const RepoContract contract = RepoContract::fromJson(c);
    bool done = false, result = false;
    QObject* dialog = open(&done, &result, contract, std::nullopt, fixtureManifest(false));
    QVERIFY(dialog);
    const QStringList texts = host_->visibleTexts();
    // The fixture sets no capabilities, so the five listed here are what the manifest holds by
    // default. They are not taken from the contract, which requires just "home".
    for (const QString& want :
         {QString("Instalar demo movies"), QString("Confirma permisos y capacidades"),
          QString("Versión: 1.2.0"), QString("Autor: Ana"), QString("Repo: own/demo"),
          QString("apiVersion: 2"),
          QString("Puede abrir páginas web ocultas para encontrar el video"),
          QString("Capacidades: home, discover, search, meta, streams"),
          QString("Películas de prueba."), QString("D")})
      QVERIFY2(texts.contains(want), qPrintable(want + " not in " + texts.join(" | ")));
    for (const QString& line : contract.summaryLines())
      QVERIFY2(texts.contains(line), qPrintable(line));
    // A contract was passed in, so the note about a missing one must not appear.
    QVERIFY(!texts.join('\n').contains("no publica contract.json"));

    const QImage shot = host_->grab();
    QmlHost::save(shot, "install-dialog-facts");
    // Counts pixels instead of comparing pictures, so text rendering may vary. The floor of 20000
    // equals an area of 200 × 100.
    QVERIFY2(QmlHost::pixelsNear(shot, QColor(0x1A, 0x22, 0x2D), 2) > 20000,
             "no dialog background");
    QVERIFY2(QmlHost::pixelsNear(shot, QColor("#1E88E5"), 20) > 200, "accent colour not drawn");

    QVERIFY(host_->click("installRepoConfirm"));
    QTRY_VERIFY(done);
    QVERIFY(result);
  }

  void avatarSectionAndMissingContract() {
    bool done = false, result = true;
    QObject* dialog = open(&done, &result, std::nullopt, server_.url("/avatar.png").toString(),
                           fixtureManifest(true));
    QVERIFY(dialog);
    auto* icon = host_->item("installRepoIcon");
    QVERIFY(icon);
    // The avatar arrives over HTTP after the dialog has opened, so a fresh picture is taken on
    // every try for up to 5 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QmlHost::pixelsNear(host_->grab(), QColor(0, 200, 0), 10) > 500, 5000);
    QCOMPARE(QmlHost::cornerShapes(host_->grab(), icon, QColor(0, 200, 0), 10), QString("rrrr"));
    const QStringList texts = host_->visibleTexts();
    // With a section present the title uses it, "Instalar Cine", in place of the name "demo
    // movies".
    QVERIFY(texts.contains("Instalar Cine"));
    QVERIFY(texts.contains(
        "Este repo no publica contract.json. Se instalará con la información del manifest."));
    QmlHost::save(host_->grab(), "install-dialog-avatar");

    QVERIFY(host_->click("installRepoCancel"));
    QTRY_VERIFY(done);
    QVERIFY(!result);
  }

  void escapeAnswersNo() {
    bool done = false, result = true;
    QVERIFY(open(&done, &result, std::nullopt, std::nullopt, fixtureManifest(false)));
    host_->key(Qt::Key_Escape);
    QTRY_VERIFY(done);
    QVERIFY(!result);
  }

  void factLinesOrderAndGaps() {
    // Strips the optional facts one by one. Each missing value must drop its whole line, and the
    // empty repository name passed below drops "Repo:" too, which leaves the version, a blank line
    // and the description.
    RepoManifest bare = fixtureManifest(false);
    bare.author.clear();
    bare.apiVersion.reset();
    bare.browser = false;
    bare.capabilities.clear();
    QCOMPARE(InstallRepoDialogController::factLines(bare, std::nullopt, QString()),
             QStringList({"Versión: 1.2.0", "", "Películas de prueba."}));
    // With nothing to take a letter or a colour from, the controller falls back to "?" and a fixed
    // red.
    InstallRepoDialogController noName(RepoManifest(), std::nullopt, std::nullopt, QString());
    QCOMPARE(noName.letter(), "?");
    QCOMPARE(noName.accent(), QColor(0xE5, 0x09, 0x14));
  }
};

QTEST_MAIN(TestInstallDialog)
#include "tst_gui_install_dialog.moc"
