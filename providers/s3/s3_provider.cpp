#include "providers/s3/s3_provider.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <functional>
#include <random>
#include <span>

#include "core/digest.h"
#include "core/errors.h"
#include "providers/common/layout.h"
#include "providers/common/listing_guard.h"
#include "providers/s3/s3_errors.h"
#include "providers/s3/s3_xml.h"

namespace tw::providers {

namespace {
constexpr std::string_view kObjectContentType = "application/octet-stream";
}  // namespace

// Reads the upload source in order for the requests of one upload, and
// starts it over when a request's body has to be sent again: a fresh stream
// from the first byte, skipped to where that body begins. The skip reads
// through the file, so the source's MD5 still covers every byte.
class SourceCursor : public engine::ByteReader {
 public:
  explicit SourceCursor(engine::HashingFileSource& source) : source_(source) {}

  std::size_t read(std::span<char> buffer) override {
    if (!reader_) reopen();
    std::size_t n = reader_->read(buffer);
    position_ += static_cast<int64_t>(n);
    return n;
  }

  void seekTo(int64_t offset) {
    if (reader_ && position_ == offset) return;
    reopen();
    std::vector<char> scratch(1 << 16);
    while (position_ < offset) {
      std::size_t want = static_cast<std::size_t>(std::min<int64_t>(offset - position_, scratch.size()));
      std::size_t n = reader_->read(std::span<char>(scratch.data(), want));
      if (n == 0) throw StateError("Upload source ended before its length");
      position_ += static_cast<int64_t>(n);
    }
  }

 private:
  void reopen() {
    reader_ = source_.openRead();
    position_ = 0;
  }

  engine::HashingFileSource& source_;
  std::unique_ptr<engine::ByteReader> reader_;
  int64_t position_ = 0;
};

// One byte range of the source as a request body: each opening seeks the
// cursor to the range's start and hands out at most its length.
class RangeBody : public engine::ByteReader {
 public:
  RangeBody(SourceCursor& cursor, int64_t offset, int64_t length) : cursor_(cursor), offset_(offset), length_(length) {}

  engine::ByteReader* open() {
    cursor_.seekTo(offset_);
    left_ = length_;
    digest_.emplace(Digest::Kind::md5);
    return this;
  }

  std::size_t read(std::span<char> buffer) override {
    if (left_ <= 0) return 0;
    std::size_t want = static_cast<std::size_t>(std::min<int64_t>(left_, static_cast<int64_t>(buffer.size())));
    std::size_t n = cursor_.read(buffer.first(want));
    left_ -= static_cast<int64_t>(n);
    digest_->update(buffer.data(), n);
    return n;
  }

  // The MD5 of the bytes the last sending handed out, once they were all.
  std::optional<std::string> md5Hex() {
    if (!digest_ || left_ != 0) return std::nullopt;
    return digest_->finishHex();
  }

