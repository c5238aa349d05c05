#include "providers/webdav/src/multistatus.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <span>

#include "core/errors.h"
#include "core/text.h"
#include "core/time.h"
#include "providers/common/layout.h"
#include "providers/common/listing_guard.h"

namespace tw::providers::webdav {
namespace {

enum class Charset { utf8, latin1, ascii };

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trimAscii(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The charset of a registered name (IANA names and aliases), or none.
std::optional<Charset> charsetNamed(std::string_view name) {
  const std::string n = lower(trimAscii(name));
  if (n == "utf-8" || n == "utf8" || n == "csutf8") return Charset::utf8;
  for (const char* alias : {"iso-8859-1", "iso_8859-1", "iso_8859-1:1987", "iso-ir-100", "latin1", "l1", "ibm819",
                            "cp819", "csisolatin1", "iso8859-1", "iso88591"})
    if (n == alias) return Charset::latin1;
  for (const char* alias : {"us-ascii", "ascii", "iso646-us", "us", "iso-ir-6", "ansi_x3.4-1968", "ansi_x3.4-1986",
                            "iso_646.irv:1991", "ibm367", "cp367", "csascii"})
    if (n == alias) return Charset::ascii;
  return std::nullopt;
}

// The charset parameter of a content type, quotes removed.
std::optional<std::string> charsetParameter(std::string_view contentType) {
  std::size_t pos = contentType.find(';');
  while (pos != std::string_view::npos) {
    std::size_t next = contentType.find(';', pos + 1);
    std::string_view param =
        trimAscii(contentType.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1));
    auto eq = param.find('=');
    if (eq != std::string_view::npos && lower(trimAscii(param.substr(0, eq))) == "charset") {
      std::string_view value = trimAscii(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    pos = next;
  }
  return std::nullopt;
}

// The encoding named by an XML declaration at the start of the body.
std::optional<std::string> declaredEncoding(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) return "utf-8";
  if (!body.starts_with("<?xml")) return std::nullopt;
  auto end = body.find("?>");
  std::string_view decl = body.substr(0, end);
  auto at = decl.find("encoding");
  if (at == std::string_view::npos) return std::nullopt;
  auto eq = decl.find('=', at);
  if (eq == std::string_view::npos) return std::nullopt;
  auto open = decl.find_first_of("\"'", eq);
  if (open == std::string_view::npos) return std::nullopt;
  auto close = decl.find(decl[open], open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(decl.substr(open + 1, close - open - 1));
}

// The text of every text node below `root`, in document order, walked
// without recursion. The reader's escape handling is off, so character
// data is decoded here (CDATA is literal).
void collectText(const pugi::xml_node& root, std::string& out) {
  pugi::xml_node node = root.first_child();
  while (node) {
    if (node.type() == pugi::node_pcdata)
      out += decodeXmlEscapes(node.value());
    else if (node.type() == pugi::node_cdata)
      out += node.value();
    if (node.type() == pugi::node_element && node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != root && !node.next_sibling()) node = node.parent();
    if (node == root) break;
    node = node.next_sibling();
  }
}

std::string_view localName(const char* name) {
  std::string_view n(name);
  auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// A byte count: decimal digits, perhaps after "+", within int64_t. A
// negative or larger count is no length a file can have: none.
std::optional<int64_t> parseLength(std::string_view text) {
  std::size_t i = text.starts_with('+') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    const int digit = text[i] - '0';
    if (value > (INT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Resource parseResource(const pugi::xml_node& response) {
  std::optional<std::string> href, length, modified, etag;
  bool collection = false;
  // Depth-first in document order: the first element of each name wins.
  struct Walker : pugi::xml_tree_walker {
    std::optional<std::string>*href, *length, *modified, *etag;
    bool* collection;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() != pugi::node_element) return true;
      std::string_view name = localName(node.name());
      std::optional<std::string>* slot = nullptr;
      if (name == "href") slot = href;
      else if (name == "getcontentlength") slot = length;
      else if (name == "getlastmodified") slot = modified;
      else if (name == "getetag") slot = etag;
      else if (name == "collection") *collection = true;
      if (slot && !*slot) {
        std::string text;
        collectText(node, text);
        *slot = tw::trim(text);
      }
      return true;
    }
  } walker;
  walker.href = &href;
  walker.length = &length;
  walker.modified = &modified;
  walker.etag = &etag;
  walker.collection = &collection;
  const_cast<pugi::xml_node&>(response).traverse(walker);

  Resource r;
  r.href = href.value_or("");
  r.isCollection = collection;
  r.contentLength = length ? parseLength(*length) : std::nullopt;
  r.lastModifiedMs = modified ? parseHttpDate(*modified) : std::nullopt;
  auto cleaned = cleanEtag(etag ? std::optional<std::string_view>(*etag) : std::nullopt);
  r.ref = cleaned ? *cleaned : fallbackRef(r.contentLength, r.lastModifiedMs);
  return r;
}


bool validDate(int64_t, int month, int day, int hour, int minute, int second) {
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour <= 23 && minute >= 0 &&
         minute <= 59 && second >= 0 && second <= 59;
}

int64_t utcMs(int64_t year, int month, int day, int hour, int minute, int second, int64_t ms = 0) {
  return ((daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 24 + hour) * 60 + minute) *
             60000 +
         second * 1000 + ms;
}

int monthIndex(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (kMonths[i] == name) return static_cast<int>(i) + 1;
  return 0;
}

bool isWeekday(std::string_view name, bool longForm) {
  static constexpr std::array<std::string_view, 7> kShort = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 7> kLong = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                            "Friday", "Saturday", "Sunday"};
  for (auto day : longForm ? std::span<const std::string_view>(kLong) : std::span<const std::string_view>(kShort))
    if (day == name) return true;
  return false;
}

// Reads a text left to right; every reader answers false without moving
// when the text does not continue as asked.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool atEnd() const { return pos == text.size(); }
  bool peek(char c) const { return pos < text.size() && text[pos] == c; }
  bool literal(std::string_view s) {
    if (text.substr(pos).starts_with(s)) {
      pos += s.size();
      return true;
    }
    return false;
  }
  bool digits(std::size_t count, int64_t& value) {
    if (text.size() - pos < count) return false;
    int64_t v = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text[pos + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    value = v;
    pos += count;
    return true;
  }
  std::size_t digitRun() const {
    std::size_t n = 0;
    while (pos + n < text.size() && text[pos + n] >= '0' && text[pos + n] <= '9') ++n;
    return n;
  }
  std::string_view letters() {
    std::size_t start = pos;
    while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) ++pos;
    return text.substr(start, pos - start);
  }
};

bool readClock(Cursor& c, int64_t& hour, int64_t& minute, int64_t& second) {
  return c.digits(2, hour) && c.literal(":") && c.digits(2, minute) && c.literal(":") && c.digits(2, second);
}

std::optional<int64_t> finishDate(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                  int64_t second) {
  if (!validDate(year, static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
                 static_cast<int>(minute), static_cast<int>(second)))
    return std::nullopt;
  return utcMs(year, static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour), static_cast<int>(minute),
               static_cast<int>(second));
}

// The three HTTP-date forms, strictly.
std::optional<int64_t> parseStrictHttpDate(std::string_view text) {
  int64_t year = 0, day = 0, hour = 0, minute = 0, second = 0;
  {  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    Cursor c{text};
    std::string_view weekday = c.letters();
    if (weekday.size() == 3 && isWeekday(weekday, false) && c.literal(", ") && c.digits(2, day) && c.literal(" ")) {
      const int month = monthIndex(c.letters());
      if (month && c.literal(" ") && c.digits(4, year) && c.literal(" ") && readClock(c, hour, minute, second) &&
          c.literal(" GMT") && c.atEnd())
        return finishDate(year, month, day, hour, minute, second);
      return std::nullopt;
    }
  }
  {  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
    Cursor c{text};
    std::string_view weekday = c.letters();
    if (isWeekday(weekday, true) && c.literal(", ") && c.digits(2, day) && c.literal("-")) {
      const int month = monthIndex(c.letters());
      if (month && c.literal("-") && c.digits(2, year) && c.literal(" ") && readClock(c, hour, minute, second) &&
          c.literal(" GMT") && c.atEnd())
        return finishDate(year < 70 ? 2000 + year : 1900 + year, month, day, hour, minute, second);
      return std::nullopt;
    }
  }
  {  // asctime: "Sun Nov  6 08:49:37 1994"
    Cursor c{text};
    std::string_view weekday = c.letters();
    if (weekday.size() == 3 && isWeekday(weekday, false) && c.literal(" ")) {
      const int month = monthIndex(c.letters());
      if (!month || !c.literal(" ")) return std::nullopt;
      if (c.literal(" ")) {
        if (!c.digits(1, day)) return std::nullopt;
      } else if (!c.digits(2, day)) {
        return std::nullopt;
      }
      if (c.literal(" ") && readClock(c, hour, minute, second) && c.literal(" ") && c.digits(4, year) && c.atEnd())
        return finishDate(year, month, day, hour, minute, second);
    }
  }
  return std::nullopt;
}

// ISO-8601: a date ("1994-11-06" or "19941106"), optionally "T" or a space
// and a time ("08:49:37", "084937", minutes and seconds optional, a fraction
// after "." or ","), optionally "Z" or an offset ("+01:00", "+0100", "+01").
std::optional<int64_t> parseIsoDate(std::string_view text) {
  Cursor c{text};
  bool negativeYear = false;
  if (c.peek('+') || c.peek('-')) {
    negativeYear = c.peek('-');
    ++c.pos;
  }
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  const std::size_t run = c.digitRun();
  if (run >= 4 && run <= 6 && c.pos + run < text.size() && text[c.pos + run] == '-') {
    if (!c.digits(run, year) || !c.literal("-") || !c.digits(2, month) || !c.literal("-") || !c.digits(2, day))
      return std::nullopt;
  } else if (run >= 8 && run <= 10) {
    // The basic form: a year of four to six digits, then month and day.
    if (!c.digits(run - 4, year) || !c.digits(2, month) || !c.digits(2, day)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (negativeYear) year = -year;
  std::optional<int64_t> offsetMinutes;
  bool utc = false;
  if (!c.atEnd()) {
    if (!c.literal("T") && !c.literal(" ")) return std::nullopt;
    if (!c.digits(2, hour)) return std::nullopt;
    c.literal(":");
    if (c.digits(2, minute)) {
      c.literal(":");
      if (c.digits(2, second) && (c.peek('.') || c.peek(','))) {
        ++c.pos;
        const std::size_t fraction = c.digitRun();
        if (fraction == 0) return std::nullopt;
        int64_t first3 = 0;
        c.digits(std::min<std::size_t>(3, fraction), first3);
        for (std::size_t i = fraction; i < 3; ++i) first3 *= 10;
        ms = first3;
        c.pos += fraction > 3 ? fraction - 3 : 0;
      }
    }
    c.literal(" ");
    if (c.literal("Z") || c.literal("z")) {
      utc = true;
    } else if (c.peek('+') || c.peek('-')) {
      const int sign = c.peek('-') ? -1 : 1;
      ++c.pos;
      int64_t oh = 0, om = 0;
      if (!c.digits(2, oh)) return std::nullopt;
      c.literal(":");
      c.digits(2, om);
      offsetMinutes = sign * (oh * 60 + om);
    }
    if (!c.atEnd()) return std::nullopt;
  }
  if (!validDate(year, static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
                 static_cast<int>(minute), static_cast<int>(second)))
    return std::nullopt;
  const int64_t asUtc = utcMs(year, static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
                              static_cast<int>(minute), static_cast<int>(second), ms);
  if (utc) return asUtc;
  if (offsetMinutes) return asUtc - *offsetMinutes * 60000;
  // No zone: local time.
  std::tm local{};
  local.tm_year = static_cast<int>(year - 1900);
  local.tm_mon = static_cast<int>(month - 1);
  local.tm_mday = static_cast<int>(day);
  local.tm_hour = static_cast<int>(hour);
  local.tm_min = static_cast<int>(minute);
  local.tm_sec = static_cast<int>(second);
  local.tm_isdst = -1;
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<int64_t>(t) * 1000 + ms;
}

}  // namespace

std::string decodeBody(std::string_view body, std::optional<std::string_view> contentType) {
  Charset charset = Charset::latin1;
  auto named = contentType ? charsetParameter(*contentType) : std::nullopt;
  if (named) {
    charset = charsetNamed(*named).value_or(Charset::latin1);
  } else {
    auto declared = declaredEncoding(body);
    charset = declared ? charsetNamed(*declared).value_or(Charset::latin1) : Charset::utf8;
  }
  switch (charset) {
    case Charset::utf8: {
      if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
      if (!isValidUtf8(body)) throw FormatError("Invalid UTF-8 in the server's answer");
      return std::string(body);
    }
    case Charset::ascii:
      for (std::size_t i = 0; i < body.size(); ++i)
        if (static_cast<unsigned char>(body[i]) > 0x7F)
          throw FormatError("Invalid US-ASCII byte in the server's answer at offset " + std::to_string(i));
      return std::string(body);
    case Charset::latin1:
      break;
  }
  std::string out;
  out.reserve(body.size());
  for (char ch : body) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::vector<Resource> parseMultistatus(std::string_view text) {
  // Refused before a tree is built: nesting a multistatus never needs.
  if (xmlNestingDepth(text) > kMaxXmlDepth)
    throw FormatError("Invalid XML in the server's answer: elements nested deeper than " +
                      std::to_string(kMaxXmlDepth) + " levels");
  // A NUL would end a text inside the reader and so shorten a name; kept
  // as a reference, it reaches the name and is refused there.
  std::string kept = nulAsReference(text);
  pugi::xml_document doc;
  // The text is UTF-8 already, whatever its declaration says. Escapes are
  // decoded when a text is read, so a reference to NUL cannot cut it. Parsed
  // in place: `kept` is this call's own copy (and outlives the document), so
  // the reader needs no further copy of a large answer.
  const auto result = doc.load_buffer_inplace(kept.data(), kept.size(), pugi::parse_default & ~pugi::parse_escapes,
                                              pugi::encoding_utf8);
  if (!result)
    throw FormatError(std::string("Invalid XML in the server's answer: ") + result.description() + " at offset " +
                      std::to_string(result.offset));
  std::vector<Resource> resources;
  struct Finder : pugi::xml_tree_walker {
    std::vector<pugi::xml_node> found;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_element && localName(node.name()) == "response") found.push_back(node);
      return true;
    }
  } finder;
  doc.traverse(finder);
  resources.reserve(finder.found.size());
  for (const auto& node : finder.found) resources.push_back(parseResource(node));
  return resources;
}

std::optional<int64_t> parseHttpDate(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (auto strict = parseStrictHttpDate(text)) return strict;
  return parseIsoDate(text);
}

std::optional<std::string> cleanEtag(std::optional<std::string_view> etag) {
  if (!etag) return std::nullopt;
  std::string out;
  out.reserve(etag->size());
  for (std::size_t i = 0; i < etag->size(); ++i) {
    if ((*etag)[i] == '"') continue;
    out += (*etag)[i];
  }
  // One pass, as a plain replace-all: "WW//" leaves "W/".
  std::string stripped;
  stripped.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 2, "W/") == 0) {
      ++i;
      continue;
    }
    stripped += out[i];
  }
  out = std::move(stripped);
  out = tw::trim(out);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace tw::providers::webdav
