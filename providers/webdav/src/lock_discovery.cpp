/*
 * Picks lock and status details out of WebDAV XML by searching for tags rather than building a
 * tree, and writes and reads the owner text of this program's locks. elementContent finds an
 * element by local name and textOf reduces its content to plain text; the three XML functions loop
 * over these two. lockOwnerText and parseLockOwner are a pair that has to agree on the prefix and
 * the order of the parts.
 */
#include "providers/webdav/src/lock_discovery.h"

#include <charconv>

#include "core/text.h"

namespace tw::providers::webdav {
namespace {

// Shared by the writer and the reader of owner texts. Changing it would make locks already held on
// a server look like another program's.
constexpr std::string_view kOwnerPrefix = "tarnwicker:";

// The content of the first element of that local name in `text` (any
// prefix), or none.
std::optional<std::string_view> elementContent(std::string_view text, std::string_view local) {
  std::size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    std::size_t nameStart = at + 1;
    // End tags, declarations and processing instructions are no start tags; only their "<" is
    // stepped over.
    if (nameStart < text.size() && (text[nameStart] == '/' || text[nameStart] == '?' || text[nameStart] == '!')) {
      ++at;
      continue;
    }
    std::size_t nameEnd = nameStart;
    while (nameEnd < text.size() && text[nameEnd] != '>' && text[nameEnd] != ' ' && text[nameEnd] != '/' &&
           text[nameEnd] != '\t' && text[nameEnd] != '\n' && text[nameEnd] != '\r')
      ++nameEnd;
    std::string_view name = text.substr(nameStart, nameEnd - nameStart);
    const auto colon = name.rfind(':');
    // The prefix is the server's choice, so "D:owner" and "owner" both match "owner".
    const std::string_view localName = colon == std::string_view::npos ? name : name.substr(colon + 1);
    const auto close = text.find('>', nameEnd);
    if (close == std::string_view::npos) return std::nullopt;
    if (localName != local) {
      // Skips only the start tag, not the content, so the search goes down into children and finds
      // the element at any depth.
      at = close;
      continue;
    }
    if (text[close - 1] == '/') return std::string_view();  // empty element
    // Built from the name as written, prefix included: "<D:owner>" is closed by "</D:owner>", not
    // by "</owner>". Without that end tag the element counts as absent.
    const std::string endTag = "</" + std::string(name) + ">";
    const auto end = text.find(endTag, close + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(close + 1, end - close - 1);
  }
  return std::nullopt;
}

// Text content without the markup inside it.
std::string textOf(std::string_view content) {
  std::string out;
  bool inTag = false;
  for (char c : content) {
    if (c == '<')
      inTag = true;
    else if (c == '>')
      inTag = false;
    else if (!inTag)
      out += c;
  }
  return trim(out);
}

}  // namespace

std::vector<ActiveLock> parseActiveLocks(std::string_view xml) {
  std::vector<ActiveLock> out;
  while (auto content = elementContent(xml, "activelock")) {
    ActiveLock lock;
    if (auto owner = elementContent(*content, "owner")) lock.owner = textOf(*owner);
    // The href is looked for inside the locktoken only, because an owner or lockroot element may
    // hold an href too.
    if (auto token = elementContent(*content, "locktoken"))
      if (auto href = elementContent(*token, "href")) lock.token = textOf(*href);
    if (auto timeout = elementContent(*content, "timeout")) {
      const std::string value = textOf(*timeout);
      // "Second-600" gives 600: the digits start after the 7 characters of the prefix. "Infinite"
      // leaves secondsLeft unset.
      if (value.starts_with("Second-")) {
        int64_t seconds = 0;
        const char* begin = value.data() + 7;
        const char* end = value.data() + value.size();
        if (std::from_chars(begin, end, seconds).ptr == end) lock.secondsLeft = seconds;
      }
    }
    out.push_back(std::move(lock));
    const auto consumed = static_cast<std::size_t>(content->data() + content->size() - xml.data());
    xml.remove_prefix(consumed);
  }
  return out;
}

std::vector<std::string> lockedMembers(std::string_view xml) {
  std::vector<std::string> out;
  while (auto content = elementContent(xml, "response")) {
    std::string_view rest = *content;
    bool locked = false;
    while (auto status = elementContent(rest, "status")) {
      // Matches a status line such as "HTTP/1.1 423 Locked". The leading space ties the number to
      // the start of a word.
      if (textOf(*status).find(" 423") != std::string::npos) locked = true;
      rest.remove_prefix(static_cast<std::size_t>(status->data() + status->size() - rest.data()));
    }
    if (locked)
      if (auto href = elementContent(*content, "href")) out.push_back(textOf(*href));
    xml.remove_prefix(static_cast<std::size_t>(content->data() + content->size() - xml.data()));
  }
  return out;
}

// A 423 ends the search at once, whatever came before it; otherwise the first status that is not
// 2xx is kept. So 424 then 423 gives 423, while 424 then 403 gives 424.
int multistatusFailure(std::string_view xml) {
  std::string_view rest = xml;
  int first = 0;
  while (auto status = elementContent(rest, "status")) {
    const std::string text = textOf(*status);
    // "HTTP/1.1 423 Locked": the code follows the first space.
    const auto space = text.find(' ');
    // Stays 0 when no number can be read, which the fallback below turns into 500.
    int code = 0;
    if (space != std::string::npos) std::from_chars(text.data() + space + 1, text.data() + text.size(), code);
    // The resource that held the write off, not the 424 its own response
    // carries for it.
    if (code == 423) return 423;
    // Only codes from 300 to 599 are reported as they are; others outside 2xx become 500.
    if (first == 0 && (code < 200 || code > 299)) first = code >= 300 && code <= 599 ? code : 500;
    rest.remove_prefix(static_cast<std::size_t>(status->data() + status->size() - rest.data()));
  }
  // Statuses that are all 2xx end here as well, so the answer is a failure code in every case.
  return first != 0 ? first : 500;
}

std::string lockOwnerText(std::string_view device, int64_t process, std::string_view nonce) {
  return std::string(kOwnerPrefix) + std::string(device) + ":" + std::to_string(process) + ":" + std::string(nonce);
}

// Splits at the first two colons after the prefix: "laptop:412:ab" gives device "laptop", process
// 412 and nonce "ab". The nonce takes all that is left, further colons included, but a colon in
// the device would shift the parts.
std::optional<LockOwner> parseLockOwner(std::string_view owner) {
  if (!owner.starts_with(kOwnerPrefix)) return std::nullopt;
  owner.remove_prefix(kOwnerPrefix.size());
  const auto first = owner.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = owner.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  LockOwner parts;
  parts.device = std::string(owner.substr(0, first));
  const std::string_view process = owner.substr(first + 1, second - first - 1);
  if (std::from_chars(process.data(), process.data() + process.size(), parts.process).ptr !=
          process.data() + process.size() ||
      parts.device.empty())
    return std::nullopt;
  parts.nonce = std::string(owner.substr(second + 1));
  return parts;
}

}  // namespace tw::providers::webdav
