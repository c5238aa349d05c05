/*
 * Decides by text alone, without touching the disk, whether a relative path is well formed and
 * whether the engine's own files are meant.
 */
#include "engine/src/util/paths.h"

namespace tw::engine {
namespace {

// `text` starts with `count` lower-case hex digits.
bool startsWithHex(std::string_view text, std::size_t count) {
  // Checked first, so the loop never reads past the end of a short text.
  if (text.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool isSafeRelPath(std::string_view path) noexcept {
  // The explicit length 2 keeps the NUL in the search set; a plain literal would end before it.
  if (path.empty() || path.front() == '/' || path.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
    return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A trailing "/" is caught here too: "a/" leaves an empty last segment.
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool IgnoreRules::underMetadataDir(std::string_view path) noexcept {
  if (!path.starts_with(kMetadataDir)) return false;
  // The prefix must end at a segment border: ".tarnwicker/x" matches, ".tarnwicker2/x" does not.
  return path.size() == kMetadataDir.size() || path[kMetadataDir.size()] == '/';
}

bool IgnoreRules::ignoresFile(std::string_view path) noexcept {
  return path.ends_with(kTempSuffix) || underMetadataDir(path);
}

bool IgnoreRules::isDownloadTemporaryName(std::string_view name) noexcept {
  if (!name.ends_with(kTempSuffix) || name.find('/') != std::string_view::npos) return false;
  // Both forms are matched on what is left. The short one is 4 + 16 + 1 + 16 = 37 characters, with
  // the second "-" at index 20.
  name.remove_suffix(kTempSuffix.size());
  constexpr std::size_t kHex = 16;
  // ".tw-<hex>-<hex>"
  if (name.size() == 4 + kHex + 1 + kHex && name.starts_with(".tw-") && startsWithHex(name.substr(4), kHex) &&
      name[4 + kHex] == '-' && startsWithHex(name.substr(4 + kHex + 1), kHex))
    return true;
  // "<target>.~<hex>", the target's name not empty
  if (name.size() <= 2 + kHex) return false;
  // The last 18 characters, ".~" and 16 digits; the length check before guarantees at least one
  // character of target name ahead of them.
  const std::string_view tail = name.substr(name.size() - 2 - kHex);
  return tail.starts_with(".~") && startsWithHex(tail.substr(2), kHex);
}

}  // namespace tw::engine
