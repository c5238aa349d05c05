/*
 * Splits and cleans slash-separated paths, builds and recognises "size:time" refs, sorts errors
 * into those that are network trouble, and remembers folder paths under a mutex. Path work goes
 * through splitSegments, so empty segments vanish in normalizePrefix, requirePlainPrefix and
 * parentFolders alike. Apart from KnownFolders, the functions keep no state.
 */
#include "providers/common/layout.h"

#include "core/errors.h"
#include "core/text.h"

namespace tw::providers {

std::vector<std::string> splitSegments(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The bound includes path.size(), where nothing is added; the last piece sets start one past it
  // and ends the loop. "/a//b/" gives "a" and "b".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) segments.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

std::string normalizePrefix(std::string_view prefix) {
  std::string joined;
  for (const auto& segment : splitSegments(trim(prefix))) {
    if (!joined.empty()) joined += '/';
    joined += segment;
  }
  return joined;
}

void requirePlainPrefix(std::string_view prefix) {
  for (const auto& segment : splitSegments(prefix))
    if (segment == "." || segment == "..")
      throw ArgumentError(std::string(prefix), std::string("prefix"),
                          "The remote folder must not hold \".\" or \"..\" segments");
}

bool isLayoutPath(std::string_view relPath) {
  return relPath.size() > kLayoutFolder.size() && relPath.starts_with(kLayoutFolder) &&
         relPath[kLayoutFolder.size()] == '/';
}

// A missing size or time is written as 0, so it can't be told from a real 0.
std::string fallbackRef(std::optional<int64_t> size, std::optional<int64_t> time) {
  return std::to_string(size.value_or(0)) + ":" + std::to_string(time.value_or(0));
}

bool isFallbackRef(std::string_view ref, int64_t size) {
  const std::string head = std::to_string(size) + ":";
  if (!ref.starts_with(head)) return false;
  // For size 3, "3:100" and "3:-5" match, while "3:" and "3:-" don't.
  std::string_view time = ref.substr(head.size());
  if (time.starts_with('-')) time.remove_prefix(1);
  return !time.empty() && time.find_first_not_of("0123456789") == std::string_view::npos;
}

std::vector<std::string> parentFolders(std::string_view relPath) {
  std::vector<std::string> folders;
  auto segments = splitSegments(relPath);
  if (segments.empty()) return folders;
  // The last segment is the item itself; "a/b/c.txt" gives "a", then "a/b", outermost first.
  segments.pop_back();
  std::string path;
  for (const auto& segment : segments) {
    if (!path.empty()) path += '/';
    path += segment;
    folders.push_back(path);
  }
  return folders;
}

bool isSocketOrTimeout(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined behaviour, so this test must come first.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const SocketError&) {
    return true;
  } catch (const TimeoutError&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool isNetworkFailure(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const NetworkError&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool isRetryableHttpStatus(int status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

bool KnownFolders::contains(const std::string& relPath) const {
  // The lock covers this call only; contains followed by add is not one atomic step.
  std::lock_guard lock(mutex_);
  return folders_.contains(relPath);
}

void KnownFolders::add(const std::string& relPath) {
  std::lock_guard lock(mutex_);
  folders_.insert(relPath);
}

std::size_t KnownFolders::size() const {
  std::lock_guard lock(mutex_);
  return folders_.size();
}

}  // namespace tw::providers
