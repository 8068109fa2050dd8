// The repository manager over a real store and a repository tree served
// from the loopback server.
#include "core/json/json.h"
#include "data/services/library_service.h"
#include "data/services/repo_manager.h"
#include "fake_code_host.h"
#include "memory_secret_store.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace zeb;
using zeb::test::FakeCodeHost;
using zeb::test::MemorySecretStore;
using zeb::test::runTask;
using zeb::test::TempStore;

namespace {

// Builds a manifest body by joining text: manifest("a", "1.0") gives {"id":"a","name":"N
// a","version":"1.0"}. Nothing is escaped, so id and version must not hold quotes or backslashes.
// extra goes in raw after the version, so it has to start with a comma and hold whole members, as
// the config arrays below do.
QByteArray manifest(const QString& id, const QString& version, const QByteArray& extra = {}) {
  return "{\"id\":\"" + id.toUtf8() + "\",\"name\":\"N " + id.toUtf8() + "\",\"version\":\"" +
         version.toUtf8() + "\"" + extra + "}";
}

// Keeps the list's order, so a comparison with it checks positions as well as membership.
QStringList idsOf(const QList<InstalledRepo>& list) {
  QStringList out;
  for (const auto& r : list) out << r.manifest.id;
  return out;
}

// The world around one manager, which is given pointers to the storage and the secrets. Those
// members are declared before the manager, so they are destroyed after it.
struct Fixture {
  TempStore temp;
  FakeCodeHost host;
  MemorySecretStore secrets;
  std::unique_ptr<RepoManager> manager;
  QStringList cacheCleared;
  // Like cacheCleared, holds one entry for each call in call order, so repeated or misordered
  // calls show up in a comparison.
  QStringList contextsDropped;

  Fixture() { restart(); }
  // Stands for a new start of the application: only the manager is replaced, while the storage,
  // the host, the secrets and the recorded calls carry over. Whatever the new manager knows must
  // therefore come from what was stored.
  void restart() {
    manager = std::make_unique<RepoManager>(&temp.storage(), host.service());
    manager->secrets = &secrets;
    // The id is taken by value, so the coroutine has its own copy. The co_return is what makes the
    // body a coroutine at all.
    manager->clearRepoCache = [this](QString id) -> QCoro::Task<void> {
      cacheCleared << id;
      co_return;
    };
    manager->dropScriptContext = [this](QString id) -> QCoro::Task<void> {
      contextsDropped << id;
      co_return;
    };
    // Runs after the secret store is set, because loading the installed list also brings back the
    // passwords kept there.
    runTask(manager->init());
  }
  // Takes a fresh preview each time, so it sees whatever the host serves at that moment. The
  // record comes back by value and can be compared later with a newer state of the manager.
  InstalledRepo install(const QString& path) {
    const RepoLoadResult preview = runTask(manager->previewFromGithub(path));
    return runTask(manager->installFromPreview(preview));
  }
};

}  // namespace

// Runs a RepoManager through install, reinstall, configuration, uninstall and restart, with a fake
// host and an in-memory secret store. Each test builds its own Fixture, puts manifests on the
// host, installs through preview and then install, and checks the manager's list. Many tests also
// look behind the manager, at the stored text, the secrets, the hook calls or the log. The log
// capture is the one thing the tests share, and it is emptied before each of them.
class TestRepoManager : public QObject {
  Q_OBJECT

  // Made in initTestCase: QTest sets its own message handler when the run starts.
  std::optional<zeb::test::LogCapture> log_;

 private slots:
  void initTestCase() { log_.emplace(); }
  void cleanupTestCase() { log_.reset(); }
  // QTest calls this before every test function and every data row, so a line logged by one cannot
  // satisfy another.
  void init() { log_->clear(); }

