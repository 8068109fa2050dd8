// Per-repository preferences read from the store.
#include "data/services/repo_prefs.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QTest>

using namespace zeb;

// `storage` is a plain pointer set after construction, so reading a preference must also work
// while it is unset.
class TstRepoPrefs : public QObject {
  Q_OBJECT
 private slots:
  void preferredLanguage();
};

// No store, no stored value and an unknown repository all give an empty string.
void TstRepoPrefs::preferredLanguage() {
  test::TempStore store;
  RepoPrefs prefs;
  QCOMPARE(prefs.preferredLanguage("demo"), QString());  // before the boot hands the store over
  prefs.storage = &store.storage();
  QCOMPARE(prefs.preferredLanguage("demo"), QString());
  QCOMPARE(RepoPrefs::keyFor("demo", "pref_lang"), QStringLiteral("repo_pref_demo_pref_lang"));
  test::runTask(store.storage().setString("repo_pref_demo_pref_lang", "es-MX"));
  // `demo-2` begins with `demo`, so this second value shows that the whole repository id takes
  // part in the key.
  test::runTask(store.storage().setString("repo_pref_demo-2_pref_lang", "en"));
  QCOMPARE(prefs.preferredLanguage("demo"), QStringLiteral("es-MX"));
  QCOMPARE(prefs.preferredLanguage("demo-2"), QStringLiteral("en"));
  QCOMPARE(prefs.preferredLanguage("other"), QString());
}

QTEST_GUILESS_MAIN(TstRepoPrefs)
#include "tst_repo_prefs.moc"
