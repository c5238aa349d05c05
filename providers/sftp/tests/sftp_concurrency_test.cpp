// Several transfers at once on the one shared SFTP channel, a listing that
// reads several folders at once, and a connection that dies under them. Run
// under ThreadSanitizer too.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <set>
#include <thread>
#include <utility>

#include "core/errors.h"
#include "providers/common/layout.h"
#include "providers/sftp/sftp_errors.h"
#include "providers/sftp/tests/support/sshd_fixture.h"
#include "providers/sftp/tests/support/tcp_relay.h"

namespace tw::providers {
namespace {

using testing::readFile;

// ---- concurrency ----

TEST_F(SshdTest, ConcurrentUploadsShareOneChannelAndMakeEachFolderOnce) {
  auto p = provider();
  p->ensureLayoutVersion(1, {});  // the engine connects before transfers start
  const auto before = p->mkdirsSent();
  std::vector<std::string> contents;
  for (int i = 0; i < 8; ++i) contents.push_back(pseudoRandom(300000 + 4096 * i, i));
  std::vector<std::thread> threads;
  std::vector<std::exception_ptr> errors(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      try {
        upload(*p, "new/folder/f" + std::to_string(i) + ".bin", contents[i]);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    });
  for (auto& t : threads) t.join();
  for (auto& e : errors) EXPECT_EQ(e, nullptr) << errorText(e);
  EXPECT_EQ(p->mkdirsSent() - before, 2u);  // "new" and "new/folder"
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(readFile(base_ / "new" / "folder" / ("f" + std::to_string(i) + ".bin")) == contents[i]) << i;

  // And downloads at the same time, on the same channel.
  std::vector<std::future<std::string>> back;
  for (int i = 0; i < 8; ++i)
    back.push_back(
        std::async(std::launch::async, [&, i] { return download(*p, "new/folder/f" + std::to_string(i) + ".bin"); }));
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(back[i].get() == contents[i]) << i;
}

TEST_F(SshdTest, ConnectionLostMidTransferFailsEveryWaitingRequest) {
  auto relay = std::make_unique<testing::TcpRelay>(port_);
  auto p = provider("", relay->port());
  p->ensureLayoutVersion(1, {});
  const std::string data = pseudoRandom(48u << 20, 3);
  const auto file = localFile("big", data);
  upload(*p, "down.bin", pseudoRandom(8u << 20, 4));

  std::vector<std::future<std::exception_ptr>> runs;
  for (int i = 0; i < 4; ++i)
    runs.push_back(std::async(std::launch::async, [&, i]() -> std::exception_ptr {
      try {
        engine::HashingFileSource src(file, "up" + std::to_string(i) + ".bin", static_cast<int64_t>(data.size()));
        p->upload(src, {});
      } catch (...) {
        return std::current_exception();
      }
      return nullptr;
    }));
  runs.push_back(std::async(std::launch::async, [&]() -> std::exception_ptr {
    try {
      for (int i = 0; i < 100; ++i) download(*p, "down.bin");
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }));
  // Cut once the transfers are well under way.
  for (int i = 0; i < 2000 && relay->bytesForwarded() < (24ll << 20); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  relay->cut();
  for (auto& r : runs) {
    ASSERT_EQ(r.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a transfer hangs";
    const auto error = r.get();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(p->isTransientError(error)) << errorText(error);
  }
  // The connection is not made again: later operations fail at once.
  try {
    p->remove("down.bin", {});
    FAIL();
  } catch (const SftpAbortError&) {
  }
  p->close();
}

TEST_F(SshdTest, CloseDuringTransfersAbortsThem) {
  auto relay = std::make_unique<testing::TcpRelay>(port_, std::chrono::milliseconds(2));
  auto p = provider("", relay->port());
  p->ensureLayoutVersion(1, {});
  const std::string data = pseudoRandom(32u << 20, 5);
  const auto file = localFile("big", data);
  // Each upload has its connection once it reads; close() comes after all
  // four do, so none of them connects again.
  std::atomic<int> reading{0};
  std::vector<std::future<std::exception_ptr>> runs;
  for (int i = 0; i < 4; ++i)
    runs.push_back(std::async(std::launch::async, [&, i]() -> std::exception_ptr {
      try {
        bool counted = false;
        engine::HashingFileSource src(file, "c" + std::to_string(i) + ".bin", static_cast<int64_t>(data.size()),
                                      [&](int64_t) {
                                        if (!std::exchange(counted, true)) ++reading;
                                      });
        p->upload(src, {});
      } catch (...) {
        return std::current_exception();
      }
      return nullptr;
    }));
  for (int i = 0; i < 2000 && (reading < 4 || relay->bytesForwarded() < (8ll << 20)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(reading, 4);
  p->close();
  for (auto& r : runs) {
    ASSERT_EQ(r.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a transfer hangs";
    const auto error = r.get();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(p->isTransientError(error)) << errorText(error);
  }
  EXPECT_EQ(p->mkdirsSent(), 0u);  // forgotten with the connection
}

// ---- listing several folders at once ----

namespace fs = std::filesystem;

// What a walk of one folder after the other yields, read straight from the
// server's disk in the server's own directory order: breadth first, each
// folder's regular files as readdir names them. The walk ends before the
// first folder of `unreadable`, whose files and those after it never come.
std::vector<std::string> walkOrder(const fs::path& root, const std::set<std::string>& unreadable = {}) {
  std::vector<std::string> out;
  std::deque<std::string> folders{""};
  while (!folders.empty()) {
    const std::string folder = folders.front();
    folders.pop_front();
    if (unreadable.contains(folder)) break;
    DIR* dir = ::opendir((folder.empty() ? root : root / folder).c_str());
    if (!dir) continue;
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string rel = folder.empty() ? name : folder + "/" + name;
      if (isLayoutPath(rel)) continue;
      struct stat st {};
      if (::lstat((root / rel).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        folders.push_back(rel);
      else if (S_ISREG(st.st_mode))
        out.push_back(rel);
    }
    ::closedir(dir);
  }
  return out;
}

std::vector<std::string> pathsOf(const std::vector<engine::RemoteEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.relPath);
  return out;
}

class SshdListing : public SshdTest {
 protected:
  // `folders` folders below the root with a few files each, every tenth
  // with two levels below it, one with enough names for several READDIRs,
  // some empty, a few root files and the layout folder.
  void makeTree(int folders) {
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) writeFile(base_ / f, f);
    fs::create_directories(base_ / ".tarnwicker");
    writeFile(base_ / ".tarnwicker" / "format", "1\n");
    for (int i = 0; i < folders; ++i) {
      const fs::path d = base_ / ("d" + std::to_string(1000 + i));
      fs::create_directories(d);
      for (int f = 0; f < i % 7; ++f) writeFile(d / ("f" + std::to_string(f)), std::string(f + 1, 'x'));
      if (i % 10 == 3) {
        fs::create_directories(d / "sub" / "deeper");
        writeFile(d / "sub" / "s1", "s1");
        writeFile(d / "sub" / "deeper" / "s2", "s22");
      }
    }
    for (int f = 0; f < 250; ++f) writeFile(base_ / "d1005" / ("many" + std::to_string(f)), "m");
  }

  std::vector<engine::RemoteEntry> listPartly(SftpProvider& p, std::exception_ptr& error,
                                              const std::function<void(std::size_t)>& onCount = {}) {
    std::vector<engine::RemoteEntry> out;
    try {
      p.list(
          [&](engine::RemoteEntry e) {
            out.push_back(std::move(e));
            if (onCount) onCount(out.size());
          },
          {});
    } catch (...) {
      error = std::current_exception();
    }
    return out;
  }
};

TEST_F(SshdListing, ManyFoldersComeInTheOrderOfAWalkOfOneFolderAtATime) {
  makeTree(150);
  const auto expected = walkOrder(base_);
  ASSERT_GT(expected.size(), 700u);
  auto p = provider();
  const auto entries = list(*p);
  EXPECT_EQ(pathsOf(entries), expected);
  for (const auto& e : entries) {
    struct stat st {};
    ASSERT_EQ(::stat((base_ / e.relPath).c_str(), &st), 0) << e.relPath;
    EXPECT_EQ(e.size, st.st_size) << e.relPath;
    EXPECT_EQ(e.modifiedMs, static_cast<int64_t>(st.st_mtime) * 1000) << e.relPath;
  }
  // The same channel again: nothing of the first walk is left on it.
  EXPECT_EQ(pathsOf(list(*p)), expected);
  // A prefix lists its own tree only.
  const auto below = walkOrder(base_ / "d1003");
  EXPECT_EQ(std::set<std::string>(below.begin(), below.end()),
            (std::set<std::string>{"f0", "f1", "f2", "sub/s1", "sub/deeper/s2"}));
  EXPECT_EQ(pathsOf(list(*provider("d1003"))), below);
}

TEST_F(SshdListing, AFailingFolderAmongThoseInFlightEndsTheWalkInItsTurn) {
  makeTree(80);
  // Two folders the server's user may not open; the walk fails at the
  // first of them in walk order, having handed on everything before it.
  for (const char* locked : {"d1050", "d1030"}) fs::permissions(base_ / locked, fs::perms::owner_all);
  std::set<std::string> unreadable{"d1030", "d1050"};
  const auto expected = walkOrder(base_, unreadable);
  auto p = provider();
  std::exception_ptr error;
  const auto entries = listPartly(*p, error);
  ASSERT_NE(error, nullptr) << "listed";
  try {
    std::rethrow_exception(error);
  } catch (const SftpStatusError& e) {
    EXPECT_EQ(e.code(), kSftpPermissionDenied);
  }
  EXPECT_EQ(pathsOf(entries), expected);
  // Every handle was closed and every answer taken: the channel serves on.
  for (const char* locked : {"d1050", "d1030"}) fs::permissions(base_ / locked, fs::perms::all);
  EXPECT_EQ(pathsOf(list(*p)), walkOrder(base_));
}

TEST_F(SshdListing, AListedFolderGoneBeforeItIsReadFailsTheListing) {
  makeTree(60);
  auto p = provider();
  std::exception_ptr error;
  // Removed once the listing is under way. Read before that, its files
  // arrive; not yet read, it must not read as emptied (its files would
  // count as deleted): the listing fails and says which folder.
  const auto entries = listPartly(*p, error, [&](std::size_t n) {
    if (n == 1) fs::remove_all(base_ / "d1040");
  });
  std::size_t gone = 0;
  for (const auto& path : pathsOf(entries)) gone += path.starts_with("d1040/");
  if (!error) {
    EXPECT_EQ(gone, 40u % 7);
    return;
  }
  EXPECT_EQ(gone, 0u);
  EXPECT_EQ(errorText(error),
            "Bad state: the folder d1040 could not be read on the server though its parent lists it; sync again");
  // The channel serves on.
  EXPECT_EQ(pathsOf(list(*p)), walkOrder(base_));
}

TEST_F(SshdListing, AStopInTheMiddleEndsTheWalkAndLeavesTheChannelClean) {
  makeTree(120);
  auto p = provider();
  std::stop_source stop;
  std::size_t seen = 0;
  try {
    p->list(
        [&](engine::RemoteEntry) {
          if (++seen == 100) stop.request_stop();
        },
        stop.get_token());
    FAIL() << "a stopped listing returned";
  } catch (const StateError& e) {
    EXPECT_NE(std::string(e.what()).find("cancelled"), std::string::npos) << e.what();
  }
  EXPECT_EQ(seen, 100u);
  EXPECT_EQ(pathsOf(list(*p)), walkOrder(base_));
}

TEST_F(SshdListing, ConnectionCutMidWalkFailsTheListingAtOnce) {
  makeTree(200);
  testing::TcpRelay relay(port_);
  auto p = provider("", relay.port());
  p->testConnection();
  std::exception_ptr error;
  auto walk = std::async(std::launch::async, [&] {
    return listPartly(*p, error, [&](std::size_t n) {
      if (n == 20) relay.cut();
    });
  });
  ASSERT_EQ(walk.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the listing hangs";
  const auto entries = walk.get();
  ASSERT_NE(error, nullptr) << "listed " << entries.size() << " files over a cut connection";
  EXPECT_TRUE(p->isTransientError(error)) << errorText(error);
  EXPECT_THROW(std::rethrow_exception(error), SftpAbortError);
  // What came before the failure is a beginning of the walk.
  const auto expected = walkOrder(base_);
  ASSERT_LE(entries.size(), expected.size());
  EXPECT_EQ(pathsOf(entries), std::vector<std::string>(expected.begin(), expected.begin() + entries.size()));
  EXPECT_THROW(list(*p), SftpAbortError);
}

}  // namespace
}  // namespace tw::providers
