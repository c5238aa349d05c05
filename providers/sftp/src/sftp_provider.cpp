#include "providers/sftp/sftp_provider.h"

#include <limits>
#include <vector>

#include "core/digest.h"
#include "core/errors.h"
#include "engine/src/util/paths.h"
#include "providers/common/aside_write.h"
#include "providers/common/layout.h"
#include "providers/common/this_process.h"
#include "providers/sftp/sftp_channel.h"
#include "providers/sftp/sftp_client.h"
#include "providers/sftp/sftp_errors.h"
#include "providers/sftp/src/sftp_connection.h"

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

// The longest name most servers' file systems take, in bytes.
constexpr std::size_t kNameMax = 255;

// Where an upload is written until it is whole: beside its target, under a
// name with the suffix every run ignores, a token private to this one
// transfer and the tag of this process (a later run of this machine knows a
// killed upload's file by it). A name that would grow too long becomes a
// short one derived from it.
std::string temporaryRelPath(const std::string& relPath, const std::string& token) {
  const auto slash = relPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : relPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? relPath : relPath.substr(slash + 1);
  const std::string tail = "." + token + "." + thisProcessTag() + std::string(engine::IgnoreRules::kTempSuffix);
  std::string temp = name + tail;
  if (temp.size() > kNameMax) temp = shortTemporaryStem(name) + tail;
  return folder + temp;
}

}  // namespace

std::string shortTemporaryStem(std::string_view name) {
  return ".tw-" + md5Hex(std::string(name)).substr(0, 16);
}

std::optional<std::string_view> temporaryStemOf(std::string_view entryName) {
  // '<stem>.<token>.<tag>' + the suffix.
  if (!entryName.ends_with(engine::IgnoreRules::kTempSuffix)) return std::nullopt;
  entryName.remove_suffix(engine::IgnoreRules::kTempSuffix.size());
  const auto tagDot = entryName.rfind('.');
  if (tagDot == std::string_view::npos || tagDot == 0) return std::nullopt;
  const auto tokenDot = entryName.rfind('.', tagDot - 1);
  if (tokenDot == std::string_view::npos || tokenDot == 0) return std::nullopt;
  return entryName.substr(0, tokenDot);
}

