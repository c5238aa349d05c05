#include "providers/webdav/src/multistatus.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>

#include "core/errors.h"
#include "core/text.h"
#include "providers/common/layout.h"
#include "providers/common/listing_guard.h"

namespace tw::providers::webdav {
namespace {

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

}  // namespace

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
