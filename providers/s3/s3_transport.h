#pragma once
// What the S3 provider needs of an HTTP client: one request out, one answer
// back, bodies streamed both ways. Kept this narrow so the provider's request
// logic can be driven by an in-process script in tests, and so the provider
// does not depend on the shape of the shared HTTP client.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/src/apply/hashing_file_source.h"
#include "providers/s3/sigv4.h"

namespace tw::providers {

struct S3HttpResponse;

struct S3HttpRequest {
  std::string method;
  std::string url;      // absolute, already encoded
  HeaderList headers;   // sent as given (Host included)
  // At most one body: a small one in memory, or `bodyLength` bytes pulled
  // from the reader that `openBody` hands out. openBody is called once per
  // sending and answers a reader at the body's first byte, so a resend (a
  // rewind by the HTTP client) starts the body over. PUT and POST always
  // carry a body, the empty one included.
  std::string body;
  std::function<engine::ByteReader*()> openBody;
  int64_t bodyLength = 0;
  // Sees the status and headers of a 2xx answer that goes to a body sink,
  // before its first chunk does (for an empty body, before send returns).
  // What it throws ends the request and passes on, no chunk handed over.
  std::function<void(const S3HttpResponse& head)> onHead;
};

struct S3HttpResponse {
  int status = 0;
  HeaderList headers;  // names lower-cased
  std::string body;    // the body, unless it went to the sink
  std::optional<std::string> header(std::string_view lowerName) const;
};

using BodySink = std::function<void(std::string_view chunk)>;

class S3Transport {
 public:
  virtual ~S3Transport() = default;
  // Sends the request and waits for the whole answer. The body of a 2xx
  // answer goes to onBody when one is given; any other body is collected in
  // the response. Throws SocketError, TimeoutError or RequestError when no
  // answer arrives, and rethrows what the body reader or the sink threw.
  // Safe to call from several threads at once.
  virtual S3HttpResponse send(const S3HttpRequest& request, const BodySink* onBody, std::stop_token stop) = 0;
  // Sends a clean-up request (the abort of an unfinished upload) as send()
  // does, unless a request stalled before: then on a connection made afresh
  // for clean-ups, which that stall does not fail and which the same stall
  // time bounds. Safe to call from several threads at once.
  virtual S3HttpResponse sendCleanup(const S3HttpRequest& request) { return send(request, nullptr, {}); }
  // The time-out of the first request that stalled, after which every send
  // fails at once with it; none before, and none from a transport that
  // does not watch for stalls. Safe from any thread.
  virtual std::exception_ptr stallFailure() const { return nullptr; }
};

}  // namespace tw::providers
