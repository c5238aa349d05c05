/*
 * Runs a TCP server on a loopback port and supplies the blocking reads and writes its connections
 * need. The constructor starts an accept thread, which starts one worker thread per connection;
 * the worker list is shared with stop() under mutex_. Shutdown rests on a pipe: one byte is
 * written and nothing here reads it, so the read end stays readable and each poll that includes it
 * returns at once. Descriptors the threads poll may be closed only after stop() has joined them.
 */
#include "providers/http/tests/support/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace tw::testing {
namespace {

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// Takes the head without its closing blank line. "GET /a?b HTTP/1.1" has spaces at 3 and 8, so the
// method is the first 3 characters and the target the 4 from position 4.
RequestHead parseHead(std::string_view head) {
  RequestHead out;
  auto lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  auto s1 = requestLine.find(' ');
  auto s2 = requestLine.find(' ', s1 + 1);
  out.method = std::string(requestLine.substr(0, s1));
  out.target = std::string(requestLine.substr(s1 + 1, s2 - s1 - 1));
  std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
      out.headers.push_back({trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1))});
    pos = end + 2;
  }
  return out;
}

}  // namespace

LoopbackListener::LoopbackListener(Serve serve) : serve_(std::move(serve)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname() below reads back which one.
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("pipe failed");
  }
  // Started last, because the loop uses the listening socket and the pipe at once.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackListener::~LoopbackListener() {
  stop();
  ::close(listenFd_);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
}

std::string LoopbackListener::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void LoopbackListener::stopAccepting() {
  // Only the first call writes and joins; joining the thread a second time would throw. This lets
  // the destructor call stop() after a test already has.
  if (stopping_.exchange(true)) return;
  char c = 1;
  (void)!::write(wakeFds_[1], &c, 1);
  // Once the accept thread has ended no worker can be added, so stop() can take the list as
  // complete.
  acceptThread_.join();
}

void LoopbackListener::stop() {
  stopAccepting();
  std::vector<std::thread> workers;
  {
    // Held for the swap alone, not while joining. A repeated stop() finds the list empty and joins
    // nothing.
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

void LoopbackListener::acceptLoop() {
  while (!stopping_.load()) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before accepting, so a connection still queued when the stop comes is not served.
    if (fds[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    const int connection = ++connections_;
    // A finished worker stays in the list until stop() joins it.
    workers_.emplace_back([this, fd, connection] { serve_(fd, connection); });
  }
}

bool readSome(int fd, std::string& buffer, int wakeFd, int timeoutMs) {
  pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  // The wake pipe wins over data: once the listener stops, bytes already waiting on the socket are
  // left unread.
  if (::poll(p, 2, timeoutMs) <= 0 || p[1].revents) return false;
  char chunk[65536];
  ssize_t n;
  do {
    n = ::recv(fd, chunk, sizeof chunk, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<RequestHead> readRequestHead(int fd, std::string& buffer, int wakeFd, int timeoutMs) {
  std::size_t headEnd;
  // Looks in the buffer before the socket, so a request that arrived along with the previous one
  // needs no further read. Searching from the start each time also finds a blank line split
  // between two reads.
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
    if (!readSome(fd, buffer, wakeFd, timeoutMs)) return std::nullopt;
  RequestHead head = parseHead(std::string_view(buffer.data(), headEnd));
  buffer.erase(0, headEnd + 4);
  return head;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole test process. A send may take only part of the data, hence the loop.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Closing a socket with unread input makes TCP send a reset, which can cost the client an answer
// it has not read yet; hence the reading before the close.
void drainAndClose(int fd, int wakeFd, int timeoutMs) {
  ::shutdown(fd, SHUT_WR);
  std::string drain;
  while (readSome(fd, drain, wakeFd, timeoutMs) && drain.size() < (1u << 20)) drain.clear();
  ::close(fd);
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char above 127 may have.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 423:
      return "Locked";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 507:
      return "Insufficient Storage";
    default:
      return "Status";
  }
}

}  // namespace tw::testing
