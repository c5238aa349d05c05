#include "providers/webdav/src/multistatus.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <ctime>
#include <deque>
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

std::string_view localName(std::string_view n) {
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

// The properties read from one response element; each slot holds the
// text of the first element of its name below the response.
struct ResponseFields {
  enum Slot { href, length, modified, etag, slotCount };
  std::array<std::optional<std::string>, slotCount> slots;
  bool collection = false;
  bool done = false;
};

int slotNamed(std::string_view localName) {
  if (localName == "href") return ResponseFields::href;
  if (localName == "getcontentlength") return ResponseFields::length;
  if (localName == "getlastmodified") return ResponseFields::modified;
  if (localName == "getetag") return ResponseFields::etag;
  return -1;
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

// Reader helpers: the character classes of the XML reader this one stands
// in for (names may hold any byte from 0x80 up), and the faults it names.
bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isNameStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

constexpr std::string_view kBadTag = "Could not determine tag type";
constexpr std::string_view kBadPi = "Error parsing document declaration/processing instruction";
constexpr std::string_view kBadComment = "Error parsing comment";
constexpr std::string_view kBadCdata = "Error parsing CDATA section";
constexpr std::string_view kBadDoctype = "Error parsing document type declaration";
constexpr std::string_view kBadStart = "Error parsing start element tag";
constexpr std::string_view kBadAttribute = "Error parsing element attribute";
constexpr std::string_view kBadEnd = "Error parsing end element tag";
constexpr std::string_view kMismatch = "Start-end tags mismatch";
constexpr std::string_view kNoElement = "No document element found";

// Line ends as the reader hands text on: "\r\n" and a lone "\r" as "\n".
std::string normalizedLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// The bytes a UTF-8 character starting with this byte takes (1 for a byte
// that starts none; validation refuses it).
std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 1;
}

// Where the last character of `bytes` starts when it is not whole yet,
// else the size: the text before it can be validated on its own.
std::size_t wholeCharactersEnd(std::string_view bytes) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(4, bytes.size()); ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    return utf8Length(c) > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

// isValidUtf8, with ASCII passed over eight bytes at a time: a character
// of more than one byte holds no ASCII byte, so each run of other bytes is
// validated on its own.
bool validUtf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    if (i == n) break;
    std::size_t end = i + 1;
    while (end < n && static_cast<unsigned char>(bytes[end]) >= 0x80) ++end;
    if (!isValidUtf8(bytes.substr(i, end - i))) return false;
    i = end;
  }
  return true;
}

// tw::trim, without a copy when neither end is white space.
void trimInPlace(std::string& text) {
  auto plain = [](unsigned char c) { return c > 0x20 && c < 0x80; };
  if (!text.empty() && plain(static_cast<unsigned char>(text.front())) &&
      plain(static_cast<unsigned char>(text.back())))
    return;
  text = tw::trim(text);
}

Resource resourceOf(ResponseFields& fields) {
  auto& slots = fields.slots;
  Resource r;
  r.href = slots[ResponseFields::href].value_or("");
  r.isCollection = fields.collection;
  r.contentLength = slots[ResponseFields::length] ? parseLength(*slots[ResponseFields::length]) : std::nullopt;
  r.lastModifiedMs = slots[ResponseFields::modified] ? parseHttpDate(*slots[ResponseFields::modified]) : std::nullopt;
  auto cleaned = cleanEtag(slots[ResponseFields::etag] ? std::optional<std::string_view>(*slots[ResponseFields::etag])
                                                       : std::nullopt);
  r.ref = cleaned ? *cleaned : fallbackRef(r.contentLength, r.lastModifiedMs);
  return r;
}

// A body's declared encoding is looked for in at most this much of its
// start; no server writes a longer declaration.
constexpr std::size_t kMaxDeclarationBytes = 64 * 1024;

}  // namespace

BodyDecoder::BodyDecoder(std::optional<std::string_view> contentType, TextSink onText) : onText_(std::move(onText)) {
  if (auto named = contentType ? charsetParameter(*contentType) : std::nullopt) {
    switch (charsetNamed(*named).value_or(webdav::Charset::latin1)) {
      case webdav::Charset::utf8:
        charset_ = Charset::utf8;
        break;
      case webdav::Charset::ascii:
        charset_ = Charset::ascii;
        break;
      case webdav::Charset::latin1:
        charset_ = Charset::latin1;
        break;
    }
  }
}

