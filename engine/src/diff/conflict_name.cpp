#include "engine/src/diff/conflict_name.h"

#include <cstdint>
#include <vector>

#include "core/digest.h"
#include "core/text.h"

namespace tw::engine {
namespace {

bool isForbidden(uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '\'': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

// ECMAScript white space and line terminators.
bool isWhite(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// Room kept for the stem when a long extension is cut with it.
constexpr std::size_t kMinStemBytes = 16;

}  // namespace

std::string safeDeviceName(std::string_view name) {
  std::vector<uint32_t> collapsed;
  for (uint32_t cp : decodeUtf8(name)) {
    // A stray byte that is not valid UTF-8 is kept as U+FFFD.
    if (cp >= kInvalidUtf8Base) cp = 0xFFFD;
    if (isForbidden(cp)) cp = ' ';
    if (isWhite(cp)) {
      if (!collapsed.empty() && collapsed.back() == ' ') continue;
      cp = ' ';
    }
    collapsed.push_back(cp);
  }
  std::size_t begin = 0, end = collapsed.size();
  while (begin < end && collapsed[begin] == ' ') ++begin;
  while (end > begin && collapsed[end - 1] == ' ') --end;
  if (begin == end) return "device";
  if (end - begin > 40) end = begin + 40;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) appendUtf8(collapsed[i], out);
  return out;
}

namespace {

// A path as a conflict name takes it apart: its folder with the slash, its
// stem and its extension with the dot (none for a leading dot).
struct NameParts {
  std::string_view folder, base, stem, ext;
};

NameParts partsOf(std::string_view relPath) {
  NameParts parts;
  std::size_t slash = relPath.rfind('/');
  parts.folder = slash == std::string_view::npos ? std::string_view() : relPath.substr(0, slash + 1);
  parts.base = slash == std::string_view::npos ? relPath : relPath.substr(slash + 1);
  std::size_t dot = parts.base.rfind('.');
  parts.stem = parts.base;
  if (dot != std::string_view::npos && dot > 0) {
    parts.stem = parts.base.substr(0, dot);
    parts.ext = parts.base.substr(dot);
  }
  return parts;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DD", or that and " <n>" for an attempt after the first.
bool isDateAndAttempt(std::string_view text) {
  if (text.size() < 10) return false;
  for (std::size_t i = 0; i < 10; ++i)
    if (i == 4 || i == 7 ? text[i] != '-' : !isDigit(text[i])) return false;
  if (text.size() == 10) return true;
  if (text[10] != ' ' || text.size() == 11) return false;
  for (std::size_t i = 11; i < text.size(); ++i)
    if (!isDigit(text[i])) return false;
  return true;
}

}  // namespace

std::string conflictCopyPrefix(std::string_view relPath) {
  const NameParts parts = partsOf(relPath);
  std::string out;
  out.append(parts.folder).append(parts.stem).append(" (conflict from ");
  return out;
}

bool isConflictCopyOf(std::string_view copyRelPath, std::string_view relPath) {
  const NameParts parts = partsOf(relPath);
  const std::string prefix = conflictCopyPrefix(relPath);
  const std::string end = ")" + std::string(parts.ext);
  if (copyRelPath.size() < prefix.size() + end.size() || !copyRelPath.starts_with(prefix) ||
      !copyRelPath.ends_with(end))
    return false;
  const std::string_view inner =
      copyRelPath.substr(prefix.size(), copyRelPath.size() - prefix.size() - end.size());
  // The device's name may hold " on " itself; the date follows the last.
  const std::size_t on = inner.rfind(" on ");
  if (on == std::string_view::npos || on == 0) return false;
  if (inner.substr(0, on).find('/') != std::string_view::npos) return false;
  return isDateAndAttempt(inner.substr(on + 4));
}

std::string conflictName(std::string_view relPath, std::string_view deviceName, std::string_view dateStamp,
                         int attempt) {
  const NameParts parts = partsOf(relPath);
  std::string_view folder = parts.folder, base = parts.base, stem = parts.stem, ext = parts.ext;
  std::string suffix = " (conflict from " + safeDeviceName(deviceName) + " on " + std::string(dateStamp);
  if (attempt > 0) suffix.append(" ").append(std::to_string(attempt + 1));
  suffix.append(")");

  std::string shortStem(stem);
  if (stem.size() + suffix.size() + ext.size() > kMaxNameBytes) {
    // Too long for one name on the local disk or the server: the stem is cut
    // at a character, and a tag of the whole name keeps two long names that
    // start alike apart. An extension that leaves no room is cut with the stem.
    const std::string tag = "~" + md5Hex(base).substr(0, 8);
    if (suffix.size() + ext.size() + tag.size() + kMinStemBytes > kMaxNameBytes) {
      stem = base;
      ext = {};
    }
    const std::size_t room = kMaxNameBytes - suffix.size() - ext.size() - tag.size();
    std::size_t cut = 0;
    for (std::size_t i = 0; i < stem.size();) {
      std::size_t next = i;
      decodeUtf8At(stem, next);
      if (next > room) break;
      i = cut = next;
    }
    shortStem = std::string(stem.substr(0, cut)) + tag;
  }
  std::string out;
  out.reserve(folder.size() + shortStem.size() + suffix.size() + ext.size());
  out.append(folder).append(shortStem).append(suffix).append(ext);
  return out;
}

}  // namespace tw::engine
