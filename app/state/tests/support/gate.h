#pragma once
// A gate a provider's hook waits at, on a worker thread, until the test
// opens it; the test waits on the event loop until the hook has reached it.
#include <atomic>
#include <future>
#include <memory>

namespace tw::app::testing {

struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<bool> reached{false};
  void release() { open.set_value(); }
};

// Opens `gate` once: when called, at the latest when it goes out of scope,
// so an assertion that ends a test early still lets the held run finish.
struct GateRelease {
  std::shared_ptr<Gate> gate;
  bool done = false;
  void operator()() {
    if (!done) gate->release();
    done = true;
  }
  ~GateRelease() { (*this)(); }
};

}  // namespace tw::app::testing