void BodyDecoder::decide(Charset charset) {
  charset_ = charset;
  std::string held = std::move(head_);
  head_.clear();
  pass(held);
}

void BodyDecoder::feed(std::string_view bytes) {
  if (charset_ != Charset::undecided) {
    pass(bytes);
    return;
  }
  // No charset named: the XML declaration decides, UTF-8 when there is none.
  head_.append(bytes);
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  constexpr std::string_view xmlDecl = "<?xml";
  if (head_.size() < bom.size() && bom.starts_with(head_)) return;
  if (head_.size() < xmlDecl.size() && xmlDecl.starts_with(head_)) return;
  if (!head_.starts_with(bom) && head_.starts_with(xmlDecl) && head_.find("?>") == std::string::npos &&
      head_.size() < kMaxDeclarationBytes)
    return;
  finishHead();
}

void BodyDecoder::finishHead() {
  auto declared = declaredEncoding(head_);
  switch (declared ? charsetNamed(*declared).value_or(webdav::Charset::latin1) : webdav::Charset::utf8) {
    case webdav::Charset::utf8:
      decide(Charset::utf8);
      break;
    case webdav::Charset::ascii:
      decide(Charset::ascii);
      break;
    case webdav::Charset::latin1:
      decide(Charset::latin1);
      break;
  }
}

void BodyDecoder::pass(std::string_view bytes) {
  switch (charset_) {
    case Charset::undecided:
      return;
    case Charset::utf8:
      if (atStart_) {
        // A byte order mark is dropped: wait for its three bytes.
        head_.append(bytes);
        if (head_.size() < 3) return;
        atStart_ = false;
        std::string held = std::move(head_);
        head_.clear();
        passUtf8(std::string_view(held).substr(held.starts_with("\xEF\xBB\xBF") ? 3 : 0));
        return;
      }
      passUtf8(bytes);
      return;
    case Charset::ascii:
      for (std::size_t i = 0; i < bytes.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) > 0x7F)
          throw FormatError("Invalid US-ASCII byte in the server's answer at offset " + std::to_string(offset_ + i));
      offset_ += bytes.size();
      if (!bytes.empty()) onText_(bytes);
      return;
    case Charset::latin1:
      latin1_.clear();
      for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
          latin1_ += ch;
        } else {
          latin1_ += static_cast<char>(0xC0 | (c >> 6));
          latin1_ += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      if (!latin1_.empty()) onText_(latin1_);
      return;
  }
}

void BodyDecoder::passUtf8(std::string_view bytes) {
  // Validated in whole characters: a character cut by a piece's end waits
  // for the rest.
  if (!tail_.empty()) {
    const std::size_t length = utf8Length(static_cast<unsigned char>(tail_[0]));
    std::size_t taken = 0;
    while (tail_.size() < length && taken < bytes.size()) tail_ += bytes[taken++];
    bytes.remove_prefix(taken);
    if (tail_.size() < length) return;
    if (!validUtf8(tail_)) throw FormatError("Invalid UTF-8 in the server's answer");
    onText_(tail_);
    tail_.clear();
  }
  const std::size_t whole = wholeCharactersEnd(bytes);
  if (!validUtf8(bytes.substr(0, whole))) throw FormatError("Invalid UTF-8 in the server's answer");
  if (whole > 0) onText_(bytes.substr(0, whole));
  tail_.assign(bytes.substr(whole));
}

void BodyDecoder::finish() {
  if (charset_ == Charset::undecided) finishHead();
  if (charset_ == Charset::utf8 && atStart_) {
    atStart_ = false;
    std::string held = std::move(head_);
    head_.clear();
    passUtf8(std::string_view(held).substr(held.starts_with("\xEF\xBB\xBF") ? 3 : 0));
  }
  if (!tail_.empty()) throw FormatError("Invalid UTF-8 in the server's answer");
}

std::string decodeBody(std::string_view body, std::optional<std::string_view> contentType) {
  std::string out;
  out.reserve(body.size());
  BodyDecoder decoder(contentType, [&out](std::string_view text) { out.append(text); });
  decoder.feed(body);
  decoder.finish();
  return out;
}

