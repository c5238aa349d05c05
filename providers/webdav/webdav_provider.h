#pragma once
// The WebDAV storage provider: PROPFIND listings, MKCOL for parent
// collections, PUT, GET, DELETE and the layout marker, over one HttpClient
// with Basic authentication.
//
// Threading: upload, openDownload, remove and isTransientError may run on
// several transfer threads at once (the known-collection set is guarded, the
// HTTP client is thread-safe); list and ensureLayoutVersion run on the run's
// own thread. close() may be called from any thread and aborts transfers
// under way.

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "engine/src/provider/remote_provider.h"
#include "providers/common/aside_write.h"
#include "providers/common/layout.h"
#include "providers/http/http_client.h"
#include "providers/webdav/src/lock_discovery.h"
#include "providers/webdav/src/multistatus.h"
#include "providers/webdav/src/uri.h"

namespace tw::providers {

struct WebDavConfig {
  webdav::BaseUrl baseUrl;
  std::string username;
  std::string password;
  std::string prefix;  // normalised
  // The device's wall clock in ms since the epoch (the system clock when
  // empty). Only ever compared with itself: a server time is carried over
  // as an offset, so a device whose clock runs hours off sweeps the same.
  std::function<int64_t()> clockMs;
  // Names this device in the owner text of its locks (the machine's id and
  // the user's when empty), so that a later run of this device tells a lock
  // its killed predecessor left from another writer's. No ":" in it.
  std::string lockDevice;
  // A folder of this device where the token of each lock held is noted
  // until it is released (none when empty): a server that describes no
  // locks (rclone) gives a later run no other way to release a lock a
  // killed run left.
  std::filesystem::path lockJournal;
  // How long a lock of a file, or of a folder taken to clear it, lasts on
  // the server: long enough for the few requests made under it, and a lock
  // that a write ended while it was being answered (no journal knows its
  // token) holds up other writers no longer than this. Where the server
  // describes no locks, each attempt of a write that meets one waits a
  // little for it to go, so that the engine's attempts together outlast it.
  std::chrono::seconds lockTime{10};

  // Parses the base URL (ArgumentError when it is not an http or https URL)
  // and normalises the prefix.
  static WebDavConfig make(std::string_view baseUrl, std::string username, std::string password,
                           std::string_view prefix);
  static std::string normalizePrefix(std::string_view prefix) { return providers::normalizePrefix(prefix); }
};

// A request whose HTTP status the provider does not accept.
// Text: "WebDAV <method> failed with <statusCode> for <path>", "<root>" for
// an empty path.
class WebDavException : public tw::Error {
 public:
  WebDavException(std::string method, int statusCode, std::string path);
  const std::string& method() const noexcept { return method_; }
  int statusCode() const noexcept { return statusCode_; }
  const std::string& path() const noexcept { return path_; }

 private:
  std::string method_;
  int statusCode_;
  std::string path_;
};

class WebDavProvider : public engine::RemoteProvider {
 public:
  explicit WebDavProvider(WebDavConfig config, HttpClientOptions httpOptions = {});
  ~WebDavProvider() override;

