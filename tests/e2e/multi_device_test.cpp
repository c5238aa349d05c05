// Three devices, each with its own folder, index file and device name, keep
// two-way pairings on one remote folder of a real server. Seeded rounds: each
// device does a few random things to its folder, the three runs start
// together (sometimes with an edit during a device's own run), then runs go
// on one after another until a whole pass moves nothing. After each round
// every tree and the server must be equal, every content written must be
// somewhere unless a device itself let it go, no file may hold a mix or a
// cut of contents, and conflict copies come only from real concurrent
// edits. The timing of the runs varies; the invariants hold for all of it.
//
// TW_MULTI_DEVICE_SEED=N runs seed N alone (to replay a failure);
// TW_MULTI_DEVICE_SEEDS=N runs N seeds from TW_MULTI_DEVICE_FIRST_SEED (1);
// TW_MULTI_DEVICE_ROUNDS sets the rounds of each seed. Each seed prints one
// line starting "[multi-device]"; bench/soak/run reads them.

#include <gtest/gtest.h>

#include <chrono>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>

#include "engine/src/util/hash.h"
#include "engine/tests/support/folder_provider.h"
#include "engine/tests/support/test_env.h"
#include "tests/e2e/multi_device_checks.h"
#include "tests/e2e/multi_device_folder_target.h"
#include "tests/e2e/multi_device_runs.h"

namespace tw::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kCiSeeds = 3;
constexpr int kCiRounds = 3;
constexpr int kMaxQuietPasses = 6;

int envInt(const char* name, int fallback) {
  auto v = engine::testing::env(name);
  return v ? std::stoi(*v) : fallback;
}

std::vector<int> seedsToRun() {
  if (auto one = engine::testing::env("TW_MULTI_DEVICE_SEED")) return {std::stoi(*one)};
  const int first = envInt("TW_MULTI_DEVICE_FIRST_SEED", 1);
  std::vector<int> out;
  for (int i = 0; i < envInt("TW_MULTI_DEVICE_SEEDS", kCiSeeds); ++i) out.push_back(first + i);
  return out;
}

struct SeedResult {
  std::vector<Finding> findings;  // data findings stop the seed; lost runs do not
  int failedRound = 0, rounds = 0, runs = 0, refusals = 0, conflictCopies = 0, held = 0, lostRuns = 0;
  double seconds = 0;
};

// One seed: three devices on a fresh remote folder, rounds until one fails.
class Seed {
 public:
  Seed(std::string server, int seed) : server_(std::move(server)), seed_(seed), gen_(seed) {}

  // False when the server is not there (skip or fail decided already).
  bool setUp();
  SeedResult play(int rounds);
  const std::vector<std::string>& log() const { return log_; }

 private:
  RoundContext context(Touches& touches) {
    return RoundContext{seed_, round_, ledger_, touches, log_, !server_.starts_with("rclone_sftp")};
  }
  void firstFiles();
  void randomOperations(Touches& touches, std::vector<Resave>& resaves);
  std::unique_ptr<MidRunEdit> drawMidRunEdit(std::size_t& who);
  void runTogetherOnce(Touches& touches);
  void resaveAfterRuns(const std::vector<Resave>& resaves, Touches& touches);
  RunOutcome runAlone(std::size_t device, const std::string& why);
  bool settle();
  std::map<std::string, FileTree> trees(std::vector<Finding>& found);
  std::vector<Finding> playRound(FileTree& settled);
  std::vector<Finding> check(const std::map<std::string, FileTree>& all, const FileTree& before,
                             const Touches& touches);
  void count(const RunOutcome& o);

  const std::string server_;
  const int seed_;
  std::mt19937_64 gen_;
  engine::testing::TempDir dir_;
  std::unique_ptr<RemoteTarget> target_;
  std::vector<Device> devices_;
  Ledger ledger_;
  std::vector<std::string> log_;
  int round_ = 0;
  SeedResult result_;
};

bool Seed::setUp() {
  std::string missing;
  if (server_ == "locked_folder")
    target_ = std::make_unique<LockedFolderTarget>(dir_.path() / "server");
  else
    target_ = makeTarget(server_, "multidevice" + std::to_string(seed_), dir_.path(), &missing);
  if (!target_) {
    engine::testing::skipOrFail(server_ + ": " + missing + " unset", server_ + " not started (" + missing + " unset)");
    return false;
  }
  const std::vector<std::pair<std::string, std::string>> names = {
      {"desk", "Desk"}, {"laptop", "Ana's laptop"}, {"phone", "phone \xC3\xBC"}};
  for (const auto& [key, name] : names) {
    Device d{name, key, dir_.path() / key, dir_.path() / (key + "-scratch"), nullptr};
    fs::create_directories(d.root);
    fs::create_directories(d.scratch);
    d.store = std::make_unique<engine::SqliteIndexStore>(engine::pathToUtf8(dir_.path() / (key + "-index.db")));
    devices_.push_back(std::move(d));
  }
  return true;
}

