/*
 * Runs an engine once with its events collected in a log, and reads the planned operations back
 * out of such a log.
 */
#include "engine/tests/support/engine_run.h"

#include <gtest/gtest.h>

#include <variant>

namespace tw::engine::testing {

EventLog runChecked(IndexStore& store, const PairingConfig& config, RemoteProvider& provider, int concurrency,
                    const RunOptions& options, Sleeper* sleeper) {
  EventLog log;
  SyncEngine engine(store, sleeper);
  engine.run(config, provider, concurrency, log.sink(), options);
  // An expectation, not an exception: a wrong event order fails the test, yet the caller still
  // gets the log.
  EXPECT_EQ(log.violation(), "");
  return log;
}

// Keeps the plan's order; without a PlanReady event the list is empty.
std::vector<std::string> plannedOps(const EventLog& log) {
  std::vector<std::string> out;
  for (const auto& e : log.events())
    if (auto* p = std::get_if<PlanReady>(&e))
      for (const auto& op : p->plan.ops) out.push_back(std::string(kOpKindNames.name(op.kind)) + ":" + op.relPath);
  return out;
}

}  // namespace tw::engine::testing
