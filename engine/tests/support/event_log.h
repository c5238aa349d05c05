#pragma once
// Records a run's events and checks that their order is one a run may emit.

#include <mutex>
#include <string>
#include <vector>

#include "engine/src/model/events.h"

namespace tw::engine::testing {

class EventLog {
 public:
  EventSink sink();
  std::vector<SyncEvent> events() const;
  // The names of the events in order ("ScanStarted", "OpStarted:upload:a.txt", ...).
  std::vector<std::string> names() const;
  // The report of the CycleCompleted event; fails the test when there is none.
  SyncReport report() const;
  // Checks the event grammar and returns the first violation, or "" when legal.
  std::string violation() const;
  std::size_t count() const;

 private:
  mutable std::mutex mutex_;
  std::vector<SyncEvent> events_;
};

std::string eventName(const SyncEvent& event);

}  // namespace tw::engine::testing
