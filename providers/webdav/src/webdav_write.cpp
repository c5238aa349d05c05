// The WebDAV provider's writes that act on the listed version only, and the
// sweep of other runs' temporary files by the server's clock.
//
// Where OPTIONS offers class-2 locks (Apache with a lock database, rclone
// serve webdav), a replacement or deletion locks its target (exclusive,
// depth 0, a short timeout) on the listed ETag, checks the version under
// the lock unless the server weighed that condition (Apache does, rclone
// does not), acts with the token in a tagged If: header and unlocks:
// another writer's PUT, MOVE or DELETE of that name meets 423 Locked until
// then, which is transient. Measured (a PUT cut by killing the client):
// Apache and nginx leave the listed version whole, rclone keeps what came.
// Measured on both servers: the lock survives a MOVE onto its target (so a
// PROPFIND after it names our own version), Apache drops it with a DELETE
// while rclone keeps the name locked, and a LOCK of a missing name makes a
// lock-null resource (Apache) or an empty file (rclone).

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "core/digest.h"
#include "core/time.h"
#include "engine/src/util/paths.h"
#include "providers/common/this_process.h"
#include "providers/webdav/src/http_dates.h"
#include "providers/webdav/webdav_provider.h"

namespace tw::providers {

namespace {

bool isSuccess(int status) {
  return status >= 200 && status <= 299;
}

// The DAV header lists compliance classes separated by commas.
bool offersClassTwo(std::string_view dav) {
  while (!dav.empty()) {
    const auto comma = dav.find(',');
    std::string_view item = dav.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == "2") return true;
    if (comma == std::string_view::npos) break;
    dav.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool WebDavProvider::offersLocks(std::stop_token stop) {
  std::lock_guard guard(locksMutex_);
  if (offersLocks_) return *offersLocks_;
  const std::string uri = uriFor("", false, true);
  auto response = send([&] { return HttpRequest{.method = "OPTIONS", .url = uri, .headers = authHeaders()}; }, stop);
  // nginx answers OPTIONS with 403: no locks there.
  bool offered = false;
  if (isSuccess(response.status))
    for (const auto& header : response.headers) {
      if (header.name != "dav") continue;
      if (offersClassTwo(header.value)) offered = true;
      // mod_dav_fs names its property set here; it writes a PUT's body to a
      // file of its own beside the target and renames it over the target
      // only once the body is whole (httpd 2.4, dav_fs_open_stream).
      if (header.value.find("<http://apache.org/dav/propset/fs/1>") != std::string::npos) putsAtomically_ = true;
    }
  offersLocks_ = offered;
  return offered;
}

namespace {

constexpr std::string_view kScratchPrefix = "tarnwicker-probe.";

// A scratch name in the folder of relPath: a temporary name, hidden from
// every listing and swept if a crash leaves it (no leading dot: nginx
// lists no dot file).
std::string scratchBeside(const std::string& relPath, std::string_view part) {
  std::random_device device;
  const auto slash = relPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : relPath.substr(0, slash + 1);
  // The process tag lets a folder give way once this process is gone.
  return folder + std::string(kScratchPrefix) + std::to_string(device()) + std::to_string(device()) + std::string(part) +
         "." + thisProcessTag() + std::string(engine::IgnoreRules::kTempSuffix);
}

}  // namespace

int WebDavProvider::putScratch(const std::string& name, bool onlyIfNone, std::stop_token stop) {
  // Held from its first PUT until its removal was tried: a folder it is
  // left in (its removal failed: another device moved or locked its
  // folder) may give way then.
  holdTemporary(name);
  const std::string uri = uriFor(name);
  return send(
             [&] {
               HttpRequest request{.method = "PUT", .url = uri, .headers = authHeaders()};
               if (onlyIfNone) request.headers.push_back({"if-none-match", "*"});
               request.body = "probe";
               return request;
             },
             stop)
      .status;
}

void WebDavProvider::deleteScratch(const std::string& name) {
  const std::string uri = uriFor(name);
  // Left on the server all the same, it is no probe's any more: a folder
  // it is in may give way.
  struct Drop {
    const std::string& name;
    ~Drop() { dropTemporary(name); }
  } drop{name};
  for (int attempt = 1;; ++attempt) {
    int status = 0;
    try {
      status = send([&] { return HttpRequest{.method = "DELETE", .url = uri, .headers = authHeaders()}; }, {}).status;
    } catch (const NetworkError&) {
      return;  // left for the sweep of temporaries
    }
    if (status != 423 || attempt == 6 || client_.isClosed()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
  }
}

// Removes the scratch files of a probe however it ends. A probe that threw
// (the server restarting under it) kept its names held, so the folders
// they were left in never gave way to a file in this process.
class WebDavProvider::ScratchFiles {
 public:
  ScratchFiles(WebDavProvider& provider, std::initializer_list<std::string> names)
      : provider_(provider), names_(names) {}
  ~ScratchFiles() {
    for (const auto& name : names_) {
      try {
        provider_.deleteScratch(name);
      } catch (...) {
        dropTemporary(name);  // left for the sweep of temporaries
      }
    }
  }
  ScratchFiles(const ScratchFiles&) = delete;
  ScratchFiles& operator=(const ScratchFiles&) = delete;

 private:
  WebDavProvider& provider_;
  std::vector<std::string> names_;
};

bool WebDavProvider::honoursIfNoneMatch(const std::string& relPath, std::stop_token stop) {
  std::lock_guard guard(locksMutex_);
  if (honoursIfNoneMatch_) return *honoursIfNoneMatch_;
  const std::string scratch = scratchBeside(relPath, "");
  ScratchFiles removed(*this, {scratch});
  // Unknown then: the write goes the way that needs no guard.
  if (!isSuccess(putScratch(scratch, true, stop))) return false;
  const int second = putScratch(scratch, true, stop);
  honoursIfNoneMatch_ = second == 412;
  return *honoursIfNoneMatch_;
}

namespace {

std::string lockBody(std::string_view owner) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/>"
         "</D:lockscope><D:locktype><D:write/></D:locktype><D:owner>" +
         std::string(owner) + "</D:owner></D:lockinfo>";
}

constexpr std::string_view kLockDiscoveryBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:lockdiscovery/></D:prop>"
    "</D:propfind>";

// An ETag no file has: the condition the lock probe sends to see it refused.
constexpr std::string_view kNoSuchVersion = "tarnwicker-no-such-version";

// Sleeps for `pause` unless the stop comes first: false then.
bool sleepUnlessStopped(std::chrono::milliseconds pause, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, pause, [] { return false; });
  return !stop.stop_requested();
}

// The longest one attempt of a write waits for another writer's lock: one
// that runs out within this long, or one the server does not describe.
// The engine's attempts together outlast a lock (WebDavConfig::lockTime).
constexpr int64_t kLockWaitSeconds = 4;
constexpr std::chrono::milliseconds kUndescribedLockWait{kLockWaitSeconds * 1000};

// The nonces of the locks this process's writes hold or are taking, over
// all providers. A lock of this device and process under a nonce not here
// was left by a write that ended without its UNLOCK (the server restarted
// under it, or the answer was lost): no write goes on under it.
LiveNames& liveNonces() {
  static LiveNames live;
  return live;
}

// A nonce held live for one LOCK; released to the lock it took, dropped
// with the scope otherwise.
class NonceClaim {
 public:
  explicit NonceClaim(std::string nonce) : nonce_(std::move(nonce)) {}
  ~NonceClaim() {
    if (!nonce_.empty()) liveNonces().drop(nonce_);
  }
  NonceClaim(const NonceClaim&) = delete;
  NonceClaim& operator=(const NonceClaim&) = delete;
  std::string release() { return std::exchange(nonce_, {}); }

 private:
  std::string nonce_;
};

// Whether a lock of this device, by its owner's process and nonce, was left
// by a write that is over: its process gone, or ours with the nonce not live.
bool leftBehind(int64_t process, const std::string& nonce) {
  if (processGone(process)) return true;
  return process == ::getpid() && !nonce.empty() && !liveNonces().live(nonce);
}

std::string bracketed(std::string token) {
  if (!token.empty() && token.front() != '<') token = "<" + token + ">";
  return token;
}

}  // namespace

std::string WebDavProvider::newLockOwner(std::string& nonce) {
  std::random_device device;
  nonce = std::to_string(device()) + std::to_string(device());
  liveNonces().hold(nonce);
  return webdav::lockOwnerText(lockDevice_, ::getpid(), nonce);
}

std::optional<HttpResponse> WebDavProvider::sendLock(const std::string& uri, const std::string& owner,
                                                     const std::optional<std::string>& condition, bool collection,
                                                     std::stop_token stop) {
  HttpRequest request{.method = "LOCK", .url = uri, .headers = authHeaders()};
  request.headers.push_back({"depth", collection ? "infinity" : "0"});
  request.headers.push_back({"timeout", "Second-" + std::to_string(config_.lockTime.count())});
  request.headers.push_back({"content-type", "application/xml; charset=utf-8"});
  if (condition) request.headers.push_back({"if", "([\"" + *condition + "\"])"});
  request.body = lockBody(owner);
  return sendOnce(request, stop);
}

std::vector<webdav::ActiveLock> WebDavProvider::locksOn(const std::string& relPath, bool collection,
                                                        std::stop_token stop) {
  const std::string uri = uriFor(relPath, true, collection);
  auto response = send(
      [&] {
        HttpRequest request{.method = "PROPFIND", .url = uri, .headers = authHeaders()};
        request.headers.push_back({"depth", "0"});
        request.headers.push_back({"content-type", "application/xml; charset=utf-8"});
        request.body = std::string(kLockDiscoveryBody);
        return request;
      },
      stop);
  // A server that describes no locks (rclone) answers none here.
  if (response.status != 207) return {};
  return webdav::parseActiveLocks(response.body);
}

bool WebDavProvider::describesLock(const std::string& relPath, const std::string& token, std::stop_token stop) {
  for (const auto& active : locksOn(relPath, true, stop))
    if (bracketed(active.token) == token) return true;
  return false;
}

bool WebDavProvider::clearedStaleLock(const std::string& relPath, bool collection, std::stop_token stop,
                                      bool* described) {
  // A folder is held by the locks of its members too: every lock of ours
  // the journal holds that no write holds any more goes.
  if (settleJournal(collection ? std::string() : uriFor(relPath, true, collection))) return true;
  // Another device's lock is a write's, released within moments, or a
  // killed run's, which runs out within lockTime; Apache reports either's
  // full timeout until it goes. So both are looked at again until they go:
  // waiting only for those about to end failed, run after run, the write of
  // a name that a run killed on another machine had locked.
  const auto longest = config_.lockTime + std::chrono::seconds(1);
  const auto waitable = [&](const webdav::ActiveLock& active) {
    if (!active.secondsLeft) return false;
    if (*active.secondsLeft <= kLockWaitSeconds) return true;
    return webdav::parseLockOwner(active.owner) && std::chrono::seconds(*active.secondsLeft) <= longest;
  };
  bool cleared = false, waited = false;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::chrono::milliseconds pause{100};
  for (bool first = true;; first = false) {
    const auto locks = locksOn(relPath, collection, stop);
    if (first && described) *described = !locks.empty();
    std::optional<int64_t> wait;
    for (const auto& active : locks) {
      const auto owner = webdav::parseLockOwner(active.owner);
      if (owner && owner->device == lockDevice_ && leftBehind(owner->process, owner->nonce) &&
          !active.token.empty()) {
        // Our own, left by a run of this device that was killed, or by a
        // write of this process whose UNLOCK never arrived: no write of it is
        // under way.
        unlock(Lock::of(uriFor(relPath, true, collection), bracketed(active.token)));
        cleared = true;
        continue;
      }
      if (!waitable(active)) return false;
      wait = std::max(wait.value_or(0), *active.secondsLeft);
    }
    if (!wait) return cleared || waited;
    const auto now = std::chrono::steady_clock::now();
    if (!deadline)
      deadline = now + std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(*wait), longest) +
                 std::chrono::milliseconds(200);
    if (now >= *deadline) return true;  // ran out by now: lock again
    const auto step = std::min<std::chrono::steady_clock::duration>(pause, *deadline - now);
    if (!sleepUnlessStopped(std::chrono::duration_cast<std::chrono::milliseconds>(step), stop)) return false;
    waited = true;
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
}

bool WebDavProvider::clearedStaleMemberLocks(std::string_view multistatus, std::stop_token stop) {
  const auto members = webdav::lockedMembers(multistatus);
  if (members.empty()) return false;
  for (const auto& href : members) {
    std::optional<std::string> member;
    try {
      member = relPathOf(href);
    } catch (const StateError&) {
      return false;
    }
    if (!member || !clearedStaleLock(*member, false, stop)) return false;
  }
  return true;
}

std::optional<WebDavProvider::Lock> WebDavProvider::lockTarget(const std::string& relPath,
                                                               const engine::WriteBase& base, LockFor purpose,
                                                               std::stop_token stop) {
  const bool removal = purpose != LockFor::replacement;
  const bool collection = purpose == LockFor::folderRemoval;
  Lock lock = Lock::of(uriFor(relPath, true, collection));
  std::optional<std::string> condition;
  if (base.kind == engine::WriteBase::Kind::listed && !base.entry.ref.empty() &&
      !isFallbackRef(base.entry.ref, base.entry.size))
    condition = base.entry.ref;
  bool clearedOnce = false, lostOnce = false;
  bool described = true;  // the server described a lock on the name
  std::chrono::milliseconds lockWaited{0}, lockPause{100};
  for (;;) {
    std::string nonce;
    const std::string owner = newLockOwner(nonce);
    NonceClaim claim(nonce);
    lock.askedAt = std::chrono::steady_clock::now();
    // Noted before it is sent: a run killed before the answer, or an answer
    // lost, leaves a lock no token names and perhaps the empty file rclone
    // makes at a missing name, which the next run must know of.
    AskedEntry asked(noteAsking(lock.uri, relPath, nonce));
    auto response = sendLock(lock.uri, owner, condition, collection, stop);
    if (!response) {
      // The answer was lost: the lock may stand, under the owner text sent.
      for (const auto& active : locksOn(relPath, collection, stop))
        if (active.owner == owner && !active.token.empty()) {
          lock.token = bracketed(active.token);
          lock.nonce = claim.release();
          noteLock(lock, relPath);
          asked.keep();
          return lock;
        }
      asked.keep();  // for settleJournal, once this attempt's nonce is dropped
      if (lostOnce) throw RequestError("The WebDAV server's answers to LOCK of " + relPath + " were lost twice");
      lostOnce = true;
      continue;  // never taken, or a server that describes no locks: asked again
    }
    if (response->status == 412 && condition) {
      // The listed version changed or went, unless the server refuses the
      // condition itself: then the check under the lock decides.
      const auto now = fileAt(relPath, stop);
      if (!now && removal) return std::nullopt;
      if (!now || now->isCollection || !base.isListedVersion(now->entry)) throw RemoteChangedError();
      condition.reset();
      continue;
    }
    if (response->status == 423) {
      if (!clearedOnce && clearedStaleLock(relPath, collection, stop, &described)) {
        clearedOnce = true;
        continue;
      }
      // A server that describes no locks (rclone) does not tell whose lock
      // this is. A write of Tarnwicker that ended while its LOCK was being
      // answered (killed, or the answer lost) left one that no journal
      // knows: it runs out within lockTime, which the engine's attempts,
      // each waiting this long, outlast together. One that outlasts them is
      // another program's.
      clearedOnce = true;
      const std::chrono::milliseconds longest =
          std::min<std::chrono::milliseconds>(config_.lockTime + std::chrono::seconds(1), kUndescribedLockWait);
      if (!described && lockWaited < longest) {
        const auto pause = std::min(lockPause, longest - lockWaited);
        if (!sleepUnlessStopped(pause, stop)) throw RequestError("Request aborted");
        lockWaited += pause;
        lockPause = std::min(lockPause * 2, std::chrono::milliseconds(1000));
        continue;
      }
      throw RemoteLockedError();
    }
    if (response->status == 207 && collection) {
      // A lock of a member kept the folder's from being taken (Apache): one
      // of ours left behind is released, another writer's stays "locked".
      if (!clearedOnce && clearedStaleMemberLocks(response->body, stop)) {
        clearedOnce = true;
        continue;
      }
      throw RemoteLockedError();
    }
    if (!isSuccess(response->status) && !collection && !fileAt(relPath, stop)) {
      // No parent folder any more (another device removed it, or put a
      // file in its place; Apache answers 404, rclone 500): the listed file
      // went with it.
      if (removal) return std::nullopt;
      throw RemoteChangedError();
    }
    if (!isSuccess(response->status)) throw WebDavException("LOCK", response->status, relPath);
    lock.token = bracketed(response->header("lock-token").value_or(""));
    if (lock.token.empty())
      throw StateError("The WebDAV server answered a LOCK of " + relPath + " without a lock token");
    lock.madeTarget = response->status == 201;
    lock.nonce = claim.release();
    {
      std::lock_guard guard(locksMutex_);
      lock.versionChecked = condition.has_value() && lockConditionHonoured_;
    }
    noteLock(lock, relPath);  // over the entry of the asking
    asked.keep();
    return lock;
  }
}

WebDavProvider::HeldLock::HeldLock(WebDavProvider& provider, const std::string& relPath, const engine::WriteBase& base,
                                   LockFor purpose, std::stop_token stop)
    : self(provider) {
  auto taken = self.lockTarget(relPath, base, purpose, stop);
  if (!taken) return;
  held = true;
  lock = std::move(*taken);
}

WebDavProvider::HeldLock::~HeldLock() {
  if (held)
    self.unlock(lock);
  else
    self.forgetLock(lock);
}

std::vector<HttpHeader> WebDavProvider::withLock(const Lock& lock) const {
  auto headers = authHeaders();
  headers.push_back({"if", "<" + lock.uri + "> (" + lock.token + ")"});
  return headers;
}

bool WebDavProvider::unlock(const Lock& lock) {
  bool answered = false;
  try {
    // Not stopped with the write: the lock must go all the same. A lock the
    // server dropped already (Apache, after a DELETE) answers an error here.
    send(
        [&] {
          HttpRequest request{.method = "UNLOCK", .url = lock.uri, .headers = authHeaders()};
          request.headers.push_back({"lock-token", lock.token});
          return request;
        },
        {});
    answered = true;
  } catch (...) {
    // It times out on its own; until then a later write of this process
    // finds it left behind (its nonce no longer live) and releases it.
  }
  if (!lock.nonce.empty()) liveNonces().drop(lock.nonce);
  // Without an answer the lock may stand: its entry stays for settleJournal.
  if (answered && !lock.noted.empty()) {
    std::error_code ignored;
    std::filesystem::remove(lock.noted, ignored);
  }
  return answered;
}

std::chrono::steady_clock::time_point WebDavProvider::actBy(const Lock& lock) const {
  // Apache counts a lock's time in whole seconds from the second it was
  // taken in, so it may end a second early; of the rest a fifth is kept
  // for the server to finish a request: 7.2 s of the usual 10.
  const auto lasts = std::chrono::duration_cast<std::chrono::steady_clock::duration>(config_.lockTime) -
                     std::chrono::seconds(1);
  return lock.askedAt + lasts - lasts / 5;
}

void WebDavProvider::refreshLock(Lock& lock, std::stop_token stop) {
  // A LOCK without a body, naming the lock in If:, refreshes it.
  HttpRequest request{.method = "LOCK", .url = lock.uri, .headers = withLock(lock)};
  request.headers.push_back({"timeout", "Second-" + std::to_string(config_.lockTime.count())});
  const auto askedAt = std::chrono::steady_clock::now();
  const auto response = sendOnce(request, stop);
  if (!response) throw RequestError("The WebDAV server's answer to a LOCK refresh of " + lock.uri + " was lost");
  if (!isSuccess(response->status)) throw RemoteChangedError();
  lock.askedAt = askedAt;
}

void WebDavProvider::forgetLock(const Lock& lock) {
  if (!lock.nonce.empty()) liveNonces().drop(lock.nonce);
  if (!lock.noted.empty()) {
    std::error_code ignored;
    std::filesystem::remove(lock.noted, ignored);
  }
}

namespace {

// A journal entry: "<md5 of the URI>.<process>.<nonce of the owner text>",
// holding the token.
std::string journalStem(const std::string& uri) {
  return md5Hex(uri) + ".";
}

// The second line of an entry whose LOCK was sent and not answered yet,
// followed by the server's time of the asking, in milliseconds, if known.
constexpr std::string_view kAskedMark = "asked";

// Whether settleJournal runs on this thread: a removal it makes takes a
// lock, whose 423 would settle the journal again.
thread_local bool settlingJournal = false;

}  // namespace

std::filesystem::path WebDavProvider::writeJournalEntry(const std::string& uri, const std::string& nonce,
                                                        const std::string& token, const std::string& mark,
                                                        const std::string& relPath) {
  if (config_.lockJournal.empty()) return {};
  const auto entry = config_.lockJournal / (journalStem(uri) + std::to_string(::getpid()) + "." + nonce);
  std::error_code error;
  std::filesystem::create_directories(config_.lockJournal, error);
  std::ofstream out(entry, std::ios::binary | std::ios::trunc);
  out << token << '\n' << mark << '\n' << relPath << '\n' << uri << '\n';
  out.close();
  // Best effort: without its entry the lock still runs out on its own.
  if (!out) return {};
  return entry;
}

std::filesystem::path WebDavProvider::noteAsking(const std::string& uri, const std::string& relPath,
                                                 const std::string& nonce) {
  const auto now = serverNowMs();
  return writeJournalEntry(uri, nonce, {}, std::string(kAskedMark) + (now ? " " + std::to_string(*now) : ""),
                           relPath);
}

WebDavProvider::AskedEntry::~AskedEntry() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void WebDavProvider::noteLock(Lock& lock, const std::string& relPath) {
  std::string nonce = lock.nonce;
  if (nonce.empty()) {
    std::random_device device;
    nonce = std::to_string(device()) + std::to_string(device());
  }
  lock.noted = writeJournalEntry(lock.uri, nonce, lock.token, lock.madeTarget ? "made" : "", relPath);
}

// An empty file at relPath that a LOCK asked at askedMs (the server's
// clock) made at a missing name (rclone), and that no token names: removed
// as listed, once that lock ran out. Another writer could write there only
// after that lock, a lockTime after the asking, so an empty file of an
// earlier time is the lock's. False to keep the entry for a later run.
bool WebDavProvider::settleAskedLock(const std::string& relPath, std::optional<int64_t> askedMs, bool mayWait) {
  const auto found = fileAt(relPath, {});
  if (!found || found->isCollection || !found->hasLength || found->entry.size != 0) return true;
  if (!askedMs || !found->entry.modifiedMs) return true;  // nothing tells it was made by that LOCK
  const int64_t lasts = std::chrono::duration_cast<std::chrono::milliseconds>(config_.lockTime).count();
  // Times in whole seconds, rounded down, and an estimate of the server's
  // clock at the asking that is early, never late.
  const int64_t made = *found->entry.modifiedMs;
  if (made < *askedMs - 1000 || made >= *askedMs + lasts - 1000) return true;
  const auto now = serverNowMs();
  if (!now) return false;
  const int64_t left = *askedMs + lasts + 1000 - *now;
  if (left > 0) {
    if (!mayWait) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, lasts + 1000)));
  }
  removeFile(relPath, engine::WriteBase::listed(found->entry), {});
  return true;
}

