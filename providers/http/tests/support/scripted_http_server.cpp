#include "providers/http/tests/support/scripted_http_server.h"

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

// Waits this long at most for a client's next bytes; tests never come near it.
constexpr int kReadTimeoutMs = 10000;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// Reads into buffer, answering false at end of stream, error or time-out.
// A readable `wakeFd` (the server is stopping) ends the wait too.
bool readSome(int fd, std::string& buffer, int wakeFd) {
  pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  if (::poll(p, 2, kReadTimeoutMs) <= 0 || p[1].revents) return false;
  char chunk[65536];
  ssize_t n;
  do {
    n = ::recv(fd, chunk, sizeof chunk, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void resetConnection(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  std::string wanted = lower(name);
  for (const auto& h : headers)
    if (lower(h.name) == wanted) return h.value;
  return std::nullopt;
}

std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::string reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Status";
  }
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler, bool keepAlive)
    : keepAlive_(keepAlive), handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  stopping_.store(true);
  char c = 1;
  (void)!::write(wakeFds_[1], &c, 1);
  acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  ::close(listenFd_);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
}

std::string ScriptedHttpServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ScriptedHttpServer::setHandler(Handler handler) {
  std::lock_guard lock(handlerMutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedHttpServer::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void ScriptedHttpServer::acceptLoop() {
  while (!stopping_.load()) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    const int connection = ++connections_;
    workers_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

void ScriptedHttpServer::serve(int fd, int connection) {
  std::string buffer;
  while (serveOne(fd, connection, buffer) && keepAlive_ && !stopping_.load()) {
  }
}

// Serves one request from `buffer` and the socket; answers whether the
// connection stays usable. Closes the socket when it does not.
bool ScriptedHttpServer::serveOne(int fd, int connection, std::string& buffer) {
  std::size_t headEnd;
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!readSome(fd, buffer, wakeFds_[0])) {
      ::close(fd);
      return false;
    }
  }
  RecordedRequest request;
  request.connection = connection;
  {
    std::string_view head(buffer.data(), headEnd);
    auto lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    auto s1 = requestLine.find(' ');
    auto s2 = requestLine.find(' ', s1 + 1);
    request.method = std::string(requestLine.substr(0, s1));
    request.target = std::string(requestLine.substr(s1 + 1, s2 - s1 - 1));
    std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      auto end = head.find("\r\n", pos);
      if (end == std::string_view::npos) end = head.size();
      std::string_view line = head.substr(pos, end - pos);
      auto colon = line.find(':');
      if (colon != std::string_view::npos)
        request.headers.push_back({trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1))});
      pos = end + 2;
    }
  }
  std::string rest = buffer.substr(headEnd + 4);
  buffer.clear();

  ScriptedResponse response;
  {
    std::lock_guard lock(handlerMutex_);
    response = handler_ ? handler_(request) : ScriptedResponse{404, "", {}, "", {}, false};
  }

  // Read the body as announced: a Content-Length or chunks.
  const auto length = request.header("content-length");
  const bool chunked = lower(request.header("transfer-encoding").value_or("")) == "chunked";
  std::size_t recordIndex;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    recordIndex = requests_.size() - 1;
  }
  auto record = [&](const std::string& body) {
    std::lock_guard lock(mutex_);
    requests_[recordIndex].body = body;
  };

  if (response.stall) {
    // Hold the connection without reading: until the client gives up and
    // closes it (a read then sees its end) or the server stops.
    pollfd p[2] = {{fd, POLLRDHUP, 0}, {wakeFds_[0], POLLIN, 0}};
    while (::poll(p, 2, -1) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return false;
  }

  if (response.resetAfterBodyBytes) {
    const std::size_t limit = *response.resetAfterBodyBytes;
    while (rest.size() < limit && readSome(fd, rest, wakeFds_[0])) {
    }
    record(rest.substr(0, std::min(limit, rest.size())));
    resetConnection(fd);
    return false;
  }

  std::string body;
  bool complete = true;
  if (chunked) {
    std::size_t pos = 0;
    for (;;) {
      std::size_t lineEnd;
      while ((lineEnd = rest.find("\r\n", pos)) == std::string::npos)
        if (!readSome(fd, rest, wakeFds_[0])) break;
      if (lineEnd == std::string::npos) {
        complete = false;
        break;
      }
      std::size_t size = std::stoul(rest.substr(pos, lineEnd - pos), nullptr, 16);
      pos = lineEnd + 2;
      while (rest.size() < pos + size + 2)
        if (!readSome(fd, rest, wakeFds_[0])) break;
      if (rest.size() < pos + size + 2) {
        complete = false;
        break;
      }
      if (size == 0) {
        pos += 2;
        break;
      }
      body.append(rest, pos, size);
      pos += size + 2;
    }
    if (complete) buffer = rest.substr(std::min(pos, rest.size()));
  } else {
    const std::size_t want = length ? std::stoul(*length) : 0;
    while (rest.size() < want)
      if (!readSome(fd, rest, wakeFds_[0])) break;
    complete = rest.size() >= want;
    body = rest.substr(0, want);
    if (complete) buffer = rest.substr(want);
  }
  record(body);

  if (response.dropConnection || !complete) {
    ::close(fd);
    return false;
  }

  const bool closeAfter = !keepAlive_ || lower(request.header("connection").value_or("")) == "close";
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                    (response.reason.empty() ? reasonPhrase(response.status) : response.reason) + "\r\n";
  bool hasLength = false;
  for (const auto& h : response.headers) {
    if (lower(h.name) == "content-length") hasLength = true;
    out += h.name + ": " + h.value + "\r\n";
  }
  const bool bodyless = request.method == "HEAD" || response.status == 204 || response.status == 304;
  if (!hasLength && !bodyless) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += closeAfter ? "Connection: close\r\n\r\n" : "\r\n";
  const bool drip = response.dripBytes > 0 && !bodyless;
  if (!bodyless && !drip) out += response.body;
  if (!sendAll(fd, out)) {
    ::close(fd);
    return false;
  }
  for (std::size_t at = 0; drip && at < response.body.size(); at += response.dripBytes) {
    std::this_thread::sleep_for(response.dripInterval);
    if (stopping_.load() || !sendAll(fd, std::string_view(response.body).substr(at, response.dripBytes))) {
      ::close(fd);
      return false;
    }
  }
  if (!closeAfter) return true;
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket goes away.
  std::string drain;
  while (readSome(fd, drain, wakeFds_[0]) && drain.size() < (1u << 20)) drain.clear();
  ::close(fd);
  return false;
}

}  // namespace tw::testing
