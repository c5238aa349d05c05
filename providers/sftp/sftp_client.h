#pragma once
// The SFTP version 3 requests the provider needs, on a shared SftpChannel.
// Every call blocks the calling thread until its answers are in; any number
// of threads may call at once. A status answer other than "ok" becomes
// SftpStatusError; a lost connection SftpAbortError.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/apply/hashing_file_source.h"
#include "providers/sftp/sftp_channel.h"
#include "providers/sftp/sftp_wire.h"

namespace tw::providers {

class SftpClient {
 public:
  // Bytes per read or write request, and how many one transfer keeps in
  // flight: OpenSSH's sftp uses the same.
  static constexpr std::size_t kChunkSize = 32 * 1024;
  static constexpr std::size_t kMaxInFlight = 64;

  struct DirEntry {
    std::string name;
    sftp::Attributes attrs;
  };

  explicit SftpClient(SftpChannel& channel) : channel_(channel) {}

  // How many mkdir requests this client has sent, for diagnostics.
  uint64_t mkdirsSent() const { return mkdirsSent_.load(); }

  std::string open(const std::string& path, uint32_t flags);
  void close(const std::string& handle);
  sftp::Attributes fstat(const std::string& handle);
  sftp::Attributes stat(const std::string& path);
  // The attributes of the path itself, a link not followed.
  sftp::Attributes lstat(const std::string& path);
  void mkdir(const std::string& path);
  // Sets the file's access and modification times (seconds).
  void setTimes(const std::string& path, uint32_t atime, uint32_t mtime);
  // mkdir in two halves: the request is queued on the channel when
  // startMkdir returns, so requests sent afterwards reach the server after
  // it; finishMkdir waits for the answer and throws as mkdir does.
  void startMkdir(const std::string& path, ReplyQueue& q);
  static void finishMkdir(ReplyQueue& q);
  void remove(const std::string& path);
  void rmdir(const std::string& path);
  // Version 3's rename, which refuses an existing target on most servers.
  void rename(const std::string& from, const std::string& to);
  // OpenSSH's extension: rename(2) itself, replacing an existing file at
  // once. Only for a server that offers "posix-rename@openssh.com".
  void posixRename(const std::string& from, const std::string& to);
  std::string opendir(const std::string& path);
  // The next names of an open directory; none at its end.
  std::optional<std::vector<DirEntry>> readdir(const std::string& handle);

  // The same requests in halves, for a caller that keeps several in flight
  // on one queue: send* queues the request under `tag`, the static readers
  // turn its answer into what the blocking call returns, or throw as it does.
  void sendOpendir(const std::string& path, ReplyQueue& q, uint64_t tag);
  void sendReaddir(const std::string& handle, ReplyQueue& q, uint64_t tag);
  void sendClose(const std::string& handle, ReplyQueue& q, uint64_t tag);
  void sendRemove(const std::string& path, ReplyQueue& q, uint64_t tag);
  void sendRmdir(const std::string& path, ReplyQueue& q, uint64_t tag);
  void sendFstat(const std::string& handle, ReplyQueue& q, uint64_t tag);
  void sendStat(const std::string& path, ReplyQueue& q, uint64_t tag);
  // OPEN with the given flags and no attributes.
  void sendOpen(const std::string& path, uint32_t flags, ReplyQueue& q, uint64_t tag);
  void sendRename(const std::string& from, const std::string& to, ReplyQueue& q, uint64_t tag);
  static std::string handleOf(const SftpReply& reply);
  static std::optional<std::vector<DirEntry>> namesOf(const SftpReply& reply);
  static void expectOk(const SftpReply& reply);

  // Writes everything `source` gives from offset 0, keeping up to
  // kMaxInFlight writes outstanding; once the source has ended (its length
  // checked) the close of the handle goes out right behind the last write,
  // without waiting for their answers: a server handles the requests on one
  // file in the order they were sent. Returns once every request is
  // answered; false when `stop` ended it early. `closeSent` tells the caller
  // whether the handle still needs closing. A failed write is what throws,
  // before a failed close. With `statPath`, a stat of that path goes out
  // right behind the close, its reply into *stated (a status reply where
  // the file is gone): what the server stored, at no extra round trip.
  bool writeAllAndClose(const std::string& handle, engine::ByteReader& source, std::stop_token stop, bool& closeSent,
                        const std::string* statPath = nullptr, SftpReply* stated = nullptr);

  // A rename (OpenSSH's posix-rename when `posix`) with a stat of its target
  // sent right behind it, both naming the same file, so the stat reads the
  // renamed file. Throws as the rename does; otherwise answers the stat's
  // reply, for attrsOf.
  SftpReply renameThenStat(const std::string& from, const std::string& to, bool posix);
  static sftp::Attributes attrsOf(const SftpReply& reply);

  // Reads the file from offset 0 to its end and hands the bytes on in
  // order. A short answer is followed by a request for the rest. Returns
  // false when `stop` ended it early.
  bool readAll(const std::string& handle, const std::function<void(std::string_view)>& onChunk, std::stop_token stop);

 private:
  SftpChannel& channel_;
  std::atomic<uint64_t> mkdirsSent_{0};
};

}  // namespace tw::providers
