#pragma once
// The application's own known-hosts file, in OpenSSH's format: one line per
// key, "<hosts> <key type> <base64 key>", hosts keyed as "[host]:port".
// Lines with hashed host names are not ours and are passed over.

#include <filesystem>
#include <string>
#include <string_view>

namespace tw::providers {

// "[host]:port", the name a server's keys are recorded under.
std::string knownHostName(std::string_view host, int port);

enum class HostKeyVerdict {
  known,     // the offered key is recorded for the host
  unknown,   // nothing is recorded for the host
  mismatch,  // the host has recorded keys, and the offered one is not among them
};

class KnownHostsFile {
 public:
  explicit KnownHostsFile(std::filesystem::path file) : file_(std::move(file)) {}

  // A missing file knows no host. A key of another type than the recorded
  // ones counts as a mismatch: the server must keep proving the key it
  // proved first. A "@revoked" line for the key is a mismatch too.
  HostKeyVerdict check(std::string_view hostName, std::string_view keyType, std::string_view keyBase64) const;

  // Appends one line, creating the file (mode 0600) and its folder.
  // Throws FileSystemError.
  void add(std::string_view hostName, std::string_view keyType, std::string_view keyBase64) const;

  const std::filesystem::path& path() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace tw::providers
