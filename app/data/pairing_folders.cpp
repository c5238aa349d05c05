#include "app/data/pairing_folders.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/text.h"

namespace tw::data {
namespace {

#ifdef _WIN32
constexpr std::string_view kSeparators = "/\\";
#else
constexpr std::string_view kSeparators = "/";
#endif

// The pieces between separators, empty ones dropped.
std::vector<std::string_view> pieces(std::string_view path, std::string_view separators) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find_first_of(separators, start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool anyDot(const std::vector<std::string_view>& segments) {
  for (std::string_view piece : segments)
    if (piece == "." || piece == "..") return true;
  return false;
}

// The length of the part that makes `path` absolute: "/" here; on Windows a
// drive ("C:\") or a share's double separator.
std::size_t absoluteStart(std::string_view path) {
#ifdef _WIN32
  const bool drive = path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
                     kSeparators.find(path[2]) != std::string_view::npos;
  if (drive) return 3;
  if (path.size() >= 2 && kSeparators.find(path[0]) != std::string_view::npos &&
      kSeparators.find(path[1]) != std::string_view::npos)
    return 2;
  return 0;
#else
  return path.starts_with('/') ? 1 : 0;
#endif
}

std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// True when both paths exist and reach one folder (links followed): the
// same device and inode, whatever their text.
bool sameFolderOnDisk(std::string_view a, std::string_view b) {
  std::error_code ec;
  const bool same = std::filesystem::equivalent(fsPath(a), fsPath(b), ec);
  return same && !ec;
}

}  // namespace

// Trimmed first, as the providers normalise the remote folder.
bool hasDotSegment(std::string_view remoteFolder) {
  return anyDot(pieces(trim(remoteFolder), "/"));
}

std::optional<LocalFolderProblem> localFolderProblem(std::string_view path, std::string_view homeFolder) {
  const std::size_t start = absoluteStart(path);
  if (start == 0 || path.find('\0') != std::string_view::npos) return LocalFolderProblem::notAbsolute;
  const auto segments = pieces(path.substr(start), kSeparators);
  if (anyDot(segments)) return LocalFolderProblem::notAbsolute;
  if (segments.empty() || sameFolderOnDisk(path, path.substr(0, start))) return LocalFolderProblem::fileSystemRoot;
  if (homeFolder.empty()) return std::nullopt;
  const bool homeByText = path.substr(0, start) == homeFolder.substr(0, absoluteStart(homeFolder)) &&
                          segments == pieces(homeFolder.substr(absoluteStart(homeFolder)), kSeparators);
  if (homeByText || sameFolderOnDisk(path, homeFolder)) return LocalFolderProblem::homeFolder;
  return std::nullopt;
}

}  // namespace tw::data
