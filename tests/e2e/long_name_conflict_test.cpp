// A conflict on a long but valid name: the conflict copy's name is cut to
// fit one name's 255 bytes on the local disk and on each server, and the
// pairing settles in one run.

#include <gtest/gtest.h>

#include <chrono>

#include "core/text.h"
#include "engine/src/diff/conflict_name.h"
#include "tests/e2e/e2e_fixture.h"

namespace tw::e2e {
namespace {

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(piece);
  return out;
}

class LongNameConflict : public E2eTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override { useServer(GetParam()); }
};

TEST_P(LongNameConflict, TheCopyOfALongNameFitsAndThePairingSettles) {
  // 79 CJK characters and ".txt": 241 bytes, a valid name with no room for
  // the conflict suffix.
  const std::string name = "docs/" + repeat("\xE6\x96\x87", 79) + ".txt";
  const fs::path local = localRoot("local");
  writeFile(local, name, "first\n");
  auto first = run(config("long", local, SyncDirection::twoWay));
  ASSERT_TRUE(first.report().failures.empty()) << first.report().failures.front().message;

  writeFile(local, name, "edited on this machine\n");
  {
    auto other = target().provider();
    putRemote(*other, scratch(), name, "edited on another device, longer\n");
  }
  const auto day = std::chrono::system_clock::from_time_t(1709805600);
  auto conflict = run(config("long", local, SyncDirection::twoWay), nullptr, [day] { return day; });
  auto report = conflict.report();
  EXPECT_TRUE(report.failures.empty()) << report.failures.front().message;
  ASSERT_EQ(report.conflicts.size(), 1u);
  const std::string copy = report.conflicts[0].conflictRelPath;
  EXPECT_EQ(copy, engine::conflictName(name, deviceName, engine::dateStamp(day)));
  const std::string copyName = copy.substr(copy.rfind('/') + 1);
  EXPECT_LE(copyName.size(), 255u);
  EXPECT_TRUE(isValidUtf8(copyName));
  EXPECT_TRUE(copyName.ends_with(" on 2024-03-07).txt")) << copyName;
  EXPECT_TRUE(copy.starts_with("docs/" + repeat("\xE6\x96\x87", 40))) << copy;

  const Tree expected{{name, "edited on another device, longer\n"}, {copy, "edited on this machine\n"}};
  EXPECT_EQ(treeOf(local), expected);
  EXPECT_EQ(remote(), expected);
  expectNoTemporaryFiles(local);

  // Settled: the next run has nothing to do.
  auto next = run(config("long", local, SyncDirection::twoWay));
  EXPECT_TRUE(next.report().failures.empty()) << next.report().failures.front().message;
  EXPECT_TRUE(opsOf(next).empty());
  EXPECT_EQ(remote(), expected);
}

// Not s3rver: it keeps each object in a file named after the key plus a
// suffix of its own, which a name this long no longer fits (S3 keys may be
// 1,024 bytes; the copy's name is cut to the same 255 bytes there too).
INSTANTIATE_TEST_SUITE_P(Servers, LongNameConflict, ::testing::Values("apache_webdav", "sshd"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::e2e
