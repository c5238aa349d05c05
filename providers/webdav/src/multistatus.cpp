#include "providers/webdav/src/multistatus.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <regex>
#include <span>

#include "core/errors.h"
#include "core/text.h"
#include "providers/common/layout.h"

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

void collectText(const pugi::xml_node& node, std::string& out) {
  for (const auto& child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      out += child.value();
    else if (child.type() == pugi::node_element)
      collectText(child, out);
  }
}

std::string_view localName(const char* name) {
  std::string_view n(name);
  auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

std::optional<int64_t> parseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    if (value > (INT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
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
  r.contentLength = length ? parseDecimal(*length) : std::nullopt;
  r.lastModifiedMs = modified ? parseHttpDate(*modified) : std::nullopt;
  auto cleaned = cleanEtag(etag ? std::optional<std::string_view>(*etag) : std::nullopt);
  r.ref = cleaned ? *cleaned : fallbackRef(r.contentLength, r.lastModifiedMs);
  return r;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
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

// The three HTTP-date forms, strictly.
std::optional<int64_t> parseStrictHttpDate(const std::string& text) {
  static const std::regex imf(R"(^([A-Za-z]{3}), (\d{2}) ([A-Za-z]{3}) (\d{4}) (\d{2}):(\d{2}):(\d{2}) GMT$)");
  static const std::regex rfc850(R"(^([A-Za-z]+), (\d{2})-([A-Za-z]{3})-(\d{2}) (\d{2}):(\d{2}):(\d{2}) GMT$)");
  static const std::regex asctime(R"(^([A-Za-z]{3}) ([A-Za-z]{3}) ([ \d]\d) (\d{2}):(\d{2}):(\d{2}) (\d{4})$)");
  std::smatch m;
  int64_t year;
  int month, day, hour, minute, second;
  if (std::regex_match(text, m, imf)) {
    if (!isWeekday(m.str(1), false)) return std::nullopt;
    day = std::stoi(m.str(2));
    month = monthIndex(m.str(3));
    year = std::stoll(m.str(4));
    hour = std::stoi(m.str(5));
    minute = std::stoi(m.str(6));
    second = std::stoi(m.str(7));
  } else if (std::regex_match(text, m, rfc850)) {
    if (!isWeekday(m.str(1), true)) return std::nullopt;
    day = std::stoi(m.str(2));
    month = monthIndex(m.str(3));
    const int yy = std::stoi(m.str(4));
    year = yy < 70 ? 2000 + yy : 1900 + yy;
    hour = std::stoi(m.str(5));
    minute = std::stoi(m.str(6));
    second = std::stoi(m.str(7));
  } else if (std::regex_match(text, m, asctime)) {
    if (!isWeekday(m.str(1), false)) return std::nullopt;
    month = monthIndex(m.str(2));
    day = std::stoi(m.str(3));
    hour = std::stoi(m.str(4));
    minute = std::stoi(m.str(5));
    second = std::stoi(m.str(6));
    year = std::stoll(m.str(7));
  } else {
    return std::nullopt;
  }
  if (!validDate(year, month, day, hour, minute, second)) return std::nullopt;
  return utcMs(year, month, day, hour, minute, second);
}

std::optional<int64_t> parseIsoDate(const std::string& text) {
  static const std::regex iso(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?\s?(?:([zZ])|([-+])(\d\d)(?::?(\d\d))?)?)?$)");
  std::smatch m;
  if (!std::regex_match(text, m, iso)) return std::nullopt;
  const int64_t year = std::stoll(m.str(1));
  const int month = std::stoi(m.str(2));
  const int day = std::stoi(m.str(3));
  const int hour = m[4].matched ? std::stoi(m.str(4)) : 0;
  const int minute = m[5].matched ? std::stoi(m.str(5)) : 0;
  const int second = m[6].matched ? std::stoi(m.str(6)) : 0;
  int64_t ms = 0;
  if (m[7].matched) {
    std::string fraction = (m.str(7) + "000").substr(0, 3);
    ms = std::stoi(fraction);
  }
  if (!validDate(year, month, day, hour, minute, second)) return std::nullopt;
  const int64_t asUtc = utcMs(year, month, day, hour, minute, second, ms);
  if (m[8].matched) return asUtc;
  if (m[9].matched) {
    const int offsetMinutes = std::stoi(m.str(10)) * 60 + (m[11].matched ? std::stoi(m.str(11)) : 0);
    return asUtc - (m.str(9) == "-" ? -1 : 1) * int64_t{offsetMinutes} * 60000;
  }
  // No zone: local time.
  std::tm local{};
  local.tm_year = static_cast<int>(year - 1900);
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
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
  pugi::xml_document doc;
  // The text is UTF-8 already, whatever its declaration says.
  const auto result = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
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
  const std::string copy(text);
  if (auto strict = parseStrictHttpDate(copy)) return strict;
  return parseIsoDate(copy);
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
