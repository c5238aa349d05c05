// Three devices, each with its own folder, index file and device name, keep
// two-way pairings on one remote folder of a real server. Seeded rounds: each
// device does a few random things to its folder, the three runs start
// together (sometimes with an edit during a device's own run), then runs go
// on one after another until a whole pass moves nothing. After each round
// every tree and the server must be equal, every content written must be
// somewhere unless a device itself let it go, no file may hold a mix or a
// cut of contents, and conflict copies come only from real concurrent
// edits. No file may go missing that no device deleted, a deletion sticks,
// no plan deletes what no device deleted, and a plan the delete guard holds
// is approved only when each of its deletions is one a device made. In some rounds one device's run is a child
// process killed (SIGKILL) at a drawn moment of its transfers; in some the
// server (one of the test's own) is stopped and started again while the runs
// go on. The timing of the runs varies; the invariants hold for all of it.
//
// TW_MULTI_DEVICE_SEED=N runs seed N alone; TW_MULTI_DEVICE_SEEDS=N runs N
// seeds from TW_MULTI_DEVICE_FIRST_SEED (drawn at random when unset, and
// printed); TW_MULTI_DEVICE_ROUNDS sets the rounds of each seed;
// TW_MULTI_DEVICE_KILLS=0 and TW_MULTI_DEVICE_RESTARTS=0 leave those rounds
// out. A failing seed writes its operations to a file
// (TW_MULTI_DEVICE_OPS_DIR, or the working folder);
// TW_MULTI_DEVICE_REPLAY=<file> plays them again. Each seed prints one line
// starting "[multi-device]"; bench/soak/run reads them.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>

#include "engine/src/util/hash.h"
#include "engine/src/util/paths.h"
#include "engine/tests/support/folder_provider.h"
#include "engine/tests/support/test_env.h"
#include "tests/e2e/multi_device_checks.h"
#include "tests/e2e/multi_device_folder_target.h"
#include "tests/e2e/multi_device_runs.h"
#include "tests/e2e/multi_device_script.h"
#include "tests/e2e/multi_device_server.h"
#include "tests/servers/fault_front/fault_front.h"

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

// The seeds of this run: one named, or a few from a first seed that differs
// from run to run. Printed before the first round, given or drawn, so that
// the log of a run that failed, hung or crashed names what to play again.
std::vector<int> seedsToRun(const std::string& server) {
  if (auto one = engine::testing::env("TW_MULTI_DEVICE_SEED")) return {std::stoi(*one)};
  const auto fixed = engine::testing::env("TW_MULTI_DEVICE_FIRST_SEED");
  const int first = fixed ? std::stoi(*fixed) : static_cast<int>(std::random_device{}() % 1000000);
  const int count = envInt("TW_MULTI_DEVICE_SEEDS", kCiSeeds);
  std::cout << "[multi-device] " << server << " first seed " << first << " (" << (fixed ? "given" : "drawn")
            << "; TW_MULTI_DEVICE_FIRST_SEED=" << first << " TW_MULTI_DEVICE_SEEDS=" << count
            << " TW_MULTI_DEVICE_ROUNDS=" << envInt("TW_MULTI_DEVICE_ROUNDS", kCiRounds)
            << " TW_MULTI_DEVICE_KILLS=" << envInt("TW_MULTI_DEVICE_KILLS", 1)
            << " TW_MULTI_DEVICE_RESTARTS=" << envInt("TW_MULTI_DEVICE_RESTARTS", 1) << " repeats it)" << std::endl;
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(first + i);
  return out;
}

struct SeedResult {
  std::vector<Finding> findings;  // data findings stop the seed; lost runs do not
  int failedRound = 0, rounds = 0, runs = 0, refusals = 0, conflictCopies = 0, held = 0, lostRuns = 0;
  int kills = 0, restarts = 0, losses = 0;
  double seconds = 0;
};

// What disturbs a round's runs started together.
enum class Fate { none, kill, restart, lose };

// One seed: three devices on a fresh remote folder, rounds until one fails.
class Seed {
 public:
  // `server` restarts the server in restart rounds (none: no such rounds);
  // `script`, when replaying, stands in for every draw.
  Seed(std::string kind, int seed, OwnServer* server, Script script)
      : kind_(std::move(kind)), seed_(seed), gen_(seed), server_(server), script_(std::move(script)) {}

