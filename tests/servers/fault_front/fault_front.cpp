/*
 * Serves each accepted connection by reading one request, letting the first matching rule claim
 * it, and then either spoiling the exchange or passing it to the upstream server and writing the
 * answer back. The rules and their running counts are the state that connection threads share, and
 * they are touched only under the mutex. A claimed rule is handed out as a copy, so the rest of
 * the request runs without the lock. Some faults act before the request goes upstream and some
 * alter the answer afterwards, so the order of the steps in serve decides what the upstream server
 * gets to see.
 */
#include "tests/servers/fault_front/fault_front.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace tw::testing {
namespace {

// Waits this long at most for a client's next bytes; tests never come near it.
constexpr int kReadTimeoutMs = 30000;

// A sign-in page of exactly kLoginPageSize bytes, as a captive portal or an
// expired single sign-on session serves in place of the file.
const std::string& loginPage() {
  // Built once on first use; the initialisation of a local static is thread-safe, which matters
  // because connections run on their own threads. The markup is 157 bytes, so four line ends bring
  // it to 161. Markup longer than kLoginPageSize would be cut off by the resize.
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

// Headers that belong to one connection, or that the front writes itself.
bool hopByHop(std::string_view lowerName) {
  // The comparison is exact, so callers must pass a name already in lower case.
  return lowerName == "connection" || lowerName == "keep-alive" || lowerName == "transfer-encoding" ||
         lowerName == "content-length" || lowerName == "expect" || lowerName == "te" || lowerName == "upgrade" ||
         lowerName == "proxy-connection";
}

// Encodes a body in chunked transfer coding, with sizes in hexadecimal. A body of 10000 bytes
// becomes a chunk headed 2000 (8192 bytes), one headed 710 (1808 bytes) and the closing zero
// chunk; an empty body is the closing chunk alone.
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
  // Without a query, find gives npos and substr returns the whole target.
  std::string path() const { return target.substr(0, target.find('?')); }
};

FaultFront::FaultFront(std::string upstreamOrigin)
    : upstream_(std::move(upstreamOrigin)), listener_([this](int fd, int) { serve(fd); }) {}

FaultFront::~FaultFront() {
  // Accepting ends first, so that no new connection needs the client once it is closed.
  listener_.stopAccepting();
  // Ends the forwards under way, so that their connections finish.
  client_.close();
  listener_.stop();
}

std::string FaultFront::origin() const {
  return listener_.origin();
}

// The skip and times counts live in the rules themselves, so setting the same rules again starts
// them afresh.
void FaultFront::set(std::vector<FaultRule> rules) {
  std::lock_guard lock(mutex_);
  rules_ = std::move(rules);
  hits_ = 0;
}

int FaultFront::hits() const {
  std::lock_guard lock(mutex_);
  return hits_;
}

// Rules are tried in order and the first that fits wins. With skip 1 and times 1, the first
// matching request only lowers skip, the second is taken and counted in hits, and the third finds
// times at 0 and passes.
std::optional<FaultRule> FaultFront::take(const Request& request) {
  const std::string path = request.path();
  std::lock_guard lock(mutex_);
  for (auto& rule : rules_) {
    if (rule.method != request.method || rule.times == 0) continue;
    if (!rule.pathContains.empty() && path.find(rule.pathContains) == std::string::npos) continue;
    if (!rule.pathEndsWith.empty() && !path.ends_with(rule.pathEndsWith)) continue;
    if (!rule.withHeader.empty() &&
        std::none_of(request.headers.begin(), request.headers.end(),
                     [&](const providers::HttpHeader& h) { return h.name == rule.withHeader; }))
      continue;
    // A skipped request still goes on to the later rules, and one of those may take it.
    if (rule.skip > 0) {
      --rule.skip;
      continue;
    }
    // A negative times is never lowered, so such a rule does not run out.
    if (rule.times > 0) --rule.times;
    ++hits_;
    return rule;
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
  // Halving rounds down: 5 bytes become 2. The client's own Content-Length was left out above, so
  // it cannot contradict the shortened body.
  if (fault == Fault::storeHalf && out.body) out.body->resize(out.body->size() / 2);
  try {
    return client_.send(out);
  } catch (const std::exception&) {
    // A failed forward becomes an empty 502, so the exception does not leave the connection's
    // thread.
    providers::HttpResponse failed;
    failed.status = 502;
    return failed;
  }
}

// Owns fd: every return below must close it first.
void FaultFront::serve(int fd) {
  // Holds what was read beyond the head, which is the start of the body.
  std::string rest;
  auto head = readRequestHead(fd, rest, listener_.wakeFd(), kReadTimeoutMs);
  if (!head) {
    ::close(fd);
    return;
  }
  Request request;
  request.method = std::move(head->method);
  request.target = std::move(head->target);
  // Lower-casing here is what lets hopByHop, a rule's withHeader and the checks below compare
  // names exactly.
  for (auto& h : head->headers) request.headers.push_back({lowerAscii(h.name), std::move(h.value)});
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
      if (!readSome(fd, rest, listener_.wakeFd(), kReadTimeoutMs)) {
        ::close(fd);
        return;
      }
    // Bytes past the announced length are left out. Without a length the body stays unset, which
    // differs from an empty one.
    request.body = rest.substr(0, *length);
  }

  const auto rule = take(request);
  const std::optional<Fault> fault = rule ? std::optional(rule->fault) : std::nullopt;
  // The mutex is free again by now, so the callback may itself call set or hits; the rule is a
  // copy and outlives a replacement.
  if (rule && rule->first) rule->first();
  providers::HttpResponse answer;
  if (fault == Fault::dropRequest) {
    ::close(fd);
    return;
  }
  if (fault == Fault::holdRequest || fault == Fault::delayRequest) {
    // Waiting on the wake descriptor instead of sleeping lets the delay end early when the
    // listener signals it.
    pollfd wake{.fd = listener_.wakeFd(), .events = POLLIN, .revents = 0};
    ::poll(&wake, 1, rule->delayMs);
    if (fault == Fault::holdRequest) {
      ::close(fd);
      return;
    }
  }
  if (fault == Fault::dropAnswer) {
    // The answer is thrown away on purpose; only the effect on the upstream server counts.
    forward(request, fault);
    ::close(fd);
    return;
  }
  if (fault == Fault::status) {
    answer.status = rule->status;
  } else if (fault == Fault::notFound) {
    answer.status = 404;
    answer.body = "<html><body>Not Found</body></html>";
    answer.headers.push_back({"content-type", "text/html"});
  } else if (fault == Fault::loginPage || fault == Fault::loginPageChunked) {
    answer.status = 200;
    answer.body = loginPage();
    answer.headers.push_back({"content-type", "text/html; charset=utf-8"});
  } else {
    // Reached without a rule too, and for the faults that change the request's body, its timing or
    // the answer.
    answer = forward(request, fault);
  }
  // Cutting and padding apply to status 200 alone, so a 206 or an error passes unaltered although
  // the rule counted a hit.
  const bool okBody = answer.status == 200;
  // The length is written further down from the altered body, so it agrees with what is sent.
  if (okBody && (fault == Fault::cutBody || fault == Fault::cutBodyChunked)) answer.body.resize(answer.body.size() / 2);
  if (okBody && (fault == Fault::padBody || fault == Fault::padBodyChunked)) answer.body += std::string(1000, '\n');
  if (fault == Fault::otherEtag) {
    // Removing the old ETag before adding one leaves a single value for the client to read.
    std::erase_if(answer.headers, [](const providers::HttpHeader& h) { return h.name == "etag"; });
    answer.headers.push_back({"etag", "\"0-another-version\""});
  }
  const bool chunkedBody =
      okBody && (fault == Fault::cutBodyChunked || fault == Fault::padBodyChunked || fault == Fault::loginPageChunked);
  // These answers carry no body in HTTP, so none may be written after the head.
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
  if (sendAll(fd, out))
    drainAndClose(fd, listener_.wakeFd(), kReadTimeoutMs);
  else
    ::close(fd);
}

}  // namespace tw::testing
