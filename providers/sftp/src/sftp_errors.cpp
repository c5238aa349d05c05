/*
 * Gives each SFTP and SSH error two texts for its base, the bare message and one led by a type
 * name, and keeps the status code or kind beside them.
 */
#include "providers/sftp/sftp_errors.h"

namespace tw::providers {

namespace {
std::string sshPrefix(SshErrorKind kind) {
  switch (kind) {
    case SshErrorKind::hostKey:
      return "SSHHostkeyError: ";
    case SshErrorKind::auth:
      return "SSHAuthFailError: ";
    case SshErrorKind::key:
      return "SSHKeyDecodeError: ";
    case SshErrorKind::channel:
      return "SSHChannelOpenError: ";
    case SshErrorKind::transport:
      break;
  }
  // Transport failures end here, as would a value outside the enum.
  return "SSHError: ";
}
}  // namespace

// The base is built before the members, so serverMessage is moved from only after both texts have
// used it; "Failure" with code 4 reads "SftpStatusError: Failure (code 4)".
SftpStatusError::SftpStatusError(uint32_t code, std::string serverMessage)
    : Error(serverMessage, "SftpStatusError: " + serverMessage + " (code " + std::to_string(code) + ")"),
      code_(code),
      serverMessage_(std::move(serverMessage)) {}

SftpAbortError::SftpAbortError(std::string message) : Error(message, "SftpAbortError: " + message) {}

SshError::SshError(SshErrorKind kind, std::string message) : Error(message, sshPrefix(kind) + message), kind_(kind) {}

}  // namespace tw::providers
