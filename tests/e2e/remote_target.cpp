/*
 * Builds handles to the end-to-end test servers from environment variables: WebDAV, SFTP and S3,
 * each handle bound to one remote folder. makeTarget and adoptTarget both go through targetFor,
 * which reads the variables of the requested kind and picks the class; they differ in where the
 * folder name comes from and in the ownership flag. A target that owns its folder clears it in its
 * destructor, while an adopted one leaves it alone. Each request for a provider builds a new one
 * from the settings the target stored when it was constructed. The helpers at the end list,
 * download and upload through such a provider.
 */
#include "tests/e2e/remote_target.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/src/apply/hashing_file_source.h"
#include "engine/tests/support/test_env.h"
#include "providers/http/http_client.h"
#include "providers/s3/s3_provider.h"
#include "providers/sftp/sftp_provider.h"
#include "providers/webdav/src/uri.h"
#include "providers/webdav/webdav_provider.h"

namespace tw::e2e {
namespace {

namespace fs = std::filesystem;
using engine::RemoteProvider;

// Reads the named variables; answers false and names the first missing one.
bool readEnv(const std::vector<std::string>& names, std::map<std::string, std::string>& out, std::string* missing) {
  // Stops at the first name that is not set; values read before it stay in `out`.
  for (const auto& n : names) {
    auto v = engine::testing::env(n.c_str());
    if (!v) {
      *missing = n;
      return false;
    }
    out[n] = *v;
  }
  return true;
}

std::string readText(const fs::path& file) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
  // not an exception.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Letters and digits of a test name, so it can name a remote folder.
std::string folderName(const std::string& test) {
  std::string out = "e2e-";
  // Other characters are dropped, so "Suite.Case_1" becomes "e2e-SuiteCase1" plus the suffix of
  // uniqueName. That suffix keeps two tests apart whose names differ only in punctuation. The cast
  // is needed because isalnum is undefined for negative char values.
  for (char c : test)
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
  return uniqueName(out);
}

class WebDavTarget : public RemoteTarget {
 public:
  // `vars` is a copy because operator[] needs a map it can change: a name that was not read, such
  // as the optional _DIR, is inserted and yields an empty string.
  WebDavTarget(std::map<std::string, std::string> vars, const std::string& key, std::string folder, bool owns)
      : owns_(owns),
        url_(vars["TW_" + key + "_WEBDAV_URL"]),
        user_(vars["TW_" + key + "_WEBDAV_USER"]),
        password_(vars["TW_" + key + "_WEBDAV_PASSWORD"]),
        dir_(vars["TW_" + key + "_WEBDAV_DIR"]),
        folder_(std::move(folder)) {
    // The pairing's remote folder exists before its first run; the provider
    // makes only the folders below it.
    if (!owns_) return;
    // Only 201 counts: a folder that already exists makes MKCOL fail, so a target never takes over
    // one it did not create. When this throws, the destructor does not run and nothing is deleted.
    auto response = http_.send({.method = "MKCOL", .url = collectionUrl(), .headers = auth()});
    if (response.status != 201) throw std::runtime_error("MKCOL answered " + std::to_string(response.status));
  }
  ~WebDavTarget() override {
    if (!owns_) return;
    // An exception leaving a destructor would end the whole test process, so a failed request is
    // swallowed here.
    try {
      http_.send({.method = "DELETE", .url = collectionUrl(), .headers = auth()});
    } catch (...) {
      // The server's folder goes with the test run anyway.
    }
    // Removes from disk whatever the DELETE left behind, where the server's directory is known.
    // The error_code overload reports a failure in `ec` instead of throwing.
    if (auto f = serverFolder()) {
      std::error_code ec;
      fs::remove_all(*f, ec);
    }
  }
  std::optional<fs::path> serverFolder() const override {
    if (dir_.empty()) return std::nullopt;
    return fs::path(dir_) / folder_;
  }
  std::unique_ptr<RemoteProvider> provider() override { return providerVia(httpOrigin()); }
  std::unique_ptr<RemoteProvider> providerFor(const fs::path& appFolder) override {
    return make(httpOrigin(), appFolder / "webdav-locks");
  }
  std::string httpOrigin() const override { return url_.substr(0, url_.find('/', url_.find("//") + 2)); }
  std::string folder() const override { return folder_; }
  std::unique_ptr<RemoteProvider> providerVia(const std::string& origin) override { return make(origin, {}); }
  std::unique_ptr<RemoteProvider> providerForVia(const fs::path& appFolder, const std::string& origin) override {
    // Keeps the device's lock journal whichever origin is used; the base class would drop
    // `appFolder` as soon as an origin is given.
    return make(origin.empty() ? httpOrigin() : origin, appFolder / "webdav-locks");
  }
  void setLockTime(std::chrono::seconds time) override { lockTime_ = time; }

