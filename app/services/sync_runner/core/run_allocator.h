#pragma once
// The allocator settings of a process that runs syncs, made once before the
// first run's threads start: the application's sync worker and the
// benchmarks that stand for it.

namespace tw::app {

// Large blocks in mappings of their own at a fixed threshold, and at most
// two malloc arenas for the threads that start from now on. Idempotent and
// thread-safe; does nothing where the C library is not glibc.
void tuneAllocatorForSyncRuns();

}  // namespace tw::app
