#pragma once
// Records a run's events and checks that their order is one a run may emit.

#include <memory>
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
  // Shared, so that a copied log and its sinks see the same events.
  struct Data {
    std::mutex mutex;
    std::vector<SyncEvent> events;
  };
  std::shared_ptr<Data> data_ = std::make_shared<Data>();
};

std::string eventName(const SyncEvent& event);

}  // namespace tw::engine::testing