  // False when the server is not there (skip or fail decided already).
  bool setUp();
  SeedResult play(int rounds);
  const std::vector<std::string>& log() const { return log_; }
  const Script& script() const { return script_; }

 private:
  // What a round's operations noted, for its checks.
  struct Round {
    Touches touches;
    Removals removals;
    std::set<std::string> placed;
  };
  RoundContext context(Round& r) {
    return RoundContext{seed_, round_, ledger_, r.touches, r.removals, r.placed, log_,
                        !kind_.starts_with("rclone_sftp"), !kind_.starts_with("nginx")};
  }
  void firstFiles(Round& r);
  void randomOperations(Round& r, std::vector<Resave>& resaves);
  Fate drawFate(std::optional<KillDraw>& kill, std::optional<RestartDraw>& restart,
                std::vector<testing::FaultRule>& losses);
  std::unique_ptr<MidRunEdit> drawMidRunEdit(std::size_t& who, const std::optional<KillDraw>& kill);
  void runTogetherOnce(Round& r);
  void noteCreatesTogether(const std::vector<RunOutcome>& outcomes);
  void resaveAfterRuns(const std::vector<Resave>& resaves, Round& r);
  RunOutcome runAlone(std::size_t device, const std::string& why, const Removals& removals);
  bool settle(const Removals& removals, std::string& lastPass);
  std::map<std::string, FileTree> trees(std::vector<Finding>& found);
  std::vector<Finding> playRound(FileTree& settled);
  std::vector<Finding> check(const std::map<std::string, FileTree>& all, const FileTree& before, const Round& r);
  void noteHiddenOnServer();
  void count(const RunOutcome& o);

  const std::string kind_;
  const int seed_;
  std::mt19937_64 gen_;
  OwnServer* server_;
  Script script_;
  engine::testing::TempDir dir_;
  std::unique_ptr<RemoteTarget> target_;
  std::vector<Device> devices_;
  Ledger ledger_;
  std::vector<std::string> log_;
  std::vector<Finding> unasked_;  // held plans not approved, this round
  FileTree serverTree_;           // as last listed
  std::set<std::string> serversToLose_;  // see noteCreatesTogether
  int round_ = 0;
  SeedResult result_;
};

bool Seed::setUp() {
  std::string missing;
  if (kind_ == "locked_folder")
    target_ = std::make_unique<LockedFolderTarget>(dir_.path() / "server");
  else
    target_ = makeTarget(kind_, "multidevice" + std::to_string(seed_), dir_.path(), &missing);
  if (!target_) {
    engine::testing::skipOrFail(kind_ + ": " + missing + " unset", kind_ + " not started (" + missing + " unset)");
    return false;
  }
  const std::vector<std::pair<std::string, std::string>> names = {
      {"desk", "Desk"}, {"laptop", "Ana's laptop"}, {"phone", "phone \xC3\xBC"}};
  for (const auto& [key, name] : names) {
    Device d{name, key, dir_.path() / key, dir_.path() / (key + "-scratch"), dir_.path() / (key + "-index.db"),
             nullptr};
    fs::create_directories(d.root);
    fs::create_directories(d.scratch);
    d.store = std::make_unique<engine::SqliteIndexStore>(engine::pathToUtf8(d.index));
    devices_.push_back(std::move(d));
  }
  return true;
}

void Seed::count(const RunOutcome& o) {
  ++result_.runs;
  result_.held += o.held;
  for (const auto& u : o.unasked)
    unasked_.push_back({"unasked deletion", o.device + " planned " + u + ", which no device deleted" +
                                                (o.unaskedHeld ? "; held by the delete guard, not approved"
                                                               : "; the run went ahead")});
  result_.conflictCopies += o.conflicts;
  for (const auto& f : o.failures)
    if (f.message.find("changed on the server") != std::string::npos) ++result_.refusals;
}

