#pragma once
// Fetching the release manifest over HTTPS.
//
// fetchManifestText blocks; manifestFetcher runs it on a worker thread of
// Qt's global pool and hands the result back to the awaiting coroutine on
// the event loop, so the loop never waits on the network.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace tw::app {

// The largest manifest body read; a longer one fails as a malformed manifest.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

struct ManifestFetchOptions {
  // Limit on making the connection (TCP and TLS).
  std::chrono::milliseconds connectTimeout{15000};
  // Limit on the wait for the answer's head once connected. The body then
  // has no time limit.
  std::chrono::milliseconds headTimeout{15000};
  // Trust only the certificate authorities of this PEM file instead of the
  // system's (a test server's own certificate).
  std::optional<std::string> caFile{};
};

// GETs the address and answers its body as text. Throws the HTTP client's
// SocketError / TimeoutError / RequestError for a failed transfer,
// RequestError "Unexpected update manifest response" for any status but 200
// (redirects are not followed), FormatError "Invalid manifest" for a body
// longer than kMaxManifestBytes (reading stops there) or not valid UTF-8.
// The client is closed, its connections shut, on every path.
std::string fetchManifestText(const std::string& url, const ManifestFetchOptions& options);

// The asynchronous fetch function of the update service over
// fetchManifestText; a failure is rethrown in the awaiting coroutine.
using ManifestFetch = std::function<QCoro::Task<std::string>(std::string url)>;
ManifestFetch manifestFetcher(ManifestFetchOptions options = {});

}  // namespace tw::app
