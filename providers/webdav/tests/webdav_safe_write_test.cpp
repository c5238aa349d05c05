// The WebDAV provider's writes against real servers on loopback: a failed
// or cut-short upload leaves the server's copy as it was (rclone serve
// webdav writes a PUT body straight into its target), a write acts only on
// the version the run listed, temporary files do not outlive their runs,
// and a server that folds case is caught before it merges two names.
// Started by tests/servers/apache_webdav.sh, rclone_webdav.sh,
// nginx_webdav.sh and rclone_webdav_ci.sh.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "core/errors.h"
#include "providers/webdav/tests/webdav_server_fixture.h"
#include "providers/webdav/webdav_provider.h"

namespace tw::providers {
namespace {

namespace fs = std::filesystem;

using webdav_test::randomBytes;
using webdav_test::ServerFolderTest;

// A TCP relay in front of the server that cuts every connection once the
// client has sent more than `cutAfter` bytes on it, and, once `refuseAfterCut`
// is set, takes no more connections after its first cut: a connection lost
// in the middle of a request body, and a server gone for good.
class CuttingRelay {
 public:
  CuttingRelay(uint16_t serverPort, std::size_t cutAfter, bool refuseAfterCut)
      : serverPort_(serverPort), cutAfter_(cutAfter), refuseAfterCut_(refuseAfterCut) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
      throw std::runtime_error("relay: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~CuttingRelay() {
    stopping_ = true;
    closeListener();
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : pipes_) t.join();
  }
  uint16_t port() const { return port_; }
  int cuts() const { return cuts_.load(); }

 private:
  void closeListener() {
    std::lock_guard lock(listenerMutex_);
    if (listener_ >= 0) {
      ::shutdown(listener_, SHUT_RDWR);
      ::close(listener_);
      listener_ = -1;
    }
  }
  void acceptLoop() {
    for (;;) {
      int listener;
      {
        std::lock_guard lock(listenerMutex_);
        listener = listener_;
      }
      if (listener < 0) return;
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) {
        if (stopping_) return;
        continue;
      }
      const int client = ::accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(serverPort_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      std::lock_guard lock(mutex_);
      pipes_.emplace_back([this, client, server] { pipe(client, server); });
    }
  }
  void pipe(int client, int server) {
    std::size_t sent = 0;
    char buffer[16384];
    bool cut = false;
    while (!cut && !stopping_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, 2, 100) <= 0) continue;
      if (fds[0].revents) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        const std::size_t pass = sent + n > cutAfter_ ? cutAfter_ - sent : static_cast<std::size_t>(n);
        if (pass > 0 && ::write(server, buffer, pass) != static_cast<ssize_t>(pass)) break;
        sent += pass;
        if (pass < static_cast<std::size_t>(n)) cut = true;
      }
      if (!cut && fds[1].revents) {
        const ssize_t n = ::read(server, buffer, sizeof buffer);
        if (n <= 0) break;
        if (::write(client, buffer, n) != n) break;
      }
    }
    if (cut) {
      ++cuts_;
      if (refuseAfterCut_) closeListener();
      // A reset, as a connection that went away mid-body looks.
      linger l{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(client);
    ::close(server);
  }

  uint16_t serverPort_;
  std::size_t cutAfter_;
  bool refuseAfterCut_;
  std::mutex listenerMutex_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> cuts_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> pipes_;
};

uint16_t portOf(const std::string& url) {
  const auto host = url.find("://") + 3;
  const auto colon = url.find(':', host);
  return static_cast<uint16_t>(std::stoi(url.substr(colon + 1)));
}

std::string withPort(const std::string& url, uint16_t port) {
  const auto host = url.find("://") + 3;
  const auto colon = url.find(':', host);
  const auto slash = url.find('/', colon);
  return url.substr(0, colon + 1) + std::to_string(port) + url.substr(slash);
}

class WebDavSafeWrite : public ServerFolderTest {
 protected:
  void SetUp() override { openFolders(GetParam(), GetParam(), "w", "tw-webdav-write"); }
  void TearDown() override {
    if (!local_.empty()) {
      std::error_code ec;
      for (auto& e : fs::recursive_directory_iterator(local_, ec))
        fs::permissions(e.path(), fs::perms::owner_all, ec);
      fs::remove_all(local_, ec);
    }
  }

