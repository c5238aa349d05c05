#pragma once
// The failures the SFTP provider passes on. The engine tells them apart by
// kind: a status answer from the server is final, everything below it (the
// SSH layer, the channel) is worth another attempt.

#include <cstdint>
#include <string>

#include "core/errors.h"

namespace tw::providers {

// The server's status answer to one request: its code and message.
// Text: "SftpStatusError: <message> (code <code>)".
class SftpStatusError : public Error {
 public:
  SftpStatusError(uint32_t code, std::string serverMessage);
  uint32_t code() const noexcept { return code_; }
  const std::string& serverMessage() const noexcept { return serverMessage_; }

 private:
  uint32_t code_;
  std::string serverMessage_;
};

// The channel closed under a pending request, or was closed before it was
// sent. Text: "SftpAbortError: <message>".
class SftpAbortError : public Error {
 public:
  explicit SftpAbortError(std::string message);
};

// A folder that the walk met in its parent's listing and that could not be
// read then: another device removed or replaced it meanwhile, most often.
// Transient, so the run lists again instead of taking the folder's files
// for deleted. Text: "Bad state: the folder <rel> could not be read ...".
class SftpFolderUnreadableError : public StateError {
 public:
  explicit SftpFolderUnreadableError(const std::string& rel)
      : StateError("the folder " + rel + " could not be read on the server though its parent lists it; sync again") {}
};

// A failure of the SSH layer. The kind names the stage.
enum class SshErrorKind {
  transport,  // the SSH transport broke or refused (handshake, packets)
  hostKey,    // the server's host key is not the known one
  key,        // a private key could not be read or decrypted
  auth,       // no authentication method succeeded
  channel,    // the SFTP channel could not be opened or initialised
};

// Text: "SSHError: <message>"; host-key and authentication failures read
// "SSHHostkeyError: ..." and "SSHAuthFailError: ..." so that they stand out.
// Never carries a password, a key or a passphrase.
class SshError : public Error {
 public:
  SshError(SshErrorKind kind, std::string message);
  SshErrorKind kind() const noexcept { return kind_; }

 private:
  SshErrorKind kind_;
};

// SFTP status codes the provider acts on.
inline constexpr uint32_t kSftpOk = 0;
inline constexpr uint32_t kSftpEof = 1;
inline constexpr uint32_t kSftpNoSuchFile = 2;
inline constexpr uint32_t kSftpPermissionDenied = 3;
inline constexpr uint32_t kSftpFailure = 4;
inline constexpr uint32_t kSftpOpUnsupported = 8;
inline constexpr uint32_t kSftpFileAlreadyExists = 11;

}  // namespace tw::providers