void Seed::count(const RunOutcome& o) {
  ++result_.runs;
  result_.held += o.held;
  result_.conflictCopies += o.conflicts;
  for (const auto& f : o.failures)
    if (f.message.find("changed on the server") != std::string::npos) ++result_.refusals;
}

// The desk's first files, fetched by the other two.
void Seed::firstFiles() {
  Touches touches;
  auto ctx = context(touches);
  const std::vector<std::string> paths = {"n0.txt",   "n1.txt",   "m0.bin", "a/n0.txt", "a/n1.txt", "a/c/n2.txt",
                                          "b/n3.txt", "b/n4.txt", "b/m1",   "d/n0.txt", "d/n2.txt", "n3.txt"};
  for (std::size_t i = 0; i < paths.size(); ++i)
    createFile(devices_[0], paths[i], i % 4 == 0 ? 60000 + gen_() % 200000 : 40 + gen_() % 2000, ctx, "create");
}

void Seed::randomOperations(Touches& touches, std::vector<Resave>& resaves) {
  auto ctx = context(touches);
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const int ops = 1 + static_cast<int>(gen_() % 4);
    for (int k = 0; k < ops; ++k)
      if (auto resave = randomOperation(devices_[i], i, gen_, ctx)) resaves.push_back(*resave);
  }
}

// Every other round one device edits a file while its own run goes on, at
// an event drawn here: right after the scan, at the plan, or during the
// transfers.
std::unique_ptr<MidRunEdit> Seed::drawMidRunEdit(std::size_t& who) {
  if (gen_() % 2) return nullptr;
  who = gen_() % devices_.size();
  const LocalTree tree = readTree(devices_[who].root);
  if (tree.files.empty()) return nullptr;
  auto it = std::next(tree.files.begin(), static_cast<long>(gen_() % tree.files.size()));
  const std::size_t size = gen_() % 2 ? it->second.size() : 40 + gen_() % 5000;
  const int atEvent = 1 + static_cast<int>(gen_() % 10);
  return std::make_unique<MidRunEdit>(devices_[who], it->first, size, atEvent, seed_, round_);
}

void Seed::runTogetherOnce(Touches& touches) {
  std::size_t who = 0;
  auto edit = drawMidRunEdit(who);
  std::vector<MidRunEdit*> edits(devices_.size(), nullptr);
  if (edit) edits[who] = edit.get();
  const auto outcomes = runTogether(devices_, *target_, edits);
  for (const auto& o : outcomes) {
    count(o);
    log_.push_back("r" + std::to_string(round_) + " together " + o.describe());
    if (o.lost()) {
      ++result_.lostRuns;
      result_.findings.push_back({"round " + std::to_string(round_) + " run lost", o.describe()});
    }
  }
  if (!edit) return;
  auto ctx = context(touches);
  edit->record(ledger_, round_);
  edit->report(ctx);
}

RunOutcome Seed::runAlone(std::size_t device, const std::string& why) {
  auto provider = target_->provider();
  RunOutcome o = runDevice(devices_[device], *provider);
  count(o);
  log_.push_back("r" + std::to_string(round_) + " " + why + " " + o.describe());
  return o;
}

// A device saves a file, another fetches it, and the first saves it again
// at the same size, all within about a second of the server's clock: a
// server that keeps whole seconds shows both versions alike.
void Seed::resaveAfterRuns(const std::vector<Resave>& resaves, Touches& touches) {
  for (const auto& r : resaves) {
    const std::size_t other = (r.device + 1 + gen_() % (devices_.size() - 1)) % devices_.size();
    auto ctx = context(touches);
    saveSameSize(devices_[r.device], r.path, ctx, "save same size");
    runAlone(r.device, "resave: save");
    runAlone(other, "resave: fetch");
    saveSameSize(devices_[r.device], r.path, ctx, "save same size again");
    runAlone(r.device, "resave: save again");
  }
}

// Runs one device after another until a whole pass moves nothing.
bool Seed::settle() {
  for (int pass = 0; pass < kMaxQuietPasses; ++pass) {
    bool quiet = true;
    for (std::size_t i = 0; i < devices_.size(); ++i)
      quiet = runAlone(i, "settle " + std::to_string(pass)).quiet() && quiet;
    if (quiet) return true;
  }
  return false;
}

