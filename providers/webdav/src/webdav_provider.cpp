#include "providers/webdav/webdav_provider.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <unordered_set>
#include <random>
#include <set>
#include <thread>

#include "core/digest.h"
#include "core/text.h"
#include "engine/src/diff/conflict_name.h"
#include "engine/src/util/hash.h"
#include "engine/src/util/paths.h"
#include "providers/common/listing_guard.h"
#include "providers/common/this_process.h"
#include "providers/http/read_ahead.h"
#include "providers/webdav/src/listed_download.h"
#include "providers/webdav/src/lock_discovery.h"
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

// `opened`, when given, is the stream of the first sending: the file was
// opened before any request went out.
BodySource readerOf(engine::HashingFileSource& source, std::unique_ptr<engine::ByteReader> opened = nullptr) {
  auto first = std::make_shared<std::shared_ptr<engine::ByteReader>>(std::move(opened));
  BodySource direct = [&source, first]() -> BodyReader {
    std::shared_ptr<engine::ByteReader> reader = *first ? std::move(*first) : source.openRead();
    *first = nullptr;
    return [reader](char* buffer, std::size_t size) { return reader->read(std::span<char>(buffer, size)); };
  };
  return source.length() >= kReadAheadFrom ? readAhead(std::move(direct)) : direct;
}

// The whole content of a small file, read (and hashed) before its request
// starts: a file that cannot be read, or changes while read, fails here.
std::string readWhole(engine::HashingFileSource& source) {
  auto reader = source.openRead();
  std::string bytes(static_cast<std::size_t>(source.length()), '\0');
  std::size_t filled = 0;
  for (;;) {
    char* at = bytes.data() + filled;
    const std::size_t room = bytes.size() - filled;
    // One byte more than announced is asked for at the end, so the reader
    // sees where the file ends.
    char spare;
    const std::size_t n = room > 0 ? reader->read(std::span<char>(at, room)) : reader->read(std::span<char>(&spare, 1));
    if (n == 0) break;
    filled += n;
  }
  // The reader fails a file that ended early; this never sends a padded body.
  if (filled != bytes.size())
    throw FileSystemError("File changed while it was read (shorter than its announced length)",
                          engine::pathToUtf8(source.file()), 0);
  return bytes;
}

constexpr std::size_t kNameMax = 255;

std::string uploadToken() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }();
  const uint64_t value = (seed + counter.fetch_add(1) * 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(10, '0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = kHex[(value >> (4 * i)) & 0xF];
  return out;
}

// Where an upload is written until it is whole: beside its target, under a
// name with the suffix every run ignores and a token of its own, so two
// uploads of one name (another device's, say) never share a file, and the
// tag of this process, so that a later run of this machine knows a killed
// upload's file for one no upload will finish. A name
// that would grow too long becomes a short one derived from it, without a
// leading dot (nginx lists no dot file, so no sweep would ever meet it).
std::string temporaryRelPath(const std::string& relPath) {
  const auto slash = relPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : relPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? relPath : relPath.substr(slash + 1);
  const std::string tail =
      "." + uploadToken() + "." + thisProcessTag() + std::string(engine::IgnoreRules::kTempSuffix);
  std::string temp = name + tail;
  if (temp.size() > kNameMax) temp = "tw-" + md5Hex(name).substr(0, 16) + tail;
  return folder + temp;
}

// A relative path that names one of our temporary files and nothing above
// the remote folder.
bool isOwnTemporary(std::string_view relPath) {
  if (!relPath.ends_with(engine::IgnoreRules::kTempSuffix)) return false;
  for (const auto& segment : splitSegments(relPath))
    if (segment.empty() || segment == "." || segment == "..") return false;
  return !relPath.starts_with('/') && relPath.find("//") == std::string_view::npos;
}

bool isTemporaryName(std::string_view relPath) { return relPath.ends_with(engine::IgnoreRules::kTempSuffix); }

// The name a temporary file of temporaryRelPath's form stands in for (or
// its short form "tw-<md5>"): the name without its token, tag and suffix.
std::optional<std::string> temporaryStem(std::string_view name) {
  if (!name.ends_with(engine::IgnoreRules::kTempSuffix)) return std::nullopt;
  name.remove_suffix(engine::IgnoreRules::kTempSuffix.size());
  for (int part = 0; part < 2; ++part) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    name = name.substr(0, dot);
  }
  return std::string(name);
}

// A folder moved aside while it gives way to a file: '<path>.<token>' plus
// the temporary suffix (clearEmptyFolderAt). Answers the path it was moved
// from, or none for another name.
std::optional<std::string> folderAsideOrigin(std::string_view relPath) {
  if (!relPath.ends_with(engine::IgnoreRules::kTempSuffix)) return std::nullopt;
  std::string_view stem = relPath.substr(0, relPath.size() - engine::IgnoreRules::kTempSuffix.size());
  constexpr std::size_t kToken = 10;
  if (stem.size() < kToken + 2 || stem[stem.size() - kToken - 1] != '.') return std::nullopt;
  for (char c : stem.substr(stem.size() - kToken))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  stem.remove_suffix(kToken + 1);
  const auto slash = stem.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? stem : stem.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(stem);
}

// For a file below a folder moved aside: the folder's own path and the
// file's path below the folder it was moved from.
struct BelowFolderAside {
  std::string aside;
  std::string origin;
};
std::optional<BelowFolderAside> belowFolderAside(std::string_view relPath) {
  for (std::size_t slash = relPath.find('/'); slash != std::string_view::npos; slash = relPath.find('/', slash + 1)) {
    const std::string_view folder = relPath.substr(0, slash);
    if (auto origin = folderAsideOrigin(folder))
      return BelowFolderAside{std::string(folder), *origin + std::string(relPath.substr(slash))};
  }
  return std::nullopt;
}

// As the engine folds local names: a server that folds case (rclone's
// --vfs-case-insensitive) folds more than ASCII.
bool foldsOnto(std::string_view a, std::string_view b) { return equalsFolded(a, b); }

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

// The sink of a multistatus body: decoded and read as it arrives, the
// resources collected (compact, no text of the answer is kept).
struct MultistatusSink {
  std::deque<webdav::Resource>& resources;
  webdav::MultistatusReader reader;
  webdav::BodyDecoder decoder;
  MultistatusSink(std::deque<webdav::Resource>& into, std::optional<std::string_view> contentType)
      : resources(into),
        reader([this](webdav::Resource r) { resources.push_back(std::move(r)); }),
        decoder(contentType, [this](std::string_view text) { reader.feed(text); }) {}
  void finish() {
    decoder.finish();
    reader.finish();
  }
};

HeadHandler multistatusHandler(std::optional<MultistatusSink>& sink, std::deque<webdav::Resource>& into) {
  return [&sink, &into](const HttpResponseHead& head) -> BodySink {
    if (head.status != 207) return {};
    sink.emplace(into, head.header("content-type"));
    return [&sink](std::string_view chunk) { sink->decoder.feed(chunk); };
  };
}

// A name made only of these reaches the server and comes back in an href
// unchanged through every layer of URI handling; any other name (reserved
// or escaped characters, non-ASCII text) is checked after its upload.
bool plainName(std::string_view relPath) {
  for (unsigned char c : relPath) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == ' ' || c == '/';
    if (!plain) return false;
  }
  return true;
}

std::string fileStandsThere(std::string_view relPath) {
  return "A file stands at " + std::string(relPath) + ", where a folder must go";
}

std::string folderStandsThere(std::string_view relPath) {
  return "A folder that still holds files stands at " + std::string(relPath) + ", where a file must go";
}

}  // namespace

WebDavConfig WebDavConfig::make(std::string_view baseUrl, std::string username, std::string password,
                                std::string_view prefix) {
  return WebDavConfig{
      webdav::BaseUrl::parse(baseUrl), std::move(username), std::move(password), normalizePrefix(prefix), {}, {}, {}};
}

WebDavException::WebDavException(std::string method, int statusCode, std::string path)
    : Error("WebDAV " + method + " failed with " + std::to_string(statusCode) + " for " +
                (path.empty() ? std::string("<root>") : path),
            "WebDAV " + method + " failed with " + std::to_string(statusCode) + " for " +
                (path.empty() ? std::string("<root>") : path)),
      method_(std::move(method)),
      statusCode_(statusCode),
      path_(std::move(path)) {}

