/*
 * Serves each connection by reading a request's head, asking the handler for an answer before the
 * body is read, and then acting that answer out: a normal response, a slow one, a silent stall, a
 * drop or a reset. serve() repeats serveOne() and hands it the same buffer, which carries bytes
 * read beyond one request over to the next. Handler calls and the request record have separate
 * mutexes, and neither is held during socket reads or writes, so a slow connection does not block
 * the others.
 */
#include "providers/http/tests/support/scripted_http_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace tw::testing {
namespace {

// Waits this long at most for a client's next bytes; tests never come near it.
constexpr int kReadTimeoutMs = 10000;

void resetConnection(int fd) {
  // Lingering switched on with a time of 0 makes close() send a reset instead of an orderly end.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  std::string wanted = lowerAscii(name);
  for (const auto& h : headers)
    if (lowerAscii(h.name) == wanted) return h.value;
  return std::nullopt;
}

std::string RecordedRequest::path() const {
  // "/a?b=1" gives "/a"; without a "?" find() answers npos and the whole target is returned.
  return target.substr(0, target.find('?'));
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler, bool keepAlive)
    : keepAlive_(keepAlive),
      handler_(std::move(handler)),
      listener_([this](int fd, int connection) { serve(fd, connection); }) {}

ScriptedHttpServer::~ScriptedHttpServer() {
  listener_.stop();
}

std::string ScriptedHttpServer::baseUrl() const {
  return listener_.origin();
}

void ScriptedHttpServer::setHandler(Handler handler) {
  // Waits for a running handler call to end. A handler must not call this itself, since the mutex
  // is already held while it runs.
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

void ScriptedHttpServer::serve(int fd, int connection) {
  std::string buffer;
  while (serveOne(fd, connection, buffer) && keepAlive_ && !listener_.stopping()) {
  }
}

// Serves one request from `buffer` and the socket; answers whether the
// connection stays usable. Closes the socket when it does not.
bool ScriptedHttpServer::serveOne(int fd, int connection, std::string& buffer) {
  auto head = readRequestHead(fd, buffer, listener_.wakeFd(), kReadTimeoutMs);
  if (!head) {
    ::close(fd);
    return false;
  }
  RecordedRequest request;
  request.method = std::move(head->method);
  request.target = std::move(head->target);
  request.headers = std::move(head->headers);
  request.connection = connection;
  // Part of the body may have come in with the head, so the body reading below starts from these
  // bytes.
  std::string rest = std::move(buffer);
  buffer.clear();

  ScriptedResponse response;
  {
    std::lock_guard lock(handlerMutex_);
    // The handler sees the request with an empty body. Without a handler the answer is 404.
    response = handler_ ? handler_(request) : ScriptedResponse{404, "", {}, "", {}, false};
  }

  // Read the body as announced: a Content-Length or chunks.
  const auto length = request.header("content-length");
  const bool chunked = lowerAscii(request.header("transfer-encoding").value_or("")) == "chunked";
  std::size_t recordIndex;
  {
    // Recorded before the body is read, so stalled and reset requests show up too. The index is
    // kept rather than a reference, because another connection's push_back may move the elements.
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
    pollfd p[2] = {{fd, POLLRDHUP, 0}, {listener_.wakeFd(), POLLIN, 0}};
    // Asks for POLLRDHUP and not POLLIN on the socket, so body bytes that arrive do not end the
    // wait. It has no time limit.
    while (::poll(p, 2, -1) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return false;
  }

  if (response.resetAfterBodyBytes) {
    const std::size_t limit = *response.resetAfterBodyBytes;
    while (rest.size() < limit && readSome(fd, rest, listener_.wakeFd(), kReadTimeoutMs)) {
    }
    // The first read may have brought more than the limit; the record keeps only the bytes up to
    // it.
    record(rest.substr(0, std::min(limit, rest.size())));
    resetConnection(fd);
    return false;
  }

  std::string body;
  bool complete = true;
  if (chunked) {
    // pos walks through the raw bytes in rest. For "5\r\nhello\r\n0\r\n\r\n" the data starts at 3,
    // the next size line at 10, and the final size 0 leaves pos at 15, just past the body.
    std::size_t pos = 0;
    for (;;) {
      std::size_t lineEnd;
      while ((lineEnd = rest.find("\r\n", pos)) == std::string::npos)
        if (!readSome(fd, rest, listener_.wakeFd(), kReadTimeoutMs)) break;
      // The break above leaves only the inner loop; npos here tells that the connection ended or
      // timed out before a whole size line came.
      if (lineEnd == std::string::npos) {
        complete = false;
        break;
      }
      // The size is hexadecimal, and parsing stops at the first other character: "1a;x=1" gives
      // 26.
      std::size_t size = std::stoul(rest.substr(pos, lineEnd - pos), nullptr, 16);
      pos = lineEnd + 2;
      // The 2 covers the line break after the data, or for size 0 the closing blank line.
      while (rest.size() < pos + size + 2)
        if (!readSome(fd, rest, listener_.wakeFd(), kReadTimeoutMs)) break;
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
    // With neither a length nor chunks the request has no body.
    const std::size_t want = length ? std::stoul(*length) : 0;
    while (rest.size() < want)
      if (!readSome(fd, rest, listener_.wakeFd(), kReadTimeoutMs)) break;
    complete = rest.size() >= want;
    body = rest.substr(0, want);
    if (complete) buffer = rest.substr(want);
  }
  // A body that broke off is recorded as far as it came, before the connection is closed.
  record(body);

  if (response.dropConnection || !complete) {
    ::close(fd);
    return false;
  }

  const bool closeAfter = !keepAlive_ || lowerAscii(request.header("connection").value_or("")) == "close";
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                    (response.reason.empty() ? reasonPhrase(response.status) : response.reason) + "\r\n";
  // A handler may set its own Content-Length, which then replaces the computed one, for instance
  // to announce a size in answer to HEAD.
  bool hasLength = false;
  for (const auto& h : response.headers) {
    if (lowerAscii(h.name) == "content-length") hasLength = true;
    out += h.name + ": " + h.value + "\r\n";
  }
  // These answers end at the blank line; body bytes after it would be taken for the start of the
  // next answer on a kept connection.
  const bool bodyless = request.method == "HEAD" || response.status == 204 || response.status == 304;
  if (!hasLength && !bodyless) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += closeAfter ? "Connection: close\r\n\r\n" : "\r\n";
  const bool drip = response.dripBytes > 0 && !bodyless;
  if (!bodyless && !drip) out += response.body;
  if (!sendAll(fd, out)) {
    ::close(fd);
    return false;
  }
  // 2500 bytes with dripBytes 1000 go out as 1000, 1000 and 500, as substr() clips the last piece.
  // Without dripping the loop does not run, the body having gone out with the head.
  for (std::size_t at = 0; drip && at < response.body.size(); at += response.dripBytes) {
    std::this_thread::sleep_for(response.dripInterval);
    if (listener_.stopping() || !sendAll(fd, std::string_view(response.body).substr(at, response.dripBytes))) {
      ::close(fd);
      return false;
    }
  }
  if (!closeAfter) return true;
  drainAndClose(fd, listener_.wakeFd(), kReadTimeoutMs);
  return false;
}

}  // namespace tw::testing
