#pragma once
// Who writes, as the names and lock owners of a write's in-between states
// tell it, so that a later process of the same machine knows a write whose
// process is gone for a write that will never end.

#include <cstdint>
#include <string>

namespace tw::providers {

// This machine and user: their ids, hashed, 16 hex digits (nothing a
// server should learn).
std::string thisMachineKey();

// True when no process with this id runs on this machine (never for this
// process).
bool processGone(int64_t process);

}  // namespace tw::providers