  // Makes the remote folder's own collections when they are missing (top
  // down, those of the base URL excepted), then the layout folder, then
  // writes the marker.
  void ensureLayoutVersion(int version, std::stop_token stop) override;
  // Breadth-first walk from the remote root; a missing root lists as empty.
  // A folder below it that a listing showed must be readable: one that
  // answers 404 is asked again once, and then its parent, and the listing
  // fails with a StateError naming it unless the parent no longer holds it
  // (another device removed it during the walk). Any other status but 207
  // fails the listing with WebDavException. The layout folder is not
  // walked into: its contents are the provider's own and no run lists them.
  // Throws StateError (the engine's unsafe-listing text) for an href whose
  // name holds "/", "\" or NUL once decoded, which no relative path could
  // name faithfully. An unreadable size or time leaves that value out of
  // its entry.
  void list(const engine::EntryVisitor& onEntry, std::stop_token stop) override;
  std::vector<std::string> presentAfterAll(const std::vector<std::string>& paths, std::stop_token stop) override;
  engine::ProviderCapabilities capabilities() const override { return kFolderStoreCapabilities; }
  // While the answered batch lives, an upload whose PUT answer carries no
  // ETag (Apache's does not) answers an empty ref instead of asking for the
  // file's revision with a PROPFIND of its own: the batch asks once per
  // folder, with a PROPFIND of depth 1, for all of them. A name that must be
  // checked after its upload (see upload) is still asked for at once.
  // Also removes the temporary upload files the last listing met that were
  // last written at least kStaleTemporaryAge ago (earlier runs left them
  // behind: a kill, a cut connection, a clean-up that failed), and those of
  // this machine's writes that are over, however young; best effort.
  std::unique_ptr<engine::ProviderBatch> beginBatch(int workers) override;
  // Replaces a listed file below kPutUnderLockBelow on Apache by one PUT
  // under its lock (see putsUnderLock). Otherwise it
  // replaces an existing file (the listed one, or any with
  // WriteBase::anything) by writing "<name>.<token>.tarnwicker-tmp" beside
  // it, checking (for a listed one) with a PROPFIND of depth 0 that the
  // server still holds the listed version, and moving the temporary file
  // over the target: many servers write a PUT body straight into its
  // target, so a failed or cut-short body must never reach it. A new file
  // below kWholeBodyBelow bytes goes in one PUT whose body was read whole
  // first, with "If-None-Match: *" (a 412 is believed only once a PROPFIND
  // shows a file there: some servers ignore the header, none may make it
  // fail every write); a larger one goes through a temporary name and a
  // MOVE with "Overwrite: F". A temporary file is removed after a failure,
  // or reported by leftovers() when that fails too. The file is opened
  // before any request goes out. With base.checkCase the name is asked for
  // first: CaseClashError when the server answers with a file of another
  // name, RemoteChangedError when it holds this very name.
  // Makes the parent collections first; a file standing where one must go
  // fails the upload with a StateError saying so. An empty collection (no
  // file at any depth) standing at the path itself is removed and the PUT
  // sent again; one that holds files fails the upload with a StateError
  // saying so. The stored resource must be described under the path that
  // was sent (checked when the server's answer left the name open to
  // doubt), otherwise StateError: the server stored it under another name.
  // It counts as stored only at the length sent (UploadNotStoredError, or
  // the batch's learn() reports it stored otherwise); a temporary file
  // replaces a listed version only once it holds that length, or a tag that
  // is the MD5 of the body.
  using engine::RemoteProvider::remove;
  using engine::RemoteProvider::upload;
  engine::RemoteEntry upload(engine::HashingFileSource& source, const engine::WriteBase& base,
                             std::stop_token stop) override;
  using engine::RemoteProvider::openDownload;
  void openDownload(const std::string& relPath, const engine::ChunkSink& onChunk, std::stop_token stop) override;
  // The listed version only: a 200 answer whose ETag (where the listing
  // named one) or Content-Length shows another version fails with
  // TransferMismatchError before any byte is handed on; a body without a
  // length (chunked, or a login page) is held to the listed size as it
  // arrives and fails the same way the moment it runs past it or ends short.
  void openDownload(const engine::RemoteEntry& listed, const engine::ChunkSink& onChunk, std::stop_token stop) override;
  // Unless base allows anything, asks for the file first (PROPFIND of depth
  // 0) and deletes it only when it is the listed version. Here and in
  // upload, a name another writer holds locked (423 on any step) fails with
  // RemoteLockedError, transient.
  void remove(const std::string& relPath, const engine::WriteBase& base, std::stop_token stop) override;
  // Temporary files of this provider's uploads it could not remove.
  std::vector<std::string> leftovers() const override;
  void setDeviceName(const std::string& name) override { asideConflicts_.setDeviceName(name); }
  std::vector<engine::ProviderConflictCopy> conflictCopies() const override { return asideConflicts_.copies(); }
  // Deletes the recorded names that are temporary files of this provider's
  // making (ending in ".tarnwicker-tmp"); other names are left alone.
  std::vector<std::string> removeLeftovers(const std::vector<std::string>& recorded, std::stop_token stop) override;
  bool isTransientError(const std::exception_ptr& error) const override;
  // The HTTP client's: once a request stalled, every later one fails at once.
  std::exception_ptr stallFailure() const override { return client_.stallFailure(); }

