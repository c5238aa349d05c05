// Runs one SyncEngine::run for one pairing between a local folder and a
// remote (WebDAV, SFTP, S3 or a plain folder) and prints what it did and
// what it cost as one line of key=value pairs:
//   files bytes deleted failed ops seconds scan_s plan_s peak_rss_kib
//   calls_list calls_upload calls_download calls_remove
// scan_s is the time to the end of the local scan and the remote listing,
// plan_s to the announced plan. With --scan-only it walks the local folder
// and lists the remote, nothing else, and prints local_s and list_s.
//
// The allocator is tuned as the application's sync worker tunes it
// (tuneAllocatorForSyncRuns); --default-allocator keeps glibc's defaults,
// which its MALLOC_* variables can then set.
//
// The remote's settings come from the variables the repo's server scripts
// print (tests/servers/*.sh): TW_APACHE_WEBDAV_URL/_USER/_PASSWORD,
// SSHD_HOST/_PORT/_USER/_KEY_ED25519/_ROOT, TW_S3_ENDPOINT/_PORT/_REGION/
// _ACCESS_KEY/_SECRET_KEY/_BENCH_BUCKET.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "app/services/sync_runner/core/run_allocator.h"
#include "engine/src/engine/sync_engine.h"
#include "engine/src/filter/filter_evaluator.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/scan/local_scanner.h"
#include "engine/tests/support/counting_provider.h"
#include "providers/s3/s3_provider.h"
#include "providers/sftp/sftp_provider.h"
#include "providers/webdav/webdav_provider.h"

namespace fs = std::filesystem;
using namespace tw::engine;
using namespace tw::providers;
using tw::engine::testing::CountingProvider;

namespace {

// An unset variable and an empty one are treated alike: both throw, and main's catch turns that
// into a message on stderr and exit code 1. A missing setting is thus reported by name before
// anything is scanned.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string("missing environment variable ") + name);
  return v;
}