WebDavProvider::WebDavProvider(WebDavConfig config, HttpClientOptions httpOptions)
    : config_(std::move(config)), client_(httpOptions) {
  requirePlainPrefix(config_.prefix);
  baseSegments_ = webdav::decodedSegments(config_.baseUrl.path);
  rootSegments_ = baseSegments_;
  for (auto& segment : splitSegments(config_.prefix)) rootSegments_.push_back(std::move(segment));
  authorization_ = "Basic " + webdav::base64(config_.username + ":" + config_.password);
  lockDevice_ = config_.lockDevice.empty() ? thisMachineKey() : config_.lockDevice;
}

WebDavProvider::~WebDavProvider() = default;

void WebDavProvider::close() { client_.close(); }

std::string WebDavProvider::uriFor(std::string_view relPath, bool withPrefix, bool asCollection) const {
  std::vector<std::string> segments = withPrefix ? rootSegments_ : baseSegments_;
  for (auto& segment : splitSegments(relPath)) segments.push_back(std::move(segment));
  std::string path = "/";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) path += '/';
    path += webdav::encodeSegment(segments[i]);
  }
  if (asCollection && !path.ends_with('/')) path += '/';
  return config_.baseUrl.withPath(path);
}

std::vector<HttpHeader> WebDavProvider::authHeaders() const { return {{"authorization", authorization_}}; }

namespace {

// A write of one resource answered 207 did not happen (or not wholly): it
// reads as the status its answer names, so that no caller takes it for
// success.
HttpResponse& withWriteOutcome(const std::string& method, HttpResponse& response) {
  if (response.status == 207 &&
      (method == "PUT" || method == "DELETE" || method == "MOVE" || method == "COPY" || method == "MKCOL"))
    response.status = webdav::multistatusFailure(response.body);
  return response;
}

}  // namespace

HttpResponse WebDavProvider::send(const RequestBuilder& build, std::stop_token stop) {
  auto sendBuilt = [&] {
    HttpRequest request = build();
    ++requestsSent_;
    auto response = client_.send(request, stop);
    return std::move(withWriteOutcome(request.method, response));
  };
  try {
    return sendBuilt();
  } catch (const TimeoutError&) {
    throw;
  } catch (const NetworkError&) {
    // One resend with a freshly built request (and so a fresh body stream);
    // not after the caller asked to stop or the client was closed.
    if (stop.stop_requested() || client_.isClosed()) throw;
  }
  return sendBuilt();
}

std::optional<HttpResponse> WebDavProvider::sendOnce(const HttpRequest& request, std::stop_token stop,
                                                     bool freshConnection) {
  try {
    ++requestsSent_;
    HttpRequest once = request;
    once.freshConnection = freshConnection;
    auto response = client_.send(once, stop);
    noteServerDate(response);
    return std::move(withWriteOutcome(once.method, response));
  } catch (const NetworkError&) {
    // A stalled client fails every later look too; that error goes on.
    if (stop.stop_requested() || client_.isClosed() || client_.stallFailure()) throw;
    return std::nullopt;
  }
}