  // A PROPFIND of depth 0 on the base URL itself. Throws StateError
  // "WebDAV rejected these credentials" for 401 or 403, and
  // "No WebDAV collection at <uri> (server answered <status>)" for any
  // other status but 207; transport failures pass on.
  void testConnection(std::stop_token stop = {});

  // Closes the HTTP client at once.
  void close();

  // The requests this provider's writes and listings sent so far (resends
  // and a write's read-back of its version included, downloads not): what a
  // write costs, for benches and tests.
  uint64_t requestsSent() const { return requestsSent_.load(); }

  // Called on the writing thread once a replacement or deletion has checked
  // the listed version and is about to act on it (under the lock where the
  // server offers locks), or an empty folder in the way of a new file has
  // been walked and is about to go: the one moment another writer could
  // still step in. For tests that let another device write then.
  void setBeforeActHook(std::function<void(const std::string& relPath)> hook) { beforeAct_ = std::move(hook); }

  // A new file smaller than this goes in one PUT, its body read whole first.
  static constexpr int64_t kWholeBodyBelow = 1 << 20;
  // A replacement smaller than this goes in one PUT under the lock where
  // the server's PUT is atomic. The PUT is given up before the lock runs
  // out (another writer could step in after it and be written over); a
  // link too slow for that sends replacements through a temporary file.
  static constexpr int64_t kPutUnderLockBelow = 256 << 10;
  // A temporary upload file last written this long ago is no upload under
  // way (say of another device syncing the same folder) but one left behind.
  static constexpr std::chrono::hours kStaleTemporaryAge{1};

  // The request URI of a relative path: base path, prefix (unless
  // withPrefix is false) and path, each segment percent-encoded. A file's
  // URI never ends in "/"; a collection's (asCollection) always does, as
  // servers such as nginx accept MKCOL and DELETE of a collection only there.
  std::string uriFor(std::string_view relPath, bool withPrefix = true, bool asCollection = false) const;

 private:
  using RequestBuilder = std::function<HttpRequest()>;

  std::vector<HttpHeader> authHeaders() const;
  // Sends with one resend after a transport failure: for the requests that
  // do the same when they arrive twice (reads, unconditional PUT and DELETE,
  // MKCOL, UNLOCK).
  HttpResponse send(const RequestBuilder& build, std::stop_token stop);
  // Sends a step that a second arrival would undo or refuse (a MOVE, a LOCK,
  // a conditional PUT, a DELETE under a lock) once. None when its outcome is
  // unknown: the answer was lost to a transport failure, so the step may or
  // may not have taken effect, and the caller looks at the server before it
  // decides. A stop, a closed client or a stalled one throws as send does.
  // On a connection of its own unless the caller settles a second arrival
  // that curl makes by itself on a kept connection (see HttpRequest).
  std::optional<HttpResponse> sendOnce(const HttpRequest& request, std::stop_token stop,
                                       bool freshConnection = true);
  engine::RemoteEntry uploadFile(engine::HashingFileSource& source, const engine::WriteBase& base,
                                 std::stop_token stop);
  void removeFile(const std::string& relPath, const engine::WriteBase& base, std::stop_token stop);
  enum class Standing { nothing, collection, file };

