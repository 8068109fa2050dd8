// The reading side of the update service: the release manifest over real
// HTTP on loopback, its entries, both comparisons, the status texts, the
// package choice and the last-download record.
#include "data/models/app_version_info.h"
#include "data/services/version_service.h"
#include "support/http_test_server.h"
#include "support/json_fixture.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QRegularExpression>
#include <QTest>

using namespace zeb;
using namespace zeb::test;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// Used for the route, for the manifest URL and for checking the request, so setting a new route
// for it changes what the next fetch reads.
const QByteArray kManifestPath = "/Vorlanex/zebnimo/main/zebnimodes.json";
QString opt(const std::optional<QString>& v) { return v ? *v : QStringLiteral("<none>"); }
}  // namespace

// The tests share one server and the VersionService singleton, whose manifest URL points at that
// server. Those that read the manifest set its route first. There is no cleanup slot here, so a
// test that changes a service setting has to put it back itself.
class TstVersionCheck : public QObject {
  Q_OBJECT
  HttpTestServer server_;

  // An ordinary function that passes on the service's task, not a coroutine. The route is
  // therefore in place before the request can be made, and `body` is not a reference held across a
  // suspension.
  QCoro::Task<UpdateStatus> checkWith(const QByteArray& body, bool includePatches) {
    server_.route(kManifestPath, HttpTestResponse::text(body));
    return VersionService::instance().checkForUpdate(includePatches);
  }

 private slots:
  void initTestCase() {
    QVERIFY(server_.listen());
    VersionService::instance().setManifestUrl(server_.url(QString::fromUtf8(kManifestPath)));
  }

