// Pushes through the S3 provider to the test server: 1,000 files of 64 KiB
// and one file of 256 MiB, four transfers at a time as the executor runs
// them at concurrency 4. Counts the requests the server saw.
//
// Needs TW_S3_ENDPOINT, TW_S3_PORT, TW_S3_REGION, TW_S3_ACCESS_KEY,
// TW_S3_SECRET_KEY, TW_S3_BENCH_BUCKET and TW_BENCH_DATA (a folder holding
// small/0..999 and large.bin, made by run.sh).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/src/apply/hashing_file_source.h"
#include "providers/http/http_client.h"
#include "providers/s3/s3_provider.h"

namespace {

using namespace tw::providers;
namespace fs = std::filesystem;

// An unset variable reads as an empty string, which is what ready() tests for.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The random suffix gives each iteration its own prefix, so uploads don't meet an earlier run's
// objects and requestsFor() can pick out this run's requests by matching on it.
std::string runPrefix(const char* what) {
  std::random_device rd;
  return std::string("tw-") + what + "-" + std::to_string(rd());
}

S3Config benchConfig(const std::string& prefix) {
  return makeS3Config(env("TW_S3_ENDPOINT"), std::stoll(env("TW_S3_PORT")), false, env("TW_S3_REGION"),
                      env("TW_S3_ACCESS_KEY"), env("TW_S3_SECRET_KEY"), env("TW_S3_BENCH_BUCKET"), prefix);
}

// Asks the test server for its count of requests matching the prefix. A reply without "total"
// counts as 0, while a body that isn't JSON makes parse throw.
double requestsFor(const std::string& prefix) {
  HttpClient http;
  HttpRequest request;
  request.url = "http://" + env("TW_S3_ENDPOINT") + ":" + env("TW_S3_PORT") + "/__tw/stats?match=" + uriEncode(prefix);
  auto stats = nlohmann::json::parse(http.send(request).body);
  return stats.value("total", 0.0);
}

// Uploads the files with `workers` threads sharing one provider.
void push(S3Provider& s3, const std::vector<fs::path>& files, const fs::path& root, int workers) {
  // Declared before the threads, so it outlives them: the jthread destructors join at the end of
  // push(), which therefore returns only once the workers are done.
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      // Each index is claimed by one thread. With 1,000 files and 4 workers, the claims 1000 to
      // 1003 fall past the end and stop the four threads.
      for (std::size_t i = next++; i < files.size(); i = next++) {
        auto source = tw::engine::HashingFileSource::forFile(files[i], fs::relative(files[i], root).generic_string());
        s3.upload(*source, {});
      }
    });
  }
}

bool ready(benchmark::State& state) {
  if (env("TW_S3_ENDPOINT").empty() || env("TW_BENCH_DATA").empty()) {
    state.SkipWithError("TW_S3_* or TW_BENCH_DATA missing: run bench/s3/run.sh");
    return false;
  }
  return true;
}

// Each timed iteration covers making the provider, writing the layout version and the uploads, all
// under a new prefix. File sizes are read before the loop, to stay out of the time.
void pushFiles(benchmark::State& state, const std::vector<fs::path>& files, const char* what) {
  const fs::path root = env("TW_BENCH_DATA");
  int64_t bytes = 0;
  for (const auto& f : files) bytes += static_cast<int64_t>(fs::file_size(f));
  double requests = 0;
  for (auto _ : state) {
    std::string prefix = runPrefix(what);
    S3Provider s3(benchConfig(prefix));
    s3.ensureLayoutVersion(1, {});
    push(s3, files, root, 4);
    // The statistics request is the bench's own, so the clock stops for it.
    state.PauseTiming();
    requests += requestsFor(prefix);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
  state.counters["files"] = static_cast<double>(files.size());
  // kAvgIterations divides the sum by the iterations, so three runs of 1,200 requests each would
  // show 1,200.
  state.counters["requests"] = benchmark::Counter(requests, benchmark::Counter::kAvgIterations);
}

void BM_PushSmallFiles(benchmark::State& state) {
  if (!ready(state)) return;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(env("TW_BENCH_DATA")) / "small")) files.push_back(e.path());
  pushFiles(state, files, "small");
}

void BM_PushLargeFile(benchmark::State& state) {
  if (!ready(state)) return;
  pushFiles(state, {fs::path(env("TW_BENCH_DATA")) / "large.bin"}, "large");
}

// Wall time is needed because the uploads run on worker threads, whose CPU time the main thread's
// clock doesn't include.
BENCHMARK(BM_PushSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PushLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
