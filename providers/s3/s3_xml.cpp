/*
 * Turns the XML answers of an S3 service into plain structs, builds the XML that completes a
 * multipart upload, and reads the two timestamp forms such a service sends. XML input goes through
 * load, which checks encoding and nesting depth before the parser sees the text; the parse
 * functions then check the root element where they depend on it, and pick out children by local
 * name. Text has to be read through childText, because load leaves escapes undecoded. Unusable
 * answers throw FormatError, whereas the timestamp readers and parseErrorBody answer none and
 * leave the decision to their caller.
 */
#include "providers/s3/s3_xml.h"

#include <pugixml.hpp>

#include <charconv>

#include "core/errors.h"
#include "core/text.h"
#include "core/time.h"
#include "providers/common/listing_guard.h"
#include "providers/s3/s3_errors.h"

namespace tw::providers {
namespace {

// Changes A to Z only, whatever the locale, so bytes of a UTF-8 sequence pass through untouched.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The bytes after a UTF-8 byte-order mark. Anything not UTF-8 is refused
// rather than handed to a parser that might guess another encoding.
std::string_view checkedUtf8(std::string_view xml) {
  auto starts = [&](std::string_view bom) { return xml.substr(0, bom.size()) == bom; };
  // Only the UTF-8 mark is dropped. The four-byte mark needs its explicit length, since its
  // leading NULs would otherwise end the literal. A NUL in either of the first two bytes gives
  // away UTF-16 or UTF-32 sent without a mark.
  if (starts("\xEF\xBB\xBF")) xml.remove_prefix(3);
  else if (starts(std::string_view("\x00\x00\xFE\xFF", 4)) || starts("\xFF\xFE") || starts("\xFE\xFF") ||
           (xml.size() >= 2 && (xml[0] == '\0' || xml[1] == '\0')))
    throw FormatError("S3 answer is not UTF-8 XML");
  if (xml.substr(0, 5) == "<?xml") {
    std::size_t end = xml.find("?>");
    std::string decl = lowerAscii(xml.substr(0, end == std::string_view::npos ? xml.size() : end));
    // The value runs between a quote and the next one of the same kind, so both encoding="UTF-8"
    // and encoding='utf-8' yield utf-8. A declaration that names no encoding passes, as XML then
    // defaults to UTF-8.
    std::size_t at = decl.find("encoding");
    if (at != std::string::npos) {
      std::size_t open = decl.find_first_of("\"'", at);
      std::size_t close = open == std::string::npos ? open : decl.find(decl[open], open + 1);
      if (close == std::string::npos) throw FormatError("S3 answer has a malformed XML declaration");
      std::string encoding = decl.substr(open + 1, close - open - 1);
      if (encoding != "utf-8" && encoding != "utf8" && encoding != "us-ascii")
        throw FormatError("S3 answer is in an unsupported encoding: " + encoding);
    }
  }
  if (!isValidUtf8(xml)) throw FormatError("S3 answer is not valid UTF-8");
  return xml;
}

// Drops a namespace prefix, so "s3:Key" and "Key" compare equal and the prefix a service picks
// does not matter.
std::string_view localName(const char* name) {
  std::string_view n(name);
  std::size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Looks at direct children only and takes the first match; a null node comes back when there is
// none, which childText turns into nullopt.
pugi::xml_node child(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_node c : node.children())
    if (c.type() == pugi::node_element && localName(c.name()) == name) return c;
  return {};
}

// The element's own text. The reader's escape handling is off (see load),
// so character data is decoded here; CDATA is literal.
std::optional<std::string> childText(pugi::xml_node node, std::string_view name) {
  pugi::xml_node c = child(node, name);
  // An absent element is nullopt, a present but empty one is "". Callers rely on the difference,
  // for instance for an object without a Key.
  if (!c) return std::nullopt;
  std::string text;
  // The text may be split over several nodes, as in a&amp;b<![CDATA[&amp;]]>, which gives
  // "a&b&amp;": the first part is decoded, the CDATA part is not. The pieces are joined in
  // document order.
  for (pugi::xml_node t : c.children()) {
    if (t.type() == pugi::node_pcdata)
      text += decodeXmlEscapes(t.value());
    else if (t.type() == pugi::node_cdata)
      text += t.value();
  }
  return text;
}

void load(pugi::xml_document& doc, std::string_view xml, const char* what) {
  std::string_view body = checkedUtf8(xml);
  // Has to come before load_buffer, so that an overly deep document is refused before a tree is
  // built from it.
  if (xmlNestingDepth(body) > kMaxXmlDepth)
    throw FormatError(std::string("Unreadable S3 ") + what + ": elements nested deeper than " +
                      std::to_string(kMaxXmlDepth) + " levels");
  // A NUL would end a text inside the reader and so shorten a key; kept as
  // a reference and decoded by childText, it reaches the key whole.
  const std::string kept = nulAsReference(body);
  // Escapes stay off because childText decodes them: decoding in both places would turn the key
  // text "&amp;lt;" into "<" instead of "&lt;". load_buffer parses its own copy, so kept may go
  // out of scope while doc lives on.
  pugi::xml_parse_result result =
      // Keys may hold blanks only or carriage returns: keep both as sent.
      doc.load_buffer(kept.data(), kept.size(),
                      (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_eol & ~pugi::parse_escapes,
                      pugi::encoding_utf8);
  if (!result) throw FormatError(std::string("Unreadable S3 ") + what + ": " + result.description());
}

pugi::xml_node root(const pugi::xml_document& doc) { return doc.document_element(); }

int64_t parseSize(const std::string& text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "", "12x", " 12", "-1" and values beyond int64_t all throw,
  // which fails the page rather than listing a wrong size.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0)
    throw FormatError("Unreadable S3 object size: " + text);
  return value;
}


std::string escapeXml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Gives milliseconds since the Unix epoch, or none when any part does not fit. The time zone may
// be missing, and the time then counts as UTC.
std::optional<int64_t> parseIso8601Ms(std::string_view t) {
  auto num = [&](std::size_t at, std::size_t len, int& out) {
    if (at + len > t.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  // The size test precedes the direct indexing, so t[4] up to t[16] stay in range; num checks its
  // own bounds.
  if (!num(0, 4, year) || t.size() < 19 || t[4] != '-' || !num(5, 2, month) || t[7] != '-' || !num(8, 2, day) ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !num(11, 2, hour) || t[13] != ':' || !num(14, 2, minute) ||
      t[16] != ':' || !num(17, 2, second))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t i = 19;
  int64_t millis = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    int digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      // Digits past the third are dropped, not rounded, and the loop below pads short fractions:
      // ".5" becomes 500, ".123456" becomes 123.
      if (digits < 3) millis = millis * 10 + (t[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return std::nullopt;
    for (int d = digits; d < 3; ++d) millis *= 10;
  }
  int64_t offsetMinutes = 0;
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
    ++i;
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    int oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= t.size() || t[i + 3] != ':' || !num(i + 4, 2, om)) return std::nullopt;
    offsetMinutes = (oh * 60 + om) * (t[i] == '-' ? -1 : 1);
    i += 6;
  }
  if (i != t.size()) return std::nullopt;
  int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The offset is subtracted to reach UTC: 12:00:00+02:00 has offsetMinutes 120, so 7200 seconds
  // come off and 10:00:00 remains.
  int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
  return seconds * 1000 + millis;
}

std::optional<int64_t> parseHttpDateMs(std::string_view t) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": 29 characters, fixed places.
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (t.size() != 29 || t[3] != ',' || t[4] != ' ' || t[7] != ' ' || t[11] != ' ' || t[16] != ' ' || t[19] != ':' ||
      t[22] != ':' || t.substr(25) != " GMT")
    return std::nullopt;
  // Answers -1 for a non-digit, which the range checks below reject. The fixed length of 29 tested
  // above keeps the indexes in range.
  auto num = [&](std::size_t at, std::size_t len) -> int {
    int out = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      out = out * 10 + (t[i] - '0');
    }
    return out;
  };
  const std::size_t month = kMonths.find(t.substr(8, 3));
  const int day = num(5, 2), year = num(12, 4), hour = num(17, 2), minute = num(20, 2), second = num(23, 2);
  // A match must start on a multiple of three, or letters straddling two months, such as "anF" at
  // 1, would pass. "Nov" is found at 30, and 30 / 3 + 1 gives month 11.
  if (month == std::string_view::npos || month % 3 != 0 || day < 1 || day > 31 || year < 0 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  const int64_t days = daysFromCivil(year, static_cast<unsigned>(month / 3 + 1), static_cast<unsigned>(day));
  return (days * 86400 + hour * 3600 + minute * 60 + second) * 1000;
}

ListPage parseListObjects(std::string_view xml) {
  pugi::xml_document doc;
  load(doc, xml, "listing");
  pugi::xml_node result = root(doc);
  if (!result || localName(result.name()) != "ListBucketResult")
    throw FormatError("Unreadable S3 listing: no ListBucketResult");
  ListPage page;
  if (auto truncated = childText(result, "IsTruncated")) page.isTruncated = lowerAscii(*truncated) == "true";
  // An empty marker counts as none, so a caller never takes "" for a place to continue from.
  if (auto next = childText(result, "NextMarker"); next && !next->empty()) page.nextMarker = *next;
  for (pugi::xml_node c : result.children()) {
    if (c.type() != pugi::node_element || localName(c.name()) != "Contents") continue;
    ListedObject object;
    // An entry without a Key is still passed on, with the key left as nullopt for the caller to
    // judge. An unreadable size or time, in contrast, fails the whole page.
    object.key = childText(c, "Key");
    if (auto size = childText(c, "Size")) object.size = parseSize(*size);
    if (auto modified = childText(c, "LastModified")) {
      object.lastModifiedMs = parseIso8601Ms(*modified);
      if (!object.lastModifiedMs) throw FormatError("Unreadable S3 modification time: " + *modified);
    }
    object.etag = childText(c, "ETag");
    page.objects.push_back(std::move(object));
  }
  return page;
}

std::string parseUploadId(std::string_view xml) {
  pugi::xml_document doc;
  load(doc, xml, "multipart answer");
  auto id = childText(root(doc), "UploadId");
  if (!id || id->empty()) throw FormatError("S3 multipart answer carries no UploadId");
  return *id;
}

UploadsPage parseListMultipartUploads(std::string_view xml) {
  pugi::xml_document doc;
  load(doc, xml, "upload listing");
  pugi::xml_node result = root(doc);
  if (!result || localName(result.name()) != "ListMultipartUploadsResult")
    throw FormatError("Unreadable S3 upload listing: no ListMultipartUploadsResult");
  UploadsPage page;
  if (auto truncated = childText(result, "IsTruncated")) page.isTruncated = lowerAscii(*truncated) == "true";
  if (auto next = childText(result, "NextKeyMarker"); next && !next->empty()) page.nextKeyMarker = *next;
  if (auto next = childText(result, "NextUploadIdMarker"); next && !next->empty()) page.nextUploadIdMarker = *next;
  for (pugi::xml_node c : result.children()) {
    if (c.type() != pugi::node_element || localName(c.name()) != "Upload") continue;
    auto key = childText(c, "Key");
    auto id = childText(c, "UploadId");
    // Without both a key and an id an upload cannot be addressed in an abort, so it is skipped.
    if (!key || !id || id->empty()) continue;
    auto initiated = childText(c, "Initiated");
    // An unreadable start time does not fail the page, unlike in parseListObjects: the upload is
    // kept with no time, and its age stays unknown to the caller.
    page.uploads.push_back({*key, *id, initiated ? parseIso8601Ms(*initiated) : std::nullopt});
  }
  return page;
}

// Answers none for a blank body, unreadable XML or another root, such as a proxy's HTML page, so
// that a bad error body does not hide the failure it came with. A missing Code or Message becomes
// "".
std::optional<ErrorBody> parseErrorBody(std::string_view xml) {
  if (xml.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
  pugi::xml_document doc;
  try {
    load(doc, xml, "error");
  } catch (const FormatError&) {
    return std::nullopt;
  }
  pugi::xml_node error = root(doc);
  if (!error || localName(error.name()) != "Error") return std::nullopt;
  return ErrorBody{childText(error, "Code").value_or(""), childText(error, "Message").value_or("")};
}

std::optional<std::string> parseCompleteMultipart(std::string_view xml, int status) {
  // S3 can report a failed completion inside a 200 answer, so the body is tested for an Error root
  // before it is read as a result. Unreadable XML gets past this test and then throws in load.
  if (auto error = parseErrorBody(xml)) throw S3ServiceError(error->code, error->message, status);
  pugi::xml_document doc;
  load(doc, xml, "multipart answer");
  pugi::xml_node result = root(doc);
  if (!result || localName(result.name()) != "CompleteMultipartUploadResult")
    throw FormatError("Unreadable S3 multipart answer: no CompleteMultipartUploadResult");
  return childText(result, "ETag");
}

// Parts are written in the order given, and S3 wants them by ascending part number, so the caller
// has to pass them sorted. The quotes that belong to an ETag are escaped and kept.
std::string completeMultipartBody(const std::vector<CompletedPart>& parts) {
  std::string body = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  for (const CompletedPart& part : parts) {
    body += "<Part><PartNumber>" + std::to_string(part.partNumber) + "</PartNumber><ETag>" + escapeXml(part.etag) +
            "</ETag></Part>";
  }
  body += "</CompleteMultipartUpload>";
  return body;
}

}  // namespace tw::providers
