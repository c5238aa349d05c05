// Upload and download throughput of the SFTP provider next to OpenSSH's
// sftp client (sftp -b, its defaults), against the sshd of
// tests/servers/sshd.sh, on plain loopback and through a relay that adds
// 5 ms each way (10 ms round trip). Needs the SSHD_* variables that script
// prints; see bench/sftp/README.md.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/apply/hashing_file_source.h"
#include "providers/sftp/sftp_provider.h"
#include "providers/sftp/tests/support/tcp_relay.h"

namespace fs = std::filesystem;
using tw::providers::SftpConfig;
using tw::providers::SftpProvider;
using tw::providers::testing::TcpRelay;

namespace {

// 268,435,456 bytes. The shift is done in 64 bits, as the constant is multiplied by iteration
// counts later.
constexpr int64_t kBigSize = 256ll << 20;
constexpr int kSmallCount = 1000;
constexpr int64_t kSmallSize = 64 << 10;

// An empty host marks a server that isn't configured. The key is held twice: keyFile is the path
// handed to the sftp command, key the file's text handed to the provider.
struct Server {
  std::string host, user, keyFile, root;
  int port = 0;
  std::string key;
};

// Gives nothing when the host, the root or the key's path is unset, which makes the benchmarks
// skip rather than fail.
std::optional<Server> server() {
  auto get = [](const char* n) -> std::string {
    const char* v = std::getenv(n);
    return v ? v : "";
  };
  Server s{get("SSHD_HOST"), get("SSHD_USER"), get("SSHD_KEY_ED25519"), get("SSHD_ROOT"), 0, ""};
  if (s.host.empty() || s.root.empty() || s.keyFile.empty()) return std::nullopt;
  s.port = std::atoi(get("SSHD_PORT").c_str());
  std::ifstream in(s.keyFile);
  s.key.assign(std::istreambuf_iterator<char>(in), {});
  return s;
}

// Fills the file with xorshift output, so the same seed gives the same bytes in every run and the
// data has no runs or repeats that would make it cheap to compress.
void writeData(const fs::path& p, int64_t size, uint64_t seed) {
  std::string buf(1 << 20, '\0');
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  // Xorshift never leaves zero once it is there. The added 1 makes seed 0 start from 1 instead.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (int64_t done = 0; done < size;) {
    for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(buf.data() + i, &x, 8);
    }
    // The last block is cut to what remains: a 64 KiB file fills the whole 1 MiB buffer but writes
    // 65,536 bytes of it, and the 256 MiB file takes 256 full blocks.
    const auto n = static_cast<std::size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(buf.size())));
    out.write(buf.data(), static_cast<std::streamsize>(n));
    done += static_cast<int64_t>(n);
  }
}

// Local data, remote folders, and one relay per delay, made once.
struct Fixture {
  Server srv;
  fs::path local;
  fs::path remote;  // on the server, as a local path (same machine)
  std::map<int, std::unique_ptr<TcpRelay>> relays;

  static Fixture& get() {
    // Built by the first call and destroyed at normal exit, which is when the destructor clears
    // away the data folders.
    static Fixture f;
    return f;
  }

