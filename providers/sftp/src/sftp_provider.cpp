#include "providers/sftp/sftp_provider.h"

#include <deque>

#include "core/errors.h"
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
    : config_(std::move(config)), knownHostsFile_(std::move(knownHostsFile)) {}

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
    SshLogin login{config_.host,     config_.port,       config_.username,
                   config_.password, config_.privateKey, config_.privateKeyPassphrase,
                   knownHostsFile_};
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

engine::RemoteEntry SftpProvider::entry(const std::string& relPath, const sftp::Attributes& attrs) const {
  engine::RemoteEntry e;
  e.relPath = relPath;
  e.size = attrs.size ? static_cast<int64_t>(*attrs.size) : 0;
  if (attrs.mtime) e.modifiedMs = static_cast<int64_t>(*attrs.mtime) * 1000;
  e.ref = fallbackRef(attrs.size ? std::optional<int64_t>(static_cast<int64_t>(*attrs.size)) : std::nullopt,
                      attrs.mtime ? std::optional<int64_t>(*attrs.mtime) : std::nullopt);
  return e;
}

void SftpProvider::ensureLayoutVersion(int version, std::stop_token) {
  auto conn = sftp();
  auto& client = conn->client;
  const std::string marker(kLayoutMarkerPath);
  ensureAncestors(client, marker);
  const std::string handle =
      client.open(remotePath(marker), sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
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
    client.writeAll(handle, content, {});
  } catch (...) {
    closeQuietly(client, handle);
    throw;
  }
  client.close(handle);
}

void SftpProvider::list(const engine::EntryVisitor& onEntry, std::stop_token stop) {
  auto conn = sftp();
  auto& client = conn->client;
  std::deque<std::string> queue{""};
  while (!queue.empty()) {
    if (stop.stop_requested()) return;
    const std::string folder = std::move(queue.front());
    queue.pop_front();
    std::string handle;
    try {
      handle = client.opendir(remotePath(folder));
    } catch (const SftpStatusError& e) {
      if (e.code() == kSftpNoSuchFile) continue;
      throw;
    }
    try {
      for (;;) {
        std::optional<std::vector<SftpClient::DirEntry>> batch;
        try {
          batch = client.readdir(handle);
        } catch (const SftpStatusError& e) {
          if (e.code() == kSftpNoSuchFile) break;
          throw;
        }
        if (!batch) break;
        for (const auto& d : *batch) {
          if (d.name == "." || d.name == "..") continue;
          const std::string rel = folder.empty() ? d.name : folder + "/" + d.name;
          if (isLayoutPath(rel)) continue;
          if (!d.attrs.permissions) continue;
          if (d.attrs.isDirectory()) {
            {
              std::lock_guard lock(directoriesMutex_);
              knownDirectories_.insert(remotePath(rel));
            }
            queue.push_back(rel);
          } else if (d.attrs.isRegularFile()) {
            onEntry(entry(rel, d.attrs));
          }
          if (stop.stop_requested()) break;
        }
        if (stop.stop_requested()) break;
      }
    } catch (...) {
      closeQuietly(client, handle);
      throw;
    }
    client.close(handle);
  }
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
  const std::string handle = client.open(remotePath(rel), sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
  sftp::Attributes attrs;
  bool written = false;
  try {
    auto reader = source.openRead();
    if (!client.writeAll(handle, *reader, stop)) throw StateError("upload of " + rel + " was cancelled");
    written = true;
    attrs = client.fstat(handle);
  } catch (...) {
    closeQuietly(client, handle);
    // The truncating open already dropped the old content. A part of the
    // new one left there would look like another device's edit to the next
    // two-way run, which would download it over the local file; a missing
    // file is uploaded again instead.
    if (!written) removeQuietly(client, remotePath(rel));
    throw;
  }
  client.close(handle);
  return entry(rel, attrs);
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
