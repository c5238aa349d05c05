// Whole sync cycles against the folder-backed remote: a two-way run over
// 100,000 files already in step (which must hash nothing and write no index
// row) next to the scan of the same tree, and a first push of 10,000 small
// files at several concurrencies.
//
// The data lives under $TW_BENCH_DIR (default: the working directory), made
// once and reused; keep it on a real disk, not tmpfs.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "engine/src/engine/sync_engine.h"
#include "engine/src/filter/filter_evaluator.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/scan/local_scanner.h"
#include "engine/src/util/hash.h"
#include "engine/tests/support/folder_provider.h"
#include "engine/tests/support/forwarding_index_store.h"

namespace fs = std::filesystem;
using namespace tw::engine;
using tw::engine::testing::FolderProvider;

// Every md5OfFile call from the engine lands here (linked with --wrap).
namespace {
std::atomic<int64_t> g_hashes{0};
}
extern "C" std::string __real__ZN2tw6engine9md5OfFileERKNSt10filesystem7__cxx114pathE(const fs::path& file);
extern "C" std::string __wrap__ZN2tw6engine9md5OfFileERKNSt10filesystem7__cxx114pathE(const fs::path& file) {
  ++g_hashes;
  return __real__ZN2tw6engine9md5OfFileERKNSt10filesystem7__cxx114pathE(file);
}

namespace {

fs::path benchDir() {
  const char* env = std::getenv("TW_BENCH_DIR");
  fs::path dir = fs::path(env ? env : ".") / "tw-engine-cycle-bench";
  fs::create_directories(dir);
  return dir;
}

// The real store, counting the writes that reach it.
class CountingIndexStore final : public testing::ForwardingIndexStore {
 public:
  using ForwardingIndexStore::ForwardingIndexStore;
  void upsert(const std::string& pairingId, const IndexEntry& entry) override {
    ++writes;
    ForwardingIndexStore::upsert(pairingId, entry);
  }
  void upsertAll(const std::string& pairingId, const std::vector<IndexEntry>& entries) override {
    writes += static_cast<int64_t>(entries.size());
    ForwardingIndexStore::upsertAll(pairingId, entries);
  }
  void remove(const std::string& pairingId, const std::string& relPath) override {
    ++writes;
    ForwardingIndexStore::remove(pairingId, relPath);
  }
  void removeAllForPairing(const std::string& pairingId) override {
    ++writes;
    ForwardingIndexStore::removeAllForPairing(pairingId);
  }
  void recordLocalRoot(const std::string& pairingId, const LocalRootIdentity& root) override {
    ++writes;
    ForwardingIndexStore::recordLocalRoot(pairingId, root);
  }
  void replaceApprovedDeletions(const std::string& pairingId, const std::vector<ApprovedDeletion>& deletions) override {
    ++writes;
    ForwardingIndexStore::replaceApprovedDeletions(pairingId, deletions);
  }
  void updateLeftOutPaths(const std::string& pairingId, const std::vector<std::string>& added,
                          const std::vector<std::string>& dropped) override {
    if (!added.empty() || !dropped.empty()) ++writes;
    ForwardingIndexStore::updateLeftOutPaths(pairingId, added, dropped);
  }
  void updateLeftovers(const std::string& pairingId, const std::vector<std::string>& names,
                       const std::vector<std::string>& gone) override {
    if (!names.empty() || !gone.empty()) ++writes;
    ForwardingIndexStore::updateLeftovers(pairingId, names, gone);
  }
  void notePlacings(const std::string& pairingId, const std::vector<IndexEntry>& rows) override {
    if (!rows.empty()) ++writes;
    ForwardingIndexStore::notePlacings(pairingId, rows);
  }
  void clearPlacings(const std::string& pairingId) override {
    ++writes;
    ForwardingIndexStore::clearPlacings(pairingId);
  }
  int64_t writes = 0;
};

struct RunCounts {
  int64_t completed = 0;
  int64_t failed = 0;
  int64_t planned = 0;
  bool cycleCompleted = false;
};

EventSink countingSink(RunCounts& counts) {
  return [&counts](const SyncEvent& event) {
    if (std::holds_alternative<OpCompleted>(event)) ++counts.completed;
    if (std::holds_alternative<OpFailed>(event)) ++counts.failed;
    if (auto* ready = std::get_if<PlanReady>(&event)) counts.planned = static_cast<int64_t>(ready->plan.ops.size());
    if (std::holds_alternative<CycleCompleted>(event)) counts.cycleCompleted = true;
  };
}

void removeDb(const fs::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(file.string() + suffix));
}

