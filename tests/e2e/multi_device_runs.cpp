/*
 * Plays runs of the sync engine on the test's devices, one alone, all together on a thread each,
 * or one in a child process to be killed midway, and turns what happened into outcomes. A run in
 * this process gathers its events in a log, and the outcome is read from that log afterwards. A
 * child gets its device and the round's removals through environment variables and answers with
 * one-letter marks on a descriptor; the parent counts these to find the moment of the kill.
 * Planned deletions are compared with the removals, so that one no device asked for shows in the
 * outcome.
 */
#include "tests/e2e/multi_device_runs.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <latch>
#include <memory>
#include <sstream>
#include <thread>

#include "engine/src/engine/sync_engine.h"
#include "engine/src/util/hash.h"
#include "engine/tests/support/child_run.h"
#include "engine/tests/support/event_log.h"
#include "engine/tests/support/test_env.h"
#include "tests/e2e/multi_device_folder_target.h"

namespace tw::e2e {
namespace {

using engine::testing::ChildRun;
using engine::testing::EventLog;

// Enough transfers at once that one run's writes overlap each other's too.
constexpr int kConcurrency = 4;

// What the child reports on its descriptor: a plan with its number of
// operations, each operation's start and end, and at the end its outcome.
constexpr char kPlan = 'p', kOpStart = 's', kOpEnd = 'e', kDone = 'D';
constexpr const char* kChildVariable = "TW_MULTI_DEVICE_CHILD";

// Copies the plan of the first NeedsAttention event into `holder`, because the caller replaces the
// log with that of the approved run. Null means the run was not held.
const engine::SyncPlan* heldPlan(const EventLog& log, engine::SyncPlan& holder) {
  for (const auto& e : log.events())
    if (auto* held = std::get_if<engine::NeedsAttention>(&e)) {
      holder = held->plan;
      return &holder;
    }
  return nullptr;
}

// A log without a CycleCompleted event leaves status, failures and conflicts at their defaults, so
// a run that threw still has the status ok and only `thrown` tells it apart.
void readLog(const EventLog& log, RunOutcome& out) {
  out.violation = log.violation();
  for (const auto& e : log.events()) {
    if (auto* plan = std::get_if<engine::PlanReady>(&e)) {
      // Each plan replaces the one before, so the list is that of the last plan in the log and not
      // a sum.
      out.ops.clear();
      for (const auto& op : plan->plan.ops)
        out.ops.push_back(std::string(engine::kOpKindNames.name(op.kind)) + ":" + op.relPath);
    }
    if (auto* done = std::get_if<engine::CycleCompleted>(&e)) {
      out.failures = done->report.failures;
      out.status = done->report.status;
      out.conflicts = static_cast<int>(done->report.conflicts.size());
    }
  }
}

// Removals travel to the child as lines "<F|D> <path>".
std::string encode(const Removals& removals) {
  std::string out;
  for (const auto& [path, r] : removals) out += std::string(r.folder ? "D " : "F ") + path + "\n";
  return out;
}

Removals decode(const std::string& text) {
  Removals out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.size() > 2) out[line.substr(2)].folder = line[0] == 'D';
  return out;
}

// Writes straight to the descriptor with no buffer in the process, so a mark once written outlives
// a kill a moment later. A write may take only part of the bytes, hence the loop; if it fails, the
// child ends at once with status 3.
void report(char what, const std::string& more = "") {
  std::string bytes(1, what);
  bytes += more;
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(ChildRun::kReportFd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) std::_Exit(3);
    at += static_cast<std::size_t>(n);
  }
}

std::string requireEnv(const char* name) {
  auto v = engine::testing::env(name);
  if (!v) throw std::runtime_error(std::string(name) + " unset in the child");
  return *v;
}

