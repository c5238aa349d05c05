// Two devices writing one name at the same moment, against real servers on
// loopback: one device's replacement or deletion is held at the moment it
// has checked the listed version and is about to act; the other device
// writes then. Where the server offers locks the other write meets 423
// Locked (transient), and its retry finds the version changed: no version
// is lost. Also the layout marker written by three devices at once, an
// upload whose temporary file vanished, and the sweep of stale temporary
// files judged by the server's clock on a device whose clock runs off.
// Started by tests/servers/apache_webdav.sh, rclone_webdav.sh and
// nginx_webdav.sh.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/errors.h"
#include "engine/src/util/retry.h"
#include "providers/common/aside_write.h"
#include "providers/webdav/tests/webdav_server_fixture.h"
#include "providers/webdav/webdav_provider.h"

namespace tw::providers {
namespace {

namespace fs = std::filesystem;

using webdav_test::ServerFolderTest;

// The servers that offer class-2 locks (DAV: 1, 2); nginx offers none.
bool offersLocks(const std::string& stem) {
  return stem != "NGINX_WEBDAV";
}

class WebDavRaces : public ServerFolderTest {
 protected:
  void SetUp() override { openFolders(GetParam(), GetParam(), "race", "tw-webdav-race"); }
  void TearDown() override {
    std::error_code ec;
    if (!local_.empty()) fs::remove_all(local_, ec);
  }

  // A device's provider; `ahead` moves the clock it reads, `lockTime`
  // (where given) how long its locks last and it waits for one.
  std::unique_ptr<WebDavProvider> provider(std::chrono::milliseconds ahead = {},
                                           std::optional<std::chrono::seconds> lockTime = {}) {
    auto config = WebDavConfig::make(env_.url, env_.user, env_.password, root_);
    if (lockTime) config.lockTime = *lockTime;
    if (ahead.count() != 0)
      config.clockMs = [ahead] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   (std::chrono::system_clock::now() + ahead).time_since_epoch())
            .count();
      };
    return std::make_unique<WebDavProvider>(std::move(config));
  }

  engine::RemoteEntry put(const std::string& relPath, const std::string& content) {
    auto src = source(relPath, content);
    return provider()->upload(*src, {});
  }
  std::optional<engine::RemoteEntry> listed(const std::string& relPath) {
    auto all = listAll(*provider());
    if (!all.count(relPath)) return std::nullopt;
    return all[relPath];
  }

  std::optional<std::string> get(const std::string& relPath) {
    HttpClient client;
    std::string path;
    for (auto& segment : splitSegments(relPath)) path += "/" + webdav::encodeSegment(segment);
    auto response = client.send({.method = "GET", .url = env_.url + root_ + path, .headers = {auth()}});
    if (response.status == 404) return std::nullopt;
    EXPECT_EQ(response.status, 200) << relPath;
    return response.body;
  }

  // The names in the remote folder (not below), temporary files and aside
  // copies included.
  std::vector<std::string> namesOnServer() {
    HttpClient client;
    HttpRequest request{.method = "PROPFIND", .url = env_.url + root_ + "/", .headers = {auth(), {"depth", "1"}}};
    request.body = std::string(kPropfindBody);
    auto response = client.send(request);
    EXPECT_EQ(response.status, 207);
    std::vector<std::string> out;
    webdav::MultistatusReader reader([&](webdav::Resource r) {
      const auto segments = webdav::hrefSegments(r.href);
      if (!segments.empty() && segments.back() != root_ && !r.isCollection) out.push_back(segments.back());
    });
    reader.feed(response.body);
    reader.finish();
    return out;
  }
  std::vector<std::string> temporariesOnServer() {
    std::vector<std::string> out;
    for (auto& name : namesOnServer())
      if (name.ends_with(".tarnwicker-tmp") || name.ends_with(".tarnwicker-aside")) out.push_back(name);
    return out;
  }
};

enum class Does { edit, editLarge, remove };

