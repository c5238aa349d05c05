#pragma once
// The names of one run that differ from another only in case: the listed
// names, those the plan writes and those it deletes. Only names that actually fold onto
// another are kept, so a run of distinct names holds nothing here, and
// each such group carries the lock that makes its writes take their place
// one at a time.
//
// Threading: built once before the first operation; afterwards the queries
// are read-only and the locks are taken from several threads.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/model/path_table.h"
#include "engine/src/model/sync_types.h"

namespace tw::engine {

class FoldGroups {
 public:
  FoldGroups() = default;
  // Groups the listed names of `sides` and the names `plan` writes (its
  // transfers' paths and conflict copies) or deletes.
  FoldGroups(const PathTable& sides, const SyncPlan& plan);

  // Another listed or written name differs from `name` only in case.
  // `name` is one of the run's names.
  bool foldsOntoAnother(std::string_view name) const;
  // A transfer of the plan writes a name that differs from `name` only in case.
  bool foldsOntoTransfer(std::string_view name) const;
  // The lock of the names that fold with `name`, taken; an empty lock for a
  // name that folds with no other.
  std::unique_lock<std::mutex> lockFor(std::string_view name) const;

  // The number of groups (names that fold together).
  std::size_t size() const { return groups_.size(); }

 private:
  struct Group {
    std::vector<std::string> names;      // distinct, at least two
    std::vector<std::string> written;    // the listed and written ones among them
    std::vector<std::string> transfers;  // the transfers' paths among them
    mutable std::mutex place;
  };
  const Group* find(std::string_view name) const;

  std::map<std::string, Group> groups_;
};

}  // namespace tw::engine