  HttpResponse propfind(std::string_view relPath, const char* depth, std::stop_token stop, bool withPrefix = true,
                        bool asCollection = false);
  // A PROPFIND whose multistatus answer (status 207) is read as it arrives;
  // for any other status the body is dropped and `resources` stays empty.
  // A deque: a folder of many files never needs its list copied to grow.
  struct Described {
    int status = 0;
    std::deque<webdav::Resource> resources;
  };
  Described describe(std::string_view relPath, const char* depth, std::stop_token stop, bool withPrefix = true,
                     bool asCollection = false);
  HttpRequest putRequest(std::string_view relPath, BodySource body, int64_t length, bool onlyIfNone) const;
  // An unconditional PUT, resent once after a transport failure.
  HttpResponse put(std::string_view relPath, BodySource body, int64_t length, std::stop_token stop);
  std::optional<engine::RemoteEntry> holdsSent(const std::string& relPath, std::string_view bytes,
                                               std::stop_token stop);
  // Writes a new temporary file for the path, under a name no other upload
  // uses (a fresh token, created only where nothing stands); answers it,
  // and the ETag of the answer in `etag`.
  std::string putTemporary(const std::string& relPath, const BodySource& body, int64_t length, std::stop_token stop,
                           std::optional<std::string>& etag);
  HttpResponse move(const std::string& fromRelPath, const std::string& toRelPath, bool overwrite,
                    std::stop_token stop);
  // The file at the path as the server describes it now (PROPFIND of depth
  // 0); none for 404. A collection answers isCollection.
  struct Found {
    bool isCollection = false;
    std::string describedPath;  // the relative path of its href, empty when outside
    bool hasLength = false;     // the answer named its length
    engine::RemoteEntry entry;
  };
  std::optional<Found> fileAt(const std::string& relPath, std::stop_token stop);
  // RemoteChangedError unless the server still holds the listed version.
  void requireListed(const engine::WriteBase& base, const std::string& relPath, std::stop_token stop);
  void checkCase(const std::string& relPath, std::stop_token stop);
  engine::RemoteEntry putWhole(engine::HashingFileSource& source, const engine::WriteBase& base,
                               std::stop_token stop);
  engine::RemoteEntry putThroughTemporary(engine::HashingFileSource& source, const engine::WriteBase& base,
                                          std::stop_token stop);
  // `names`: the MD5 of what was sent, or the tag the server gave the
  // temporary file moved to the path; a listed ETag equal to it names the
  // version as this upload's. `contentMd5`: the MD5 of the bytes sent, for
  // the batch to tell by content a version nothing names.
  engine::RemoteEntry storedEntry(const std::string& relPath, int64_t length, const HttpResponse& response,
                                  std::chrono::steady_clock::time_point sentAt, bool etagNamesIt,
                                  const std::optional<std::string>& names,
                                  const std::optional<std::string>& contentMd5, std::stop_token stop);
  void forgetTemporary(const std::string& temp);
  // Deletes a temporary file; when that fails it is kept for leftovers().
  // `mayComeBack`: a DELETE that finds none keeps it there too: its PUT got
  // no answer, so the server may still be taking it and write the file
  // afterwards, or the folder it is in was moved aside meanwhile and may
  // come back with it.
  void removeTemporary(const std::string& temp, bool mayComeBack = false);
  // False when nothing stood there (404).
  bool deleteFile(const std::string& relPath, std::stop_token stop);
  int mkcol(std::string_view relPath, bool withPrefix, std::stop_token stop);
  Standing standingAt(std::string_view relPath, bool withPrefix, std::stop_token stop);
  void makeCollection(const std::string& relPath, bool mayMakeRoot, std::stop_token stop);
  void makeRoot(std::stop_token stop);
  void ensureCollections(std::string_view relPath, std::stop_token stop);
  bool clearEmptyFolderAt(const std::string& relPath, std::stop_token stop);
  // Whether a file stands anywhere below the folder. With `guardToken` (a
  // lock of the whole folder the server describes on it), a folder below
  // that does not show that lock fails as changed on the server.
  bool holdsFiles(const std::string& relPath, std::stop_token stop, const std::string& guardToken = {});
  void deleteCollection(const std::string& relPath, const std::vector<HttpHeader>& headers, std::stop_token stop);
  std::optional<std::string> relPathOf(std::string_view href) const;
  // One folder's listing (depth 1) for the walk, with the rule for a
  // listed folder that answers 404 (see list).
  Described listFolder(const std::string& folder, std::stop_token stop);
  bool parentHolds(const std::string& folder, std::stop_token stop);