 private:
  SourceCursor& cursor_;
  int64_t offset_;
  int64_t length_;
  int64_t left_ = 0;
  std::optional<Digest> digest_;
};

namespace {

// Reads once more past the announced length: the file source then either
// confirms its end (and records its MD5) or throws because the file grew.
void confirmEnd(engine::ByteReader& reader) {
  std::array<char, 1> probe{};
  if (reader.read(probe) != 0) throw StateError("Upload source gave more bytes than its length");
}

std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
  if (what.empty()) return text;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

void checkStop(const std::stop_token& stop) {
  if (stop.stop_requested()) throw StateError("Cancelled");
}

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string fromHex(std::string_view hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

std::string randomToken() {
  std::random_device random;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    out += part;
  }
  return out;
}

std::string errorCode(const S3HttpResponse& response) {
  auto error = parseErrorBody(response.body);
  return error ? error->code : std::string();
}

// The MD5 of the body that an answer's ETag names: a single-part object's
// ETag is its MD5, unless the object is encrypted with a KMS or a customer
// key.
std::optional<std::string> md5NamedBy(const S3HttpResponse& response) {
  auto etag = response.header("etag");
  if (!etag) return std::nullopt;
  if (auto sse = response.header("x-amz-server-side-encryption"); sse && lowerAscii(*sse).starts_with("aws:kms"))
    return std::nullopt;
  if (response.header("x-amz-server-side-encryption-customer-algorithm")) return std::nullopt;
  return hashFromEtag(*etag);
}

// A service without conditional writes refuses the header: 501, or 400
// naming it.
bool refusesConditions(const S3HttpResponse& response) {
  if (response.status == 501) return true;
  if (response.status != 400) return false;
  const std::string body = lowerAscii(response.body);
  return body.find("if-match") != std::string::npos || body.find("if-none-match") != std::string::npos;
}

// The answer of a conditional write whose condition did not hold: another
// version is there (412, or 409 for one written at the same moment), or
// none is where one was listed.
bool conditionFailed(const S3HttpResponse& response) {
  if (response.status == 412) return true;
  if (response.status == 409) return errorCode(response) == "ConditionalRequestConflict";
  return response.status == 404 && errorCode(response) == "NoSuchKey";
}

// An ETag no object can have: the question the condition check asks.
constexpr std::string_view kImpossibleEtag = "\"00000000000000000000000000000000\"";

}  // namespace

// One request before signing: method, decoded path, query, extra headers and
// its body (in memory and hashed, or streamed and unsigned).
struct S3Provider::Call {
  std::string method;
  std::string path;
  QueryParams query;
  HeaderList headers;
  std::string body;
  RangeBody* streamed = nullptr;
  int64_t length = 0;
  std::function<void(const S3HttpResponse&)> onHead = {};
  // An object's body goes unsigned in memory too: its Content-MD5 covers it.
  bool unsignedBody = false;
};

int64_t s3PartSize(int64_t length, const S3Tuning& tuning) {
  int64_t size = tuning.firstPartSize;
  while ((length + size - 1) / size > tuning.maxParts) size += tuning.partSizeStep;
  return size;
}

S3Provider::S3Provider(S3Config config) : S3Provider(std::move(config), nullptr) {}

S3Provider::S3Provider(S3Config config, std::unique_ptr<S3Transport> transport, S3Tuning tuning, SigningClock clock)
    : config_((validateS3Endpoint(config), std::move(config))),
      tuning_(tuning),
      transport_(transport ? std::move(transport) : makeS3HttpTransport()),
      clock_(std::move(clock)),
      signer_(config_.accessKey, config_.secretKey, config_.region, "s3",
              [this] { return clock_() + std::chrono::milliseconds(clockOffsetMs_.load()); }) {
  // Normalising twice changes nothing, so a configuration made field by
  // field gets the same keys as one from makeS3Config.
  config_.prefix = normalizePrefix(config_.prefix);
  requirePlainPrefix(config_.prefix);
  int64_t defaultPort = config_.useSsl ? 443 : 80;
  host_ = config_.endpoint;
  if (config_.port && *config_.port != defaultPort) host_ += ":" + std::to_string(*config_.port);
  baseUrl_ = std::string(config_.useSsl ? "https://" : "http://") + host_;
}

S3Provider::~S3Provider() = default;

std::string S3Provider::keyFor(std::string_view relPath) const {
  return s3Root(config_) + std::string(relPath);
}

S3HttpRequest S3Provider::signedRequest(const Call& call) const {
  SignableRequest toSign{
      call.method, call.path,
      call.query,  call.headers,
      host_,       call.streamed || call.unsignedBody ? std::string(kUnsignedPayload) : sha256Hex(call.body)};
  SignedRequest signed_ = signer_.sign(toSign);

  S3HttpRequest request;
  request.method = call.method;
  request.url = baseUrl_ + uriEncode(call.path, true);
  std::string query = canonicalQuery(call.query);
  if (!query.empty()) request.url += "?" + query;
  request.headers = call.headers;
  request.headers.emplace_back("Host", host_);
  request.headers.emplace_back("x-amz-date", signed_.amzDate);
  request.headers.emplace_back("x-amz-content-sha256", signed_.payloadHash);
  request.headers.emplace_back("Authorization", signed_.authorization);
  if (call.streamed) request.openBody = [streamed = call.streamed] { return streamed->open(); };
  request.bodyLength = call.streamed ? call.length : static_cast<int64_t>(call.body.size());
  request.onHead = call.onHead;
  return request;
}

S3HttpResponse S3Provider::send(Call call, const BodySink* onBody, std::stop_token stop) const {
  const int64_t signedAt = clockOffsetMs_.load();
  S3HttpRequest request = signedRequest(call);
  request.body = std::move(call.body);
  S3HttpResponse response = transport_->send(request, onBody, stop);
  if (response.status != 403) return response;
  // Once more only, and only with another offset than this one was signed at.
  const auto offset = learnClockOffset(response);
  if (!offset || *offset == signedAt) return response;
  // The same body again, signed over again: a signature covers its hash.
  // A streamed body starts over from its first byte at the new sending.
  call.body = std::move(request.body);
  S3HttpRequest again = signedRequest(call);
  again.body = std::move(call.body);
  return transport_->send(again, onBody, stop);
}

// A device whose clock is off by more than S3 allows gets every request
// refused; the service's own time, as its answer gives it, is the one to
// sign with.
std::optional<int64_t> S3Provider::learnClockOffset(const S3HttpResponse& response) const {
  if (errorCode(response) != "RequestTimeTooSkewed") return std::nullopt;
  const auto date = response.header("date");
  const auto serverMs = date ? parseHttpDateMs(*date) : std::nullopt;
  if (!serverMs) return std::nullopt;
  const int64_t deviceMs = std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
  const int64_t offset = *serverMs - deviceMs;
  clockOffsetMs_.store(offset);
  return offset;
}

S3Provider::Conditions S3Provider::conditions(bool forDelete, std::stop_token stop) const {
  std::lock_guard lock(conditionsMutex_);
  if (!conditions_) conditions_ = probeConditions(forDelete, std::move(stop));
  return *conditions_;
}

// Asks on an object of this provider's own, which no one else writes, made
// first: each header goes once against it with a condition that the object
// fails (If-None-Match: * on a PUT, an If-Match that no version can meet on
// a PUT and on a DELETE). A service that honours the header refuses the
// write with 412; one that ignores it writes or deletes; one that refuses
// the header (501, or 400 naming it) does not take it. Every header is
// asked about on its own: a service may honour one and not another, and a
// DELETE of a missing key says nothing (some answer 404 to any). Costs five
// requests, four where the DELETE went through. A failure other than a
// refusal of the header passes on, and the next write asks again; only a
// refused DELETE passes on for a delete alone, so that a key allowed to
// write but not to delete still gets its uploads checked by the service.
S3Provider::Conditions S3Provider::probeConditions(bool forDelete, std::stop_token stop) const {
  const std::string path =
      "/" + config_.bucket + "/" + keyFor(std::string(kLayoutFolder) + "/condition-check-" + randomToken());
  auto put = [&](HeaderList headers) {
    headers.emplace_back("Content-Type", "text/plain");
    return send({"PUT", path, {}, std::move(headers), {}, nullptr, 0}, nullptr, stop);
  };
  const S3HttpResponse made = put({});
  if (made.status != 200) fail(made);
  // Honoured (412, or 409 for a write at the same moment), ignored (the
  // write went through) or refused; anything else passes on.
  auto honours = [&](const S3HttpResponse& answer, int wentThrough) {
    if (answer.status == 412 || (answer.status == 409 && errorCode(answer) == "ConditionalRequestConflict"))
      return true;
    if (answer.status != wentThrough && !refusesConditions(answer)) fail(answer);
    return false;
  };
  const HeaderList impossible{{"If-Match", std::string(kImpossibleEtag)}};
  Conditions found;
  found.ifNoneMatch = honours(put({{"If-None-Match", "*"}}), 200);
  found.ifMatch = honours(put(impossible), 200);
  const S3HttpResponse del = send({"DELETE", path, {}, impossible, {}, nullptr, 0}, nullptr, stop);
  // Best effort, and not for a key that may not delete: a name under the
  // layout folder is never listed.
  if (del.status != 204 && del.status != 403) send({"DELETE", path, {}, {}, {}, nullptr, 0}, nullptr, stop);
  found.deletes = !(del.status == 403 && !forDelete) && honours(del, 204);
  return found;
}

void S3Provider::noteConditionsRefused(std::string_view header, bool onDelete) const {
  std::lock_guard lock(conditionsMutex_);
  if (!conditions_) conditions_ = Conditions{};
  (onDelete                    ? conditions_->deletes
   : header == "If-None-Match" ? conditions_->ifNoneMatch
                               : conditions_->ifMatch) = false;
}

std::optional<std::pair<std::string, std::string>> S3Provider::writeCondition(const engine::WriteBase& base,
                                                                              std::stop_token stop) const {
  using Kind = engine::WriteBase::Kind;
  if (base.kind == Kind::anything || (base.kind == Kind::listed && base.entry.ref.empty())) return std::nullopt;
  const Conditions honoured = conditions(false, std::move(stop));
  if (base.kind == Kind::nothing) {
    if (!honoured.ifNoneMatch) return std::nullopt;
    return std::pair<std::string, std::string>{"If-None-Match", "*"};
  }
  if (!honoured.ifMatch) return std::nullopt;
  return std::pair<std::string, std::string>{"If-Match", "\"" + base.entry.ref + "\""};
}

// Parts of an unfinished upload stay stored (and billed) until aborted. The
// abort after a failed upload must reach the server even when the failure
// was a stall, which fails every later request of the shared connection.
// The answer changes nothing: an upload aborted meanwhile is gone, and a
// refused abort is for a later run to try again.
bool S3Provider::abortUpload(const std::string& path, const std::string& uploadId, bool afterFailure) const {
  Call call{"DELETE", path, {{"uploadId", uploadId}}, {}, {}, nullptr, 0};
  const S3HttpResponse answer =
      afterFailure ? transport_->sendCleanup(signedRequest(call)) : send(std::move(call), nullptr, {});
  return (answer.status >= 200 && answer.status < 300) || answer.status == 404;
}

std::optional<engine::RemoteEntry> S3Provider::headObject(const std::string& relPath, std::stop_token stop) const {
  S3HttpResponse response =
      send({"HEAD", "/" + config_.bucket + "/" + keyFor(relPath), {}, {}, {}, nullptr, 0}, nullptr, stop);
  if (response.status == 404) return std::nullopt;
  if (response.status != 200) fail(response);
  const std::string etag = response.header("etag").value_or("");
  int64_t size = 0;
  if (auto length = response.header("content-length")) {
    try {
      size = std::stoll(*length);
    } catch (const std::exception&) {
      throw FormatError("S3 gave no readable Content-Length for " + relPath);
    }
  }
  // No time: the header's whole seconds would never match the listing's
  // milliseconds. The ETag is what tells versions apart.
  return engine::RemoteEntry{relPath, size, std::nullopt, hashFromEtag(etag), refFromEtag(etag)};
}

std::optional<engine::RemoteEntry> S3Provider::storedAsSent(const std::string& relPath, int64_t length,
                                                            const std::optional<std::string>& sentRef,
                                                            std::stop_token stop) const {
  if (!sentRef) return std::nullopt;
  auto now = headObject(relPath, std::move(stop));
  // Another writer's object of the very same bytes is the same version.
  if (!now || now->size != length || lowerAscii(now->ref) != *sentRef) return std::nullopt;
  return now;
}

void S3Provider::requireBase(const std::string& relPath, const engine::WriteBase& base, std::stop_token stop) const {
  if (base.kind != engine::WriteBase::Kind::listed) return;
  const auto now = headObject(relPath, std::move(stop));
  // Gone since the listing is a change too: another device removed it.
  if (!now || !base.isListedVersion(*now)) throw RemoteChangedError();
}

void S3Provider::fail(const S3HttpResponse& response) const {
  std::string code;
  std::string message;
  if (auto error = parseErrorBody(response.body)) {
    code = error->code;
    message = error->message;
  }
  // A service may echo what it was sent; keys never reach an error text.
  for (const std::string* secret : {&config_.secretKey, &config_.accessKey}) {
    code = replaceAll(code, *secret, "***");
    message = replaceAll(message, *secret, "***");
  }
  throw S3ServiceError(code, message, response.status);
}

void S3Provider::testConnection(std::stop_token stop) {
  S3HttpResponse response = send({"HEAD", "/" + config_.bucket, {}, {}, {}, nullptr, 0}, nullptr, stop);
  bool missing = false;
  if (response.status == 200) return;
  if (response.status < 400) {
    missing = true;
  } else {
    auto error = parseErrorBody(response.body);
    missing =
        (response.status == 404 && !error) || (error && (error->code == "NoSuchBucket" || error->code == "NotFound"));
  }
  if (missing) throw StateError("Bucket '" + config_.bucket + "' not found at " + config_.endpoint);
  fail(response);
}

void S3Provider::ensureLayoutVersion(int version, std::stop_token stop) {
  std::string content = version == kLayoutVersion ? std::string(kLayoutMarkerContent) : std::to_string(version) + "\n";
  Call call{"PUT",   "/" + config_.bucket + "/" + keyFor(kLayoutMarkerPath),
            {},      {{"Content-Type", "text/plain"}},
            content, nullptr,
            0};
  S3HttpResponse response = send(std::move(call), nullptr, stop);
  if (response.status != 200) fail(response);
}

void S3Provider::list(const engine::EntryVisitor& onEntry, std::stop_token stop) {
  const std::string root = s3Root(config_);
  std::optional<std::string> marker;
  // A stopped listing throws: a partial one must never pass for the whole.
  auto checkListingStop = [&] {
    if (stop.stop_requested()) throw RequestError("Request aborted");
  };
  for (;;) {
    checkListingStop();
    QueryParams query{{"max-keys", std::to_string(tuning_.pageSize)}};
    if (!root.empty()) query.emplace_back("prefix", root);
    if (marker) query.emplace_back("marker", *marker);
    S3HttpResponse response = send({"GET", "/" + config_.bucket, std::move(query), {}, {}, nullptr, 0}, nullptr, stop);
    if (response.status != 200) fail(response);
    ListPage page = parseListObjects(response.body);

    std::optional<std::string> lastKey;
    for (ListedObject& object : page.objects) {
      checkListingStop();
      if (!object.key) continue;
      lastKey = *object.key;
      const std::string& key = *object.key;
      // A key with a NUL names no file a relative path can: shortened, it
      // would name another one.
      if (key.find('\0') != std::string::npos)
        refuseUnsafeName(key.compare(0, root.size(), root) == 0 ? key.substr(root.size()) : key);
      if (key.ends_with('/')) continue;
      // The service answers only keys under the prefix; a key outside it is
      // not ours to map onto a relative path.
      if (key.compare(0, root.size(), root) != 0) continue;
      std::string relPath = key.substr(root.size());
      if (relPath.empty() || isLayoutPath(relPath)) continue;
      std::string etag = object.etag.value_or("");
      onEntry(engine::RemoteEntry{std::move(relPath), object.size.value_or(0), object.lastModifiedMs,
                                  hashFromEtag(etag), refFromEtag(etag)});
    }
    if (!page.isTruncated) {
      checkListingStop();
      return;
    }
    std::optional<std::string> next = page.nextMarker ? page.nextMarker : lastKey;
    // A truncated page that does not move the marker would be asked for
    // again and again.
    if (!next || (marker && *next <= *marker))
      throw StateError("S3 listing of bucket '" + config_.bucket + "' at " + config_.endpoint +
                       " is truncated but does not advance");
    marker = std::move(next);
  }
}

engine::ProviderCapabilities S3Provider::capabilities() const {
  return kObjectStoreCapabilities;
}

std::unique_ptr<engine::ProviderBatch> S3Provider::beginBatch(int) {
  abortStaleUploads();
  return nullptr;
}

// What a run could not abort itself (the server stalled and so did the
// fresh connection, or the connection or the application went) is aborted
// by a later run: uploads under the root only, old enough to be no one's
// upload under way. Their age is measured on the service's clock, which
// began them: a device whose clock runs hours ahead would otherwise take
// another device's upload under way for a leftover.
void S3Provider::abortStaleUploads() const {
  const std::string root = s3Root(config_);
  std::optional<std::string> keyMarker;
  std::optional<std::string> idMarker;
  try {
    for (;;) {
      QueryParams query{{"uploads", ""}, {"max-uploads", std::to_string(tuning_.pageSize)}};
      if (!root.empty()) query.emplace_back("prefix", root);
      if (keyMarker) query.emplace_back("key-marker", *keyMarker);
      if (idMarker) query.emplace_back("upload-id-marker", *idMarker);
      S3HttpResponse response = send({"GET", "/" + config_.bucket, std::move(query), {}, {}, nullptr, 0}, nullptr, {});
      // A service without the listing, or a key not allowed it: nothing to do.
      if (response.status != 200) return;
      const auto date = response.header("date");
      const auto serverNow = date ? parseHttpDateMs(*date) : std::nullopt;
      // Without the service's time no age is known: nothing goes.
      if (!serverNow) return;
      const int64_t beganBy = *serverNow - tuning_.staleUploadAge.count();
      UploadsPage page = parseListMultipartUploads(response.body);
      for (const PendingUpload& pending : page.uploads) {
        // Another pairing's, or the user's own: not ours to abort.
        if (pending.key.compare(0, root.size(), root) != 0) continue;
        if (!pending.initiatedMs || *pending.initiatedMs > beganBy) continue;
        abortUpload("/" + config_.bucket + "/" + pending.key, pending.uploadId, false);
      }
      if (!page.isTruncated || !page.nextKeyMarker) return;
      // A page that does not move the markers would be asked for again and again.
      if (page.nextKeyMarker == keyMarker && page.nextUploadIdMarker == idMarker) return;
      keyMarker = page.nextKeyMarker;
      idMarker = page.nextUploadIdMarker;
    }
  } catch (...) {
    // The run's own requests meet whatever ended this (a stall included).
  }
}

engine::RemoteEntry S3Provider::upload(engine::HashingFileSource& source, const engine::WriteBase& base,
                                       std::stop_token stop) {
  const int64_t length = source.length();
  if (length > tuning_.maxObjectSize)
    throw ArgumentError(length, "length", "Object is larger than the S3 limit of 5 TiB");
  SourceCursor cursor(source);
  if (length >= tuning_.multipartThreshold) return multipartUpload(source.relPath(), cursor, length, base, stop);
  return putObject(source, cursor, base, stop);
}

namespace {

// The whole source in memory, read once; its MD5 comes with it.
std::string readWhole(SourceCursor& cursor, int64_t length) {
  std::string body(static_cast<std::size_t>(length), '\0');
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t n = cursor.read(std::span<char>(body.data() + at, body.size() - at));
    if (n == 0) throw StateError("Upload source ended before its length");
    at += n;
  }
  confirmEnd(cursor);
  return body;
}

// One read through the source for its MD5 alone.
std::string hashThrough(engine::HashingFileSource& source) {
  auto reader = source.openRead();
  std::vector<char> buffer(1 << 16);
  while (reader->read(buffer) != 0) {
  }
  auto md5 = source.md5();
  if (!md5) throw StateError("Upload source gave no MD5");
  return *md5;
}

}  // namespace

