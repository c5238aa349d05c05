// The S3 transport on the shared HTTP client (tw_http).

#include <memory>
#include <mutex>
#include <span>

#include "core/errors.h"
#include "providers/http/http_client.h"
#include "providers/s3/s3_provider.h"

namespace tw::providers {
namespace {

class HttpS3Transport : public S3Transport {
 public:
  explicit HttpS3Transport(HttpClientOptions options) : options_(options), client_(options) {}

  S3HttpResponse send(const S3HttpRequest& request, const BodySink* onBody, std::stop_token stop) override {
    return sendOn(client_, request, onBody, std::move(stop));
  }

  // After a stall the shared client fails every request at once, and the
  // parts of an upload it could not abort would stay stored (and billed).
  S3HttpResponse sendCleanup(const S3HttpRequest& request) override {
    if (!client_.stallFailure()) {
      try {
        return send(request, nullptr, {});
      } catch (const TimeoutError&) {
        // The clean-up itself may be the request that stalled.
        if (!client_.stallFailure()) throw;
      }
    }
    return sendOn(cleanupClient(), request, nullptr, {});
  }

  std::exception_ptr stallFailure() const override { return client_.stallFailure(); }

 private:
  // One for all clean-ups after the stall: should it stall too, the others
  // fail at once rather than each waiting out the stall time again.
  HttpClient& cleanupClient() {
    std::lock_guard lock(cleanupMutex_);
    if (!cleanup_) cleanup_ = std::make_unique<HttpClient>(options_);
    return *cleanup_;
  }

  static S3HttpResponse sendOn(HttpClient& client, const S3HttpRequest& request, const BodySink* onBody,
                               std::stop_token stop) {
    HttpRequest http;
    http.method = request.method;
    http.url = request.url;
    http.headers.reserve(request.headers.size());
    for (const auto& [name, value] : request.headers) http.headers.push_back({name, value});
    if (request.openBody) {
      http.bodySource = [open = request.openBody]() -> BodyReader {
        engine::ByteReader* reader = open();
        return [reader](char* buffer, std::size_t size) { return reader->read(std::span<char>(buffer, size)); };
      };
      http.bodyLength = request.bodyLength;
    } else if (!request.body.empty() || request.method == "PUT" || request.method == "POST") {
      http.body = request.body;
    }

    S3HttpResponse response;
    HeadHandler onHead = [&](const HttpResponseHead& head) -> BodySink {
      if (onBody && head.status >= 200 && head.status < 300) {
        if (request.onHead) {
          S3HttpResponse seen{head.status, {}, {}};
          for (const auto& header : head.headers) seen.headers.emplace_back(header.name, header.value);
          request.onHead(seen);
        }
        return *onBody;
      }
      return [&response](std::string_view chunk) { response.body.append(chunk); };
    };
    HttpResponseHead head = client.send(http, onHead, std::move(stop));
    response.status = head.status;
    response.headers.reserve(head.headers.size());
    for (auto& header : head.headers) response.headers.emplace_back(header.name, header.value);
    return response;
  }

  HttpClientOptions options_;
  HttpClient client_;
  std::mutex cleanupMutex_;
  std::unique_ptr<HttpClient> cleanup_;
};

}  // namespace

std::unique_ptr<S3Transport> makeS3HttpTransport(HttpClientOptions options) {
  return std::make_unique<HttpS3Transport>(options);
}

}  // namespace tw::providers