// The reader keeps the text of an unfinished markup token (from its "<"),
// the names of the open elements, the text run being read when a property
// wants it, and the responses begun but not yet handed on.
struct MultistatusReader::State {
  ResourceSink onResource;
  std::optional<std::string> fault;

  std::string pending;     // an unfinished token, from its "<"
  std::size_t consumed = 0;  // text before `pending` (or before the piece being read)
  // Resumable search for the end of the unfinished token.
  std::size_t scanFrom = 0;
  char quote = 0;
  int brackets = 0;

  std::string openNames;  // the open elements' names, end to end
  std::vector<std::size_t> openStarts;
  bool sawElement = false;

  std::string run;  // raw text since the last markup, kept while a property is read
  bool runHasText = false;

  std::deque<ResponseFields> responses;  // begun, in document order
  std::size_t firstSequence = 0;         // the sequence number of responses.front()
  struct OpenResponse {
    std::size_t sequence;
    std::size_t depth;
  };
  std::vector<OpenResponse> openResponses;
  struct Capture {
    std::size_t sequence;
    int slot;
    std::size_t depth;
  };
  std::vector<Capture> captures;  // properties being read, innermost last

  void failAt(std::string_view what, std::size_t offset) {
    fault = "Invalid XML in the server's answer: " + std::string(what) + " at offset " + std::to_string(offset);
  }

  std::optional<std::string>& slotOf(const Capture& c) {
    return responses[c.sequence - firstSequence].slots[static_cast<std::size_t>(c.slot)];
  }

  void appendToCaptures(std::string_view text) {
    for (const auto& c : captures) *slotOf(c) += text;
  }

  void text(std::string_view piece) {
    if (captures.empty()) return;
    run.append(piece);
    if (!runHasText)
      for (char c : piece)
        if (!isXmlSpace(c)) {
          runHasText = true;
          break;
        }
  }

  // Markup ends a text run; one of white space only is no text.
  void endRun() {
    if (run.empty()) return;
    if (runHasText) {
      const std::string_view raw = run;
      appendToCaptures(decodeXmlEscapes(raw.find('\r') == std::string_view::npos ? std::string(raw)
                                                                                 : normalizedLineEnds(raw)));
    }
    run.clear();
    runHasText = false;
  }

  void cdata(std::string_view content) {
    if (captures.empty()) return;
    // Literal text; a NUL is kept as the reference the other readers see.
    std::string text = content.find('\r') == std::string_view::npos ? std::string(content)
                                                                     : normalizedLineEnds(content);
    if (text.find('\0') != std::string::npos) text = nulAsReference(text);
    appendToCaptures(text);
  }

  void startElement(std::string_view name, bool empty) {
    sawElement = true;
    const std::size_t depth = openStarts.size() + 1;
    if (!empty && depth > kMaxXmlDepth) {
      fault = "Invalid XML in the server's answer: elements nested deeper than " + std::to_string(kMaxXmlDepth) +
              " levels";
      return;
    }
    const std::string_view local = localName(name);
    const int slot = slotNamed(local);
    // Every open response sees the element, a response inside it included:
    // the first element of each name wins.
    for (const auto& open : openResponses) {
      auto& fields = responses[open.sequence - firstSequence];
      if (slot >= 0 && !fields.slots[static_cast<std::size_t>(slot)]) {
        fields.slots[static_cast<std::size_t>(slot)] = std::string();
        captures.push_back({open.sequence, slot, depth});
      }
      if (local == "collection") fields.collection = true;
    }
    if (local == "response") {
      responses.emplace_back();
      openResponses.push_back({firstSequence + responses.size() - 1, depth});
    }
    if (empty) {
      endAt(depth);
      return;
    }
    openStarts.push_back(openNames.size());
    openNames.append(name);
  }

  // The element at `depth` has ended.
  void endAt(std::size_t depth) {
    while (!captures.empty() && captures.back().depth == depth) {
      trimInPlace(*slotOf(captures.back()));
      captures.pop_back();
    }
    if (!openResponses.empty() && openResponses.back().depth == depth) {
      responses[openResponses.back().sequence - firstSequence].done = true;
      openResponses.pop_back();
      while (!responses.empty() && responses.front().done) {
        Resource r = resourceOf(responses.front());
        responses.pop_front();
        ++firstSequence;
        onResource(std::move(r));
      }
    }
  }

