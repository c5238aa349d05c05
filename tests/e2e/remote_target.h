#pragma once
// The real servers the end-to-end runs sync against. A target owns one
// remote folder of its own test (so tests run in parallel with each other and
// with the providers' own tests), builds a fresh provider for every task, as
// the application does, and removes the folder again when it goes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/src/provider/remote_provider.h"

namespace tw::e2e {

class RemoteTarget {
 public:
  virtual ~RemoteTarget() = default;
  // A new provider for the test's remote folder.
  virtual std::unique_ptr<engine::RemoteProvider> provider() = 0;
  // The same for one device whose application folder is `appFolder`, where
  // it keeps what it must find again after its process ended, as the
  // application keeps it (a WebDAV provider's lock journal).
  virtual std::unique_ptr<engine::RemoteProvider> providerFor(const std::filesystem::path& appFolder) {
    (void)appFolder;
    return provider();
  }
  // The remote folder on the server's own disk, when the test runs beside
  // the server and may plant files there that no provider would write.
  virtual std::optional<std::filesystem::path> serverFolder() const { return std::nullopt; }
  // "http://host:port" of a server reached over HTTP; empty for the others.
  virtual std::string httpOrigin() const { return {}; }
  // A new provider for the test's remote folder whose requests go to
  // `origin` ("http://127.0.0.1:<port>", a front of the test's own that
  // passes them on to httpOrigin()) instead; null without httpOrigin().
  virtual std::unique_ptr<engine::RemoteProvider> providerVia(const std::string& origin) {
    (void)origin;
    return nullptr;
  }
  // providerFor, its requests going to `origin` as providerVia's do; the
  // plain providerFor where `origin` is empty.
  virtual std::unique_ptr<engine::RemoteProvider> providerForVia(const std::filesystem::path& appFolder,
                                                                 const std::string& origin) {
    return origin.empty() ? providerFor(appFolder) : providerVia(origin);
  }
  // The remote folder's name, for adoptTarget in another process.
  virtual std::string folder() const { return {}; }
  // How long the file locks of the WebDAV providers made from now on last
  // (and they wait for one); nothing on other servers.
  virtual void setLockTime(std::chrono::seconds time) { (void)time; }
};

// The target of a server started by tests/servers/<kind>.sh ("apache_webdav",
// "rclone_webdav", "nginx_webdav", "sshd", "rclone_sftp", "s3rver"), its remote folder named
// after `test`.
// Answers null with the missing variable in `missing` when the server's
// variables are not set.
std::unique_ptr<RemoteTarget> makeTarget(const std::string& kind, const std::string& test,
                                         const std::filesystem::path& scratch, std::string* missing);

// The target of the remote folder `folder` that a target of `kind` in
// another process made (its folder()): it neither makes nor removes it.
std::unique_ptr<RemoteTarget> adoptTarget(const std::string& kind, const std::string& folder,
                                          const std::filesystem::path& scratch, std::string* missing);

// For an s3rver target only: a provider whose uploads go multipart from
// `multipartFrom` bytes on, in parts of that size.
std::unique_ptr<engine::RemoteProvider> s3ProviderWithMultipartFrom(RemoteTarget& target, int64_t multipartFrom);

// A name no other test or run uses.
std::string uniqueName(const std::string& stem);

// Every file of the remote folder, listed and downloaded through the
// provider, as relPath -> content.
std::map<std::string, std::string> remoteTree(engine::RemoteProvider& provider);
std::string download(engine::RemoteProvider& provider, const std::string& relPath);
// Stores content under relPath through the provider, as another device
// would; the bytes pass through a file in `scratch`.
engine::RemoteEntry putRemote(engine::RemoteProvider& provider, const std::filesystem::path& scratch,
                              const std::string& relPath, const std::string& content);

}  // namespace tw::e2e