engine::RemoteEntry S3Provider::putObject(engine::HashingFileSource& source, SourceCursor& cursor,
                                          const engine::WriteBase& base, std::stop_token stop) const {
  const std::string& relPath = source.relPath();
  const int64_t length = source.length();
  const auto condition = writeCondition(base, stop);
  // One request replaces the object: without a condition the check goes
  // right before it.
  if (!condition) requireBase(relPath, base, stop);
  RangeBody streamed(cursor, 0, length);
  Call call{"PUT", "/" + config_.bucket + "/" + keyFor(relPath),
            {},    {{"Content-Type", std::string(kObjectContentType)}},
            {},    nullptr,
            0};
  std::string md5;
  if (length <= tuning_.bufferedPutLimit) {
    cursor.seekTo(0);
    call.body = readWhole(cursor, length);
    call.unsignedBody = true;
    md5 = *source.md5();
  } else {
    md5 = hashThrough(source);
    call.streamed = &streamed;
    call.length = length;
  }
  call.headers.emplace_back("Content-MD5", base64(fromHex(md5)));
  if (condition) call.headers.push_back(*condition);
  // A lost answer leaves the object either as it was or as sent; a PUT the
  // client sent again by itself on a new connection meets its own first
  // arrival as another version. The object tells which.
  S3HttpResponse response;
  try {
    response = send(std::move(call), nullptr, stop);
  } catch (const NetworkError&) {
    if (stop.stop_requested()) throw;
    if (auto ours = storedAsSent(relPath, length, md5, stop)) return *ours;
    throw;
  }
  if (condition && refusesConditions(response)) {
    noteConditionsRefused(condition->first, false);
    return putObject(source, cursor, base, stop);
  }
  if (condition && conditionFailed(response)) {
    if (auto ours = storedAsSent(relPath, length, md5, stop)) return *ours;
    throw RemoteChangedError();
  }
  // What arrived is not what was sent: cut or changed on the way, or the
  // file changed between the two reads.
  if (response.status == 400 && errorCode(response) == "BadDigest") throw UploadNotStoredError();
  if (response.status != 200) fail(response);
  if (length > tuning_.bufferedPutLimit) confirmEnd(cursor);
  const auto stored = md5NamedBy(response);
  if (stored && (*stored != md5 || source.md5() != md5)) throw UploadNotStoredError();
  const std::string etag = response.header("etag").value_or("");
  return engine::RemoteEntry{relPath, length, std::nullopt, stored, refFromEtag(etag)};
}

