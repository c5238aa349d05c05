/*
 * Keeps server host keys in a text file of lines "host type key" and judges an offered key against
 * them. A lookup reads the file afresh on each call and holds no state, while appends within the
 * process take turns on one mutex. Adding does not look for an existing record, so a repeated call
 * writes a second line.
 */
#include "providers/sftp/known_hosts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/errors.h"

namespace tw::providers {

namespace {

std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

// Compares whole comma-separated pieces, so "a,b" names "b" but "a*" does not name "ab".
bool hostListNames(std::string_view list, std::string_view name) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const auto comma = list.find(',', start);
    const auto piece = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (piece == name) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

// Several providers of one process may record keys at once.
std::mutex appendMutex;

}  // namespace

// Port 22 is written out too: host "h" gives "[h]:22", which a record under plain "h" does not
// match.
std::string knownHostName(std::string_view host, int port) {
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

HostKeyVerdict KnownHostsFile::check(std::string_view hostName, std::string_view keyType,
                                     std::string_view keyBase64) const {
  std::ifstream in(file_);
  if (!in) return HostKeyVerdict::unknown;
  bool anyForHost = false;
  bool matched = false;
  bool revoked = false;
  // Reads to the end even after a match, because a later @revoked line for the same key must still
  // win.
  for (std::string line; std::getline(in, line);) {
    auto f = fields(line);
    if (f.empty() || f[0][0] == '#') continue;
    std::string marker;
    if (f[0][0] == '@') {
      marker = f[0];
      f.erase(f.begin());
    }
    if (f.size() < 3 || !hostListNames(f[0], hostName)) continue;
    const bool same = f[1] == keyType && f[2] == keyBase64;
    if (marker == "@revoked") {
      revoked = revoked || same;
      continue;
    }
    if (!marker.empty()) continue;  // certificate authorities are not used here
    // Set whatever the key type, so a host recorded only with another type gives mismatch, not
    // unknown.
    anyForHost = true;
    matched = matched || same;
  }
  if (revoked) return HostKeyVerdict::mismatch;
  if (matched) return HostKeyVerdict::known;
  return anyForHost ? HostKeyVerdict::mismatch : HostKeyVerdict::unknown;
}

void KnownHostsFile::add(std::string_view hostName, std::string_view keyType, std::string_view keyBase64) const {
  std::lock_guard lock(appendMutex);
  std::error_code ec;
  // An error here is dropped; the open below then fails and reports it.
  if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
  const std::string pathText = file_.string();
  // Opened for reading as well because pread checks the last byte; O_APPEND puts the write at the
  // end.
  const int fd = ::open(pathText.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw FileSystemError("Cannot open file", pathText, errno);
  std::string line = std::string(hostName) + " " + std::string(keyType) + " " + std::string(keyBase64) + "\n";
  // A file whose last line lacks its line feed would swallow ours.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, end - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
  }
  const ssize_t written = ::write(fd, line.data(), line.size());
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(line.size())) throw FileSystemError("Cannot write to file", pathText, err);
}

}  // namespace tw::providers