const char* named(Does does) {
  switch (does) {
    case Does::edit:
      return "edits";
    case Does::editLarge:
      return "edits (large)";
    case Does::remove:
      return "deletes";
  }
  return "";
}

// Device A's write is held after its check; device B writes the same name
// from the same listing then, and again (as the engine's retry would) once
// A's write is done. A acts on the listed version. Where the server offers
// locks B's first attempt meets A's lock (transient) and its retry finds
// the name changed; without locks A checked the listed version moved aside,
// so B finds nothing to replace (changed) or to remove (gone already).
TEST_P(WebDavRaces, AWriteHeldAfterItsCheckLosesNoVersion) {
  const bool locks = offersLocks(GetParam());
  struct Case {
    Does a, b;
  };
  const Case cases[] = {
      {Does::edit, Does::edit},     {Does::editLarge, Does::edit}, {Does::edit, Does::editLarge},
      {Does::remove, Does::edit},   {Does::edit, Does::remove},    {Does::editLarge, Does::remove},
      {Does::remove, Does::remove},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("A ") + named(c.a) + ", B " + named(c.b));
    const std::string rel = "x" + std::to_string(n++) + ".txt";
    // Edits of one length: a revision learned by length would take either.
    auto contentOf = [](Does does, char fill) {
      return std::string(does == Does::editLarge ? std::size_t(2) << 20 : 64, fill);
    };
    put(rel, "the first version");
    const auto seen = listed(rel);
    ASSERT_TRUE(seen);
    const auto base = engine::WriteBase::listed(*seen);

    auto writeAs = [&](WebDavProvider& p, Does does, char fill) -> std::optional<engine::RemoteEntry> {
      if (does == Does::remove) {
        p.remove(rel, base, {});
        return std::nullopt;
      }
      auto src = source(rel, contentOf(does, fill));
      return p.upload(*src, base, {});
    };

    auto a = provider();
    // B gives up waiting for A's lock well before it runs out.
    auto b = provider({}, std::chrono::seconds(1));
    std::exception_ptr heldOff;
    bool bWrote = false;
    a->setBeforeActHook([&](const std::string& relPath) {
      if (relPath != rel || bWrote) return;
      bWrote = true;
      try {
        writeAs(*b, c.b, 'b');
      } catch (...) {
        heldOff = std::current_exception();
      }
    });
    const auto stored = writeAs(*a, c.a, 'a');
    ASSERT_TRUE(bWrote);
    if (locks) {
      ASSERT_TRUE(heldOff) << "B's write went through while A held the name";
      EXPECT_TRUE(b->isTransientError(heldOff)) << errorText(heldOff);
    } else if (c.b == Does::remove) {
      EXPECT_FALSE(heldOff) << errorText(heldOff);
    } else {
      ASSERT_TRUE(heldOff) << "B's write went through while A held the name aside";
      EXPECT_EQ(errorText(heldOff), RemoteChangedError().what());
    }
    if (c.b == Does::remove && c.a == Does::remove) {
      EXPECT_NO_THROW(writeAs(*b, c.b, 'b'));  // gone already
    } else {
      EXPECT_THROW(writeAs(*b, c.b, 'b'), RemoteChangedError);
    }

    const auto now = get(rel);
    if (c.a == Does::remove) {
      EXPECT_FALSE(now);
    } else {
      ASSERT_TRUE(now);
      EXPECT_TRUE(*now == contentOf(c.a, 'a'));
      // The revision A recorded is its own version's, never B's.
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->ref, listed(rel)->ref);
      EXPECT_EQ(stored->size, static_cast<int64_t>(now->size()));
    }
    // Nothing stays locked: a third device writes the name freely.
    EXPECT_NO_THROW(put(rel, "a third device's version"));
    EXPECT_EQ(temporariesOnServer(), std::vector<std::string>{});
  }
}