engine::RemoteEntry S3Provider::multipartUpload(const std::string& relPath, SourceCursor& cursor, int64_t length,
                                                const engine::WriteBase& base, std::stop_token stop) const {
  const std::string path = "/" + config_.bucket + "/" + keyFor(relPath);
  S3HttpResponse created =
      send({"POST", path, {{"uploads", ""}}, {{"Content-Type", std::string(kObjectContentType)}}, {}, nullptr, 0},
           nullptr, stop);
  if (created.status != 200) fail(created);
  const std::string uploadId = parseUploadId(created.body);

  try {
    const int64_t partSize = s3PartSize(length, tuning_);
    std::vector<CompletedPart> parts;
    // The parts' MD5s, raw, while every part's ETag named its MD5: the
    // object's ETag is then the MD5 of them with the count of parts.
    std::optional<std::string> partMd5s = std::string();
    for (int64_t offset = 0, number = 1; offset < length; offset += partSize, ++number) {
      checkStop(stop);
      int64_t size = std::min(partSize, length - offset);
      RangeBody part(cursor, offset, size);
      S3HttpResponse answer =
          send({"PUT", path, {{"partNumber", std::to_string(number)}, {"uploadId", uploadId}}, {}, {}, &part, size},
               nullptr, stop);
      if (answer.status != 200) fail(answer);
      auto etag = answer.header("etag");
      if (!etag || etag->empty()) throw FormatError("S3 gave no ETag for part " + std::to_string(number));
      const auto sent = part.md5Hex();
      const auto stored = md5NamedBy(answer);
      if (stored && sent && *stored != *sent) throw UploadNotStoredError();
      if (stored && sent && partMd5s)
        *partMd5s += fromHex(*sent);
      else
        partMd5s.reset();
      parts.push_back({static_cast<int>(number), *etag});
    }
    confirmEnd(cursor);
    checkStop(stop);
    // The object is replaced only at completion, however long the parts took.
    auto condition = writeCondition(base, stop);
    if (!condition) requireBase(relPath, base, stop);
    auto complete = [&](const std::optional<std::pair<std::string, std::string>>& with) {
      HeaderList headers{{"Content-Type", "application/xml"}};
      if (with) headers.push_back(*with);
      return send(
          {"POST", path, {{"uploadId", uploadId}}, std::move(headers), completeMultipartBody(parts), nullptr, 0},
          nullptr, stop);
    };
    // The object's ETag once completed, where every part's named its MD5.
    const std::optional<std::string> sentRef =
        partMd5s ? std::optional<std::string>(md5Hex(*partMd5s) + "-" + std::to_string(parts.size())) : std::nullopt;
    // A lost answer, or a completion the client sent again by itself, is
    // settled by the object, as a PUT's is.
    S3HttpResponse done;
    try {
      done = complete(condition);
    } catch (const NetworkError&) {
      if (stop.stop_requested()) throw;
      if (auto ours = storedAsSent(relPath, length, sentRef, stop)) return *ours;
      throw;
    }
    if (condition && refusesConditions(done)) {
      noteConditionsRefused(condition->first, false);
      requireBase(relPath, base, stop);
      condition.reset();
      done = complete(condition);
    }
    if (condition && conditionFailed(done)) {
      if (auto ours = storedAsSent(relPath, length, sentRef, stop)) return *ours;
      throw RemoteChangedError();
    }
    if (done.status == 404 && errorCode(done) == "NoSuchUpload") {
      // Completed by an arrival whose answer was lost: the upload is gone.
      if (auto ours = storedAsSent(relPath, length, sentRef, stop)) return *ours;
    }
    if (done.status != 200) fail(done);
    // S3 may answer 200 and still report a failure in the body.
    std::string etag = parseCompleteMultipart(done.body, done.status).value_or("");
    const std::string ref = refFromEtag(etag);
    const std::string count = "-" + std::to_string(parts.size());
    if (partMd5s && ref.size() == 32 + count.size() && ref.ends_with(count) &&
        lowerAscii(ref) != md5Hex(*partMd5s) + count)
      throw UploadNotStoredError();
    return engine::RemoteEntry{relPath, length, std::nullopt, hashFromEtag(etag), ref};
  } catch (...) {
    bool aborted = false;
    try {
      aborted = abortUpload(path, uploadId, true);
    } catch (...) {
      // The upload's own failure is the one to report.
    }
    // The pairing's next run aborts what this could not (removeLeftovers).
    if (!aborted) {
      std::lock_guard lock(unabortedMutex_);
      unaborted_.insert(keyFor(relPath) + "\n" + uploadId);
    }
    throw;
  }
}

