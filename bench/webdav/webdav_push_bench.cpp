// Push throughput of WebDavProvider: the uploads a push run makes (parent
// collections, PUT, the follow-up PROPFIND where the server sends no ETag),
// from a local data set, with a fixed number of transfer threads.
//
// Reads TW_BENCH_WEBDAV_URL, _USER, _PASSWORD and TW_BENCH_WEBDAV_DATA (a
// folder holding "small/" with many files and "large/" with one big file);
// run.sh prepares all of them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

// A fresh remote folder, made outside the timing.
void makeFolder(const std::string& url, const std::string& folder) {
  providers::HttpClient client;
  client.send({.method = "MKCOL",
               .url = url + folder + "/",  // nginx makes a collection only at a URI ending in "/"
               .headers = {{"authorization", "Basic " + providers::webdav::base64(env("TW_BENCH_WEBDAV_USER") + ":" +
                                                                                  env("TW_BENCH_WEBDAV_PASSWORD"))}}});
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
    makeFolder(url, folder);
    providers::WebDavProvider provider(providers::WebDavConfig::make(url, env("TW_BENCH_WEBDAV_USER"),
                                                                     env("TW_BENCH_WEBDAV_PASSWORD"), folder));
    state.ResumeTiming();
    push(provider, jobs, workers);
  }
  state.SetBytesProcessed(bytes * state.iterations());
  state.counters["files"] = static_cast<double>(jobs.size());
}

// Overwrites (argument 0) or removals (1) of listed files, one at a time,
// as the engine's write step makes them over a version another device may
// have replaced: 100 files of 64 KiB put and listed outside the timing.
// requests/op counts every request of the writes; the provider's probes of
// the server (once for its life) go before the timing.
void BM_WriteListed(benchmark::State& state) {
  const std::string url = env("TW_BENCH_WEBDAV_URL");
  if (url.empty()) {
    state.SkipWithError("TW_BENCH_WEBDAV_URL not set (use bench/webdav/writes_run.sh)");
    return;
  }
  const bool remove = state.range(0) == 1;
  constexpr int kFiles = 100;
  const auto scratch = std::filesystem::temp_directory_path() / ("tw-bench-writes-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  auto fileWith = [&](const std::string& name, char fill) {
    const auto path = scratch / name;
    std::ofstream(path, std::ios::binary) << std::string(64 << 10, fill);
    return path;
  };
  int run = 0;
  uint64_t requests = 0, writes = 0;
  std::chrono::duration<double, std::milli> took{0};
  for (auto _ : state) {
    state.PauseTiming();
    const std::string folder = "tw-writes-" + std::to_string(::getpid()) + "-" + std::to_string(run++);
    makeFolder(url, folder);
    providers::WebDavProvider provider(providers::WebDavConfig::make(url, env("TW_BENCH_WEBDAV_USER"),
                                                                     env("TW_BENCH_WEBDAV_PASSWORD"), folder));
    std::map<std::string, engine::RemoteEntry> listed;
    for (int i = 0; i <= kFiles; ++i) {
      const std::string name = "f" + std::to_string(i);
      auto source = engine::HashingFileSource::forFile(fileWith(name, 'a'), name);
      provider.upload(*source, {});
    }
    provider.list([&](const engine::RemoteEntry& e) { listed.emplace(e.relPath, e); }, {});
    // The first write of each kind asks the server what it honours.
    auto warm = engine::HashingFileSource::forFile(fileWith("f0", 'b'), "f0");
    const auto warmed = provider.upload(*warm, engine::WriteBase::listed(listed.at("f0")), {});
    provider.remove("f0", engine::WriteBase::listed(warmed), {});
    std::vector<std::unique_ptr<engine::HashingFileSource>> edits;
    for (int i = 1; i <= kFiles; ++i) {
      const std::string name = "f" + std::to_string(i);
      edits.push_back(engine::HashingFileSource::forFile(fileWith(name + ".edit", 'c'), name));
    }
    const uint64_t before = provider.requestsSent();
    const auto started = std::chrono::steady_clock::now();
    state.ResumeTiming();
    {
      // As a run writes: in a batch, whose revisions are learned per folder.
      auto batch = provider.beginBatch(1);
      std::vector<std::string> written;
      for (int i = 1; i <= kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        if (remove) {
          provider.remove(name, engine::WriteBase::listed(listed.at(name)), {});
        } else {
          const auto stored = provider.upload(*edits[i - 1], engine::WriteBase::listed(listed.at(name)), {});
          if (stored.ref.empty()) written.push_back(name);
        }
      }
      if (!written.empty()) batch->learn(written, {});
    }
    state.PauseTiming();
    took += std::chrono::steady_clock::now() - started;
    requests += provider.requestsSent() - before;
    writes += kFiles;
    state.ResumeTiming();
  }
  std::filesystem::remove_all(scratch);
  state.counters["requests/op"] = static_cast<double>(requests) / static_cast<double>(writes);
  state.counters["ms/op"] = took.count() / static_cast<double>(writes);
}

void BM_PushSmallFiles(benchmark::State& state) { pushBench(state, "small"); }
void BM_PushLargeFile(benchmark::State& state) { pushBench(state, "large"); }

BENCHMARK(BM_PushSmallFiles)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PushLargeFile)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WriteListed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