// A lock a killed run left: released, and the empty file its LOCK made at a
// name with no file (rclone) removed while it is still empty.
bool WebDavProvider::settleJournal(const std::string& onlyUri, bool mayWait) {
  if (config_.lockJournal.empty() || settlingJournal) return false;
  settlingJournal = true;
  struct Done {
    ~Done() { settlingJournal = false; }
  } done;
  bool released = false;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(config_.lockJournal, error)) {
    const std::string name = item.path().filename().string();
    const auto dot = name.find('.');
    if (dot == std::string::npos || (!onlyUri.empty() && !name.starts_with(journalStem(onlyUri)))) continue;
    int64_t process = 0;
    const auto parsed = std::from_chars(name.data() + dot + 1, name.data() + name.size(), process);
    if (parsed.ec != std::errc()) continue;
    const std::string nonce =
        parsed.ptr < name.data() + name.size() && *parsed.ptr == '.' ? std::string(parsed.ptr + 1) : std::string();
    if (!leftBehind(process, nonce)) continue;
    std::ifstream in(item.path(), std::ios::binary);
    std::string token, made, relPath, uri;
    std::getline(in, token);
    std::getline(in, made);
    std::getline(in, relPath);
    std::getline(in, uri);
    in.close();
    try {
      if (!token.empty() && !uri.empty()) {
        if (!unlock(Lock::of(uri, token))) continue;  // kept for a later run
        released = true;
        if (made == "made" && !relPath.empty()) {
          // Only the empty file seen goes: another writer may have put a
          // version there since the lock went.
          const auto found = fileAt(relPath, {});
          if (found && !found->isCollection && found->hasLength && found->entry.size == 0)
            removeFile(relPath, engine::WriteBase::listed(found->entry), {});
        }
      } else if (made.starts_with(kAskedMark) && !relPath.empty()) {
        std::optional<int64_t> askedMs;
        if (made.size() > kAskedMark.size() + 1) {
          int64_t at = 0;
          const char* first = made.data() + kAskedMark.size() + 1;
          if (std::from_chars(first, made.data() + made.size(), at).ec == std::errc()) askedMs = at;
        }
        if (!settleAskedLock(relPath, askedMs, mayWait)) continue;
      }
    } catch (...) {
      continue;  // kept for a later run
    }
    std::error_code ignored;
    std::filesystem::remove(item.path(), ignored);
  }
  return released;
}

