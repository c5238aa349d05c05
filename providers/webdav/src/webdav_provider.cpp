#include "providers/webdav/webdav_provider.h"

#include <deque>
#include <set>

#include "providers/http/read_ahead.h"
#include "providers/webdav/src/multistatus.h"

namespace tw::providers {

const std::string_view kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/>"
    "<D:getcontentlength/><D:getlastmodified/><D:getetag/></D:prop></D:propfind>";

namespace {

constexpr std::string_view kMarkerPathText = "format marker";

bool isSuccess(int status) { return status >= 200 && status <= 299; }

std::string joinSegments(const std::vector<std::string>& segments, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < segments.size(); ++i) {
    if (i > from) out += '/';
    out += segments[i];
  }
  return out;
}

// Files of at least this size are read (and hashed) ahead on a helper
// thread while the request sends; below it a thread costs more than it saves.
constexpr int64_t kReadAheadFrom = 1 << 20;

BodySource readerOf(engine::HashingFileSource& source) {
  BodySource direct = [&source]() -> BodyReader {
    std::shared_ptr<engine::ByteReader> reader = source.openRead();
    return [reader](char* buffer, std::size_t size) { return reader->read(std::span<char>(buffer, size)); };
  };
  return source.length() >= kReadAheadFrom ? readAhead(std::move(direct)) : direct;
}

BodySource bytesOf(std::string_view bytes) {
  return [bytes]() -> BodyReader {
    auto offset = std::make_shared<std::size_t>(0);
    return [bytes, offset](char* buffer, std::size_t size) {
      const std::size_t n = std::min(size, bytes.size() - *offset);
      std::copy_n(bytes.data() + *offset, n, buffer);
      *offset += n;
      return n;
    };
  };
}

std::vector<webdav::Resource> readMultistatus(const HttpResponse& response) {
  return webdav::parseMultistatus(webdav::decodeBody(response.body, response.header("content-type")));
}

}  // namespace

WebDavConfig WebDavConfig::make(std::string_view baseUrl, std::string username, std::string password,
                                std::string_view prefix) {
  return WebDavConfig{webdav::BaseUrl::parse(baseUrl), std::move(username), std::move(password),
                      normalizePrefix(prefix)};
}

WebDavException::WebDavException(std::string method, int statusCode, std::string path)
    : Error("WebDAV " + method + " failed with " + std::to_string(statusCode) + " for " +
                (path.empty() ? std::string("<root>") : path),
            "WebDAV " + method + " failed with " + std::to_string(statusCode) + " for " +
                (path.empty() ? std::string("<root>") : path)),
      method_(std::move(method)),
      statusCode_(statusCode),
      path_(std::move(path)) {}

WebDavProvider::WebDavProvider(WebDavConfig config) : config_(std::move(config)) {
  baseSegments_ = webdav::decodedSegments(config_.baseUrl.path);
  rootSegments_ = baseSegments_;
  for (auto& segment : splitSegments(config_.prefix)) rootSegments_.push_back(std::move(segment));
  authorization_ = "Basic " + webdav::base64(config_.username + ":" + config_.password);
}

WebDavProvider::~WebDavProvider() = default;

void WebDavProvider::close() { client_.close(); }

std::string WebDavProvider::uriFor(std::string_view relPath, bool withPrefix) const {
  std::vector<std::string> segments = withPrefix ? rootSegments_ : baseSegments_;
  for (auto& segment : splitSegments(relPath)) segments.push_back(std::move(segment));
  std::string path = "/";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) path += '/';
    path += webdav::encodeSegment(segments[i]);
  }
  return config_.baseUrl.withPath(path);
}

std::vector<HttpHeader> WebDavProvider::authHeaders() const { return {{"authorization", authorization_}}; }

HttpResponse WebDavProvider::send(const RequestBuilder& build, std::stop_token stop) {
  try {
    return client_.send(build(), stop);
  } catch (const TimeoutError&) {
    throw;
  } catch (const NetworkError&) {
    // One resend with a freshly built request (and so a fresh body stream);
    // not after the caller asked to stop or the client was closed.
    if (stop.stop_requested() || client_.isClosed()) throw;
  }
  return client_.send(build(), stop);
}

HttpResponse WebDavProvider::propfind(std::string_view relPath, const char* depth, std::stop_token stop,
                                      bool withPrefix) {
  const std::string uri = uriFor(relPath, withPrefix);
  return send(
      [&] {
        HttpRequest request{.method = "PROPFIND", .url = uri, .headers = authHeaders()};
        request.headers.push_back({"depth", depth});
        request.headers.push_back({"content-type", "application/xml; charset=utf-8"});
        request.body = std::string(kPropfindBody);
        return request;
      },
      stop);
}

HttpResponse WebDavProvider::put(std::string_view relPath, BodySource body, int64_t length, std::stop_token stop) {
  const std::string uri = uriFor(relPath);
  return send(
      [&] {
        HttpRequest request{.method = "PUT", .url = uri, .headers = authHeaders()};
        request.headers.push_back({"content-type", "application/octet-stream"});
        request.bodySource = body;
        request.bodyLength = length;
        return request;
      },
      stop);
}

void WebDavProvider::mkcol(const std::string& uri, const std::string& relPath, std::stop_token stop) {
  auto response = send([&] { return HttpRequest{.method = "MKCOL", .url = uri, .headers = authHeaders()}; }, stop);
  // 405: the collection exists already.
  if (!isSuccess(response.status) && response.status != 405)
    throw WebDavException("MKCOL", response.status, relPath);
}

