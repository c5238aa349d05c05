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
    // Each thread takes an arena of its own, up to eight per core, and what
    // a thread frees serves only the threads of its arena, so each arena
    // keeps its own high-water mark resident. Under the fixed threshold that
    // is little (0.2-0.5 MiB over a 100,000-file first push), but the count
    // would grow with the threads a run starts (transfers, a download's hash
    // thread, a large upload's read-ahead, a connection's thread). They wait
    // on disks and servers, and each thread's cache of small blocks spares
    // it the arena's lock for most calls: two arenas cost no time measured.
    mallopt(M_ARENA_MAX, 2);
  });
#endif
}

}  // namespace tw::app
