/*
 * Turns a setup document into a compact text and back. Encoding runs JSON through gzip and then
 * Base64, and puts a prefix and an expiry time in front; decoding undoes those steps in reverse,
 * after the cheap checks on prefix and expiry. The codec helpers report bad input as an empty
 * optional, and decode turns that into the error a caller sees. Nothing is kept between calls, and
 * the current time comes in as an argument.
 */
#include "app/services/setup_code.h"

#include <zlib.h>

#include <array>
#include <charconv>
#include <vector>

#include "core/text.h"

namespace tw::data {

namespace setup_code_detail {

namespace {
// A character's position is its 6-bit value: 'a' is 26, '_' is 63. Encoding indexes this string
// and decoding searches it, so the order must not change.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

std::string gzip(std::string_view data) {
  z_stream zs{};
  // Level 6, gzip wrapper (15 + 16), memory level 8, default strategy.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw StateError("deflateInit2 failed");
  // deflateBound is asked after the init because it depends on those settings. A buffer that large
  // lets a single Z_FINISH call complete the stream.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  // Checked only after deflateEnd, so the zlib state is released on failure too.
  if (rc != Z_STREAM_END) throw StateError("deflate failed");
  return out;
}

std::optional<std::string> gunzip(std::string_view data, size_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  std::array<char, 64 * 1024> chunk;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
    zs.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    size_t produced = chunk.size() - zs.avail_out;
    // Never hold more than limit + 1 bytes, however far the stream expands.
    size_t room = limit + 1 - out.size();
    // Here out holds at most limit bytes, so room is at least 1. With limit 10, 8 bytes held and 5
    // produced, 3 are added and the size of 11 ends the loop.
    out.append(chunk.data(), std::min(produced, room));
    if (out.size() > limit) {
      inflateEnd(&zs);
      return out;
    }
    if (rc == Z_OK && produced == 0 && zs.avail_in == 0) break;  // truncated stream
  }
  // Bytes left after the gzip trailer make the input invalid, even if they form a second gzip
  // member.
  bool complete = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  if (!complete) return std::nullopt;
  return out;
}

std::string base64UrlEncode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Going through unsigned char stops bytes from 0x80 up being sign-extended over their neighbours
  // in v.
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  size_t rest = data.size() - i;
  // A single byte 0xFF gives v = 0xFF0000, hence the values 63 and 48: "_w==".
  if (rest == 1) {
    uint32_t v = byte(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding only in the last group's last one or two places.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        ++pad;
        // Padding still shifts, so the real bits land where a full group has them: "_w==" gives
        // 0xFF0000 again, and only its top byte is written.
        v <<= 6;
        continue;
      }
      if (pad) return std::nullopt;
      auto pos = kAlphabet.find(c);
      if (pos == std::string_view::npos) return std::nullopt;
      v = v << 6 | static_cast<uint32_t>(pos);
    }
    out += static_cast<char>((v >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

}  // namespace setup_code_detail

namespace {

constexpr int64_t kMaxTimeMs = 8'640'000'000'000'000;

std::optional<int64_t> parseDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses trailing characters, as in "12x", and values that overflow int64_t.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> SetupCode::encode(const SetupDocument& document, int64_t nowMs) {
  auto json = document.encode();
  int64_t expiry = nowMs + kValidityMs;
  std::string code = std::string(kPrefix) + ":" + std::to_string(expiry) + ":" +
                     setup_code_detail::base64UrlEncode(setup_code_detail::gzip(json));
  // The limit covers the whole text. With a 13-digit expiry the front part takes 26 characters, so
  // 1479 gzip bytes fit (1998) and 1480 do not (2002).
  if (code.size() > kMaxLength) return std::nullopt;
  return code;
}

SetupDocument SetupCode::decode(std::string_view code, int64_t nowMs) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    auto colon = code.find(':', start);
    // Empty fields are kept, so a doubled or trailing colon changes the count and the code is
    // refused below.
    fields.push_back(code.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  std::optional<int64_t> expiry;
  if (fields.size() == 3 && fields[0] == kPrefix) expiry = parseDecimal(fields[1]);
  if (!expiry) throw SetupCodeError(SetupCodeProblem::notSetupCode, "Not a Tarnwicker setup code");
  if (*expiry > kMaxTimeMs || *expiry < -kMaxTimeMs)
    throw RangeError(*expiry, std::string("millisecondsSinceEpoch"), "Time out of range");
  // A code made at 1000 expires at 301000: it is accepted at 300999 and refused at 301000.
  if (*expiry <= nowMs) throw SetupCodeError(SetupCodeProblem::expired, "This setup code has expired");

  auto packed = setup_code_detail::base64UrlDecode(fields[2]);
  std::optional<std::string> text;
  if (packed) text = setup_code_detail::gunzip(*packed, kSetupMaxBytes);
  if (!text) throw SetupCodeError(SetupCodeProblem::unreadable, "That code could not be read");
  if (text->size() > kSetupMaxBytes) throw SetupCodeError(SetupCodeProblem::tooLarge, "Setup document exceeds 2 MiB");
  if (!isValidUtf8(*text)) throw SetupCodeError(SetupCodeProblem::unreadable, "That code could not be read");
  return SetupDocument::parse(*text);
}

}  // namespace tw::data
