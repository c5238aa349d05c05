#include "app/services/update_service/manifest_fetch.h"

#include <qcoro/qcorofuture.h>
#include <QFuture>
#include <QtConcurrent/QtConcurrent>
#include <charconv>
#include <exception>

#include "core/errors.h"
#include "core/text.h"
#include "providers/http/http_client.h"

namespace tw::app {
namespace {

[[noreturn]] void tooLarge() {
  throw FormatError("Invalid manifest");
}

// A worker's answer: the text, or what it threw. QFuture would wrap a
// non-Qt exception; this keeps the original kind and text.
struct FetchOutcome {
  std::string text;
  std::exception_ptr error;
};

}  // namespace

std::string fetchManifestText(const std::string& url, const ManifestFetchOptions& options) {
  providers::HttpClient client;
  struct CloseOnExit {
    providers::HttpClient& client;
    ~CloseOnExit() { client.close(); }
  } closeOnExit{client};

  providers::HttpRequest request{.method = "GET", .url = url};
  request.connectTimeout = options.connectTimeout;
  request.headTimeout = options.headTimeout;
  request.caFile = options.caFile;

  std::string body;
  providers::HeadHandler onHead = [&body](const providers::HttpResponseHead& head) -> providers::BodySink {
    if (head.status != 200) throw RequestError("Unexpected update manifest response");
    // A length announced beyond the cap fails before any byte is read.
    if (auto length = head.header("content-length")) {
      uint64_t announced = 0;
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), announced);
      if (ec == std::errc::result_out_of_range || (ec == std::errc() && announced > kMaxManifestBytes)) tooLarge();
    }
    return [&body](std::string_view chunk) {
      if (chunk.size() > kMaxManifestBytes - body.size()) tooLarge();
      body.append(chunk);
    };
  };
  client.send(request, onHead);
  if (!isValidUtf8(body)) throw FormatError("Invalid manifest");
  return body;
}

namespace {

// Parameters are copied into the coroutine frame, so nothing it reads after
// the wait belongs to the caller.
QCoro::Task<std::string> fetchOnWorker(std::string url, ManifestFetchOptions options) {
  QFuture<FetchOutcome> future = QtConcurrent::run([url, options]() {
    FetchOutcome outcome;
    try {
      outcome.text = fetchManifestText(url, options);
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  });
  FetchOutcome outcome = co_await future;
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return std::move(outcome.text);
}

}  // namespace

ManifestFetch manifestFetcher(ManifestFetchOptions options) {
  return [options = std::move(options)](std::string url) { return fetchOnWorker(std::move(url), options); };
}

}  // namespace tw::app