  // A token that runs past the end of the text so far: wait for more, or,
  // at the end, fail with `what`.
  std::size_t unfinished(std::string_view in, std::size_t pos, bool atEnd, std::string_view what,
                         std::size_t resumeAt) {
    if (atEnd) {
      failAt(what, consumed + pos);
      return in.size();
    }
    scanFrom = resumeAt;
    return std::string_view::npos;
  }

  // Finds `terminator` from `from` (an offset into the token); answers the
  // offset after it, else none, noting where to resume.
  std::optional<std::size_t> findEnd(std::string_view in, std::size_t pos, std::size_t from,
                                     std::string_view terminator) {
    const std::size_t at = in.find(terminator, pos + std::max(from, scanFrom));
    if (at != std::string_view::npos) return at + terminator.size() - pos;
    return std::nullopt;
  }
  std::size_t resumeFor(std::string_view in, std::size_t pos, std::size_t from, std::string_view terminator) const {
    const std::size_t have = in.size() - pos;
    return std::max(from, have >= terminator.size() ? have - terminator.size() + 1 : 0);
  }

  // The markup token starting with "<" at `pos`: answers the position after
  // it, or none when it is not complete yet (with no fault).
  std::size_t markup(std::string_view in, std::size_t pos, bool atEnd) {
    const std::size_t have = in.size() - pos;
    auto at = [&](std::size_t i) { return in[pos + i]; };
    auto fail = [&](std::string_view what, std::size_t i) {
      failAt(what, consumed + pos + i);
      return in.size();
    };
    if (have < 2) return unfinished(in, pos, atEnd, kBadTag, 0);
    const char c = at(1);
    if (c == '!') {
      if (have < 3) return unfinished(in, pos, atEnd, kBadTag, 0);
      if (at(2) == '-') {
        if (have < 4) return unfinished(in, pos, atEnd, kBadComment, 0);
        if (at(3) != '-') return fail(kBadComment, 3);
        if (auto end = findEnd(in, pos, 4, "-->")) return pos + *end;
        return unfinished(in, pos, atEnd, kBadComment, resumeFor(in, pos, 4, "-->"));
      }
      if (at(2) == '[') {
        constexpr std::string_view open = "<![CDATA[";
        const std::string_view got = in.substr(pos, std::min(have, open.size()));
        if (!open.starts_with(got)) return fail(kBadCdata, 2);
        if (have < open.size()) return unfinished(in, pos, atEnd, kBadCdata, 0);
        if (auto end = findEnd(in, pos, open.size(), "]]>")) {
          cdata(in.substr(pos + open.size(), *end - 3 - open.size()));
          return pos + *end;
        }
        return unfinished(in, pos, atEnd, kBadCdata, resumeFor(in, pos, open.size(), "]]>"));
      }
      if (at(2) == 'D') {
        constexpr std::string_view open = "<!DOCTYPE";
        const std::string_view got = in.substr(pos, std::min(have, open.size()));
        if (!open.starts_with(got)) return fail(kBadTag, 2);
        if (have < open.size()) return unfinished(in, pos, atEnd, kBadTag, 0);
        if (!openStarts.empty()) return fail(kBadDoctype, 0);
        return doctype(in, pos, atEnd);
      }
      return fail(kBadTag, 2);
    }
    if (c == '?') {
      if (have < 3) return unfinished(in, pos, atEnd, kBadPi, 0);
      if (!isNameStart(at(2))) return fail(kBadPi, 2);
      if (auto end = findEnd(in, pos, 3, "?>")) return pos + *end;
      return unfinished(in, pos, atEnd, kBadPi, resumeFor(in, pos, 3, "?>"));
    }
    if (c == '/') {
      auto end = findEnd(in, pos, 2, ">");
      if (!end) return unfinished(in, pos, atEnd, kBadEnd, resumeFor(in, pos, 2, ">"));
      std::size_t i = 2;
      while (i < *end && isNameChar(at(i))) ++i;
      const std::string_view name = in.substr(pos + 2, i - 2);
      if (openStarts.empty() || name != std::string_view(openNames).substr(openStarts.back()))
        return fail(kMismatch, 2);
      while (isXmlSpace(at(i))) ++i;
      if (at(i) != '>') return fail(kBadEnd, i);
      endAt(openStarts.size());
      openNames.resize(openStarts.back());
      openStarts.pop_back();
      return pos + *end;
    }
    if (isNameStart(c)) return startTag(in, pos, atEnd);
    return fail(kBadTag, 1);
  }

