// The loader and the community lookup against a repository tree served from
// the loopback server.
#include "data/services/repo_loader.h"
#include "fake_code_host.h"
#include "support/run_task.h"

#include <QTest>

using namespace zeb;
using zeb::test::FakeCodeHost;
using zeb::test::HttpTestResponse;
using zeb::test::runTask;

namespace {

// Checks how a repository's manifest, script, contract and icon are found and read, and how a
// community search becomes a list. The tests put files on a fake code host, load through a service
// pointed at its roots, and compare the result with what the host was asked for. HEAD requests try
// the possible names and branches, and GET then fetches the one that answered. Tests that need a
// host build their own, so none depends on files left by another.
const QString kRepo = QStringLiteral("own/rep");

// The extra text goes in just before the closing brace, so it has to start with a comma. It may
// end with one too, since the parser accepts trailing commas.
QByteArray manifest(const QByteArray& extra = {}) {
  return "{\"id\":\"demo\",\"name\":\"Demo\",\"version\":\"1.0.0\"" + extra + "}";
}

// Returns the error text of a load, or an empty string when the load succeeded; the loaded result
// itself is thrown away.
QString failureOf(RepoLoader& loader, const QString& address) {
  try {
    runTask(loader.fromGithub(address));
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return QString();
}

}  // namespace

// A slot with a twin ending in _data runs once for each row of that table, with a fresh fake host
// each time where it builds one.
class TestRepoLoader : public QObject {
  Q_OBJECT

 private slots:
  // The last column is how many probes fail before the right one. Names are tried in the order
  // zeb, orvane, manifest, addon, each on main and then on master. orvane.json on master therefore
  // comes after three misses, and addon.json on main after six.
  void findsEachManifestNameOnEitherBranch_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("branch");
    QTest::addColumn<int>("failedProbes");
    QTest::newRow("zeb.json main") << "zeb.json"
                                   << "main" << 0;
    QTest::newRow("orvane.json master") << "orvane.json"
                                        << "master" << 3;
    QTest::newRow("manifest.json master") << "manifest.json"
                                          << "master" << 5;
    QTest::newRow("addon.json main") << "addon.json"
                                     << "main" << 6;
  }
  void findsEachManifestNameOnEitherBranch() {
    QFETCH(QString, name);
    QFETCH(QString, branch);
    QFETCH(int, failedProbes);
    FakeCodeHost host;
    host.putManifest(kRepo, branch, name, manifest());
    RepoLoader loader(host.service());
    const RepoLoadResult r = runTask(loader.fromGithub(kRepo));
    QCOMPARE(r.manifest.id, "demo");
    QCOMPARE(r.manifest.repo, kRepo);
    QCOMPARE(r.sourceUrl, host.server.url("/raw/" + kRepo + "/" + branch + "/" + name).toString());
    const QStringList asked = host.rawRequests();
    // The position in the request log equals the number of requests made before it, so an extra or
    // reordered probe changes it. A name that was never asked for gives -1.
    QCOMPARE(asked.indexOf("HEAD " + kRepo + "/" + branch + "/" + name), failedProbes);
    QVERIFY(asked.contains("GET " + kRepo + "/" + branch + "/" + name));
  }

  // The spaces, the site prefix with either scheme and the closing slash are all removed, so the
  // stored repository name is the same whichever form was typed.
  void addressWithSitePrefixIsTheBarePath() {
    FakeCodeHost host;
    host.putManifest(kRepo, "main", "zeb.json", manifest());
    RepoLoader loader(host.service());
    for (const QString& address : {QString("  https://github.com/own/rep/ "),
                                   QString("http://github.com/own/rep"), QString("own/rep/")}) {
      const RepoLoadResult r = runTask(loader.fromGithub(address));
      QCOMPARE(r.manifest.repo, kRepo);
    }
  }