HttpResponse WebDavProvider::propfind(std::string_view relPath, const char* depth, std::stop_token stop,
                                      bool withPrefix, bool asCollection) {
  const std::string uri = uriFor(relPath, withPrefix, asCollection);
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

WebDavProvider::Described WebDavProvider::describe(std::string_view relPath, const char* depth, std::stop_token stop,
                                                   bool withPrefix, bool asCollection) {
  const std::string uri = uriFor(relPath, withPrefix, asCollection);
  HttpRequest request{.method = "PROPFIND", .url = uri, .headers = authHeaders()};
  request.headers.push_back({"depth", depth});
  request.headers.push_back({"content-type", "application/xml; charset=utf-8"});
  request.body = std::string(kPropfindBody);
  // Each sending reads its answer from the start into a fresh list, so an
  // answer that broke off leaves nothing behind for the resend.
  auto attempt = [&] {
    Described described;
    std::optional<MultistatusSink> sink;
    ++requestsSent_;
    const auto head = client_.send(request, multistatusHandler(sink, described.resources), stop);
    noteServerDate(head);
    described.status = head.status;
    if (sink) sink->finish();
    return described;
  };
  try {
    return attempt();
  } catch (const TimeoutError&) {
    throw;
  } catch (const NetworkError&) {
    // The resend rule of send().
    if (stop.stop_requested() || client_.isClosed()) throw;
  }
  return attempt();
}

HttpRequest WebDavProvider::putRequest(std::string_view relPath, BodySource body, int64_t length,
                                       bool onlyIfNone) const {
  HttpRequest request{.method = "PUT", .url = uriFor(relPath), .headers = authHeaders()};
  request.headers.push_back({"content-type", "application/octet-stream"});
  if (onlyIfNone) request.headers.push_back({"if-none-match", "*"});
  request.bodySource = std::move(body);
  request.bodyLength = length;
  return request;
}

HttpResponse WebDavProvider::put(std::string_view relPath, BodySource body, int64_t length, std::stop_token stop) {
  const HttpRequest request = putRequest(relPath, std::move(body), length, false);
  return send([&] { return request; }, stop);
}

// What the server holds at the path, when it is the very bytes sent (an
// earlier sending whose answer was lost, or the same content from another
// writer, which is as good): its entry; none otherwise.
std::optional<engine::RemoteEntry> WebDavProvider::holdsSent(const std::string& relPath, std::string_view bytes,
                                                             std::stop_token stop) {
  const auto found = fileAt(relPath, stop);
  if (!found || found->isCollection || !found->hasLength ||
      found->entry.size != static_cast<int64_t>(bytes.size()))
    return std::nullopt;
  auto response = client_.send(HttpRequest{.method = "GET", .url = uriFor(relPath), .headers = authHeaders()}, stop);
  if (response.status != 200 || response.body != bytes) return std::nullopt;
  // An ETag other than the one described is a write since the look.
  const auto etag = webdav::cleanEtag(response.header("etag"));
  if (etag && !isFallbackRef(found->entry.ref, found->entry.size) && *etag != found->entry.ref) return std::nullopt;
  return found->entry;
}

HttpResponse WebDavProvider::move(const std::string& fromRelPath, const std::string& toRelPath, bool overwrite,
                                  std::stop_token stop) {
  const std::string uri = uriFor(fromRelPath);
  const std::string destination = uriFor(toRelPath);
  return send(
      [&] {
        HttpRequest request{.method = "MOVE", .url = uri, .headers = authHeaders()};
        request.headers.push_back({"destination", destination});
        request.headers.push_back({"overwrite", overwrite ? "T" : "F"});
        return request;
      },
      stop);
}

int WebDavProvider::mkcol(std::string_view relPath, bool withPrefix, std::stop_token stop) {
  const std::string uri = uriFor(relPath, withPrefix, true);
  return send([&] { return HttpRequest{.method = "MKCOL", .url = uri, .headers = authHeaders()}; }, stop).status;
}

WebDavProvider::Standing WebDavProvider::standingAt(std::string_view relPath, bool withPrefix, std::stop_token stop) {
  // On the URI without "/": Apache answers 404 there for a file asked as a
  // collection, and every server tested describes a collection asked so.
  auto response = describe(relPath, "0", stop, withPrefix);
  if (response.status != 207 || response.resources.empty()) return Standing::nothing;
  return response.resources.front().isCollection ? Standing::collection : Standing::file;
}

void WebDavProvider::makeCollection(const std::string& relPath, bool mayMakeRoot, std::stop_token stop) {
  const int status = mkcol(relPath, true, stop);
  if (isSuccess(status)) {
    rootKnown_.store(true);
    return;
  }
  // 405 says something stands there already, a collection or a file; other
  // refusals may hide an existing collection too. What stands there decides.
  switch (standingAt(relPath, true, stop)) {
    case Standing::collection:
      rootKnown_.store(true);
      return;
    case Standing::file:
      throw StateError(fileStandsThere(relPath));
    case Standing::nothing:
      break;
  }
  // 409: the parent is missing (Apache answers 404 when more than the parent
  // is). For a folder in the remote root that is the remote folder itself,
  // which a first push may have to make.
  if ((status == 409 || status == 404) && mayMakeRoot && relPath.find('/') == std::string::npos &&
      !config_.prefix.empty() && !rootKnown_.load()) {
    makeRoot(stop);
    makeCollection(relPath, false, stop);
    return;
  }
  throw WebDavException("MKCOL", status, relPath);
}

void WebDavProvider::makeRoot(std::stop_token stop) {
  // The base URL is the server's and must exist; the prefix's collections
  // below it are made top down.
  std::string path;
  for (const auto& segment : splitSegments(config_.prefix)) {
    if (!path.empty()) path += '/';
    path += segment;
    const int status = mkcol(path, false, stop);
    if (isSuccess(status)) continue;
    switch (standingAt(path, false, stop)) {
      case Standing::collection:
        continue;
      case Standing::file:
        throw StateError(fileStandsThere(path));
      case Standing::nothing:
        throw WebDavException("MKCOL", status, "");
    }
  }
  rootKnown_.store(true);
}

void WebDavProvider::ensureCollections(std::string_view relPath, std::stop_token stop) {
  for (const auto& folder : parentFolders(relPath)) {
    if (knownCollections_.contains(folder)) continue;
    // One MKCOL at a time: Apache answers two racing MKCOLs of one
    // collection with 201 and 403 (not 405), which would fail an upload
    // whose folder a parallel upload was making.
    std::lock_guard lock(mkcolMutex_);
    if (knownCollections_.contains(folder)) continue;
    makeCollection(folder, true, stop);
    knownCollections_.add(folder);
  }
}

// An upload was refused: when an empty collection stands at its path (a
// folder whose last file went, left behind), removes it and answers true;
// one holding a file at any depth fails the upload. Anything else: false.
// The folder goes only as it was walked: under a lock of all of it where
// the server offers one, else moved aside to a name of our own first, so
// that another device's upload into it in between is never deleted with it.
bool WebDavProvider::clearEmptyFolderAt(const std::string& relPath, std::stop_token stop) {
  if (standingAt(relPath, true, stop) != Standing::collection) return false;
  if (offersLocks(stop) && writesUnderLock(relPath, stop)) {
    HeldLock held(*this, relPath, engine::WriteBase::anything(), LockFor::folderRemoval, stop);
    // Nothing stood there any more (rclone's LOCK made an empty file).
    if (held.lock.madeTarget) undoMadeTarget(relPath, held.lock);
    // Apache keeps a lock of a whole folder as a record on each member: a
    // folder made below it while the LOCK was under way can be left without
    // one, and another device's upload into it then goes through the lock
    // and would be deleted with the folder. Where the server describes the
    // lock on the folder, every folder below must show it too.
    const std::string guard = describesLock(relPath, held.lock.token, stop) ? held.lock.token : std::string();
    if (holdsFiles(relPath, stop, guard)) throw StateError(folderStandsThere(relPath));
    // A walk of many folders may take most of the lock's time.
    if (std::chrono::steady_clock::now() >= actBy(held.lock)) refreshLock(held.lock, stop);
    beforeAct(relPath);
    deleteCollection(relPath, withLock(held.lock), stop);
    return true;
  }
  const std::string aside = relPath + "." + uploadToken() + std::string(engine::IgnoreRules::kTempSuffix);
  auto moved = sendOnce(
      [&] {
        HttpRequest request{.method = "MOVE", .url = uriFor(relPath, true, true), .headers = authHeaders()};
        request.headers.push_back({"destination", uriFor(aside, true, true)});
        request.headers.push_back({"overwrite", "F"});
        return request;
      }(),
      stop);
  if (!moved && standingAt(aside, true, stop) == Standing::collection) moved.emplace().status = 201;
  if (!moved) throw RequestError("The WebDAV server's answer to MOVE of the folder " + relPath + " was lost");
  if (!isSuccess(moved->status)) {
    // Moved or removed since it was looked at (another device clearing it
    // too, which may be putting it back with files in it this moment):
    // what stands there now is for the next run to see.
    if (moved->status == 404 || moved->status == 409) throw RemoteChangedError();
    if (moved->status != 403 && moved->status != 405 && moved->status != 501)
      throw WebDavException("MOVE", moved->status, relPath);
    // A server that moves no folder: the walk and the DELETE right after it.
    if (holdsFiles(relPath, stop)) throw StateError(folderStandsThere(relPath));
    deleteCollection(relPath, authHeaders(), stop);
    return true;
  }
  bool holds = false;
  try {
    holds = holdsFiles(aside, stop);
  } catch (const RemoteChangedError&) {
    // Another device's file took the folder's place since it was looked at,
    // and a server that moves a file asked as a folder moved that: back.
    moveChecked(aside, relPath, false, authHeaders(), {});
    throw;
  }
  beforeAct(relPath);
  if (holds) {
    // Another device's file came in: the folder goes back as it is, or,
    // where another device's file took its name meanwhile, beside it under
    // a conflict name; that file is then a version this write never saw.
    if (!returnFolderAside(aside, relPath, {}))
      throw StateError("A folder that holds files stood at " + relPath + "; its files are kept under " + aside);
    if (standingAt(relPath, true, {}) == Standing::file) throw RemoteChangedError();
    throw StateError(folderStandsThere(relPath));
  }
  deleteCollection(aside, authHeaders(), stop);
  return true;
}

void WebDavProvider::deleteCollection(const std::string& relPath, const std::vector<HttpHeader>& headers,
                                      std::stop_token stop) {
  const HttpRequest request{.method = "DELETE", .url = uriFor(relPath, true, true), .headers = headers};
  auto response = sendOnce(request, stop);
  // Lost answer: still there, it is sent again; gone, it went.
  if (!response && standingAt(relPath, true, stop) == Standing::collection) response = sendOnce(request, stop);
  if (!response) return;
  // Under our lock, which ran out first: nothing was removed.
  if (response->status == 412) throw RemoteChangedError();
  if (!isSuccess(response->status) && response->status != 404)
    throw WebDavException("DELETE", response->status, relPath);
}

bool WebDavProvider::holdsFiles(const std::string& relPath, std::stop_token stop, const std::string& guardToken) {
  std::deque<std::string> queue{relPath};
  std::set<std::string> seen{relPath};
  // An upload writes its temporary file without a pause as long as the
  // stall time: one not written for as long as a cut write's aside copy
  // takes to count as left is no upload's any more, and goes with the
  // folder. Judged by the server's clock; without it, none is. One whose
  // process of this machine is gone, or of this process with no write
  // holding it, goes at once.
  const auto now = serverNowMs();
  auto killedUpload = [&](const webdav::Resource& resource, const std::string& path) {
    if (temporaryOfEndedWrite(path, engine::IgnoreRules::kTempSuffix)) return true;
    return now && resource.lastModifiedMs && isTemporaryName(path) &&
           *now - *resource.lastModifiedMs >= kAsideStaleSeconds * 1000;
  };
  while (!queue.empty()) {
    const std::string folder = queue.front();
    queue.pop_front();
    auto response = describe(folder, "1", stop, true, true);
    // The folder itself no longer one (another device cleared it and put its
    // file there since it was looked at; Apache answers 404 for a file asked
    // as a folder): nothing of it may go.
    if (response.status == 404 && folder == relPath) throw RemoteChangedError();
    if (response.status == 404) continue;
    if (response.status != 207) throw WebDavException("PROPFIND", response.status, folder);
    for (const auto& resource : response.resources) {
      auto path = relPathOf(resource.href);
      if (path && *path == relPath && !resource.isCollection) throw RemoteChangedError();
      if (!path || *path == folder || !path->starts_with(relPath + "/")) continue;
      if (!resource.isCollection && killedUpload(resource, *path)) continue;
      if (!resource.isCollection) return true;
      if (!seen.insert(*path).second) continue;
      if (!guardToken.empty() && !describesLock(*path, guardToken, stop)) throw RemoteChangedError();
      queue.push_back(*path);
    }
  }
  return false;
}

std::optional<std::string> WebDavProvider::relPathOf(std::string_view href) const {
  const auto segments = webdav::hrefSegments(href);
  if (segments.size() < rootSegments_.size()) return std::nullopt;
  for (std::size_t i = 0; i < rootSegments_.size(); ++i)
    if (segments[i] != rootSegments_[i]) return std::nullopt;
  for (std::size_t i = rootSegments_.size(); i < segments.size(); ++i) {
    // A decoded name holding a separator or NUL would name another file
    // once joined into a relative path.
    if (segments[i].find_first_of(std::string_view("/\\\0", 3)) == std::string::npos) continue;
    std::string shown;
    for (std::size_t j = rootSegments_.size(); j < segments.size(); ++j) {
      if (j > rootSegments_.size()) shown += '/';
      for (char c : segments[j]) shown += c == '/' ? std::string("%2F") : std::string(1, c);
    }
    refuseUnsafeName(shown);
  }
  return joinSegments(segments, rootSegments_.size());
}

void WebDavProvider::list(const engine::EntryVisitor& onEntry, std::stop_token stop) {
  {
    std::lock_guard lock(leftoversMutex_);
    staleTemps_.clear();
    asides_.clear();
  }
  std::deque<std::string> queue{""};
  std::set<std::string> queued{""};
  while (!queue.empty()) {
    if (stop.stop_requested()) throw RequestError("Request aborted");
    const std::string folder = queue.front();
    queue.pop_front();
    // The folder's answer is read as it arrives and its entries handed on
    // once all of it was read: a fault anywhere in it fails the listing
    // before any of its entries reach the engine, as when read whole.
    auto response = listFolder(folder, stop);
    if (response.status == 404) continue;  // the root does not exist yet, or a folder removed since
    if (folder.empty()) rootKnown_.store(true);
    for (const auto& resource : response.resources) {
      auto relPath = relPathOf(resource.href);
      if (!relPath || relPath->empty() || *relPath == folder || isLayoutPath(*relPath)) continue;
      if (resource.isCollection) {
        knownCollections_.add(*relPath);
        // The marker's folder holds nothing a run lists.
        if (*relPath == kLayoutFolder) continue;
        // A folder moved aside by a write that gives way to a file, under
        // way or cut: walked for the files another device put there
        // meanwhile (below), and settled at the next batch.
        if (folderAsideOrigin(*relPath)) {
          std::lock_guard lock(leftoversMutex_);
          folderAsides_.push_back(*relPath);
        }
        // Each folder is listed once, whatever a server repeats.
        if (queued.insert(*relPath).second) queue.push_back(*relPath);
        continue;
      }
      if (auto below = belowFolderAside(*relPath)) {
        // Another device's file in a folder moved aside: its path's version
        // is unknown until the folder is back or gone.
        engine::RemoteEntry entry;
        entry.relPath = below->origin;
        entry.unsettled = true;
        onEntry(std::move(entry));
        continue;
      }
      if (isAsideName(*relPath)) {
        // A listed version moved aside while it is replaced or removed, or
        // one a cut write left (settled by the sweep): its path's version
        // is unknown for now.
        {
          std::lock_guard lock(leftoversMutex_);
          asides_.push_back(*relPath);
        }
        onEntry(*unsettledEntryFor(*relPath));
        continue;
      }
      if (isTemporaryName(*relPath)) {
        // An upload under way, here or on another device, or one left
        // behind: its age is judged by the server's clock before the sweep.
        if (resource.lastModifiedMs && isOwnTemporary(*relPath)) {
          std::lock_guard lock(leftoversMutex_);
          staleTemps_.push_back({*relPath, *resource.lastModifiedMs});
        }
        continue;
      }
      onEntry(engine::RemoteEntry{*relPath, resource.contentLength.value_or(0), resource.lastModifiedMs,
                                  std::nullopt, resource.ref});
    }
  }
}

// A server that replaces a file by removing it and then renaming the new
// one into its name (rclone serve webdav's MOVE), or another device's write
// in its aside step, leaves a moment without the name: a folder read in
// that moment lacks the file. Each folder of a path the run would delete
// locally is read once more; the path stays where the folder now shows its
// file, an aside copy of it, or the temporary file of a write that may
// still be under way.
std::vector<std::string> WebDavProvider::presentAfterAll(const std::vector<std::string>& paths,
                                                         std::stop_token stop) {
  std::map<std::string, std::vector<std::string>> byFolder;
  for (const auto& path : paths) {
    const auto slash = path.rfind('/');
    byFolder[slash == std::string::npos ? "" : path.substr(0, slash)].push_back(path);
  }
  const auto now = byFolder.empty() ? std::nullopt : serverNowMs();
  std::vector<std::string> present;
  for (const auto& [folder, inIt] : byFolder) {
    const auto response = describe(folder, "1", stop, true, true);
    if (response.status == 404) continue;  // the folder went, and its files with it
    if (response.status != 207) throw WebDavException("PROPFIND", response.status, folder);
    std::unordered_set<std::string> there;
    for (const auto& resource : response.resources) {
      if (resource.isCollection) continue;
      const auto relPath = relPathOf(resource.href);
      if (!relPath) continue;
      if (isAsideName(*relPath)) {
        if (auto entry = unsettledEntryFor(*relPath)) there.insert(entry->relPath);
      } else if (isTemporaryName(*relPath)) {
        const auto slash = relPath->rfind('/');
        const std::string name = relPath->substr(slash == std::string::npos ? 0 : slash + 1);
        const bool underWay =
            !temporaryOfEndedWrite(name, engine::IgnoreRules::kTempSuffix) &&
            (!now || !resource.lastModifiedMs || *now - *resource.lastModifiedMs < kAsideStaleSeconds * 1000);
        if (auto stem = temporaryStem(name); stem && underWay)
          there.insert(slash == std::string::npos ? *stem : relPath->substr(0, slash + 1) + *stem);
      } else {
        there.insert(*relPath);
      }
    }
    for (const auto& path : inIt) {
      const auto slash = path.rfind('/');
      const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
      const std::string shortStem = path.substr(0, slash == std::string::npos ? 0 : slash + 1) + "tw-" +
                                    md5Hex(name).substr(0, 16);
      if (there.contains(path) || there.contains(shortStem)) present.push_back(path);
    }
  }
  return present;
}

WebDavProvider::Described WebDavProvider::listFolder(const std::string& folder, std::stop_token stop) {
  auto response = describe(folder, "1", stop, true, true);
  if (response.status == 404 && !folder.empty()) {
    // Read as empty, a folder its parent lists would take every file below
    // it for deleted: a proxy or a server in trouble answers so, too.
    response = describe(folder, "1", stop, true, true);
    if (response.status == 404 && parentHolds(folder, stop))
      throw StateError("The WebDAV server lists the folder " + folder +
                       " but answers 404 when asked for its content; nothing below it is taken for deleted");
  }
  if (response.status != 207 && response.status != 404) throw WebDavException("PROPFIND", response.status, folder);
  return response;
}

// True when the folder's parent still describes it as a collection.
bool WebDavProvider::parentHolds(const std::string& folder, std::stop_token stop) {
  const auto slash = folder.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : folder.substr(0, slash);
  auto response = describe(parent, "1", stop, true, true);
  if (response.status == 404) return false;  // gone with its parent
  if (response.status != 207) throw WebDavException("PROPFIND", response.status, parent);
  for (const auto& resource : response.resources)
    if (resource.isCollection && relPathOf(resource.href) == folder) return true;
  return false;
}

// An upload of a live batch whose revision is still to learn: what the
// stored file must look like when its folder is listed, unless someone else
// changed it since.
struct WebDavProvider::BatchUploads {
  struct Stored {
    int64_t length = 0;
    // The server's time (whole seconds, as its modification times are) by
    // which the PUT had certainly ended: its Date plus the time the PUT took
    // here, rounded up. A later modification time is another writer's.
    std::optional<int64_t> endedByMs;
    // What names this upload's version in a listing: the write's answer's
    // ETag, the MD5 of what was sent (a server whose ETags are MD5s).
    std::optional<std::string> etag;
    std::optional<std::string> md5;
    // The MD5 of the bytes sent: where nothing names the listed version,
    // its content tells whether it is ours.
    std::optional<std::string> content;
  };
  std::mutex mutex;
  std::map<std::string, Stored> stored;
  // The run's transfer threads: as many read-backs go at once.
  int workers = 1;
};

class WebDavProvider::Batch : public engine::ProviderBatch {
 public:
  Batch(WebDavProvider& provider, std::shared_ptr<BatchUploads> uploads)
      : provider_(provider), uploads_(std::move(uploads)) {}
  std::vector<std::optional<std::string>> revisionsOf(const std::vector<std::string>& relPaths,
                                                      std::stop_token stop) override {
    std::vector<std::optional<std::string>> refs;
    for (auto& learned : learn(relPaths, std::move(stop)))
      refs.push_back(learned.storedOtherwise || learned.otherVersion ? std::nullopt : std::move(learned.ref));
    return refs;
  }
  std::vector<Learned> learn(const std::vector<std::string>& relPaths, std::stop_token stop) override {
    return provider_.learnStored(*uploads_, relPaths, std::move(stop));
  }

 private:
  WebDavProvider& provider_;
  std::shared_ptr<BatchUploads> uploads_;
};

// The folders moved aside that the last listing met: one that holds no
// file goes, as its write meant; one that holds a file (another device's,
// put there before the write could move the folder back) goes back where
// its path is free, else stays, its files shown as unsettled. A write under
// way that meets either end fails and is tried again; nothing is lost.
void WebDavProvider::settleFolderAsides() {
  std::vector<std::string> asides;
  {
    std::lock_guard lock(leftoversMutex_);
    asides.swap(folderAsides_);
  }
  for (const auto& aside : asides) {
    try {
      if (!holdsFiles(aside, {})) {
        deleteCollection(aside, authHeaders(), {});
        continue;
      }
      returnFolderAside(aside, *folderAsideOrigin(aside), {});
    } catch (...) {
      // Stays for a later run.
    }
  }
}

bool WebDavProvider::returnFolderAside(const std::string& aside, const std::string& origin, std::stop_token stop) {
  auto moveTo = [&](const std::string& target) {
    HttpRequest back{.method = "MOVE", .url = uriFor(aside, true, true), .headers = authHeaders()};
    back.headers.push_back({"destination", uriFor(target, true, true)});
    back.headers.push_back({"overwrite", "F"});
    return send([&] { return back; }, stop).status;
  };
  if (isSuccess(moveTo(origin))) return true;
  if (standingAt(aside, true, stop) != Standing::collection) return true;  // another run's move came first
  // Left where a file holds its name, its files would stay hidden from every
  // device for good.
  if (standingAt(origin, true, stop) != Standing::file) return false;
  const auto context = asideContext(stop);
  const std::string date = context.dateStamp.empty() ? std::string("unknown date") : context.dateStamp;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string name = engine::conflictName(origin, context.deviceName, date, attempt);
    if (isSuccess(moveTo(name))) return true;
    if (standingAt(aside, true, stop) != Standing::collection) return true;
  }
  return false;
}

