#include "providers/common/aside_write.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/errors.h"
#include "providers/common/layout.h"

namespace tw::providers {
namespace {

// A folder of files in memory whose renames refuse to replace, with a hook
// that lets "another device" act right before any one call of the step.
class MemoryOps : public AsideOps {
 public:
  std::map<std::string, std::string> files;  // relPath -> content (size = length, time 100 s)
  // Run once, right before the call of that number (from 0); an action may
  // add others.
  std::map<int, std::function<void()>> before;
  int calls = 0;

  RenameResult renameNoReplace(const std::string& from, const std::string& to) override {
    hook();
    if (!files.count(from)) return RenameResult::sourceMissing;
    if (files.count(to)) return RenameResult::targetTaken;
    files[to] = files[from];
    files.erase(from);
    return RenameResult::done;
  }
  std::optional<engine::RemoteEntry> stat(const std::string& relPath) override {
    hook();
    const auto it = files.find(relPath);
    if (it == files.end()) return std::nullopt;
    return entryOf(relPath, it->second);
  }
  void remove(const std::string& relPath) override {
    hook();
    files.erase(relPath);
  }

  static engine::RemoteEntry entryOf(const std::string& relPath, const std::string& content) {
    engine::RemoteEntry e;
    e.relPath = relPath;
    e.size = static_cast<int64_t>(content.size());
    e.modifiedMs = 100'000;
    e.ref = fallbackRef(e.size, 100);
    return e;
  }

 private:
  void hook() {
    const int call = calls++;
    const auto it = before.find(call);
    if (it == before.end()) return;
    const auto act = std::move(it->second);
    before.erase(it);
    act();
  }
};

AsideContext context() {
  AsideContext c;
  c.serverNowSeconds = 1'700'000'000;
  c.deviceName = "laptop";
  c.dateStamp = "2026-12-17";
  return c;
}

const std::string kConflict = "a (conflict from laptop on 2026-12-17).txt";

// Another device's action right before call number `at` of the step.
struct Interference {
  int at = -1;
  std::function<void(MemoryOps&)> act;
};

struct ReplaceCase {
  const char* name;
  Interference other;
  const char* thrown;                        // "" for success, else the error's what()
  std::map<std::string, std::string> after;  // the folder afterwards, aside names left out
  int asideLeft = 0;
};

void expectThrown(const std::function<void()>& step, const std::string& thrown) {
  if (thrown.empty()) {
    step();
    return;
  }
  try {
    step();
    ADD_FAILURE() << "no error, expected " << thrown;
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), thrown);
  }
}

std::map<std::string, std::string> visible(const MemoryOps& ops, int& asides) {
  std::map<std::string, std::string> out;
  asides = 0;
  for (const auto& [path, content] : ops.files) {
    if (isAsideName(path))
      ++asides;
    else
      out[path] = content;
  }
  return out;
}

class ReplaceListed : public ::testing::TestWithParam<ReplaceCase> {};

// Calls of one replacement: 0 rename aside, 1 stat aside, 2 rename the
// temporary into place, 3 remove the aside copy.
TEST_P(ReplaceListed, ActsOnlyOnTheListedVersion) {
  const auto& c = GetParam();
  MemoryOps ops;
  ops.files = {{"a.txt", "old"}, {"a.txt.t1.tarnwicker-tmp", "mine"}};
  if (c.other.act) ops.before[c.other.at] = [&] { c.other.act(ops); };
  const auto base = engine::WriteBase::listed(MemoryOps::entryOf("a.txt", "old"));
  expectThrown([&] { replaceListed(ops, "a.txt.t1.tarnwicker-tmp", "a.txt", base, context()); }, c.thrown);
  int asides = 0;
  EXPECT_EQ(visible(ops, asides), c.after);
  EXPECT_EQ(asides, c.asideLeft);
}

