#include "providers/sftp/sftp_channel.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "providers/sftp/known_hosts.h"
#include "providers/sftp/sftp_errors.h"
#include "providers/sftp/sftp_wire.h"

namespace tw::providers {

namespace {

// libssh widens the channel's receive window to the size of a read when
// that is larger, and otherwise keeps it near 1.2 MB, which would cap a
// download at about that much per round trip. Reading into a buffer this
// large lets 64 reads of 32 KiB of two transfers be in flight at once.
constexpr std::size_t kReadBuffer = 4 * 1024 * 1024;
// Longest wait without news from the socket or a caller. A wake-up pipe ends
// the wait early; the bound only covers data libssh has read but not yet
// handed to the channel.
constexpr int kIdlePollMs = 50;
// Packets below this size that wait together are written as one, up to
// this many bytes.
constexpr std::size_t kGatherBelow = 4 * 1024;
constexpr std::size_t kGatherUpTo = 16 * 1024;

std::vector<std::string> splitKeys(const std::string& text) {
  std::vector<std::string> keys;
  const std::string marker = "-----BEGIN";
  auto pos = text.find(marker);
  while (pos != std::string::npos) {
    const auto next = text.find(marker, pos + marker.size());
    keys.push_back(text.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    pos = next;
  }
  return keys;
}

struct KeyDeleter {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

// Answers a key's request for a passphrase. Without one configured it
// refuses, so that the crypto library never asks on a terminal.
int passphraseFor(const char*, char* buf, size_t len, int, int, void* userdata) {
  const auto* pass = static_cast<const std::string*>(userdata);
  if (!pass || pass->size() + 1 > len) return SSH_ERROR;
  std::memcpy(buf, pass->c_str(), pass->size() + 1);
  return SSH_OK;
}

std::string fingerprintOf(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK) return "SHA256:?";
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  ssh_clean_pubkey_hash(&hash);
  std::string out = text ? text : "SHA256:?";
  ssh_string_free_char(text);
  return out;
}

}  // namespace

struct SftpChannel::Ssh {
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;
  std::string inbuf;
  // A stalled server would hold a polite goodbye in a full socket; the
  // connection is then dropped without one.
  bool stalled = false;

  ~Ssh() {
    if (stalled && session) {
      // Frees the session's channels too.
      ssh_silent_disconnect(session);
      channel = nullptr;
    }
    if (channel) {
      ssh_channel_close(channel);
      ssh_channel_free(channel);
    }
    if (session) {
      ssh_disconnect(session);
      ssh_free(session);
    }
  }

  std::string error() const { return ssh_get_error(session); }
};

// ---- ReplyQueue ----

ReplyQueue::~ReplyQueue() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return done_.size() >= outstanding_; });
}

ReplyQueue::Completion ReplyQueue::next() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !done_.empty(); });
  Completion c = std::move(done_.front());
  done_.pop_front();
  --outstanding_;
  return c;
}

std::size_t ReplyQueue::outstanding() const {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

void ReplyQueue::expect() {
  std::lock_guard lock(mutex_);
  ++outstanding_;
}

void ReplyQueue::deliver(Completion c) {
  std::lock_guard lock(mutex_);
  done_.push_back(std::move(c));
  ready_.notify_all();
}

// ---- SftpChannel ----

SftpChannel::SftpChannel(SshLogin login)
    : ssh_(std::make_unique<Ssh>()),
      stallTimeout_(std::max(login.stallTimeout, std::chrono::milliseconds(1))),
      stallClock_(login.stallClock) {
  if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) throw StateError("cannot make a wake-up pipe");
  const auto began = std::chrono::steady_clock::now();
  for (;;) {
    const auto clockAtStart = stallClock_ ? stallClock_() : std::chrono::steady_clock::time_point{};
    thread_ = std::thread([this, l = login]() mutable { run(std::move(l)); });
    std::unique_lock lock(mutex_);
    connected_.wait(lock, [&] { return connectDone_; });
    if (!connectError_) return;
    const auto error = connectError_;
    lock.unlock();
    thread_.join();
    // libssh bounds the login's steps by the wall clock. With a stall clock
    // (tests), a login that failed while that clock ran for less than the
    // stall time was slowed by a loaded machine, not stalled: it is made
    // again, for at most the default stall time.
    if (stallClock_ && stallClock_() - clockAtStart < stallTimeout_ &&
        std::chrono::steady_clock::now() - began < std::chrono::seconds(60)) {
      std::lock_guard again(mutex_);
      ssh_ = std::make_unique<Ssh>();
      connectError_ = nullptr;
      connectDone_ = false;
      continue;
    }
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
    std::rethrow_exception(error);
  }
}

SftpChannel::~SftpChannel() {
  close();
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
}

void SftpChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake();
  // The provider's close and the release of the last operation's reference
  // may meet here from two threads.
  std::lock_guard lock(joinMutex_);
  if (thread_.joinable()) thread_.join();
}

void SftpChannel::wake() {
  const char b = 1;
  [[maybe_unused]] auto n = ::write(wakeFds_[1], &b, 1);
}

void SftpChannel::send(std::string packet, ReplyQueue& into, uint64_t tag) {
  into.expect();
  // Byte 4 is the message type (after the length).
  if (packet.size() > 4) {
    const auto type = static_cast<uint8_t>(packet[4]);
    ++sentByType_[type];
    if (type != sftp::kRead && type != sftp::kWrite) ++metaRequests_;
  }
  {
    std::lock_guard lock(mutex_);
    if (!dead_ && !closing_) {
      outgoing_.push_back({std::move(packet), &into, tag});
      if (outgoing_.size() == 1) wake();
      return;
    }
  }
  std::exception_ptr err;
  {
    std::lock_guard lock(mutex_);
    err = dead_ ? dead_ : std::make_exception_ptr(SftpAbortError("the SFTP channel is closed"));
  }
  into.deliver({tag, {}, err});
}

SftpReply SftpChannel::call(std::string packet) {
  ReplyQueue q;
  send(std::move(packet), q, 0);
  auto c = q.next();
  if (c.error) std::rethrow_exception(c.error);
  return std::move(c.reply);
}