// Three devices write the layout marker at once (rclone answers concurrent
// writes of one path with 423): each either succeeds or fails transiently,
// and a retry succeeds.
TEST_P(WebDavRaces, ThreeMarkerWritesAtOnceEachSucceedOnRetry) {
  constexpr int kRounds = 10, kDevices = 3;
  int transient = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<WebDavProvider>> devices;
    for (int i = 0; i < kDevices; ++i) devices.push_back(provider());
    std::barrier start(kDevices);
    std::vector<int> retried(kDevices, 0);
    std::vector<std::string> lost(kDevices);
    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        try {
          // As the engine retries it.
          engine::withRetry([&] { devices[i]->ensureLayoutVersion(1, {}); },
                            [&](const std::exception_ptr& e) {
                              const bool again = devices[i]->isTransientError(e);
                              retried[i] += again;
                              return again;
                            },
                            engine::RealSleeper::instance());
        } catch (...) {
          lost[i] = errorText(std::current_exception());
        }
      });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kDevices; ++i) {
      EXPECT_EQ(lost[i], "") << "round " << round << ", device " << i;
      transient += retried[i];
    }
  }
  RecordProperty("transient_marker_failures", transient);
}

// Another device (or program) removes the temporary file while the upload
// is under way: the upload fails transiently, saying so, and the listed
// version stays.
TEST_P(WebDavRaces, AnUploadWhoseTemporaryVanishedFailsTransiently) {
  put("big.bin", "the listed version");
  const auto seen = listed("big.bin");
  ASSERT_TRUE(seen);
  auto p = provider();
  // A sweep takes temporary files only: the listed version moved aside
  // (nginx) is never one.
  p->setBeforeActHook([&](const std::string&) {
    HttpClient client;
    for (const auto& temp : temporariesOnServer())
      if (temp.ends_with(".tarnwicker-tmp"))
        client.send({.method = "DELETE", .url = env_.url + root_ + "/" + temp, .headers = {auth()}});
  });
  auto src = source("big.bin", std::string(std::size_t(2) << 20, 'n'));
  std::exception_ptr error;
  try {
    p->upload(*src, engine::WriteBase::listed(*seen), {});
  } catch (...) {
    error = std::current_exception();
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(errorText(error), UploadTempRemovedError().what());
  EXPECT_TRUE(p->isTransientError(error));
  // rclone's MOVE onto an existing name removes that name before it finds
  // its source missing (403): the listed version goes with it there.
  const auto now = get("big.bin");
  if (GetParam() == "RCLONE_WEBDAV" && !now) {
    p->setBeforeActHook({});
    EXPECT_NO_THROW(p->upload(*src, engine::WriteBase::nothing(), {}));
  } else {
    EXPECT_EQ(now, "the listed version");
    // The next attempt sends it again.
    p->setBeforeActHook({});
    EXPECT_NO_THROW(p->upload(*src, engine::WriteBase::listed(*seen), {}));
  }
  EXPECT_TRUE(get("big.bin") == std::string(std::size_t(2) << 20, 'n'));
}

// A device whose clock runs hours off the server's sweeps by the server's
// clock: another device's upload under way survives, a temporary file of
// a killed run older than the hour by the server's clock goes.
TEST_P(WebDavRaces, StaleTemporariesAreJudgedByTheServersClock) {
  if (env_.dir.empty()) GTEST_SKIP() << "server folder not visible";
  using std::chrono::hours;
  using std::chrono::minutes;
  struct Case {
    const char* name;
    std::chrono::milliseconds deviceAhead;
    std::chrono::minutes age;  // by the server's clock (its disk's)
    bool removed;
  };
  const Case cases[] = {
      {"device 2 h ahead, 30 min old", hours(2), minutes(30), false},
      {"device 2 h ahead, 70 min old", hours(2), minutes(70), true},
      {"device 2 h behind, 70 min old", -hours(2), minutes(70), true},
      {"device in step, 50 min old", {}, minutes(50), false},
      {"device in step, 3 h old", {}, minutes(180), true},
  };
  struct stat owner {};
  ASSERT_EQ(::stat(env_.dir.c_str(), &owner), 0);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Planted on the server's disk in a folder the server has not seen yet.
    const std::string folder = "sweep" + std::to_string(n++);
    const fs::path dir = fs::path(env_.dir) / root_ / folder;
    fs::create_directories(dir);
    const std::string temp = "f.txt.0123456789.tarnwicker-tmp";
    std::ofstream(dir / temp) << "left by a killed run";
    fs::last_write_time(dir / temp, fs::file_time_type::clock::now() - c.age);
    ASSERT_EQ(::chown(dir.c_str(), owner.st_uid, owner.st_gid), 0);
    ASSERT_EQ(::chown((dir / temp).c_str(), owner.st_uid, owner.st_gid), 0);

    // Another device's upload is held under way while this device runs.
    put(folder + "/big.bin", "the listed version");
    const auto seen = listed(folder + "/big.bin");
    ASSERT_TRUE(seen);
    auto other = provider();
    bool ran = false;
    other->setBeforeActHook([&](const std::string&) {
      ran = true;
      auto device = provider(c.deviceAhead);
      device->ensureLayoutVersion(1, {});
      listAll(*device);
      device->beginBatch(4);
    });
    auto src = source(folder + "/big.bin", std::string(std::size_t(2) << 20, 'u'));
    EXPECT_NO_THROW(other->upload(*src, engine::WriteBase::listed(*seen), {}));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(get(folder + "/big.bin") == std::string(std::size_t(2) << 20, 'u'));
    EXPECT_EQ(fs::exists(dir / temp), !c.removed);
  }
}

