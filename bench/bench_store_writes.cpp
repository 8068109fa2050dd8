// A burst of 200 content-cache writes into a store that already holds a
// cache: the UI thread's time per write (its CPU time over the whole burst,
// until the file holds the last write), beside one bare QSaveFile write of
// the same file's bytes.
#include "bench_support.h"
#include "core/storage/key_value_store.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSaveFile>

#include <vector>

using namespace zeb;

namespace {

// Builds one JSON value of 40 items. Each item ends with a comma, so the empty object appended
// after the loop is what keeps the list valid JSON. `i` goes into the ids and poster paths, so
// different numbers give different values.
QString cacheEntry(int i) {
  QString row = QStringLiteral("{\"items\":[");
  for (int n = 0; n < 40; ++n)
    row += QStringLiteral(
               "{\"id\":\"tt%1-%2\",\"title\":\"Título "
               "%2\",\"poster\":\"https://img.example/%1/%2.jpg\"},")
               .arg(i)
               .arg(n);
  row += QStringLiteral("{}],\"savedAt\":1700000000}");
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bench::failOnErrorLines();
  test::TempStore temp;
  KeyValueStore& kv = temp.store();
  test::runTask(kv.open());
  for (int i = 0; i < 300; ++i)
    test::runTask(kv.setString(QStringLiteral("content_cache_old_%1").arg(i), cacheEntry(i)));

  const int writes = 200;
  std::vector<double> perWrite;
  std::vector<double> callUs;
  for (int round = 0; round < 5; ++round) {
    // The five rounds reuse the same 200 keys, but `round * 1000 + i` changes the value: key 5
    // gets entry 5 in round 0 and entry 1005 in round 1.
    std::vector<QCoro::Task<void>> tasks;
    tasks.reserve(writes);
    const double cpu0 = bench::threadCpuMs();
    QElapsedTimer calls;
    calls.start();
    for (int i = 0; i < writes; ++i)
      tasks.push_back(
          kv.setString(QStringLiteral("content_cache_%1").arg(i), cacheEntry(round * 1000 + i)));
    // Microseconds per call: 2,000,000 ns over 200 calls gives 10. The row printed at the end
    // divides by 1e3 again to show ms.
    callUs.push_back(double(calls.nsecsElapsed()) / 1e3 / writes);
    // Wait idle in a plain event loop: test::runTask spins, which would
    // count as UI-thread time.
    QEventLoop loop;
    bool done = false;
    // The coroutine reaches its captures through this lambda object, so it needs a name that
    // outlives the wait.
    auto all = [&]() -> QCoro::Task<void> {
      for (auto& t : tasks) co_await std::move(t);
      done = true;
      loop.quit();
    };
    QCoro::Task<void> waiting = all();
    // If every task has already finished, `all()` runs to its end at once and its `quit()` comes
    // before `exec()`, which would then never return; `done` covers that case.
    if (!done) loop.exec();
    perWrite.push_back((bench::threadCpuMs() - cpu0) / writes);
  }

  QFile file(temp.filePath());
  if (!file.open(QIODevice::ReadOnly))
    bench::fail(QStringLiteral("the store file was not written"));
  const QByteArray bytes = file.readAll();
  // The seeded keys contain `_old_`, so they cannot satisfy this search.
  if (!bytes.contains("content_cache_199"))
    bench::fail(QStringLiteral("the last write is not in the file"));
  std::vector<double> bare;
  const QString barePath = temp.folder() + QStringLiteral("/bare.json");
  for (int i = 0; i < 20; ++i) {
    QElapsedTimer t;
    t.start();
    QSaveFile out(barePath);
    // The clock covers open, write and commit, since QSaveFile puts the file in place only on
    // commit.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
      bench::fail(QStringLiteral("bare write failed"));
    bare.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  const double bareMs = bench::median(bare);
  bench::row(
      "store_writes",
      QStringLiteral("UI-thread CPU per write (burst of 200, %1 KB file)").arg(bytes.size() / 1024),
      bench::median(perWrite), "ms", QStringLiteral("bare QSaveFile write of the file"), bareMs);
  // Here both figures are elapsed time, while the row above sets CPU time against the elapsed bare
  // write.
  bench::row("store_writes", QStringLiteral("set call until it returns"),
             bench::median(callUs) / 1e3, "ms", QStringLiteral("bare QSaveFile write of the file"),
             bareMs);
  return 0;
}
