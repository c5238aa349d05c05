// Push throughput of WebDavProvider: the uploads a push run makes (parent
// collections, PUT, the follow-up PROPFIND where the server sends no ETag),
// from a local data set, with a fixed number of transfer threads.
//
// Reads TW_BENCH_WEBDAV_URL, _USER, _PASSWORD and TW_BENCH_WEBDAV_DATA (a
// folder holding "small/" with many files and "large/" with one big file);
// run.sh prepares all of them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "providers/webdav/webdav_provider.h"

namespace {

using namespace tw;

std::string env(const char* key) {
  const char* v = std::getenv(key);
  return v ? v : "";
}

struct Job {
  std::filesystem::path file;
  std::string relPath;
};

std::vector<Job> jobsIn(const std::filesystem::path& dir) {
  std::vector<Job> jobs;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      jobs.push_back({e.path(), std::filesystem::relative(e.path(), dir).generic_string()});
  return jobs;
}

// Every file through one provider with `workers` threads taking the next job.
void push(providers::WebDavProvider& provider, const std::vector<Job>& jobs, int workers) {
  std::atomic<std::size_t> next{0};
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < workers; ++w)
      threads.emplace_back([&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
          try {
            auto source = engine::HashingFileSource::forFile(jobs[i].file, jobs[i].relPath);
            provider.upload(*source, {});
          } catch (const std::exception& e) {
            ++failures;
          }
        }
      });
  }
  if (failures) throw std::runtime_error(std::to_string(failures.load()) + " uploads failed");
}

void pushBench(benchmark::State& state, const char* subdir) {
  const std::string url = env("TW_BENCH_WEBDAV_URL");
  const std::string data = env("TW_BENCH_WEBDAV_DATA");
  if (url.empty() || data.empty()) {
    state.SkipWithError("TW_BENCH_WEBDAV_URL / TW_BENCH_WEBDAV_DATA not set (use bench/webdav/run.sh)");
    return;
  }
  const auto jobs = jobsIn(std::filesystem::path(data) / subdir);
  int64_t bytes = 0;
  for (const auto& j : jobs) bytes += static_cast<int64_t>(std::filesystem::file_size(j.file));
  const int workers = static_cast<int>(state.range(0));
  int run = 0;
  for (auto _ : state) {
    // A fresh remote folder per iteration, made outside the timing.
    state.PauseTiming();
    const std::string folder = std::string("tw-") + subdir + "-" + std::to_string(::getpid()) + "-" + std::to_string(run++);
    {
      providers::HttpClient client;
      client.send({.method = "MKCOL",
                   .url = url + folder,
                   .headers = {{"authorization",
                                "Basic " + providers::webdav::base64(env("TW_BENCH_WEBDAV_USER") + ":" +
                                                                     env("TW_BENCH_WEBDAV_PASSWORD"))}}});
    }
    providers::WebDavProvider provider(providers::WebDavConfig::make(url, env("TW_BENCH_WEBDAV_USER"),
                                                                     env("TW_BENCH_WEBDAV_PASSWORD"), folder));
    state.ResumeTiming();
    push(provider, jobs, workers);
  }
  state.SetBytesProcessed(bytes * state.iterations());
  state.counters["files"] = static_cast<double>(jobs.size());
}

void BM_PushSmallFiles(benchmark::State& state) { pushBench(state, "small"); }
void BM_PushLargeFile(benchmark::State& state) { pushBench(state, "large"); }

BENCHMARK(BM_PushSmallFiles)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PushLargeFile)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