  std::unique_ptr<WebDavProvider> provider(const std::string& url = "") {
    return std::make_unique<WebDavProvider>(
        WebDavConfig::make(url.empty() ? env_.url : url, env_.user, env_.password, root_));
  }

  // What another device stores, through its own provider.
  engine::RemoteEntry put(const std::string& relPath, const std::string& content) {
    auto src = source(relPath, content);
    return provider()->upload(*src, {});
  }
  engine::RemoteEntry listed(const std::string& relPath) {
    auto p = provider();
    auto all = listAll(*p);
    EXPECT_TRUE(all.count(relPath)) << relPath;
    return all[relPath];
  }

  // The remote folder as the server answers a plain GET of each listed
  // name, temporary files included: a PROPFIND of depth infinity is not
  // served everywhere, so the folders are walked one by one.
  std::map<std::string, std::string> serverTree() {
    std::map<std::string, std::string> out;
    std::vector<std::string> folders{""};
    HttpClient client;
    while (!folders.empty()) {
      const std::string folder = folders.back();
      folders.pop_back();
      const std::string uri = env_.url + root_ + "/" + folder;
      HttpRequest request{.method = "PROPFIND", .url = uri, .headers = {auth(), {"depth", "1"}}};
      request.body = std::string(kPropfindBody);
      auto response = client.send(request);
      EXPECT_EQ(response.status, 207) << uri;
      webdav::MultistatusReader reader([&](webdav::Resource r) {
        auto segments = webdav::hrefSegments(r.href);
        std::string rel;
        bool below = false;
        for (const auto& segment : segments) {
          if (below) rel += (rel.empty() ? "" : "/") + segment;
          if (segment == root_) below = true;
        }
        if (rel.empty() || rel + "/" == folder) return;
        if (r.isCollection) {
          if (rel != ".tarnwicker") folders.push_back(rel + "/");
          return;
        }
        out[rel] = get(rel);
      });
      reader.feed(response.body);
      reader.finish();
    }
    return out;
  }
  std::string get(const std::string& relPath) {
    HttpClient client;
    std::string path;
    for (auto& segment : splitSegments(relPath)) path += "/" + webdav::encodeSegment(segment);
    auto response = client.send({.method = "GET", .url = env_.url + root_ + path, .headers = {auth()}});
    EXPECT_EQ(response.status, 200) << relPath;
    return response.body;
  }

  static std::vector<std::string> temporaries(const std::map<std::string, std::string>& tree) {
    std::vector<std::string> out;
    for (const auto& [name, content] : tree)
      if (name.ends_with(".tarnwicker-tmp")) out.push_back(name);
    return out;
  }

  std::optional<fs::path> onDisk(const std::string& relPath) const {
    if (env_.dir.empty()) return std::nullopt;
    return fs::path(env_.dir) / root_ / relPath;
  }
};

enum class Fault { cannotOpen, cannotRead, endsEarly };

struct FailedUploadCase {
  const char* name;
  Fault fault;
  std::size_t size;
  bool existing;
};