// What stands at the path while our lock holds it. A lock-null resource
// (Apache's lock of a missing name) has no length: nothing is there.
std::optional<WebDavProvider::Found> WebDavProvider::describedUnderLock(const std::string& relPath,
                                                                        std::stop_token stop) {
  auto found = fileAt(relPath, stop);
  if (found && !found->isCollection && !found->hasLength) return std::nullopt;
  return found;
}

// The temporary file holds all that was sent, or UploadNotStoredError (a
// quota or a proxy that cut the body under a success answer).
std::optional<std::string> WebDavProvider::requireWholeTemporary(const std::string& temp, int64_t length,
                                                                 std::stop_token stop) {
  const auto found = fileAt(temp, stop);
  if (!found) throw UploadTempRemovedError();
  if (found->isCollection || !found->hasLength || found->entry.size != length) throw UploadNotStoredError();
  if (found->entry.ref.empty() || isFallbackRef(found->entry.ref, found->entry.size)) return std::nullopt;
  return found->entry.ref;
}

void WebDavProvider::undoMadeTarget(const std::string& relPath, const Lock& lock) {
  // The listed file went; the empty one the LOCK made must go again.
  beforeAct(relPath);
  send([&] { return HttpRequest{.method = "DELETE", .url = lock.uri, .headers = withLock(lock)}; }, {});
  throw RemoteChangedError();
}

