/*
 * Composes the S3 errors' texts and passes them, beside the bare message, to the base Error.
 */
#include "providers/s3/s3_errors.h"

namespace tw::providers {
namespace {

// Empty code and message with 503 give "S3Exception: The service answered HTTP 503 (HTTP 503)".
std::string serviceText(const std::string& code, const std::string& message, int status) {
  std::string text = "S3Exception: ";
  text += message.empty() ? "The service answered HTTP " + std::to_string(status) : message;
  text += " (";
  if (!code.empty()) text += code + ", ";
  text += "HTTP " + std::to_string(status) + ")";
  return text;
}

}  // namespace

// The base is initialised first, so serviceText reads code before it is moved from.
S3ServiceError::S3ServiceError(std::string code, std::string message, int status)
    : Error(message, serviceText(code, message, status)), code_(std::move(code)), status_(status) {}

S3ConfigError::S3ConfigError(std::string message) : Error(message, message) {}

}  // namespace tw::providers