 private:
  std::unique_ptr<RemoteProvider> make(const std::string& origin, const fs::path& lockJournal) {
    const std::string url = origin + url_.substr(httpOrigin().size());
    auto config = providers::WebDavConfig::make(url, user_, password_, folder_);
    // Read each time a provider is made, so a later setLockTime does not reach providers already
    // handed out. Unset, the config keeps its own value.
    if (lockTime_) config.lockTime = *lockTime_;
    config.lockJournal = lockJournal;
    return std::make_unique<providers::WebDavProvider>(std::move(config));
  }
  // The folder is appended directly, so the configured URL has to end in a slash.
  std::string collectionUrl() const { return url_ + folder_ + "/"; }
  std::vector<providers::HttpHeader> auth() const {
    return {{"authorization", "Basic " + providers::webdav::base64(user_ + ":" + password_)}};
  }
  bool owns_;
  std::optional<std::chrono::seconds> lockTime_;
  std::string url_, user_, password_, dir_, folder_;
  providers::HttpClient http_;
};

class SftpTarget : public RemoteTarget {
 public:
  // SSHD_KEY_ED25519 holds a path; the key text is read once here. A port that is not a number
  // makes std::stoi throw.
  SftpTarget(std::map<std::string, std::string> vars, std::string folder, fs::path knownHosts, bool owns)
      : owns_(owns),
        host_(vars["SSHD_HOST"]),
        port_(std::stoi(vars["SSHD_PORT"])),
        user_(vars["SSHD_USER"]),
        key_(readText(vars["SSHD_KEY_ED25519"])),
        root_(vars["SSHD_ROOT"]),
        folder_(std::move(folder)),
        knownHosts_(std::move(knownHosts)) {}
  ~SftpTarget() override {
    if (!owns_) return;
    std::error_code ec;
    // Deletes on the local disk, not over SFTP, so `root_` must name the same directory for this
    // process as it does for the server.
    fs::remove_all(fs::path(root_) / folder_, ec);
  }
  std::optional<fs::path> serverFolder() const override { return fs::path(root_) / folder_; }
  std::string folder() const override { return folder_; }
  // The remote folder does not exist yet: the provider makes it below the
  // server's base path with the first upload.
  std::unique_ptr<RemoteProvider> provider() override {
    return std::make_unique<providers::SftpProvider>(
        providers::SftpConfig::make(host_, port_, user_, std::nullopt, key_, std::nullopt, root_, folder_),
        knownHosts_);
  }

 private:
  bool owns_;
  std::string host_;
  int port_;
  std::string user_, key_, root_, folder_;
  fs::path knownHosts_;
};

// rclone serve sftp: its served folder is the SFTP root "/", reached with
// a password of rclone's own user.
class RcloneSftpTarget : public RemoteTarget {
 public:
  // `served_` is the served folder's place on disk and is used for disk access only; the provider
  // sees the same folder below "/".
  RcloneSftpTarget(std::map<std::string, std::string> vars, std::string folder, fs::path knownHosts, bool owns)
      : owns_(owns),
        host_(vars["RCLONE_SFTP_HOST"]),
        port_(std::stoi(vars["RCLONE_SFTP_PORT"])),
        user_(vars["RCLONE_SFTP_USER"]),
        password_(vars["RCLONE_SFTP_PASSWORD"]),
        served_(vars["RCLONE_SFTP_ROOT"]),
        folder_(std::move(folder)),
        knownHosts_(std::move(knownHosts)) {}
  ~RcloneSftpTarget() override {
    if (!owns_) return;
    std::error_code ec;
    fs::remove_all(fs::path(served_) / folder_, ec);
  }
  std::optional<fs::path> serverFolder() const override { return fs::path(served_) / folder_; }
  std::string folder() const override { return folder_; }
  std::unique_ptr<RemoteProvider> provider() override {
    return std::make_unique<providers::SftpProvider>(
        providers::SftpConfig::make(host_, port_, user_, password_, std::nullopt, std::nullopt, "/", folder_),
        knownHosts_);
  }

