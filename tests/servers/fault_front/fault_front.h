#pragma once
// A fault-injecting HTTP front for tests: listens on 127.0.0.1 and passes
// every request on to a real server (Apache WebDAV, the S3 proxy), and its
// answer back, unchanged, but for the requests a rule names. Those meet the
// misbehaviour real servers and proxies show: an answer lost before or after
// the step took effect, a status of a server's or proxy's own, a PUT body stored cut short
// under a success answer, a GET body cut or padded (with an honest length,
// or chunked without one), a login page served with 200, another version's
// ETag, a 404 for a folder its parent lists.
//
// Rules are switched while the front runs (set, clear), so one test can
// fault a run and let the next one through. Threading: one thread accepts,
// each connection is served on its own thread; set, clear and hits may be
// called from any thread. Each connection carries one request and is closed
// after the answer ("Connection: close"), so a fault never outlives it.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "providers/http/http_client.h"
#include "providers/http/tests/support/loopback_listener.h"

namespace tw::testing {

enum class Fault {
  storeHalf,         // PUT: only the first half of the body reaches the server; its answer goes back
  cutBody,           // 200: the first half of the body, with a Content-Length that says so
  padBody,           // 200: the body and bytes after it, with a Content-Length that says so
  cutBodyChunked,    // as cutBody, chunked, without a length
  padBodyChunked,    // as padBody, chunked, without a length
  loginPage,         // 200 text/html, the 161 bytes of a sign-in page; nothing is passed on
  loginPageChunked,  // as loginPage, chunked, without a length
  otherEtag,         // passed on, the answer's ETag replaced by another version's
  notFound,          // 404; nothing is passed on
  dropAnswer,        // passed on, then the connection closed without an answer: the step took effect, its answer lost
  dropRequest,       // the connection closed before anything is passed on: the step never took effect
  status,            // the rule's status with an empty body; nothing is passed on
  holdRequest,       // no answer for the rule's delayMs, then the connection closed; nothing is passed on
                     // (a body that a slow link had not brought whole when the client gave up)
  delayRequest,      // passed on after the rule's delayMs, its answer back (a slow server)
};

// The length of the page loginPage serves.
inline constexpr std::size_t kLoginPageSize = 161;

struct FaultRule {
  std::string method{};        // the request's method, exactly
  std::string pathContains{};  // text the request's path (percent-encoded, as sent) holds; empty: any
  std::string pathEndsWith{};  // text the request's path ends with; empty: any
  Fault fault = Fault::notFound;
  int times = -1;  // how many requests it changes; -1: every one
  int skip = 0;    // matching requests passed on untouched before it changes any
  std::string withHeader{};  // a header (lower-case name) the request must carry; empty: any
  int status = 0;            // for Fault::status
  int delayMs = 0;           // for Fault::holdRequest and Fault::delayRequest
  // Called on the request's own thread once the rule took it, before the
  // fault: another device's step that lands between this request's arrival
  // and its passing on (with Fault::delayRequest and no delay, only that).
  std::function<void()> first{};
};

class FaultFront {
 public:
  // upstreamOrigin: "http://127.0.0.1:<port>" of the real server.
  explicit FaultFront(std::string upstreamOrigin);
  ~FaultFront();
  FaultFront(const FaultFront&) = delete;
  FaultFront& operator=(const FaultFront&) = delete;

  int port() const { return listener_.port(); }
  // "http://127.0.0.1:<port>"
  std::string origin() const;

  // Replaces the rules for the requests that follow; hits starts again at 0.
  void set(std::vector<FaultRule> rules);
  void clear() { set({}); }
  // The requests a rule changed since the last set.
  int hits() const;

 private:
  struct Request;
  void serve(int fd);
  // The first rule that matches, its count taken; none when none does.
  std::optional<FaultRule> take(const Request& request);
  providers::HttpResponse forward(const Request& request, std::optional<Fault> fault);

  std::string upstream_;
  providers::HttpClient client_;
  mutable std::mutex mutex_;  // guards rules_, hits_
  std::vector<FaultRule> rules_;
  int hits_ = 0;
  LoopbackListener listener_;  // last: it serves with the members above
};

}  // namespace tw::testing
