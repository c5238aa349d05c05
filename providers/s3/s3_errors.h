#pragma once
// The errors of the S3 client.

#include <string>

#include "core/errors.h"

namespace tw::providers {

// A request the service answered with a failure: its error code (empty when
// the answer had no error body), its message and the HTTP status. Text form:
// "S3Exception: <message> (<code>, HTTP <status>)"; never holds credentials.
class S3ServiceError : public Error {
 public:
  S3ServiceError(std::string code, std::string message, int status);

  const std::string& code() const noexcept { return code_; }
  int status() const noexcept { return status_; }

 private:
  std::string code_;
  int status_;
};

// A configuration the S3 client cannot be made from (an endpoint that is no
// host name, a port out of range). Its text is the bare message, which the
// account form shows as it is.
class S3ConfigError : public Error {
 public:
  explicit S3ConfigError(std::string message);
};

}  // namespace tw::providers