// The listed version stands under our lock, or RemoteChangedError. A lock
// taken on its ETag by a server that weighs the condition says so already.
void WebDavProvider::requireListedUnderLock(const std::string& relPath, const engine::WriteBase& base,
                                            const Lock& lock, std::stop_token stop) {
  if (lock.versionChecked) return;
  const auto now = describedUnderLock(relPath, stop);
  if (!now || now->isCollection || !base.isListedVersion(now->entry)) throw RemoteChangedError();
}

bool WebDavProvider::putsUnderLock(const engine::HashingFileSource& source, const engine::WriteBase& base,
                                   std::stop_token stop) {
  if (base.kind != engine::WriteBase::Kind::listed || source.length() >= kPutUnderLockBelow) return false;
  if (!offersLocks(stop)) return false;
  {
    std::lock_guard guard(locksMutex_);
    if (!putsAtomically_) return false;
  }
  return writesUnderLock(source.relPath(), stop);
}

// The temporary file (already written and checked whole) replaces the
// listed version at its target: locked, checked and moved under the lock.
engine::RemoteEntry WebDavProvider::replaceUnderLock(const std::string& relPath, const std::string& temp,
                                                     const engine::WriteBase& base, int64_t length,
                                                     const std::optional<std::string>& contentTag,
                                                     const std::optional<std::string>& tempEtag,
                                                     std::stop_token stop) {
  const HeldLock held(*this, relPath, base, LockFor::replacement, stop);
  const Lock* const lock = &held.lock;
  if (lock->madeTarget) undoMadeTarget(relPath, *lock);
  requireListedUnderLock(relPath, base, *lock, stop);
  beforeAct(relPath);
  auto moved = moveChecked(temp, relPath, true, withLock(*lock), stop);
  // Our lock ran out before the MOVE (a write held up for longer than the
  // lock lasts): another writer may have written since, and nothing moved.
  if (moved.status == 412) throw RemoteChangedError();
  if (!isSuccess(moved.status)) {
    // rclone answers 403 where the source is missing; only a look tells.
    if (moved.status == 404 || (moved.status != 423 && !fileAt(temp, {}))) throw UploadTempRemovedError();
    throw WebDavException("MOVE", moved.status, relPath);
  }
  // The MOVE carried the content the tag names, or the version the
  // temporary's ETag names.
  if (contentTag) return engine::RemoteEntry{relPath, length, std::nullopt, std::nullopt, *contentTag};
  if (tempEtag) return engine::RemoteEntry{relPath, length, std::nullopt, std::nullopt, *tempEtag};
  // Else asked now, still under our lock: a listing after the UNLOCK could
  // show another device's version written since, as ours.
  const auto stored = describedUnderLock(relPath, stop);
  if (!stored || stored->isCollection)
    throw StateError("The WebDAV server holds no file at " + relPath + " after its MOVE under our lock");
  if (!stored->describedPath.empty() && stored->describedPath != relPath)
    throw StateError("The WebDAV server stored " + relPath + " under another name: " + stored->describedPath);
  if (stored->entry.size != length) throw UploadNotStoredError();
  return stored->entry;
}