// Every tree; a file the server lists but will not give is a finding.
std::map<std::string, FileTree> Seed::trees(std::vector<Finding>& found) {
  std::map<std::string, FileTree> out;
  for (const auto& d : devices_) out[d.key] = readTree(d.root).files;
  auto provider = target_->provider();
  std::vector<std::string> paths;
  provider->list([&](engine::RemoteEntry e) { paths.push_back(e.relPath); }, {});
  for (const auto& p : paths) {
    try {
      out["server"][p] = download(*provider, p);
    } catch (const std::exception& e) {
      found.push_back({"unreadable", "the server lists " + p + " but its download fails: " + e.what()});
    }
  }
  return out;
}

std::vector<Finding> Seed::check(const std::map<std::string, FileTree>& all, const FileTree& before,
                                 const Touches& touches) {
  std::vector<Finding> out;
  for (auto&& found : {treesDiffer(all, ledger_), mixedOrCut(all, ledger_), lostContents(all, ledger_),
                       unboundedConflicts(before, all.at("server"), touches)})
    out.insert(out.end(), found.begin(), found.end());
  for (const auto& d : devices_)
    for (const auto& t : leftoverTemporaries(d.root)) out.push_back({"leftover temporary", d.key + " " + t});
  return out;
}

// One round: its operations, its runs, then the checks once it settled.
// Answers the findings; `settled` becomes the server's tree when there are none.
std::vector<Finding> Seed::playRound(FileTree& settled) {
  Touches touches;
  std::vector<Resave> resaves;
  if (round_ == 0) {
    firstFiles();
  } else {
    randomOperations(touches, resaves);
    runTogetherOnce(touches);
    resaveAfterRuns(resaves, touches);
  }
  std::vector<Finding> found;
  if (!settle())
    found.push_back(
        {"not settled", "a whole pass still moved or failed after " + std::to_string(kMaxQuietPasses) + " passes"});
  const auto all = trees(found);
  auto checked = check(all, settled, touches);
  found.insert(found.end(), checked.begin(), checked.end());
  if (found.empty()) settled = all.at("server");
  return found;
}

SeedResult Seed::play(int rounds) {
  FileTree settled;
  for (round_ = 0; round_ <= rounds; ++round_) {
    std::vector<Finding> found;
    try {
      found = playRound(settled);
    } catch (const std::exception& e) {
      found.push_back({"step threw", e.what()});
    }
    result_.rounds = round_;
    if (found.empty()) continue;
    for (auto& f : found) f.invariant = "round " + std::to_string(round_) + " " + f.invariant;
    result_.failedRound = round_;
    result_.findings.insert(result_.findings.begin(), found.begin(), found.end());
    return result_;
  }
  return result_;
}

std::string summaryLine(const std::string& server, int seed, const SeedResult& r) {
  std::ostringstream out;
  out << "[multi-device] " << server << " seed " << seed << ": " << (r.findings.empty() ? "passed" : "FAILED");
  out << " rounds=" << r.rounds << " runs=" << r.runs << " refused=" << r.refusals << " conflicts=" << r.conflictCopies
      << " held=" << r.held << " lost_runs=" << r.lostRuns << " seconds=" << std::fixed << std::setprecision(1)
      << r.seconds;
  if (!r.findings.empty()) {
    std::string first = r.findings.front().invariant + ": " + r.findings.front().detail;
    if (first.size() > 400) first = first.substr(0, 400) + "...";
    out << " | " << first;
  }
  return out.str();
}

class MultiDevice : public ::testing::TestWithParam<std::string> {};

TEST_P(MultiDevice, SeededRoundsOfThreeDevicesLoseAndMixNothing) {
  const int rounds = envInt("TW_MULTI_DEVICE_ROUNDS", kCiRounds);
  for (int seed : seedsToRun()) {
    Seed s(GetParam(), seed);
    if (!s.setUp()) return;
    const auto begin = std::chrono::steady_clock::now();
    SeedResult r = s.play(rounds);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::cout << summaryLine(GetParam(), seed, r) << std::endl;
    if (r.findings.empty()) continue;
    std::ostringstream report;
    report << "seed " << seed << " on " << GetParam() << " failed (replay: TW_MULTI_DEVICE_SEED=" << seed
           << " --gtest_filter='*/" << GetParam() << "')\n";
    for (const auto& f : r.findings) report << "  " << f.invariant << ": " << f.detail << "\n";
    report << "operations and runs:\n";
    for (const auto& line : s.log()) report << "  " << line << "\n";
    ADD_FAILURE() << report.str();
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, MultiDevice,
                         ::testing::Values("locked_folder", "apache_webdav", "rclone_webdav", "sshd", "rclone_sftp",
                                           "s3rver"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::e2e