bool WebDavProvider::awayForAMoment(const std::string& relPath, std::stop_token stop) {
  for (std::string folder = relPath; folder.find('/') != std::string::npos;) {
    folder.resize(folder.rfind('/'));
    const auto slash = folder.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    const auto response = describe(parent, "1", stop, true, true);
    if (response.status != 207) continue;  // gone too: a folder further up may be aside
    bool stands = false;
    for (const auto& resource : response.resources) {
      if (!resource.isCollection) continue;
      const auto path = relPathOf(resource.href);
      if (!path) continue;
      if (*path == folder) stands = true;
      if (folderAsideOrigin(*path) == folder) return true;
    }
    // Read after the folder was seen, so a folder put back meanwhile shows
    // the file.
    if (stands) return fileAt(relPath, stop).has_value();
  }
  return false;
}

std::unique_ptr<engine::ProviderBatch> WebDavProvider::beginBatch(int workers) {
  settleFolderAsides();
  sweepStaleTemporaries();
  auto uploads = std::make_shared<BatchUploads>();
  uploads->workers = std::max(1, workers);
  {
    std::lock_guard lock(batchMutex_);
    batch_ = uploads;
  }
  return std::make_unique<Batch>(*this, std::move(uploads));
}

std::shared_ptr<WebDavProvider::BatchUploads> WebDavProvider::liveBatch() const {
  std::lock_guard lock(batchMutex_);
  return batch_.lock();
}

