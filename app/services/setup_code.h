#pragma once
// SetupCode: a setup document as a short text for a QR code,
// "TARNWICKER1:<expiry ms>:<gzip payload, URL-safe Base64 with padding>",
// valid for 300 seconds and never longer than 2000 characters. Stateless.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/data/setup_document.h"
#include "core/errors.h"

namespace tw::data {

// Why a code was refused, so that a scanner can say it in the user's words
// without reading the message.
enum class SetupCodeProblem { notSetupCode, expired, unreadable, tooLarge };

// A FormatError of SetupCode::decode, with the same text and its reason.
class SetupCodeError : public FormatError {
 public:
  SetupCodeError(SetupCodeProblem problem, std::string message) : FormatError(std::move(message)), problem_(problem) {}

  SetupCodeProblem problem() const noexcept { return problem_; }

 private:
  SetupCodeProblem problem_;
};

class SetupCode {
 public:
  static constexpr std::string_view kPrefix = "TARNWICKER1";
  static constexpr int64_t kValidityMs = 300'000;
  static constexpr size_t kMaxLength = 2000;

  // The code for `document` made at `nowMs`, or none when it would be longer
  // than 2000 characters. Throws the document's validation error unchanged.
  static std::optional<std::string> encode(const SetupDocument& document, int64_t nowMs);

  // The document of `code`, checked in this order, the first failure thrown:
  // FormatError "Not a Tarnwicker setup code"; RangeError for an expiry
  // beyond the representable times; FormatError "This setup code has
  // expired" unless the expiry is later than `nowMs`; FormatError "That code
  // could not be read" when the payload is not URL-safe Base64, gzip or
  // UTF-8; then SetupDocument::parse's own errors. Inflating stops just past
  // 2 MiB, which fails with "Setup document exceeds 2 MiB". The FormatErrors
  // raised here (not the document's own) are SetupCodeErrors.
  static SetupDocument decode(std::string_view code, int64_t nowMs);
};

// Exposed for tests: the payload codec pieces.
namespace setup_code_detail {
std::string gzip(std::string_view data);
// Inflates a single gzip stream; none when the data is not gzip. Output
// stops at `limit` + 1 bytes (the caller tells "too large" from that size).
std::optional<std::string> gunzip(std::string_view data, size_t limit);
std::string base64UrlEncode(std::string_view data);
std::optional<std::string> base64UrlDecode(std::string_view text);
}  // namespace setup_code_detail

}  // namespace tw::data
