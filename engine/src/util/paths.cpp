#include "engine/src/util/paths.h"

namespace tw::engine {

bool isSafeRelPath(std::string_view path) noexcept {
  if (path.empty() || path.front() == '/' || path.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
    return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool IgnoreRules::underMetadataDir(std::string_view path) noexcept {
  if (!path.starts_with(kMetadataDir)) return false;
  return path.size() == kMetadataDir.size() || path[kMetadataDir.size()] == '/';
}

bool IgnoreRules::ignoresFile(std::string_view path) noexcept {
  return path.ends_with(kTempSuffix) || underMetadataDir(path);
}

}  // namespace tw::engine