// What the folders' listings tell of the batch's uploads. A listed version
// is this upload's where the write's answer's ETag or the MD5 sent names
// it; at another length than was sent it is ours stored short or long, and
// the upload fails, whatever the server answered. Where the answer named
// another version, or nothing names any and the length is another, it may
// be another writer's (two devices that create one name meet in the
// server's own check), so it is no revision of ours: the batch says so
// (otherVersion), and never takes it for our upload stored short, which the
// next run would send again over the other writer's version. Without a
// name, a version of the length sent is ours only by its content: a
// server's check that a new name is free (Apache's "If-None-Match: *", a
// MOVE without overwrite) lets two devices' writes of one name through
// together, the later rename winning, and their lengths and times may be
// one. A small upload's version is read back and compared; a larger one's
// is left unlearned for the next run to settle by content, except where the
// server's listing names versions only by length and time, which tells no
// more later than now.
std::vector<engine::ProviderBatch::Learned> WebDavProvider::learnStored(BatchUploads& uploads,
                                                                        const std::vector<std::string>& relPaths,
                                                                        std::stop_token stop) {
  std::vector<engine::ProviderBatch::Learned> learned(relPaths.size());
  struct ReadBack {
    std::size_t at;
    engine::RemoteEntry listed;
    std::string md5;
  };
  std::vector<ReadBack> readBacks;
  std::map<std::string, std::vector<std::size_t>> byFolder;
  for (std::size_t i = 0; i < relPaths.size(); ++i) {
    const auto slash = relPaths[i].rfind('/');
    byFolder[slash == std::string::npos ? std::string() : relPaths[i].substr(0, slash)].push_back(i);
  }
  for (const auto& [folder, indexes] : byFolder) {
    std::vector<std::optional<BatchUploads::Stored>> stored;
    {
      std::lock_guard lock(uploads.mutex);
      for (std::size_t i : indexes) {
        auto node = uploads.stored.extract(relPaths[i]);
        stored.push_back(node ? std::optional(node.mapped()) : std::nullopt);
      }
    }
    auto response = describe(folder, "1", stop, true, true);
    if (response.status == 404) continue;  // gone with its files: nothing to learn
    if (response.status != 207) throw WebDavException("PROPFIND", response.status, folder);
    std::map<std::string, webdav::Resource> files;
    for (auto& resource : response.resources) {
      if (resource.isCollection) continue;
      std::optional<std::string> path;
      try {
        path = relPathOf(resource.href);
      } catch (const StateError&) {
        continue;  // another file's unsafe name says nothing about ours
      }
      if (path) files.emplace(std::move(*path), std::move(resource));
    }
    for (std::size_t k = 0; k < indexes.size(); ++k) {
      const auto found = files.find(relPaths[indexes[k]]);
      if (!stored[k] || found == files.end()) continue;
      const webdav::Resource& r = found->second;
      const BatchUploads::Stored& sent = *stored[k];
      const bool otherLength = r.contentLength && *r.contentLength != sent.length;
      if ((sent.etag && r.ref == *sent.etag) || (sent.md5 && r.ref == *sent.md5)) {
        learned[indexes[k]] = {r.ref, otherLength};
        continue;
      }
      // Another writer's version, written after ours, whatever its length.
      if (r.lastModifiedMs && sent.endedByMs && *r.lastModifiedMs > *sent.endedByMs) continue;
      const int64_t listedSize = r.contentLength.value_or(-1);
      if (sent.etag || otherLength) {
        learned[indexes[k]] = {r.ref, false, true, listedSize};
        continue;
      }
      if (sent.content && sent.length < kWholeBodyBelow)
        readBacks.push_back(
            {indexes[k], engine::RemoteEntry{relPaths[indexes[k]], sent.length, r.lastModifiedMs, std::nullopt, r.ref},
             *sent.content});
      else if (isFallbackRef(r.ref, sent.length))
        learned[indexes[k]].ref = r.ref;
    }
  }
  // Read back on as many threads as the run transfers on.
  std::atomic<std::size_t> next{0};
  auto readOn = [&] {
    for (std::size_t i = next++; i < readBacks.size(); i = next++) {
      const ReadBack& job = readBacks[i];
      if (const auto ours = holdsContent(job.listed, job.md5, stop))
        learned[job.at] = *ours ? engine::ProviderBatch::Learned{job.listed.ref}
                                : engine::ProviderBatch::Learned{job.listed.ref, false, true, job.listed.size};
    }
  };
  {
    std::vector<std::jthread> helpers;
    const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(uploads.workers), readBacks.size());
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(readOn);
    readOn();
  }
  return learned;
}