  void manifestEntryChoice_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("version");  // "<none>": no entry
    // The number in the list is skipped and the name matches whatever its case, so the third
    // element wins over the mobile one.
    QTest::newRow("desktop entry after a number, any case")
        << QByteArray(
               "{\"apps\":[5,{\"app\":\"mobile\",\"version\":\"1\"},{\"app\":\"Desktop\","
               "\"version\":\"2\"}]}")
        << "2";
    QTest::newRow("each accepted name") << QByteArray(
                                               "{\"apps\":[{\"app\":\"x\",\"version\":\"0\"},{"
                                               "\"app\":\"ZEBNIMO-DESKTOP\",\"version\":\"3\"}]}")
                                        << "3";
    // Names are not trimmed: " desktop" is no match, and the choice falls back to the first
    // element, version 1.
    QTest::newRow("padded name does not match: first entry")
        << QByteArray(
               "{\"apps\":[{\"app\":\"a\",\"version\":\"1\"},{\"app\":\" "
               "desktop\",\"version\":\"2\"}]}")
        << "1";
    // The fallback looks at the first element alone. It is the number 7, so there is no entry,
    // although a usable object follows.
    QTest::newRow("no match and first is not an object")
        << QByteArray("{\"apps\":[7,{\"app\":\"a\",\"version\":\"1\"}]}") << "<none>";
    QTest::newRow("top-level entry is not accepted")
        << QByteArray("{\"app\":\"desktop\",\"version\":\"9\"}") << "<none>";
    QTest::newRow("apps empty") << QByteArray("{\"apps\":[]}") << "<none>";
    QTest::newRow("apps not a list") << QByteArray("{\"apps\":{\"app\":\"desktop\"}}") << "<none>";
    QTest::newRow("top level a list") << QByteArray("[{\"app\":\"desktop\"}]") << "<none>";
    QTest::newRow("malformed") << QByteArray("{\"apps\":[") << "<none>";
    // A JSON number is accepted as a version and read as the text "3".
    QTest::newRow("numeric version")
        << QByteArray("{\"apps\":[{\"app\":\"desktop\",\"version\":3}]}") << "3";
  }
  void manifestEntryChoice() {
    QFETCH(QByteArray, body);
    server_.route(kManifestPath, HttpTestResponse::text(body));
    const auto info = runTask(VersionService::instance().fetchRemote());
    QTEST(info ? info->version : QStringLiteral("<none>"), "version");
  }

  void manifestRequestAndFailures() {
    // Earlier tests used the same server; clearing their requests leaves last() to show the one
    // made here.
    server_.clearRequests();
    HttpTestResponse ok =
        HttpTestResponse::text("{\"apps\":[{\"app\":\"desktop\",\"version\":\"0.1.3\"}]}");
    server_.route(kManifestPath, ok);
    QVERIFY(runTask(VersionService::instance().fetchRemote()));
    const HttpTestRequest& req = server_.requests().last();
    QCOMPARE(req.path, kManifestPath);
    QCOMPARE(req.header("Accept"), QByteArray("application/json"));
    QCOMPARE(req.header("User-Agent"), QByteArray("ZebnimoApp/1.0"));
    QCOMPARE(req.header("Cache-Control"), QByteArray("no-cache"));

    // A charset declared by the response decides the decoding.
    HttpTestResponse latin = HttpTestResponse::text("{\"apps\":[{\"version\":\"caf\xe9\"}]}");
    // The byte E9 is "é" in ISO-8859-1 but not valid UTF-8 on its own, so the expected text
    // appears only if the declared charset is used.
    latin.headers = {{"Content-Type", "application/json; charset=iso-8859-1"}};
    server_.route(kManifestPath, latin);
    QCOMPARE(runTask(VersionService::instance().fetchRemote())->version, QStringLiteral("café"));

    server_.route(kManifestPath, HttpTestResponse::text("{}", 500));
    QTest::ignoreMessage(QtWarningMsg, "[Version] HTTP 500");
    QVERIFY(!runTask(VersionService::instance().fetchRemote()));

    // The whole answer must come within the limit.
    VersionService::Timeouts t;
    // The server delays the body by 2000 ms, well past this limit, so the fetch has to give up
    // before the answer is complete.
    t.manifestMs = 300;
    VersionService::instance().setTimeouts(t);
    HttpTestResponse slow = ok;
    slow.delayInBodyMs = 2000;
    server_.route(kManifestPath, slow);
    // Matched by its beginning, because the rest of the message is the network error's own
    // wording.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[Version\\] fetch error: "));
    // A failed fetch does not surface as an error here: the check turns it into a status without
    // info and with a message for the user.
    const UpdateStatus s = runTask(VersionService::instance().checkForUpdate(true));
    QVERIFY(!s.hasUpdate && !s.info);
    QCOMPARE(s.message, QStringLiteral("No se pudo obtener información de actualización"));
    // Without this the 300 ms limit would stay on the shared service for the tests that follow.
    VersionService::instance().setTimeouts({});
  }

  void entryFields() {
    const auto a = AppVersionInfo::fromJson(
        obj("{\"version\":\" 1.0 \",\"parche\":null, "
            "\"paquete_url\":{\"url_windows\":\"\",\"url_zip\":\"https://h/"
            "a.zip\",\"url_apk_arm64\":\"  https://h/a.apk \", \"url_apk_x86\":\"   \"}, "
            "\"novedades\":\" uno ; dos| tres\\n \"}"));
    QCOMPARE(a.version, QStringLiteral(" 1.0 "));  // trimmed only when compared
    QCOMPARE(a.parche, QString());
    QCOMPARE(a.desktopUrl, std::nullopt);  // a blank first key ends the search
    QCOMPARE(a.arm64Url, std::optional<QString>(QStringLiteral("https://h/a.apk")));
    QCOMPARE(a.x86Url, std::nullopt);
    // The text is split at semicolons, bars and line breaks, and the pieces are trimmed. The blank
    // piece after the final line break is dropped, which leaves three.
    QCOMPARE(a.novedades, QStringList({"uno", "dos", "tres"}));

    const auto b = AppVersionInfo::fromJson(
        obj("{\"paquete_url\":{\"url_zip\":\"  https://h/b.zip  \"},"
            "\"url_exe\":\"https://h/top.exe\",\"novedades\":[\"  palabra \",null,\"\",5]}"));
    // The address inside "paquete_url" is trimmed and wins over the one at the top level.
    QCOMPARE(b.desktopUrl, std::optional<QString>(QStringLiteral("https://h/b.zip")));
    // In a list, null and empty elements are dropped and the number 5 becomes text.
    QCOMPARE(b.novedades, QStringList({"palabra", "5"}));

    const auto c = AppVersionInfo::fromJson(
        obj("{\"url_zip\":\"https://h/z.zip\",\"url_exe\":\"https://h/e.exe\", "
            "\"paquete_url\":\"no es un mapa\",\"novedades\":7}"));
    // With "paquete_url" not being an object, the top-level keys are searched. "url_exe" counts
    // there but "url_zip" does not, as the check with "url_zip" alone confirms below.
    QCOMPARE(c.desktopUrl, std::optional<QString>(QStringLiteral("https://h/e.exe")));
    QVERIFY(c.novedades.isEmpty());
    QCOMPARE(AppVersionInfo::fromJson(obj("{\"url_zip\":\"https://h/z.zip\"}")).desktopUrl,
             std::nullopt);
  }

  void compareVersionNames_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("result");
    QTest::newRow("equal") << "0.1.2"
                           << "0.1.2" << 0;
    QTest::newRow("missing part is zero") << "1.2"
                                          << "1.2.0" << 0;
    // As text "10" would sort before "9"; parts are compared as numbers, so 0.1.10 is the newer
    // one.
    QTest::newRow("numeric, not text") << "0.1.10"
                                       << "0.1.9" << 1;
    QTest::newRow("suffix ignored") << "1.2.3-beta"
                                    << "1.2.3" << 0;
    QTest::newRow("prefix ignored") << "v1.2.3"
                                    << "1.2.3" << 0;
    // Equal here, whereas compareParche() tells "019" and "19" apart.
    QTest::newRow("leading zeros") << "019"
                                   << "19" << 0;
    QTest::newRow("no digits reads as zero") << "abc"
                                             << "0" << 0;
    // The missing fourth part counts as 0, and 1 is greater than 0.
    QTest::newRow("longer is newer") << "0.1.2.1"
                                     << "0.1.2" << 1;
    QTest::newRow("older") << "0.1.1"
                           << "0.1.2" << -1;
    // Twenty nines exceed the largest 64-bit number, about 1.8e19. The part then reads as zero
    // instead of wrapping to some other value.
    QTest::newRow("beyond 64 bits is zero") << "99999999999999999999"
                                            << "0" << 0;
    QTest::newRow("blanks trimmed") << "  2 "
                                    << "1.9" << 1;
  }
  void compareVersionNames() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QTEST(VersionService::compareVersionNames(a, b), "result");
    // Swapping the arguments must flip the sign, which gives each row a second check in the
    // opposite direction.
    QCOMPARE(VersionService::compareVersionNames(b, a), -VersionService::compareVersionNames(a, b));
  }

  // The argument is compared with the running release's own parche, "019" in the first row. These
  // expectations have to move along when kOwnParche does.
  void compareParche_data() {
    QTest::addColumn<QString>("parche");
    QTest::addColumn<int>("result");
    QTest::newRow("own") << "019" << 0;
    QTest::newRow("newer") << "020" << 1;
    QTest::newRow("older") << "018" << -1;
    QTest::newRow("letters and blanks around") << " p019x " << 0;
    // Both read as the number 19, so the texts decide: '1' sorts after '0', which makes "19" newer
    // than "019".
    QTest::newRow("same number, text decides") << "19" << 1;
    QTest::newRow("more parts") << "019.1" << 1;
    QTest::newRow("empty") << "" << -1;
  }
  void compareParche() {
    QFETCH(QString, parche);
    QTEST(VersionService::compareParche(parche), "result");
  }

  // Expected results are relative to the running release, 0.1.2 with parche 019, and need updating
  // together with it.
  void statuses_data() {
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("includePatches");
    QTest::addColumn<bool>("hasUpdate");
    QTest::addColumn<bool>("versionNewer");
    QTest::addColumn<bool>("patchNewer");
    QTest::addColumn<QString>("message");
    const QString upToDate = QStringLiteral("Tu aplicación está actualizada");
    QTest::newRow("same release") << QByteArray("{\"version\":\"0.1.2\",\"parche\":\"019\"}")
                                  << true << false << false << false << upToDate;
    // Parche 001 is below 019, so it is not newer even though the version is. The two flags are
    // worked out separately.
    QTest::newRow("newer version, patches off")
        << QByteArray("{\"version\":\"0.1.3\",\"parche\":\"001\"}") << false << true << true
        << false << "Actualización disponible: versión 0.1.3";
    QTest::newRow("patch only, counted")
        << QByteArray("{\"version\":\"0.1.2\",\"parche\":\"020\"}") << true << true << false << true
        << "Actualización disponible: parche 020";
    // "19" counts as newer than "019" by its text, so `patchNewer` is set; with patches left out,
    // that does not make an update.
    QTest::newRow("patch only, not counted")
        << QByteArray("{\"version\":\"0.1.2\",\"parche\":\"19\"}") << false << false << false
        << true << upToDate;
    // The message shows the version as received, blanks included, hence the double spaces.
    // Trimming happens just for the comparison.
    QTest::newRow("both, untrimmed in the text")
        << QByteArray("{\"version\":\" 0.2 \",\"parche\":\"020\"}") << true << true << true << true
        << "Actualización disponible: versión  0.2  · parche 020";
    QTest::newRow("letter in front") << QByteArray("{\"version\":\"v0.2\"}") << false << true
                                     << true << false << "Actualización disponible: versión v0.2";
    QTest::newRow("empty version never newer") << QByteArray("{\"version\":\"  \",\"parche\":\"\"}")
                                               << true << false << false << false << upToDate;
  }
  void statuses() {
    QFETCH(QByteArray, entry);
    QFETCH(bool, includePatches);
    const UpdateStatus s = runTask(checkWith("{\"apps\":[" + entry + "]}", includePatches));
    QTEST(s.hasUpdate, "hasUpdate");
    QTEST(s.versionNewer, "versionNewer");
    QTEST(s.patchNewer, "patchNewer");
    QTEST(s.message, "message");
    // The entry is handed over even when there is no update, unlike after a failed fetch.
    QVERIFY(s.info.has_value());
  }

  void packageChoice_data() {
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("desktop");  // resolveDesktopUrl
    QTest::addColumn<QString>("forAbi");   // urlForAbi("other")
    QTest::addColumn<QStringList>("ids");  // availableAbis
    QTest::newRow("everything")
        << QByteArray(
               "{\"paquete_url\":{\"url_windows\":\"W\",\"url_apk_arm64\":\"A\",\"url_apk_"
               "armeabi\":\"E\", \"url_apk_x86\":\"X\",\"url_apk_universal\":\"U\"}}")
        << "W"
        << "W" << QStringList{"windows", "arm64", "armeabi", "x86", "universal"};
    // For the desktop the universal package is preferred to arm64, while the list of ids still
    // puts arm64 first: the two orders are independent.
    QTest::newRow("universal before arm64")
        << QByteArray("{\"paquete_url\":{\"url_apk_arm64\":\"A\",\"url_apk_universal\":\"U\"}}")
        << "U"
        << "U" << QStringList{"arm64", "universal"};
    // resolveDesktopUrl() settles for an arm64 package, but urlForAbi() with an unknown id does
    // not fall back to one built for a single architecture.
    QTest::newRow("arm64 only") << QByteArray("{\"paquete_url\":{\"url_apk_arm64\":\"A\"}}") << "A"
                                << "<none>" << QStringList{"arm64"};
    QTest::newRow("x86 last")
        << QByteArray("{\"paquete_url\":{\"url_apk_x86\":\"X\",\"url_apk_armeabi\":\"E\"}}") << "E"
        << "<none>" << QStringList{"armeabi", "x86"};
    QTest::newRow("nothing") << QByteArray("{\"version\":\"1\"}") << "<none>"
                             << "<none>" << QStringList{};
  }
  void packageChoice() {
    QFETCH(QByteArray, entry);
    const AppVersionInfo info = AppVersionInfo::fromJson(obj(entry));
    QTEST(opt(VersionService::resolveDesktopUrl(info)), "desktop");
    QTEST(opt(info.urlForAbi(QStringLiteral("other"))), "forAbi");
    QStringList ids;
    for (const PackageChoice& c : VersionService::availableAbis(info)) {
      ids.append(c.id);
      // An offered id has to lead back to the address shown with it, or a user's choice would
      // download a different package.
      QCOMPARE(opt(info.urlForAbi(c.id)), c.url);
    }
    QTEST(ids, "ids");
  }

  void packageLabels() {
    const auto all = VersionService::availableAbis(AppVersionInfo::fromJson(
        obj("{\"paquete_url\":{\"url_windows\":\"W\",\"url_apk_arm64\":\"A\",\"url_apk_armeabi\":"
            "\"E\", \"url_apk_x86\":\"X\",\"url_apk_universal\":\"U\"}}")));
    QStringList labels;
    for (const auto& c : all) labels.append(c.label);
    QCOMPARE(labels, QStringList({"Windows (desktop)", "ARM64 (recomendado móviles)",
                                  "ARMeabi (TV / dispositivos antiguos)", "x86 (emuladores)",
                                  "Universal (todas las arquitecturas)"}));
    // The preferred id is tried first, then the fixed order.
    const AppVersionInfo info = AppVersionInfo::fromJson(
        obj("{\"paquete_url\":{\"url_apk_x86\":\"X\",\"url_apk_universal\":\"U\"}}"));
    // x86 is present, so the preferred id wins although a universal package exists. In the next
    // check arm64 is absent and the fixed order reaches universal before x86.
    QCOMPARE(opt(VersionService::resolveApkUrl(info, QStringLiteral("x86"))), QStringLiteral("X"));
    QCOMPARE(opt(VersionService::resolveApkUrl(info, QStringLiteral("arm64"))),
             QStringLiteral("U"));
  }

  void lastDownloadRecord() {
    TempStore temp;
    QVERIFY(!runTask(VersionService::instance().loadLastDownload()));  // store not open
    runTask(temp.store().open());
    // An open store with no record gives the same empty result as a closed one.
    QVERIFY(!runTask(VersionService::instance().loadLastDownload()));
    runTask(VersionService::instance().saveLastDownload("windows", "", "https://h/p.zip", "0.1.3"));
    // Reading through a reopened store shows that the record was saved and not merely held in
    // memory.
    temp.reopen();
    const auto rec = runTask(VersionService::instance().loadLastDownload());
    QVERIFY(rec);
    QCOMPARE(rec->value("abi"), QStringLiteral("windows"));
    QCOMPARE(rec->value("version"), QStringLiteral("0.1.3"));
    QCOMPARE(rec->value("parche"), QString());
    QCOMPARE(rec->value("url"), QStringLiteral("https://h/p.zip"));
    // The time has milliseconds and no zone: the pattern ends right after three digits, so a
    // trailing "Z" or an offset would fail.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"))
            .match(rec->value("at"))
            .hasMatch(),
        qPrintable(rec->value("at")));
  }
};

// A QCoreApplication is enough here: HTTP and tasks need an event loop but no display.
QTEST_GUILESS_MAIN(TstVersionCheck)
#include "tst_version_check.moc"
