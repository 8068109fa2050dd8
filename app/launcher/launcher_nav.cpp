/*
 * Counts how often each repository is opened and stores the counts as a list of "id:count" texts.
 * One state shared by the whole process is filled by load; record loads first if needed, raises
 * the count and writes the whole list back. Reading a count uses memory alone.
 */
#include "launcher/launcher_nav.h"

#include "core/storage/key_value_store.h"

namespace zeb {

namespace {

struct UsageState {
  QList<std::pair<QString, int>> counts;  // insertion order
  bool loaded = false;
  int resets = 0;  // a load that awaited the store across a reset keeps out
};

UsageState& usage() {
  static UsageState s;
  return s;
}

KeyValueStore& usageStore() { return KeyValueStore::instance(); }

// Replaces in place or appends, so an id stays unique and keeps its first position.
void putCount(QList<std::pair<QString, int>>& counts, const QString& id, int n) {
  for (auto& entry : counts) {
    if (entry.first == id) {
      entry.second = n;
      return;
    }
  }
  counts.append({id, n});
}

}  // namespace

QList<std::pair<QString, int>> RepoUsage::parse(const QStringList& elements) {
  QList<std::pair<QString, int>> out;
  for (const QString& e : elements) {
    // Splitting at the last colon lets an id contain colons: "a:b:3" gives "a:b" and 3. A text
    // without a colon or id is dropped, and an unreadable number becomes 0.
    const qsizetype colon = e.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) continue;
    bool ok = false;
    const int n = e.mid(colon + 1).toInt(&ok);
    putCount(out, e.left(colon), ok ? n : 0);
  }
  return out;
}

QCoro::Task<void> RepoUsage::load() {
  UsageState& s = usage();
  if (s.loaded) co_return;
  const int resets = s.resets;
  try {
    KeyValueStore& store = usageStore();
    co_await store.open();
    // Another load may have finished during the wait; reading again would put stored counts over
    // newer ones.
    if (resets != s.resets || s.loaded) co_return;
    const QStringList elements = store.getStringList(kKey).value_or(QStringList());
    for (const auto& [id, n] : parse(elements)) putCount(s.counts, id, n);
  } catch (...) {
    // What was read stays; the store is not read again this run.
  }
  s.loaded = true;
}

QCoro::Task<void> RepoUsage::record(QString id) {
  // Without loading first, a stored 7 would be replaced by 1 instead of becoming 8.
  co_await load();
  putCount(usage().counts, id, count(id) + 1);
  co_await save();
}

int RepoUsage::count(const QString& id) {
  for (const auto& entry : usage().counts)
    if (entry.first == id) return entry.second;
  return 0;
}

bool RepoUsage::loaded() { return usage().loaded; }

QCoro::Task<void> RepoUsage::save() {
  QStringList elements;
  for (const auto& [id, n] : usage().counts) elements << id + QLatin1Char(':') + QString::number(n);
  try {
    co_await usageStore().setStringList(kKey, elements);
  } catch (...) {
    // A count that could not be stored is counted again next time.
  }
}

#if ZEB_HOOKS
void RepoUsage::resetForTesting() {
  usage().counts.clear();
  usage().loaded = false;
  ++usage().resets;
}
#endif

}  // namespace zeb