namespace {

// A write refused because another writer holds the name locked (423, on
// any of its steps) fails in the user's words; still transient.
template <typename Write>
auto lockedInUserWords(Write&& write) {
  try {
    return write();
  } catch (const WebDavException& e) {
    if (e.statusCode() == 423) throw RemoteLockedError();
    throw;
  }
}

}  // namespace

engine::RemoteEntry WebDavProvider::upload(engine::HashingFileSource& source, const engine::WriteBase& base,
                                           std::stop_token stop) {
  return lockedInUserWords([&] { return uploadFile(source, base, stop); });
}

engine::RemoteEntry WebDavProvider::uploadFile(engine::HashingFileSource& source, const engine::WriteBase& base,
                                               std::stop_token stop) {
  const std::string& relPath = source.relPath();
  ensureCollections(relPath, stop);
  if (base.kind == engine::WriteBase::Kind::nothing && base.checkCase) checkCase(relPath, stop);
  // A new file goes in one PUT only where the server refuses that PUT onto
  // an existing name; elsewhere it moves into place without overwrite.
  if (base.kind != engine::WriteBase::Kind::listed && source.length() < kWholeBodyBelow &&
      (base.kind == engine::WriteBase::Kind::anything || honoursIfNoneMatch(relPath, stop)))
    return putWhole(source, base, stop);
  if (putsUnderLock(source, base, stop)) return putUnderLock(source, base, stop);
  return putThroughTemporary(source, base, stop);
}

engine::RemoteEntry WebDavProvider::putWhole(engine::HashingFileSource& source, const engine::WriteBase& base,
                                             std::stop_token stop) {
  const std::string& relPath = source.relPath();
  const std::string bytes = readWhole(source);
  const int64_t length = static_cast<int64_t>(bytes.size());
  const bool onlyIfNone = base.kind == engine::WriteBase::Kind::nothing;
  const auto sentAt = std::chrono::steady_clock::now();
  // A conditional PUT that arrived twice would refuse itself: it goes once,
  // and a lost answer is settled by what the server holds.
  // A kept connection is fine here: a second arrival curl made by itself
  // meets 412, which the look below settles the same way.
  auto sendGuarded = [&]() -> HttpResponse {
    if (auto answer = sendOnce(putRequest(relPath, bytesOf(bytes), length, true), stop, false)) return *answer;
    if (holdsSent(relPath, bytes, stop)) {
      HttpResponse stored;
      stored.status = 201;
      return stored;
    }
    if (auto answer = sendOnce(putRequest(relPath, bytesOf(bytes), length, true), stop, false)) return *answer;
    throw RequestError("The WebDAV server's answers to PUT of " + relPath + " were lost twice");
  };
  auto response = onlyIfNone ? sendGuarded() : put(relPath, bytesOf(bytes), length, stop);
  // A lock on the name, where no file may stand (Apache keeps a LOCK that
  // met a DELETE of the file as a lock of the bare name): one a killed run
  // of this device left is released, another device's waited out, and the
  // PUT sent again once.
  if (response.status == 423 && offersLocks(stop) && clearedStaleLock(relPath, false, stop))
    response = onlyIfNone ? sendGuarded() : put(relPath, bytesOf(bytes), length, stop);
  if (response.status == 412 && onlyIfNone) {
    // Believed only when something stands there: a server may answer 412
    // for its own reasons, and the write must not fail for good on it. A
    // file answered under another name is one the server maps this name
    // onto, not a change by another writer.
    const auto found = fileAt(relPath, stop);
    if (found && !found->isCollection) {
      if (!found->describedPath.empty() && found->describedPath != relPath)
        throw StateError("The WebDAV server stored " + relPath + " under another name: " + found->describedPath);
      // This upload's earlier attempt, whose answer was lost, stored it.
      if (auto same = holdsSent(relPath, bytes, stop)) return *same;
      throw RemoteChangedError();
    }
    if (!found) response = put(relPath, bytesOf(bytes), length, stop);
    // A collection: an empty folder left behind, cleared below.
  }
  if (!isSuccess(response.status) && clearEmptyFolderAt(relPath, stop))
    response = onlyIfNone ? sendGuarded() : put(relPath, bytesOf(bytes), length, stop);
  if (!isSuccess(response.status)) throw WebDavException("PUT", response.status, relPath);
  return storedEntry(relPath, length, response, sentAt, true, source.md5(), source.md5(), stop);
}

// Locked on the listed version, written by one PUT under the lock, and
// described under it: what stands there then is this upload's, at the
// length the server stored (the engine fails an upload stored at another
// length and sends it again over exactly that version).
engine::RemoteEntry WebDavProvider::putUnderLock(engine::HashingFileSource& source, const engine::WriteBase& base,
                                                 std::stop_token stop) {
  const std::string& relPath = source.relPath();
  // Read before any request: a file that cannot be read fails here.
  const std::string bytes = readWhole(source);
  const int64_t length = static_cast<int64_t>(bytes.size());
  const HeldLock held(*this, relPath, base, LockFor::replacement, stop);
  const Lock& lock = held.lock;
  if (lock.madeTarget) undoMadeTarget(relPath, lock);
  requireListedUnderLock(relPath, base, lock, stop);
  beforeAct(relPath);
  // Sent again after a lost answer: under our lock it writes the same bytes.
  // Each PUT ends while the lock still stands: one still under way after
  // the lock ran out could write over another writer's version put there
  // since. A body cut off by the time limit stores nothing (the server
  // writes it aside until it is whole).
  auto putAndDescribe = [&] {
    const auto response = send(
        [&] {
          HttpRequest request = putRequest(relPath, bytesOf(bytes), length, false);
          request.headers.push_back(withLock(lock).back());
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(actBy(lock) -
                                                                                   std::chrono::steady_clock::now());
          // Held up until the lock (nearly) ran out: as after a 412, nothing written.
          if (left <= std::chrono::milliseconds::zero()) throw RemoteChangedError();
          request.totalTimeout = left;
          return request;
        },
        stop);
    // Our lock ran out first: nothing was written.
    if (response.status == 412) throw RemoteChangedError();
    if (!isSuccess(response.status)) throw WebDavException("PUT", response.status, relPath);
    const auto stored = fileAt(relPath, stop);
    if (!stored || stored->isCollection || !stored->hasLength)
      throw StateError("The WebDAV server holds no file at " + relPath + " after its PUT under our lock");
    if (!stored->describedPath.empty() && stored->describedPath != relPath)
      throw StateError("The WebDAV server stored " + relPath + " under another name: " + stored->describedPath);
    return stored->entry;
  };
  try {
    auto stored = putAndDescribe();
    // The server stores a PUT whole or not at all, so only something between
    // us (a proxy that cut the body under a success answer) stores it cut:
    // sent once more while the lock still keeps everyone else out.
    if (stored.size != length) stored = putAndDescribe();
    return stored;
  } catch (const TimeoutError&) {
    // A link too slow to write a body within a lock's time: replacements go
    // through a temporary file from now on, moved under the lock in one step.
    std::lock_guard guard(locksMutex_);
    putsAtomically_ = false;
    throw;
  }
}

