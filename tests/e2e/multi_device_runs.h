#pragma once
// Runs of the real engine for the multi-device test: one device's run on a
// provider of its own; the runs of all devices started together, their
// threads released by one latch once every provider is made; and, in some
// rounds, one of them in a child process killed at a drawn moment, or the
// server stopped and started again while they go on.
//
// Threading: runTogether starts one thread per device (and one for a
// restart) and joins them all before it answers; each thread touches only its
// own device, provider, mid-run edit, child process and outcome.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/model/events.h"
#include "engine/src/model/report.h"
#include "tests/e2e/multi_device_ops.h"
#include "tests/e2e/remote_target.h"

namespace tw::e2e {

struct RunOutcome {
  std::string device;
  std::vector<std::string> ops;  // "upload:a.txt", in plan order
  std::vector<engine::FileFailure> failures;
  engine::SyncStatus status = engine::SyncStatus::ok;
  std::string thrown;     // the run threw this, instead of completing
  std::string violation;  // the event order broke this rule
  bool held = false;      // the delete guard held it, every deletion asked for; run again approved
  // Deletions of its plan that no device asked for ("deleteLocal:a.txt");
  // when the delete guard held that plan, it was not approved.
  std::vector<std::string> unasked;
  bool unaskedHeld = false;
  int conflicts = 0;
  // A run in a child process: killed (or not) as drawn; its outcome is the
  // child's own words.
  std::optional<std::string> child;

  // The run ended without a result: it threw, or failed as a whole.
  bool lost() const;
  // Nothing to do and nothing failed.
  bool quiet() const { return ops.empty() && failures.empty() && thrown.empty() && !child; }
  std::string describe() const;
};

// The deletions of a plan that no removal of the round accounts for.
std::vector<std::string> unaskedDeletions(const engine::SyncPlan& plan, const Removals& removals);

// One two-way run of `device` on `provider`. `onEvent` sees each event with
// its number as it is emitted, on the run's threads one at a time. A plan
// held by the delete guard is approved and run again, as its user would,
// when each of its deletions is one that `removals` asks for.
RunOutcome runDevice(Device& device, engine::RemoteProvider& provider, const Removals& removals,
                     const std::function<void(const engine::SyncEvent&, int)>& onEvent = {});

// A run killed by SIGKILL: at its `eventPermille`-th per mille of the start
// and end events of its plan's operations, `delayMicros` later.
struct KillDraw {
  std::size_t device = 0;
  int eventPermille = 0;
  int delayMicros = 0;
};

// The server stopped and started again `delayMillis` after the runs begin.
struct RestartDraw {
  int delayMillis = 0;
  std::function<void()> restart;
};

// The devices' runs started together; edits[i], when set, is done during
// device i's run; `kill` runs its device in a child process of `kind` and
// kills it; `restart` restarts the server meanwhile (its failure is thrown
// once every run has ended); `via`, when set, is the origin of a front the
// runs not killed send their requests to (target.providerForVia).
std::vector<RunOutcome> runTogether(std::vector<Device>& devices, RemoteTarget& target, const std::string& kind,
                                    std::vector<MidRunEdit*> edits, const Removals& removals,
                                    const std::optional<KillDraw>& kill = {},
                                    const std::optional<RestartDraw>& restart = {}, const std::string& via = {});

// The child process's side: runs the device its environment names; false
// when this process is no such child.
bool runAsChild();

}  // namespace tw::e2e