// Binary mode hands the key file over byte for byte, its last newline included. A file that can't
// be opened throws with its path; an empty one gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A plain folder as the remote, for runs without a network in the way.
class FolderRemote final : public RemoteProvider {
 public:
  // The root is created up front because the directory iterator in list throws on a folder that
  // doesn't exist, as on a first run.
  explicit FolderRemote(fs::path root) : root_(std::move(root)) { fs::create_directories(root_); }
  // The marker goes into the one folder that list skips, so it is not reported as a synced file.
  // Each call truncates the file and writes the version anew.
  void ensureLayoutVersion(int version, std::stop_token) override {
    fs::create_directories(root_ / ".tarnwicker");
    std::ofstream(root_ / ".tarnwicker" / "format") << version << "\n";
  }
  // Paths are reported relative to root_ with forward slashes, the same form that openDownload,
  // remove and entryFor join back onto root_.
  void list(const EntryVisitor& onEntry, std::stop_token) override {
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && it->path().filename() == ".tarnwicker") {
        // Without this call the continue would skip only the folder's own entry; the iterator
        // would still descend and the format file would be listed.
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file()) continue;
      onEntry(entryFor(fs::relative(it->path(), root_).generic_string()));
    }
  }
  ProviderCapabilities capabilities() const override { return {false, ChecksumKind::none, true}; }
  std::unique_ptr<ProviderBatch> beginBatch(int) override { return nullptr; }
  // Writes a neighbouring temporary file first and renames it over the target at the end. The
  // returned entry is read back from the finished file through entryFor, so it agrees with what a
  // later list reports for an untouched file.
  RemoteEntry upload(HashingFileSource& source, const WriteBase&, std::stop_token) override {
    fs::path target = root_ / source.relPath();
    fs::create_directories(target.parent_path());
    fs::path temp = target;
    // Appends to the file name instead of adding a path component: "a/b.txt" becomes
    // "a/b.txt.part". Staying in the same folder keeps the rename within one file system.
    temp += ".part";
    {
      // The enclosing block matters: it closes and flushes the stream before the rename. Otherwise
      // bytes still in the stream's buffer could be missing when entryFor takes the size.
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      auto reader = source.openRead();
      // One buffer per transfer thread, as a real provider keeps its
      // connection's: a fresh 256 KiB block per file would be a mapping of
      // its own each time under the runner's allocator settings.
      thread_local std::vector<char> buffer(256 * 1024);
      while (std::size_t n = reader->read(buffer)) out.write(buffer.data(), static_cast<std::streamsize>(n));
    }
    // On Linux this replaces an existing target in one step, so a reader sees the old content or
    // the new, not a half-written file.
    fs::rename(temp, target);
    return entryFor(source.relPath());
  }
  // Each chunk is a view into a buffer that the next read on this thread overwrites, so onChunk
  // has to use or copy the bytes before it returns.
  void openDownload(const std::string& relPath, const ChunkSink& onChunk, std::stop_token) override {
    std::ifstream in(root_ / relPath, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + relPath);
    thread_local std::vector<char> buffer(256 * 1024);
    // A short last read sets the stream's fail state, so the gcount test is what delivers the
    // tail. A 600 KiB file gives two full 256 KiB chunks, then a failed read with 88 KiB, then one
    // with 0 that ends the loop. An empty file gives no chunk.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
      onChunk(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  // Removing a file that is already gone is no error here: fs::remove reports that by returning
  // false, without throwing.
  void remove(const std::string& relPath, const WriteBase&, std::stop_token) override { fs::remove(root_ / relPath); }
  bool isTransientError(const std::exception_ptr&) const override { return false; }

 private:
  // The last string joins size and unrounded time, so it changes even when an edit keeps the size
  // and falls into the same millisecond. A size of 12 with a tick count of 5000000 gives 5 for the
  // time and "12:5000000". Throws if the file doesn't exist.
  RemoteEntry entryFor(const std::string& relPath) const {
    fs::path file = root_ / relPath;
    auto size = static_cast<int64_t>(fs::file_size(file));
    auto ns = fs::last_write_time(file).time_since_epoch().count();
    return RemoteEntry{relPath, size, ns / 1'000'000, std::nullopt, std::to_string(size) + ":" + std::to_string(ns)};
  }
  fs::path root_;
};

struct Args {
  std::string provider = "folder";
  std::string local;
  std::string remoteDir;  // folder remote only
  std::string prefix = "bench";
  std::string direction = "push";
  std::string index;
  std::string pairing = "bench";
  // Left empty, makeProvider derives a path from the index file's.
  std::string knownHosts;
  int concurrency = 4;
  bool scanOnly = false;
  bool defaultAllocator = false;
};

// Checks only that the needed options are present. Provider and direction names are checked later,
// in makeProvider and direction.
Args parse(int argc, char** argv) {
  Args a;
  // Maps each text option to the field it fills, so a new one needs just a field and an entry
  // here. The pointers lead into a, which must stay in place while the loop runs.
  std::map<std::string, std::string*> text{{"--provider", &a.provider}, {"--local", &a.local},
                                           {"--remote-dir", &a.remoteDir}, {"--prefix", &a.prefix},
                                           {"--direction", &a.direction}, {"--index", &a.index},
                                           {"--pairing", &a.pairing}, {"--known-hosts", &a.knownHosts}};
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    if (key == "--scan-only") {
      a.scanOnly = true;
    } else if (key == "--default-allocator") {
      a.defaultAllocator = true;
    } else if (key == "--concurrency" && i + 1 < argc) {
      // The increment consumes the value, so the loop goes on with the next option. Given as the
      // last argument, the option fails the bound check and ends in the usage error; text that
      // isn't a number makes stoi throw.
      a.concurrency = std::stoi(argv[++i]);
    } else if (text.contains(key) && i + 1 < argc) {
      *text[key] = argv[++i];
    } else {
      throw std::runtime_error("usage: tw_sync_bench --provider folder|webdav|sftp|s3 --local DIR --index FILE "
                               "[--direction push|pull|twoWay] [--prefix P] [--remote-dir DIR] [--pairing ID] "
                               "[--concurrency N] [--known-hosts FILE] [--scan-only] [--default-allocator]");
    }
  }
  // A scan needs no index file because main returns before it opens one.
  if (a.local.empty() || (a.index.empty() && !a.scanOnly)) throw std::runtime_error("--local and --index are required");
  return a;
}

// Variables are read only in the chosen provider's branch, so those of the other servers may stay
// unset. The prefix applies to the three network remotes; the folder remote uses its directory as
// it is.
std::unique_ptr<RemoteProvider> makeProvider(const Args& a) {
  if (a.provider == "folder") {
    if (a.remoteDir.empty()) throw std::runtime_error("--remote-dir is required for the folder remote");
    return std::make_unique<FolderRemote>(a.remoteDir);
  }
  if (a.provider == "webdav")
    return std::make_unique<WebDavProvider>(WebDavConfig::make(env("TW_APACHE_WEBDAV_URL"),
                                                               env("TW_APACHE_WEBDAV_USER"),
                                                               env("TW_APACHE_WEBDAV_PASSWORD"), a.prefix));
  if (a.provider == "sftp") {
    // The key variable holds a path, while the config is given the key's text, hence the slurp.
    auto config = SftpConfig::make(env("SSHD_HOST"), std::stoi(env("SSHD_PORT")), env("SSHD_USER"), std::nullopt,
                                   slurp(env("SSHD_KEY_ED25519")), std::nullopt, env("SSHD_ROOT"), a.prefix);
    std::string knownHosts = a.knownHosts.empty() ? a.index + ".known_hosts" : a.knownHosts;
    return std::make_unique<SftpProvider>(config, knownHosts);
  }
  if (a.provider == "s3")
    return std::make_unique<S3Provider>(makeS3Config(env("TW_S3_ENDPOINT"), std::stoll(env("TW_S3_PORT")), false,
                                                     env("TW_S3_REGION"), env("TW_S3_ACCESS_KEY"),
                                                     env("TW_S3_SECRET_KEY"), env("TW_S3_BENCH_BUCKET"), a.prefix));
  throw std::runtime_error("unknown provider " + a.provider);
}