engine::RemoteEntry WebDavProvider::putThroughTemporary(engine::HashingFileSource& source,
                                                        const engine::WriteBase& base, std::stop_token stop) {
  const std::string& relPath = source.relPath();
  // A small file is read whole, a large one opened, before any request: a
  // file that cannot be read fails here, and a body that fails while the
  // server may not yet have taken its request never leaves a file behind
  // that the clean-up below came too early for.
  std::optional<std::string> whole;
  std::unique_ptr<engine::ByteReader> opened;
  if (source.length() < kWholeBodyBelow)
    whole = readWhole(source);
  else
    opened = source.openRead();
  const auto sentAt = std::chrono::steady_clock::now();
  std::optional<std::string> tempTag;
  const std::string temp = putTemporary(relPath, whole ? bytesOf(*whole) : readerOf(source, std::move(opened)),
                                        source.length(), stop, tempTag);
  // An ETag that is the MD5 of the body sent says the server stored all of
  // it, and names that content wherever it is moved.
  const auto md5 = source.md5();
  const std::optional<std::string> contentTag =
      tempTag && md5 && *tempTag == *md5 ? tempTag : std::optional<std::string>();
  const bool listed = base.kind == engine::WriteBase::Kind::listed;
  std::optional<std::string> tempEtag;
  HttpResponse moved;
  try {
    // A cut body must never take the place of the listed version: the
    // temporary file is checked before it does. A new file's is checked
    // after the move, with the folder's other uploads; a large one that its
    // answer named no version of is looked at first all the same, for the
    // ETag that names it once moved (its content could be compared only by
    // reading it all back).
    if (!contentTag && (listed || (!tempTag && source.length() >= kWholeBodyBelow)))
      tempEtag = requireWholeTemporary(temp, source.length(), stop);
    if (!tempTag) tempTag = tempEtag;
    if (listed && offersLocks(stop) && writesUnderLock(relPath, stop)) {
      auto entry = replaceUnderLock(relPath, temp, base, source.length(), contentTag, tempEtag, stop);
      forgetTemporary(temp);
      return entry;
    }
    // Without locks, where the server refuses a MOVE onto an existing name,
    // the listed file is moved aside and checked where no one else reaches it.
    if (listed && refusesMoveOntoExisting(relPath, stop)) {
      const auto answer = replaceAside(temp, base, stop);
      forgetTemporary(temp);
      if (contentTag) return engine::RemoteEntry{relPath, source.length(), std::nullopt, std::nullopt, *contentTag};
      return storedEntry(relPath, source.length(), answer, sentAt, false, tempTag, md5, stop);
    }
    // Elsewhere the one request between this check and the move is the
    // window left.
    requireListed(base, relPath, stop);
    if (listed) beforeAct(relPath);
    // Only a checked file is overwritten: a MOVE that may overwrite takes a
    // whole folder with it on some servers.
    moved = moveChecked(temp, relPath, listed, authHeaders(), stop);
    if (moved.status == 412 && !listed) {
      switch (standingAt(relPath, true, stop)) {
        case Standing::file:
          if (base.kind == engine::WriteBase::Kind::nothing) throw RemoteChangedError();
          moved = moveChecked(temp, relPath, true, authHeaders(), stop);
          break;
        case Standing::collection:
          break;  // an empty folder left behind, cleared below
        case Standing::nothing:
          moved = moveChecked(temp, relPath, true, authHeaders(), stop);
          break;
      }
    }
    if (!isSuccess(moved.status) && clearEmptyFolderAt(relPath, stop))
      moved = moveChecked(temp, relPath, listed, authHeaders(), stop);
    // The temporary file went under the upload (another run's sweep, or its
    // folder moved aside by another device clearing it for a file); rclone
    // answers such a MOVE with 403.
    if (moved.status == 404 || (moved.status == 403 && !fileAt(temp, stop))) throw UploadTempRemovedError();
    if (!isSuccess(moved.status)) throw WebDavException("MOVE", moved.status, relPath);
  } catch (...) {
    // Missing, it may have gone with its folder, which the device that
    // moved it aside puts back when it finds files in it: this one among
    // them, and no sweep would take it for an hour.
    removeTemporary(temp, true);
    throw;
  }
  forgetTemporary(temp);
  if (contentTag) return engine::RemoteEntry{relPath, source.length(), std::nullopt, std::nullopt, *contentTag};
  // The answer to a MOVE names no revision of the moved file.
  // The temporary's tag names what it held, wherever it went.
  return storedEntry(relPath, source.length(), moved, sentAt, false, tempTag, md5, stop);
}

std::string WebDavProvider::putTemporary(const std::string& relPath, const BodySource& body, int64_t length,
                                         std::stop_token stop, std::optional<std::string>& etag) {
  // A token met twice is as good as never; one more is drawn all the same.
  for (int attempt = 0;; ++attempt) {
    const std::string temp = temporaryRelPath(relPath);
    holdTemporary(temp);
    bool answered = false;
    try {
      // The name is this upload's own: a lost answer is sent again without
      // the condition, which a second arrival would refuse.
      int sendings = 0;
      auto response = send([&] { return putRequest(temp, body, length, sendings++ == 0); }, stop);
      answered = true;
      if (response.status == 412 && attempt == 0) {
        forgetTemporary(temp);
        continue;
      }
      if (!isSuccess(response.status)) throw WebDavException("PUT", response.status, relPath);
      etag = webdav::cleanEtag(response.header("etag"));
      return temp;
    } catch (...) {
      removeTemporary(temp, !answered);
      throw;
    }
  }
}

void WebDavProvider::forgetTemporary(const std::string& temp) {
  dropTemporary(temp);
}

// What the server stored at the path: from the write's answer where its tag
// is the MD5 of the body sent (rclone's), which says all of it arrived; else
// from the live batch's listing or a PROPFIND, which count it stored only at
// the length sent. Another tag names a version but not its length, so a
// batch checks that too; outside a batch it is taken as the answer gives it.
engine::RemoteEntry WebDavProvider::storedEntry(const std::string& relPath, int64_t length,
                                                const HttpResponse& response,
                                                std::chrono::steady_clock::time_point sentAt, bool etagNamesIt,
                                                const std::optional<std::string>& names,
                                                const std::optional<std::string>& contentMd5, std::stop_token stop) {
  const auto etag = etagNamesIt ? webdav::cleanEtag(response.header("etag")) : std::nullopt;
  if (plainName(relPath)) {
    if (etag && names && *etag == *names)
      return engine::RemoteEntry{relPath, length, std::nullopt, std::nullopt, *etag};
    auto batch = liveBatch();
    if (etag && !batch) return engine::RemoteEntry{relPath, length, std::nullopt, std::nullopt, *etag};
    if (batch) {
      BatchUploads::Stored stored{length, std::nullopt, etag, names, contentMd5};
      if (auto date = webdav::parseHttpDate(response.header("date").value_or(""))) {
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sentAt);
        // Date is when the server took the request (Apache) or answered it,
        // in whole seconds: the write ended before the second after it plus
        // the time it took.
        stored.endedByMs = *date + 1000 + took.count();
      }
      {
        std::lock_guard lock(batch->mutex);
        batch->stored[relPath] = stored;
      }
      return engine::RemoteEntry{relPath, length, std::nullopt, std::nullopt, ""};
    }
  }

  auto stat = describe(relPath, "0", stop);
  if (stat.status != 207) throw WebDavException("PROPFIND", stat.status, relPath);
  const auto& resources = stat.resources;
  if (resources.empty()) throw StateError("WebDAV PROPFIND for " + relPath + " answered no resource");
  const auto& r = resources.front();
  // A server that cut or changed the name stored the file elsewhere; taken
  // as stored, the next push would upload it again and delete the other one.
  const auto described = relPathOf(r.href);
  if (described != relPath)
    throw StateError("The WebDAV server stored " + relPath + " under another name: " + described.value_or(r.href));
  // Counted as done only with the length sent.
  if (r.isCollection || (r.contentLength && *r.contentLength != length)) throw UploadNotStoredError();
  if (etag) return engine::RemoteEntry{relPath, length, std::nullopt, std::nullopt, *etag};
  return engine::RemoteEntry{relPath, length, r.lastModifiedMs, std::nullopt, r.ref};
}

std::optional<WebDavProvider::Found> WebDavProvider::fileAt(const std::string& relPath, std::stop_token stop) {
  auto response = describe(relPath, "0", stop);
  if (response.status == 404) return std::nullopt;
  if (response.status != 207) throw WebDavException("PROPFIND", response.status, relPath);
  if (response.resources.empty()) return std::nullopt;
  const auto& r = response.resources.front();
  Found found;
  found.isCollection = r.isCollection;
  try {
    found.describedPath = relPathOf(r.href).value_or("");
  } catch (const StateError&) {
    found.describedPath.clear();
  }
  found.hasLength = r.contentLength.has_value();
  found.entry = engine::RemoteEntry{relPath, r.contentLength.value_or(0), r.lastModifiedMs, std::nullopt, r.ref};
  return found;
}