// A failed upload of a small or large, new or existing file leaves the
// server's previous copy, or no file, and no temporary file behind.
TEST_P(WebDavSafeWrite, FailedUploadLeavesTheServersCopyAsItWas) {
  const FailedUploadCase cases[] = {
      {"unopenable small over existing", Fault::cannotOpen, 1000, true},
      {"unopenable large over existing", Fault::cannotOpen, 3 << 20, true},
      {"unopenable small new", Fault::cannotOpen, 1000, false},
      {"unopenable large new", Fault::cannotOpen, 3 << 20, false},
      {"unreadable over existing", Fault::cannotRead, 1000, true},
      {"unreadable new", Fault::cannotRead, 1000, false},
      {"changed while read, large over existing", Fault::endsEarly, 3 << 20, true},
      {"changed while read, small over existing", Fault::endsEarly, 1000, true},
      {"changed while read, large new", Fault::endsEarly, 3 << 20, false},
  };
  const std::string old = randomBytes(5000, 1);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "f" + std::to_string(n++) + ".bin";
    std::optional<engine::RemoteEntry> before;
    if (c.existing) {
      put(rel, old);
      before = listed(rel);
    }
    const auto base = c.existing ? engine::WriteBase::listed(*before) : engine::WriteBase::nothing();
    std::unique_ptr<engine::HashingFileSource> src;
    switch (c.fault) {
      case Fault::cannotOpen: {
        // Mode 000; also as root, who could still open it, the open fails.
        auto file = localFile(randomBytes(c.size, 2));
        fs::permissions(file, fs::perms::none);
        src = std::make_unique<engine::HashingFileSource>(file, rel, static_cast<int64_t>(c.size),
                                                          engine::HashingFileSource::ProgressFn{}, [] {
                                                            errno = EACCES;
                                                            return -1;
                                                          });
        break;
      }
      case Fault::cannotRead: {
        // A folder opens, and fails at its first read.
        auto folder = local_ / ("folder" + std::to_string(n));
        fs::create_directories(folder);
        src = std::make_unique<engine::HashingFileSource>(folder, rel, static_cast<int64_t>(c.size));
        break;
      }
      case Fault::endsEarly:
        // Saved again, shorter, after the plan took its size.
        src = std::make_unique<engine::HashingFileSource>(localFile(randomBytes(c.size / 2, 3)), rel,
                                                          static_cast<int64_t>(c.size));
        break;
    }
    auto p = provider();
    EXPECT_THROW(p->upload(*src, base, {}), FileSystemError);
    EXPECT_TRUE(p->leftovers().empty());
    auto tree = serverTree();
    EXPECT_EQ(temporaries(tree), std::vector<std::string>{});
    if (c.existing) {
      ASSERT_TRUE(tree.count(rel));
      EXPECT_TRUE(tree[rel] == old) << "server copy now " << tree[rel].size() << " bytes";
      EXPECT_EQ(listed(rel).ref, before->ref);
    } else {
      EXPECT_FALSE(tree.count(rel));
    }
  }
}

// The connection goes in the middle of the body (and the one resend is cut
// too): the old copy stays, and so does no temporary file.
TEST_P(WebDavSafeWrite, ConnectionCutMidBodyLeavesTheOldCopy) {
  const std::string old = randomBytes(7000, 4);
  put("big.bin", old);
  const auto before = listed("big.bin");
  CuttingRelay relay(portOf(env_.url), 512 * 1024, false);
  auto p = provider(withPort(env_.url, relay.port()));
  auto src = source("big.bin", randomBytes(4 << 20, 5));
  EXPECT_ANY_THROW(p->upload(*src, engine::WriteBase::listed(before), {}));
  EXPECT_GE(relay.cuts(), 1);
  EXPECT_TRUE(p->leftovers().empty());
  auto tree = serverTree();
  EXPECT_TRUE(tree["big.bin"] == old) << "server copy now " << tree["big.bin"].size() << " bytes";
  EXPECT_EQ(temporaries(tree), std::vector<std::string>{});

  // Once the server is back, the same upload goes through whole.
  auto again = provider()->upload(*src, engine::WriteBase::listed(before), {});
  EXPECT_TRUE(get("big.bin") == randomBytes(4 << 20, 5));
  EXPECT_EQ(temporaries(serverTree()), std::vector<std::string>{});
}

// The server goes for good mid-body: the temporary file that could not be
// removed is reported, and the next run's provider removes it whatever its
// age, and never a name that is not its own.
TEST_P(WebDavSafeWrite, LeftoverOfACutUploadIsReportedAndRemovedNextRun) {
  put("keep.txt", "other device's file");
  put("a.bin", "old");
  const auto before = listed("a.bin");
  std::vector<std::string> left;
  {
    CuttingRelay relay(portOf(env_.url), 256 * 1024, true);
    auto p = provider(withPort(env_.url, relay.port()));
    auto src = source("a.bin", randomBytes(2 << 20, 6));
    EXPECT_ANY_THROW(p->upload(*src, engine::WriteBase::listed(before), {}));
    left = p->leftovers();
  }
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("a.bin.") && left[0].ends_with(".tarnwicker-tmp")) << left[0];
  EXPECT_EQ(get("a.bin"), "old");
  // Some servers drop a body they never got whole; plant one where not.
  if (!serverTree().count(left[0])) put(left[0], "partial");
  auto next = provider();
  EXPECT_EQ(listAll(*next).count(left[0]), 0u);  // hidden from listings
  const std::vector<std::string> recorded{left[0], "keep.txt", "../" + root_ + "/keep.txt.tarnwicker-tmp"};
  EXPECT_EQ(next->removeLeftovers(recorded, {}), std::vector<std::string>{left[0]});
  auto tree = serverTree();
  EXPECT_EQ(temporaries(tree), std::vector<std::string>{});
  EXPECT_EQ(tree["keep.txt"], "other device's file");
  // Missing already counts as gone.
  EXPECT_EQ(next->removeLeftovers({left[0]}, {}), std::vector<std::string>{left[0]});
}