// The desk's first files, fetched by the other two.
void Seed::firstFiles(Round& r) {
  auto ctx = context(r);
  if (script_.replaying()) {
    for (const auto& f : script_.records(0, "op")) perform(devices_[0], 0, Operation::fromFields({f.begin() + 1, f.end()}), ctx);
    return;
  }
  const std::vector<std::string> paths = {"n0.txt",   "n1.txt",   "m0.bin", "a/n0.txt", "a/n1.txt", "a/c/n2.txt",
                                          "b/n3.txt", "b/n4.txt", "b/m1",   "d/n0.txt", "d/n2.txt", "n3.txt"};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const Operation op{"create", paths[i], "", i % 4 == 0 ? 60000 + gen_() % 200000 : 40 + gen_() % 2000, 0};
    auto fields = op.fields();
    fields.insert(fields.begin(), "0");
    script_.add(0, "op", fields);
    perform(devices_[0], 0, op, ctx);
  }
}

void Seed::randomOperations(Round& r, std::vector<Resave>& resaves) {
  auto ctx = context(r);
  auto doIt = [&](std::size_t i, const Operation& op) {
    if (auto resave = perform(devices_[i], i, op, ctx)) resaves.push_back(*resave);
  };
  if (script_.replaying()) {
    for (const auto& f : script_.records(round_, "op"))
      doIt(std::stoul(f.front()), Operation::fromFields({f.begin() + 1, f.end()}));
    return;
  }
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const int ops = 1 + static_cast<int>(gen_() % 4);
    for (int k = 0; k < ops; ++k) {
      const Operation op = drawOperation(devices_[i], gen_, ctx);
      auto fields = op.fields();
      fields.insert(fields.begin(), std::to_string(i));
      script_.add(round_, "op", fields);
      doIt(i, op);
    }
  }
}

namespace {

// A write step whose answer a front loses (the step took effect) or whose
// request it never passes on, for a rule's record and its line in the log.
testing::FaultRule lossRule(const std::string& method, bool answerLost, int skip) {
  return testing::FaultRule{.method = method,
                            .fault = answerLost ? testing::Fault::dropAnswer : testing::Fault::dropRequest,
                            .times = 1,
                            .skip = skip};
}

}  // namespace

// A third of the rounds kill a device's run, a third restart the server
// (where the test has one of its own); drawn from a generator of the round's
// own, so that turning either off leaves the operations alike. With
// TW_MULTI_DEVICE_LOSSES, every other round sends the runs' requests through
// a front that loses one or two write steps' answers or requests, on servers
// reached over HTTP.
Fate Seed::drawFate(std::optional<KillDraw>& kill, std::optional<RestartDraw>& restart,
                    std::vector<testing::FaultRule>& losses) {
  auto restartNow = [this] { server_->restart(); };
  if (script_.replaying()) {
    for (const auto& f : script_.records(round_, "kill"))
      kill = KillDraw{std::stoul(f[0]), std::stoi(f[1]), std::stoi(f[2])};
    for (const auto& f : script_.records(round_, "restart")) {
      if (!server_) throw std::runtime_error("the replay restarts a server the test has none of");
      restart = RestartDraw{std::stoi(f[0]), restartNow};
    }
    for (const auto& f : script_.records(round_, "lose")) losses.push_back(lossRule(f[0], f[1] == "answer", std::stoi(f[2])));
    return kill ? Fate::kill : restart ? Fate::restart : losses.empty() ? Fate::none : Fate::lose;
  }
  std::mt19937_64 fate(static_cast<uint64_t>(seed_) * 1000003u + static_cast<uint64_t>(round_));
  const auto roll = fate() % 3;
  const bool killsOn = envInt("TW_MULTI_DEVICE_KILLS", 1) != 0, restartsOn = server_ && envInt("TW_MULTI_DEVICE_RESTARTS", 1);
  const bool quiet = roll == 0 || (roll == 1 && !killsOn) || (roll == 2 && !restartsOn);
  if (quiet && envInt("TW_MULTI_DEVICE_LOSSES", 0) && !target_->httpOrigin().empty()) {
    static const std::vector<std::string> webdavSteps{"PUT", "MOVE", "DELETE", "LOCK", "UNLOCK", "MKCOL"};
    static const std::vector<std::string> s3Steps{"PUT", "DELETE", "POST"};
    const auto& steps = kind_.starts_with("s3") ? s3Steps : webdavSteps;
    const int count = 1 + static_cast<int>(fate() % 2);
    for (int i = 0; i < count; ++i) {
      const std::string method = steps[fate() % steps.size()];
      const bool answerLost = fate() % 3 != 0;
      const int skip = static_cast<int>(fate() % 16);
      losses.push_back(lossRule(method, answerLost, skip));
      script_.add(round_, "lose", {method, answerLost ? "answer" : "request", std::to_string(skip)});
    }
    return Fate::lose;
  }
  if (roll == 1 && envInt("TW_MULTI_DEVICE_KILLS", 1)) {
    kill = KillDraw{fate() % devices_.size(), static_cast<int>(fate() % 1000), static_cast<int>(fate() % 20000)};
    script_.add(round_, "kill", {std::to_string(kill->device), std::to_string(kill->eventPermille),
                                 std::to_string(kill->delayMicros)});
    return Fate::kill;
  }
  if (roll == 2 && server_ && envInt("TW_MULTI_DEVICE_RESTARTS", 1)) {
    // Half of them while the runs are at their start, the others later: in
    // their transfers, or after them.
    const int delay = fate() % 2 ? static_cast<int>(fate() % 200) : 200 + static_cast<int>(fate() % 1300);
    restart = RestartDraw{delay, restartNow};
    script_.add(round_, "restart", {std::to_string(delay)});
    return Fate::restart;
  }
  return Fate::none;
}