  // Writes that act on the listed version only (webdav_write.cpp). Where the
  // server offers class-2 locks the target is locked, checked and written
  // with the lock's token, so another writer meets 423 Locked meanwhile.
  bool offersLocks(std::stop_token stop);
  // Whether a PUT with "If-None-Match: *" onto an existing name is refused,
  // tried once on a scratch name of our own beside `relPath` (rclone and
  // nginx ignore it). A scratch write that fails answers false, untold.
  bool honoursIfNoneMatch(const std::string& relPath, std::stop_token stop);
  // Without locks: whether a MOVE with "Overwrite: F" onto an existing name
  // is refused, tried once on scratch names of our own beside `relPath`
  // (nginx refuses). A scratch write that fails answers false, untold.
  bool refusesMoveOntoExisting(const std::string& relPath, std::stop_token stop);
  // The status of a small PUT onto a scratch name of the server checks,
  // with "If-None-Match: *" where onlyIfNone.
  int putScratch(const std::string& name, bool onlyIfNone, std::stop_token stop);
  // Removes a probe's scratch file; a name another writer's lock of the
  // whole folder holds is tried again for a moment, since that writer may
  // be clearing the folder and fail on the scratch file alone.
  void deleteScratch(const std::string& name);
  struct AsideCalls;
  AsideContext asideContext(std::stop_token stop);
  // The aside step (providers/common/aside_write.h) over MOVE with
  // "Overwrite: F", PROPFIND and DELETE. Answers the last MOVE's answer.
  HttpResponse replaceAside(const std::string& temp, const engine::WriteBase& base, std::stop_token stop);
  void removeAside(const std::string& relPath, const engine::WriteBase& base, std::stop_token stop);
  void recoverStaleAsides();
  struct Lock {
    static Lock of(std::string uri, std::string token = {}) {
      Lock lock;
      lock.uri = std::move(uri);
      lock.token = std::move(token);
      return lock;
    }
    std::string uri;
    std::string token;        // as the Lock-Token header gave it, with its "<>"
    bool madeTarget = false;  // the LOCK made an empty file at a missing name (rclone)
    std::filesystem::path noted;  // its entry in the lock journal, if any
    std::string nonce;            // of its owner text, live in this process until it is released
    // The LOCK was sent then: the server's lock lasts at least lockTime from here.
    std::chrono::steady_clock::time_point askedAt{};
    // Taken on the listed version's ETag by a server that honours that
    // condition: the version under the lock is the listed one.
    bool versionChecked = false;
  };
  // Notes a lock taken in the journal. settleJournal releases the locks the
  // journal holds of processes now gone (those of onlyUri, or all) and
  // removes an empty file such a lock made (waiting out a lock no token
  // names where mayWait, as at a run's start); true when it released one.
  void noteLock(Lock& lock, const std::string& relPath);
  bool settleJournal(const std::string& onlyUri = {}, bool mayWait = false);
  // The entry of a LOCK about to be sent (no token yet); AskedEntry removes
  // it with the attempt unless the attempt keeps it.
  std::filesystem::path noteAsking(const std::string& uri, const std::string& relPath, const std::string& nonce);
  class ScratchFiles;
  class AskedEntry {
   public:
    explicit AskedEntry(std::filesystem::path path) : path_(std::move(path)) {}
    ~AskedEntry();
    AskedEntry(const AskedEntry&) = delete;
    AskedEntry& operator=(const AskedEntry&) = delete;
    void keep() { path_.clear(); }

