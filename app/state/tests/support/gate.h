#pragma once
// A gate a provider's hook waits at, on a worker thread, until the test
// opens it; the test waits on the event loop until the hook has reached it.
#include <atomic>
#include <future>

namespace tw::app::testing {

struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<bool> reached{false};
  void release() { open.set_value(); }
};

}  // namespace tw::app::testing