void WebDavProvider::requireListed(const engine::WriteBase& base, const std::string& relPath, std::stop_token stop) {
  if (base.kind != engine::WriteBase::Kind::listed) return;
  const auto now = fileAt(relPath, stop);
  if (!now || now->isCollection || !base.isListedVersion(now->entry)) throw RemoteChangedError();
}

// The server answers for the new name: nothing there, a file of that very
// name (written since the listing), or, folding case, the file of the name
// it folds onto.
void WebDavProvider::checkCase(const std::string& relPath, std::stop_token stop) {
  const auto found = fileAt(relPath, stop);
  if (!found || found->isCollection) return;
  if (!found->describedPath.empty() && found->describedPath != relPath) {
    if (foldsOnto(found->describedPath, relPath)) throw CaseClashError();
    throw RemoteChangedError();
  }
  // Some servers (rclone's) answer with the name asked for whatever the
  // stored one is: the folder's listing tells which names it holds.
  const auto slash = relPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : relPath.substr(0, slash);
  auto listed = describe(folder, "1", stop, true, true);
  if (listed.status != 207) throw WebDavException("PROPFIND", listed.status, folder);
  bool folded = false;
  for (const auto& resource : listed.resources) {
    if (resource.isCollection) continue;
    std::optional<std::string> path;
    try {
      path = relPathOf(resource.href);
    } catch (const StateError&) {
      continue;
    }
    if (!path) continue;
    if (*path == relPath) throw RemoteChangedError();
    if (foldsOnto(*path, relPath)) folded = true;
  }
  if (folded) throw CaseClashError();
  throw RemoteChangedError();
}

bool WebDavProvider::deleteFile(const std::string& relPath, std::stop_token stop) {
  const std::string uri = uriFor(relPath);
  auto response = send([&] { return HttpRequest{.method = "DELETE", .url = uri, .headers = authHeaders()}; }, stop);
  if (!isSuccess(response.status) && response.status != 404) throw WebDavException("DELETE", response.status, relPath);
  return response.status != 404;
}

void WebDavProvider::removeTemporary(const std::string& temp, bool mayComeBack) {
  forgetTemporary(temp);
  // A server that writes the body in place holds the file (423 Locked)
  // until it noticed the broken request; that takes it a moment.
  constexpr int kAttempts = 6;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    try {
      // Not stopped with the upload: its temporary file must go all the same.
      // Found missing while its PUT may not have been taken yet (rclone,
      // busy, takes a request whose body broke off after the DELETE and
      // writes what came of it), or while its folder is aside: the next run
      // removes it.
      if (!deleteFile(temp, {}) && mayComeBack) break;
      return;
    } catch (const WebDavException& e) {
      if (e.statusCode() != 423 || attempt == kAttempts || client_.isClosed()) break;
    } catch (...) {
      break;  // the upload's own failure is the one to report
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
  }
  std::lock_guard lock(leftoversMutex_);
  leftovers_.push_back(temp);
}

std::vector<std::string> WebDavProvider::leftovers() const {
  std::lock_guard lock(leftoversMutex_);
  return leftovers_;
}

std::vector<std::string> WebDavProvider::removeLeftovers(const std::vector<std::string>& recorded,
                                                         std::stop_token stop) {
  std::vector<std::string> gone;
  for (const auto& relPath : recorded) {
    if (!isOwnTemporary(relPath)) continue;
    if (stop.stop_requested()) break;
    try {
      deleteFile(relPath, stop);
      gone.push_back(relPath);
    } catch (...) {
      // Stays recorded for the next run.
    }
  }
  return gone;
}

void WebDavProvider::openDownload(const std::string& relPath, const engine::ChunkSink& onChunk,
                                  std::stop_token stop) {
  // Sent once: a download that broke is the engine's to retry.
  HttpRequest request{.method = "GET", .url = uriFor(relPath), .headers = authHeaders()};
  auto head = client_.send(
      request, [&](const HttpResponseHead& h) -> BodySink { return h.status == 200 ? onChunk : BodySink(); }, stop);
  if (head.status != 200) throw WebDavException("GET", head.status, relPath);
}

void WebDavProvider::openDownload(const engine::RemoteEntry& listed, const engine::ChunkSink& onChunk,
                                  std::stop_token stop) {
  webdav::ListedDownload check(listed);
  HttpRequest request{.method = "GET", .url = uriFor(listed.relPath), .headers = authHeaders()};
  auto head = client_.send(
      request,
      [&](const HttpResponseHead& h) -> BodySink {
        if (h.status != 200) return {};
        check.checkHead(h);
        return [&](std::string_view chunk) {
          check.count(chunk.size());
          onChunk(chunk);
        };
      },
      stop);
  if (head.status != 200) throw WebDavException("GET", head.status, listed.relPath);
  check.finish();
}

std::optional<bool> WebDavProvider::holdsContent(const engine::RemoteEntry& listed, const std::string& md5,
                                                std::stop_token stop) {
  Digest digest(Digest::Kind::md5);
  ++requestsSent_;  // part of the write's cost, unlike a download
  try {
    openDownload(listed, [&](std::string_view chunk) { digest.update(chunk); }, stop);
  } catch (const TransferMismatchError&) {
    return false;  // another version by now, or another length: not what was sent
  } catch (...) {
    return std::nullopt;
  }
  return digest.finishHex() == md5;
}

void WebDavProvider::remove(const std::string& relPath, const engine::WriteBase& base, std::stop_token stop) {
  lockedInUserWords([&] { removeFile(relPath, base, stop); });
}

void WebDavProvider::removeFile(const std::string& relPath, const engine::WriteBase& base, std::stop_token stop) {
  if (base.kind != engine::WriteBase::Kind::anything && offersLocks(stop) && writesUnderLock(relPath, stop)) {
    removeUnderLock(relPath, base, stop);
    return;
  }
  if (base.kind == engine::WriteBase::Kind::listed && refusesMoveOntoExisting(relPath, stop)) {
    removeAside(relPath, base, stop);
    return;
  }
  if (base.kind != engine::WriteBase::Kind::anything) {
    // Only the version the run saw goes; one written since stays.
    const auto now = fileAt(relPath, stop);
    if (!now && awayForAMoment(relPath, stop)) throw RemoteChangedError();
    if (!now) return;  // gone already
    if (now->isCollection || !base.isListedVersion(now->entry)) throw RemoteChangedError();
    beforeAct(relPath);
  }
  deleteFile(relPath, stop);
}

void WebDavProvider::ensureLayoutVersion(int version, std::stop_token stop) {
  (void)version;  // there is one layout; its marker is always "1\n"
  // A missing remote folder is made when its layout folder cannot be.
  ensureCollections(kLayoutMarkerPath, stop);
  auto response = put(kLayoutMarkerPath, bytesOf(kLayoutMarkerContent),
                      static_cast<int64_t>(kLayoutMarkerContent.size()), stop);
  // The server's clock, for the sweep of stale temporary files and the
  // age of what a killed run's lock made.
  noteServerDate(response);
  if (!isSuccess(response.status)) throw WebDavException("PUT", response.status, std::string(kMarkerPathText));
  // Before the listing: a killed run's lock may have left an empty file.
  settleJournal({}, true);
}

void WebDavProvider::testConnection(std::stop_token stop) {
  auto response = propfind("", "0", stop, false, true);
  if (response.status == 207) return;
  if (response.status == 401 || response.status == 403) throw StateError("WebDAV rejected these credentials");
  throw StateError("No WebDAV collection at " + uriFor("", false, true) + " (server answered " +
                   std::to_string(response.status) + ")");
}

bool WebDavProvider::isTransientError(const std::exception_ptr& error) const {
  if (isNetworkFailure(error)) return true;
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const WebDavException& e) {
    // 423: another writer holds the name (its lock, or a write under way).
    return e.statusCode() == 423 || isRetryableHttpStatus(e.statusCode());
  } catch (const UploadTempRemovedError&) {
    return true;
  } catch (const RemoteLockedError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tw::providers