  // The fixture's constructor has already run the manager's init, so the line is in the log before
  // the first check. The failure is logged and not thrown, and the manager stays usable with an
  // empty list.
  void initLogsTheMissingBackgroundUpdateHandler() {
    Fixture f;
    QVERIFY2(log_->lines().contains(
                 "[RepoManager] schedule bg updates: PlatformException(missing-handler, "
                 "No implementation found for method schedule on channel "
                 "com.zeb.nimo/bg_updates)"),
             qPrintable(log_->lines().join('\n')));
    QVERIFY(f.manager->installed().isEmpty());
  }

  void installThenReinstall() {
    Fixture f;
    f.host.putManifest("own/a", "main", "zeb.json", manifest("a", "1.0"));
    f.host.putManifest("own/b", "main", "zeb.json", manifest("b", "1.0"));
    f.host.put("own/a/main/plugin.js", "v1");
    QSignalSpy changed(f.manager.get(), &RepoManager::changed);
    const InstalledRepo first = f.install("own/a");
    f.install("own/b");
    // One signal for each of the two installs.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(first.jsCode, QString("v1"));
    // A first install has equal times; only a reinstall moves updatedAt away from installedAt.
    QCOMPARE(first.updatedAt, first.installedAt);

    QVariantMap cfg;
    cfg.insert("quality", "hd");
    runTask(f.manager->saveUserConfig("a", cfg));
    // Disabled here so that the reinstall below can be seen to enable it again.
    runTask(f.manager->setEnabled("a", false));
    QVERIFY(!f.manager->getById("a")->enabled);

    // Lets the clock move on by some milliseconds, as updatedAt must be strictly later than the
    // first install. Without the wait both could fall in the same millisecond.
    QTest::qWait(15);
    f.host.putManifest("own/a", "main", "zeb.json", manifest("a", "2.0"));
    f.host.put("own/a/main/plugin.js", "v2");
    // The full address with a trailing slash has to resolve to the same repository as own/a.
    // Otherwise the record would count as another owner's, and its configuration and install time
    // would be lost.
    const InstalledRepo again = f.install("https://github.com/own/a/");
    // The reinstalled record keeps its place in front of b and is not moved to the end.
    QCOMPARE(idsOf(f.manager->installed()), QStringList({"a", "b"}));
    QCOMPARE(again.manifest.version, "2.0");
    QCOMPARE(again.jsCode, QString("v2"));
    QCOMPARE(again.installedAt, first.installedAt);
    QVERIFY(*again.updatedAt > first.installedAt);
    QVERIFY(again.enabled);
    QCOMPARE(again.userConfig.value("quality"), "hd");
    QCOMPARE(*f.manager->getById("a"), again);

    // Same path, new id: replaced in place.
    f.host.putManifest("own/a", "main", "zeb.json", manifest("a2", "3.0"));
    f.install("own/a");
    QCOMPARE(idsOf(f.manager->installed()), QStringList({"a2", "b"}));
    // The configuration follows the repository path, not the id, so it is now found under a2.
    QCOMPARE(f.manager->getById("a2")->userConfig.value("quality"), "hd");
  }

  // The counterpart of a reinstall: the id stays the same but the path differs, so the record is
  // replaced and neither plain values nor passwords pass to the new owner.
  void anotherPathTakingAnIdStartsFresh() {
    Fixture f;
    const QByteArray withPassword =
        ",\"config\":[{\"key\":\"token\",\"type\":\"password\"},{\"key\":\"lang\"}]";
    f.host.putManifest("own/a", "main", "zeb.json", manifest("a", "1.0", withPassword));
    f.host.putManifest("evil/a", "main", "zeb.json", manifest("a", "9.0", withPassword));
    f.install("own/a");
    QVariantMap cfg;
    cfg.insert("token", "s3cret");
    cfg.insert("lang", "es");
    runTask(f.manager->saveUserConfig("a", cfg));
    // Secrets are keyed by repository id and field key. The id alone does not tell two owners
    // apart, which is why a takeover must clear the entry.
    QCOMPARE(f.secrets.entries.value(qMakePair(QString("a"), QString("token"))), "s3cret");

    const InstalledRepo taken = f.install("evil/a");
    QCOMPARE(idsOf(f.manager->installed()), QStringList({"a"}));
    QCOMPARE(taken.manifest.repo, "evil/a");
    QVERIFY(taken.userConfig.isEmpty());
    QVERIFY(f.secrets.entries.isEmpty());
  }