  void parseJsonMapCases_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");  // empty: parses
    QTest::newRow("bom and trailing commas")
        << QString(QChar(0xFEFF)) + " {\"a\":[1,2,],\"b\":{\"c\":1,},}"
        << "";
    QTest::newRow("empty") << "  \n"
                           << "manifest vacío";
    QTest::newRow("doctype") << "<!DOCTYPE html><p>"
                             << "manifest no es JSON (recibió HTML). Revisa la URL del manifest.";
    QTest::newRow("html any case")
        << "<HTML><body>"
        << "manifest no es JSON (recibió HTML). Revisa la URL del manifest.";
    QTest::newRow("list") << "[1,2]"
                          << "manifest no es un objeto JSON";
  }
  void parseJsonMapCases() {
    QFETCH(QString, text);
    QFETCH(QString, error);
    try {
      // The second argument names the text being read and becomes the first word of the error
      // messages in the table.
      const QVariantMap m = RepoLoader::parseJsonMap(text, "manifest");
      QVERIFY2(error.isEmpty(), qPrintable("parsed: " + text));
      QCOMPARE(m.value("a").toList().size(), 2);
      QCOMPARE(m.value("b").toMap().value("c").toLongLong(), 1);
    } catch (const RepoFormatError& e) {
      // A row that should parse has an empty expected text, so an error thrown for it fails here,
      // just as a row that should fail is caught above when it parses.
      QCOMPARE(e.message(), error);
    }
  }

  void missingManifestAndHtmlAnswerFail() {
    FakeCodeHost host;
    RepoLoader loader(host.service());
    QCOMPARE(
        failureOf(loader, kRepo),
        "No se encontró zeb.json / orvane.json / manifest.json en own/rep (branch main/master)");
    // Four names on two branches make eight probes, and no GET follows when all of them miss.
    QCOMPARE(host.rawRequests().size(), 8);
    // The host answers this one successfully but with a web page, as a login wall would. The
    // loader reports what it received instead of going on to the next name.
    host.putManifest(kRepo, "main", "zeb.json", "<html><body>Login</body></html>");
    QCOMPARE(failureOf(loader, kRepo),
             "manifest no es JSON (recibió HTML). Revisa la URL del manifest.");
  }

  void scriptContractAndAssets() {
    FakeCodeHost host;
    host.putManifest(kRepo, "main", "zeb.json",
                     manifest(",\"icon\":\"img/logo.png\",\"banner\":\"https://cdn/b.jpg\","));
    // The icon is put on master although the manifest is on main: a relative path is looked up on
    // both branches by itself. The banner is already a full address and is kept as written.
    host.put(kRepo + "/master/img/logo.png", "PNG");
    host.put(kRepo + "/main/plugin.js", "function home(){}");
    host.put(kRepo + "/main/contract.json", "{\"apiVersion\":2,\"required\":[\"home\"],}");
    RepoLoader loader(host.service());
    const RepoLoadResult r = runTask(loader.fromGithub(kRepo));
    // The manifest names no entry, so the script comes from plugin.js.
    QCOMPARE(r.jsCode, QString("function home(){}"));
    QCOMPARE(r.manifest.icon, host.server.url("/raw/own/rep/master/img/logo.png").toString());
    QCOMPARE(r.manifest.banner, QString("https://cdn/b.jpg"));
    QVERIFY(r.contract);
    QCOMPARE(r.contract->apiVersion, 2);
  }

  void unusableScriptAndContractAreLeftOut() {
    FakeCodeHost host;
    host.putManifest(kRepo, "main", "zeb.json", manifest(",\"entry\":\"plugin.mjs\""));
    host.put(kRepo + "/main/plugin.mjs", "export {}");
    // A contract of more than 300000 characters ends the search: none is taken, and the second
    // name is not asked for. Content that is no JSON, as in the second half, does lead on to the
    // second name.
    host.put(kRepo + "/main/contract.json", "{\"x\":\"" + QByteArray(300000, 'a') + "\"}");
    host.put(kRepo + "/main/vexa.contract.json", "{\"apiVersion\":1}");
    RepoLoader loader(host.service());
    const RepoLoadResult r = runTask(loader.fromGithub(kRepo));
    QVERIFY(!r.jsCode);
    QVERIFY(!r.contract);
    const QString asked = host.rawRequests().join('\n');
    // The entry is turned down by its name, before any request, although the host has the file.
    QVERIFY(!asked.contains("plugin.mjs"));
    QVERIFY(!asked.contains("vexa.contract.json"));

    // Too long a script, and a broken first contract with a good second one.
    host.putManifest(kRepo, "main", "zeb.json", manifest());
    host.put(kRepo + "/main/plugin.js", QByteArray(RepoLoader::kMaxScriptChars + 1, 'x'));
    // Putting a file again replaces its content, while vexa.contract.json is still on the host
    // from the first half and now gets its turn.
    host.put(kRepo + "/main/contract.json", "not json");
    const RepoLoadResult r2 = runTask(loader.fromGithub(kRepo));
    QVERIFY(!r2.jsCode);
    QVERIFY(r2.contract);
    QCOMPARE(r2.contract->apiVersion, 1);
  }

  // Each row would change the meaning of the address if it were joined as it is: dots climb into
  // another repository, and a question mark or hash sign cuts the path short.
  void refusedPathSegments_data() {
    QTest::addColumn<QString>("repo");
    QTest::addColumn<QString>("file");
    QTest::newRow("dot-dot in repo") << "own/../other"
                                     << "zeb.json";
    QTest::newRow("dot-dot in file") << "own/rep"
                                     << "../../x.js";
    QTest::newRow("query") << "own/rep"
                           << "a.js?x=1";
    QTest::newRow("fragment") << "own/rep#x"
                              << "zeb.json";
    QTest::newRow("empty segment") << "own//rep"
                                   << "zeb.json";
  }
  void refusedPathSegments() {
    QFETCH(QString, repo);
    QFETCH(QString, file);
    FakeCodeHost host;
    const GithubService gh = host.service();
    QVERIFY(!gh.rawUrl(repo, "main", file));
    QVERIFY(!runTask(gh.resolveRawUrl(repo, file)));
    // An empty log shows that the refusal comes before the network, not from the host's 404.
    QVERIFY(host.server.requests().isEmpty());
  }

  void refusedAddressAndEntry() {
    FakeCodeHost host;
    RepoLoader loader(host.service());
    QVERIFY(failureOf(loader, "own/../etc").startsWith("Dirección de repositorio no válida"));
    // An address with a query is refused as a whole; the query is not cut off to make it fit.
    QVERIFY(failureOf(loader, "https://github.com/own/rep?tab=x").startsWith("Dirección"));
    QVERIFY(host.server.requests().isEmpty());

    host.putManifest(kRepo, "main", "zeb.json", manifest(",\"entry\":\"../other/plugin.js\""));
    // A bad entry in a manifest does not fail the load. The repository still loads, only without
    // its script.
    const RepoLoadResult r = runTask(loader.fromGithub(kRepo));
    QVERIFY(!r.jsCode);
    QVERIFY(!host.rawRequests().join('\n').contains(".."));
  }

  void encodesSegments() {
    const GithubService gh(QUrl("https://raw.example/base/"), QUrl("https://api.example"));
    // The slash at the end of the base is not doubled, and the slash inside the file path stays a
    // separator while the space is encoded. FullyEncoded is needed because the default form would
    // show the space again.
    QCOMPARE(gh.rawUrl("own/rep", "main", "dir/my icon.png")->toString(QUrl::FullyEncoded),
             "https://raw.example/base/own/rep/main/dir/my%20icon.png");
  }

  // Files are added step by step, and each new one outranks those before it: nothing at first,
  // then the plain icon.png, then the logo named by a manifest, and last the icon of a manifest
  // that is found earlier.
  void peekIcon() {
    FakeCodeHost host;
    RepoLoader loader(host.service());
    QCOMPARE(runTask(loader.peekIcon(kRepo)), std::nullopt);
    host.put(kRepo + "/main/icon.png", "PNG");
    QCOMPARE(runTask(loader.peekIcon(kRepo)),
             host.server.url("/raw/own/rep/main/icon.png").toString());
    host.putManifest(kRepo, "master", "manifest.json", "{\"logo\":\"art/l.png\"}");
    host.put(kRepo + "/master/art/l.png", "PNG");
    QCOMPARE(runTask(loader.peekIcon("https://github.com/" + kRepo)),
             host.server.url("/raw/own/rep/master/art/l.png").toString());
    // zeb.json on main is tried before manifest.json on master, so its icon wins. It is a full
    // address and comes back unchanged.
    host.putManifest(kRepo, "main", "zeb.json", "{\"icon\":\"https://cdn/i.png\"}");
    QCOMPARE(runTask(loader.peekIcon(kRepo)), QString("https://cdn/i.png"));
  }

  void communitySearch() {
    FakeCodeHost host;
    host.search = HttpTestResponse::text(
        "{\"items\":[{\"full_name\":\"a/low\",\"stargazers_count\":2},"
        "{\"full_name\":\"b/high\",\"name\":\"High\",\"stargazers_count\":40,"
        "\"owner\":{\"avatar_url\":\"https://av/b.png\"}},"
        "{\"full_name\":\"a/low\",\"stargazers_count\":99},7,{\"full_name\":\"\"},"
        "{\"full_name\":\"c/mid\",\"stargazers_count\":9.0}]}");
    // Six entries shrink to three. The number 7 and the empty name are skipped, and the second
    // a/low is dropped, so its 99 stars do not count. The rest is sorted by stars: 40, 9, 2.
    const QList<CommunityRepoItem> items = runTask(host.service().fetchCommunity()).items;
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0].fullName, "b/high");
    QCOMPARE(items[0].name, "High");
    QCOMPARE(items[0].avatarUrl, QString("https://av/b.png"));
    QCOMPARE(items[1].fullName, "c/mid");
    QCOMPARE(items[1].stars, 9);
    // This entry has no name of its own, so the full name stands in for it.
    QCOMPARE(items[2].name, "a/low");
    QCOMPARE(items[2].stars, 2);
    QVERIFY(!items[2].avatarUrl);

    const auto asked = host.apiRequests();
    QCOMPARE(asked.size(), 1);
    // The plus signs must reach the host as they are, since in a query they stand for the spaces
    // between the search terms.
    QCOMPARE(asked[0].path,
             "/api/search/"
             "repositories?q=topic:zeb-tarn-repos+fork:false&sort=stars&order=desc&per_page=30");
    QCOMPARE(asked[0].header("User-Agent"), "OrvaneLauncher/1.0");
  }

  void communityFallsBackToTheBuiltInEntry_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("server error") << 500 << QByteArray("{}");
    QTest::newRow("nothing found") << 200 << QByteArray("{\"items\":null}");
    QTest::newRow("not json") << 200 << QByteArray("<html>");
    // Status 0 is no HTTP status but a marker for this test: it makes the host close the
    // connection without an answer.
    QTest::newRow("refused connection") << 0 << QByteArray();
  }
  void communityFallsBackToTheBuiltInEntry() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    FakeCodeHost host;
    host.search = HttpTestResponse::text(body, status);
    if (status == 0) host.search.closeWithoutAnswer = true;
    const CommunitySearch found = runTask(host.service().fetchCommunity());
    // Whatever went wrong, the list is the built-in one and never empty, so there is always
    // something to show.
    QCOMPARE(found.items, GithubService::recommended());
    QCOMPARE(found.items[0].fullName, "orvane-community/demo-movies");
    // A host that answered, even badly, was reached.
    QVERIFY2(found.unreachable.isEmpty() == (status != 0), qPrintable(found.unreachable));
  }

  // With nothing listening, installing and the community search name the
  // host that could not be reached instead of "not found".
  void offlineNamesTheHost() {
    // A listener held this port just long enough to learn a free number and is gone again, so
    // connecting is refused.
    const QString host = zeb::test::refusingHost();
    const GithubService offline = zeb::test::codeHostAt(host);

    const QString refused = "No se pudo conectar con " + host + " (conexión rechazada)";
    RepoLoader loader(offline);
    QCOMPARE(failureOf(loader, kRepo), refused);
    // Stays empty if fetchRaw throws nothing, which then fails the comparison below.
    QString rawFailure;
    try {
      runTask(offline.fetchRaw("http://" + host + "/raw/x"));
    } catch (const UserError& e) {
      rawFailure = e.message();
    }
    QCOMPARE(rawFailure, refused);

    const CommunitySearch found = runTask(offline.fetchCommunity());
    // The built-in list and the reason come back side by side, so being offline does not turn the
    // search into an error.
    QCOMPARE(found.items, GithubService::recommended());
    QCOMPARE(found.unreachable, refused);
  }
};

// Requests and the loopback server both need a running event loop, which the application object
// made by this macro provides.
QTEST_GUILESS_MAIN(TestRepoLoader)
#include "tst_repo_loader.moc"
