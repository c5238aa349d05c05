// Several transfers at once on the one shared SFTP channel, and a
// connection that dies under them. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "core/errors.h"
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

}  // namespace
}  // namespace tw::providers