const std::string kChanged = std::string("Bad state: ") + kRemoteChangedMessage;
const std::string kTempGone = std::string("Bad state: ") + kUploadTempRemovedMessage;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceListed,
    ::testing::Values(ReplaceCase{"NoOneElse", {}, "", {{"a.txt", "mine"}}},
                      ReplaceCase{"EditedBefore",
                                  {0, [](MemoryOps& o) { o.files["a.txt"] = "other's edit"; }},
                                  kChanged.c_str(),
                                  {{"a.txt", "other's edit"}, {"a.txt.t1.tarnwicker-tmp", "mine"}}},
                      ReplaceCase{"RemovedBefore",
                                  {0, [](MemoryOps& o) { o.files.erase("a.txt"); }},
                                  kChanged.c_str(),
                                  {{"a.txt.t1.tarnwicker-tmp", "mine"}}},
                      // Another device's edit moved aside by this one, then a new file
                      // under the free name: the edit is kept as a conflict copy.
                      ReplaceCase{
                          "EditedBeforeThenNameTaken",
                          {0,
                           [](MemoryOps& o) {
                             o.files["a.txt"] = "other's edit";
                             o.before[2] = [&o] { o.files["a.txt"] = "third"; };
                           }},
                          kChanged.c_str(),
                          {{"a.txt", "third"}, {kConflict, "other's edit"}, {"a.txt.t1.tarnwicker-tmp", "mine"}}},
                      ReplaceCase{"CreatedWhileAside",
                                  {2, [](MemoryOps& o) { o.files["a.txt"] = "created"; }},
                                  kChanged.c_str(),
                                  {{"a.txt", "created"}, {kConflict, "old"}, {"a.txt.t1.tarnwicker-tmp", "mine"}}},
                      ReplaceCase{"TemporaryRemoved",
                                  {2, [](MemoryOps& o) { o.files.erase("a.txt.t1.tarnwicker-tmp"); }},
                                  kTempGone.c_str(),
                                  {{"a.txt", "old"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplaceListed, AConflictNameTakenGetsTheNextOne) {
  MemoryOps ops;
  ops.files = {{"a.txt", "old"}, {"t", "mine"}, {kConflict, "earlier conflict"}};
  ops.before[2] = [&] { ops.files["a.txt"] = "created"; };
  EXPECT_THROW(
      replaceListed(ops, "t", "a.txt", engine::WriteBase::listed(MemoryOps::entryOf("a.txt", "old")), context()),
      RemoteChangedError);
  EXPECT_EQ(ops.files.at("a (conflict from laptop on 2026-12-17 2).txt"), "old");
  EXPECT_EQ(ops.files.at(kConflict), "earlier conflict");
}

TEST(ReplaceListed, OfTwoWritersOfOneVersionOnlyOneReplacesIt) {
  MemoryOps ops;
  ops.files = {{"a.txt", "old"}, {"mine", "mine!"}, {"theirs", "theirs!"}};
  const auto base = engine::WriteBase::listed(MemoryOps::entryOf("a.txt", "old"));
  bool theirsFailed = false;
  // The other writer starts its step while this one holds the file aside.
  ops.before[1] = [&] {
    try {
      replaceListed(ops, "theirs", "a.txt", base, context());
    } catch (const RemoteChangedError&) {
      theirsFailed = true;
    }
  };
  replaceListed(ops, "mine", "a.txt", base, context());
  EXPECT_TRUE(theirsFailed);
  EXPECT_EQ(ops.files.at("a.txt"), "mine!");
  EXPECT_EQ(ops.files.at("theirs"), "theirs!");
  EXPECT_EQ(ops.files.size(), 2u);
}

TEST(ReplaceListed, ANewFileTakesOnlyAFreeName) {
  MemoryOps ops;
  ops.files = {{"t", "mine"}};
  replaceListed(ops, "t", "a.txt", engine::WriteBase::nothing(), context());
  EXPECT_EQ(ops.files, (std::map<std::string, std::string>{{"a.txt", "mine"}}));
  ops.files["t"] = "again";
  EXPECT_THROW(replaceListed(ops, "t", "a.txt", engine::WriteBase::nothing(), context()), RemoteChangedError);
  EXPECT_EQ(ops.files.at("a.txt"), "mine");
  EXPECT_THROW(replaceListed(ops, "t", "a.txt", engine::WriteBase::anything(), context()), ArgumentError);
}

struct RemoveCase {
  const char* name;
  Interference other;
  const char* thrown;
  std::map<std::string, std::string> after;
};

class RemoveListed : public ::testing::TestWithParam<RemoveCase> {};

// Calls of one removal: 0 rename aside, 1 stat aside, 2 remove it.
TEST_P(RemoveListed, RemovesOnlyTheListedVersion) {
  const auto& c = GetParam();
  MemoryOps ops;
  ops.files = {{"d/a.txt", "old"}};
  if (c.other.act) ops.before[c.other.at] = [&] { c.other.act(ops); };
  expectThrown(
      [&] { removeListed(ops, "d/a.txt", engine::WriteBase::listed(MemoryOps::entryOf("d/a.txt", "old")), context()); },
      c.thrown);
  int asides = 0;
  EXPECT_EQ(visible(ops, asides), c.after);
  EXPECT_EQ(asides, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveListed,
    ::testing::Values(RemoveCase{"NoOneElse", {}, "", {}},
                      RemoveCase{"EditedBefore",
                                 {0, [](MemoryOps& o) { o.files["d/a.txt"] = "edited"; }},
                                 kChanged.c_str(),
                                 {{"d/a.txt", "edited"}}},
                      RemoveCase{"GoneAlready", {0, [](MemoryOps& o) { o.files.clear(); }}, "", {}},
                      // An edit moved aside, then a new file under the name.
                      RemoveCase{"EditedThenNameTaken",
                                 {0,
                                  [](MemoryOps& o) {
                                    o.files["d/a.txt"] = "edited";
                                    o.before[2] = [&o] { o.files["d/a.txt"] = "new"; };
                                  }},
                                 kChanged.c_str(),
                                 {{"d/a.txt", "new"}, {"d/a (conflict from laptop on 2026-12-17).txt", "edited"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AsideNames, NameTheOriginAndTheServerSecond) {
  const std::string aside = asideName("docs/ü b.txt", "0123456789abcdef", 1'700'000'123);
  EXPECT_EQ(aside, "docs/ü b.txt.0123456789abcdef.1700000123.tarnwicker-aside");
  EXPECT_TRUE(isAsideName(aside));
  const auto origin = asideOrigin(aside);
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->relPath, "docs/ü b.txt");
  EXPECT_EQ(origin->serverSeconds, 1'700'000'123);
  // Never a temporary's suffix: no sweep of temporaries takes it.
  EXPECT_FALSE(aside.ends_with(".tarnwicker-tmp"));
  const std::string token = randomToken();
  EXPECT_TRUE(isAsideName(asideName("x", token, 0)));
  EXPECT_NE(token, randomToken());
}

TEST(AsideNames, ALongNameIsCutAtACharacter) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "é";  // 200 bytes
  const std::string aside = asideName("f/" + name, "0123456789abcdef", 5);
  EXPECT_LE(aside.size() - 2, 255u);
  const auto origin = asideOrigin(aside);
  ASSERT_TRUE(origin);
  EXPECT_TRUE(name.starts_with(origin->relPath.substr(2)));
  EXPECT_EQ(origin->relPath.size() % 2, 0u);  // whole characters only
}

TEST(AsideNames, OtherNamesAreNone) {
  for (const char* name : {"a.tarnwicker-aside", "a.0123456789abcdef.tarnwicker-aside",
                           "a.0123456789ABCDEF.5.tarnwicker-aside", "a.0123456789abcde.5.tarnwicker-aside",
                           "a.0123456789abcdef.5x.tarnwicker-aside", ".0123456789abcdef.5.tarnwicker-aside",
                           "..0123456789abcdef.5.tarnwicker-aside", "...0123456789abcdef.5.tarnwicker-aside", "a.txt",
                           "a.0123456789abcdef.5.tarnwicker-aside/b", "a.0123456789abcdef.5.tarnwicker-tmp"})
    EXPECT_FALSE(isAsideName(name)) << name;
  EXPECT_TRUE(isAsideName("x/a.0123456789abcdef.5.tarnwicker-aside"));
}

TEST(RecoverAside, PutsBackWhereFreeElseKeepsAConflictCopy) {
  MemoryOps ops;
  const std::string left = asideName("a.txt", "0123456789abcdef", 5);
  ops.files = {{left, "left by a crash"}};
  EXPECT_EQ(recoverAside(ops, left, context()), "a.txt");
  EXPECT_EQ(ops.files, (std::map<std::string, std::string>{{"a.txt", "left by a crash"}}));

  ops.files = {{left, "left by a crash"}, {"a.txt", "newer"}};
  EXPECT_EQ(recoverAside(ops, left, context()), kConflict);
  EXPECT_EQ(ops.files, (std::map<std::string, std::string>{{"a.txt", "newer"}, {kConflict, "left by a crash"}}));

  EXPECT_EQ(recoverAside(ops, left, context()), std::nullopt);     // gone meanwhile
  EXPECT_EQ(recoverAside(ops, "a.txt", context()), std::nullopt);  // no aside name
  EXPECT_EQ(ops.files.at("a.txt"), "newer");
}

}  // namespace
}  // namespace tw::providers