void WebDavProvider::removeUnderLock(const std::string& relPath, const engine::WriteBase& base, std::stop_token stop) {
  HeldLock held(*this, relPath, base, LockFor::removal, stop);
  if (!held.held) return;  // gone already
  const Lock* const lock = &held.lock;
  auto deleteLocked = [&](std::stop_token token) -> std::optional<HttpResponse> {
    return sendOnce(HttpRequest{.method = "DELETE", .url = lock->uri, .headers = withLock(*lock)}, token);
  };
  if (lock->madeTarget) {
    // Gone already; the empty file the LOCK made goes too.
    deleteLocked({});
    return;
  }
  if (base.kind != engine::WriteBase::Kind::anything && !lock->versionChecked) {
    const auto now = describedUnderLock(relPath, stop);
    if (!now) return;  // gone already
    if (now->isCollection || !base.isListedVersion(now->entry)) throw RemoteChangedError();
  }
  beforeAct(relPath);
  auto response = deleteLocked(stop);
  // Lost answer: nobody else writes the name while we hold it, so a file
  // still there is the one we checked, and is deleted again.
  if (!response && fileAt(relPath, stop)) response = deleteLocked(stop);
  if (!response) return;
  // Our lock ran out first: nothing was removed.
  if (response->status == 412) throw RemoteChangedError();
  if (!isSuccess(response->status) && response->status != 404)
    throw WebDavException("DELETE", response->status, relPath);
  // The server took the lock with the file: no UNLOCK is owed.
  std::lock_guard guard(locksMutex_);
  if (isSuccess(response->status) && deleteDropsLock_) held.held = false;
}