// `count` files of 1-16 KiB spread over `folders` folders, made once.
fs::path smallTree(const std::string& name, int count, int folders) {
  fs::path root = benchDir() / name;
  fs::path done = benchDir() / (name + ".complete");
  if (fs::exists(done)) return root;
  fs::remove_all(root);
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> size(1024, 16 * 1024);
  std::string bytes(16 * 1024, '\0');
  for (auto& c : bytes) c = static_cast<char>('a' + rng() % 26);
  for (int i = 0; i < count; ++i) {
    fs::path dir = root / ("folder" + std::to_string(i % folders));
    if (i < folders) fs::create_directories(dir);
    std::ofstream out(dir / ("file" + std::to_string(i) + ".txt"), std::ios::binary);
    out.write(bytes.data() + (i % 97), size(rng) - 97);
  }
  std::ofstream(done) << "ok";
  return root;
}

// 10 x 10 x 10 folders of 100 files: 100,000 files in step with a remote
// copy and the index, put there by one real first two-way run.
struct InStep {
  fs::path local, remote, db;
  PairingConfig config;
};

const InStep& inStep() {
  static const InStep setup = [] {
    InStep s;
    s.local = benchDir() / "instep-local";
    s.remote = benchDir() / "instep-remote";
    s.db = benchDir() / "instep-index.db";
    s.config = PairingConfig{"bench-instep", s.local.string(), SyncDirection::twoWay, {}, "bench"};
    fs::path done = benchDir() / "instep.complete";
    if (fs::exists(done)) return s;
    fs::remove_all(s.local);
    fs::remove_all(s.remote);
    removeDb(s.db);
    for (int a = 0; a < 10; ++a)
      for (int b = 0; b < 10; ++b)
        for (int c = 0; c < 10; ++c) {
          fs::path dir =
              s.local / ("dir" + std::to_string(a)) / ("sub" + std::to_string(b)) / ("leaf" + std::to_string(c));
          fs::create_directories(dir);
          for (int f = 0; f < 100; ++f) std::ofstream(dir / ("file" + std::to_string(f) + ".txt")) << a << b << c << f;
        }
    CountingIndexStore index(s.db.string());
    FolderProvider provider(s.remote);
    SyncEngine engine(index);
    RunCounts counts;
    engine.run(s.config, provider, 8, countingSink(counts));
    if (counts.completed != 100000 || counts.failed != 0)
      throw std::runtime_error("first run of the in-step tree did not complete");
    std::ofstream(done) << "ok";
    return s;
  }();
  return setup;
}

