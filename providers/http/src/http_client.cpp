#include "providers/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>

#include "core/digest.h"
#include "core/errors.h"

namespace tw::providers {
namespace {

constexpr long kReceiveBufferSize = 256L * 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    keepCryptoUntilExit();  // before curl initialises OpenSSL itself
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

// Per-request state handed to curl's callbacks.
struct Transfer {
  const HttpRequest* request = nullptr;
  const HeadHandler* onHead = nullptr;
  std::stop_token stop;
  const std::atomic<bool>* closed = nullptr;

  BodyReader reader;
  std::size_t memoryOffset = 0;
  int64_t streamed = 0;  // bytes of the current body stream handed to curl
  bool streamEnded = false;

  HttpResponseHead head;
  bool headDelivered = false;
  BodySink sink;
  std::exception_ptr error;  // thrown by a callback of the caller
  bool stopped = false;

  // The head time-out: when the connection became ready, and whether the
  // final head has arrived since.
  std::optional<std::chrono::steady_clock::time_point> connectedAt;
  bool headComplete = false;
  bool headTimedOut = false;

  // The stall watch: bytes moved either way so far and when the last one
  // did (a header line counts too).
  std::chrono::milliseconds stallTimeout{0};
  std::function<std::chrono::steady_clock::time_point()> stallClock;
  curl_off_t moved = 0;
  std::chrono::steady_clock::time_point lastMovedAt;
  bool stalled = false;

  std::chrono::steady_clock::time_point stallNow() const {
    return stallClock ? stallClock() : std::chrono::steady_clock::now();
  }
  bool nothingMovedForStallTime() const { return stallTimeout.count() > 0 && stallNow() - lastMovedAt >= stallTimeout; }

  void deliverHead() {
    if (headDelivered) return;
    headDelivered = true;
    if (*onHead) sink = (*onHead)(head);
  }
};

// Reads the streamed body, holding it to its announced length. curl stops
// asking once it has the announced bytes, so the stream is read once more to
// its end: a source that does work at its end (a digest, a length check) sees
// it on every sending.
std::size_t readStream(Transfer& t, char* buffer, std::size_t want) {
  const int64_t length = t.request->bodyLength;
  if (!t.reader) {
    t.reader = t.request->bodySource();
    t.streamed = 0;
    t.streamEnded = false;
  }
  if (t.streamEnded) return 0;
  const std::size_t room = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(want), length - t.streamed));
  const std::size_t n = room == 0 ? 0 : t.reader(buffer, room);
  if (n == 0 && t.streamed < length) throw RequestError("Request body ended before its announced length");
  t.streamed += static_cast<int64_t>(n);
  if (t.streamed == length) {
    char probe;
    if (t.reader(&probe, 1) != 0) throw RequestError("Request body is longer than its announced length");
    t.streamEnded = true;
  }
  return n;
}

size_t readBody(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t want = size * count;
  try {
    if (t->request->body) {
      const std::string& body = *t->request->body;
      std::size_t n = std::min(want, body.size() - t->memoryOffset);
      std::copy_n(body.data() + t->memoryOffset, n, buffer);
      t->memoryOffset += n;
      return n;
    }
    return readStream(*t, buffer, want);
  } catch (...) {
    t->error = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

// curl asks to start the body over; only a rewind to the start is offered.
int seekBody(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  t->memoryOffset = 0;
  t->reader = nullptr;  // the next read opens a fresh stream
  t->streamed = 0;
  t->streamEnded = false;
  return CURL_SEEKFUNC_OK;
}

size_t readHeader(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->lastMovedAt = t->stallNow();
  std::string_view line(buffer, n);
  if (line == "\r\n" || line == "\n") {
    // The blank line ends a head; an interim 1xx head is not the answer's.
    if (t->head.status >= 200) t->headComplete = true;
    return n;
  }
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 1xx answer's headers are dropped.
    t->head.headers.clear();
    t->head.status = 0;
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      int status = 0;
      for (std::size_t i = space + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
        status = status * 10 + (line[i] - '0');
      t->head.status = status;
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->head.headers.push_back(
        {lower(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1)))});
  }
  return n;
}

size_t writeBody(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  try {
    t->deliverHead();
    if (t->sink) t->sink(std::string_view(buffer, n));
    return n;
  } catch (...) {
    t->error = std::current_exception();
    return 0;  // CURLE_WRITE_ERROR
  }
}

int progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop.stop_requested() || t->closed->load()) {
    t->stopped = true;
    return 1;
  }
  if (t->request->headTimeout && t->connectedAt && !t->headComplete &&
      std::chrono::steady_clock::now() - *t->connectedAt > *t->request->headTimeout) {
    t->headTimedOut = true;
    return 1;
  }
  // Any byte either way is movement, however slow; curl's own speed check
  // would cut a transfer slower than a byte a second.
  if (dlnow + ulnow != t->moved) {
    t->moved = dlnow + ulnow;
    t->lastMovedAt = t->stallNow();
  } else if (t->nothingMovedForStallTime()) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// The connection is ready and the request is about to go out.
int connectionReady(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connectedAt = std::chrono::steady_clock::now();
  t->headComplete = false;
  return CURL_PREREQFUNC_OK;
}

bool isConnectionFailure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_INTERFACE_FAILED:
      return true;
    default:
      return false;
  }
}

// The words of a failure, without anything the request carried. curl's
// error buffer names host and port at most; the URL's user information is
// removed in case a caller put one there against the rules above.
std::string failureText(CURLcode code, const char* errorBuffer, const std::string& url) {
  std::string text = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  auto scheme = url.find("://");
  if (scheme != std::string::npos) {
    auto at = url.find('@', scheme + 3);
    auto slash = url.find('/', scheme + 3);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
      std::string userinfo = url.substr(scheme + 3, at - scheme - 3);
      for (std::string_view part : {std::string_view(userinfo), std::string_view(userinfo).substr(0, userinfo.find(':'))}) {
        if (part.empty()) continue;
        for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part))
          text.replace(pos, part.size(), "***");
      }
    }
  }
  return text;
}

}  // namespace

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  std::string wanted = lower(name);
  for (const auto& h : headers)
    if (h.name == wanted) return h.value;
  return std::nullopt;
}

