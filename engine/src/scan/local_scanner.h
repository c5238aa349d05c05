#pragma once
// The local side of a run: one walk of the pairing's folder under the
// built-in ignore rules and the pairing's filters.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/filter/filter_evaluator.h"
#include "engine/src/model/sync_types.h"

namespace tw::engine {

struct LocalScanResult {
  // The admitted files, in the order the walk met them.
  std::vector<LocalEntry> entries;
  // Relative paths of files the filters turned away, in walk order; each
  // path once. Files whose names no relative path may carry (a backslash on
  // Linux) are here too, so they are never transferred or deleted.
  std::vector<std::string> excluded;
  // Relative paths of the symbolic links met below the root, in walk order.
  // A run treats each as an excluded folder: nothing at or below its path
  // is transferred, deleted or written, on either side.
  std::vector<std::string> links;
  // Relative paths of the regular files whose names are a download's
  // temporary name (IgnoreRules::isDownloadTemporaryName), in walk order: what
  // a killed run of the pairing left behind.
  std::vector<std::string> downloadTemporaries;
  // Relative paths of the files whose names no remote path may carry (a
  // backslash), in walk order; they are in `excluded` too.
  std::vector<std::string> untransferableNames;
};

// Walks `localRoot` (UTF-8; made absolute against the working directory)
// depth first in directory order, never following a link below the root.
// Ignored files and the contents of excluded folders appear in no list,
// links only in `links`; sockets, FIFOs and devices, which cannot be read as file
// content, are listed as excluded. Any error listing a folder, the root
// included, ends the scan with FileSystemError (a missing root reads
// "PathNotFoundException: ..."); a file that vanishes before its status is
// read is recorded with size -1 and time 0.
LocalScanResult scanLocalFiltered(const std::string& localRoot, const FilterEvaluator& evaluator);

// Receives one admitted file of the walk: its relative path (valid during
// the call), size and modification time in microseconds.
using LocalFileSink = std::function<void(std::string_view relPath, int64_t size, int64_t mtimeUs)>;

// The same walk, handing each admitted file to `onFile` in walk order
// instead of keeping it in `entries`, which stays empty: a caller that packs
// the files holds no string per file meanwhile.
LocalScanResult scanLocalFiltered(const std::string& localRoot, const FilterEvaluator& evaluator,
                                  const LocalFileSink& onFile);

}  // namespace tw::engine
