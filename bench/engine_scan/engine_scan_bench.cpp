// Speed of the engine's local work: the filtered scan against a plain
// readdir + lstat walk of the same tree, index writes and loads, and MD5
// against md5sum of the same file.
//
// The data lives under $TW_BENCH_DIR (default: the working directory), which
// should be on the disk a real index would use: on tmpfs a flush costs
// nothing and the journal comparison means nothing.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/src/filter/filter_evaluator.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/scan/local_scanner.h"
#include "engine/src/util/hash.h"

namespace fs = std::filesystem;
using namespace tw::engine;

namespace {

fs::path benchDir() {
  const char* env = std::getenv("TW_BENCH_DIR");
  fs::path dir = fs::path(env ? env : ".") / "tw-engine-bench";
  fs::create_directories(dir);
  return dir;
}

// 10 x 10 x 10 folders of 100 files each: 100,000 small files, made once.
const fs::path& tree() {
  static const fs::path root = [] {
    fs::path r = benchDir() / "tree";
    fs::path done = benchDir() / "tree.complete";
    if (!fs::exists(done)) {
      fs::remove_all(r);
      for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b)
          for (int c = 0; c < 10; ++c) {
            fs::path dir = r / ("dir" + std::to_string(a)) / ("sub" + std::to_string(b)) / ("leaf" + std::to_string(c));
            fs::create_directories(dir);
            for (int f = 0; f < 100; ++f) std::ofstream(dir / ("file" + std::to_string(f) + ".txt")) << f;
          }
      std::ofstream(done) << "ok";
    }
    return r;
  }();
  return root;
}

// What find(1) does: readdir, and lstat of each entry by its full path.
void plainWalk(const std::string& dir, int64_t& files) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
    std::string p = dir + "/" + e->d_name;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      plainWalk(p, files);
    else
      ++files;
  }
  ::closedir(d);
}

void BM_PlainWalk(benchmark::State& state) {
  const std::string root = tree().string();
  int64_t files = 0;
  for (auto _ : state) {
    files = 0;
    plainWalk(root, files);
    benchmark::DoNotOptimize(files);
  }
  state.counters["files"] = static_cast<double>(files);
  state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond);

void BM_ScanLocalFiltered(benchmark::State& state) {
  const std::string root = tree().string();
  std::vector<FilterRule> rules;
  if (state.range(0)) {
    // A typical list: folder rules checked for every folder, file rules for every file.
    rules = {FilterRule::create(FilterAction::exclude, ".git", FilterTarget::folders),
             FilterRule::create(FilterAction::exclude, "node_modules", FilterTarget::folders),
             FilterRule::create(FilterAction::exclude, "**/cache/**", FilterTarget::folders),
             FilterRule::create(FilterAction::exclude, "*.tmp", FilterTarget::files),
             FilterRule::create(FilterAction::exclude, ".DS_Store", FilterTarget::files),
             FilterRule::create(FilterAction::exclude, "{Thumbs.db,desktop.ini}", FilterTarget::files),
             FilterRule::create(FilterAction::exclude, "*.log", FilterTarget::files, {.minSizeBytes = 1 << 20})};
  }
  FilterEvaluator evaluator(rules);
  std::size_t files = 0;
  for (auto _ : state) {
    auto result = scanLocalFiltered(root, evaluator);
    files = result.entries.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["files"] = static_cast<double>(files);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files));
}
BENCHMARK(BM_ScanLocalFiltered)->Arg(0)->Arg(1)->ArgName("rules")->Unit(benchmark::kMillisecond);

IndexEntry indexEntry(int i) {
  return IndexEntry{
      "dir" + std::to_string(i % 10) + "/sub" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".txt",
      1000 + i,
      1700000000123456 + i,
      "0123456789abcdef0123456789abcdef",
      "\"etag-" + std::to_string(i) + "\"",
      1700000000000};
}

// Upserts of `range(0)` new rows, each in its own automatic transaction, as
// the executor writes them. range(1): write-ahead log on or off.
void BM_IndexUpsert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool wal = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path file = benchDir() / "upsert.db";
    fs::remove(file);
    fs::remove(fs::path(file.string() + "-wal"));
    fs::remove(fs::path(file.string() + "-shm"));
    SqliteIndexStore store(file.string(), {.writeAheadLog = wal});
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) store.upsert("pairing-1", indexEntry(i));
    state.PauseTiming();
    store.close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_IndexUpsert)
    ->Args({100000, 1})
    ->Args({1000, 0})
    ->ArgNames({"rows", "wal"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()  // waiting for the disk is the point
    ->Iterations(1)
    ->Repetitions(3);

void BM_IndexLoadAll(benchmark::State& state) {
  fs::path file = benchDir() / "load.db";
  fs::remove(file);
  {
    SqliteIndexStore store(file.string());
    for (int i = 0; i < 100000; ++i) store.upsert("pairing-1", indexEntry(i));
    for (int i = 0; i < 1000; ++i) store.upsert("pairing-2", indexEntry(i));
  }
  SqliteIndexStore store(file.string());
  std::size_t rows = 0;
  for (auto _ : state) {
    auto all = store.loadAll("pairing-1");
    rows = all.size();
    benchmark::DoNotOptimize(all);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
}
BENCHMARK(BM_IndexLoadAll)->Unit(benchmark::kMillisecond);

const fs::path& bigFile() {
  static const fs::path file = [] {
    fs::path f = benchDir() / "md5-256MiB.bin";
    if (!fs::exists(f) || fs::file_size(f) != (256u << 20)) {
      std::mt19937_64 rng(7);
      std::ofstream out(f, std::ios::binary);
      std::vector<uint64_t> block(1 << 17);
      for (int i = 0; i < 256; ++i) {
        for (auto& v : block) v = rng();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
      }
    }
    return f;
  }();
  return file;
}

void BM_Md5OfFile(benchmark::State& state) {
  const auto& f = bigFile();
  for (auto _ : state) benchmark::DoNotOptimize(md5OfFile(f));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(f)));
}
BENCHMARK(BM_Md5OfFile)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_Md5sum(benchmark::State& state) {
  const auto& f = bigFile();
  const std::string cmd = "md5sum '" + f.string() + "'";
  for (auto _ : state) {
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[128];
    while (std::fread(buf, 1, sizeof buf, p) > 0) {
    }
    ::pclose(p);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(f)));
}
// The child process does the work: only wall time means anything here.
BENCHMARK(BM_Md5sum)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
