#include "providers/sftp/sftp_provider.h"

#include <deque>
#include <limits>
#include <unordered_map>
#include <vector>

#include "core/digest.h"
#include "core/errors.h"
#include "engine/src/util/paths.h"
#include "providers/common/layout.h"
#include "providers/sftp/sftp_channel.h"
#include "providers/sftp/sftp_client.h"
#include "providers/sftp/sftp_errors.h"

namespace tw::providers {

namespace {

std::optional<std::string> noneIfEmpty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Closes a handle on the way out of a failed operation; the operation's own
// failure is what the caller hears about.
void closeQuietly(SftpClient& client, const std::string& handle) {
  try {
    client.close(handle);
  } catch (...) {
  }
}

void removeQuietly(SftpClient& client, const std::string& path) {
  try {
    client.remove(path);
  } catch (...) {
  }
}

// The longest name most servers' file systems take, in bytes.
constexpr std::size_t kNameMax = 255;

// Where an upload is written until it is whole: beside its target, under a
// name with the suffix every run ignores. A name that would grow too long
// becomes a short one derived from it.
std::string temporaryRelPath(const std::string& relPath) {
  const auto slash = relPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : relPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? relPath : relPath.substr(slash + 1);
  const std::string_view suffix = engine::IgnoreRules::kTempSuffix;
  std::string temp = name + std::string(suffix);
  if (temp.size() > kNameMax) temp = ".tw-" + md5Hex(name).substr(0, 16) + std::string(suffix);
  return folder + temp;
}

// A size beyond the signed range is no real file's: it is read as absent.
std::optional<int64_t> sizeOf(const sftp::Attributes& attrs) {
  if (!attrs.size || *attrs.size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(*attrs.size);
}

}  // namespace

struct SftpProvider::Connection {
  explicit Connection(SshLogin login) : channel(std::move(login)), client(channel) {}
  SftpChannel channel;
  SftpClient client;
};

// ---- SftpConfig ----

std::string SftpConfig::normalizePrefix(std::string_view prefix) {
  return providers::normalizePrefix(prefix);
}

std::string SftpConfig::normalizePath(std::string_view path) {
  return "/" + providers::normalizePrefix(path);
}

SftpConfig SftpConfig::make(std::string host, int port, std::string username, std::optional<std::string> password,
                            std::optional<std::string> privateKey, std::optional<std::string> privateKeyPassphrase,
                            std::string_view basePath, std::string_view prefix) {
  SftpConfig c;
  c.host = std::move(host);
  c.port = port;
  c.username = std::move(username);
  c.password = noneIfEmpty(std::move(password));
  c.privateKey = noneIfEmpty(std::move(privateKey));
  c.privateKeyPassphrase = noneIfEmpty(std::move(privateKeyPassphrase));
  if (!c.password && !c.privateKey) throw ArgumentError("SFTP needs either a password or a private key");
  c.basePath = normalizePath(basePath);
  c.prefix = normalizePrefix(prefix);
  return c;
}

// ---- SftpProvider ----

SftpProvider::SftpProvider(SftpConfig config, std::filesystem::path knownHostsFile)
    : config_(std::move(config)), knownHostsFile_(std::move(knownHostsFile)) {
  providers::requirePlainPrefix(config_.prefix);
}

SftpProvider::~SftpProvider() {
  close();
}

std::string SftpProvider::root() const {
  return config_.prefix.empty() ? config_.basePath : join(config_.basePath, config_.prefix);
}

std::string SftpProvider::remotePath(const std::string& relPath) const {
  return relPath.empty() ? root() : join(root(), relPath);
}

std::shared_ptr<SftpProvider::Connection> SftpProvider::sftp() {
  std::lock_guard lock(connectMutex_);
  if (!connection_) {
    SshLogin login{config_.host,     config_.port,        config_.username,
                   config_.password, config_.privateKey,  config_.privateKeyPassphrase,
                   knownHostsFile_,  config_.stallTimeout};
    connection_ = std::make_shared<Connection>(std::move(login));
  }
  return connection_;
}

uint64_t SftpProvider::mkdirsSent() {
  std::lock_guard lock(connectMutex_);
  return connection_ ? connection_->client.mkdirsSent() : 0;
}

void SftpProvider::close() {
  std::shared_ptr<Connection> gone;
  {
    std::lock_guard lock(connectMutex_);
    gone.swap(connection_);
  }
  if (gone) gone->channel.close();
  std::lock_guard lock(directoriesMutex_);
  knownDirectories_.clear();
}

void SftpProvider::ensureAncestors(SftpClient& client, const std::string& relPath) {
  for (const auto& folder : parentFolders(relPath)) ensureDirectory(client, remotePath(folder));
}

void SftpProvider::ensureDirectory(SftpClient& client, const std::string& absPath) {
  {
    std::lock_guard lock(directoriesMutex_);
    if (knownDirectories_.count(absPath)) return;
  }
  std::string path;
  for (const auto& segment : splitSegments(absPath)) {
    path += "/" + segment;
    ReplyQueue q;
    {
      std::lock_guard lock(directoriesMutex_);
      if (!knownDirectories_.insert(path).second) continue;
      client.startMkdir(path, q);
    }
    try {
      SftpClient::finishMkdir(q);
    } catch (const SftpStatusError& e) {
      if (e.code() == kSftpFailure || e.code() == kSftpFileAlreadyExists) continue;
      std::lock_guard lock(directoriesMutex_);
      knownDirectories_.erase(path);
      throw;
    } catch (...) {
      std::lock_guard lock(directoriesMutex_);
      knownDirectories_.erase(path);
      throw;
    }
  }
}

void SftpProvider::forgetDirectory(const std::string& absPath) {
  std::lock_guard lock(directoriesMutex_);
  const std::string below = absPath + "/";
  for (auto it = knownDirectories_.lower_bound(absPath); it != knownDirectories_.end();) {
    if (*it != absPath && !it->starts_with(below)) break;
    it = knownDirectories_.erase(it);
  }
}

engine::RemoteEntry remoteEntryOf(const std::string& relPath, const sftp::Attributes& attrs) {
  engine::RemoteEntry e;
  e.relPath = relPath;
  const auto size = sizeOf(attrs);
  e.size = size.value_or(0);
  // Seconds in 32 bits: times 1000 stays far inside the signed range.
  if (attrs.mtime) e.modifiedMs = static_cast<int64_t>(*attrs.mtime) * 1000;
  e.ref = fallbackRef(size, attrs.mtime ? std::optional<int64_t>(*attrs.mtime) : std::nullopt);
  return e;
}

void SftpProvider::ensureLayoutVersion(int version, std::stop_token) {
  auto conn = sftp();
  auto& client = conn->client;
  const std::string marker(kLayoutMarkerPath);
  ensureAncestors(client, marker);
  const std::string handle =
      client.open(remotePath(marker), sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
  bool closed = false;
  try {
    struct Bytes : engine::ByteReader {
      std::string data;
      std::size_t pos = 0;
      std::size_t read(std::span<char> buffer) override {
        const auto n = std::min(buffer.size(), data.size() - pos);
        std::copy_n(data.data() + pos, n, buffer.data());
        pos += n;
        return n;
      }
    } content;
    content.data = std::to_string(version) + "\n";
    client.writeAllAndClose(handle, content, {}, closed);
  } catch (...) {
    if (!closed) closeQuietly(client, handle);
    throw;
  }
}

// The walk of the remote tree, breadth first as one folder after the other
// would go, with up to kInFlight folders being read at once: each folder's
// requests (OPENDIR, READDIRs, CLOSE) go one after the other, the folders'
// requests interleave on the channel. A folder read ahead of its turn keeps
// its files until the folders before it are through, so the caller sees the
// files, and the failure, of the one-at-a-time walk. The folder whose turn it
// is hands its files on as they come.
class SftpProvider::Listing {
 public:
  // Folders with a request outstanding, and folders opened but not through
  // their turn (which bounds the files held back).
  static constexpr std::size_t kInFlight = 32;
  static constexpr std::size_t kAhead = 64;

  Listing(SftpProvider& provider, SftpClient& client, const engine::EntryVisitor& onEntry, std::stop_token stop)
      : provider_(provider), client_(client), onEntry_(onEntry), stop_(std::move(stop)) {}
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  void run() {
    turns_.push_back(add(""));
    try {
      for (;;) {
        handOn();
        if (turns_.empty()) return;
        if (stop_.stop_requested()) throw stopped();
        openMore();
        take(queue_.next());
      }
    } catch (...) {
      drain();
      throw;
    }
  }

 private:
  enum class Step { waiting, opening, reading, closing, done };
  struct Folder {
    std::string rel;
    Step step = Step::waiting;
    std::string handle;  // while open
    bool busy = false;   // a request of it is outstanding
    std::vector<engine::RemoteEntry> files;
    std::vector<uint64_t> folders;  // subfolders met so far, in order
    std::size_t foldersQueued = 0;  // of those, recorded as known
    std::exception_ptr error;       // what ended it, thrown in its turn
  };

  StateError stopped() const { return StateError("listing of " + provider_.root() + " was cancelled"); }

  uint64_t add(std::string rel) {
    const uint64_t id = nextId_++;
    folders_[id].rel = std::move(rel);
    waiting_.push_back(id);
    return id;
  }

  void send(uint64_t id, Folder& f) {
    f.busy = true;
    ++busy_;
    switch (f.step) {
      case Step::opening:
        client_.sendOpendir(provider_.remotePath(f.rel), queue_, id);
        break;
      case Step::reading:
        client_.sendReaddir(f.handle, queue_, id);
        break;
      case Step::closing:
        client_.sendClose(f.handle, queue_, id);
        break;
      case Step::waiting:
      case Step::done:
        break;
    }
  }

  void open(uint64_t id, Folder& f) {
    f.step = Step::opening;
    ++opened_;
    send(id, f);
  }

  // The folder whose turn it is always goes out; others while there is room
  // and no folder has failed (the walk ends at the first failure in turn
  // order, so reading on would be wasted).
  void openMore() {
    const uint64_t head = turns_.front();
    Folder& first = folders_.at(head);
    if (first.step == Step::waiting) open(head, first);
    while (!failed_ && busy_ < kInFlight && opened_ < kAhead && !waiting_.empty()) {
      const uint64_t id = waiting_.front();
      waiting_.pop_front();
      Folder& f = folders_.at(id);
      if (f.step == Step::waiting) open(id, f);
    }
  }

  // Passes on what the folders in turn have, and moves past each folder that
  // is through; a failed folder's error ends the walk in its turn.
  void handOn() {
    while (!turns_.empty()) {
      const uint64_t id = turns_.front();
      Folder& f = folders_.at(id);
      for (auto& entry : f.files) {
        onEntry_(std::move(entry));
        if (stop_.stop_requested()) throw stopped();
      }
      f.files.clear();
      for (; f.foldersQueued < f.folders.size(); ++f.foldersQueued) {
        std::lock_guard lock(provider_.directoriesMutex_);
        provider_.knownDirectories_.insert(provider_.remotePath(folders_.at(f.folders[f.foldersQueued]).rel));
      }
      if (f.step != Step::done) return;
      for (const uint64_t sub : f.folders) turns_.push_back(sub);
      const std::exception_ptr error = f.error;
      folders_.erase(id);
      turns_.pop_front();
      --opened_;
      if (error) std::rethrow_exception(error);
    }
  }

  void take(ReplyQueue::Completion c) {
    Folder& f = folders_.at(c.tag);
    f.busy = false;
    --busy_;
    if (f.error) {  // the quiet close after a failure
      f.step = Step::done;
      return;
    }
    try {
      if (c.error) std::rethrow_exception(c.error);
      switch (f.step) {
        case Step::opening:
          try {
            f.handle = SftpClient::handleOf(c.reply);
          } catch (const SftpStatusError& e) {
            // Gone since its parent was read: nothing to list there.
            if (e.code() != kSftpNoSuchFile) throw;
            f.step = Step::done;
            return;
          }
          f.step = Step::reading;
          break;
        case Step::reading: {
          std::optional<std::vector<SftpClient::DirEntry>> batch;
          try {
            batch = SftpClient::namesOf(c.reply);
          } catch (const SftpStatusError& e) {
            if (e.code() != kSftpNoSuchFile) throw;
          }
          if (batch)
            sort(f, *batch);
          else
            f.step = Step::closing;
          break;
        }
        case Step::closing:
          f.handle.clear();
          SftpClient::expectOk(c.reply);
          f.step = Step::done;
          return;
        case Step::waiting:
        case Step::done:
          return;
      }
    } catch (...) {
      fail(c.tag, f, std::current_exception());
      return;
    }
    send(c.tag, f);
  }

  void sort(Folder& f, const std::vector<SftpClient::DirEntry>& batch) {
    for (const auto& d : batch) {
      if (d.name == "." || d.name == "..") continue;
      std::string rel = f.rel.empty() ? d.name : f.rel + "/" + d.name;
      if (isLayoutPath(rel)) continue;
      if (!d.attrs.permissions) continue;
      if (d.attrs.isDirectory())
        f.folders.push_back(add(std::move(rel)));
      else if (d.attrs.isRegularFile())
        f.files.push_back(remoteEntryOf(rel, d.attrs));
    }
  }

  // A folder that failed while open is closed quietly, as the walk of one
  // folder at a time does before it passes the failure on.
  void fail(uint64_t id, Folder& f, std::exception_ptr error) {
    f.error = std::move(error);
    failed_ = true;
    if (f.handle.empty()) {
      f.step = Step::done;
      return;
    }
    f.step = Step::closing;
    send(id, f);
  }

  // Waits out every request still outstanding and closes what they opened,
  // so nothing answers into the queue after the walk has ended.
  void drain() noexcept {
    try {
      failed_ = true;
      while (queue_.outstanding() > 0) {
        auto c = queue_.next();
        auto it = folders_.find(c.tag);
        if (it == folders_.end()) continue;
        Folder& f = it->second;
        f.busy = false;
        std::string handle;
        if (f.step == Step::opening && !c.error) {
          try {
            handle = SftpClient::handleOf(c.reply);
          } catch (...) {
          }
        } else if (f.step == Step::reading) {
          handle = f.handle;
        }
        f.step = Step::done;
        f.handle.clear();
        if (!handle.empty()) client_.sendClose(handle, queue_, c.tag);
      }
    } catch (...) {
      // Only the sending of a close can get here (memory); the answers still
      // due are waited for by the queue itself.
    }
  }

  SftpProvider& provider_;
  SftpClient& client_;
  const engine::EntryVisitor& onEntry_;
  std::stop_token stop_;
  std::unordered_map<uint64_t, Folder> folders_;
  std::deque<uint64_t> turns_;    // folders in walk order, from the current one on
  std::deque<uint64_t> waiting_;  // folders met and not yet opened, as met
  uint64_t nextId_ = 1;
  std::size_t busy_ = 0;
  std::size_t opened_ = 0;
  bool failed_ = false;
  // Every answer is taken before the walk returns or throws (drain()).
  ReplyQueue queue_;
};

void SftpProvider::list(const engine::EntryVisitor& onEntry, std::stop_token stop) {
  auto conn = sftp();
  Listing(*this, conn->client, onEntry, std::move(stop)).run();
}

engine::ProviderCapabilities SftpProvider::capabilities() const {
  return kFolderStoreCapabilities;
}

std::unique_ptr<engine::ProviderBatch> SftpProvider::beginBatch(int) {
  return nullptr;
}

engine::RemoteEntry SftpProvider::upload(engine::HashingFileSource& source, std::stop_token stop) {
  auto conn = sftp();
  auto& client = conn->client;
  const std::string& rel = source.relPath();
  ensureAncestors(client, rel);
  // The target keeps its old content until the new one is whole, so a run
  // ended in the middle leaves no file cut short under the real name.
  const std::string temp = remotePath(temporaryRelPath(rel));
  const std::string handle = openTemporary(client, rel, temp);
  bool closed = false;
  try {
    auto reader = source.openRead();
    if (!client.writeAllAndClose(handle, *reader, stop, closed))
      throw StateError("upload of " + rel + " was cancelled");
  } catch (...) {
    if (!closed) closeQuietly(client, handle);
    removeQuietly(client, temp);
    throw;
  }
  // Read by path once the file is closed and in place: a server that
  // finishes a file when it is closed (rclone does) reports its final size
  // and time only from then on, and those are what later listings show.
  // The stat goes out right behind the rename.
  SftpReply stated;
  try {
    stated = replaceWith(*conn, temp, rel);
  } catch (...) {
    removeQuietly(client, temp);
    throw;
  }
  return remoteEntryOf(rel, SftpClient::attrsOf(stated));
}

std::string SftpProvider::openTemporary(SftpClient& client, const std::string& relPath, const std::string& temp) {
  try {
    return client.open(temp, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
  } catch (const SftpStatusError& e) {
    if (e.code() != kSftpNoSuchFile && e.code() != kSftpFailure) throw;
    // mkdir's "exists" answer also comes for a file of the folder's name.
    for (const auto& folder : parentFolders(relPath)) {
      sftp::Attributes attrs;
      try {
        attrs = client.stat(remotePath(folder));
      } catch (const SftpStatusError&) {
        break;
      }
      if (attrs.isDirectory()) continue;
      forgetDirectory(remotePath(folder));
      throw StateError("A file stands where a folder must go: " + folder);
    }
    throw;
  }
}

SftpReply SftpProvider::replaceWith(Connection& conn, const std::string& temp, const std::string& relPath) {
  auto& client = conn.client;
  const std::string target = remotePath(relPath);
  // A folder the listing saw there goes first: a rename that fails over a
  // folder leaves rclone serve sftp with the file under both names.
  bool known;
  {
    std::lock_guard lock(directoriesMutex_);
    known = knownDirectories_.count(target) > 0;
  }
  if (known) clearEmptyFolderAt(client, relPath);
  if (config_.posixRename && conn.channel.offers(sftp::kPosixRenameExtension)) {
    try {
      return client.renameThenStat(temp, target, true);
    } catch (const SftpStatusError& e) {
      // A server may name the extension and still refuse it: the other way.
      if (e.code() != kSftpOpUnsupported) {
        if (!clearEmptyFolderAt(client, relPath)) throw;
        return client.renameThenStat(temp, target, true);
      }
    }
  }
  // Version 3's rename keeps an existing target, so the old file goes first;
  // for that moment the path is missing, never cut short.
  try {
    client.remove(target);
  } catch (const SftpStatusError& e) {
    if (e.code() != kSftpNoSuchFile && !clearEmptyFolderAt(client, relPath)) throw;
  }
  return client.renameThenStat(temp, target, false);
}

bool SftpProvider::clearEmptyFolderAt(SftpClient& client, const std::string& relPath) {
  const std::string target = remotePath(relPath);
  sftp::Attributes attrs;
  try {
    attrs = client.lstat(target);
  } catch (const SftpStatusError&) {
    return false;
  }
  if (!attrs.isDirectory()) return false;
  // A folder left behind by the removal of its last file gives way; one
  // that still holds files is the user's to sort out.
  try {
    client.rmdir(target);
  } catch (const SftpStatusError&) {
    throw StateError("A folder stands where the file must go and still holds files: " + relPath);
  }
  forgetDirectory(target);
  return true;
}

void SftpProvider::openDownload(const std::string& relPath, const engine::ChunkSink& onChunk, std::stop_token stop) {
  auto conn = sftp();
  auto& client = conn->client;
  const std::string handle = client.open(remotePath(relPath), sftp::kOpenRead);
  try {
    // A stopped read has handed on only part of the file; returning would
    // let the caller take that part for the whole file.
    if (!client.readAll(handle, onChunk, stop)) throw StateError("download of " + relPath + " was cancelled");
  } catch (...) {
    closeQuietly(client, handle);
    throw;
  }
  client.close(handle);
}

void SftpProvider::remove(const std::string& relPath, std::stop_token) {
  auto conn = sftp();
  try {
    conn->client.remove(remotePath(relPath));
  } catch (const SftpStatusError& e) {
    if (e.code() != kSftpNoSuchFile) throw;
  }
}

bool SftpProvider::isTransientError(const std::exception_ptr& error) const {
  if (!error) return false;
  if (isSocketOrTimeout(error)) return true;
  try {
    std::rethrow_exception(error);
  } catch (const SftpAbortError&) {
    return true;
  } catch (const SshError&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::exception_ptr SftpProvider::stallFailure() const {
  std::lock_guard lock(connectMutex_);
  return connection_ ? connection_->channel.stallFailure() : nullptr;
}

void SftpProvider::testConnection() {
  auto conn = sftp();
  const std::string& base = config_.basePath;
  sftp::Attributes attrs;
  try {
    attrs = conn->client.stat(base);
  } catch (const SftpStatusError& e) {
    throw StateError("Cannot open " + base + " on " + config_.host + ": " + e.serverMessage());
  }
  if (!attrs.isDirectory()) throw StateError(base + " is not a directory");
}

}  // namespace tw::providers
