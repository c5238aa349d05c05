#pragma once
// A small HTTP client over libcurl, shared by the WebDAV and S3 providers and
// the update check.
//
// Thread-safety: one HttpClient may be used from several threads at once.
// Each send() checks out its own curl easy handle from a pool (and returns it
// afterwards, so its keep-alive connection serves the next request); the
// handles share only their DNS cache and TLS session cache through a locked
// share handle, never a connection cache (curl documents a shared connection
// cache as unsafe across threads). Callbacks of one request (body reader,
// sink, header reader) run on the thread that called send().
//
// Conduct: no automatic redirects, TLS peer and host verification on, no
// "Expect: 100-continue" wait, no signals, no time-outs unless asked but one:
// a request during which no byte moved for the client's stall time (60 s
// unless set) ends as a time-out, so a server that stops answering without
// closing the connection cannot hold a caller forever; a slow transfer that
// keeps moving is never cut. Once a request has stalled, every later send of
// the client fails at once with that same time-out (stallFailure()): each
// would otherwise wait out the whole stall time again on the same server.
// Requests already under way go on. Status codes are answers, never errors.
// Transport failures throw:
//   tw::SocketError   ("SocketException: ...") when the connection could not
//                     be made or broke (refused, reset, unresolvable host,
//                     TLS handshake, nothing received);
//   tw::TimeoutError  ("TimeoutException: ...") when a time-out ran out or
//                     the transfer stalled;
//   tw::RequestError  ("ClientException: ...") for any other failure,
//                     including an abort by the stop token or by close().
// An exception thrown by the body reader or the sink passes on unchanged.
// No error text ever holds the request URL, a header value or the URL's user
// information: callers send credentials as an Authorization header.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tw::providers {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

// Fills up to `size` bytes at `buffer` and answers how many; 0 at the end.
// May throw; the request then fails with that exception.
using BodyReader = std::function<std::size_t(char* buffer, std::size_t size)>;
// Opens the body from its first byte. Called once per sending, so a resend
// (curl's own rewind on a dead reused connection, or the caller's resend)
// reads the body again from its start.
using BodySource = std::function<BodyReader()>;

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  // Sent as given, in order. An empty "Expect:" is always added.
  std::vector<HttpHeader> headers{};
  // A request body: either `body` held in memory, or `bodySource` streamed
  // with `bodyLength` bytes announced as Content-Length (never chunked).
  // Each sending reads the stream to its end; a stream shorter or longer
  // than announced fails the request with RequestError.
  std::optional<std::string> body{};
  BodySource bodySource{};
  int64_t bodyLength = 0;
  // Time-outs; none when unset.
  std::optional<std::chrono::milliseconds> connectTimeout{};
  std::optional<std::chrono::milliseconds> totalTimeout{};
  // Limit on the wait for the answer's head (status line and headers),
  // counted from the moment the connection is ready (made or reused); the
  // body afterwards is not limited by it. TimeoutError when it runs out.
  std::optional<std::chrono::milliseconds> headTimeout{};
  // A PEM file of the certificate authorities to trust instead of the
  // system's, for a server whose certificate only its owner vouches for.
  std::optional<std::string> caFile{};
  // Sent on a new connection, never on one kept from an earlier request:
  // curl silently sends a request again when a reused connection dies
  // before any answer, which a step that must not arrive twice (a MOVE, a
  // LOCK, a conditional PUT) must never meet; its caller decides instead.
  bool freshConnection = false;
};

// Status line and headers of an answer (the final one, after any 1xx).
struct HttpResponseHead {
  int status = 0;
  std::vector<HttpHeader> headers;  // names lower-cased, values trimmed
  // The first header of that name (any case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse : HttpResponseHead {
  std::string body;
};

// Receives the answer's body chunks in order.
using BodySink = std::function<void(std::string_view chunk)>;
// Called once with the answer's head before its first body chunk (or after
// the transfer when the body is empty); answers the sink for the body, or an
// empty function to read and drop it.
using HeadHandler = std::function<BodySink(const HttpResponseHead& head)>;

struct HttpClientOptions {
  // A request during which no byte moved either way for this long (zero:
  // never) fails with TimeoutError. Checked at least once a second while
  // nothing moves, so a stall ends within a second after this time.
  std::chrono::milliseconds stallTimeout{60'000};
  // The clock that stall time is measured on; the steady clock unless set.
  // Tests set a fault-injecting relay's, which runs only while the relay
  // holds traffic back, so a server slowed by a loaded machine never counts
  // as stalled and only the stall the test provokes does.
  std::function<std::chrono::steady_clock::time_point()> stallClock{};
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the whole answer into memory.
  HttpResponse send(const HttpRequest& request, std::stop_token stop = {});

  // Sends the request and streams the answer's body to the sink chosen by
  // onHead; answers the head.
  HttpResponseHead send(const HttpRequest& request, const HeadHandler& onHead, std::stop_token stop = {});

  // Closes the client at once: idle connections are released, transfers
  // under way are aborted (they throw RequestError), later sends throw
  // RequestError. Safe to call more than once and from any thread.
  void close();
  bool isClosed() const { return closed_.load(); }

  // The time-out of the first request that stalled; none before. Every send
  // from then on throws it at once. Safe from any thread.
  std::exception_ptr stallFailure() const;

 private:
  struct Pool;
  void* checkout();
  void checkin(void* handle);
  std::exception_ptr recordStall();

  HttpClientOptions options_;
  std::unique_ptr<Pool> pool_;
  std::atomic<bool> closed_{false};
  mutable std::mutex stallMutex_;
  std::exception_ptr stallFailure_;
};

}  // namespace tw::providers