 private:
  bool owns_;
  std::string host_;
  int port_;
  std::string user_, password_, served_, folder_;
  fs::path knownHosts_;
};

class S3Target : public RemoteTarget {
 public:
  // `folder` is copied, not moved, into `folder_`: that member is initialised before `config_`,
  // which still needs the name for its "e2e/" prefix.
  S3Target(std::map<std::string, std::string> vars, std::string folder, bool owns)
      : owns_(owns),
        folder_(folder),
        config_(providers::makeS3Config(vars["TW_S3_ENDPOINT"], std::stoll(vars["TW_S3_PORT"]), false,
                                        vars["TW_S3_REGION"], vars["TW_S3_ACCESS_KEY"], vars["TW_S3_SECRET_KEY"],
                                        vars["TW_S3_BUCKET"], "e2e/" + folder)) {}
  ~S3Target() override {
    if (!owns_) return;
    try {
      auto p = provider();
      // The format marker is put in by hand, so its removal does not depend on the listing naming
      // it. Keys are collected first and removed afterwards, so nothing is deleted while the
      // listing runs.
      std::vector<std::string> keys{".tarnwicker/format"};
      p->list([&](engine::RemoteEntry e) { keys.push_back(e.relPath); }, {});
      for (const auto& k : keys) p->remove(k, {});
    } catch (...) {
      // The bucket lives only as long as the test server.
    }
  }
  std::unique_ptr<RemoteProvider> provider() override {
    return std::make_unique<providers::S3Provider>(config_, providers::makeS3HttpTransport());
  }
  std::string folder() const override { return folder_; }
  std::unique_ptr<RemoteProvider> provider(const providers::S3Tuning& tuning) const {
    return std::make_unique<providers::S3Provider>(config_, providers::makeS3HttpTransport(), tuning);
  }
  std::string httpOrigin() const override {
    // Without a configured port this is 80, the HTTP default.
    return "http://" + config_.endpoint + ":" + std::to_string(config_.port.value_or(80));
  }
  std::unique_ptr<RemoteProvider> providerVia(const std::string& origin) override {
    // Only the port changes: the front listens on the same loopback address.
    providers::S3Config via = config_;
    via.port = std::stoll(origin.substr(origin.rfind(':') + 1));
    return std::make_unique<providers::S3Provider>(via, providers::makeS3HttpTransport());
  }