HttpResponse WebDavProvider::moveChecked(const std::string& temp, const std::string& relPath, bool overwrite,
                                         const std::vector<HttpHeader>& headers, std::stop_token stop) {
  HttpRequest request{.method = "MOVE", .url = uriFor(temp), .headers = headers};
  request.headers.push_back({"destination", uriFor(relPath)});
  request.headers.push_back({"overwrite", overwrite ? "T" : "F"});
  for (int attempt = 0;; ++attempt) {
    if (auto moved = sendOnce(request, stop)) return *moved;
    // Only this upload knows its temporary file's name: gone, it moved.
    if (!fileAt(temp, stop)) {
      HttpResponse done;
      done.status = 201;
      return done;
    }
    if (attempt == 1) throw RequestError("The WebDAV server's answers to MOVE of " + relPath + " were lost twice");
  }
}

// A scratch file locked and a second moved onto it under the lock's token:
// where that MOVE is refused (412, or anything but success), or LOCK itself
// is, writes under a lock cannot be made.
bool WebDavProvider::writesUnderLock(const std::string& relPath, std::stop_token stop) {
  {
    std::lock_guard guard(locksMutex_);
    if (writesUnderLock_) return *writesUnderLock_;
  }
  const std::string from = scratchBeside(relPath, ".a"), onto = scratchBeside(relPath, ".b");
  auto removeScratch = [&] {
    for (const auto& name : {from, onto}) deleteScratch(name);
  };
  std::optional<bool> honoured;
  try {
    if (!isSuccess(putScratch(onto, false, stop)) || !isSuccess(putScratch(from, false, stop))) {
      removeScratch();
      return false;  // unknown: asked again by the next write, which goes the other way now
    }
    std::string nonce;
    const std::string owner = newLockOwner(nonce);
    NonceClaim claim(nonce);
    // First on a version the scratch file is not: a server that weighs the
    // condition refuses it (412), and its lock on a listed ETag then says
    // the version under it is the listed one. A lock taken all the same is
    // the one the probe goes on with.
    bool conditionHonoured = false;
    auto locked = sendLock(uriFor(onto), owner, std::string(kNoSuchVersion), false, stop);
    // 400: a server that takes no conditions on LOCK may still lock; a
    // refusal of LOCK itself (403, 405, 501) stands for the plain one too.
    if (locked && (locked->status == 412 || locked->status == 400)) {
      conditionHonoured = locked->status == 412;
      locked = sendLock(uriFor(onto), owner, std::nullopt, false, stop);
    }
    // Refused (a proxy's 403, 405 or 501, say), but not by a lock of our
    // own scratch name, which nobody else holds.
    if (locked && !isSuccess(locked->status) && locked->status != 423) honoured = false;
    const auto token = locked ? bracketed(locked->header("lock-token").value_or("")) : std::string();
    if (!honoured && locked && isSuccess(locked->status) && !token.empty()) {
      Lock lock = Lock::of(uriFor(onto), token);
      lock.nonce = claim.release();
      const auto moved = sendOnce(
          [&] {
            HttpRequest request{.method = "MOVE", .url = uriFor(from), .headers = withLock(lock)};
            request.headers.push_back({"destination", uriFor(onto)});
            request.headers.push_back({"overwrite", "T"});
            return request;
          }(),
          stop);
      if (moved) honoured = isSuccess(moved->status);
      // Whether a DELETE under the lock takes the lock with it (Apache) or
      // leaves the name locked (rclone): a PUT without the token tells.
      bool dropped = false;
      if (honoured && *honoured) {
        const auto removed =
            sendOnce(HttpRequest{.method = "DELETE", .url = uriFor(onto), .headers = withLock(lock)}, stop);
        if (removed && isSuccess(removed->status)) dropped = isSuccess(putScratch(onto, false, stop));
      }
      if (dropped)
        forgetLock(lock);
      else
        unlock(lock);
      std::lock_guard guard(locksMutex_);
      deleteDropsLock_ = dropped;
      lockConditionHonoured_ = conditionHonoured;
    } else if (!honoured && locked && isSuccess(locked->status)) {
      honoured = false;  // a lock without a token protects nothing
    }
  } catch (...) {
    removeScratch();
    throw;
  }
  removeScratch();
  if (!honoured) return false;  // unknown this time
  std::lock_guard guard(locksMutex_);
  writesUnderLock_ = *honoured;
  return *honoured;
}

