#pragma once
// The invariants a settled round of the multi-device runs must hold, each a
// list of findings (empty when it holds). They read only the trees, the
// ledger and the touches, never the timing of the runs, so they hold for
// every interleaving of them or they are a fault.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/multi_device_ledger.h"
#include "tests/e2e/multi_device_ops.h"

namespace tw::e2e {

using FileTree = std::map<std::string, std::string>;

struct Finding {
  // A short name: "trees differ", "lost", "mixed or cut", "conflict copies",
  // "missing", "deletion undone", "unasked deletion", ...
  std::string invariant;
  std::string detail;
};

// Every device's tree and the server's hold the same files.
std::vector<Finding> treesDiffer(const std::map<std::string, FileTree>& trees, const Ledger& ledger);
// Every file everywhere holds exactly one written content.
std::vector<Finding> mixedOrCut(const std::map<std::string, FileTree>& trees, const Ledger& ledger);
// Every written content nobody let go of is still somewhere.
// `serversToLose`: contents the server's own window may drop (see
// Seed::noteCreatesTogether); they are no finding.
std::vector<Finding> lostContents(const std::map<std::string, FileTree>& trees, const Ledger& ledger,
                                  const std::set<std::string>& serversToLose = {});
// The conflict copies a round made (in `after`, not in `before`, not
// where a device put a file itself): for each
// path, none unless two devices touched it (or a folder or file above or
// below it), and no more than the versions they wrote there, minus one.
// The finding names what each copy holds.
std::vector<Finding> unboundedConflicts(const FileTree& before, const FileTree& after, const Touches& touches,
                                        const Ledger& ledger);
// No file is missing that no device deleted: every file of `before` and every
// path a device put a file at this round is in every tree, unless a removal
// of the round let go of it, or two devices' changes met there (or in a
// folder above or below it), which the engine may settle otherwise.
std::vector<Finding> missingFiles(const std::map<std::string, FileTree>& trees, const FileTree& before,
                                  const std::set<std::string>& placed, const Removals& removals,
                                  const Touches& touches, const Ledger& ledger);
// A deletion sticks: a path a device removed, where no other device changed
// anything that round and no device put a file again, is in no tree; and a content that was gone from every
// tree at the end of an earlier round (Ledger::gone) is in none now.
std::vector<Finding> deletionsUndone(const std::map<std::string, FileTree>& trees, const Removals& removals,
                                     const std::set<std::string>& placed, const Touches& touches,
                                     const Ledger& ledger);

}  // namespace tw::e2e