  // Without a server it stops before setting any path, so ready() is false and the destructor has
  // nothing to remove. The process id in both folder names keeps runs at the same time apart.
  Fixture() {
    auto s = server();
    if (!s) return;
    srv = *s;
    local = fs::temp_directory_path() / ("tw-sftp-bench-" + std::to_string(::getpid()));
    fs::create_directories(local / "small");
    writeData(local / "big.bin", kBigSize, 1);
    for (int i = 0; i < kSmallCount; ++i) writeData(local / "small" / ("f" + std::to_string(i)), kSmallSize, 100 + i);
    remote = fs::path(srv.root) / ("bench-" + std::to_string(::getpid()));
    // The bench makes the folder under its own account, so it has to be handed to the login user
    // before the SFTP sessions can write there. This needs the right to change owners.
    std::string cmd =
        "mkdir -p '" + (remote / "tw").string() + "' && chown -R " + srv.user + " '" + remote.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  ~Fixture() {
    // With an error_code, remove_all reports a failure instead of throwing, and a throw from a
    // destructor would end the process.
    std::error_code ec;
    if (!local.empty()) fs::remove_all(local, ec);
    if (!remote.empty()) fs::remove_all(remote, ec);
  }

  bool ready() const { return !srv.host.empty(); }

  // A delay of 0 goes straight to sshd. For others the first call starts a relay and later calls
  // find it in the map, so every benchmark with a 5 ms delay shares one port.
  int portFor(int delayMs) {
    if (delayMs == 0) return srv.port;
    auto& r = relays[delayMs];
    if (!r) r = std::make_unique<TcpRelay>(srv.port, std::chrono::milliseconds(delayMs));
    return r->port();
  }

  // Each call makes a new provider rooted at `folder` below the remote folder. They share one
  // known_hosts file, which lives in the local folder and goes with it.
  std::unique_ptr<SftpProvider> provider(int delayMs, const std::string& folder) {
    auto cfg = SftpConfig::make(srv.host, portFor(delayMs), srv.user, std::nullopt, srv.key, std::nullopt,
                                (remote / folder).string(), "");
    return std::make_unique<SftpProvider>(cfg, local / "known_hosts");
  }

  // OpenSSH's sftp with its defaults, running the commands in batch mode.
  void openssh(int delayMs, const std::string& commands) {
    const auto batch = local / "batch";
    // The temporary stream closes at the end of this statement, so the commands are on disk before
    // sftp opens the file. Each call overwrites the batch of the one before.
    std::ofstream(batch) << commands;
    const std::string cmd = "sftp -q -b '" + batch.string() + "' -P " + std::to_string(portFor(delayMs)) + " -i '" +
                            srv.keyFile +
                            "' -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR " +
                            srv.user + "@" + srv.host + " >/dev/null";
    // In batch mode sftp stops at the first failing put or get and exits non-zero, so a partial
    // transfer throws here instead of passing as a fast one.
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("sftp failed");
  }
};

// Folders the bench creates directly on the server's disk belong to the bench's user, and the
// login user couldn't write to them without this.
void giveTo(const std::string& user, const fs::path& p) {
  if (std::system(("chown -R " + user + " '" + p.string() + "'").c_str()) != 0)
    throw std::runtime_error("chown failed");
}

// Returns true when the caller must return at once. The first call also builds the fixture, so
// writing the test data falls before the timed loops.
bool skipUnlessReady(benchmark::State& state) {
  if (Fixture::get().ready()) return false;
  state.SkipWithError("SSHD_* unset: start tests/servers/sshd.sh and export what it prints");
  return true;
}

// Calls work(i) for every i below count on `workers` threads, each taking the
// next index as it finishes one.
void forEachParallel(std::size_t count, int workers, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      // fetch_add returns the old value, so no index is handed out twice. With a count of 1 and
      // one worker, it gets 0, works, then gets 1 and stops.
      for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
    });
  // The threads hold references to `next` and `work`, so they have to end before this function
  // returns.
  for (auto& t : threads) t.join();
}

// Each pair is a local path and the path to give it on the server. All workers share the one
// provider, and each file gets its own source.
void uploadFiles(SftpProvider& p, const std::vector<std::pair<fs::path, std::string>>& files, int workers) {
  forEachParallel(files.size(), workers, [&](std::size_t i) {
    tw::engine::HashingFileSource src(files[i].first, files[i].second,
                                      static_cast<int64_t>(fs::file_size(files[i].first)));
    p.upload(src, {});
  });
}

