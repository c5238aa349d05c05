// The S3 transport on the shared HTTP client (tw_http).

#include <span>

#include "providers/http/http_client.h"
#include "providers/s3/s3_provider.h"

namespace tw::providers {
namespace {

class HttpS3Transport : public S3Transport {
 public:
  explicit HttpS3Transport(HttpClientOptions options) : client_(options) {}

  S3HttpResponse send(const S3HttpRequest& request, const BodySink* onBody, std::stop_token stop) override {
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
      if (onBody && head.status >= 200 && head.status < 300) return *onBody;
      return [&response](std::string_view chunk) { response.body.append(chunk); };
    };
    HttpResponseHead head = client_.send(http, onHead, std::move(stop));
    response.status = head.status;
    response.headers.reserve(head.headers.size());
    for (auto& header : head.headers) response.headers.emplace_back(header.name, header.value);
    return response;
  }

  std::exception_ptr stallFailure() const override { return client_.stallFailure(); }

 private:
  HttpClient client_;
};

}  // namespace

std::unique_ptr<S3Transport> makeS3HttpTransport(HttpClientOptions options) {
  return std::make_unique<HttpS3Transport>(options);
}

}  // namespace tw::providers
