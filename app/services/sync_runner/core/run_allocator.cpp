#include "app/services/sync_runner/core/run_allocator.h"

#include <mutex>  // before the test: it brings the C library's version macros
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tw::app {

void tuneAllocatorForSyncRuns() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    // glibc raises its mmap threshold each time a large block is freed;
    // from then on large blocks (a run's path table, listing and buffers)
    // come from the arenas, whose freed pages stay mapped: the idle
    // application held some 10 MiB more after each 100,000-file run. Fixed
    // at glibc's default, large blocks get mappings of their own, returned
    // when freed (this also fixes the trim threshold).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Each thread takes an arena of its own, up to eight per core, and the
    // blocks a thread frees serve only the threads of its arena: a run's
    // walk, listing and transfer threads each kept their own high-water
    // mark resident, ~5 MiB over a 100,000-file first push on a busy machine,
    // where threads overlap more. They spend their time waiting on disks
    // and servers, and each thread's cache of small blocks spares it the
    // arena's lock for most calls, so sharing two arenas costs no time.
    mallopt(M_ARENA_MAX, 2);
  });
#endif
}

}  // namespace tw::app