// Every other round one device edits a file while its own run goes on, at
// an event drawn here: right after the scan, at the plan, or during the
// transfers. Not the device whose run is killed: its process is another.
std::unique_ptr<MidRunEdit> Seed::drawMidRunEdit(std::size_t& who, const std::optional<KillDraw>& kill) {
  std::string path;
  std::size_t size = 0;
  int atEvent = 0;
  if (script_.replaying()) {
    const auto edits = script_.records(round_, "midrun");
    if (edits.empty()) return nullptr;
    const auto& f = edits.front();
    who = std::stoul(f[0]);
    path = f[1];
    size = std::stoull(f[2]);
    atEvent = std::stoi(f[3]);
  } else {
    if (gen_() % 2) return nullptr;
    who = gen_() % devices_.size();
    const LocalTree tree = readTree(devices_[who].root);
    if (tree.files.empty() || (kill && kill->device == who)) return nullptr;
    auto it = std::next(tree.files.begin(), static_cast<long>(gen_() % tree.files.size()));
    path = it->first;
    size = gen_() % 2 ? it->second.size() : 40 + gen_() % 5000;
    if (size == it->second.size() && kind_.starts_with("nginx")) ++size;  // see RoundContext::sameLengthSeen
    atEvent = 1 + static_cast<int>(gen_() % 10);
    script_.add(round_, "midrun", {std::to_string(who), path, std::to_string(size), std::to_string(atEvent)});
  }
  return std::make_unique<MidRunEdit>(devices_[who], path, size, atEvent, seed_, round_);
}