namespace {

// A token taken by chance gets another this often.
constexpr int kTemporaryAttempts = 4;

// A size beyond the signed range is no real file's: it is read as absent.
std::optional<int64_t> sizeOf(const sftp::Attributes& attrs) {
  if (!attrs.size || *attrs.size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(*attrs.size);
}

}  // namespace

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

SshLogin SftpProvider::login() const {
  return SshLogin{config_.host,     config_.port,        config_.username,
                  config_.password, config_.privateKey,  config_.privateKeyPassphrase,
                  knownHostsFile_,  config_.stallTimeout, config_.stallClock};
}

std::shared_ptr<SftpProvider::Connection> SftpProvider::sftp() {
  std::lock_guard lock(connectMutex_);
  if (!connection_) connection_ = std::make_shared<Connection>(login());
  return connection_;
}

uint64_t SftpProvider::mkdirsSent() {
  std::lock_guard lock(connectMutex_);
  return connection_ ? connection_->client.mkdirsSent() : 0;
}

uint64_t SftpProvider::metaRequestsSent() {
  std::lock_guard lock(connectMutex_);
  return connection_ ? connection_->channel.metaRequestsSent() : 0;
}

uint64_t SftpProvider::requestsSent(uint8_t type) {
  std::lock_guard lock(connectMutex_);
  return connection_ ? connection_->channel.requestsSent(type) : 0;
}

void SftpProvider::close() {
  std::shared_ptr<Connection> gone;
  {
    std::lock_guard lock(connectMutex_);
    gone.swap(connection_);
  }
  if (gone) gone->channel.close();
  std::shared_ptr<Connection> cleanup;
  {
    std::lock_guard lock(cleanupMutex_);
    cleanup.swap(cleanup_);
    cleanupTried_ = false;
  }
  if (cleanup) cleanup->channel.close();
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

void SftpProvider::list(const engine::EntryVisitor& onEntry, std::stop_token stop) {
  {
    std::lock_guard lock(leftoversMutex_);
    leftovers_.clear();
  }
  auto conn = sftp();
  listWith(conn->client, onEntry, std::move(stop));
}

engine::ProviderCapabilities SftpProvider::capabilities() const {
  return kFolderStoreCapabilities;
}

std::unique_ptr<engine::ProviderBatch> SftpProvider::beginBatch(int) {
  removeLeftovers();
  return nullptr;
}

engine::RemoteEntry SftpProvider::upload(engine::HashingFileSource& source, const engine::WriteBase& base,
                                         std::stop_token stop) {
  auto conn = sftp();
  auto& client = conn->client;
  const std::string& rel = source.relPath();
  if (base.kind == engine::WriteBase::Kind::nothing && base.checkCase) refuseFoldedName(client, rel);
  ensureAncestors(client, rel);
  // The target keeps its old content until the new one is whole, so a run
  // ended in the middle leaves no file cut short under the real name.
  std::string tempRel;
  // Held (by openTemporary) until it was placed or its removal was tried.
  struct Release {
    const std::string& temp;
    ~Release() {
      if (!temp.empty()) dropTemporary(temp);
    }
  } release{tempRel};
  const std::string handle = openTemporary(*conn, rel, tempRel);
  sftp::Attributes stored;
  try {
    if (config_.onWriteStep) config_.onWriteStep("opened", rel);
    stored = writeTemporary(client, handle, tempRel, source, stop);
  } catch (...) {
    removeTemporary(*conn, tempRel);
    throw;
  }
  return placeTemporary(*conn, tempRel, rel, base, stored);
}

sftp::Attributes SftpProvider::writeTemporary(SftpClient& client, const std::string& handle, const std::string& tempRel,
                                              engine::HashingFileSource& source, std::stop_token stop) {
  const std::string temp = remotePath(tempRel);
  // What the server stored is read right behind the close: a server that
  // finishes a file when it is closed (rclone does) reports its final size
  // and time only from then on, and those are what later listings show.
  SftpReply stated;
  bool closed = false;
  try {
    auto reader = source.openRead();
    if (!client.writeAllAndClose(handle, *reader, stop, closed, &temp, &stated))
      throw StateError("upload of " + source.relPath() + " was cancelled");
  } catch (...) {
    if (!closed) closeQuietly(client, handle);
    throw;
  }
  sftp::Attributes attrs;
  try {
    attrs = SftpClient::attrsOf(stated);
  } catch (const SftpStatusError& e) {
    // Another device or program removed it under the upload.
    if (e.code() == kSftpNoSuchFile) throw UploadTempRemovedError();
    throw;
  }
  // Only what was sent, all of it, counts as stored.
  if (!attrs.size || sizeOf(attrs) != source.length()) throw UploadNotStoredError();
  return attrs;
}

void SftpProvider::refuseFoldedName(SftpClient& client, const std::string& relPath) {
  const std::string target = remotePath(relPath);
  sftp::Attributes attrs;
  try {
    attrs = client.stat(target);
  } catch (const SftpStatusError& e) {
    if (e.code() == kSftpNoSuchFile) return;  // no file answers to the name: nothing folds onto it
    throw;
  }
  if (attrs.isDirectory()) return;  // the folder checks of the upload itself take care of it
  // The run listed no file of this name, yet one answers to it: either the
  // server folds it onto another name, or a file of this very name came
  // meanwhile. The folder's own names tell which.
  const auto slash = target.rfind('/');
  const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
  const std::string name = target.substr(slash + 1);
  bool exact = false;
  const std::string handle = client.opendir(folder);
  try {
    while (!exact) {
      auto names = client.readdir(handle);
      if (!names) break;
      for (const auto& entry : *names) exact = exact || entry.name == name;
    }
  } catch (...) {
    closeQuietly(client, handle);
    throw;
  }
  closeQuietly(client, handle);
  if (exact) throw RemoteChangedError();
  throw CaseClashError();
}

std::string SftpProvider::openTemporary(Connection& conn, const std::string& relPath, std::string& tempRel) {
  auto& client = conn.client;
  for (int attempt = 1;; ++attempt) {
    if (!tempRel.empty()) dropTemporary(tempRel);
    tempRel = temporaryRelPath(relPath, randomToken());
    // Held before it exists: no look of this process takes it for ended.
    holdTemporary(tempRel);
    const std::string temp = remotePath(tempRel);
    try {
      // Exclusive: no two uploads ever share a temporary file.
      return client.open(temp, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate | sftp::kOpenExclusive);
    } catch (const SftpStatusError& e) {
      if (e.code() != kSftpNoSuchFile && e.code() != kSftpFailure && e.code() != kSftpFileAlreadyExists) throw;
      if (e.code() != kSftpNoSuchFile && attempt < kTemporaryAttempts && statIfAny(client, tempRel)) continue;
      refuseFileAsFolder(client, relPath);
      throw;
    } catch (...) {
      // The server may have made the file before the stall held its answer
      // back, or may make it yet: an open the stalled connection still held
      // can reach a slow server after the removal on a fresh one. The next
      // run removes it then, whatever its age.
      if (conn.channel.stallFailure()) {
        removeTemporary(conn, tempRel);
        std::lock_guard lock(unremovedMutex_);
        unremoved_.insert(tempRel);
      }
      throw;
    }
  }
}

void SftpProvider::refuseFileAsFolder(SftpClient& client, const std::string& relPath) {
  // mkdir's "exists" answer also comes for a file of the folder's name.
  for (const auto& folder : parentFolders(relPath)) {
    sftp::Attributes attrs;
    try {
      attrs = client.stat(remotePath(folder));
    } catch (const SftpStatusError&) {
      return;
    }
    if (attrs.isDirectory()) continue;
    forgetDirectory(remotePath(folder));
    throw StateError("A file stands where a folder must go: " + folder);
  }
}

std::optional<sftp::Attributes> SftpProvider::statIfAny(SftpClient& client, const std::string& relPath) {
  try {
    return client.stat(remotePath(relPath));
  } catch (const SftpStatusError& e) {
    if (e.code() == kSftpNoSuchFile) return std::nullopt;
    throw;
  }
}

bool SftpProvider::clearEmptyFolderAt(Connection& conn, const std::string& relPath) {
  auto& client = conn.client;
  const std::string target = remotePath(relPath);
  sftp::Attributes attrs;
  try {
    attrs = client.lstat(target);
  } catch (const SftpStatusError&) {
    return false;
  }
  if (!attrs.isDirectory()) return false;
  // A folder left behind by the removal of its last file gives way, with
  // the empty folders below it (another device's files there were removed
  // one by one, their folders stay); one that still holds a file at any
  // depth, be it another device's upload under way, is left alone.
  std::vector<std::string> folders, leftovers;
  // The server's clock is asked for only where a temporary file is met.
  const auto serverNow = [&] { return serverTraits(conn).serverNow(); };
  // Another device's write of the name may take the folder away while this
  // one reads or clears it: then nothing stands in the way here, and what
  // stands there now is the rename's to meet.
  auto goneMeanwhile = [&] {
    try {
      if (client.lstat(target).isDirectory()) return false;
    } catch (const SftpStatusError& e) {
      if (e.code() != kSftpNoSuchFile) return false;
    }
    forgetDirectory(target);
    return true;
  };
  if (!foldersOnlyBelow(client, target, serverNow, folders, leftovers)) {
    if (goneMeanwhile()) return false;
    throw StateError("A folder stands where the file must go and still holds files: " + relPath);
  }
  try {
    for (const auto& file : leftovers) {
      try {
        client.remove(file);
      } catch (const SftpStatusError& e) {
        if (e.code() != kSftpNoSuchFile) throw;
      }
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) client.rmdir(*it);
  } catch (const SftpStatusError&) {
    // A file came in meanwhile (rmdir never removes one), or the folder went.
    if (goneMeanwhile()) return false;
    throw StateError("A folder stands where the file must go and still holds files: " + relPath);
  }
  forgetDirectory(target);
  return true;
}

// The folder `path` and every folder below it, parents first, when no file
// (nor link, nor anything else) stands anywhere below it but the temporary
// files of uploads killed long ago (in `leftovers`); false as soon as one
// does, or when there are more folders than such a leftover has.
bool SftpProvider::foldersOnlyBelow(SftpClient& client, const std::string& path,
                                    const std::function<std::optional<int64_t>()>& serverNow,
                                    std::vector<std::string>& folders, std::vector<std::string>& leftovers) {
  constexpr std::size_t kMostFolders = 256;
  // An upload writes its temporary file without a pause as long as the
  // stall time: one not written for as long as a cut write's aside copy
  // takes to count as left is no upload's any more. Judged by the server's
  // clock; without it, none is. One whose process of this machine is gone,
  // or of this process with no upload holding it, goes at once.
  std::optional<std::optional<int64_t>> now;
  auto killedUpload = [&](const SftpClient::DirEntry& entry) {
    if (!entry.attrs.isRegularFile() || !entry.attrs.mtime || !entry.name.ends_with(engine::IgnoreRules::kTempSuffix))
      return false;
    if (temporaryOfEndedWrite(entry.name, engine::IgnoreRules::kTempSuffix)) return true;
    if (!now) now = serverNow();
    return *now && **now - static_cast<int64_t>(*entry.attrs.mtime) >= kAsideStaleSeconds;
  };
  folders.push_back(path);
  for (std::size_t next = 0; next < folders.size(); ++next) {
    const std::string folder = folders[next];
    std::string handle;
    try {
      handle = client.opendir(folder);
    } catch (const SftpStatusError&) {
      return false;
    }
    bool onlyFolders = true;
    try {
      while (onlyFolders) {
        auto batch = client.readdir(handle);
        if (!batch) break;
        for (const auto& entry : *batch) {
          if (entry.name == "." || entry.name == "..") continue;
          if (killedUpload(entry)) {
            leftovers.push_back(folder + "/" + entry.name);
            continue;
          }
          if (!entry.attrs.isDirectory() || folders.size() >= kMostFolders) {
            onlyFolders = false;
            break;
          }
          folders.push_back(folder + "/" + entry.name);
        }
      }
    } catch (...) {
      client.close(handle);
      throw;
    }
    client.close(handle);
    if (!onlyFolders) return false;
  }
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

void SftpProvider::openDownload(const engine::RemoteEntry& listed, const engine::ChunkSink& onChunk,
                                std::stop_token stop) {
  auto conn = sftp();
  auto& client = conn->client;
  const std::string handle = client.open(remotePath(listed.relPath), sftp::kOpenRead);
  // The open file's own size and time, asked right before the reads: the
  // handle holds one version whatever replaces the name meanwhile, so what
  // it shows is what arrives. Checked before the first byte is handed on.
  ReplyQueue stated;
  bool checked = false;
  auto check = [&] {
    if (checked) return;
    checked = true;
    auto c = stated.next();
    if (c.error) std::rethrow_exception(c.error);
    const auto now = remoteEntryOf(listed.relPath, SftpClient::attrsOf(c.reply));
    if (now.size != listed.size || (!listed.ref.empty() && now.ref != listed.ref)) throw TransferMismatchError();
  };
  try {
    client.sendFstat(handle, stated, 0);
    const bool whole = client.readAll(
        handle,
        [&](std::string_view chunk) {
          check();
          onChunk(chunk);
        },
        stop);
    if (!whole) throw StateError("download of " + listed.relPath + " was cancelled");
    check();
  } catch (...) {
    closeQuietly(client, handle);
    throw;
  }
  client.close(handle);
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
  } catch (const UploadTempRemovedError&) {
    return true;
  } catch (const SftpFolderUnreadableError&) {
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