void downloadFiles(SftpProvider& p, const std::vector<std::string>& rels, const fs::path& into, int workers) {
  forEachParallel(rels.size(), workers, [&](std::size_t i) {
    // Only the file name is kept, so "small/f7" lands in `into` as "f7". The names in one call
    // must differ, or two workers would write the same file.
    std::ofstream out(into / fs::path(rels[i]).filename(), std::ios::binary | std::ios::trunc);
    p.openDownload(rels[i], [&](std::string_view c) { out.write(c.data(), static_cast<std::streamsize>(c.size())); },
                   {});
  });
}

std::vector<std::pair<fs::path, std::string>> smallFiles() {
  std::vector<std::pair<fs::path, std::string>> out;
  for (int i = 0; i < kSmallCount; ++i)
    out.emplace_back(Fixture::get().local / "small" / ("f" + std::to_string(i)), "small/f" + std::to_string(i));
  return out;
}

// ---- one 256 MiB file ----

void BM_Tarnwicker_Upload256MiB(benchmark::State& state) {
  if (skipUnlessReady(state)) return;
  auto& f = Fixture::get();
  const int delay = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // The provider is made and closed inside the timed part, since the sftp command it is compared
    // with also starts from nothing in each iteration.
    auto p = f.provider(delay, "tw");
    uploadFiles(*p, {{f.local / "big.bin", "big.bin"}}, 1);
    p->close();
  }
  state.SetBytesProcessed(state.iterations() * kBigSize);
}

void BM_OpenSSH_Upload256MiB(benchmark::State& state) {
  if (skipUnlessReady(state)) return;
  auto& f = Fixture::get();
  const int delay = static_cast<int>(state.range(0));
  // OpenSSH gets a folder of its own, so neither client overwrites the files the other one's
  // downloads read.
  fs::create_directories(f.remote / "ossh");
  giveTo(f.srv.user, f.remote / "ossh");
  for (auto _ : state)
    f.openssh(delay, "put " + (f.local / "big.bin").string() + " " + (f.remote / "ossh" / "big.bin").string() + "\n");
  state.SetBytesProcessed(state.iterations() * kBigSize);
}

// Reads the big.bin that BM_Tarnwicker_Upload256MiB leaves in "tw". The remote folder is named
// after the process, so the upload has to run earlier in the same process.
void BM_Tarnwicker_Download256MiB(benchmark::State& state) {
  if (skipUnlessReady(state)) return;
  auto& f = Fixture::get();
  const int delay = static_cast<int>(state.range(0));
  fs::create_directories(f.local / "down");
  for (auto _ : state) {
    auto p = f.provider(delay, "tw");
    downloadFiles(*p, {"big.bin"}, f.local / "down", 1);
    p->close();
  }
  state.SetBytesProcessed(state.iterations() * kBigSize);
}

// Fetches the copy that BM_OpenSSH_Upload256MiB left under "ossh", so it too depends on its upload
// having run first.
void BM_OpenSSH_Download256MiB(benchmark::State& state) {
  if (skipUnlessReady(state)) return;
  auto& f = Fixture::get();
  const int delay = static_cast<int>(state.range(0));
  fs::create_directories(f.local / "down");
  for (auto _ : state)
    f.openssh(delay,
              "get " + (f.remote / "ossh" / "big.bin").string() + " " + (f.local / "down" / "big.bin").string() + "\n");
  state.SetBytesProcessed(state.iterations() * kBigSize);
}

// ---- 1,000 files of 64 KiB ----

void BM_Tarnwicker_Upload1000x64KiB(benchmark::State& state) {
  if (skipUnlessReady(state)) return;
  auto& f = Fixture::get();
  const int delay = static_cast<int>(state.range(0));
  const int workers = static_cast<int>(state.range(1));
  const auto files = smallFiles();
  for (auto _ : state) {
    auto p = f.provider(delay, "tw");
    uploadFiles(*p, files, workers);
    p->close();
  }
  // One iteration counts 1,000 x 65,536 = 65,536,000 bytes, so the two iterations make
  // 131,072,000.
  state.SetBytesProcessed(state.iterations() * kSmallCount * kSmallSize);
  // kIsRate divides the total by the measured time, which is wall time here: 2,000 files in 4 s
  // show as 500 files/s.
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kSmallCount), benchmark::Counter::kIsRate);
}