  // A document type declaration, its internal subset passed over: nested
  // declarations, quoted strings, comments, processing instructions and
  // ignored sections, to the ">" that closes the outermost one.
  enum class InDoctype { markup, quoted, instruction, comment, ignored };
  InDoctype inDoctype = InDoctype::markup;
  std::size_t doctypeDepth = 0;

  std::size_t doctype(std::string_view in, std::size_t pos, bool atEnd) {
    const std::string_view t = in.substr(pos);
    auto fail = [&](std::size_t i) {
      failAt(kBadDoctype, consumed + pos + i);
      return in.size();
    };
    auto has = [&](std::size_t i, std::string_view what) { return t.substr(i, what.size()) == what; };
    std::size_t i = std::max<std::size_t>(2, scanFrom);
    // Waits (or, at the end, fails) when fewer than `n` bytes are left.
    auto short_ = [&](std::size_t n) { return t.size() - i < n; };
    while (i < t.size()) {
      switch (inDoctype) {
        case InDoctype::quoted:
          if (t[i] == quote) {
            quote = 0;
            inDoctype = InDoctype::markup;
          }
          ++i;
          continue;
        case InDoctype::instruction:
        case InDoctype::comment: {
          const std::string_view end = inDoctype == InDoctype::comment ? "-->" : "?>";
          const std::size_t at = t.find(end, i);
          if (at == std::string_view::npos) {
            i = t.size() >= end.size() - 1 ? std::max(i, t.size() - (end.size() - 1)) : i;
            goto unfinishedDoctype;
          }
          i = at + end.size();
          inDoctype = InDoctype::markup;
          continue;
        }
        case InDoctype::ignored:
          if (short_(3)) goto unfinishedDoctype;
          if (has(i, "<![")) {
            ++brackets;
            i += 3;
          } else if (has(i, "]]>")) {
            i += 3;
            if (brackets == 0)
              inDoctype = InDoctype::markup;
            else
              --brackets;
          } else {
            ++i;
          }
          continue;
        case InDoctype::markup:
          break;
      }
      const char ch = t[i];
      if (ch == '<') {
        if (short_(4) && !atEnd) goto unfinishedDoctype;
        if (has(i, "<![")) {
          inDoctype = InDoctype::ignored;
          brackets = 0;
          i += 3;
        } else if (has(i, "<!") && !has(i, "<!-")) {
          ++doctypeDepth;
          i += 2;
        } else if (has(i, "<?")) {
          inDoctype = InDoctype::instruction;
          i += 2;
        } else if (has(i, "<!--")) {
          inDoctype = InDoctype::comment;
          i += 4;
        } else {
          return fail(i);
        }
      } else if (ch == '"' || ch == '\'') {
        quote = ch;
        inDoctype = InDoctype::quoted;
        ++i;
      } else if (ch == '>') {
        ++i;
        if (doctypeDepth == 0) {
          quote = 0;
          brackets = 0;
          return pos + i;
        }
        --doctypeDepth;
      } else {
        ++i;
      }
    }
  unfinishedDoctype:
    if (atEnd) {
      inDoctype = InDoctype::markup;
      doctypeDepth = 0;
      return fail(i);
    }
    scanFrom = i;
    return std::string_view::npos;
  }

