#include "engine/src/diff/conflict_name.h"

#include <cstdint>
#include <vector>

namespace tw::engine {
namespace {

std::vector<uint32_t> decode(std::string_view s) {
  std::vector<uint32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + len > s.size()) len = 1;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    // A stray byte that is not valid UTF-8 is kept as U+FFFD.
    if (len == 1 && c >= 0x80) cp = 0xFFFD;
    out.push_back(cp);
    i += len;
  }
  return out;
}

void encode(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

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

}  // namespace

std::string safeDeviceName(std::string_view name) {
  std::vector<uint32_t> collapsed;
  for (uint32_t cp : decode(name)) {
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
  for (std::size_t i = begin; i < end; ++i) encode(collapsed[i], out);
  return out;
}

std::string conflictName(std::string_view relPath, std::string_view deviceName, std::string_view dateStamp,
                         int attempt) {
  std::size_t slash = relPath.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : relPath.substr(0, slash + 1);
  std::string_view base = slash == std::string_view::npos ? relPath : relPath.substr(slash + 1);
  std::size_t dot = base.rfind('.');
  std::string_view stem = base, ext;
  if (dot != std::string_view::npos && dot > 0) {
    stem = base.substr(0, dot);
    ext = base.substr(dot);
  }
  std::string out;
  out.reserve(relPath.size() + 48);
  out.append(folder).append(stem).append(" (conflict from ").append(safeDeviceName(deviceName)).append(" on ");
  out.append(dateStamp);
  if (attempt > 0) out.append(" ").append(std::to_string(attempt + 1));
  out.append(")").append(ext);
  return out;
}

}  // namespace tw::engine
