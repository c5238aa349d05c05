#pragma once
// Runs of the real engine for the multi-device test: one device's run on a
// provider of its own, and the runs of all devices started together, their
// threads released by one latch once every provider is made.
//
// Threading: runTogether starts one thread per device and joins them all
// before it answers; each thread touches only its own device, provider,
// mid-run edit and outcome.

#include <functional>
#include <string>
#include <vector>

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
  bool held = false;      // the delete guard held it; run again approved
  int conflicts = 0;

  // The run ended without a result: it threw, or failed as a whole.
  bool lost() const;
  // Nothing to do and nothing failed.
  bool quiet() const { return ops.empty() && failures.empty() && thrown.empty(); }
  std::string describe() const;
};

// One two-way run of `device` on `provider`. `onEvent` sees the number of
// each event as it is emitted, on the run's threads one at a time. A plan
// held by the delete guard is approved and run again, as its user would.
RunOutcome runDevice(Device& device, engine::RemoteProvider& provider, const std::function<void(int)>& onEvent = {});

// The devices' runs started together; edits[i], when set, is done during
// device i's run.
std::vector<RunOutcome> runTogether(std::vector<Device>& devices, RemoteTarget& target, std::vector<MidRunEdit*> edits);

}  // namespace tw::e2e