void S3Provider::openDownload(const std::string& relPath, const engine::ChunkSink& onChunk, std::stop_token stop) {
  BodySink sink = [&](std::string_view chunk) { onChunk(chunk); };
  S3HttpResponse response =
      send({"GET", "/" + config_.bucket + "/" + keyFor(relPath), {}, {}, {}, nullptr, 0}, &sink, stop);
  if (response.status != 200) fail(response);
}

void S3Provider::openDownload(const engine::RemoteEntry& listed, const engine::ChunkSink& onChunk,
                              std::stop_token stop) {
  std::optional<Digest> md5;
  std::optional<std::string> namedMd5;
  bool headSeen = false;
  int64_t received = 0;
  // Before any byte is handed over: the answer names the listed version.
  auto checkHead = [&](const S3HttpResponse& head) {
    headSeen = true;
    if (auto etag = head.header("etag"); etag && !listed.ref.empty() && refFromEtag(*etag) != listed.ref)
      throw TransferMismatchError();
    if (auto length = head.header("content-length")) {
      int64_t announced = -1;
      const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), announced);
      if (error != std::errc() || end != length->data() + length->size() || announced != listed.size)
        throw TransferMismatchError();
    }
    namedMd5 = md5NamedBy(head);
    if (namedMd5) md5.emplace(Digest::Kind::md5);
  };
  BodySink sink = [&](std::string_view chunk) {
    if (!headSeen) throw StateError("S3 transport handed a body before its head");
    if (md5) md5->update(chunk);
    received += static_cast<int64_t>(chunk.size());
    onChunk(chunk);
  };
  Call call{"GET", "/" + config_.bucket + "/" + keyFor(listed.relPath), {}, {}, {}, nullptr, 0};
  call.onHead = checkHead;
  S3HttpResponse response = send(std::move(call), &sink, stop);
  if (response.status != 200) fail(response);
  if (!headSeen) checkHead(response);
  if (received != listed.size || (md5 && md5->finishHex() != *namedMd5)) throw TransferMismatchError();
}