void SftpChannel::run(SshLogin login) {
  try {
    Ssh& s = *ssh_;
    s.session = ssh_new();
    if (!s.session) throw SshError(SshErrorKind::transport, "cannot create an SSH session");
    const int verbosity = SSH_LOG_NOLOG;
    const int yes = 1;
    const int no = 0;
    const unsigned int port = static_cast<unsigned int>(login.port);
    const std::string known = login.knownHostsFile.string();
    ssh_options_set(s.session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(s.session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s.session, SSH_OPTIONS_HOST, login.host.c_str());
    ssh_options_set(s.session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s.session, SSH_OPTIONS_USER, login.username.c_str());
    ssh_options_set(s.session, SSH_OPTIONS_NODELAY, &yes);
    // Bounds every blocking step of connecting and logging in: a server that
    // answers nothing for the stall time fails the connection.
    const long stallUsec =
        static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(stallTimeout_).count());
    const long stallSec = stallUsec / 1'000'000;
    const long stallRestUsec = stallUsec % 1'000'000;
    ssh_options_set(s.session, SSH_OPTIONS_TIMEOUT, &stallSec);
    ssh_options_set(s.session, SSH_OPTIONS_TIMEOUT_USEC, &stallRestUsec);
    // Our own file orders the host-key algorithms, so a recorded key type is
    // asked for first; the system's list plays no part.
    ssh_options_set(s.session, SSH_OPTIONS_KNOWNHOSTS, known.c_str());
    ssh_options_set(s.session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");

    if (ssh_connect(s.session) != SSH_OK) {
      // No banner means no SSH server ever answered: the TCP connection failed.
      if (ssh_get_serverbanner(s.session) == nullptr)
        throw SocketError(s.error() + ", address = " + login.host + ", port = " + std::to_string(login.port));
      throw SshError(SshErrorKind::transport, s.error());
    }

    // The host key, before anything of the login is sent.
    ssh_key serverKeyRaw = nullptr;
    if (ssh_get_server_publickey(s.session, &serverKeyRaw) != SSH_OK)
      throw SshError(SshErrorKind::hostKey, "the server offered no host key");
    KeyPtr serverKey(serverKeyRaw);
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(serverKey.get(), &b64) != SSH_OK)
      throw SshError(SshErrorKind::hostKey, "cannot read the server's host key");
    const std::string keyBase64 = b64;
    ssh_string_free_char(b64);
    const std::string keyType = ssh_key_type_to_char(ssh_key_type(serverKey.get()));
    const std::string hostName = knownHostName(login.host, login.port);
    const KnownHostsFile knownHosts(login.knownHostsFile);
    const auto verdict = knownHosts.check(hostName, keyType, keyBase64);
    if (verdict == HostKeyVerdict::mismatch)
      throw SshError(SshErrorKind::hostKey, "the host key of " + hostName +
                                                " is not the known one; the server offered " + keyType + " " +
                                                fingerprintOf(serverKey.get()));

    // Key pairs first, then the password.
    std::vector<KeyPtr> keys;
    if (login.privateKey) {
      for (const auto& block : splitKeys(*login.privateKey)) {
        ssh_key k = nullptr;
        const std::string* pass = login.privateKeyPassphrase ? &*login.privateKeyPassphrase : nullptr;
        const int rc = ssh_pki_import_privkey_base64(block.c_str(), pass ? pass->c_str() : nullptr, passphraseFor,
                                                     const_cast<std::string*>(pass), &k);
        if (rc != SSH_OK || !k)
          throw SshError(SshErrorKind::key, "cannot read the private key (not a supported key, or a wrong passphrase)");
        keys.emplace_back(k);
      }
      if (keys.empty()) throw SshError(SshErrorKind::key, "the private key text holds no key");
    }
    bool authenticated = false;
    for (const auto& k : keys) {
      const int rc = ssh_userauth_publickey(s.session, nullptr, k.get());
      if (rc == SSH_AUTH_SUCCESS) {
        authenticated = true;
        break;
      }
      if (rc == SSH_AUTH_ERROR) throw SshError(SshErrorKind::transport, s.error());
    }
    if (!authenticated && login.password) {
      const int rc = ssh_userauth_password(s.session, nullptr, login.password->c_str());
      if (rc == SSH_AUTH_SUCCESS) authenticated = true;
      if (rc == SSH_AUTH_ERROR) throw SshError(SshErrorKind::transport, s.error());
    }
    if (!authenticated)
      throw SshError(SshErrorKind::auth, "authentication failed for " + login.username + " on " + hostName);

    s.channel = ssh_channel_new(s.session);
    if (!s.channel || ssh_channel_open_session(s.channel) != SSH_OK)
      throw SshError(SshErrorKind::channel, "cannot open a channel: " + s.error());
    if (ssh_channel_request_subsystem(s.channel, "sftp") != SSH_OK)
      throw SshError(SshErrorKind::channel, "the server refused the SFTP subsystem: " + s.error());

    // Version 3, the one the provider speaks.
    std::string init = sftp::PacketWriter(sftp::kInit, false).u32(3).finish();
    if (ssh_channel_write(s.channel, init.data(), static_cast<uint32_t>(init.size())) != static_cast<int>(init.size()))
      throw SshError(SshErrorKind::channel, "cannot start SFTP: " + s.error());
    std::string reply;
    char buf[4096];
    while (reply.size() < 4 || reply.size() < 4 + sftp::readU32(reply.data())) {
      const int n = ssh_channel_read_timeout(s.channel, buf, sizeof buf, 0, static_cast<int>(stallTimeout_.count()));
      if (n == 0 && !ssh_channel_is_eof(s.channel))
        throw TimeoutError("the SFTP server did not answer its start within " + std::to_string(stallTimeout_.count()) +
                           " ms");
      if (n <= 0) throw SshError(SshErrorKind::channel, "the server closed the SFTP channel during start");
      reply.append(buf, static_cast<std::size_t>(n));
      if (reply.size() >= 4 && sftp::readU32(reply.data()) > 64 * 1024)
        throw SshError(SshErrorKind::channel, "the SFTP start answer is too long");
    }
    const std::size_t len = 4 + sftp::readU32(reply.data());
    if (static_cast<uint8_t>(reply[4]) != sftp::kVersion)
      throw SshError(SshErrorKind::channel, "the server did not answer SFTP's start");
    readExtensions(std::string_view(reply).substr(5, len - 5));
    s.inbuf = reply.substr(len);

    // Trust on first use: the key is recorded once the connection stands.
    if (verdict == HostKeyVerdict::unknown) knownHosts.add(hostName, keyType, keyBase64);
  } catch (...) {
    ssh_.reset();
    std::lock_guard lock(mutex_);
    connectError_ = std::current_exception();
    connectDone_ = true;
    connected_.notify_all();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    connectDone_ = true;
    connected_.notify_all();
  }
  loop();
  ssh_.reset();
}

std::exception_ptr SftpChannel::stallFailure() const {
  std::lock_guard lock(mutex_);
  return stallFailure_;
}

bool SftpChannel::offers(std::string_view extension) const {
  return extensions_.find(extension) != extensions_.end();
}

void SftpChannel::readExtensions(std::string_view versionBody) {
  // The version number, then name and data pairs up to the end.
  try {
    sftp::PacketReader in(versionBody);
    in.u32();
    while (!in.atEnd()) {
      std::string name(in.str());
      std::string data(in.str());
      extensions_.emplace(std::move(name), std::move(data));
    }
  } catch (const FormatError&) {
    // A malformed list offers nothing beyond version 3 itself.
    extensions_.clear();
  }
}

void SftpChannel::failAll(std::exception_ptr error) {
  std::deque<Outgoing> queued;
  {
    std::lock_guard lock(mutex_);
    if (!dead_) dead_ = error;
    queued.swap(outgoing_);
  }
  for (auto& [id, p] : pending_) p.into->deliver({p.tag, {}, error});
  pending_.clear();
  for (auto& o : queued) o.into->deliver({o.tag, {}, error});
}

