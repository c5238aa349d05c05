// A first push of N small files through the real worker path: the engine on
// the worker thread, the mailbox, the queued drain, delivery on the loop.
// Reports how long each event took from the engine's sink to its handler,
// events per second, and the longest gap between ticks of a 1 ms timer on
// the loop (how long the loop was kept from other work).
//
//   tw_bench_sync_events [files=10000] [concurrency=4]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "app/services/sync_runner/sync_runner.h"
#include "engine/src/engine/sync_engine.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/tests/support/folder_provider.h"

using namespace tw;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  int concurrency = argc > 2 ? std::atoi(argv[2]) : 4;

  engine::testing::TempDir tmp;
  auto local = tmp.path() / "local";
  for (int i = 0; i < files; ++i)
    engine::testing::writeFile(local, "d" + std::to_string(i % 100) + "/f" + std::to_string(i), std::string(512, 'x'));

  // Post times in order; events are delivered in the order posted.
  std::mutex mutex;
  std::vector<Clock::time_point> posted;
  std::vector<double> latency;

  app::SyncRunRequest request;
  request.pairing.pairingId = "bench";
  request.pairing.localRoot = local.string();
  request.concurrency = concurrency;
  auto indexPath = (tmp.path() / "sync_index.db").string();
  auto remote = tmp.path() / "remote";
  request.isolateMain = [&, indexPath, remote, pairing = request.pairing](app::WorkerMailbox& box,
                                                                            std::stop_token stop) {
    engine::SqliteIndexStore index(indexPath);
    engine::testing::FolderProvider provider(remote);
    engine::SyncEngine engine(index);
    engine.run(
        pairing, provider, concurrency,
        [&](const engine::SyncEvent& event) {
          {
            std::lock_guard lock(mutex);
            posted.push_back(Clock::now());
          }
          box.post(event);
        },
        {}, stop);
    index.close();
    box.post(app::WorkerDone{});
  };

  QElapsedTimer wall;
  wall.start();
  auto lastTick = Clock::now();
  double worstGap = 0;
  std::vector<double> gaps;
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    auto now = Clock::now();
    double gap = ms(now - lastTick);
    gaps.push_back(gap);
    worstGap = std::max(worstGap, gap);
    lastTick = now;
  });
  ticker.start();

  size_t delivered = 0;
  auto stream = app::runSyncInIsolate(request);
  stream->listen({
      .onEvent =
          [&](const engine::SyncEvent&) {
            Clock::time_point at;
            {
              std::lock_guard lock(mutex);
              at = posted[delivered];
            }
            latency.push_back(ms(Clock::now() - at));
            ++delivered;
          },
      .onError = [](std::exception_ptr) { std::fprintf(stderr, "run failed\n"); },
      .onDone = [&] { app.quit(); },
  });
  app.exec();
  double seconds = static_cast<double>(wall.elapsed()) / 1000.0;

  std::printf("files %d, concurrency %d, events %zu in %.2f s (%.0f events/s)\n", files, concurrency, delivered,
              seconds, static_cast<double>(delivered) / seconds);
  std::printf("event latency ms: median %.3f, p99 %.3f, worst %.3f\n", percentile(latency, 0.5),
              percentile(latency, 0.99), percentile(latency, 1.0));
  std::printf("loop tick gap ms (1 ms timer): median %.3f, worst %.3f\n", percentile(gaps, 0.5), worstGap);
  return 0;
}