void WebDavProvider::ensureCollections(std::string_view relPath, std::stop_token stop) {
  for (const auto& folder : parentFolders(relPath)) {
    if (knownCollections_.contains(folder)) continue;
    // One MKCOL at a time: Apache answers two racing MKCOLs of one
    // collection with 201 and 403 (not 405), which would fail an upload
    // whose folder a parallel upload was making.
    std::lock_guard lock(mkcolMutex_);
    if (knownCollections_.contains(folder)) continue;
    mkcol(uriFor(folder), folder, stop);
    knownCollections_.add(folder);
  }
}

std::optional<std::string> WebDavProvider::relPathOf(std::string_view href) const {
  const auto segments = webdav::hrefSegments(href);
  if (segments.size() < rootSegments_.size()) return std::nullopt;
  for (std::size_t i = 0; i < rootSegments_.size(); ++i)
    if (segments[i] != rootSegments_[i]) return std::nullopt;
  for (std::size_t i = rootSegments_.size(); i < segments.size(); ++i) {
    // A decoded name holding a separator or NUL would name another file
    // once joined into a relative path.
    if (segments[i].find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
      throw StateError("WebDAV listing holds an unsafe name: " + std::string(href));
  }
  return joinSegments(segments, rootSegments_.size());
}

void WebDavProvider::list(const engine::EntryVisitor& onEntry, std::stop_token stop) {
  std::deque<std::string> queue{""};
  std::set<std::string> queued{""};
  while (!queue.empty()) {
    if (stop.stop_requested()) throw RequestError("Request aborted");
    const std::string folder = queue.front();
    queue.pop_front();
    auto response = propfind(folder, "1", stop);
    if (response.status == 404) continue;  // vanished, or the root does not exist yet
    if (response.status != 207) throw WebDavException("PROPFIND", response.status, folder);
    for (const auto& resource : readMultistatus(response)) {
      auto relPath = relPathOf(resource.href);
      if (!relPath || relPath->empty() || *relPath == folder || isLayoutPath(*relPath)) continue;
      if (resource.isCollection) {
        knownCollections_.add(*relPath);
        // Each folder is listed once, whatever a server repeats.
        if (queued.insert(*relPath).second) queue.push_back(*relPath);
        continue;
      }
      onEntry(engine::RemoteEntry{*relPath, resource.contentLength.value_or(0), resource.lastModifiedMs,
                                  std::nullopt, resource.ref});
    }
  }
}

engine::RemoteEntry WebDavProvider::upload(engine::HashingFileSource& source, std::stop_token stop) {
  const std::string& relPath = source.relPath();
  ensureCollections(relPath, stop);
  auto response = put(relPath, readerOf(source), source.length(), stop);
  if (!isSuccess(response.status)) throw WebDavException("PUT", response.status, relPath);
  if (auto etag = webdav::cleanEtag(response.header("etag")))
    return engine::RemoteEntry{relPath, source.length(), std::nullopt, std::nullopt, *etag};

  auto stat = propfind(relPath, "0", stop);
  if (stat.status != 207) throw WebDavException("PROPFIND", stat.status, relPath);
  auto resources = readMultistatus(stat);
  if (resources.empty()) throw StateError("WebDAV PROPFIND for " + relPath + " answered no resource");
  const auto& r = resources.front();
  return engine::RemoteEntry{relPath, r.contentLength.value_or(source.length()), r.lastModifiedMs, std::nullopt,
                             r.ref};
}

void WebDavProvider::openDownload(const std::string& relPath, const engine::ChunkSink& onChunk,
                                  std::stop_token stop) {
  // Sent once: a download that broke is the engine's to retry.
  HttpRequest request{.method = "GET", .url = uriFor(relPath), .headers = authHeaders()};
  auto head = client_.send(
      request, [&](const HttpResponseHead& h) -> BodySink { return h.status == 200 ? onChunk : BodySink(); }, stop);
  if (head.status != 200) throw WebDavException("GET", head.status, relPath);
}

void WebDavProvider::remove(const std::string& relPath, std::stop_token stop) {
  const std::string uri = uriFor(relPath);
  auto response = send([&] { return HttpRequest{.method = "DELETE", .url = uri, .headers = authHeaders()}; }, stop);
  if (!isSuccess(response.status) && response.status != 404) throw WebDavException("DELETE", response.status, relPath);
}

void WebDavProvider::ensureLayoutVersion(int version, std::stop_token stop) {
  (void)version;  // there is one layout; its marker is always "1\n"
  ensureCollections(kLayoutMarkerPath, stop);
  auto response = put(kLayoutMarkerPath, bytesOf(kLayoutMarkerContent),
                      static_cast<int64_t>(kLayoutMarkerContent.size()), stop);
  if (!isSuccess(response.status)) throw WebDavException("PUT", response.status, std::string(kMarkerPathText));
}

void WebDavProvider::testConnection(std::stop_token stop) {
  auto response = propfind("", "0", stop, false);
  if (response.status == 207) return;
  if (response.status == 401 || response.status == 403) throw StateError("WebDAV rejected these credentials");
  throw StateError("No WebDAV collection at " + uriFor("", false) + " (server answered " +
                   std::to_string(response.status) + ")");
}

bool WebDavProvider::isTransientError(const std::exception_ptr& error) const {
  if (isNetworkFailure(error)) return true;
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const WebDavException& e) {
    return e.statusCode() == 423 || isRetryableHttpStatus(e.statusCode());
  } catch (...) {
    return false;
  }
}

}  // namespace tw::providers