// A crash between the aside step's renames left the listed version under
// an aside name of the older form, which tells nothing of its write. A
// run's listing shows its path as unsettled; once older than the step could
// take by the server's clock (whatever the device's) it goes back under its
// name, or beside it as a recorded conflict copy where that name was taken
// meanwhile. It is never removed.
TEST_P(WebDavRaces, AsideCopiesACrashLeftGoBackNeverAway) {
  using std::chrono::minutes;
  struct Case {
    const char* name;
    minutes age;
    bool nameTaken;
  };
  const Case cases[] = {
      {"an hour and more, name free", minutes(70), false},
      {"quarter of an hour, name taken", minutes(15), true},
      {"minutes, maybe a step under way", minutes(5), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "a" + std::to_string(n++) + ".txt";
    // The server's seconds, read from its own answer to the marker write.
    auto probe = provider();
    probe->ensureLayoutVersion(1, {});
    const int64_t serverSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
        std::chrono::duration_cast<std::chrono::seconds>(c.age).count();
    const std::string aside = asideName(rel, "0123456789abcdef", serverSeconds);
    put(aside, "the only copy of a version");
    if (c.nameTaken) put(rel, "written since");
    auto device = provider(std::chrono::hours(2));
    device->ensureLayoutVersion(1, {});
    const auto all = listAll(*device);
    EXPECT_FALSE(all.count(aside));
    if (!c.nameTaken) {
      EXPECT_TRUE(all.count(rel) && all.at(rel).unsettled);
    }
    device->setDeviceName("Laptop");
    device->beginBatch(4);
    const bool back = c.age >= std::chrono::seconds(kAsideStaleSeconds);
    EXPECT_EQ(get(aside).has_value(), !back);
    if (!back) continue;
    if (c.nameTaken) {
      EXPECT_EQ(get(rel), "written since");
      std::vector<engine::ProviderConflictCopy> copies;
      for (const auto& name : namesOnServer())
        if (name != rel && name.starts_with(rel.substr(0, 2)) && get(name) == "the only copy of a version")
          copies.push_back({rel, name});
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_TRUE(copies[0].conflictRelPath.find("(conflict from Laptop on ") != std::string::npos);
      EXPECT_EQ(device->conflictCopies(), copies);
    } else {
      EXPECT_EQ(get(rel), "the only copy of a version");
    }
  }
}

// A new file whose write no answer names (Apache's PUT answers carry no
// ETag; nginx names versions only by length and second), and another
// device's version of the same length that lands on the name right after,
// within the second: the batch never takes that version for the upload's.
// Nobody else writing, it learns the upload's own version.
TEST_P(WebDavRaces, AnotherDevicesVersionOfTheSameLengthIsNeverTakenForOurNewFile) {
  struct Case {
    const char* name;
    std::size_t size;
    bool otherLands;
  };
  const Case cases[] = {
      {"small, alone", 1596, false},
      {"small, another version lands after ours", 1596, true},
      {"large, alone", std::size_t(3) << 20, false},
      {"large, another version lands after ours", std::size_t(3) << 20, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // nginx lists versions by length and second only: a large file's
    // could be told from another of its length only by reading it all
    // back, which the batch does not do.
    if (GetParam() == "NGINX_WEBDAV" && c.otherLands && c.size >= WebDavProvider::kWholeBodyBelow) continue;
    const std::string rel = "n" + std::to_string(n++) + ".bin";
    auto device = provider();
    auto batch = device->beginBatch(4);
    auto ours = source(rel, webdav_test::randomBytes(c.size, 1));
    const auto stored = device->upload(*ours, engine::WriteBase::nothing(), {});
    if (c.otherLands) {
      auto theirs = source(rel, webdav_test::randomBytes(c.size, 2));
      provider()->upload(*theirs, engine::WriteBase::anything(), {});
    }
    // The version the device records as its own: the one its answer named
    // (rclone's ETag is the MD5 of the body), else what the batch learned.
    std::optional<std::string> own = stored.ref.empty() ? std::nullopt : std::optional(stored.ref);
    if (!own) {
      const auto learned = batch->learn({rel}, {});
      ASSERT_EQ(learned.size(), 1u);
      if (!learned[0].otherVersion && !learned[0].storedOtherwise) own = learned[0].ref;
    }
    const auto now = listed(rel);
    ASSERT_TRUE(now);
    if (c.otherLands) {
      EXPECT_EQ(get(rel), webdav_test::randomBytes(c.size, 2));
      EXPECT_NE(own, now->ref) << "took another device's version for its own";
    } else {
      EXPECT_EQ(own, now->ref);
    }
  }
}

// Apache checks "If-None-Match: *" when a PUT begins and renames its body
// over the name when it ends: two devices' creations of one name that
// overlap both answer 201 Created, the later rename's version standing.
// The device whose version went learns that the version there is not its.
TEST_P(WebDavRaces, TwoCreationsOfOneNameThatTheServerLetsThroughTogether) {
  if (GetParam() != "APACHE_WEBDAV" || env_.dir.empty())
    GTEST_SKIP() << "rclone and nginx ignore If-None-Match: a new file moves into place there";
  const std::string rel = "m1";
  const std::string ours = webdav_test::randomBytes(1596, 3), theirs = webdav_test::randomBytes(1596, 4);
  // The other device's PUT: its first half sent, then held until ours is
  // answered.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int otherStatus = 0;
  std::thread other([&] {
    HttpClient client;
    HttpRequest request{.method = "PUT", .url = env_.url + root_ + "/" + rel, .headers = {auth()}};
    request.headers.push_back({"if-none-match", "*"});
    request.bodyLength = static_cast<int64_t>(theirs.size());
    request.bodySource = [&] {
      return BodyReader([&, at = std::size_t(0)](char* buffer, std::size_t size) mutable -> std::size_t {
        if (at == theirs.size() / 2) {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return released; });
        }
        const std::size_t end = at < theirs.size() / 2 ? theirs.size() / 2 : theirs.size();
        const std::size_t take = std::min(size, end - at);
        std::memcpy(buffer, theirs.data() + at, take);
        at += take;
        return take;
      });
    };
    otherStatus = client.send(request).status;
  });
  // Its check is done once mod_dav_fs opened the temporary file its body
  // goes to (".davfs.tmp…" beside the name).
  const fs::path folder = fs::path(env_.dir) / root_;
  auto bodyUnderWay = [&] {
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec))
      if (item.path().filename().string().starts_with(".davfs.tmp")) return true;
    return false;
  };
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!bodyUnderWay() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const bool underWay = bodyUnderWay();
  auto device = provider();
  auto batch = device->beginBatch(4);
  auto src = source(rel, ours);
  std::exception_ptr failed;
  try {
    device->upload(*src, engine::WriteBase::nothing(), {});
  } catch (...) {
    failed = std::current_exception();
  }
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  other.join();
  ASSERT_TRUE(underWay) << "the other PUT's body never reached the server";
  ASSERT_FALSE(failed) << errorText(failed);
  EXPECT_EQ(otherStatus, 201);
  EXPECT_EQ(get(rel), theirs);
  const auto learned = batch->learn({rel}, {});
  ASSERT_EQ(learned.size(), 1u);
  EXPECT_EQ(learned[0], (engine::ProviderBatch::Learned{listed(rel)->ref, false, true, 1596}));
}