// Temporary files nobody recorded: hidden from listings, removed by a run
// once an hour old, kept while they may be another upload under way.
TEST_P(WebDavSafeWrite, UnrecordedTemporaryFilesGoOnceAnHourOld) {
  if (!onDisk("x")) GTEST_SKIP() << "server folder not visible";
  // Planted on the server's disk, in a folder the server has not seen
  // (rclone keeps what it knows of a folder's files for a while).
  fs::create_directories(*onDisk("sub"));
  std::ofstream(*onDisk("sub/x.txt")) << "x";
  std::ofstream(*onDisk("sub/x.txt.0123456789.tarnwicker-tmp")) << "stale";
  std::ofstream(*onDisk("sub/y.txt.9876543210.tarnwicker-tmp")) << "fresh";
  fs::last_write_time(*onDisk("sub/x.txt.0123456789.tarnwicker-tmp"),
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
  // Owned as the server's own files are, so it may remove them.
  struct stat owner{};
  ASSERT_EQ(::stat(onDisk("")->c_str(), &owner), 0);
  for (const char* rel : {"sub", "sub/x.txt", "sub/x.txt.0123456789.tarnwicker-tmp", "sub/y.txt.9876543210.tarnwicker-tmp"})
    ASSERT_EQ(::chown(onDisk(rel)->c_str(), owner.st_uid, owner.st_gid), 0) << rel;
  auto p = provider();
  auto entries = listAll(*p);
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries.count("sub/x.txt"));
  p->beginBatch(4);
  auto tree = serverTree();
  EXPECT_FALSE(tree.count("sub/x.txt.0123456789.tarnwicker-tmp"));
  EXPECT_TRUE(tree.count("sub/y.txt.9876543210.tarnwicker-tmp"));
  EXPECT_TRUE(tree.count("sub/x.txt"));
}

// Another device wrote or deleted the file after the listing: the write
// refuses and touches nothing; the listed version is written over and
// deleted as before.
TEST_P(WebDavSafeWrite, WritesActOnlyOnTheListedVersion) {
  struct Case {
    const char* name;
    std::size_t size;
  };
  for (const Case c : {Case{"small", 100}, Case{"large", std::size_t(2) << 20}}) {
    SCOPED_TRACE(c.name);
    const std::string rel = std::string(c.name) + ".txt";
    put(rel, "seen by the run");
    const auto seen = listed(rel);
    put(rel, "the other device's edit");
    auto p = provider();
    auto mine = source(rel, randomBytes(c.size, 7));
    EXPECT_THROW(p->upload(*mine, engine::WriteBase::listed(seen), {}), RemoteChangedError);
    EXPECT_THROW(p->remove(rel, engine::WriteBase::listed(seen), {}), RemoteChangedError);
    auto tree = serverTree();
    EXPECT_EQ(tree[rel], "the other device's edit");
    EXPECT_EQ(temporaries(tree), std::vector<std::string>{});

    // Deleted meanwhile: an upload over it refuses, a delete is done.
    const auto now = listed(rel);
    provider()->remove(rel, {});
    EXPECT_THROW(p->upload(*mine, engine::WriteBase::listed(now), {}), RemoteChangedError);
    EXPECT_FALSE(serverTree().count(rel));
    EXPECT_NO_THROW(p->remove(rel, engine::WriteBase::listed(now), {}));

    // The listed version itself is replaced, then deleted.
    put(rel, "listed");
    const auto current = listed(rel);
    auto stored = p->upload(*mine, engine::WriteBase::listed(current), {});
    EXPECT_TRUE(get(rel) == randomBytes(c.size, 7));
    const auto after = listed(rel);
    if (!stored.ref.empty()) {
      EXPECT_EQ(stored.ref, after.ref);
    }
    p->remove(rel, engine::WriteBase::listed(after), {});
    EXPECT_FALSE(serverTree().count(rel));
  }
}

