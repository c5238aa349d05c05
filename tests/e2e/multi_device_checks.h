#pragma once
// The invariants a settled round of the multi-device runs must hold, each a
// list of findings (empty when it holds). They read only the trees, the
// ledger and the touches, never the timing of the runs, so they hold for
// every interleaving of them or they are a fault.

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/multi_device_ledger.h"
#include "tests/e2e/multi_device_ops.h"

namespace tw::e2e {

using FileTree = std::map<std::string, std::string>;

struct Finding {
  std::string invariant;  // a short name: "trees differ", "lost", "mixed or cut", "conflict copies"
  std::string detail;
};

// Every device's tree and the server's hold the same files.
std::vector<Finding> treesDiffer(const std::map<std::string, FileTree>& trees, const Ledger& ledger);
// Every file everywhere holds exactly one written content.
std::vector<Finding> mixedOrCut(const std::map<std::string, FileTree>& trees, const Ledger& ledger);
// Every written content nobody let go of is still somewhere.
std::vector<Finding> lostContents(const std::map<std::string, FileTree>& trees, const Ledger& ledger);
// The conflict copies a round made (in `after`, not in `before`, not
// where a device put a file itself): for each
// path, none unless two devices touched it (or a folder or file above or
// below it), and no more than the versions they wrote there, minus one.
std::vector<Finding> unboundedConflicts(const FileTree& before, const FileTree& after, const Touches& touches);

}  // namespace tw::e2e
