// Repository secrets in a real keychain: the test runs its own D-Bus session
// and keyring daemon, in a temporary home.
#include "data/services/repo_manager.h"
#include "data/services/secret_store.h"
#include "fake_code_host.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace zeb;
using zeb::test::FakeCodeHost;
using zeb::test::runTask;
using zeb::test::TempStore;

// Checks that passwords end up in the desktop keyring and nowhere else. The setup points the
// environment at a temporary home, starts a private session bus and then a keyring daemon on it,
// and waits until a write succeeds. The tests then use the keychain store directly and through a
// RepoManager. They share one keyring for the whole run, so each removes the entries it made.
class TestRepoSecrets : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  // Both processes are declared after home_ and so are destroyed before the directory they work in
  // is removed.
  QProcess bus_;
  QProcess keyring_;
  KeychainSecretStore keychain_;

  // Reads the variables at the time of the call, so it must follow the qputenv calls a daemon
  // depends on: the bus needs the new home, the keyring the bus address as well. An unset variable
  // is passed on as empty text.
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
                             "DBUS_SESSION_BUS_ADDRESS"})
      env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    return env;
  }

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    const QString h = home_.path();
    QDir().mkpath(h + "/run");
    // A runtime directory must be open to its owner alone.
    QFile(h + "/run")
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", h.toUtf8());
    qputenv("XDG_DATA_HOME", (h + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (h + "/config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (h + "/run").toUtf8());

    bus_.setProcessEnvironment(environment());
    // Without forking, the daemon stays the process that QProcess started, so terminate() reaches
    // it. The printed address is the only way to learn where it listens.
    bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    QVERIFY2(bus_.waitForStarted(), "dbus-daemon missing");
    QVERIFY(bus_.waitForReadyRead(5000));
    const QByteArray address = bus_.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    // Set in this process too, because keychain_ talks to the bus from here. It has to happen
    // before the keyring starts and before the first keychain call.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    // An empty password creates no login keyring; a fixed one does.
    keyring_.setProcessEnvironment(environment());
    keyring_.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    QVERIFY2(keyring_.waitForStarted(), "gnome-keyring-daemon missing");
    keyring_.write("test-password");
    // The daemon reads the password from its standard input, and closing the channel marks its
    // end.
    keyring_.closeWriteChannel();

    // Ready once a write goes through; a loaded machine can take a while, and
    // a write sent while the daemon is still setting up may wait out its 30 s.
    QDeadlineTimer deadline(100000);
    bool ready = false;
    // The deadline is checked between attempts only. If each write takes 30 s to fail, the fourth
    // starts after about 90 s and the loop can end near 120 s.
    while (!ready && !deadline.hasExpired()) {
      try {
        runTask(keychain_.write("probe", "k", "v"), 30000);
        ready = true;
      } catch (const std::exception&) {
        QTest::qWait(100);
      }
    }
    QVERIFY2(ready, "the keyring never answered");
    runTask(keychain_.remove("probe", "k"));
  }

  void cleanupTestCase() {
    // Stopped in the reverse order of starting, so the keyring does not lose its bus while it is
    // still running.
    keyring_.terminate();
    keyring_.waitForFinished(3000);
    bus_.terminate();
    bus_.waitForFinished(3000);
  }

  void roundTrip() {
    runTask(keychain_.write("repo.a", "token", "one"));
    runTask(keychain_.write("repo.a", "other", "two"));
    // Put between quotes without escaping, this key would read as two parts, "a","token".
    runTask(keychain_.write("repo", "a\",\"token", "three"));  // would collide if joined naively
    QCOMPARE(runTask(keychain_.read("repo.a", "token")), QString("one"));
    // Writing to an existing entry replaces it, and the new value also tests text outside ASCII.
    runTask(keychain_.write("repo.a", "token", "uno ñ"));
    QCOMPARE(runTask(keychain_.read("repo.a", "token")), QString("uno ñ"));
    QCOMPARE(runTask(keychain_.read("repo", "a\",\"token")), QString("three"));
    runTask(keychain_.remove("repo.a", "token"));
    // A missing entry reads as no value, not as an error or an empty text.
    QCOMPARE(runTask(keychain_.read("repo.a", "token")), std::nullopt);
    QCOMPARE(runTask(keychain_.read("repo.a", "other")), QString("two"));
    runTask(keychain_.remove("repo.a", "token"));  // already gone
    runTask(keychain_.remove("repo.a", "other"));
    runTask(keychain_.remove("repo", "a\",\"token"));
  }

  // No secret store is set on the manager here, so it uses its own default. Reading the same entry
  // through keychain_ shows that this default is the real keychain.
  void managerKeepsPasswordsInTheKeychain() {
    TempStore temp;
    FakeCodeHost host;
    host.putManifest("own/a", "main", "zeb.json",
                     "{\"id\":\"a\",\"name\":\"A\",\"version\":\"1\",\"config\":["
                     "{\"key\":\"token\",\"type\":\"password\"},{\"key\":\"lang\"}]}");
    auto manager = std::make_unique<RepoManager>(&temp.storage(), host.service());
    runTask(manager->init());
    runTask(manager->installFromPreview(runTask(manager->previewFromGithub("own/a"))));
    QVariantMap cfg;
    cfg.insert("token", "hunter2");
    cfg.insert("lang", "es");
    runTask(manager->saveUserConfig("a", cfg));
    QCOMPARE(manager->getById("a")->userConfig.value("token"), "hunter2");

    const QString stored = *temp.storage().getString(RepoManager::kInstalledKey);
    QVERIFY(!stored.contains("hunter2"));
    QVERIFY(stored.contains("\"lang\":\"es\""));
    QCOMPARE(runTask(keychain_.read("a", "token")), QString("hunter2"));

    temp.reopen();
    // The new manager has just the reopened store and the keychain to load from, so the token it
    // returns can only come from the keychain.
    manager = std::make_unique<RepoManager>(&temp.storage(), host.service());
    runTask(manager->init());
    QCOMPARE(manager->getById("a")->userConfig.value("token"), "hunter2");
    QCOMPARE(manager->getById("a")->userConfig.value("lang"), "es");

    runTask(manager->uninstall("a"));
    QCOMPARE(runTask(keychain_.read("a", "token")), std::nullopt);
  }
};

QTEST_GUILESS_MAIN(TestRepoSecrets)
#include "tst_repo_secrets.moc"