// A new file meets a file of its name that appeared after the listing. A
// large one's MOVE without overwrite refuses everywhere; a small one's
// "If-None-Match: *" refuses where the server honours it (Apache), and
// where it does not (rclone, nginx) the small file moves into place without
// overwrite too. An empty folder left at the name is cleared either way.
TEST_P(WebDavSafeWrite, NewFileDoesNotOverwriteOneThatAppeared) {
  put("large.bin", "appeared");
  auto p = provider();
  auto large = source("large.bin", randomBytes(2 << 20, 8));
  EXPECT_THROW(p->upload(*large, engine::WriteBase::nothing(), {}), RemoteChangedError);
  EXPECT_EQ(get("large.bin"), "appeared");

  put("small.txt", "appeared");
  auto small = source("small.txt", "mine");
  EXPECT_THROW(p->upload(*small, engine::WriteBase::nothing(), {}), RemoteChangedError);
  EXPECT_EQ(get("small.txt"), "appeared");
  EXPECT_EQ(temporaries(serverTree()), std::vector<std::string>{});

  // Nothing there: both go through, and an empty folder in the way goes.
  HttpClient client;
  ASSERT_EQ(client.send({.method = "MKCOL", .url = env_.url + root_ + "/gone/", .headers = {auth()}}).status, 201);
  auto intoFolder = source("gone", "file now");
  EXPECT_NO_THROW(p->upload(*intoFolder, engine::WriteBase::nothing(), {}));
  EXPECT_EQ(get("gone"), "file now");
  auto fresh = source("fresh.bin", randomBytes(2 << 20, 9));
  EXPECT_NO_THROW(p->upload(*fresh, engine::WriteBase::nothing(), {}));
  EXPECT_TRUE(get("fresh.bin") == randomBytes(2 << 20, 9));
}

INSTANTIATE_TEST_SUITE_P(Servers, WebDavSafeWrite,
                         ::testing::Values("APACHE_WEBDAV", "RCLONE_WEBDAV", "NGINX_WEBDAV"),
                         [](const auto& info) { return info.param; });

// A new name that folds onto a listed one is asked for first: a server that
// folds case answers with the other file, and the upload refuses without
// writing; a case-sensitive one keeps both.
class WebDavCaseFolding : public WebDavSafeWrite {};

TEST_P(WebDavCaseFolding, NewNameFoldingOntoAnotherIsCaughtWhereTheServerFoldsCase) {
  const bool folds = GetParam() == "RCLONE_WEBDAV_CI";
  put("report.txt", "lower");
  put("Docs/Readme.md", "readme");
  auto p = provider();
  auto upper = source("Report.txt", "upper");
  auto readme = source("Docs/README.md", randomBytes(2 << 20, 10));
  if (folds) {
    EXPECT_THROW(p->upload(*upper, engine::WriteBase::nothing(true), {}), CaseClashError);
    EXPECT_THROW(p->upload(*readme, engine::WriteBase::nothing(true), {}), CaseClashError);
    EXPECT_EQ(get("report.txt"), "lower");
    EXPECT_EQ(get("Docs/Readme.md"), "readme");
  } else {
    EXPECT_NO_THROW(p->upload(*upper, engine::WriteBase::nothing(true), {}));
    EXPECT_NO_THROW(p->upload(*readme, engine::WriteBase::nothing(true), {}));
    EXPECT_EQ(get("report.txt"), "lower");
    EXPECT_EQ(get("Report.txt"), "upper");
    EXPECT_EQ(get("Docs/Readme.md"), "readme");
  }
  // A file of this very name, written since the listing, on either server.
  put("Notes.txt", "the other device's");
  auto notes = source("Notes.txt", "mine");
  EXPECT_THROW(p->upload(*notes, engine::WriteBase::nothing(true), {}), RemoteChangedError);
  EXPECT_EQ(get("Notes.txt"), "the other device's");
  EXPECT_EQ(temporaries(serverTree()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Servers, WebDavCaseFolding, ::testing::Values("RCLONE_WEBDAV_CI", "RCLONE_WEBDAV"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::providers