// What one write costs in requests, inside a run (a live batch), once the
// provider knows what the server honours: a new file costs its PUT, and a
// MOVE without overwrite where the server ignores "If-None-Match: *"
// (rclone, nginx); a replacement or deletion under a lock costs
// the lock, the check and the unlock on top (no unlock after a deletion
// where the server drops the lock with the file: Apache), and on Apache (no
// ETag on PUT) a look at the temporary file's length; without locks (nginx) that look,
// and the listed file is moved aside, checked there and removed.
TEST_P(WebDavRaces, RequestsPerWrite) {
  struct Costs {
    uint64_t newFile, overwrite, remove;
  };
  const std::map<std::string, Costs> expected{
      {"APACHE_WEBDAV", {1, 4, 2}}, {"RCLONE_WEBDAV", {2, 5, 4}}, {"NGINX_WEBDAV", {2, 6, 3}}};
  constexpr int kFiles = 5;
  for (int i = 0; i < kFiles; ++i) put("o" + std::to_string(i) + ".txt", "listed " + std::to_string(i));
  auto p = provider();
  const auto all = listAll(*p);
  auto batch = p->beginBatch(4);
  auto warm = source("o0.txt", "the first write asks about locks");
  p->upload(*warm, engine::WriteBase::listed(all.at("o0.txt")), {});
  auto warmNew = source("n0.txt", "the first new file asks about If-None-Match");
  const auto warmStored = p->upload(*warmNew, engine::WriteBase::nothing(), {});
  // And the first removal, which may ask too.
  p->remove("n0.txt", engine::WriteBase::listed(warmStored), {});
  Costs measured{0, 0, 0};
  for (int i = 1; i < kFiles; ++i) {
    const std::string rel = "o" + std::to_string(i) + ".txt";
    auto before = p->requestsSent();
    auto fresh = source("n" + std::to_string(i) + ".txt", "new");
    p->upload(*fresh, engine::WriteBase::nothing(), {});
    measured.newFile += p->requestsSent() - before;
    before = p->requestsSent();
    auto edit = source(rel, "edited " + std::to_string(i));
    const auto stored = p->upload(*edit, engine::WriteBase::listed(all.at(rel)), {});
    measured.overwrite += p->requestsSent() - before;
    before = p->requestsSent();
    p->remove(rel, engine::WriteBase::listed(stored), {});
    measured.remove += p->requestsSent() - before;
  }
  constexpr uint64_t n = kFiles - 1;
  const auto& want = expected.at(GetParam());
  // Upper bounds: a saving never breaks them, a regression does.
  EXPECT_LE(measured.newFile, want.newFile * n);
  EXPECT_LE(measured.overwrite, want.overwrite * n);
  EXPECT_LE(measured.remove, want.remove * n);
  RecordProperty("requests_per_overwrite", std::to_string(double(measured.overwrite) / n));
  RecordProperty("requests_per_delete", std::to_string(double(measured.remove) / n));
}

INSTANTIATE_TEST_SUITE_P(Servers, WebDavRaces, ::testing::Values("APACHE_WEBDAV", "RCLONE_WEBDAV", "NGINX_WEBDAV"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::providers