// In the parent: runs the device in a child process and kills it as drawn.
// The device's index is closed meanwhile, as an application's would be.
RunOutcome runKilled(Device& device, RemoteTarget& target, const std::string& kind, const KillDraw& draw,
                     const Removals& removals) {
  RunOutcome out;
  out.device = device.key;
  device.store.reset();
  std::string note;
  {
    ChildRun child("MultiDeviceChild.Run", {std::string(kChildVariable) + "=1", "TW_MD_KIND=" + kind,
                                            "TW_MD_FOLDER=" + target.folder(),
                                            "TW_MD_ROOT=" + engine::pathToUtf8(device.root),
                                            "TW_MD_SCRATCH=" + engine::pathToUtf8(device.scratch),
                                            "TW_MD_INDEX=" + engine::pathToUtf8(device.index),
                                            "TW_MD_NAME=" + device.name, "TW_MD_KEY=" + device.key,
                                            "TW_MD_REMOVALS=" + encode(removals)},
                   engine::pathToUtf8(device.scratch / "child-runs.log"));
    // -1 means that no moment is chosen yet. `seen` counts up from zero and cannot meet it, so a
    // plan without operations leads to no kill.
    long killAt = -1, seen = 0;
    bool killed = false;
    std::string done;
    while (auto c = child.read()) {
      if (*c == kPlan) {
        std::string count;
        while (auto d = child.read()) {
          if (*d == '\n') break;
          count += *d;
        }
        const long ops = std::stol(count.empty() ? "0" : count);
        // Each operation gives two events, a start and an end, and the per mille picks one of
        // them, counted from 1. With 5 operations and 500 per mille it is 1 + 9 * 500 / 1000 = 5,
        // the fifth of ten; 0 picks the first and 1000 the tenth. The first plan with operations
        // settles it and a later one does not move it.
        if (killAt < 0 && ops > 0) killAt = 1 + (2 * ops - 1) * draw.eventPermille / 1000;
      } else if ((*c == kOpStart || *c == kOpEnd) && ++seen == killAt) {
        // The child works on during the delay, so the kill falls somewhere after the event, and
        // the child may even end first.
        std::this_thread::sleep_for(std::chrono::microseconds(draw.delayMicros));
        child.kill();
        killed = true;
        break;
      } else if (*c == kDone) {
        // All that follows this mark is the outcome's text, read as a whole so that its letters
        // are not taken for marks.
        done = child.readToEnd();
        break;
      }
    }
    const int status = killed ? child.kill() : child.wait();
    if (killed && !engine::testing::killedBySigkill(status)) {
      // It ended by itself before the signal came: its report is in the pipe.
      const std::string rest = child.readToEnd();
      // Before the done mark come only plan counts, line ends and lower-case marks, so the first
      // one found here begins the outcome.
      if (auto at = rest.find(kDone); at != std::string::npos) done = rest.substr(at + 1);
    }
    if (killed && engine::testing::killedBySigkill(status))
      note = "killed at operation event " + std::to_string(killAt) + " + " + std::to_string(draw.delayMicros) +
             " us";
    else if (!done.empty())
      note = "ended before its kill" + std::string(killAt < 0 ? " (nothing to do)" : "") + ": " + done;
    else
      note = "ended with status " + std::to_string(status) + " before its kill";
    // The child's unasked deletions, one line each after its outcome.
    std::istringstream lines(done);
    std::string line;
    // Skips the outcome, which the note already holds. In the lines after it the cut is at the
    // first space, so "held-unasked deleteLocal:a b.txt" gives "deleteLocal:a b.txt" with the
    // path's own space kept.
    std::getline(lines, line);
    while (std::getline(lines, line))
      if (line.starts_with("unasked ") || line.starts_with("held-unasked ")) {
        out.unaskedHeld = line.starts_with("held-");
        out.unasked.push_back(line.substr(line.find(' ') + 1));
      }
  }
  // Opened only after the child's block, when the child no longer uses the database; the next run
  // starts from whatever its run or the kill left there.
  device.store = std::make_unique<engine::SqliteIndexStore>(engine::pathToUtf8(device.index));
  out.child = note;
  return out;
}

}  // namespace

bool RunOutcome::lost() const {
  // A child's end by a kill is what the round drew, so it does not count as a lost run.
  if (child) return false;
  if (!thrown.empty() || status == engine::SyncStatus::failed) return true;
  // A failure without a path is one of the whole run; one with a path concerns that file and
  // leaves the run its result.
  for (const auto& f : failures)
    if (f.relPath.empty()) return true;
  return false;
}