void BM_OpenSSH_Upload1000x64KiB(benchmark::State& state) {
  if (skipUnlessReady(state)) return;
  auto& f = Fixture::get();
  const int delay = static_cast<int>(state.range(0));
  fs::create_directories(f.remote / "ossh" / "small");
  giveTo(f.srv.user, f.remote / "ossh");
  // All the puts go into one batch, so a single sftp session sends the files one after another.
  // That is why this benchmark takes no worker count; compare it with the provider's one-worker
  // runs first.
  std::string cmds;
  for (int i = 0; i < kSmallCount; ++i)
    cmds += "put " + (f.local / "small" / ("f" + std::to_string(i))).string() + " " +
            (f.remote / "ossh" / "small" / ("f" + std::to_string(i))).string() + "\n";
  for (auto _ : state) f.openssh(delay, cmds);
  state.SetBytesProcessed(state.iterations() * kSmallCount * kSmallSize);
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kSmallCount), benchmark::Counter::kIsRate);
}

// Needs the small files that BM_Tarnwicker_Upload1000x64KiB put under "tw/small" in this process.
void BM_Tarnwicker_Download1000x64KiB(benchmark::State& state) {
  if (skipUnlessReady(state)) return;
  auto& f = Fixture::get();
  const int delay = static_cast<int>(state.range(0));
  const int workers = static_cast<int>(state.range(1));
  std::vector<std::string> rels;
  for (int i = 0; i < kSmallCount; ++i) rels.push_back("small/f" + std::to_string(i));
  fs::create_directories(f.local / "down");
  for (auto _ : state) {
    auto p = f.provider(delay, "tw");
    downloadFiles(*p, rels, f.local / "down", workers);
    p->close();
  }
  state.SetBytesProcessed(state.iterations() * kSmallCount * kSmallSize);
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kSmallCount), benchmark::Counter::kIsRate);
}

void BM_OpenSSH_Download1000x64KiB(benchmark::State& state) {
  if (skipUnlessReady(state)) return;
  auto& f = Fixture::get();
  const int delay = static_cast<int>(state.range(0));
  fs::create_directories(f.local / "down");
  // The sources are the files BM_OpenSSH_Upload1000x64KiB stored under "ossh/small"; they arrive
  // directly in "down", as the provider's downloads do.
  std::string cmds;
  for (int i = 0; i < kSmallCount; ++i)
    cmds += "get " + (f.remote / "ossh" / "small" / ("f" + std::to_string(i))).string() + " " +
            (f.local / "down" / ("f" + std::to_string(i))).string() + "\n";
  for (auto _ : state) f.openssh(delay, cmds);
  state.SetBytesProcessed(state.iterations() * kSmallCount * kSmallSize);
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kSmallCount), benchmark::Counter::kIsRate);
}

// ---- 100 overwrites and 100 deletions of listed files, one at a time ----

// The files of the first kListedCount small ones, put under `folder` and
// aged an hour (so no new version falls into a listed one's second), as
// the listing gives them.
constexpr int kListedCount = 100;

// Uploads, then ages, then lists, in that order: the entries returned must carry the aged times,
// or they wouldn't match the files when used as the base of a write.
std::vector<tw::engine::RemoteEntry> listedFiles(SftpProvider& p, const std::string& folder) {
  auto& f = Fixture::get();
  auto files = smallFiles();
  files.resize(kListedCount);
  uploadFiles(p, files, 4);
  const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // The server's disk is this machine's, so the times are set through the file system and cost no
  // SFTP requests.
  for (const auto& e : fs::recursive_directory_iterator(f.remote / folder))
    if (e.is_regular_file()) fs::last_write_time(e.path(), hourAgo);
  std::vector<tw::engine::RemoteEntry> out;
  p.list([&](tw::engine::RemoteEntry e) { out.push_back(std::move(e)); }, {});
  return out;
}