struct HttpClient::Pool {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;
  std::mutex mutex;
  std::vector<CURL*> idle;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->shareLocks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->shareLocks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(HttpClientOptions options) : options_(options), pool_(std::make_unique<Pool>()) {
  globalInit();
  pool_->share = curl_share_init();
  curl_share_setopt(pool_->share, CURLSHOPT_LOCKFUNC, &Pool::lock);
  curl_share_setopt(pool_->share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
  curl_share_setopt(pool_->share, CURLSHOPT_USERDATA, pool_.get());
  curl_share_setopt(pool_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(pool_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

std::exception_ptr HttpClient::stallFailure() const {
  std::lock_guard lock(stallMutex_);
  return stallFailure_;
}

// A request stalled: its failure, and the first one's for every later send.
std::exception_ptr HttpClient::recordStall() {
  auto failure = std::make_exception_ptr(
      TimeoutError("No byte moved for " + std::to_string(options_.stallTimeout.count()) + " ms: the server stalled"));
  std::lock_guard lock(stallMutex_);
  if (!stallFailure_) stallFailure_ = failure;
  return failure;
}

HttpClient::~HttpClient() {
  close();
  curl_share_cleanup(pool_->share);
}

void HttpClient::close() {
  closed_.store(true);
  std::vector<CURL*> idle;
  {
    std::lock_guard lock(pool_->mutex);
    idle.swap(pool_->idle);
  }
  for (CURL* h : idle) curl_easy_cleanup(h);
}

void* HttpClient::checkout() {
  {
    std::lock_guard lock(pool_->mutex);
    if (!pool_->idle.empty()) {
      CURL* h = pool_->idle.back();
      pool_->idle.pop_back();
      return h;
    }
  }
  CURL* h = curl_easy_init();
  if (!h) throw RequestError("Cannot create an HTTP handle");
  return h;
}

void HttpClient::checkin(void* handle) {
  CURL* h = static_cast<CURL*>(handle);
  // Reset keeps the handle's live connections for the next request.
  curl_easy_reset(h);
  {
    std::lock_guard lock(pool_->mutex);
    if (!closed_.load()) {
      pool_->idle.push_back(h);
      return;
    }
  }
  curl_easy_cleanup(h);
}

HttpResponse HttpClient::send(const HttpRequest& request, std::stop_token stop) {
  HttpResponse response;
  HeadHandler collect = [&response](const HttpResponseHead&) -> BodySink {
    return [&response](std::string_view chunk) { response.body.append(chunk); };
  };
  static_cast<HttpResponseHead&>(response) = send(request, collect, std::move(stop));
  return response;
}

HttpResponseHead HttpClient::send(const HttpRequest& request, const HeadHandler& onHead, std::stop_token stop) {
  if (closed_.load()) throw RequestError("HTTP client is closed");
  if (stop.stop_requested()) throw RequestError("Request aborted");
  if (auto stalled = stallFailure()) std::rethrow_exception(stalled);
  if (request.body && request.bodySource) throw StateError("A request has one body, in memory or streamed");

  CURL* h = static_cast<CURL*>(checkout());
  struct Checkin {
    HttpClient* client;
    CURL* handle;
    curl_slist* headers = nullptr;
    ~Checkin() {
      curl_slist_free_all(headers);
      client->checkin(handle);
    }
  } guard{this, h};

  Transfer t;
  t.request = &request;
  t.onHead = &onHead;
  t.stop = std::move(stop);
  t.closed = &closed_;
  t.stallTimeout = options_.stallTimeout;
  t.stallClock = options_.stallClock;
  t.lastMovedAt = t.stallNow();
  char errorBuffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_SHARE, pool_->share);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // The path goes out exactly as built: S3 signs it, and a "." or ".." segment
  // squashed by the client would address another object or folder than named.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &readHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  if (request.connectTimeout)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout->count()));
  if (request.totalTimeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout->count()));
  if (request.headTimeout) {
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &connectionReady);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  }
  if (request.caFile) curl_easy_setopt(h, CURLOPT_CAINFO, request.caFile->c_str());
  if (request.freshConnection) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  if (options_.stallTimeout.count() > 0 && !options_.stallClock) {
    // The progress callback watches for the stall; curl's own speed check
    // (below a byte a second, sampled over seconds) stands behind it for
    // any stage of a transfer that calls no callback. It counts real time,
    // so it stays off when the stall is measured on another clock.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(options_.stallTimeout).count();
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(seconds));
  }

  const bool hasBody = request.body || request.bodySource;
  if (hasBody) {
    // Every body goes through the read callback with its length announced,
    // whatever the method, so it is never sent chunked and can be rewound.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &readBody);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &seekBody);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
    const curl_off_t length =
        request.body ? static_cast<curl_off_t>(request.body->size()) : static_cast<curl_off_t>(request.bodyLength);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, length);
    // Large bodies go in larger pieces: fewer callbacks and system calls.
    if (length >= (1 << 20)) curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
    if (request.method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Downloads arrive in larger pieces: fewer receive calls, and fewer and
    // larger writes for a sink that writes each piece.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  for (const auto& header : request.headers) {
    std::string line = header.name + ": " + header.value;
    guard.headers = curl_slist_append(guard.headers, line.c_str());
  }
  guard.headers = curl_slist_append(guard.headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, guard.headers);

  // curl asks nothing of an empty body; read it anyway, so its source sees
  // its end as it would for any other body.
  if (request.bodySource && request.bodyLength == 0) {
    try {
      char probe[1];
      readStream(t, probe, 0);
    } catch (...) {
      t.error = std::current_exception();
    }
    if (t.error) std::rethrow_exception(t.error);
  }

  CURLcode code = curl_easy_perform(h);
  if (t.error) std::rethrow_exception(t.error);
  if (code == CURLE_OK) {
    t.deliverHead();
    return t.head;
  }
  if (code == CURLE_ABORTED_BY_CALLBACK && t.stopped) throw RequestError("Request aborted");
  if ((code == CURLE_ABORTED_BY_CALLBACK && t.stalled) ||
      (code == CURLE_OPERATION_TIMEDOUT && t.nothingMovedForStallTime()))
    std::rethrow_exception(recordStall());
  if (code == CURLE_ABORTED_BY_CALLBACK && t.headTimedOut)
    throw TimeoutError("No response head within " + std::to_string(request.headTimeout->count()) + " ms");
  if (code == CURLE_OPERATION_TIMEDOUT) throw TimeoutError(failureText(code, errorBuffer, request.url));
  if (isConnectionFailure(code)) throw SocketError(failureText(code, errorBuffer, request.url));
  throw RequestError(failureText(code, errorBuffer, request.url));
}

}  // namespace tw::providers
