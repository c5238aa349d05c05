#include "tests/servers/fault_front/fault_front.h"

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
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace tw::testing {
namespace {

// Waits this long at most for a client's next bytes; tests never come near it.
constexpr int kReadTimeoutMs = 30000;

// A sign-in page of exactly kLoginPageSize bytes, as a captive portal or an
// expired single sign-on session serves in place of the file.
const std::string& loginPage() {
  static const std::string page = [] {
    std::string html =
        "<!DOCTYPE html><html><head><title>Sign in</title></head><body><form method=post action=/login>"
        "<input name=u><input name=p type=password></form></body></html>";
    // Line ends fill it to its size.
    html.resize(kLoginPageSize, '\n');
    return html;
  }();
  return page;
}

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

// Headers that belong to one connection, or that the front writes itself.
bool hopByHop(std::string_view lowerName) {
  return lowerName == "connection" || lowerName == "keep-alive" || lowerName == "transfer-encoding" ||
         lowerName == "content-length" || lowerName == "expect" || lowerName == "te" || lowerName == "upgrade" ||
         lowerName == "proxy-connection";
}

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
    case 409:
      return "Conflict";
    case 412:
      return "Precondition Failed";
    case 423:
      return "Locked";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string chunked(std::string_view body) {
  std::string out;
  // Pieces of a few kilobytes, as a server streaming a file sends them.
  constexpr std::size_t kPiece = 8192;
  for (std::size_t at = 0; at < body.size(); at += kPiece) {
    const auto piece = body.substr(at, kPiece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size;
    out += piece;
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

}  // namespace

struct FaultFront::Request {
  std::string method;
  std::string target;
  std::vector<providers::HttpHeader> headers;  // names lower-cased
  std::optional<std::string> body;
  std::string path() const { return target.substr(0, target.find('?')); }
};

FaultFront::FaultFront(std::string upstreamOrigin) : upstream_(std::move(upstreamOrigin)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

FaultFront::~FaultFront() {
  stopping_.store(true);
  char c = 1;
  (void)!::write(wakeFds_[1], &c, 1);
  acceptThread_.join();
  client_.close();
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

std::string FaultFront::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FaultFront::set(std::vector<FaultRule> rules) {
  std::lock_guard lock(mutex_);
  rules_ = std::move(rules);
  hits_ = 0;
}

int FaultFront::hits() const {
  std::lock_guard lock(mutex_);
  return hits_;
}

void FaultFront::acceptLoop() {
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
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

std::optional<Fault> FaultFront::take(const Request& request) {
  const std::string path = request.path();
  std::lock_guard lock(mutex_);
  for (auto& rule : rules_) {
    if (rule.method != request.method || rule.times == 0) continue;
    if (!rule.pathContains.empty() && path.find(rule.pathContains) == std::string::npos) continue;
    if (!rule.pathEndsWith.empty() && !path.ends_with(rule.pathEndsWith)) continue;
    if (rule.times > 0) --rule.times;
    ++hits_;
    return rule.fault;
  }
  return std::nullopt;
}

providers::HttpResponse FaultFront::forward(const Request& request, std::optional<Fault> fault) {
  providers::HttpRequest out{.method = request.method, .url = upstream_ + request.target};
  // The Host header goes on as the client sent it: the server then checks
  // a Destination or a signature against the name the client used.
  for (const auto& h : request.headers)
    if (!hopByHop(h.name)) out.headers.push_back(h);
  out.body = request.body;
  if (fault == Fault::storeHalf && out.body) out.body->resize(out.body->size() / 2);
  try {
    return client_.send(out);
  } catch (const std::exception&) {
    providers::HttpResponse failed;
    failed.status = 502;
    return failed;
  }
}

void FaultFront::serve(int fd) {
  std::string buffer;
  std::size_t headEnd;
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!readSome(fd, buffer, wakeFds_[0])) {
      ::close(fd);
      return;
    }
  }
  Request request;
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
        request.headers.push_back({lower(trimmed(line.substr(0, colon))), trimmed(line.substr(colon + 1))});
      pos = end + 2;
    }
  }
  std::string rest = buffer.substr(headEnd + 4);
  std::optional<std::size_t> length;
  for (const auto& h : request.headers) {
    if (h.name == "content-length") length = std::stoul(h.value);
    if (h.name == "transfer-encoding") {
      // The provider's client announces every body's length.
      sendAll(fd, "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      ::close(fd);
      return;
    }
  }
  if (length) {
    while (rest.size() < *length)
      if (!readSome(fd, rest, wakeFds_[0])) {
        ::close(fd);
        return;
      }
    request.body = rest.substr(0, *length);
  }

  const auto fault = take(request);
  providers::HttpResponse answer;
  if (fault == Fault::notFound) {
    answer.status = 404;
    answer.body = "<html><body>Not Found</body></html>";
    answer.headers.push_back({"content-type", "text/html"});
  } else if (fault == Fault::loginPage || fault == Fault::loginPageChunked) {
    answer.status = 200;
    answer.body = loginPage();
    answer.headers.push_back({"content-type", "text/html; charset=utf-8"});
  } else {
    answer = forward(request, fault);
  }
  const bool okBody = answer.status == 200;
  if (okBody && (fault == Fault::cutBody || fault == Fault::cutBodyChunked)) answer.body.resize(answer.body.size() / 2);
  if (okBody && (fault == Fault::padBody || fault == Fault::padBodyChunked)) answer.body += std::string(1000, '\n');
  if (fault == Fault::otherEtag) {
    std::erase_if(answer.headers, [](const providers::HttpHeader& h) { return h.name == "etag"; });
    answer.headers.push_back({"etag", "\"0-another-version\""});
  }
  const bool chunkedBody =
      okBody && (fault == Fault::cutBodyChunked || fault == Fault::padBodyChunked || fault == Fault::loginPageChunked);
  const bool bodyless = request.method == "HEAD" || answer.status == 204 || answer.status == 304;

  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonPhrase(answer.status) + "\r\n";
  for (const auto& h : answer.headers) {
    // A HEAD answer's length is the file's, passed on as the server gave it.
    if (hopByHop(h.name) && !(bodyless && h.name == "content-length")) continue;
    out += h.name + ": " + h.value + "\r\n";
  }
  if (chunkedBody)
    out += "transfer-encoding: chunked\r\n";
  else if (!bodyless)
    out += "content-length: " + std::to_string(answer.body.size()) + "\r\n";
  out += "connection: close\r\n\r\n";
  if (!bodyless) out += chunkedBody ? chunked(answer.body) : answer.body;
  if (sendAll(fd, out)) {
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket goes away.
    std::string drain;
    while (readSome(fd, drain, wakeFds_[0]) && drain.size() < (1u << 20)) drain.clear();
  }
  ::close(fd);
}

}  // namespace tw::testing