// Per operation: the time, and the requests besides reads and writes.
void BM_Tarnwicker_Overwrite(benchmark::State& state) {
  if (skipUnlessReady(state)) return;
  auto& f = Fixture::get();
  const int delay = static_cast<int>(state.range(0));
  const bool deletes = state.range(1) != 0;
  uint64_t requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto p = f.provider(delay, "listed");
    const auto listed = listedFiles(*p, "listed");
    const auto files = smallFiles();
    // Read after the set-up, so the requests for the uploads and the listing don't count; only the
    // difference made by the loop below is added up.
    const uint64_t before = p->metaRequestsSent();
    state.ResumeTiming();
    for (std::size_t i = 0; i < listed.size(); ++i) {
      if (deletes) {
        p->remove(listed[i].relPath, tw::engine::WriteBase::listed(listed[i]), {});
      } else {
        // The listing's order may differ from that of `files`, so the target path comes from the
        // listed entry and only the content from files[i]. The listed size still fits, because all
        // small files are 64 KiB.
        tw::engine::HashingFileSource src(files[i].first, listed[i].relPath, listed[i].size);
        p->upload(src, tw::engine::WriteBase::listed(listed[i]), {});
      }
    }
    state.PauseTiming();
    requests += p->metaRequestsSent() - before;
    p->close();
    // Clears the folder so that the next iteration's uploads create new files again, as in the
    // first one.
    fs::remove_all(f.remote / "listed" / "small");
    state.ResumeTiming();
  }
  const double ops = static_cast<double>(state.iterations() * kListedCount);
  state.counters["ops/s"] = benchmark::Counter(ops, benchmark::Counter::kIsRate);
  // A plain ratio, as both sides already cover all iterations: 400 requests over 2 x 100
  // operations give 2 per operation.
  state.counters["requests/op"] = static_cast<double>(requests) / ops;
}

// Arguments: one-way delay in ms (0 = straight to sshd), then workers.
#define TW_SFTP_BENCH(fn, ...) BENCHMARK(fn)->__VA_ARGS__->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)

// Benchmarks run in the order they are registered, so each upload must stay above the download
// that reads its files. Wall time is used because threads, child processes and the relay's delay
// do not show in the main thread's CPU time.
TW_SFTP_BENCH(BM_Tarnwicker_Upload256MiB, Arg(0)->Arg(5));
TW_SFTP_BENCH(BM_OpenSSH_Upload256MiB, Arg(0)->Arg(5));
TW_SFTP_BENCH(BM_Tarnwicker_Download256MiB, Arg(0)->Arg(5));
TW_SFTP_BENCH(BM_OpenSSH_Download256MiB, Arg(0)->Arg(5));
// The preprocessor splits the arguments at the commas inside the braces; the macro takes them as
// variadic and __VA_ARGS__ puts them back together.
TW_SFTP_BENCH(BM_Tarnwicker_Upload1000x64KiB, Args({0, 1})->Args({0, 4})->Args({5, 1})->Args({5, 4}));
TW_SFTP_BENCH(BM_OpenSSH_Upload1000x64KiB, Arg(0)->Arg(5));
TW_SFTP_BENCH(BM_Tarnwicker_Download1000x64KiB, Args({0, 1})->Args({0, 4})->Args({5, 1})->Args({5, 4}));
TW_SFTP_BENCH(BM_OpenSSH_Download1000x64KiB, Arg(0)->Arg(5));
// Arguments: one-way delay in ms, then 0 for overwrites or 1 for deletions.
TW_SFTP_BENCH(BM_Tarnwicker_Overwrite, Args({0, 0})->Args({0, 1})->Args({5, 0})->Args({5, 1}));

}  // namespace

BENCHMARK_MAIN();