void S3Provider::remove(const std::string& relPath, const engine::WriteBase& base, std::stop_token stop) {
  std::optional<std::pair<std::string, std::string>> condition;
  if (base.kind == engine::WriteBase::Kind::listed && !base.entry.ref.empty() && conditions(true, stop).deletes)
    condition.emplace("If-Match", "\"" + base.entry.ref + "\"");
  if (!condition && base.kind != engine::WriteBase::Kind::anything) {
    // Only the listed version goes: another device's since the listing
    // stays. An object gone already is no error.
    const auto now = headObject(relPath, stop);
    if (!now) return;
    if (!base.isListedVersion(*now)) throw RemoteChangedError();
  }
  HeaderList headers;
  if (condition) headers.push_back(*condition);
  S3HttpResponse response = send(
      {"DELETE", "/" + config_.bucket + "/" + keyFor(relPath), {}, std::move(headers), {}, nullptr, 0}, nullptr, stop);
  if (condition && refusesConditions(response)) {
    noteConditionsRefused(condition->first, true);
    return remove(relPath, base, stop);
  }
  if (condition && response.status == 404 && errorCode(response) == "NoSuchKey") return;
  if (condition && conditionFailed(response)) throw RemoteChangedError();
  if (response.status != 204) fail(response);
}

std::vector<std::string> S3Provider::leftovers() const {
  std::lock_guard lock(unabortedMutex_);
  return {unaborted_.begin(), unaborted_.end()};
}