void SftpChannel::loop() {
  Ssh& s = *ssh_;
  std::deque<std::string> writing;  // packets with ids, in send order
  std::size_t writePos = 0;         // bytes of writing.front() already sent
  std::vector<char> buf(kReadBuffer);
  const int fd = ssh_get_fd(s.session);

  auto lost = [&](const std::string& why) {
    failAll(std::make_exception_ptr(SftpAbortError("the SFTP channel closed: " + why)));
  };
  auto now = [&] { return stallClock_ ? stallClock_() : std::chrono::steady_clock::now(); };
  // The last time a byte moved either way while something waited; idle
  // time between requests does not count.
  auto lastMoved = now();

  for (;;) {
    {
      std::deque<Outgoing> fresh;
      {
        std::lock_guard lock(mutex_);
        if (closing_) break;
        fresh.swap(outgoing_);
      }
      if (!fresh.empty() && pending_.empty() && writing.empty()) lastMoved = now();
      for (auto& o : fresh) {
        const uint32_t id = nextId_++;
        sftp::patchId(o.packet, id);
        pending_[id] = {o.into, o.tag};
        writing.push_back(std::move(o.packet));
      }
    }

    bool progressed = false;
    // Write no more than the peer's window takes, so the write never blocks
    // waiting for it while answers pile up unread.
    while (!writing.empty()) {
      const uint32_t window = ssh_channel_window_size(s.channel);
      if (window == 0) break;
      // Small packets waiting together go out in one write: one SSH packet
      // and one send instead of one each, for the server too. The bytes
      // and their order stay the same.
      if (writePos == 0 && writing.size() > 1 && writing.front().size() < kGatherBelow &&
          writing[1].size() < kGatherBelow) {
        std::string gathered;
        gathered.reserve(kGatherUpTo);
        while (!writing.empty() && writing.front().size() < kGatherBelow &&
               gathered.size() + writing.front().size() <= kGatherUpTo) {
          gathered += writing.front();
          writing.pop_front();
        }
        writing.push_front(std::move(gathered));
      }
      const std::string& p = writing.front();
      const auto n = static_cast<uint32_t>(std::min<std::size_t>(window, p.size() - writePos));
      const int rc = ssh_channel_write(s.channel, p.data() + writePos, n);
      if (rc < 0) {
        lost(s.error());
        return;
      }
      progressed = progressed || rc > 0;
      writePos += static_cast<std::size_t>(rc);
      if (writePos == p.size()) {
        writing.pop_front();
        writePos = 0;
      }
      if (rc == 0) break;
    }

    for (;;) {
      const int avail = ssh_channel_poll(s.channel, 0);
      if (avail == SSH_ERROR) {
        lost(s.error());
        return;
      }
      if (avail == SSH_EOF) {
        lost("end of data from the server");
        return;
      }
      if (avail == 0) break;
      const int n = ssh_channel_read_timeout(s.channel, buf.data(), static_cast<uint32_t>(buf.size()), 0, 0);
      if (n < 0) {
        lost(s.error());
        return;
      }
      if (n == 0) break;
      progressed = true;
      s.inbuf.append(buf.data(), static_cast<std::size_t>(n));
    }

    // Hand out every complete answer.
    std::size_t pos = 0;
    while (s.inbuf.size() - pos >= 4) {
      const uint32_t len = sftp::readU32(s.inbuf.data() + pos);
      if (len < 5 || len > 4 * 1024 * 1024) {
        lost("a malformed SFTP packet");
        return;
      }
      if (s.inbuf.size() - pos < 4 + std::size_t{len}) break;
      const auto type = static_cast<uint8_t>(s.inbuf[pos + 4]);
      const uint32_t id = sftp::readU32(s.inbuf.data() + pos + 5);
      auto it = pending_.find(id);
      if (it != pending_.end()) {
        Pending p = it->second;
        pending_.erase(it);
        p.into->deliver({p.tag, {type, s.inbuf.substr(pos + 9, len - 5)}, nullptr});
      }
      pos += 4 + len;
    }
    s.inbuf.erase(0, pos);

    if (ssh_channel_is_closed(s.channel) || ssh_channel_is_eof(s.channel)) {
      lost("the server closed it");
      return;
    }
    if (progressed) {
      lastMoved = now();
      continue;
    }
    if ((!pending_.empty() || !writing.empty()) && now() - lastMoved >= stallTimeout_) {
      s.stalled = true;
      auto failure = std::make_exception_ptr(
          TimeoutError("the SFTP server sent nothing for " + std::to_string(stallTimeout_.count()) + " ms"));
      {
        std::lock_guard lock(mutex_);
        stallFailure_ = failure;
      }
      failAll(failure);
      return;
    }

    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    ::poll(fds, 2, kIdlePollMs);
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (::read(wakeFds_[0], drain, sizeof drain) > 0) {
      }
    }
  }
  failAll(std::make_exception_ptr(SftpAbortError("the SFTP channel was closed")));
}

}  // namespace tw::providers