void Seed::runTogetherOnce(Round& r) {
  std::optional<KillDraw> kill;
  std::optional<RestartDraw> restart;
  std::vector<testing::FaultRule> losses;
  const Fate fate = drawFate(kill, restart, losses);
  std::size_t who = 0;
  auto edit = drawMidRunEdit(who, kill);
  std::vector<MidRunEdit*> edits(devices_.size(), nullptr);
  if (edit) edits[who] = edit.get();
  const std::string round = "r" + std::to_string(round_);
  if (kill) log_.push_back(round + " kill " + devices_[kill->device].key + "'s run at " +
                           std::to_string(kill->eventPermille) + " per mille of its operation events + " +
                           std::to_string(kill->delayMicros) + " us");
  if (restart) log_.push_back(round + " restart the server " + std::to_string(restart->delayMillis) +
                              " ms after the runs begin");
  std::optional<testing::FaultFront> front;
  if (fate == Fate::lose) {
    front.emplace(target_->httpOrigin());
    front->set(losses);
    for (const auto& l : losses)
      log_.push_back(round + " lose the " + (l.fault == testing::Fault::dropAnswer ? "answer to" : "request of") +
                     " the " + l.method + " after the next " + std::to_string(l.skip));
  }
  const auto outcomes =
      runTogether(devices_, *target_, kind_, edits, r.removals, kill, restart, front ? front->origin() : "");
  if (front) {
    log_.push_back(round + " " + std::to_string(front->hits()) + " of " + std::to_string(losses.size()) +
                   " losses met");
    front.reset();
  }
  result_.kills += fate == Fate::kill;
  result_.restarts += fate == Fate::restart;
  result_.losses += fate == Fate::lose;
  for (const auto& o : outcomes) {
    count(o);
    log_.push_back(round + " together " + o.describe());
    if (o.lost()) {
      ++result_.lostRuns;
      // A run that met the server down has nothing to answer for.
      if (fate != Fate::restart)
        result_.findings.push_back({"round " + std::to_string(round_) + " run lost", o.describe()});
    }
  }
  if (kind_.starts_with("apache") || kind_.starts_with("nginx")) noteCreatesTogether(outcomes);
  if (!edit) return;
  auto ctx = context(r);
  edit->record(ledger_, round_);
  edit->report(ctx);
}

// Two devices whose runs started together both uploaded one name that the
// server did not hold, and both counted it stored: Apache checks a guarded
// PUT's or a MOVE's "nothing there" before it writes, and nginx a MOVE's,
// so one version can land over the other with both answered as created
// (the README says so). Which one the server kept is its own choice; the
// contents are noted and "lost" leaves them out. Any other loss still counts.
void Seed::noteCreatesTogether(const std::vector<RunOutcome>& outcomes) {
  std::map<std::string, std::vector<const Device*>> uploaders;
  for (const auto& o : outcomes) {
    const auto device = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.key == o.device; });
    if (device == devices_.end() || !o.thrown.empty() || o.child) continue;
    std::set<std::string> failed;
    for (const auto& f : o.failures) failed.insert(f.relPath);
    for (const auto& op : o.ops) {
      if (!op.starts_with("upload:")) continue;
      const std::string path = op.substr(7);
      if (!serverTree_.count(path) && !failed.count(path)) uploaders[path].push_back(&*device);
    }
  }
  for (const auto& [path, devices] : uploaders) {
    if (devices.size() < 2) continue;
    std::string line = "r" + std::to_string(round_) + " created together, the server's to keep either: " + path;
    for (const Device* d : devices) {
      std::ifstream in(d->root / engine::pathFromUtf8(path), std::ios::binary);
      const std::string content{std::istreambuf_iterator<char>(in), {}};
      if (auto tag = ledger_.tagOf(content)) {
        serversToLose_.insert(*tag);
        line += " " + d->key + ":" + *tag;
      }
    }
    log_.push_back(line);
  }
}

RunOutcome Seed::runAlone(std::size_t device, const std::string& why, const Removals& removals) {
  auto provider = target_->providerFor(devices_[device].appFolder());
  RunOutcome o = runDevice(devices_[device], *provider, removals);
  count(o);
  log_.push_back("r" + std::to_string(round_) + " " + why + " " + o.describe());
  return o;
}

// A device saves a file, another fetches it, and the first saves it again
// at the same size, all within about a second of the server's clock: a
// server that keeps whole seconds shows both versions alike.
void Seed::resaveAfterRuns(const std::vector<Resave>& resaves, Round& r) {
  const auto replayed = script_.records(round_, "resave");
  for (std::size_t k = 0; k < resaves.size(); ++k) {
    const auto& save = resaves[k];
    std::size_t other = 0;
    if (script_.replaying()) {
      if (k >= replayed.size()) break;
      other = std::stoul(replayed[k][0]);
    } else {
      other = (save.device + 1 + gen_() % (devices_.size() - 1)) % devices_.size();
      script_.add(round_, "resave", {std::to_string(other)});
    }
    auto ctx = context(r);
    saveSameSize(devices_[save.device], save.path, ctx, "save same size");
    runAlone(save.device, "resave: save", r.removals);
    runAlone(other, "resave: fetch", r.removals);
    saveSameSize(devices_[save.device], save.path, ctx, "save same size again");
    runAlone(save.device, "resave: save again", r.removals);
  }
}

