#pragma once
// The provider's connection: one SSH session, its SFTP channel and the
// client on it, and what a check on scratch names of our own showed about
// the server. Shared by the provider's own sources only.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "providers/sftp/sftp_channel.h"
#include "providers/sftp/sftp_client.h"
#include "providers/sftp/sftp_provider.h"

namespace tw::providers {

// What the server showed on scratch files of our own, once per connection.
struct SftpServerTraits {
  // Version 3's rename refused an existing target (OpenSSH does; rclone
  // serve sftp replaces it).
  bool refusesRename = false;
  // An exclusive create of an existing name failed.
  bool exclusiveCreate = false;
  // The server's clock when the scratch file was made (its modification
  // time), and this device's steady clock at the answer: the server's "now"
  // later is the one plus the time gone by since on the other.
  std::optional<int64_t> serverSeconds;
  std::chrono::steady_clock::time_point seenAt{};

  std::optional<int64_t> serverNow() const {
    if (!serverSeconds) return std::nullopt;
    const auto gone = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - seenAt);
    return *serverSeconds + gone.count();
  }
};

// True for the path of a write's claim of a name (see NameClaim), relative
// to the root: a name of this provider's making that a run may record as
// left behind.
bool isClaimRelPath(std::string_view relPath);

// An upload's temporary file is '<stem>.<token>.<tag>.tarnwicker-tmp'
// beside its target, the stem the target's name or, where that would grow
// too long, shortTemporaryStem of it (sftp_provider.cpp). The stem of such
// a name; none for another name.
std::optional<std::string_view> temporaryStemOf(std::string_view entryName);
std::string shortTemporaryStem(std::string_view name);

struct SftpProvider::Connection {
  explicit Connection(SshLogin login) : channel(std::move(login)), client(channel) {}
  SftpChannel channel;
  SftpClient client;
  std::mutex traitsMutex;  // held while the check runs
  std::optional<SftpServerTraits> traits;
};

}  // namespace tw::providers