void BM_Scan(benchmark::State& state) {
  const auto& s = inStep();
  FilterEvaluator evaluator({});
  std::size_t files = 0;
  for (auto _ : state) {
    auto result = scanLocalFiltered(s.local.string(), evaluator);
    files = result.entries.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoteList(benchmark::State& state) {
  const auto& s = inStep();
  FolderProvider provider(s.remote);
  int64_t files = 0;
  for (auto _ : state) {
    files = 0;
    provider.list([&](RemoteEntry) { ++files; }, {});
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_RemoteList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexLoad(benchmark::State& state) {
  const auto& s = inStep();
  SqliteIndexStore store(s.db.string());
  std::size_t rows = 0;
  for (auto _ : state) {
    auto all = store.loadAll(s.config.pairingId);
    rows = all.size();
    benchmark::DoNotOptimize(all);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_IndexLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the in-step tree's no-change two-way cycle against `provider` and
// fails the benchmark when a run hashes, writes the index or plans anything.
void runNoChange(benchmark::State& state, RemoteProvider& provider) {
  const auto& s = inStep();
  CountingIndexStore index(s.db.string());
  SyncEngine engine(index);
  int64_t hashes = 0;
  RunCounts counts;
  for (auto _ : state) {
    counts = {};
    const int64_t before = g_hashes;
    engine.run(s.config, provider, 4, countingSink(counts));
    hashes += g_hashes - before;
  }
  if (counts.planned != 0 || hashes != 0 || index.writes != 0 || !counts.cycleCompleted)
    state.SkipWithError("the no-change run did work");
  state.counters["hashes"] = static_cast<double>(hashes);
  state.counters["indexWrites"] = static_cast<double>(index.writes);
  state.counters["ops"] = static_cast<double>(counts.planned);
}

// The whole no-change two-way run: scan, listing, index load, differ.
void BM_NoChangeTwoWay(benchmark::State& state) {
  FolderProvider provider(inStep().remote);
  runNoChange(state, provider);
}
BENCHMARK(BM_NoChangeTwoWay)->Unit(benchmark::kMillisecond)->UseRealTime();

// The remote listing replayed from memory, so the run shows the engine's own
// work: the scan, the index load, the maps and the two-way comparison.
class ReplayedListing final : public RemoteProvider {
 public:
  explicit ReplayedListing(FolderProvider& inner) : inner_(inner) {
    inner_.list([this](RemoteEntry e) { listing_.push_back(std::move(e)); }, {});
  }
  void ensureLayoutVersion(int version, std::stop_token stop) override { inner_.ensureLayoutVersion(version, stop); }
  void list(const EntryVisitor& onEntry, std::stop_token) override {
    for (const auto& e : listing_) onEntry(e);
  }
  ProviderCapabilities capabilities() const override { return inner_.capabilities(); }
  std::unique_ptr<ProviderBatch> beginBatch(int workers) override { return inner_.beginBatch(workers); }
  RemoteEntry upload(HashingFileSource& source, const WriteBase& base, std::stop_token stop) override {
    return inner_.upload(source, base, stop);
  }
  void openDownload(const std::string& relPath, const ChunkSink& onChunk, std::stop_token stop) override {
    inner_.openDownload(relPath, onChunk, stop);
  }
  void remove(const std::string& relPath, const WriteBase& base, std::stop_token stop) override {
    inner_.remove(relPath, base, stop);
  }
  bool isTransientError(const std::exception_ptr& error) const override { return inner_.isTransientError(error); }

 private:
  FolderProvider& inner_;
  std::vector<RemoteEntry> listing_;
};

void BM_NoChangeTwoWayReplayedListing(benchmark::State& state) {
  FolderProvider folder(inStep().remote);
  ReplayedListing provider(folder);
  runNoChange(state, provider);
}
BENCHMARK(BM_NoChangeTwoWayReplayedListing)->Unit(benchmark::kMillisecond)->UseRealTime();

// One run of `config` per iteration, timed, on a new index at `db` and a
// folder remote at `remote`; `reset` clears the last round's output first,
// untimed. Every run must move all 10,000 files.
void timedRuns(benchmark::State& state, const PairingConfig& config, const fs::path& remote, const fs::path& db,
               int concurrency, const std::function<void()>& reset, const char* incomplete) {
  int64_t files = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset();
    removeDb(db);
    {
      CountingIndexStore index(db.string());
      FolderProvider provider(remote);
      SyncEngine engine(index);
      RunCounts counts;
      state.ResumeTiming();
      engine.run(config, provider, concurrency, countingSink(counts));
      state.PauseTiming();
      if (counts.completed != 10000 || counts.failed != 0) state.SkipWithError(incomplete);
      files += counts.completed;
    }
    state.ResumeTiming();
  }
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}

// A first run at 1, 4 and 8 transfers, three times each, once per repetition.
void firstRunShape(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(4)->Arg(8)->ArgName("concurrency");
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
}

// A first push of 10,000 files of 1-16 KiB in 200 folders into an empty
// remote folder with a new index, at concurrency range(0).
void BM_FirstPush(benchmark::State& state) {
  const int concurrency = static_cast<int>(state.range(0));
  const fs::path local = smallTree("push-10k", 10000, 200);
  const fs::path remote = benchDir() / "push-remote";
  const fs::path db = benchDir() / "push-index.db";
  PairingConfig config{"bench-push", local.string(), SyncDirection::push, {}, "bench"};
  timedRuns(state, config, remote, db, concurrency, [&] { fs::remove_all(remote); }, "the push did not complete");
}
BENCHMARK(BM_FirstPush)->Apply(firstRunShape);

// A first pull of the same 10,000 files (the remote side) into an empty
// local folder with a new index, at concurrency range(0): every download is
// flushed to the disk before it takes its name and before its row.
void BM_FirstPull(benchmark::State& state) {
  const int concurrency = static_cast<int>(state.range(0));
  const fs::path remote = smallTree("push-10k", 10000, 200);
  const fs::path local = benchDir() / "pull-local";
  const fs::path db = benchDir() / "pull-index.db";
  PairingConfig config{"bench-pull", local.string(), SyncDirection::pull, {}, "bench"};
  timedRuns(state, config, remote, db, concurrency,
            [&] {
              fs::remove_all(local);
              fs::create_directories(local);
              // Nothing of the last round's writes left to flush.
              ::sync();
            },
            "the pull did not complete");
}
BENCHMARK(BM_FirstPull)->Apply(firstRunShape);

}  // namespace

BENCHMARK_MAIN();