// The calls the aside step needs. Each request goes once and whatever the
// run's stop: a resent MOVE that had gone through would read as "nothing
// there", and a step cut short would leave the listed version aside.
struct WebDavProvider::AsideCalls final : AsideOps {
  explicit AsideCalls(WebDavProvider& provider) : p(provider) {}

  RenameResult renameNoReplace(const std::string& from, const std::string& to) override {
    HttpRequest request{.method = "MOVE", .url = p.uriFor(from), .headers = p.authHeaders()};
    request.headers.push_back({"destination", p.uriFor(to)});
    request.headers.push_back({"overwrite", "F"});
    lastMove = {};  // an answer lost tells nothing of the stored file
    auto answer = p.sendOnce(request, {});
    if (!answer) {
      // Lost: what stands where tells whether it moved.
      const bool atSource = p.fileAt(from, {}).has_value(), atTarget = p.fileAt(to, {}).has_value();
      lastMove = HttpResponse{};
      lastMove.status = 201;
      if (!atSource) return atTarget ? RenameResult::done : RenameResult::sourceMissing;
      if (atTarget) return RenameResult::targetTaken;
      answer = p.sendOnce(request, {});
      if (!answer) throw RequestError("The WebDAV server's answers to MOVE of " + from + " were lost twice");
    }
    lastMove = *answer;
    // A lock on the name that a write of this device left (a killed run, an
    // UNLOCK that never arrived) is released and the MOVE sent again once;
    // another writer's stays the user's "locked" error.
    if (lastMove.status == 423 && !isAsideName(from) && p.offersLocks({}) && p.clearedStaleLock(from, false, {}))
      if (auto again = p.sendOnce(request, {})) lastMove = *again;
    if (isSuccess(lastMove.status)) return RenameResult::done;
    if (lastMove.status == 412) return RenameResult::targetTaken;
    // rclone answers 403 where the source is missing, nginx 409 where a
    // folder stands at the target; only a look tells.
    if (lastMove.status == 404 || (lastMove.status == 403 && !p.fileAt(from, {}))) {
      // A removal would take a listed file away for a moment for one gone.
      if (!isAsideName(from) && !from.ends_with(engine::IgnoreRules::kTempSuffix) && p.awayForAMoment(from, {}))
        throw RemoteChangedError();
      return RenameResult::sourceMissing;
    }
    if (lastMove.status == 409 && p.fileAt(to, {})) return RenameResult::targetTaken;
    throw WebDavException("MOVE", lastMove.status, to);
  }
  std::optional<engine::RemoteEntry> stat(const std::string& relPath) override {
    const auto found = p.fileAt(relPath, {});
    // Checked where no other writer reaches it: the moment before the act.
    if (isAsideName(relPath)) p.beforeAct(asideOrigin(relPath)->relPath);
    if (!found || found->isCollection) return std::nullopt;
    return found->entry;
  }
  void remove(const std::string& relPath) override { p.deleteFile(relPath, {}); }