SyncDirection direction(const std::string& name) {
  if (name == "push") return SyncDirection::push;
  if (name == "pull") return SyncDirection::pull;
  if (name == "twoWay") return SyncDirection::twoWay;
  throw std::runtime_error("unknown direction " + name);
}

// The steady clock keeps a change of the system time out of the measurements.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The highest value since the process began, not the current use, so memory freed before the call
// still counts.
long peakRssKib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

// The two steps run one after the other with the clock restarted in between, so their sum is the
// total. Remote entries are counted and dropped, while the local scan's result stays in memory
// until the end.
int scanOnly(const Args& a, RemoteProvider& provider) {
  FilterEvaluator evaluator({});
  auto start = std::chrono::steady_clock::now();
  auto scan = scanLocalFiltered(a.local, evaluator);
  double localSeconds = secondsSince(start);
  start = std::chrono::steady_clock::now();
  int64_t listed = 0;
  provider.list([&](RemoteEntry) { ++listed; }, {});
  double listSeconds = secondsSince(start);
  std::printf("local_files=%zu remote_files=%lld local_s=%.3f list_s=%.3f seconds=%.3f peak_rss_kib=%ld\n",
              scan.entries.size(), static_cast<long long>(listed), localSeconds, listSeconds,
              localSeconds + listSeconds, peakRssKib());
  return 0;
}

}  // namespace

// Exit codes: 0 for a completed run, 1 for an exception or a run without a report, 2 for a
// completed run in which operations failed.
int main(int argc, char** argv) {
  try {
    Args a = parse(argc, argv);
    // Comes before the provider, the index and the engine are built, so their allocations already
    // fall under these settings.
    if (!a.defaultAllocator) tw::app::tuneAllocatorForSyncRuns();
    auto inner = makeProvider(a);
    // Wraps the provider by reference, so inner must outlive it; being declared first, it is
    // destroyed last.
    CountingProvider provider(*inner);
    if (a.scanOnly) return scanOnly(a, provider);

    SqliteIndexStore index(a.index);
    SyncEngine engine(index);
    PairingConfig config{a.pairing, a.local, direction(a.direction), {}, "bench"};

    // Constructing the provider and opening the index are not part of the measured time.
    auto start = std::chrono::steady_clock::now();
    double scanSeconds = 0, planSeconds = 0;
    int64_t ops = 0, failed = 0;
    // Stays empty unless the completion event arrives, which is how a run that stopped early is
    // recognised below.
    std::optional<SyncReport> report;
    bool attention = false;
    // Both times count from the same start, so plan_s includes scan_s: 1.2 and 1.5 mean 0.3 s from
    // scan to plan. The ops value is what was planned, not what succeeded.
    engine.run(config, provider, a.concurrency, [&](const SyncEvent& event) {
      if (std::holds_alternative<ScanCompleted>(event)) scanSeconds = secondsSince(start);
      if (auto* ready = std::get_if<PlanReady>(&event)) {
        planSeconds = secondsSince(start);
        ops = static_cast<int64_t>(ready->plan.ops.size());
      }
      if (std::holds_alternative<NeedsAttention>(event)) attention = true;
      if (std::holds_alternative<OpFailed>(event)) ++failed;
      if (auto* done = std::get_if<CycleCompleted>(&event)) report = done->report;
    });
    // Taken before the index is closed, so closing is not counted.
    double seconds = secondsSince(start);
    index.close();
    if (!report) {
      std::fprintf(stderr, attention ? "the run stopped at the delete guard\n" : "the run did not complete\n");
      return 1;
    }
    // The casts are there because int64_t is long on 64-bit Linux, while %lld expects long long.
    std::printf(
        "files=%lld bytes=%lld deleted=%lld failed=%lld ops=%lld seconds=%.3f scan_s=%.3f plan_s=%.3f "
        "peak_rss_kib=%ld calls_list=%lld calls_upload=%lld calls_download=%lld calls_remove=%lld status=%s\n",
        static_cast<long long>(report->filesTransferred), static_cast<long long>(report->bytesTransferred),
        static_cast<long long>(report->filesDeleted), static_cast<long long>(failed), static_cast<long long>(ops),
        seconds, scanSeconds, planSeconds, peakRssKib(), static_cast<long long>(provider.lists.load()),
        static_cast<long long>(provider.uploads.load()), static_cast<long long>(provider.downloads.load()),
        static_cast<long long>(provider.removes.load()), std::string(kSyncStatusNames.name(report->status)).c_str());
    // Details go to stderr so that stdout keeps its single line of pairs.
    for (const auto& failure : report->failures)
      std::fprintf(stderr, "failed %s: %s\n", failure.relPath.c_str(), failure.message.c_str());
    return failed ? 2 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tw_sync_bench: %s\n", e.what());
    return 1;
  }
}
