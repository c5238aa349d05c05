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
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "core/digest.h"
#include "core/errors.h"
#include "engine/src/util/paths.h"
#include "engine/tests/support/test_env.h"
#include "providers/common/aside_write.h"
#include "providers/common/this_process.h"
#include "providers/webdav/tests/webdav_server_fixture.h"
#include "providers/webdav/src/lock_discovery.h"
#include "providers/webdav/webdav_provider.h"
#include "tests/servers/fault_front/fault_front.h"

namespace tw::providers {
namespace {

namespace fs = std::filesystem;

using webdav_test::randomBytes;
using webdav_test::ServerFolderTest;
using engine::testing::goneProcess;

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

  // What a write threw, or nothing.
  template <class Write>
  static std::exception_ptr thrownBy(Write&& write) {
    try {
      write();
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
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
  // A body that broke off while the server had not yet taken its request
  // (rclone, busy) can still be written after the DELETE that found none:
  // such a temporary file is recorded for the next run, never left unknown.
  std::set<std::string> recorded;
  auto unknownTemporaries = [&](const std::map<std::string, std::string>& tree) {
    std::vector<std::string> unknown;
    for (const auto& temp : temporaries(tree))
      if (!recorded.contains(temp)) unknown.push_back(temp);
    return unknown;
  };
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
    for (const auto& left : p->leftovers()) {
      EXPECT_EQ(c.fault, Fault::endsEarly) << left << ": only a body that broke off leaves one to record";
      EXPECT_TRUE(left.starts_with(rel + ".")) << left;
      recorded.insert(left);
    }
    auto tree = serverTree();
    EXPECT_EQ(unknownTemporaries(tree), std::vector<std::string>{});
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
  // Its temporary file found missing may still be written by a server that
  // had not taken the request yet: recorded for the next run, nothing else.
  for (const auto& left : p->leftovers()) EXPECT_TRUE(left.starts_with("big.bin.")) << left;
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

// Another device clears a folder for a file where no lock holds it: it moves
// the folder aside and puts it back once it finds files in it. A write of
// this device into the folder meets that moment (404). An upload's MOVE and
// the DELETE after it: its temporary file, back under its folder, is
// reported and the next run removes it (left there, every device of this
// machine would take it for an upload under way and keep its own copy of
// the name as long). A removal: refused as changed, the file being away, not
// gone (taken for gone, it would come back with its folder, the deletion
// undone), and the next attempt removes it.
TEST_P(WebDavSafeWrite, AWriteMeetingItsFolderMovedAsideForAMomentLeavesNothingAndUndoesNothing) {
  enum class Op { upload, removal };
  const std::pair<Op, const char*> cases[] = {{Op::upload, "upload"}, {Op::removal, "removal"}};
  HttpClient client;
  const std::string base = env_.url + root_ + "/";
  testing::FaultFront front(origin());
  auto p = provider(withPort(env_.url, static_cast<uint16_t>(front.port())));
  int n = 0;
  for (const auto& [op, name] : cases) {
    SCOPED_TRACE(name);
    const std::string folder = "d" + std::to_string(n++);
    // Removed under a lock there, which no folder is moved aside under.
    if (op == Op::removal && GetParam() != "NGINX_WEBDAV") continue;
    ASSERT_EQ(client.send({.method = "MKCOL", .url = base + folder + "/", .headers = {auth()}}).status, 201);
    ASSERT_EQ(client.send({.method = "MKCOL", .url = base + folder + "/e/", .headers = {auth()}}).status, 201);
    const std::string rel = folder + "/e/n1.txt";
    std::optional<engine::RemoteEntry> seen;
    if (op == Op::removal) {
      put(rel, "listed");
      seen = listed(rel);
    }
    // As the other device's clearing names the folder aside.
    auto moveAside = [&] {
      HttpRequest move{.method = "MOVE", .url = base + folder + "/", .headers = {auth()}};
      move.headers.push_back({"destination", base + folder + ".0a1b2c3d4e.tarnwicker-tmp/"});
      move.headers.push_back({"overwrite", "F"});
      EXPECT_EQ(client.send(move).status, 201);
    };
    // The upload's MOVE of its temporary file, the removal's of the file.
    front.set({{.method = "MOVE",
                .pathContains = "/" + rel,
                .fault = testing::Fault::delayRequest,
                .times = 1,
                .first = moveAside}});
    std::exception_ptr error = thrownBy([&] {
      if (op == Op::upload) {
        // Large: through a temporary file on every server.
        auto src = source(rel, randomBytes(std::size_t(2) << 20, 7));
        p->upload(*src, engine::WriteBase::nothing(), {});
      } else {
        p->remove(rel, engine::WriteBase::listed(*seen), {});
      }
    });
    ASSERT_EQ(front.hits(), 1);
    front.clear();
    ASSERT_TRUE(error);
    // The other device's next batch finds the file in the folder aside and
    // puts the folder back.
    auto other = provider();
    listAll(*other);
    other->beginBatch(1);
    if (op == Op::upload) {
      EXPECT_TRUE(p->isTransientError(error)) << errorText(error);
      // Recorded for the writer's next run: on another machine nothing else
      // would know it. Here that batch, of this machine and of a process no
      // write of which holds it, may have taken it already.
      const auto left = p->leftovers();
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(left[0].starts_with(rel + ".")) << left[0];
      const auto back = temporaries(serverTree());
      EXPECT_TRUE(back.empty() || back == left) << back.size();
      auto next = provider();
      EXPECT_EQ(next->removeLeftovers(left, {}), left);
      EXPECT_EQ(next->presentAfterAll({rel}, {}), std::vector<std::string>{});
    } else {
      EXPECT_EQ(errorText(error), RemoteChangedError().what());
      EXPECT_EQ(serverTree()[rel], "listed");
      EXPECT_NO_THROW(p->remove(rel, engine::WriteBase::listed(*seen), {}));
      EXPECT_FALSE(serverTree().count(rel));
    }
    EXPECT_EQ(temporaries(serverTree()), std::vector<std::string>{});
  }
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

// Another device replaced the listed file's folder by a file: the removal
// is done (the file went with its folder), a replacement refuses, and the
// other device's file stays.
TEST_P(WebDavSafeWrite, AListedFileWhoseFolderBecameAFileIsGone) {
  put("d/x.txt", "listed");
  const auto seen = listed("d/x.txt");
  HttpClient client;
  ASSERT_TRUE(client.send({.method = "DELETE", .url = env_.url + root_ + "/d/", .headers = {auth()}}).status < 300);
  auto p = provider();
  auto mine = source("d/x.txt", "mine");
  // The folder gone, and then a file in its place.
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step == 0 ? "folder gone" : "a file in its place");
    if (step == 1) put("d", "the other device's file");
    EXPECT_NO_THROW(p->remove("d/x.txt", engine::WriteBase::listed(seen), {}));
    EXPECT_ANY_THROW(p->upload(*mine, engine::WriteBase::listed(seen), {}));
  }
  EXPECT_EQ(get("d"), "the other device's file");
}

// Where the write takes the aside step (nginx), the copy it moved aside
// that is another device's version goes back, or, where a third device
// made a folder at the path in between (nginx refuses that MOVE with 409),
// beside it as a conflict copy: never left aside, where no device sees it.
TEST_P(WebDavSafeWrite, AnotherVersionMovedAsideGoesBesideAFolderMadeAtItsPath) {
  if (GetParam() != "NGINX_WEBDAV") GTEST_SKIP() << "writes under a lock here, with no copy aside";
  put("x.txt", "listed");
  const auto seen = listed("x.txt");
  put("x.txt", "another device's edit");
  auto p = provider();
  HttpClient client;
  bool made = false;
  p->setBeforeActHook([&](const std::string& relPath) {
    if (relPath != "x.txt" || made) return;
    made = true;
    ASSERT_EQ(client.send({.method = "MKCOL", .url = env_.url + root_ + "/x.txt/", .headers = {auth()}}).status,
              201);
    put("x.txt/inside", "a third device's file");
  });
  EXPECT_THROW(p->remove("x.txt", engine::WriteBase::listed(seen), {}), RemoteChangedError);
  const auto tree = serverTree();
  EXPECT_EQ(tree.count("x.txt/inside"), 1u);
  std::vector<std::string> beside, aside;
  for (const auto& [name, content] : tree) {
    if (name.starts_with("x (conflict") && content == "another device's edit") beside.push_back(name);
    if (name.ends_with(".tarnwicker-aside")) aside.push_back(name);
  }
  EXPECT_EQ(beside.size(), 1u) << "the other device's edit is not beside the folder";
  EXPECT_EQ(aside, std::vector<std::string>{});
}

// What the run's listing lacked and its plan would delete locally is looked
// at once more, a folder at a time: a path stays where its folder now holds
// its file, an aside copy of it or the temporary file of a write that may
// be under way (another machine's, young, or one this process writes); it
// goes where nothing of it stands, or only a temporary of a process of this
// machine that is gone, or of this process that none of its writes holds.
TEST_P(WebDavSafeWrite, TheCheckOfWhatAListingLackedSeesWhatStandsNow) {
  HttpClient client;
  const std::string base = env_.url + root_ + "/";
  ASSERT_EQ(client.send({.method = "MKCOL", .url = base + "d/", .headers = {auth()}}).status, 201);
  auto plant = [&](const std::string& relPath) {
    HttpRequest request{.method = "PUT", .url = base + relPath, .headers = {auth()}};
    request.body = "x";
    EXPECT_EQ(client.send(request).status / 100, 2) << relPath;
  };
  const std::string self = thisProcessTag();
  const std::string machine = self.substr(0, self.find('p'));
  const std::string suffix(engine::IgnoreRules::kTempSuffix);
  plant("d/there.txt");
  plant(asideName("d/moved.txt", randomToken(), 42, AsideKind::replacement, "0123456789ab"));
  plant("d/writing.txt." + randomToken() + ".0123456789abp1" + suffix);
  plant("d/tw-" + md5Hex(std::string(300, 'w')).substr(0, 16) + "." + randomToken() + ".0123456789abp1" + suffix);
  plant("d/ended.txt." + randomToken() + "." + machine + "p" + std::to_string(goneProcess()) + suffix);
  plant("d/left.txt." + randomToken() + "." + self + suffix);
  const std::string ours = "d/ours.txt." + randomToken() + "." + self + suffix;
  plant(ours);
  holdTemporary(ours);
  const std::string longName = "d/" + std::string(300, 'w');
  const auto present =
      provider()->presentAfterAll({"d/there.txt", "d/moved.txt", "d/writing.txt", longName, "d/ended.txt", "d/left.txt",
                                   "d/ours.txt", "d/gone.txt", "gone/x.txt"},
                                  {});
  dropTemporary(ours);
  EXPECT_EQ(std::set<std::string>(present.begin(), present.end()),
            (std::set<std::string>{"d/there.txt", "d/moved.txt", "d/writing.txt", longName, "d/ours.txt"}));
}

// A folder where a file must go that holds nothing but a temporary file
// gives way where no write will finish that file: one of a process of this
// machine that is gone, or of this process that none of its writes holds
// (an upload whose removal met the file away in a folder another device
// had moved aside a moment). One this process writes keeps it, as a file
// does.
TEST_P(WebDavSafeWrite, AFolderHoldingOnlyAnEndedWritesTemporaryGivesWay) {
  struct Case {
    const char* name;
    std::string tag;
    bool held;
    bool givesWay;
  };
  const std::string self = thisProcessTag();
  const std::string machine = self.substr(0, self.find('p'));
  const Case cases[] = {
      {"this process's, no write holding it", self, false, true},
      {"this process's, an upload writing it", self, true, false},
      {"a gone process's of this machine", machine + "p" + std::to_string(goneProcess()), false, true},
  };
  HttpClient client;
  const std::string base = env_.url + root_ + "/";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "f" + std::to_string(n++);
    const std::string temp =
        folder + "/deep/x.txt." + randomToken() + "." + c.tag + std::string(engine::IgnoreRules::kTempSuffix);
    ASSERT_EQ(client.send({.method = "MKCOL", .url = base + folder + "/", .headers = {auth()}}).status, 201);
    ASSERT_EQ(client.send({.method = "MKCOL", .url = base + folder + "/deep/", .headers = {auth()}}).status, 201);
    HttpRequest plant{.method = "PUT", .url = base + temp, .headers = {auth()}};
    plant.body = "an upload's";
    ASSERT_EQ(client.send(plant).status / 100, 2);
    if (c.held) holdTemporary(temp);
    auto p = provider();
    auto file = source(folder, "a file now");
    if (c.givesWay) {
      EXPECT_NO_THROW(p->upload(*file, engine::WriteBase::nothing(), {}));
      EXPECT_EQ(get(folder), "a file now");
    } else {
      EXPECT_THROW(p->upload(*file, engine::WriteBase::nothing(), {}), StateError);
      EXPECT_EQ(get(temp), "an upload's");
    }
    if (c.held) dropTemporary(temp);
  }
}

// A probe of what the server honours, cut off in its middle (the server
// restarting under it): its scratch files go all the same. Left on the
// server, and held by this process as a write under way, they kept their
// folder from giving way to a file for an hour.
TEST_P(WebDavSafeWrite, AProbeCutOffInItsMiddleLeavesNoScratchFile) {
  testing::FaultFront front(origin());
  const struct {
    const char* name;
    bool listed;
  } cases[] = {{"a replacement", true}, {"a new file", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "probed" + std::to_string(n++) + "/f.txt";
    if (c.listed) put(rel, "listed");
    const auto base = c.listed ? engine::WriteBase::listed(listed(rel)) : engine::WriteBase::nothing();
    // The first scratch file goes up; the next PUTs of one are cut off.
    front.set({{.method = "PUT", .pathContains = "tarnwicker-probe", .fault = testing::Fault::delayRequest, .times = 1},
               {.method = "PUT", .pathContains = "tarnwicker-probe", .fault = testing::Fault::dropRequest, .times = 4}});
    auto p = provider(withPort(env_.url, static_cast<uint16_t>(front.port())));
    auto mine = source(rel, "mine");
    (void)thrownBy([&] { p->upload(*mine, base, {}); });
    front.clear();
    EXPECT_EQ(temporaries(serverTree()), std::vector<std::string>{});
  }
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
    // Beyond ASCII, as the engine folds local names.
    put("äpfel.txt", "lower");
    auto apples = source("Äpfel.txt", "upper");
    EXPECT_THROW(p->upload(*apples, engine::WriteBase::nothing(true), {}), CaseClashError);
    EXPECT_EQ(get("äpfel.txt"), "lower");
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


// Locks another run or program left on the server. This device's own, left
// by a run that was killed (its process is gone), is released and the
// write goes on; another writer's is waited out when it ends within a
// moment, else the write fails with the locked error, transient, and
// touches nothing. rclone describes no locks (no lockdiscovery), so there
// every lock met is another writer's.
class WebDavLocks : public WebDavSafeWrite {
 protected:
  std::unique_ptr<WebDavProvider> device(const std::string& name, const std::string& url = "",
                                         std::chrono::seconds lockTime = kLockTime) {
    auto config = WebDavConfig::make(url.empty() ? env_.url : url, env_.user, env_.password, root_);
    config.lockDevice = name;
    config.lockTime = lockTime;
    return std::make_unique<WebDavProvider>(std::move(config));
  }
  // Short, so that a wait for a lock that no one describes stays short.
  static constexpr std::chrono::seconds kLockTime{3};
  std::string uriOf(const std::string& relPath) const { return env_.url + root_ + "/" + relPath; }
  // A lock taken outside any provider; answers its token.
  std::string lockAs(const std::string& relPath, const std::string& owner, int seconds,
                     const std::string& depth = "0") {
    HttpClient client;
    HttpRequest request{.method = "LOCK",
                        .url = uriOf(relPath),
                        .headers = {auth(),
                                    {"depth", depth},
                                    {"timeout", "Second-" + std::to_string(seconds)},
                                    {"content-type", "application/xml; charset=utf-8"}}};
    request.body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/>"
        "</D:lockscope><D:locktype><D:write/></D:locktype><D:owner>" +
        owner + "</D:owner></D:lockinfo>";
    const auto response = client.send(request);
    EXPECT_EQ(response.status, 200) << relPath;
    return response.header("lock-token").value_or("");
  }
  void unlockAs(const std::string& relPath, const std::string& token) {
    HttpClient client;
    client.send({.method = "UNLOCK", .url = uriOf(relPath), .headers = {auth(), {"lock-token", token}}});
  }
  bool describesLocks() const { return GetParam() != "RCLONE_WEBDAV"; }
  // A write against another writer's lock went through, or failed with the
  // locked error, transient.
  static void throughOrLocked(const std::exception_ptr& error, bool through, const WebDavProvider& p) {
    if (through) {
      EXPECT_FALSE(error) << errorText(error);
      return;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(errorText(error), RemoteLockedError().what());
    EXPECT_TRUE(p.isTransientError(error));
  }
};

TEST_P(WebDavLocks, AnotherWritersLockIsWaitedOutOrReported) {
  enum class Op { replace, remove };
  // Where the server describes no locks (rclone), a lock that runs out
  // within the provider's own file lock time is waited out (a lock of a
  // write that ended while its LOCK was answered, which no journal knows),
  // and every longer one is reported.
  struct Case {
    const char* name;
    std::string owner;
    int seconds;
    Op op;
    bool goesThrough;  // where the server describes its locks
  };
  const int64_t gone = goneProcess();
  const Case cases[] = {
      {"this device's run under way in another process", webdav::lockOwnerText("desk", ::getppid(), "n3"), 60,
       Op::replace, false},
      // Its UNLOCK never arrived (a server restarted under it): no write of
      // this process holds that nonce.
      {"this process's write that ended without its UNLOCK", webdav::lockOwnerText("desk", ::getpid(), "n6"), 60,
       Op::replace, true},
      {"another device's run", webdav::lockOwnerText("laptop", gone, "n4"), 60, Op::replace, false},
      {"another program", "litmus test", 60, Op::remove, false},
      {"another device's, ending in a moment", webdav::lockOwnerText("laptop", gone, "n5"), 1, Op::replace, true},
      {"an ended write's, ending within a file's lock time", webdav::lockOwnerText("laptop", gone, "n7"),
       static_cast<int>(kLockTime.count()), Op::remove, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "l" + std::to_string(n++) + ".txt";
    put(rel, "listed");
    const auto seen = listed(rel);
    const std::string token = lockAs(rel, c.owner, c.seconds);
    auto p = device("desk");
    auto mine = source(rel, "mine");
    std::exception_ptr error = thrownBy([&] {
      if (c.op == Op::replace)
        p->upload(*mine, engine::WriteBase::listed(seen), {});
      else
        p->remove(rel, engine::WriteBase::listed(seen), {});
    });
    const bool through = describesLocks() ? c.goesThrough : c.seconds <= kLockTime.count();
    auto tree = serverTree();
    throughOrLocked(error, through, *p);
    if (through) {
      if (c.op == Op::replace)
        EXPECT_EQ(tree[rel], "mine");
      else
        EXPECT_FALSE(tree.count(rel));
    } else {
      EXPECT_EQ(tree[rel], "listed");
    }
    EXPECT_EQ(temporaries(tree), std::vector<std::string>{});
    unlockAs(rel, token);
  }
}

// Another device's lock lasts at most a lock's time, which is longer than
// one write waits for another writer's: it is looked at until it goes,
// whether its write releases it or a killed run left it to run out. The
// server reports its full timeout either way. Another program's lock of
// the same length is still reported at once.
TEST_P(WebDavLocks, AnotherDevicesLockIsLookedAtUntilItGoes) {
  if (!describesLocks()) GTEST_SKIP() << "the server describes no locks";
  // Longer than a write waits for a lock of unknown holder.
  constexpr std::chrono::seconds kLongLock{6};
  const int64_t gone = goneProcess();
  const struct {
    const char* name;
    std::string owner;
    int releasedAfterMs;  // by its holder; 0: runs out
    bool goesThrough;
  } cases[] = {
      {"another device's write, released in a moment", webdav::lockOwnerText("laptop", ::getpid(), "w1"), 300,
       true},
      {"another device's killed run", webdav::lockOwnerText("laptop", gone, "w2"), 0, true},
      {"another program", "litmus test", 0, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "w" + std::to_string(n++) + ".txt";
    put(rel, "listed");
    const auto seen = listed(rel);
    const std::string token = lockAs(rel, c.owner, static_cast<int>(kLongLock.count()));
    std::jthread holder;
    if (c.releasedAfterMs > 0)
      holder = std::jthread([&, ms = c.releasedAfterMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        unlockAs(rel, token);
      });
    auto p = device("desk", "", kLongLock);
    auto mine = source(rel, "mine");
    std::exception_ptr error = thrownBy([&] { p->upload(*mine, engine::WriteBase::listed(seen), {}); });
    holder = {};
    throughOrLocked(error, c.goesThrough, *p);
    EXPECT_EQ(get(rel), c.goesThrough ? "mine" : "listed");
    if (!c.goesThrough) unlockAs(rel, token);
  }
}

// A lock can stand on a name where no file does: Apache keeps a LOCK that
// met another writer's DELETE of the file as a lock of the bare name, and
// a run killed then leaves it there. A new file's PUT to that name meets
// the lock like any other write: this device's left lock is released,
// another device's waited out, another program's reported.
TEST_P(WebDavLocks, ALockOnANameWithoutAFileHoldsANewFileOnlyForItsHolder) {
  if (!describesLocks()) GTEST_SKIP() << "the server makes a file at a name it locks";
  const int64_t gone = goneProcess();
  const struct {
    const char* name;
    std::string owner;
    int seconds;
    bool goesThrough;
  } cases[] = {
      {"this device's killed run", webdav::lockOwnerText("desk", gone, "m1"), 60, true},
      {"another device's killed run", webdav::lockOwnerText("laptop", gone, "m2"),
       static_cast<int>(kLockTime.count()), true},
      {"another program", "litmus test", 60, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "bare" + std::to_string(n++) + ".txt";
    const std::string token = lockAs(rel, c.owner, c.seconds);
    HttpClient client;
    const auto fileStatus = [&] { return client.send({.method = "GET", .url = uriOf(rel), .headers = {auth()}}).status; };
    ASSERT_EQ(fileStatus(), 404) << "the lock made a file";
    auto p = device("desk");
    auto mine = source(rel, "new");
    std::exception_ptr error = thrownBy([&] { p->upload(*mine, engine::WriteBase::nothing(), {}); });
    throughOrLocked(error, c.goesThrough, *p);
    if (c.goesThrough) {
      EXPECT_EQ(get(rel), "new");
    } else {
      EXPECT_EQ(fileStatus(), 404);
      unlockAs(rel, token);
    }
  }
}

// A lock of a whole folder, as a device clearing the folder for a file
// takes it: one that runs out within a lock's time (left by a run killed
// while its LOCK was answered, where the server describes no locks and no
// journal knows it) is waited out by the next write that clears the
// folder; a longer one fails the write as locked, the folder kept.
TEST_P(WebDavLocks, AFolderLockThatEndsInAMomentIsWaitedOut) {
  const int64_t gone = goneProcess();
  const struct {
    const char* name;
    int seconds;
    bool goesThrough;
  } cases[] = {{"ending within a lock's time", static_cast<int>(kLockTime.count()), true},
               {"held for a minute", 60, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "cleared" + std::to_string(n++);
    HttpClient client;
    ASSERT_EQ(client.send({.method = "MKCOL", .url = uriOf(rel) + "/", .headers = {auth()}}).status, 201);
    ASSERT_EQ(client.send({.method = "MKCOL", .url = uriOf(rel) + "/empty/", .headers = {auth()}}).status, 201);
    const std::string token = lockAs(rel + "/", webdav::lockOwnerText("laptop", gone, "f" + rel), c.seconds,
                                     "infinity");
    auto p = device("desk");
    auto file = source(rel, "a file where the folder was");
    std::exception_ptr error = thrownBy([&] { p->upload(*file, engine::WriteBase::nothing(), {}); });
    throughOrLocked(error, c.goesThrough, *p);
    if (c.goesThrough) {
      EXPECT_EQ(get(rel), "a file where the folder was");
    } else {
      EXPECT_EQ(client.send({.method = "PROPFIND", .url = uriOf(rel) + "/empty/", .headers = {auth(), {"depth", "0"}}})
                    .status,
                207);
      unlockAs(rel + "/", token);
    }
    EXPECT_EQ(temporaries(serverTree()), std::vector<std::string>{});
  }
}

// Clearing a folder for a file walks it under a lock of all of it. A walk
// that took most of the lock's time makes the lock last again before the
// DELETE; one that outlasted the lock removes nothing (another device could
// have written into the folder since) and fails as changed on the server.
TEST_P(WebDavLocks, AFolderWalkedForLongKeepsItsLockOrRemovesNothing) {
  testing::FaultFront front(origin());
  const struct {
    const char* name;
    std::chrono::seconds lockTime;
    int walkMs;        // how long the look inside the folder takes
    int beforeDelete;  // ms between the walk and the DELETE
    bool goesThrough;
  } cases[] = {
      // Made to last again, or it would have ended before the DELETE
      // (Apache's may end a second early).
      {"a walk into the lock's last quarter", std::chrono::seconds(10), 7600, 2600, true},
      {"a walk past the lock's end", kLockTime, static_cast<int>(kLockTime.count()) * 1000 + 500, 0, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "walked" + std::to_string(n++);
    HttpClient client;
    ASSERT_EQ(client.send({.method = "MKCOL", .url = uriOf(rel) + "/", .headers = {auth()}}).status, 201);
    ASSERT_EQ(client.send({.method = "MKCOL", .url = uriOf(rel) + "/empty/", .headers = {auth()}}).status, 201);
    auto config = WebDavConfig::make(withPort(env_.url, static_cast<uint16_t>(front.port())), env_.user,
                                     env_.password, root_);
    config.lockDevice = "desk";
    config.lockTime = c.lockTime;
    WebDavProvider p(std::move(config));
    p.setBeforeActHook([&](const std::string&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.beforeDelete));
    });
    front.set({{.method = "PROPFIND",
                .pathEndsWith = rel + "/empty/",
                .fault = testing::Fault::delayRequest,
                .times = 1,
                .delayMs = c.walkMs}});
    auto file = source(rel, "a file where the folder was");
    std::exception_ptr error = thrownBy([&] { p.upload(*file, engine::WriteBase::nothing(), {}); });
    EXPECT_EQ(front.hits(), 1);
    if (c.goesThrough) {
      EXPECT_FALSE(error) << errorText(error);
      EXPECT_EQ(get(rel), "a file where the folder was");
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(errorText(error), RemoteChangedError().what());
      EXPECT_EQ(client.send({.method = "PROPFIND", .url = uriOf(rel) + "/empty/", .headers = {auth(), {"depth", "0"}}})
                    .status,
                207);
    }
    EXPECT_EQ(temporaries(serverTree()), std::vector<std::string>{});
  }
}

// An empty folder stands where a new file goes; before its lock is granted
// (or, where writes under locks cannot be made, before it is moved aside)
// another device clears it and puts its own file there. rclone locks,
// describes, moves and deletes a file asked for as a folder: that file was
// deleted with the "folder" and the upload took its place, both reported
// done. The upload fails instead and the other device's file stays.
TEST_P(WebDavLocks, AFolderAnotherDeviceReplacedByAFileMeanwhileIsNotCleared) {
  testing::FaultFront front(origin());
  const struct {
    const char* name;
    const char* delayed;  // the request on the folder held while the other device writes
    bool noLocks;         // LOCK refused: the folder is moved aside
  } cases[] = {{"under a lock of the folder", "LOCK", false}, {"moved aside", "MOVE", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "replaced" + std::to_string(n++);
    HttpClient client;
    ASSERT_EQ(client.send({.method = "MKCOL", .url = uriOf(rel) + "/", .headers = {auth()}}).status, 201);
    std::vector<testing::FaultRule> rules{{.method = c.delayed,
                                           .pathEndsWith = rel + "/",
                                           .fault = testing::Fault::delayRequest,
                                           .times = 1,
                                           .delayMs = 2000}};
    if (c.noLocks) rules.push_back({.method = "LOCK", .fault = testing::Fault::status, .status = 405});
    front.set(rules);
    auto p = device("desk", withPort(env_.url, static_cast<uint16_t>(front.port())));
    std::thread other([&] {
      // Once the folder's request is held at the front.
      const int held = c.noLocks ? 2 : 1;
      for (int i = 0; i < 400 && front.hits() < held; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      HttpClient theirs;
      theirs.send({.method = "DELETE", .url = uriOf(rel) + "/", .headers = {auth()}});
      put(rel, "the other device's");
    });
    auto mine = source(rel, "mine");
    std::exception_ptr error = thrownBy([&] { p->upload(*mine, engine::WriteBase::nothing(), {}); });
    other.join();
    EXPECT_TRUE(error) << "reported done";
    auto tree = serverTree();
    EXPECT_EQ(tree[rel], "the other device's");
    EXPECT_EQ(temporaries(tree), std::vector<std::string>{});
  }
}

// Apache keeps a lock of a whole folder as a record on each member: a folder
// made below it while the LOCK was under way can be left without one (made
// here on the server's disk once the lock is granted), and another device's
// upload into it then goes through the lock. Such a folder is not cleared
// for a new file: the upload fails, and the other device's file stays. (A
// server that guards the folder by its path refuses that upload instead.)
TEST_P(WebDavLocks, AFolderTheLockDoesNotGuardIsNotClearedWithAnotherDevicesFile) {
  if (!onDisk("x")) GTEST_SKIP() << "server folder not visible";
  testing::FaultFront front(origin());
  const std::string rel = "unguarded";
  HttpClient client;
  ASSERT_EQ(client.send({.method = "MKCOL", .url = uriOf(rel) + "/", .headers = {auth()}}).status, 201);
  // The first look into the locked folder, and its DELETE, wait while the
  // other device writes.
  front.set({{.method = "PROPFIND", .pathEndsWith = rel + "/", .fault = testing::Fault::delayRequest, .times = 1,
              .delayMs = 1000},
             {.method = "DELETE", .pathEndsWith = rel + "/", .fault = testing::Fault::delayRequest, .times = 1,
              .delayMs = 1000}});
  auto p = device("desk", withPort(env_.url, static_cast<uint16_t>(front.port())));
  int theirs = 0;
  std::thread other([&] {
    auto waitForHits = [&](int n) {
      for (int i = 0; i < 400 && front.hits() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    waitForHits(1);
    fs::create_directories(*onDisk(rel + "/sub"));
    struct stat owner{};
    if (::stat(onDisk("")->c_str(), &owner) == 0) (void)::chown(onDisk(rel + "/sub")->c_str(), owner.st_uid, owner.st_gid);
    // Once the DELETE is held, or the upload gave up without one.
    waitForHits(2);
    HttpClient c;
    theirs = c.send({.method = "PUT", .url = uriOf(rel + "/sub/theirs.txt"), .headers = {auth()},
                     .body = "the other device's"})
                 .status;
  });
  auto mine = source(rel, "mine");
  std::exception_ptr error = thrownBy([&] { p->upload(*mine, engine::WriteBase::nothing(), {}); });
  other.join();
  auto tree = serverTree();
  if (theirs == 201) {
    EXPECT_TRUE(error) << "reported done";
    EXPECT_EQ(tree[rel + "/sub/theirs.txt"], "the other device's");
  } else {
    EXPECT_TRUE(theirs == 423 || theirs == 207) << "the other device's upload answered " << theirs;
  }
  EXPECT_EQ(temporaries(tree), std::vector<std::string>{});
}

// A write held up (a machine asleep) for longer than its lock lasts: the
// other device's write, waiting for that lock, goes through once it ran
// out, and the held write then writes nothing and fails as changed on the
// server. Both versions stay for the engine: the other one on the server,
// the held one on its device.
TEST_P(WebDavLocks, AWriteWhoseLockRanOutWritesNothing) {
  enum class Op { replace, remove };
  int n = 0;
  for (const Op op : {Op::replace, Op::remove}) {
    SCOPED_TRACE(op == Op::replace ? "replacement" : "removal");
    const std::string rel = "e" + std::to_string(n++) + ".txt";
    put(rel, "listed");
    const auto seen = listed(rel);
    auto held = device("desk");
    auto other = device("laptop");
    std::exception_ptr otherError;
    held->setBeforeActHook([&](const std::string& relPath) {
      if (relPath != rel) return;
      auto theirs = source(rel, "the other device's");
      try {
        other->upload(*theirs, engine::WriteBase::listed(seen), {});
      } catch (...) {
        otherError = std::current_exception();
      }
    });
    std::exception_ptr heldError = thrownBy([&] {
      if (op == Op::replace) {
        auto mine = source(rel, "mine");
        held->upload(*mine, engine::WriteBase::listed(seen), {});
      } else {
        held->remove(rel, engine::WriteBase::listed(seen), {});
      }
    });
    EXPECT_FALSE(otherError) << errorText(otherError);
    ASSERT_TRUE(heldError);
    EXPECT_EQ(errorText(heldError), RemoteChangedError().what());
    auto tree = serverTree();
    EXPECT_EQ(tree[rel], "the other device's");
    EXPECT_EQ(temporaries(tree), std::vector<std::string>{});
  }
}

// Apache: a small replacement goes in one PUT under the lock, which must end
// before the lock does (a PUT still arriving after it could write over
// another writer's version put there since). A PUT whose body had not come
// whole by then is given up, having stored nothing, and the provider sends
// replacements through a temporary file from then on, moved in one step.
TEST_P(WebDavLocks, APutUnderTheLockEndsBeforeTheLockDoes) {
  if (!describesLocks()) GTEST_SKIP() << "rclone's PUT writes in place: no replacement goes in one PUT";
  testing::FaultFront front(origin());
  auto p = device("desk", withPort(env_.url, static_cast<uint16_t>(front.port())));
  const std::string rel = "slow.txt";
  put(rel, "listed");
  // Its probes made first, beside another file, as a run's earlier writes would.
  auto first = source("first.txt", "first");
  p->upload(*first, engine::WriteBase::nothing(true), {});
  // Only a PUT under the lock names it in If:.
  const testing::FaultRule slowPut{.method = "PUT",
                                   .pathEndsWith = rel,
                                   .fault = testing::Fault::holdRequest,
                                   .times = 1,
                                   .withHeader = "if",
                                   .delayMs = static_cast<int>(kLockTime.count()) * 1000 + 1000};
  front.set({slowPut});
  auto mine = source(rel, "mine");
  std::exception_ptr error = thrownBy([&] { p->upload(*mine, engine::WriteBase::listed(listed(rel)), {}); });
  ASSERT_TRUE(error) << "a PUT held past the lock's end taken for written";
  EXPECT_TRUE(p->isTransientError(error)) << errorText(error);
  EXPECT_EQ(front.hits(), 1);
  EXPECT_EQ(get(rel), "listed");
  // Another PUT under the lock would fail now: the next replacement goes
  // through a temporary file.
  front.set({{.method = "PUT", .pathEndsWith = rel, .fault = testing::Fault::status, .withHeader = "if", .status = 500}});
  auto again = source(rel, "mine");
  EXPECT_NO_THROW(p->upload(*again, engine::WriteBase::listed(listed(rel)), {}));
  EXPECT_EQ(front.hits(), 0);
  EXPECT_EQ(get(rel), "mine");
  EXPECT_EQ(temporaries(serverTree()), std::vector<std::string>{});
}

// A run of this device killed while it held its lock (a child process that
// ends at the moment its write is about to act): the next run of the device
// finds that lock by its owner text (Apache, no journal here) or its
// journal (rclone, which describes no locks) and writes at once, and an
// empty file that such a lock made at a name whose file had gone (rclone)
// is removed before the next listing.
TEST_P(WebDavLocks, ALockOfAKilledRunOfThisDeviceIsReleased) {
  enum class Op { replace, remove, replaceGone };
  const auto journal = local_ / "locks";
  auto deviceWithJournal = [&] {
    auto config = WebDavConfig::make(env_.url, env_.user, env_.password, root_);
    config.lockDevice = "desk";
    // Apache's locks are found by their owner text alone.
    if (!describesLocks()) config.lockJournal = journal;
    return std::make_unique<WebDavProvider>(std::move(config));
  };
  int n = 0;
  for (const Op op : {Op::replace, Op::remove, Op::replaceGone}) {
    SCOPED_TRACE(op == Op::replace ? "replacement" : op == Op::remove ? "removal" : "replacement of a file gone");
    const std::string rel = "k" + std::to_string(n++) + ".txt";
    put(rel, "listed");
    const auto seen = listed(rel);
    // Another device deleted it: rclone's LOCK makes an empty file there,
    // which the killed run would have removed; Apache's refuses (the
    // listed version is gone) and the run never holds a lock.
    if (op == Op::replaceGone) provider()->remove(rel, {});
    auto write = [&](WebDavProvider& p, const std::string& content) {
      if (op == Op::remove) return p.remove(rel, engine::WriteBase::listed(seen), {});
      auto src = source(rel, content);
      p.upload(*src, engine::WriteBase::listed(seen), {});
    };
    const pid_t child = ::fork();
    if (child == 0) {
      auto killed = deviceWithJournal();
      killed->setBeforeActHook([](const std::string&) { ::_exit(0); });
      try {
        write(*killed, "the killed run's");
      } catch (...) {
      }
      ::_exit(1);  // never held the lock
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    auto next = deviceWithJournal();
    if (op == Op::replaceGone) {
      EXPECT_EQ(WEXITSTATUS(status), describesLocks() ? 1 : 0);
      next->ensureLayoutVersion(1, {});
      EXPECT_FALSE(listAll(*next).count(rel));
      EXPECT_FALSE(serverTree().count(rel));
      EXPECT_NO_THROW(put(rel, "a new file"));
      continue;
    }
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child did not reach its write";
    EXPECT_NO_THROW(write(*next, "the next run's"));
    auto tree = serverTree();
    if (op == Op::replace)
      EXPECT_EQ(tree[rel], "the next run's");
    else
      EXPECT_FALSE(tree.count(rel));
    // Only the killed run's temporary file stays, for the hourly sweep.
    const auto temps = temporaries(tree);
    EXPECT_LE(std::count_if(temps.begin(), temps.end(), [&](const auto& t) { return t.starts_with(rel); }),
              op == Op::replace ? 1 : 0);
    if (!describesLocks()) {
      EXPECT_TRUE(fs::is_empty(journal));
    }
  }
}

// A LOCK of a name whose file another device removed makes an empty file
// there (rclone). A run that never learnt of that lock (killed while its
// LOCK was answered, or the answer lost) left no token for it: the next run
// of the device removes that file before its listing, once the lock ran
// out, and no device takes it for a new version.
TEST_P(WebDavLocks, AnEmptyFileALockNoAnswerNamedMadeIsRemovedByTheNextRun) {
  if (describesLocks()) GTEST_SKIP() << "Apache makes no file of a lock on a missing name";
  const auto journal = local_ / "asked-locks";
  testing::FaultFront front(origin());
  auto deviceWithJournal = [&] {
    auto config = WebDavConfig::make(withPort(env_.url, static_cast<uint16_t>(front.port())), env_.user,
                                     env_.password, root_);
    config.lockDevice = "desk";
    config.lockTime = kLockTime;
    config.lockJournal = journal;
    return std::make_unique<WebDavProvider>(std::move(config));
  };
  std::atomic<pid_t> child{0};
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed while its LOCK was answered" : "the LOCK's answer lost");
    const std::string rel = killed ? "killed.txt" : "lost.txt";
    put(rel, "listed");
    const auto seen = listed(rel);
    provider()->remove(rel, {});  // by another device
    std::vector<testing::FaultRule> rules{
        {.method = "LOCK", .pathEndsWith = rel, .fault = testing::Fault::dropAnswer, .times = 1}};
    // The LOCK sent again after the lost answer: the run is killed then.
    if (killed)
      rules.push_back({.method = "LOCK",
                       .pathEndsWith = rel,
                       .fault = testing::Fault::holdRequest,
                       .times = 1,
                       .delayMs = 5000,
                       .first = [&] {
                         while (child.load() <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         ::kill(child.load(), SIGKILL);
                       }});
    front.set(rules);
    auto write = [&](WebDavProvider& p) {
      auto mine = source(rel, "mine");
      p.upload(*mine, engine::WriteBase::listed(seen), {});
    };
    if (killed) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        try {
          write(*deviceWithJournal());
        } catch (...) {
        }
        ::_exit(1);
      }
      child = pid;
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the run was not killed at its second LOCK";
    } else {
      // The lock under the lost answer runs out; the empty file then is not
      // the listed version.
      EXPECT_TRUE(thrownBy([&] { write(*deviceWithJournal()); }));
    }
    front.clear();
    ASSERT_EQ(serverTree().count(rel), 1u) << "the LOCK made no file: nothing to remove";
    EXPECT_EQ(get(rel), "");
    auto next = deviceWithJournal();
    next->ensureLayoutVersion(1, {});
    EXPECT_FALSE(serverTree().count(rel));
    EXPECT_FALSE(listAll(*next).count(rel));
    EXPECT_TRUE(fs::is_empty(journal));
  }
}

// A lock of this process left on a name inside a folder that gives way to a
// file (a LOCK whose UNLOCK never came, on a name whose file went: Apache
// keeps such a lock as a lock-null resource) keeps the lock of the whole
// folder from being taken; Apache says so with a 207 naming the member.
// That lock is ours and no write holds it: released, and the file goes in.
TEST_P(WebDavLocks, AFolderHeldByALockOfOursLeftOnAMemberGivesWay) {
  if (!describesLocks()) GTEST_SKIP() << "rclone makes a file of a lock on a missing name";
  HttpClient client;
  ASSERT_EQ(client.send({.method = "MKCOL", .url = uriOf("gives-way") + "/", .headers = {auth()}}).status, 201);
  HttpRequest lock{.method = "LOCK",
                   .url = uriOf("gives-way/gone.txt"),
                   .headers = {auth(),
                               {"depth", "0"},
                               {"timeout", "Second-60"},
                               {"content-type", "application/xml; charset=utf-8"}}};
  lock.body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/>"
      "</D:lockscope><D:locktype><D:write/></D:locktype><D:owner>" +
      webdav::lockOwnerText("desk", ::getpid(), "left-behind") + "</D:owner></D:lockinfo>";
  const auto locked = client.send(lock);
  ASSERT_TRUE(locked.status == 200 || locked.status == 201) << locked.status;
  auto p = device("desk");
  auto file = source("gives-way", "a file where the folder was");
  EXPECT_NO_THROW(p->upload(*file, engine::WriteBase::nothing(), {}));
  EXPECT_EQ(get("gives-way"), "a file where the folder was");
}

// A write whose UNLOCK never reached the server (it restarted, say) while
// this process goes on: the next write of the name finds the lock by its
// owner text (no write of this process holds its nonce) or by its journal
// entry, which stays until an UNLOCK is answered, and writes at once.
// Another writer holds a whole folder locked (a device clearing it to put a
// file in its place). Apache refuses a PUT or MKCOL inside it with a 207
// that names 423, having written nothing: the write fails as locked, never
// as done (a new file taken for uploaded was deleted by the next run as
// gone from the server), and goes through once the lock is gone.
TEST_P(WebDavLocks, AWriteIntoAFolderAnotherWriterHoldsLockedIsNotTakenForDone) {
  put("held/f.txt", "listed");
  const auto seen = listed("held/f.txt");
  auto p = device("desk");
  // Its probes of the server made beside another file first, as a run's
  // earlier writes would: a new file is then one PUT.
  auto first = source("first.txt", "first");
  p->upload(*first, engine::WriteBase::nothing(true), {});
  const std::string token = lockAs("held/", "another program", 60, "infinity");
  const struct {
    const char* name;
    std::string rel;
    bool listedBefore;
  } cases[] = {{"a new file", "held/new.txt", false},
               {"a new file in a new folder", "held/sub/new.txt", false},
               {"a replacement", "held/f.txt", true}};
  auto write = [&](const auto& c) {
    auto mine = source(c.rel, "mine");
    p->upload(*mine, c.listedBefore ? engine::WriteBase::listed(seen) : engine::WriteBase::nothing(true), {});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::exception_ptr error = thrownBy([&] { write(c); });
    ASSERT_TRUE(error) << "taken for written";
    EXPECT_EQ(errorText(error), RemoteLockedError().what());
    EXPECT_TRUE(p->isTransientError(error));
  }
  auto tree = serverTree();
  EXPECT_EQ(tree, (std::map<std::string, std::string>{{"first.txt", "first"}, {"held/f.txt", "listed"}}));
  unlockAs("held/", token);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NO_THROW(write(c));
  }
  tree = serverTree();
  EXPECT_EQ(tree, (std::map<std::string, std::string>{{"first.txt", "first"},
                                                      {"held/f.txt", "mine"},
                                                      {"held/new.txt", "mine"},
                                                      {"held/sub/new.txt", "mine"}}));
}

TEST_P(WebDavLocks, ALockWhoseUnlockWasLostIsReleasedByTheNextWrite) {
  const auto journal = local_ / "lost-unlocks";
  testing::FaultFront front(origin());
  auto config = WebDavConfig::make(withPort(env_.url, static_cast<uint16_t>(front.port())), env_.user,
                                   env_.password, root_);
  config.lockDevice = "desk";
  config.lockJournal = journal;
  WebDavProvider p(std::move(config));
  const struct {
    const char* name;
    bool remove;
  } cases[] = {{"replacement", false}, {"removal", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "u" + std::to_string(n++) + ".txt";
    put(rel, "listed");
    front.set({{.method = "UNLOCK", .fault = testing::Fault::dropRequest}});
    auto first = source(rel, "first");
    const auto stored = p.upload(*first, engine::WriteBase::listed(listed(rel)), {});
    front.clear();
    EXPECT_EQ(get(rel), "first");
    std::exception_ptr error = thrownBy([&] {
      if (c.remove) {
        p.remove(rel, engine::WriteBase::listed(listed(rel)), {});
      } else {
        auto second = source(rel, "second");
        p.upload(*second, engine::WriteBase::listed(listed(rel)), {});
      }
    });
    EXPECT_FALSE(error) << errorText(error);
    if (c.remove)
      EXPECT_FALSE(serverTree().count(rel));
    else
      EXPECT_EQ(get(rel), "second");
    EXPECT_TRUE(fs::is_empty(journal));
    (void)stored;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, WebDavLocks, ::testing::Values("APACHE_WEBDAV", "RCLONE_WEBDAV"),
                         [](const auto& info) { return info.param; });

// Every write step with its answer lost, right after the step took effect
// and right before (the request never reached the server), behind the
// fault-injecting front: the write neither repeats a step that cannot
// arrive twice nor reads its own step as another device's change. It ends
// with the version sent in place (or the file gone), recorded by the ref a
// listing gives, no temporary file and no lock left. Where the server
// describes no locks (rclone) a LOCK whose answer was lost cannot be found
// again: the write waits until it runs out, within a lock's time.
class WebDavLostAnswers : public WebDavLocks {};

TEST_P(WebDavLostAnswers, EveryWriteStepSettlesALostAnswerByWhatTheServerHolds) {
  using testing::FaultFront;
  using testing::FaultRule;
  enum class Op { newSmall, newLarge, replace, replaceLarge, remove, folderToFile };
  const std::pair<Op, const char*> ops[] = {{Op::newSmall, "new small file"},   {Op::newLarge, "new large file"},
                                            {Op::replace, "replacement"},       {Op::replaceLarge, "large replacement"},
                                            {Op::remove, "removal"},            {Op::folderToFile, "folder to file"}};
  const char* const methods[] = {"PUT", "MOVE", "LOCK", "DELETE", "UNLOCK", "MKCOL"};
  const std::pair<testing::Fault, const char*> faults[] = {{testing::Fault::dropAnswer, "answer lost after"},
                                                           {testing::Fault::dropRequest, "lost before"}};
  FaultFront front(origin());
  auto p = device("desk", withPort(env_.url, static_cast<uint16_t>(front.port())));
  {
    // The provider learns what the server honours before the faults start.
    put("warm.txt", "warm");
    auto first = source("warm.txt", "warmed");
    p->upload(*first, engine::WriteBase::listed(listed("warm.txt")), {});
    auto fresh = source("warm-new.txt", "new");
    p->upload(*fresh, engine::WriteBase::nothing(), {});
  }
  int n = 0, met = 0;
  for (const auto& [op, opName] : ops)
    for (const char* method : methods)
      for (const auto& [fault, faultName] : faults) {
        SCOPED_TRACE(std::string(opName) + ", " + method + " " + faultName);
        const std::string rel = "f" + std::to_string(n++);
        const bool large = op == Op::newLarge || op == Op::replaceLarge;
        const std::string content = randomBytes(large ? std::size_t(2) << 20 : 100, static_cast<unsigned>(n));
        std::optional<engine::RemoteEntry> seen;
        if (op == Op::replace || op == Op::replaceLarge || op == Op::remove) {
          put(rel, "listed");
          seen = listed(rel);
        }
        HttpClient client;
        if (op == Op::folderToFile) {
          ASSERT_EQ(client.send({.method = "MKCOL", .url = uriOf(rel) + "/", .headers = {auth()}}).status, 201);
          ASSERT_EQ(client.send({.method = "MKCOL", .url = uriOf(rel) + "/empty/", .headers = {auth()}}).status, 201);
        }
        front.set({FaultRule{.method = method, .pathContains = rel, .fault = fault, .times = 1}});
        std::exception_ptr error;
        std::optional<engine::RemoteEntry> stored;
        try {
          if (op == Op::remove) {
            p->remove(rel, engine::WriteBase::listed(*seen), {});
          } else {
            auto src = source(rel, content);
            stored = p->upload(*src, seen ? engine::WriteBase::listed(*seen) : engine::WriteBase::nothing(), {});
          }
        } catch (...) {
          error = std::current_exception();
        }
        const bool hit = front.hits() > 0;
        front.clear();
        met += hit;
        auto tree = serverTree();
        EXPECT_EQ(temporaries(tree), std::vector<std::string>{});
        ASSERT_FALSE(error) << errorText(error);
        if (op == Op::remove) {
          EXPECT_FALSE(tree.count(rel));
        } else {
          EXPECT_TRUE(tree[rel] == content);
          if (!stored->ref.empty()) {
            EXPECT_EQ(stored->ref, listed(rel).ref);
          }
        }
        // Nothing stays locked: a third device writes the name at once.
        EXPECT_NO_THROW(put(rel, "a third device's"));
      }
  RecordProperty("faults_met", met);
  EXPECT_GT(met, 20);
}

INSTANTIATE_TEST_SUITE_P(Servers, WebDavLostAnswers,
                         ::testing::Values("APACHE_WEBDAV", "RCLONE_WEBDAV", "NGINX_WEBDAV"),
                         [](const auto& info) { return info.param; });

// A server that offers locks but does not write under them (lighttpd
// refuses a MOVE onto a locked target whatever the If: header holds), or a
// proxy that refuses LOCK itself: found out once on scratch names, after
// which replacements and removals take the aside step and go through.
TEST_P(WebDavLocks, AServerThatWillNotWriteUnderItsLocksTakesTheAsideStep) {
  if (GetParam() != "APACHE_WEBDAV") GTEST_SKIP() << "the front imitates lighttpd in front of Apache";
  using testing::FaultFront;
  using testing::FaultRule;
  struct Case {
    const char* name;
    FaultRule rule;
  };
  const Case cases[] = {
      {"MOVE under a lock refused",
       {.method = "MOVE", .fault = testing::Fault::status, .withHeader = "if", .status = 412}},
      {"LOCK refused with 403", {.method = "LOCK", .fault = testing::Fault::status, .status = 403}},
      {"LOCK refused with 405", {.method = "LOCK", .fault = testing::Fault::status, .status = 405}},
      {"LOCK refused with 501", {.method = "LOCK", .fault = testing::Fault::status, .status = 501}},
  };
  FaultFront front(origin());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    front.set({c.rule});
    auto p = device("desk", withPort(env_.url, static_cast<uint16_t>(front.port())));
    for (int round = 0; round < 3; ++round) {
      const std::string rel = "u" + std::to_string(n++) + ".txt";
      put(rel, "listed");
      auto edit = source(rel, "edited");
      const auto stored = p->upload(*edit, engine::WriteBase::listed(listed(rel)), {});
      EXPECT_EQ(get(rel), "edited");
      EXPECT_NO_THROW(p->remove(rel, engine::WriteBase::listed(listed(rel)), {}));
      EXPECT_FALSE(serverTree().count(rel));
      (void)stored;
    }
    // Asked once for the provider's life.
    EXPECT_EQ(front.hits(), 1);
    EXPECT_EQ(temporaries(serverTree()), std::vector<std::string>{});
  }
}

// An empty folder stands where a new file goes; another device uploads into
// it at the moment it was walked. Under a lock of the whole folder (Apache,
// rclone) the other upload meets 423 (transient); moved aside first
// (nginx) the other upload makes the folder anew. Either way no upload that
// went through is deleted.
class WebDavFolderToFile : public WebDavLocks {};

TEST_P(WebDavFolderToFile, AnUploadIntoAFolderBeingClearedIsNeverDeleted) {
  HttpClient client;
  ASSERT_EQ(client.send({.method = "MKCOL", .url = uriOf("d") + "/", .headers = {auth()}}).status, 201);
  ASSERT_EQ(client.send({.method = "MKCOL", .url = uriOf("d/e") + "/", .headers = {auth()}}).status, 201);
  auto p = device("desk");
  auto other = device("laptop");
  std::exception_ptr otherError;
  bool otherWrote = false;
  p->setBeforeActHook([&](const std::string& relPath) {
    if (relPath != "d" || otherWrote) return;
    otherWrote = true;
    try {
      auto theirs = source("d/e/new.txt", "the other device's");
      other->upload(*theirs, engine::WriteBase::nothing(), {});
    } catch (...) {
      otherError = std::current_exception();
    }
  });
  std::exception_ptr myError = thrownBy([&] {
    auto mine = source("d", "a file now");
    p->upload(*mine, engine::WriteBase::nothing(), {});
  });
  ASSERT_TRUE(otherWrote);
  auto tree = serverTree();
  if (otherError) {
    EXPECT_TRUE(other->isTransientError(otherError)) << errorText(otherError);
    EXPECT_FALSE(myError) << errorText(myError);
    EXPECT_EQ(tree["d"], "a file now");
  } else {
    EXPECT_EQ(tree["d/e/new.txt"], "the other device's");
    ASSERT_TRUE(myError);
  }
  EXPECT_EQ(temporaries(tree), std::vector<std::string>{});
}

// Two devices clear one folder at once where there is no lock (nginx): the
// first moves it aside, finds another device's file in it and moves it back.
// The second's MOVE of the folder meets the moment it was away (404) and
// must not take that for a server that moves no folder, walk nothing and
// delete what the first has just put back: the fault front answers that
// MOVE 404 and the walk 404 while the folder holds a file.
TEST_P(WebDavFolderToFile, AFolderAnotherDeviceMovedAwayForAMomentIsNotDeleted) {
  if (GetParam() != "NGINX_WEBDAV") GTEST_SKIP() << "cleared under a lock there";
  put("d/keep.txt", "another device's file");
  testing::FaultFront front(origin());
  auto config = WebDavConfig::make(withPort(env_.url, static_cast<uint16_t>(front.port())), env_.user,
                                   env_.password, root_);
  WebDavProvider p(std::move(config));
  front.set({{.method = "MOVE", .pathEndsWith = "/d/", .fault = testing::Fault::notFound, .times = 1},
             {.method = "PROPFIND", .pathEndsWith = "/d/", .fault = testing::Fault::notFound, .times = 1}});
  auto mine = source("d", "a file now");
  std::exception_ptr error = thrownBy([&] { p.upload(*mine, engine::WriteBase::nothing(), {}); });
  ASSERT_TRUE(error);
  EXPECT_EQ(errorText(error), RemoteChangedError().what());
  EXPECT_EQ(serverTree(), (std::map<std::string, std::string>{{"d/keep.txt", "another device's file"}}));
}

INSTANTIATE_TEST_SUITE_P(Servers, WebDavFolderToFile,
                         ::testing::Values("APACHE_WEBDAV", "RCLONE_WEBDAV", "NGINX_WEBDAV"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::providers