   private:
    std::filesystem::path path_;
  };
  std::filesystem::path writeJournalEntry(const std::string& uri, const std::string& nonce, const std::string& token,
                                          const std::string& mark, const std::string& relPath);
  bool settleAskedLock(const std::string& relPath, std::optional<int64_t> askedMs, bool mayWait);
  // A lock the server let go of by itself (Apache's, with a DELETE under
  // it): its journal entry and its owner's nonce go.
  void forgetLock(const Lock& lock);
  // Locks the path (exclusive; depth 0, or infinity for a collection). With
  // a listed base whose ref is an ETag the LOCK is sent on that condition,
  // so a server that honours it (Apache) locks no name whose file changed
  // or went, and leaves no lock-null resource: RemoteChangedError, or none
  // for a removal whose file is gone. A lock this device's killed run left
  // is released and the LOCK sent again; another writer's lock that runs
  // out within a moment is waited out; any other fails with
  // RemoteLockedError (transient). A LOCK whose answer was lost finds its
  // lock by its owner text. Answers none only for a removal whose file is
  // gone.
  enum class LockFor { replacement, removal, folderRemoval };
  std::optional<Lock> lockTarget(const std::string& relPath, const engine::WriteBase& base, LockFor purpose,
                                 std::stop_token stop);
  std::optional<HttpResponse> sendLock(const std::string& uri, const std::string& owner,
                                       const std::optional<std::string>& condition, bool collection,
                                       std::stop_token stop);
  // The locks the server describes on the URI (PROPFIND lockdiscovery).
  std::vector<webdav::ActiveLock> locksOn(const std::string& relPath, bool collection, std::stop_token stop);
  // Whether the server describes the lock of `token` ("<...>") on the folder.
  bool describesLock(const std::string& relPath, const std::string& token, std::stop_token stop);
  // After a 423: releases a lock of this device whose process is gone, and
  // waits until another writer's goes where it ends within a moment or is
  // another device's, which lasts at most lockTime (true: lock again);
  // false when another writer holds the name for longer.
  // `described` (where given) tells whether the server described any lock
  // on the path.
  bool clearedStaleLock(const std::string& relPath, bool collection, std::stop_token stop,
                        bool* described = nullptr);
  // The same for each member a 207 answer to a folder's LOCK names locked;
  // true only when every one was cleared.
  bool clearedStaleMemberLocks(std::string_view multistatus, std::stop_token stop);
  // True when the server answered (the lock is gone, or was never there).
  bool unlock(const Lock& lock);
  // The moment by which a request under the lock must have ended: the
  // lock's own end, less a margin for the server to finish it.
  std::chrono::steady_clock::time_point actBy(const Lock& lock) const;
  // The lock made to last lockTime again from now; RemoteChangedError when
  // the server no longer holds it (it ran out: another writer may have
  // written since).
  void refreshLock(Lock& lock, std::stop_token stop);
  // A fresh owner text; its nonce counts as live in this process (a lock of
  // this device and process under another nonce was left by a write that
  // ended without its UNLOCK) until the lock taken under it is released.
  std::string newLockOwner(std::string& nonce);
  // The lock of relPath, held until the end of the scope (see lockTarget); a
  // LOCK answered without a token fails (a lock we cannot name protects
  // nothing). `held` is false only for a removal whose file is gone.
  struct HeldLock {
    HeldLock(WebDavProvider& provider, const std::string& relPath, const engine::WriteBase& base, LockFor purpose,
             std::stop_token stop);
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    WebDavProvider& self;
    bool held = false;
    Lock lock;
  };
  // Whether a write under a lock is honoured (lighttpd refuses a MOVE onto
  // a locked target whatever the If: header says; a filtering proxy refuses
  // LOCK itself), tried once on scratch names of our own beside `relPath`.
  // Where it is not, writes take the way a server without locks takes.
  bool writesUnderLock(const std::string& relPath, std::stop_token stop);
  // A listed file replaced by a PUT of its own under the lock, where the
  // server writes a PUT's body aside and renames it into place only once
  // it is whole (Apache's mod_dav_fs, which says so in its DAV header): a
  // cut body leaves the listed version, so no temporary file is needed.
  // The lock's timeout bounds the body that may go this way.
  bool putsUnderLock(const engine::HashingFileSource& source, const engine::WriteBase& base, std::stop_token stop);
  engine::RemoteEntry putUnderLock(engine::HashingFileSource& source, const engine::WriteBase& base,
                                   std::stop_token stop);
  // What a LOCK that made an empty file at the name leaves: that file
  // removed under the lock, and the write refused as changed on the server.
  [[noreturn]] void undoMadeTarget(const std::string& relPath, const Lock& lock);
  void requireListedUnderLock(const std::string& relPath, const engine::WriteBase& base, const Lock& lock,
                              std::stop_token stop);
  // The step that moves a temporary file onto its target, looked at where
  // its answer was lost: the temporary file gone means it moved.
  HttpResponse moveChecked(const std::string& temp, const std::string& relPath, bool overwrite,
                           const std::vector<HttpHeader>& headers, std::stop_token stop);
  std::vector<HttpHeader> withLock(const Lock& lock) const;
  std::optional<Found> describedUnderLock(const std::string& relPath, std::stop_token stop);
  // `contentTag`: the temporary's ETag where it is the MD5 of what was
  // sent (rclone's), which names the stored version by its content;
  // `tempEtag`: the ETag the temporary's listing gave, which its MOVE keeps
  // (Apache, nginx: a rename keeps the size and time they are made of).
  engine::RemoteEntry replaceUnderLock(const std::string& relPath, const std::string& temp,
                                       const engine::WriteBase& base, int64_t length,
                                       const std::optional<std::string>& contentTag,
                                       const std::optional<std::string>& tempEtag, std::stop_token stop);
  // The temporary file holds all that was sent; its ETag where its listing
  // named one (none where it gave only a size and time).
  std::optional<std::string> requireWholeTemporary(const std::string& temp, int64_t length, std::stop_token stop);
  // Whether the listed version holds exactly the bytes whose MD5 is given,
  // read once (a GET held to the listed version); none where it could not be
  // read.
  std::optional<bool> holdsContent(const engine::RemoteEntry& listed, const std::string& md5, std::stop_token stop);
  void removeUnderLock(const std::string& relPath, const engine::WriteBase& base, std::stop_token stop);
  void beforeAct(const std::string& relPath) const {
    if (beforeAct_) beforeAct_(relPath);
  }
  // The server's clock, learned from the Date of its answers.
  int64_t deviceNowMs() const;
  void noteServerDate(const HttpResponseHead& response);
  std::optional<int64_t> serverNowMs() const;
  void sweepStaleTemporaries();
  void settleFolderAsides();
  // Moves a folder moved aside back to origin or, where a file took that
  // name meanwhile, to the first free conflict name beside it. Answers
  // false where it stays aside (moved by nobody, or no free name).
  bool returnFolderAside(const std::string& aside, const std::string& origin, std::stop_token stop);
  // For a listed file a removal found missing: true where it is only away
  // for a moment, a folder above it moved aside by another device clearing
  // that folder for a file, which puts it back once it finds files in it
  // (or where the file stands again already); false where it is gone.
  bool awayForAMoment(const std::string& relPath, std::stop_token stop);