// Runs one device after another until a whole pass moves nothing;
// `lastPass` tells what the last pass still did.
bool Seed::settle(const Removals& removals, std::string& lastPass) {
  for (int pass = 0; pass < kMaxQuietPasses; ++pass) {
    bool quiet = true;
    lastPass.clear();
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      const RunOutcome o = runAlone(i, "settle " + std::to_string(pass), removals);
      if (!o.quiet()) lastPass += (lastPass.empty() ? "" : " | ") + o.describe();
      quiet = o.quiet() && quiet;
    }
    if (quiet) return true;
  }
  return false;
}

// Every tree; a file the server lists but will not give is a finding.
std::map<std::string, FileTree> Seed::trees(std::vector<Finding>& found) {
  std::map<std::string, FileTree> out;
  for (const auto& d : devices_) out[d.key] = readTree(d.root).files;
  out["server"];
  auto provider = target_->provider();
  std::vector<std::string> paths;
  provider->list(
      [&](engine::RemoteEntry e) {
        // What the engine takes for its own temporaries (a killed upload's)
        // it leaves alone, and so do the checks.
        if (e.relPath.ends_with(engine::IgnoreRules::kTempSuffix) || engine::IgnoreRules::underMetadataDir(e.relPath))
          log_.push_back("r" + std::to_string(round_) + " left on the server: " + e.relPath);
        else
          paths.push_back(e.relPath);
      },
      {});
  for (const auto& p : paths) {
    try {
      out["server"][p] = download(*provider, p);
    } catch (const std::exception& e) {
      found.push_back({"unreadable", "the server lists " + p + " but its download fails: " + e.what()});
    }
  }
  return out;
}

// For the reading of a failure: what lies in the server's folder that its
// listing does not show (aside copies, temporaries, the engine's own folder).
void Seed::noteHiddenOnServer() {
  auto folder = target_->serverFolder();
  if (!folder || !fs::is_directory(*folder)) return;
  std::set<std::string> shown;
  for (const auto& [path, content] : serverTree_) shown.insert(path);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(*folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string rel = engine::pathToUtf8(fs::relative(it->path(), *folder));
    if (shown.count(rel) || rel == ".tarnwicker/format") continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    log_.push_back("r" + std::to_string(round_) + " on the server's disk, not listed: " + rel + " " +
                   describeContent(ledger_, content));
  }
}

std::vector<Finding> Seed::check(const std::map<std::string, FileTree>& all, const FileTree& before,
                                 const Round& r) {
  std::vector<Finding> out;
  for (auto&& found : {treesDiffer(all, ledger_), mixedOrCut(all, ledger_), lostContents(all, ledger_, serversToLose_),
                       missingFiles(all, before, r.placed, r.removals, r.touches, ledger_),
                       deletionsUndone(all, r.removals, r.placed, r.touches, ledger_),
                       unboundedConflicts(before, all.at("server"), r.touches, ledger_)})
    out.insert(out.end(), found.begin(), found.end());
  for (const auto& d : devices_)
    for (const auto& t : leftoverTemporaries(d.root)) out.push_back({"leftover temporary", d.key + " " + t});
  return out;
}

// One round: its operations, its runs, then the checks once it settled.
// Answers the findings; `settled` becomes the server's tree when there are none.
std::vector<Finding> Seed::playRound(FileTree& settled) {
  Round r;
  std::vector<Resave> resaves;
  unasked_.clear();
  if (round_ == 0) {
    firstFiles(r);
  } else {
    randomOperations(r, resaves);
    runTogetherOnce(r);
    resaveAfterRuns(resaves, r);
  }
  std::vector<Finding> found;
  std::string lastPass;
  if (!settle(r.removals, lastPass))
    found.push_back({"not settled", "a whole pass still moved or failed after " + std::to_string(kMaxQuietPasses) +
                                        " passes; the last: " + lastPass});
  found.insert(found.end(), unasked_.begin(), unasked_.end());
  const auto all = trees(found);
  serverTree_ = all.at("server");
  auto checked = check(all, settled, r);
  found.insert(found.end(), checked.begin(), checked.end());
  if (!found.empty()) {
    noteHiddenOnServer();
    return found;
  }
  settled = all.at("server");
  std::set<std::string> present;
  for (const auto& [name, tree] : all)
    for (const auto& [path, content] : tree)
      if (auto tag = ledger_.tagOf(content)) present.insert(*tag);
  ledger_.markGone(present, round_);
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
      << " held=" << r.held << " lost_runs=" << r.lostRuns << " kills=" << r.kills << " restarts=" << r.restarts
      << " losses=" << r.losses
      << " seconds=" << std::fixed << std::setprecision(1)
      << r.seconds;
  if (!r.findings.empty()) {
    std::string first = r.findings.front().invariant + ": " + r.findings.front().detail;
    if (first.size() > 400) first = first.substr(0, 400) + "...";
    out << " | " << first;
  }
  return out.str();
}

