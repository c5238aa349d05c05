/*
 * Builds SFTP request packets, sends them over a shared channel and decodes the answers, turning a
 * refusing status into SftpStatusError and an answer of the wrong type into SshError. Blocking
 * methods wait inside the channel's call for their one answer. The send methods only queue a
 * packet; the caller takes the completion from its own ReplyQueue, tells requests apart by tag and
 * decodes the reply with the static helpers. The bulk transfers keep many requests in flight on a
 * local queue and drain it before they return or throw, with file offsets as tags.
 */
#include "providers/sftp/sftp_client.h"

#include <limits>
#include <map>

#include "providers/sftp/sftp_errors.h"

namespace tw::providers {

using sftp::PacketReader;
using sftp::PacketWriter;

namespace {

[[noreturn]] void unexpected(uint8_t type) {
  throw SshError(SshErrorKind::transport, "unexpected SFTP answer of type " + std::to_string(type));
}

// The body starts right after the message type and request id, which the channel has already taken
// off, so the code comes first and the text second. The caller must have checked that the reply is
// a status.
[[noreturn]] void throwStatus(const SftpReply& r) {
  PacketReader in(r.body);
  const uint32_t code = in.u32();
  std::string message(in.str());
  throw SftpStatusError(code, std::move(message));
}

uint32_t statusCode(const SftpReply& r) {
  return PacketReader(r.body).u32();
}

void expectOk(const SftpReply& r) {
  if (r.type != sftp::kStatus) unexpected(r.type);
  if (statusCode(r) != kSftpOk) throwStatus(r);
}

// A status in place of a handle throws whatever its code, even kSftpOk, because there is then no
// handle to go on with.
std::string expectHandle(const SftpReply& r) {
  if (r.type == sftp::kStatus) throwStatus(r);
  if (r.type != sftp::kHandle) unexpected(r.type);
  return std::string(PacketReader(r.body).str());
}

sftp::Attributes expectAttrs(const SftpReply& r) {
  if (r.type == sftp::kStatus) throwStatus(r);
  if (r.type != sftp::kAttrs) unexpected(r.type);
  return PacketReader(r.body).attrs();
}

}  // namespace

std::string SftpClient::open(const std::string& path, uint32_t flags) {
  return expectHandle(channel_.call(PacketWriter(sftp::kOpen).str(path).u32(flags).emptyAttrs().finish()));
}

void SftpClient::close(const std::string& handle) {
  expectOk(channel_.call(PacketWriter(sftp::kClose).str(handle).finish()));
}

sftp::Attributes SftpClient::fstat(const std::string& handle) {
  return expectAttrs(channel_.call(PacketWriter(sftp::kFstat).str(handle).finish()));
}

sftp::Attributes SftpClient::stat(const std::string& path) {
  return expectAttrs(channel_.call(PacketWriter(sftp::kStat).str(path).finish()));
}

sftp::Attributes SftpClient::lstat(const std::string& path) {
  return expectAttrs(channel_.call(PacketWriter(sftp::kLstat).str(path).finish()));
}

// The count goes up before the request is sent, so refused directories are counted too.
void SftpClient::mkdir(const std::string& path) {
  ++mkdirsSent_;
  expectOk(channel_.call(PacketWriter(sftp::kMkdir).str(path).emptyAttrs().finish()));
}

// The flags word names only the times, so the request carries no size, owner or permissions to
// change. The access time has to precede the modification time.
void SftpClient::setTimes(const std::string& path, uint32_t atime, uint32_t mtime) {
  expectOk(channel_.call(PacketWriter(sftp::kSetstat).str(path).u32(sftp::kAttrTimes).u32(atime).u32(mtime).finish()));
}

// The queue must stay alive until the answer is in. If the channel is already closed, the error
// does not surface here but in finishMkdir.
void SftpClient::startMkdir(const std::string& path, ReplyQueue& q) {
  ++mkdirsSent_;
  channel_.send(PacketWriter(sftp::kMkdir).str(path).emptyAttrs().finish(), q, 0);
}

// Takes whichever answer comes next without looking at its tag. Each call needs a startMkdir
// before it on the same queue, since next() would otherwise wait with nothing to wake it.
void SftpClient::finishMkdir(ReplyQueue& q) {
  auto c = q.next();
  if (c.error) std::rethrow_exception(c.error);
  expectOk(c.reply);
}

void SftpClient::remove(const std::string& path) {
  expectOk(channel_.call(PacketWriter(sftp::kRemove).str(path).finish()));
}

void SftpClient::rmdir(const std::string& path) {
  expectOk(channel_.call(PacketWriter(sftp::kRmdir).str(path).finish()));
}

void SftpClient::rename(const std::string& from, const std::string& to) {
  expectOk(channel_.call(PacketWriter(sftp::kRename).str(from).str(to).finish()));
}

// An extended request names its extension first, then the arguments. It is sent without asking the
// channel's offers(), so the caller has to know that the server supports it.
void SftpClient::posixRename(const std::string& from, const std::string& to) {
  expectOk(channel_.call(PacketWriter(sftp::kExtended).str(sftp::kPosixRenameExtension).str(from).str(to).finish()));
}

std::string SftpClient::opendir(const std::string& path) {
  return expectHandle(channel_.call(PacketWriter(sftp::kOpendir).str(path).finish()));
}

// One call yields one batch, so callers repeat it until it returns nullopt. An empty batch is not
// the end.
std::optional<std::vector<SftpClient::DirEntry>> SftpClient::readdir(const std::string& handle) {
  return namesOf(channel_.call(PacketWriter(sftp::kReaddir).str(handle).finish()));
}

// Like the other send methods, this reports a dead channel through the completion's error rather
// than by throwing, and the tag comes back unchanged with the answer.
void SftpClient::sendOpendir(const std::string& path, ReplyQueue& q, uint64_t tag) {
  channel_.send(PacketWriter(sftp::kOpendir).str(path).finish(), q, tag);
}

void SftpClient::sendReaddir(const std::string& handle, ReplyQueue& q, uint64_t tag) {
  channel_.send(PacketWriter(sftp::kReaddir).str(handle).finish(), q, tag);
}

void SftpClient::sendClose(const std::string& handle, ReplyQueue& q, uint64_t tag) {
  channel_.send(PacketWriter(sftp::kClose).str(handle).finish(), q, tag);
}

void SftpClient::sendRemove(const std::string& path, ReplyQueue& q, uint64_t tag) {
  channel_.send(PacketWriter(sftp::kRemove).str(path).finish(), q, tag);
}

void SftpClient::sendRmdir(const std::string& path, ReplyQueue& q, uint64_t tag) {
  channel_.send(PacketWriter(sftp::kRmdir).str(path).finish(), q, tag);
}

void SftpClient::sendFstat(const std::string& handle, ReplyQueue& q, uint64_t tag) {
  channel_.send(PacketWriter(sftp::kFstat).str(handle).finish(), q, tag);
}

void SftpClient::sendStat(const std::string& path, ReplyQueue& q, uint64_t tag) {
  channel_.send(PacketWriter(sftp::kStat).str(path).finish(), q, tag);
}

void SftpClient::sendOpen(const std::string& path, uint32_t flags, ReplyQueue& q, uint64_t tag) {
  channel_.send(PacketWriter(sftp::kOpen).str(path).u32(flags).emptyAttrs().finish(), q, tag);
}

void SftpClient::sendRename(const std::string& from, const std::string& to, ReplyQueue& q, uint64_t tag) {
  channel_.send(PacketWriter(sftp::kRename).str(from).str(to).finish(), q, tag);
}

std::string SftpClient::handleOf(const SftpReply& reply) {
  return expectHandle(reply);
}

void SftpClient::expectOk(const SftpReply& reply) {
  // The qualifier picks the file-local helper; a bare expectOk would find this member again and
  // recurse without end.
  providers::expectOk(reply);
}

std::optional<std::vector<SftpClient::DirEntry>> SftpClient::namesOf(const SftpReply& r) {
  if (r.type == sftp::kStatus) {
    // Running out of names is the normal end of a listing, so this status alone does not throw.
    if (statusCode(r) == kSftpEof) return std::nullopt;
    throwStatus(r);
  }
  if (r.type != sftp::kName) unexpected(r.type);
  PacketReader in(r.body);
  const uint32_t count = in.u32();
  std::vector<DirEntry> out;
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    DirEntry e;
    e.name = std::string(in.str());
    in.str();  // the long name, meant for people
    e.attrs = in.attrs();
    out.push_back(std::move(e));
  }
  return out;
}