  class Batch;
  struct BatchUploads;
  std::shared_ptr<BatchUploads> liveBatch() const;
  std::vector<engine::ProviderBatch::Learned> learnStored(BatchUploads& uploads,
                                                          const std::vector<std::string>& relPaths,
                                                          std::stop_token stop);

  WebDavConfig config_;
  std::vector<std::string> baseSegments_;
  std::vector<std::string> rootSegments_;
  std::string authorization_;
  HttpClient client_;
  KnownFolders knownCollections_;
  std::atomic<bool> rootKnown_{false};  // the remote folder is known to exist
  std::mutex mkcolMutex_;  // serialises collection creation
  mutable std::mutex batchMutex_;
  std::weak_ptr<BatchUploads> batch_;  // the live batch's uploads, if one lives
  mutable std::mutex leftoversMutex_;
  std::vector<std::string> leftovers_;   // temporary files this provider could not remove
  // The temporary files the last listing met, with their modification
  // times (the server's); judged by the server's clock before removal.
  struct SeenTemporary {
    std::string relPath;
    int64_t modifiedMs = 0;
  };
  std::vector<SeenTemporary> staleTemps_;
  std::vector<std::string> asides_;        // aside copies the last listing met (guarded by leftoversMutex_)
  std::vector<std::string> folderAsides_;  // folders moved aside the last listing met (guarded by leftoversMutex_)
  AsideConflicts asideConflicts_;
  std::mutex locksMutex_;
  std::optional<bool> offersLocks_;         // learned once from OPTIONS (guarded by locksMutex_)
  std::optional<bool> writesUnderLock_;     // learned once (guarded by locksMutex_)
  bool deleteDropsLock_ = false;            // learned with it (guarded by locksMutex_)
  bool lockConditionHonoured_ = false;      // learned with it (guarded by locksMutex_)
  bool putsAtomically_ = false;             // learned with offersLocks_ (guarded by locksMutex_)
  std::string lockDevice_;
  std::optional<bool> honoursIfNoneMatch_;  // learned once (guarded by locksMutex_)
  std::optional<bool> refusesMoveOntoExisting_;  // learned once (guarded by locksMutex_)
  mutable std::mutex clockMutex_;
  std::optional<int64_t> serverOffsetMs_;  // server's Date minus the device's clock when it came
  std::function<void(const std::string&)> beforeAct_;
  std::atomic<uint64_t> requestsSent_{0};
};

// The exact PROPFIND body the provider sends.
extern const std::string_view kPropfindBody;

}  // namespace tw::providers
