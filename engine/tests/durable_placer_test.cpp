// The placer puts finished downloads in place on a real folder: a row is
// written only once its file holds its whole content under its name, each
// job ends once, a file that may not take its name leaves no temporary and
// no row, and a stop drops what waits.

#include "engine/src/apply/durable_placer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/errors.h"
#include "engine/tests/temp_dir.h"

namespace tw::engine {
namespace {

using testing::TempDir;

std::string contentOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DurablePlacerTest : public ::testing::Test {
 protected:
  // A job for `name` in folder `sub`: its temporary written with `content`.
  DurablePlacer::Job job(const std::string& sub, const std::string& name, const std::string& content,
                         bool refuse = false) {
    auto parent = tree_.parentOf(sub + "/" + name, /*create=*/true);
    const std::string temp = name + ".~1.tarnwicker-tmp";
    UniqueFd fd = parent->folder.createFile(temp);
    EXPECT_EQ(::write(fd.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
    const std::string relPath = sub + "/" + name;
    return DurablePlacer::Job{
        std::move(*parent), temp, std::move(fd), IndexEntry{relPath, static_cast<int64_t>(content.size()), 0,
                                                            std::nullopt, "r", 0},
        [relPath, refuse, size = static_cast<int64_t>(content.size())](const LocalTree::Parent& target,
                                                                     const std::string& tempName) {
          if (refuse) throw StateError("Local file changed during the sync and was left as it is: " + relPath);
          target.folder.rename(tempName, target.folder, target.name);
          return IndexEntry{relPath, size, 0, std::nullopt, "r", 0};
        },
        [this, relPath](std::exception_ptr error) {
          std::lock_guard lock(mutex_);
          ++ended_[relPath];
          if (error) failed_.insert(relPath);
        }};
  }

  TempDir dir_;
  LocalTree tree_{dir_.str()};
  std::mutex mutex_;
  std::map<std::string, int> ended_;
  std::set<std::string> failed_, written_, noted_;
  std::map<std::string, std::string> expected_;
};

TEST_F(DurablePlacerTest, RowsFollowTheirWholeFilesAndEachJobEndsOnce) {
  std::stop_source stop;
  std::atomic<int> batches{0};
  {
    DurablePlacer placer(
        [&](const std::vector<IndexEntry>& rows) {
          ++batches;
          for (const auto& row : rows) {
            // By now the file stands under its name with all of its bytes.
            EXPECT_EQ(contentOf(dir_.path() / row.relPath), expected_.at(row.relPath)) << row.relPath;
            std::lock_guard lock(mutex_);
            written_.insert(row.relPath);
          }
        },
        [&](const std::vector<IndexEntry>& rows) {
          for (const auto& row : rows) {
            // Noted while the file still waits under its temporary name.
            EXPECT_FALSE(std::filesystem::exists(dir_.path() / row.relPath)) << row.relPath;
            std::lock_guard lock(mutex_);
            noted_.insert(row.relPath);
          }
        },
        stop.get_token());
    for (int i = 0; i < 300; ++i) {
      const std::string sub = "f" + std::to_string(i % 7), name = "n" + std::to_string(i);
      expected_[sub + "/" + name] = std::string(static_cast<std::size_t>(i * 13 % 5000), 'a' + i % 26);
    }
    for (const auto& [path, content] : expected_) {
      const auto slash = path.find('/');
      placer.add(job(path.substr(0, slash), path.substr(slash + 1), content, path == "f3/n3"));
    }
    placer.drain();
    EXPECT_GE(batches.load(), 1);
  }
  for (const auto& [path, content] : expected_) {
    EXPECT_EQ(ended_[path], 1) << path;
    EXPECT_EQ(written_.contains(path), path != "f3/n3") << path;
    EXPECT_TRUE(noted_.contains(path)) << path;
  }
  EXPECT_EQ(failed_, (std::set<std::string>{"f3/n3"}));
  // The refused file left neither itself nor its temporary.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "f3/n3"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "f3/n3.~1.tarnwicker-tmp"));
}

TEST_F(DurablePlacerTest, AStopDropsWhatWaitsAndRemovesItsTemporaries) {
  std::stop_source stop;
  stop.request_stop();
  {
    DurablePlacer placer([&](const std::vector<IndexEntry>&) { ADD_FAILURE() << "a row after the stop"; },
                         [&](const std::vector<IndexEntry>&) { ADD_FAILURE() << "a row noted after the stop"; },
                         stop.get_token());
    for (int i = 0; i < 20; ++i) placer.add(job("s", "n" + std::to_string(i), "bytes"));
    placer.drain();
  }
  EXPECT_TRUE(ended_.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "s"));
}

}  // namespace
}  // namespace tw::engine