// Returns false after a stop, with the handle still open for the caller to close. On an exception
// closeSent tells whether a close already went out. The reply put into stated is undecoded and may
// itself be a refusal.
bool SftpClient::writeAllAndClose(const std::string& handle, engine::ByteReader& source, std::stop_token stop,
                                  bool& closeSent, const std::string* statPath, SftpReply* stated) {
  // Writes are tagged with their offsets; the close and the stat with tags
  // no offset of a real file reaches.
  constexpr uint64_t kCloseTag = std::numeric_limits<uint64_t>::max();
  constexpr uint64_t kStatTag = kCloseTag - 1;
  std::exception_ptr statFailure;
  closeSent = false;
  ReplyQueue q;
  std::exception_ptr failure;
  std::exception_ptr closeFailure;
  bool stopped = false;
  bool atEnd = false;
  uint64_t offset = 0;
  std::string chunk(kChunkSize, '\0');
  for (;;) {
    // The limit binds only the writes; the close and the stat may go out on top of it. With chunks
    // of 32 KiB, a source of 70 KiB gives writes at 0, 32768 and 65536, the last of 6144 bytes.
    while (!atEnd && !failure && !stopped && q.outstanding() < kMaxInFlight) {
      if (stop.stop_requested()) {
        stopped = true;
        break;
      }
      std::size_t filled = 0;
      try {
        // A source may return less than asked, so reading goes on until the chunk is full or a
        // read comes back empty. Only then does a short chunk prove the end.
        while (filled < kChunkSize) {
          const auto n = source.read(std::span<char>(chunk.data() + filled, kChunkSize - filled));
          if (n == 0) break;
          filled += n;
        }
      } catch (...) {
        failure = std::current_exception();
        break;
      }
      // Reached by an empty source or one whose length is an exact multiple of the chunk size; no
      // empty write is sent.
      if (filled == 0) {
        atEnd = true;
        break;
      }
      channel_.send(
          PacketWriter(sftp::kWrite).str(handle).u64(offset).str(std::string_view(chunk.data(), filled)).finish(), q,
          offset);
      offset += filled;
      if (filled < kChunkSize) atEnd = true;
    }
    // The source's last read came back empty (a short chunk ends it after
    // such a read too), so its length has been checked.
    if (atEnd && !closeSent && !failure && !stopped) {
      // Queued behind the last write without waiting for the answers, which saves a round trip. A
      // write may therefore still fail after closeSent is set.
      channel_.send(PacketWriter(sftp::kClose).str(handle).finish(), q, kCloseTag);
      closeSent = true;
      if (statPath) channel_.send(PacketWriter(sftp::kStat).str(*statPath).finish(), q, kStatTag);
    }
    if (q.outstanding() == 0) break;
    auto c = q.next();
    if (c.tag == kStatTag) {
      if (c.error)
        statFailure = c.error;
      else if (stated)
        *stated = std::move(c.reply);
      continue;
    }
    if (c.tag == kCloseTag) {
      if (c.error) {
        closeFailure = c.error;
      } else {
        try {
          expectOk(c.reply);
        } catch (...) {
          closeFailure = std::current_exception();
        }
      }
      continue;
    }
    if (failure) continue;  // drain: every request must be answered first
    if (c.error) {
      failure = c.error;
      continue;
    }
    try {
      expectOk(c.reply);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // The earliest cause wins: a failed write explains a bad close or stat. A write that fails while
  // a stopped upload drains also throws, instead of returning false.
  if (failure) std::rethrow_exception(failure);
  if (closeFailure) std::rethrow_exception(closeFailure);
  if (statFailure) std::rethrow_exception(statFailure);
  return !stopped;
}

// Sends both requests at once to save a round trip. The rename is judged first, because after a
// refused one the stat may describe an older file at the target. The returned reply is undecoded
// and may be a refusal.
SftpReply SftpClient::renameThenStat(const std::string& from, const std::string& to, bool posix) {
  ReplyQueue q;
  PacketWriter rename(posix ? sftp::kExtended : sftp::kRename);
  if (posix) rename.str(sftp::kPosixRenameExtension);
  channel_.send(rename.str(from).str(to).finish(), q, 0);
  channel_.send(PacketWriter(sftp::kStat).str(to).finish(), q, 1);
  std::optional<ReplyQueue::Completion> renamed, stated;
  while (q.outstanding() > 0) {
    auto c = q.next();
    (c.tag == 0 ? renamed : stated) = std::move(c);
  }
  if (renamed->error) std::rethrow_exception(renamed->error);
  expectOk(renamed->reply);
  if (stated->error) std::rethrow_exception(stated->error);
  return std::move(stated->reply);
}

sftp::Attributes SftpClient::attrsOf(const SftpReply& reply) {
  return expectAttrs(reply);
}

// Answers may arrive in any order, but onChunk gets the bytes in file order, on the calling
// thread. An exception from onChunk ends the download once the outstanding reads are drained.
// False means stopped, possibly after part of the file was handed on.
bool SftpClient::readAll(const std::string& handle, const std::function<void(std::string_view)>& onChunk,
                         std::stop_token stop) {
  ReplyQueue q;
  std::exception_ptr failure;
  bool stopped = false;
  bool endSeen = false;  // some read met the end of the file
  bool finished = false;
  uint64_t nextOffset = 0;             // where the next new request starts
  uint64_t handedOn = 0;               // bytes given to onChunk so far
  std::map<uint64_t, uint32_t> asked;  // outstanding: offset -> length
  // Answers that arrived ahead of the bytes before them; nullopt marks the end.
  std::map<uint64_t, std::optional<std::string>> early;

  auto request = [&](uint64_t offset, uint32_t len) {
    asked[offset] = len;
    channel_.send(PacketWriter(sftp::kRead).str(handle).u64(offset).u32(len).finish(), q, offset);
  };

  // A few reads first, one more for each full answer: a small file does not
  // cost 64 requests, a large one reaches 64 within a few round trips.
  std::size_t limit = 8;
  for (;;) {
    while (!endSeen && !failure && !stopped && !finished && q.outstanding() < limit) {
      if (stop.stop_requested()) {
        stopped = true;
        break;
      }
      request(nextOffset, static_cast<uint32_t>(kChunkSize));
      // The file's size is not known here, so requests run past its end until an answer reports
      // it.
      nextOffset += kChunkSize;
    }
    if (q.outstanding() == 0) break;
    auto c = q.next();
    const uint64_t offset = c.tag;
    const uint32_t len = asked[offset];
    asked.erase(offset);
    if (failure || finished || stopped) continue;
    if (c.error) {
      failure = c.error;
      continue;
    }
    try {
      if (c.reply.type == sftp::kStatus) {
        if (statusCode(c.reply) != kSftpEof) throwStatus(c.reply);
        // Stops new reads only. Answers for ranges before the end may still be under way, so the
        // marker waits in early until handedOn reaches its offset.
        endSeen = true;
        early[offset] = std::nullopt;
      } else if (c.reply.type == sftp::kData) {
        PacketReader in(c.reply.body);
        std::string data(in.str());
        if (data.size() > len) throw SshError(SshErrorKind::transport, "the server sent more bytes than asked");
        if (data.empty()) {
          endSeen = true;
          early[offset] = std::nullopt;
        } else {
          // A short answer need not mean the end, so the rest of the range is asked for, even once
          // endSeen is set. If 32768 bytes asked at 0 bring 20000, the next request is 12768 bytes
          // at 20000; if the file ends there, that request finds the end.
          if (data.size() < len)
            request(offset + data.size(), static_cast<uint32_t>(len - data.size()));
          else if (limit < kMaxInFlight)
            ++limit;
          early[offset] = std::move(data);
        }
      } else {
        unexpected(c.reply.type);
      }
      // Hands on each piece that now joins up. If the answer for 32768 comes before the one for 0,
      // it is held, and both go out when the first arrives.
      for (auto it = early.find(handedOn); it != early.end(); it = early.find(handedOn)) {
        if (!it->second) {
          finished = true;
          break;
        }
        const std::string bytes = std::move(*it->second);
        early.erase(it);
        handedOn += bytes.size();
        onChunk(bytes);
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  // Every range asked for was answered, so the end must have been reached.
  if (!stopped && !finished)
    throw SshError(SshErrorKind::transport, "the SFTP download ended without reaching the end");
  return !stopped;
}

}  // namespace tw::providers