  WebDavProvider& p;
  HttpResponse lastMove;
};

bool WebDavProvider::refusesMoveOntoExisting(const std::string& relPath, std::stop_token stop) {
  std::lock_guard guard(locksMutex_);
  if (refusesMoveOntoExisting_) return *refusesMoveOntoExisting_;
  const std::string from = scratchBeside(relPath, ".a"), onto = scratchBeside(relPath, ".b");
  int moved = 0;
  {
    ScratchFiles removed(*this, {from, onto});
    for (const auto& name : {from, onto}) {
      // Unknown then: the write keeps to the check right before it.
      if (!isSuccess(putScratch(name, false, stop))) return false;
    }
    moved = move(from, onto, false, stop).status;
  }
  refusesMoveOntoExisting_ = moved == 412;
  return *refusesMoveOntoExisting_;
}

AsideContext WebDavProvider::asideContext(std::stop_token stop) {
  auto now = serverNowMs();
  if (!now) {
    describe("", "0", stop, true, true);  // its answer's Date
    now = serverNowMs();
  }
  AsideContext context;
  context.serverNowSeconds = (now ? *now : deviceNowMs()) / 1000;
  context.deviceName = asideConflicts_.deviceName();
  context.conflicts = &asideConflicts_;
  const auto date = civilFromDays(context.serverNowSeconds / 86400);
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%04lld-%02u-%02u", static_cast<long long>(date.year), date.month, date.day);
  context.dateStamp = stamp;
  return context;
}

HttpResponse WebDavProvider::replaceAside(const std::string& temp, const engine::WriteBase& base,
                                          std::stop_token stop) {
  AsideCalls calls(*this);
  replaceListed(calls, temp, base.entry.relPath, base, asideContext(stop));
  return calls.lastMove;
}

void WebDavProvider::removeAside(const std::string& relPath, const engine::WriteBase& base, std::stop_token stop) {
  AsideCalls calls(*this);
  removeListed(calls, relPath, base, asideContext(stop));
}

// Aside copies that cut writes left (older than a write could hold one by
// the server's clock) are settled (settleAside). Without a time from the
// server none is touched.
void WebDavProvider::recoverStaleAsides() {
  std::vector<std::string> asides;
  {
    std::lock_guard lock(leftoversMutex_);
    asides.swap(asides_);
  }
  const auto now = serverNowMs();
  if (!now || asides.empty()) return;
  AsideCalls calls(*this);
  settleStaleAsides(calls, asides, *now / 1000, asideContext({}));
}

int64_t WebDavProvider::deviceNowMs() const {
  if (config_.clockMs) return config_.clockMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void WebDavProvider::noteServerDate(const HttpResponseHead& response) {
  const auto date = webdav::parseHttpDate(response.header("date").value_or(""));
  if (!date) return;
  // The Date is whole seconds, rounded down: the server's now is at most a
  // second later than it says, so the offset leans towards "younger".
  const int64_t offset = *date - deviceNowMs();
  std::lock_guard guard(clockMutex_);
  serverOffsetMs_ = serverOffsetMs_ ? std::min(*serverOffsetMs_, offset) : offset;
}

std::optional<int64_t> WebDavProvider::serverNowMs() const {
  std::lock_guard guard(clockMutex_);
  if (!serverOffsetMs_) return std::nullopt;
  return deviceNowMs() + *serverOffsetMs_;
}

// Temporary files of killed runs, at least kStaleTemporaryAge old by the
// server's clock, or of this machine's writes that are over, however young;
// without a time from the server nothing goes. This process's own writes
// under way are never taken.
void WebDavProvider::sweepStaleTemporaries() {
  recoverStaleAsides();
  std::vector<SeenTemporary> seen;
  {
    std::lock_guard lock(leftoversMutex_);
    seen.swap(staleTemps_);
  }
  const auto now = serverNowMs();
  if (!now) return;
  const int64_t age = std::chrono::milliseconds(kStaleTemporaryAge).count();
  for (const auto& temp : seen) {
    if (temporaryHeld(temp.relPath)) continue;
    if (*now - temp.modifiedMs < age && !temporaryOfEndedWrite(temp.relPath, engine::IgnoreRules::kTempSuffix))
      continue;
    try {
      deleteFile(temp.relPath, {});
    } catch (...) {
      // Left for a later run; the run's own requests meet whatever ended this.
    }
  }
}

}  // namespace tw::providers
