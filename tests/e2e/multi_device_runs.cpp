#include "tests/e2e/multi_device_runs.h"

#include <latch>
#include <memory>
#include <thread>

#include "engine/src/engine/sync_engine.h"
#include "engine/src/util/hash.h"
#include "engine/tests/support/event_log.h"

namespace tw::e2e {
namespace {

using engine::testing::EventLog;

// Enough transfers at once that one run's writes overlap each other's too.
constexpr int kConcurrency = 4;

const engine::SyncPlan* heldPlan(const EventLog& log, engine::SyncPlan& holder) {
  for (const auto& e : log.events())
    if (auto* held = std::get_if<engine::NeedsAttention>(&e)) {
      holder = held->plan;
      return &holder;
    }
  return nullptr;
}

void readLog(const EventLog& log, RunOutcome& out) {
  out.violation = log.violation();
  for (const auto& e : log.events()) {
    if (auto* plan = std::get_if<engine::PlanReady>(&e)) {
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

}  // namespace

bool RunOutcome::lost() const {
  if (!thrown.empty() || status == engine::SyncStatus::failed) return true;
  for (const auto& f : failures)
    if (f.relPath.empty()) return true;
  return false;
}

std::string RunOutcome::describe() const {
  std::string out = device + ": ";
  if (held) out += "held by the delete guard, approved; ";
  if (!thrown.empty()) return out + "threw: " + thrown;
  out += std::string(engine::kSyncStatusNames.name(status)) + ", " + std::to_string(ops.size()) + " ops";
  for (std::size_t i = 0; i < ops.size() && i < 12; ++i) out += (i ? ", " : " (") + ops[i];
  if (!ops.empty()) out += ops.size() > 12 ? ", ...)" : ")";
  for (const auto& f : failures) out += "; failed " + (f.relPath.empty() ? "<run>" : f.relPath) + ": " + f.message;
  if (!violation.empty()) out += "; event order: " + violation;
  return out;
}

RunOutcome runDevice(Device& device, engine::RemoteProvider& provider, const std::function<void(int)>& onEvent) {
  RunOutcome out;
  out.device = device.key;
  const engine::PairingConfig config{
      device.key, engine::pathToUtf8(device.root), engine::SyncDirection::twoWay, {}, device.name};
  auto once = [&](const engine::RunOptions& options) {
    EventLog log;
    auto sink = log.sink();
    int number = 0;
    engine::SyncEngine engine(*device.store);
    try {
      engine.run(
          config, provider, kConcurrency,
          [&](const engine::SyncEvent& event) {
            sink(event);
            if (onEvent) onEvent(++number);
          },
          options);
    } catch (const std::exception& e) {
      out.thrown = e.what();
    }
    return log;
  };
  EventLog log = once({});
  engine::SyncPlan plan;
  if (out.thrown.empty() && heldPlan(log, plan)) {
    out.held = true;
    log = once({.approvedDeleteCount = plan.deleteCount()});
  }
  readLog(log, out);
  return out;
}

std::vector<RunOutcome> runTogether(std::vector<Device>& devices, RemoteTarget& target,
                                    std::vector<MidRunEdit*> edits) {
  std::vector<std::unique_ptr<engine::RemoteProvider>> providers;
  for (std::size_t i = 0; i < devices.size(); ++i) providers.push_back(target.provider());
  edits.resize(devices.size(), nullptr);
  std::vector<RunOutcome> outcomes(devices.size());
  std::latch start(static_cast<std::ptrdiff_t>(devices.size()));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < devices.size(); ++i)
    threads.emplace_back([&, i] {
      std::function<void(int)> onEvent;
      if (edits[i]) onEvent = [edit = edits[i]](int n) { edit->onEvent(n); };
      start.arrive_and_wait();
      outcomes[i] = runDevice(devices[i], *providers[i], onEvent);
    });
  for (auto& t : threads) t.join();
  return outcomes;
}

}  // namespace tw::e2e