  std::size_t startTag(std::string_view in, std::size_t pos, bool atEnd) {
    const std::size_t have = in.size() - pos;
    // To the ">" outside quoted values first; then the tag is read whole.
    std::size_t close = std::max<std::size_t>(1, scanFrom);
    for (; close < have; ++close) {
      const char ch = in[pos + close];
      if (quote) {
        if (ch == quote) quote = 0;
      } else if (ch == '"' || ch == '\'') {
        quote = ch;
      } else if (ch == '>') {
        break;
      }
    }
    if (close == have && !atEnd) {
      scanFrom = close;
      return std::string_view::npos;
    }
    quote = 0;
    const std::string_view tag = in.substr(pos, close < have ? close + 1 : have);  // "<" to ">" (or the end)
    auto fail = [&](std::string_view what, std::size_t i) {
      failAt(what, consumed + pos + i);
      return in.size();
    };
    auto ch = [&](std::size_t i) { return i < tag.size() ? tag[i] : '\0'; };
    std::size_t i = 1;
    while (i < tag.size() && isNameChar(tag[i])) ++i;
    const std::string_view name = tag.substr(1, i - 1);
    bool empty = false;
    if (ch(i) == '/') {
      if (ch(i + 1) != '>') return fail(kBadStart, i + 1);
      empty = true;
    } else if (isXmlSpace(ch(i))) {
      while (true) {
        while (isXmlSpace(ch(i))) ++i;
        if (isNameStart(ch(i))) {
          while (isNameChar(ch(i))) ++i;
          while (isXmlSpace(ch(i))) ++i;
          if (ch(i) != '=') return fail(kBadAttribute, i);
          ++i;
          while (isXmlSpace(ch(i))) ++i;
          const char q = ch(i);
          if (q != '"' && q != '\'') return fail(kBadAttribute, i);
          const std::size_t end = tag.find(q, i + 1);
          if (end == std::string_view::npos) return fail(kBadAttribute, tag.size());
          i = end + 1;
          if (isNameStart(ch(i))) return fail(kBadAttribute, i);
        } else if (ch(i) == '/') {
          if (ch(i + 1) != '>') return fail(kBadStart, i + 1);
          empty = true;
          break;
        } else if (ch(i) == '>') {
          break;
        } else {
          return fail(kBadStart, i);
        }
      }
    } else if (ch(i) != '>') {
      return fail(kBadStart, i);
    }
    startElement(name, empty);
    return pos + tag.size();
  }

  // Reads as far as the text allows; answers how much was used up (the
  // rest is an unfinished token).
  std::size_t read(std::string_view in, bool atEnd) {
    std::size_t pos = 0;
    while (pos < in.size() && !fault) {
      if (in[pos] != '<') {
        const std::size_t lt = in.find('<', pos);
        const std::size_t end = lt == std::string_view::npos ? in.size() : lt;
        if (!openStarts.empty()) text(in.substr(pos, end - pos));  // text outside every element is passed over
        pos = end;
        continue;
      }
      endRun();
      const std::size_t next = markup(in, pos, atEnd);
      if (next == std::string_view::npos) return pos;
      scanFrom = 0;
      pos = next;
    }
    return in.size();
  }
};

MultistatusReader::MultistatusReader(ResourceSink onResource) : state_(std::make_unique<State>()) {
  state_->onResource = std::move(onResource);
}

MultistatusReader::~MultistatusReader() = default;

void MultistatusReader::feed(std::string_view text) {
  State& s = *state_;
  if (s.fault || text.empty()) return;
  // An unfinished token can only end at a ">": the text is added to it up
  // to each ">" in turn, and read in place once the token is done.
  while (!s.pending.empty() && !text.empty()) {
    const std::size_t gt = text.find('>');
    const std::size_t take = gt == std::string_view::npos ? text.size() : gt + 1;
    s.pending.append(text.substr(0, take));
    text.remove_prefix(take);
    const std::size_t used = s.read(s.pending, false);
    s.consumed += used;
    if (s.fault) {
      s.pending.clear();
      return;
    }
    s.pending.erase(0, used);
  }
  if (text.empty()) return;
  const std::size_t used = s.read(text, false);
  s.consumed += used;
  if (!s.fault) s.pending.assign(text.substr(used));
}

void MultistatusReader::finish() {
  State& s = *state_;
  if (!s.fault && !s.pending.empty()) {
    s.read(s.pending, true);
    s.pending.clear();
  }
  if (!s.fault) {
    s.endRun();
    if (!s.openStarts.empty())
      s.failAt(kMismatch, s.consumed);
    else if (!s.sawElement)
      s.failAt(kNoElement, s.consumed);
  }
  if (s.fault) throw FormatError(*s.fault);
}

std::vector<Resource> parseMultistatus(std::string_view text) {
  std::vector<Resource> resources;
  MultistatusReader reader([&resources](Resource r) { resources.push_back(std::move(r)); });
  reader.feed(text);
  reader.finish();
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