std::string RunOutcome::describe() const {
  std::string out = device + ": ";
  if (child) {
    out += "in a child process, " + *child;
  } else {
    if (held) out += "held by the delete guard, every deletion asked for, approved; ";
    if (!thrown.empty()) return out + "threw: " + thrown;
    out += std::string(engine::kSyncStatusNames.name(status)) + ", " + std::to_string(ops.size()) + " ops";
    // Names at most twelve operations after the full count: 13 of them give "13 ops", twelve names
    // and an ellipsis.
    for (std::size_t i = 0; i < ops.size() && i < 12; ++i) out += (i ? ", " : " (") + ops[i];
    if (!ops.empty()) out += ops.size() > 12 ? ", ...)" : ")";
    for (const auto& f : failures) out += "; failed " + (f.relPath.empty() ? "<run>" : f.relPath) + ": " + f.message;
    if (!violation.empty()) out += "; event order: " + violation;
  }
  for (const auto& u : unasked)
    out += (unaskedHeld ? "; held, not approved: " : "; planned ") + u + ", which no device deleted";
  return out;
}

std::vector<std::string> unaskedDeletions(const engine::SyncPlan& plan, const Removals& removals) {
  std::vector<std::string> out;
  for (const auto& op : plan.ops) {
    if (!engine::isDeletion(op.kind)) continue;
    // A removal of a/b.txt accounts for the deletion of folder a, as its path starts with "a/".
    // The slash keeps a removal of ab/c.txt from counting for a in the same way.
    bool asked = false;
    // A folder's deletion is asked for by a removal in it too.
    for (const auto& [path, how] : removals)
      asked = asked || removes(path, how, op.relPath) || path.starts_with(op.relPath + "/");
    if (!asked) out.push_back(std::string(engine::kOpKindNames.name(op.kind)) + ":" + op.relPath);
  }
  return out;
}

// Runs once with nothing approved. If the delete guard holds the plan and each deletion was asked
// for, it runs again with that plan's number of deletions approved; otherwise the held run stands
// as the outcome.
RunOutcome runDevice(Device& device, engine::RemoteProvider& provider, const Removals& removals,
                     const std::function<void(const engine::SyncEvent&, int)>& onEvent) {
  RunOutcome out;
  out.device = device.key;
  const engine::PairingConfig config{
      device.key, engine::pathToUtf8(device.root), engine::SyncDirection::twoWay, {}, device.name};
  // Counts on through the approved run, so an edit waiting for an event that the held run never
  // reached can still take place.
  int number = 0;
  auto once = [&](const engine::RunOptions& options) {
    EventLog log;
    auto sink = log.sink();
    engine::SyncEngine engine(*device.store);
    try {
      engine.run(
          config, provider, kConcurrency,
          [&](const engine::SyncEvent& event) {
            sink(event);
            if (onEvent) onEvent(event, ++number);
          },
          options);
    } catch (const std::exception& e) {
      // Kept as text, since an exception leaving a device's thread would end the whole process.
      // The events logged before it are still returned.
      out.thrown = e.what();
    }
    return log;
  };
  EventLog log = once({});
  engine::SyncPlan plan;
  if (out.thrown.empty() && heldPlan(log, plan)) {
    out.unasked = unaskedDeletions(plan, removals);
    out.unaskedHeld = !out.unasked.empty();
    if (out.unasked.empty()) {
      out.held = true;
      log = once({.approvedDeleteCount = plan.deleteCount()});
    }
  }
  // After an approved run `log` is that run's, so operations and conflicts come from it and not
  // from the held one.
  readLog(log, out);
  // A plan that went ahead: its deletions too must be ones a device made.
  if (!out.unaskedHeld)
    for (const auto& e : log.events())
      if (auto* ready = std::get_if<engine::PlanReady>(&e)) out.unasked = unaskedDeletions(ready->plan, removals);
  return out;
}