std::vector<std::string> S3Provider::removeLeftovers(const std::vector<std::string>& recorded, std::stop_token stop) {
  const std::string root = s3Root(config_);
  std::vector<std::string> gone;
  for (const auto& leftover : recorded) {
    if (stop.stop_requested()) break;
    // "<key>\n<upload id>" of an upload under this pairing's root; nothing
    // else is ours to abort.
    const auto newline = leftover.find('\n');
    if (newline == std::string::npos) continue;
    const std::string key = leftover.substr(0, newline);
    const std::string uploadId = leftover.substr(newline + 1);
    if (uploadId.empty() || uploadId.find('\n') != std::string::npos || key.size() <= root.size() ||
        key.compare(0, root.size(), root) != 0)
      continue;
    try {
      if (abortUpload("/" + config_.bucket + "/" + key, uploadId, false)) gone.push_back(leftover);
    } catch (...) {
      // The run's own requests meet whatever ended this; the rest stays recorded.
      break;
    }
  }
  return gone;
}

bool S3Provider::isTransientError(const std::exception_ptr& error) const {
  if (!error) return false;
  if (isSocketOrTimeout(error)) return true;
  try {
    std::rethrow_exception(error);
  } catch (const S3ServiceError& e) {
    return isRetryableHttpStatus(e.status());
  } catch (...) {
    return false;
  }
}

std::optional<std::string> S3HttpResponse::header(std::string_view lowerName) const {
  for (const auto& [name, value] : headers)
    if (name == lowerName) return value;
  return std::nullopt;
}

}  // namespace tw::providers