  // Every way a repository can come to an id, checked in the store file and
  // the keychain: a secret never reaches the file, a new owner gets nothing of
  // the old one, and one id is one repository.
  void ownershipPaths_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("same path") << "same";
    QTest::newRow("other path") << "other";
    QTest::newRow("same path, field no longer a password") << "retyped";
    QTest::newRow("uninstall, then another with that id") << "reinstalled";
    QTest::newRow("same path declaring another installed id") << "claims";
  }
  // All rows share one setup with own/a and own/b installed. The branch for the row then makes its
  // change and adjusts ids and dropped, the expected list order and context drops, which the
  // common checks at the end compare.
  void ownershipPaths() {
    QFETCH(QString, path);
    Fixture f;
    const QByteArray secretToken =
        ",\"config\":[{\"key\":\"token\",\"type\":\"password\"},{\"key\":\"lang\"}]";
    const QByteArray plainToken = ",\"config\":[{\"key\":\"token\"},{\"key\":\"lang\"}]";
    f.host.putManifest("own/a", "main", "zeb.json", manifest("a", "1.0", secretToken));
    f.host.putManifest("own/b", "main", "zeb.json", manifest("b", "1.0", secretToken));
    f.install("own/a");
    f.install("own/b");
    // The two secrets have different texts, so a value that ends up under the wrong id can be
    // recognised. Only a gets a lang, so "es" in the store file can come from nowhere but a's
    // configuration.
    runTask(f.manager->saveUserConfig("a", {{"token", "a-secret"}, {"lang", "es"}}));
    runTask(f.manager->saveUserConfig("b", {{"token", "b-secret"}}));
    const auto keyA = qMakePair(QString("a"), QString("token"));
    const auto keyB = qMakePair(QString("b"), QString("token"));

    QStringList ids{"a", "b"};
    QStringList dropped;
    if (path == "same") {
      f.host.putManifest("own/a", "main", "zeb.json", manifest("a", "2.0", secretToken));
      f.install("own/a");
      QCOMPARE(f.manager->getById("a")->userConfig.value("token"), "a-secret");
      QCOMPARE(f.manager->getById("a")->userConfig.value("lang"), "es");
      QCOMPARE(f.secrets.entries.value(keyA), "a-secret");
    } else if (path == "other") {
      f.host.putManifest("evil/a", "main", "zeb.json", manifest("a", "9.0", secretToken));
      f.install("evil/a");
      QCOMPARE(f.manager->getById("a")->manifest.repo, "evil/a");
      QVERIFY(f.manager->getById("a")->userConfig.isEmpty());
      QVERIFY(!f.secrets.entries.contains(keyA));
      // A script context is dropped when an id changes hands. The rows where own/a keeps its id
      // expect no drop.
      dropped << "a";
    } else if (path == "retyped") {
      f.host.putManifest("own/a", "main", "zeb.json", manifest("a", "2.0", plainToken));
      f.install("own/a");
      // The old password must not come back as an ordinary value: token is now a plain field, and
      // plain fields are written to the store file.
      QVERIFY(!f.manager->getById("a")->userConfig.contains("token"));
      QCOMPARE(f.manager->getById("a")->userConfig.value("lang"), "es");
      QVERIFY(!f.secrets.entries.contains(keyA));
    } else if (path == "reinstalled") {
      runTask(f.manager->uninstall("a"));
      QVERIFY(!f.secrets.entries.contains(keyA));
      f.host.putManifest("evil/a", "main", "zeb.json", manifest("a", "9.0", secretToken));
      f.install("evil/a");
      QVERIFY(f.manager->getById("a")->userConfig.isEmpty());
      // Uninstalling took a from the front, and the new a is added at the end, so the order turns
      // round.
      ids = QStringList{"b", "a"};
      // One drop in all for the uninstall and the install together, since the second install finds
      // no owner to displace.
      dropped << "a";
    } else if (path == "claims") {
      // own/a now declares the id that own/b holds. Its record has to move from a to b and push
      // own/b out, leaving one repository in the list.
      f.host.putManifest("own/a", "main", "zeb.json", manifest("b", "2.0", secretToken));
      f.install("own/a");
      QCOMPARE(f.manager->getById("b")->manifest.repo, "own/a");
      // The displaced repository's secret is gone; own/a keeps its own values under its new id.
      QVERIFY(!f.secrets.entries.contains(keyA));
      // The entry under b was b-secret before. Finding a-secret shows that the old owner's value
      // was replaced and the mover's own value was carried across.
      QCOMPARE(f.secrets.entries.value(keyB), "a-secret");
      QCOMPARE(f.manager->getById("b")->userConfig.value("lang"), "es");
      ids = QStringList{"b"};
      // Both ids lose their context, the claimed one first and then the one left behind.
      dropped << "b"
              << "a";
    }
    QCOMPARE(idsOf(f.manager->installed()), ids);
    QCOMPARE(f.contextsDropped, dropped);
    // The claims row is left out because there the entry under b rightly holds the other
    // repository's secret.
    if (path != "claims") QCOMPARE(f.secrets.entries.value(keyB), "b-secret");
    // The file is read directly below, so pending writes must reach it first.
    f.temp.store().flushNow();
    QFile file(f.temp.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Shows that the list really is in the file; with an empty file the check for absent secrets
    // would pass without proving anything.
    QVERIFY(text.contains("installed_repos"));
    QVERIFY2(!text.contains("a-secret") && !text.contains("b-secret"), text.constData());
    // The list may sit in the file as a JSON text inside JSON, with escaped quotes, or as plain
    // JSON, so both spellings count. The value is expected just in the three rows where own/a
    // survives with its configuration.
    QCOMPARE(text.contains("\\\"lang\\\":\\\"es\\\"") || text.contains("\"lang\":\"es\""),
             path == "same" || path == "retyped" || path == "claims");
  }

  // A stored list holding one id twice keeps the most recent record, and is written back so.
  void storedDuplicateIdsAreRepaired() {
    Fixture f;
    // The records differ in repo and updatedAt only. installedAt is the same for all, so it cannot
    // decide which one wins.
    auto record = [](const QString& repo, const QString& updated) {
      QVariantMap m;
      m.insert("manifest", QVariantMap{{"id", "a"}, {"name", "A"}, {"repo", repo}});
      m.insert("installedAt", "2024-01-01T10:00:00.000");
      m.insert("updatedAt", updated);
      return QVariant(m);
    };
    // The newest record, of 1 March, sits between those of 2 January and 1 February, so keeping
    // simply the first or the last would fail. The list is written behind the manager's back and
    // takes effect at the restart.
    runTask(f.temp.storage().setJson(RepoManager::kInstalledKey,
                                     QVariantList{record("old/a", "2024-01-02T10:00:00.000"),
                                                  record("new/a", "2024-03-01T10:00:00.000"),
                                                  record("mid/a", "2024-02-01T10:00:00.000")}));
    f.restart();
    QCOMPARE(idsOf(f.manager->installed()), QStringList({"a"}));
    QCOMPARE(f.manager->getById("a")->manifest.repo, "new/a");
    // Read from storage and not from the manager, to show that the repaired list was saved too.
    const QVariantList stored = f.temp.storage().getJson(RepoManager::kInstalledKey)->toList();
    QCOMPARE(stored.size(), 1);
  }

  // A keychain that does not take a password fails the save with a message
  // and the value is not kept as if saved.
  void keychainWriteFailureIsReported() {
    Fixture f;
    f.host.putManifest(
        "own/a", "main", "zeb.json",
        manifest("a", "1.0",
                 ",\"config\":[{\"key\":\"token\",\"type\":\"password\"},{\"key\":\"lang\"}]"));
    f.install("own/a");
    runTask(f.manager->saveUserConfig("a", {{"token", "old"}}));
    f.secrets.failWrites = true;
    QString error;
    // If nothing is thrown, error stays empty and the check on its beginning fails.
    try {
      runTask(f.manager->saveUserConfig("a", {{"token", "new"}, {"lang", "es"}}));
    } catch (const UserError& e) {
      error = e.message();
    }
    QVERIFY2(error.startsWith("No se pudo guardar la contraseña"), qPrintable(error));
    QCOMPARE(f.manager->getById("a")->userConfig.value("token"), "old");
    // The failure concerns the password alone: the plain value sent in the same call is kept, so a
    // failed save can still change the configuration.
    QCOMPARE(f.manager->getById("a")->userConfig.value("lang"), "es");
    QCOMPARE(f.secrets.entries.value(qMakePair(QString("a"), QString("token"))), "old");
  }

  // Value texts follow the shared rule.
  void savedValuesKeepTheirText() {
    Fixture f;
    f.host.putManifest("own/a", "main", "zeb.json", manifest("a", "1.0"));
    f.install("own/a");
    // Values of any type are kept as text: the double 2.0 keeps its decimal, the list becomes
    // compact JSON and the integer 5 becomes "5".
    runTask(f.manager->saveUserConfig("a", {{"q", 2.0}, {"list", QVariantList{1, "x"}}, {"n", 5}}));
    const auto cfg = f.manager->getById("a")->userConfig;
    QCOMPARE(cfg.value("q"), "2.0");
    QCOMPARE(cfg.value("list"), "[1,\"x\"]");
    QCOMPARE(cfg.value("n"), "5");
    // Qt ends the ISO text of a UTC time with Z, so its absence here and in the stored JSON shows
    // that the times are not kept as UTC.
    QVERIFY(!f.manager->getById("a")->installedAt.toString(Qt::ISODateWithMs).endsWith('Z'));
    QVERIFY(!f.temp.storage().getString(RepoManager::kInstalledKey)->contains("Z\""));
  }

  // The history and favourites stay: a user who installs the repository again gets them back.
  void uninstallClearsCacheAndPreferencesNotLibrary() {
    Fixture f;
    LibraryService library(&f.temp.storage());
    runTask(library.init());
    f.host.putManifest("own/a", "main", "zeb.json", manifest("a", "1.0"));
    // The id ab begins with a, so a cleanup that matched the bare prefix repo_pref_a would also
    // delete the preferences of ab. The underscore after the id has to be part of the match.
    f.host.putManifest("own/ab", "main", "zeb.json", manifest("ab", "1.0"));
    f.install("own/a");
    f.install("own/ab");
    LibraryService::Progress p;
    p.repoId = "a";
    p.contentId = "m1";
    p.title = "M";
    p.durationMs = 1000;
    p.positionMs = 100;
    runTask(library.saveProgress(p));
    p.repoId = "ab";
    runTask(library.saveProgress(p));
    KeyValueStore& store = f.temp.store();
    for (const char* k : {"repo_pref_a_lang", "repo_pref_ab_lang", "other"})
      runTask(store.setString(k, "x"));

    QSignalSpy changed(f.manager.get(), &RepoManager::changed);
    runTask(f.manager->uninstall("a"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(idsOf(f.manager->installed()), QStringList({"ab"}));
    QCOMPARE(f.cacheCleared, QStringList({"a"}));
    QVERIFY(!store.contains("repo_pref_a_lang"));
    QVERIFY(store.contains("repo_pref_ab_lang"));
    QVERIFY(store.contains("other"));
    // Progress saved for the removed repository is still listed, and so is that of the other one.
    QCOMPARE(library.continueWatching("a").size(), 1);
    QCOMPARE(library.continueWatching("ab").size(), 1);
    QVERIFY(log_->lines().contains("[RepoManager] uninstalled and cleaned a"));

    // An id that is not installed is still cleaned.
    runTask(store.setString("repo_pref_gone_x", "x"));
    runTask(f.manager->uninstall("gone"));
    QVERIFY(!store.contains("repo_pref_gone_x"));
    QCOMPARE(f.cacheCleared, QStringList({"a", "gone"}));
  }

  void uninstallCleanupFailureIsLogged() {
    Fixture f;
    // Replaces the recording hook. The co_return is never reached but must stay: it makes the
    // lambda a coroutine, so the exception travels in the task and is thrown on awaiting, not by
    // the call itself.
    f.manager->clearRepoCache = [](QString) -> QCoro::Task<void> {
      throw Error(QStringLiteral("disk gone"));
      co_return;
    };
    runTask(f.temp.store().setString("repo_pref_a_x", "x"));
    QSignalSpy changed(f.manager.get(), &RepoManager::changed);
    // Returns normally although the cleanup failed: the error ends in the log, and changed is
    // still emitted.
    runTask(f.manager->uninstall("a"));
    QVERIFY(log_->lines().contains("[RepoManager] cleanup on uninstall: disk gone"));
    // The preference is still there, so a failure while clearing the cache also ends the steps
    // after it.
    QVERIFY(f.temp.store().contains("repo_pref_a_x"));
    QCOMPARE(changed.size(), 1);
  }

  void unknownIdsChangeNothing() {
    Fixture f;
    QSignalSpy changed(f.manager.get(), &RepoManager::changed);
    QVariantMap cfg;
    cfg.insert("k", "v");
    runTask(f.manager->saveUserConfig("none", cfg));
    runTask(f.manager->setEnabled("none", false));
    QCOMPARE(changed.size(), 0);
    // Not even an empty list is written, neither by the init in the fixture nor by the two calls.
    QVERIFY(!f.temp.store().contains(RepoManager::kInstalledKey));
    QVERIFY(!f.manager->hasUpdate("none"));
  }

  void installedListSurvivesARestart() {
    Fixture f;
    f.host.putManifest(
        "own/a", "main", "zeb.json",
        manifest("a", "1.0", ",\"config\":[{\"key\":\"pin\",\"type\":\"password\"}]"));
    // Uses another branch and another manifest name than own/a, so both ways of publishing pass
    // through the restart.
    f.host.putManifest("own/b", "master", "addon.json", manifest("b", "1.0"));
    f.host.put("own/b/master/contract.json", "{\"apiVersion\":3}");
    f.install("own/a");
    f.install("own/b");
    QVariantMap cfg;
    cfg.insert("pin", "1234");
    // Saved as a number but held as text from the start, which is why the lists before and after
    // the restart can be equal.
    cfg.insert("n", 5);
    runTask(f.manager->saveUserConfig("a", cfg));
    runTask(f.manager->setEnabled("b", false));
    const QList<InstalledRepo> before = f.manager->installed();

    // The password is not in the store, but comes back from the secret store.
    QVERIFY(!f.temp.storage().getString(RepoManager::kInstalledKey)->contains("1234"));
    // Comes before the restart because the new manager is given the storage that temp holds at
    // that moment.
    f.temp.reopen();
    f.restart();
    QCOMPARE(f.manager->installed(), before);
    QCOMPARE(f.manager->getById("a")->userConfig.value("pin"), "1234");
    QCOMPARE(f.manager->getById("a")->userConfig.value("n"), "5");
    QCOMPARE(f.manager->getById("b")->contract->apiVersion, 3);
  }

  // An install the store cannot save is not an install: the caller gets the
  // error, the list in memory is the one before (a new repository absent, a
  // reinstalled one at its old version), and once the store writes again a
  // restart does not bring the failed list back.
  void installTheStoreCannotSaveIsUndone() {
    Fixture f;
    f.host.putManifest("own/a", "main", "zeb.json", manifest("a", "1.0"));
    f.host.putManifest("own/b", "main", "zeb.json", manifest("b", "1.0"));
    f.install("own/a");
    const QList<InstalledRepo> before = f.manager->installed();
    f.host.putManifest("own/a", "main", "zeb.json", manifest("a", "2.0"));
    // Both previews are taken while the store still works, so that only the install step meets the
    // failure. One is a new version of an installed repository, the other a repository not
    // installed yet.
    const RepoLoadResult newer = runTask(f.manager->previewFromGithub("own/a"));
    const RepoLoadResult other = runTask(f.manager->previewFromGithub("own/b"));

    // A file where the store's folder should be: every write fails.
    QFile blocker(f.temp.folder() + "/blocked");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path runs through a regular file, so the folder it needs can be neither opened nor
    // created.
    f.temp.store().setFilePath(f.temp.folder() + "/blocked/store.json");
    for (const RepoLoadResult& preview : {other, newer}) {
      QSignalSpy changed(f.manager.get(), &RepoManager::changed);
      QVERIFY_THROWS_EXCEPTION(Error, runTask(f.manager->installFromPreview(preview)));
      QCOMPARE(f.manager->installed(), before);
      QVERIFY(!f.manager->getById("b"));
      QCOMPARE(f.manager->getById("a")->manifest.version, "1.0");
      // Listeners may have seen the list in between, so at least one signal is required even
      // though the list ends as it began.
      QVERIFY(!changed.isEmpty());
    }

    f.temp.store().setFilePath(f.temp.filePath());
    runTask(f.temp.store().setInt("counter", 1));  // a later write that succeeds
    f.temp.reopen();
    f.restart();
    QCOMPARE(f.manager->installed(), before);
  }

  void malformedStoredRecordIsSkipped() {
    Fixture f;
    f.host.putManifest("own/a", "main", "zeb.json", manifest("a", "1.0"));
    f.install("own/a");
    QVariantList list = f.temp.storage().getJson(RepoManager::kInstalledKey)->toList();
    QVariantMap bad;
    bad.insert("manifest", "not an object");
    // Placed before the good record, so the loader must go on after a bad entry and not give up on
    // the list.
    list.prepend(bad);
    list.append(QString("not a map"));
    runTask(f.temp.storage().setJson(RepoManager::kInstalledKey, list));
    f.restart();
    QCOMPARE(idsOf(f.manager->installed()), QStringList({"a"}));
    // Two entries are bad but one line is expected: one of them is dropped without this message.
    QCOMPARE(log_->lines().filter("[RepoManager] skip invalid: ").size(), 1);
  }

  void refreshAllContentClearsEveryCache() {
    Fixture f;
    f.host.putManifest("own/a", "main", "zeb.json", manifest("a", "1.0"));
    f.host.putManifest("own/b", "main", "zeb.json", manifest("b", "1.0"));
    f.install("own/a");
    f.install("own/b");
    QSignalSpy changed(f.manager.get(), &RepoManager::changed);
    runTask(f.manager->refreshAllContent());
    QCOMPARE(f.cacheCleared, QStringList({"a", "b"}));
    // One signal for the whole refresh, not one for each repository.
    QCOMPARE(changed.size(), 1);
  }

  void communityGoesThroughTheService() {
    Fixture f;
    f.host.search = zeb::test::HttpTestResponse::text("{\"items\":[{\"full_name\":\"x/y\"}]}");
    const auto items = runTask(f.manager->fetchCommunity()).items;
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0].fullName, "x/y");
  }
};

QTEST_GUILESS_MAIN(TestRepoManager)
#include "tst_repo_manager.moc"