 private:
  bool owns_;
  std::string folder_;
  providers::S3Config config_;
};

}  // namespace

std::string uniqueName(const std::string& stem) {
  // The process id separates processes running side by side, the random number, drawn once per
  // process, separates runs that get the same id again, and the atomic counter separates calls
  // within one process, across threads too. A first call with "x" gives something like
  // "x-4242-123456-1".
  static const uint64_t run = std::random_device{}() % 1000000;
  static std::atomic<uint64_t> counter{0};
  return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(run) + "-" + std::to_string(++counter);
}

namespace {

std::unique_ptr<RemoteTarget> targetFor(const std::string& kind, const std::string& folder, const fs::path& scratch,
                                        std::string* missing, bool owns) {
  std::map<std::string, std::string> vars;
  if (kind == "apache_webdav" || kind == "rclone_webdav" || kind == "nginx_webdav") {
    const std::string key = kind == "apache_webdav" ? "APACHE" : kind == "rclone_webdav" ? "RCLONE" : "NGINX";
    if (!readEnv({"TW_" + key + "_WEBDAV_URL", "TW_" + key + "_WEBDAV_USER", "TW_" + key + "_WEBDAV_PASSWORD"}, vars,
                 missing))
      return nullptr;
    // The directory is optional: its absence goes to a throwaway string, so `missing` stays
    // untouched and the target merely has no serverFolder().
    std::string noDir;
    readEnv({"TW_" + key + "_WEBDAV_DIR"}, vars, &noDir);
    return std::make_unique<WebDavTarget>(vars, key, folder, owns);
  }
  if (kind == "sshd") {
    if (!readEnv({"SSHD_HOST", "SSHD_PORT", "SSHD_USER", "SSHD_KEY_ED25519", "SSHD_ROOT"}, vars, missing))
      return nullptr;
    return std::make_unique<SftpTarget>(vars, folder, scratch / "known_hosts", owns);
  }
  if (kind == "rclone_sftp") {
    if (!readEnv({"RCLONE_SFTP_HOST", "RCLONE_SFTP_PORT", "RCLONE_SFTP_USER", "RCLONE_SFTP_PASSWORD",
                  "RCLONE_SFTP_ROOT"},
                 vars, missing))
      return nullptr;
    return std::make_unique<RcloneSftpTarget>(vars, folder, scratch / "known_hosts", owns);
  }
  if (kind == "s3rver") {
    if (!readEnv({"TW_S3_ENDPOINT", "TW_S3_PORT", "TW_S3_REGION", "TW_S3_ACCESS_KEY", "TW_S3_SECRET_KEY",
                  "TW_S3_BUCKET"},
                 vars, missing))
      return nullptr;
    return std::make_unique<S3Target>(vars, folder, owns);
  }
  // An unknown kind is a mistake in the test and throws; null is kept for a server whose variables
  // are not set.
  throw std::invalid_argument("unknown server " + kind);
}

}  // namespace

std::unique_ptr<RemoteTarget> makeTarget(const std::string& kind, const std::string& test, const fs::path& scratch,
                                         std::string* missing) {
  return targetFor(kind, folderName(test), scratch, missing, true);
}

std::unique_ptr<RemoteTarget> adoptTarget(const std::string& kind, const std::string& folder, const fs::path& scratch,
                                          std::string* missing) {
  // The name is used exactly as given; folderName would add a new suffix and point at another
  // folder.
  return targetFor(kind, folder, scratch, missing, false);
}

std::unique_ptr<engine::RemoteProvider> s3ProviderWithMultipartFrom(RemoteTarget& target, int64_t multipartFrom) {
  providers::S3Tuning tuning;
  // With 5 << 20 (5242880) a file of 6291457 bytes is over the threshold, and a first part of that
  // size leaves 1048577 bytes.
  tuning.multipartThreshold = multipartFrom;
  tuning.firstPartSize = multipartFrom;
  // The cast to a reference throws std::bad_cast for a target of another kind.
  return dynamic_cast<S3Target&>(target).provider(tuning);
}

std::map<std::string, std::string> remoteTree(engine::RemoteProvider& provider) {
  // Paths are gathered first, so downloads start only after the listing has returned.
  std::vector<std::string> paths;
  // A path listed as unsettled is no file of its own (another write's copy
  // of it stands aside).
  provider.list(
      [&](engine::RemoteEntry e) {
        if (!e.unsettled) paths.push_back(e.relPath);
      },
      {});
  std::map<std::string, std::string> tree;
  for (const auto& p : paths) tree[p] = download(provider, p);
  return tree;
}

std::string download(engine::RemoteProvider& provider, const std::string& relPath) {
  std::string out;
  // The empty stop token can never ask for a stop. An empty file gives an empty string.
  provider.openDownload(relPath, [&](std::string_view chunk) { out.append(chunk); }, {});
  return out;
}

engine::RemoteEntry putRemote(engine::RemoteProvider& provider, const fs::path& scratch, const std::string& relPath,
                              const std::string& content) {
  // A unique name lets several calls share one scratch folder.
  const fs::path file = scratch / uniqueName("other-device");
  {
    // The inner scope closes the stream, so all bytes are in the file before the upload source is
    // made from it.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  auto source = engine::HashingFileSource::forFile(file, relPath);
  auto entry = provider.upload(*source, {});
  fs::remove(file);
  return entry;
}

}  // namespace tw::e2e