std::vector<RunOutcome> runTogether(std::vector<Device>& devices, RemoteTarget& target, const std::string& kind,
                                    std::vector<MidRunEdit*> edits, const Removals& removals,
                                    const std::optional<KillDraw>& kill, const std::optional<RestartDraw>& restart,
                                    const std::string& via) {
  // Made before any thread starts, so that a provider that cannot be made throws while nobody
  // waits at the latch.
  std::vector<std::unique_ptr<engine::RemoteProvider>> providers;
  for (std::size_t i = 0; i < devices.size(); ++i)
    providers.push_back(target.providerForVia(devices[i].appFolder(), via));
  // Fills a shorter list with null, so that edits[i] can be read for each device.
  edits.resize(devices.size(), nullptr);
  std::vector<RunOutcome> outcomes(devices.size());
  // Counts everyone who waits at it: three devices and a restart make 4. A count too high would
  // leave them all waiting for good.
  std::latch start(static_cast<std::ptrdiff_t>(devices.size() + (restart ? 1 : 0)));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < devices.size(); ++i)
    threads.emplace_back([&, i] {
      std::function<void(const engine::SyncEvent&, int)> onEvent;
      // The edit hangs on events seen in this process, so the device drawn for the kill, whose
      // events arise in its child, does not make one.
      if (edits[i]) onEvent = [edit = edits[i]](const engine::SyncEvent&, int n) { edit->onEvent(n); };
      start.arrive_and_wait();
      if (kill && kill->device == i)
        outcomes[i] = runKilled(devices[i], target, kind, *kill, removals);
      else
        outcomes[i] = runDevice(devices[i], *providers[i], removals, onEvent);
    });
  std::exception_ptr restartFailed;
  if (restart)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(restart->delayMillis));
      try {
        restart->restart();
      } catch (...) {
        // Carried out of the thread and thrown again only after the joins, because destroying a
        // thread not yet joined would end the process.
        restartFailed = std::current_exception();
      }
    });
  for (auto& t : threads) t.join();
  if (restartFailed) std::rethrow_exception(restartFailed);
  return outcomes;
}

// Returns only when the variable is absent; a child leaves through _Exit or an exception. Its
// marks are sent from the event callback, which is called for one event at a time, so they do not
// mix.
bool runAsChild() {
  if (!engine::testing::env(kChildVariable)) return false;
  const std::string kind = requireEnv("TW_MD_KIND");
  Device device{requireEnv("TW_MD_NAME"), requireEnv("TW_MD_KEY"), engine::pathFromUtf8(requireEnv("TW_MD_ROOT")),
                engine::pathFromUtf8(requireEnv("TW_MD_SCRATCH")), engine::pathFromUtf8(requireEnv("TW_MD_INDEX")),
                nullptr};
  device.store = std::make_unique<engine::SqliteIndexStore>(engine::pathToUtf8(device.index));
  // May be empty, when nothing was removed in the round; each deletion planned then counts as
  // unasked.
  const Removals removals = decode(engine::testing::envOrEmpty("TW_MD_REMOVALS"));
  std::unique_ptr<RemoteTarget> target;
  std::string missing;
  if (kind == "locked_folder")
    target = std::make_unique<LockedFolderTarget>(engine::pathFromUtf8(requireEnv("TW_MD_FOLDER")));
  else
    target = adoptTarget(kind, requireEnv("TW_MD_FOLDER"), device.scratch, &missing);
  if (!target) throw std::runtime_error(missing + " unset in the child");
  auto provider = target->providerFor(device.appFolder());
  const RunOutcome o = runDevice(device, *provider, removals, [](const engine::SyncEvent& e, int) {
    if (auto* plan = std::get_if<engine::PlanReady>(&e)) report(kPlan, std::to_string(plan->plan.ops.size()) + "\n");
    if (std::holds_alternative<engine::OpStarted>(e)) report(kOpStart);
    // A failed operation has ended too. Without its mark the parent would see fewer than two
    // events for it, and a late kill might never come.
    if (std::holds_alternative<engine::OpCompleted>(e) || std::holds_alternative<engine::OpFailed>(e))
      report(kOpEnd);
  });
  // The parent relies on this order: the outcome first, then a line for each unasked deletion.
  std::string done = o.describe() + "\n";
  for (const auto& u : o.unasked) done += (o.unaskedHeld ? "held-unasked " : "unasked ") + u + "\n";
  report(kDone, done);
  // No destructors: the parent owns the remote folder and the device.
  std::_Exit(0);
}

}  // namespace tw::e2e
