#pragma once
// One SSH connection with one SFTP channel, driven by one thread of its own.
//
// Threading: the connection thread makes every libssh call; nothing else
// touches the session. Any thread may send requests: it hands the packet to
// the connection thread and later takes the answer from its own ReplyQueue.
// Requests of all threads are interleaved on the channel and told apart by
// request id. When the connection is lost or closed, every request still
// waiting fails at once with SftpAbortError, and so does every later one.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tw::providers {

struct SshLogin {
  std::string host;
  int port = 22;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> privateKey;  // PEM text, one or more keys
  std::optional<std::string> privateKeyPassphrase;
  std::filesystem::path knownHostsFile;
  // How long the server may send nothing while a request waits before the
  // connection counts as stalled: every waiting request then fails with
  // TimeoutError, and so does every later one. Bytes that keep arriving,
  // however slowly, never end a request.
  std::chrono::milliseconds stallTimeout{60'000};
  // The clock that stall time is measured on once connected; the steady
  // clock unless set. Tests set a fault-injecting relay's, which runs only
  // while the relay holds traffic back, so a server slowed by a loaded
  // machine never counts as stalled and only the stall the test provokes
  // does. The steps of connecting and logging in are timed by libssh, on
  // the real clock.
  std::function<std::chrono::steady_clock::time_point()> stallClock;
};

// One answer: the message type and the bytes after the request id.
struct SftpReply {
  uint8_t type = 0;
  std::string body;
};

// Where the answers of one caller's requests arrive, tagged as they were sent.
// The owner must outlive its requests; the destructor waits for those still
// outstanding (they all end, at the latest when the connection goes).
class ReplyQueue {
 public:
  struct Completion {
    uint64_t tag = 0;
    SftpReply reply;
    std::exception_ptr error;  // set when the request was aborted
  };

  ReplyQueue() = default;
  ReplyQueue(const ReplyQueue&) = delete;
  ReplyQueue& operator=(const ReplyQueue&) = delete;
  ~ReplyQueue();

  // Blocks until one of the outstanding requests completes.
  Completion next();
  // Requests sent and not yet taken with next().
  std::size_t outstanding() const;

 private:
  friend class SftpChannel;
  void expect();
  void deliver(Completion c);

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Completion> done_;
  std::size_t outstanding_ = 0;
};

class SftpChannel {
 public:
  // Connects, checks the host key, authenticates, opens the SFTP channel and
  // agrees on version 3, all on the connection thread. Throws SocketError,
  // SshError or FileSystemError (the known-hosts file).
  explicit SftpChannel(SshLogin login);
  ~SftpChannel();
  SftpChannel(const SftpChannel&) = delete;
  SftpChannel& operator=(const SftpChannel&) = delete;

  // Queues a packet built with sftp::PacketWriter; its id is set here.
  void send(std::string packet, ReplyQueue& into, uint64_t tag);
  // One request and its answer. Throws SftpAbortError.
  SftpReply call(std::string packet);

  // Ends the channel and the connection; waiting requests are aborted.
  void close();

  // Requests sent other than reads and writes (opens, closes, stats,
  // renames, ...): the cost of an operation apart from its bytes.
  uint64_t metaRequestsSent() const { return metaRequests_.load(); }
  // Requests of one message type sent so far.
  uint64_t requestsSent(uint8_t type) const { return sentByType_[type].load(); }

  // True when the server named the extension in its version answer.
  bool offers(std::string_view extension) const;

  // The time-out that ended the connection because the server stalled (see
  // SshLogin::stallTimeout); none while it stands or when it ended
  // otherwise. Every later request fails with it. Safe from any thread.
  std::exception_ptr stallFailure() const;

 private:
  struct Outgoing {
    std::string packet;
    ReplyQueue* into;
    uint64_t tag;
  };
  struct Pending {
    ReplyQueue* into;
    uint64_t tag;
  };
  struct Ssh;

  void run(SshLogin login);
  void readExtensions(std::string_view versionBody);
  void loop();
  void failAll(std::exception_ptr error);
  void wake();

  std::unique_ptr<Ssh> ssh_;  // touched by the connection thread only
  std::chrono::milliseconds stallTimeout_;
  std::function<std::chrono::steady_clock::time_point()> stallClock_;
  // Set before the constructor returns, read-only afterwards.
  std::map<std::string, std::string, std::less<>> extensions_;
  mutable std::mutex mutex_;
  std::condition_variable connected_;
  bool connectDone_ = false;
  std::exception_ptr connectError_;
  std::deque<Outgoing> outgoing_;
  std::exception_ptr dead_;  // set once: every later send fails with it
  std::exception_ptr stallFailure_;
  bool closing_ = false;
  std::map<uint32_t, Pending> pending_;  // connection thread only
  uint32_t nextId_ = 1;                  // connection thread only
  int wakeFds_[2] = {-1, -1};
  std::atomic<uint64_t> metaRequests_{0};
  std::atomic<uint64_t> sentByType_[256] = {};
  std::mutex joinMutex_;
  std::thread thread_;
};

}  // namespace tw::providers