// Where a failing seed's operations go.
fs::path opsFile(const std::string& server, int seed) {
  const fs::path dir = engine::testing::env("TW_MULTI_DEVICE_OPS_DIR").value_or(fs::current_path().string());
  fs::create_directories(dir);
  return fs::absolute(dir / ("multi-device-" + server + "-seed" + std::to_string(seed) + ".ops"));
}

class MultiDevice : public ::testing::TestWithParam<std::string> {};

TEST_P(MultiDevice, SeededRoundsOfThreeDevicesLoseAndMixNothing) {
  const std::string kind = GetParam();
  std::optional<Script> replay;
  if (auto file = engine::testing::env("TW_MULTI_DEVICE_REPLAY")) {
    replay = Script::load(*file);
    if (replay->server() != kind) GTEST_SKIP() << "the replay is of " << replay->server();
  }
  // A server of the test's own: its restarts touch no other test.
  engine::testing::TempDir serverState;
  std::unique_ptr<OwnServer> server;
  if (kind != "locked_folder") {
    if (!serverExpected(kind)) GTEST_SKIP() << kind << " not started (run with the test servers)";
    server = std::make_unique<OwnServer>(kind, serverState.path());
  }
  const int rounds = replay ? replay->rounds() : envInt("TW_MULTI_DEVICE_ROUNDS", kCiRounds);
  for (int seed : replay ? std::vector<int>{replay->seed()} : seedsToRun(kind)) {
    Seed s(kind, seed, server.get(), replay.value_or(Script{}));
    if (!s.setUp()) return;
    const auto begin = std::chrono::steady_clock::now();
    SeedResult r = s.play(rounds);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::cout << summaryLine(kind, seed, r) << std::endl;
    if (r.findings.empty()) continue;
    std::ostringstream report;
    report << "seed " << seed << " on " << kind << " failed (the same seed: TW_MULTI_DEVICE_SEED=" << seed
           << " TW_MULTI_DEVICE_ROUNDS=" << rounds << " TW_MULTI_DEVICE_KILLS=" << envInt("TW_MULTI_DEVICE_KILLS", 1)
           << " TW_MULTI_DEVICE_RESTARTS=" << envInt("TW_MULTI_DEVICE_RESTARTS", 1) << " --gtest_filter='*/" << kind
           << "')\n";
    if (!replay) {
      const fs::path ops = opsFile(kind, seed);
      s.script().save(ops, kind, seed, rounds);
      report << "its operations: TW_MULTI_DEVICE_REPLAY=" << ops.string() << " plays them again\n";
    }
    for (const auto& f : r.findings) report << "  " << f.invariant << ": " << f.detail << "\n";
    report << "operations and runs:\n";
    for (const auto& line : s.log()) report << "  " << line << "\n";
    ADD_FAILURE() << report.str();
  }
}

// The run of a device killed by the test: this binary started again.
TEST(MultiDeviceChild, Run) {
  if (!runAsChild()) GTEST_SKIP() << "runs only as the killed process of the multi-device test";
}

INSTANTIATE_TEST_SUITE_P(Servers, MultiDevice,
                         ::testing::Values("locked_folder", "apache_webdav", "rclone_webdav", "nginx_webdav", "sshd",
                                           "rclone_sftp", "s3rver"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::e2e
