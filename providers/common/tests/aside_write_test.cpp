#include "providers/common/aside_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "core/errors.h"
#include "engine/tests/support/test_env.h"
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
  // From this call on every call fails before it acts: the run was killed.
  int killedFrom = -1;
  // This call acts, then fails as though its answer was lost.
  int answerLost = -1;

  RenameResult renameNoReplace(const std::string& from, const std::string& to) override {
    const int call = hook();
    RenameResult result = RenameResult::done;
    if (!files.count(from))
      result = RenameResult::sourceMissing;
    else if (files.count(to))
      result = RenameResult::targetTaken;
    else {
      files[to] = files[from];
      files.erase(from);
    }
    lose(call);
    return result;
  }
  std::optional<engine::RemoteEntry> stat(const std::string& relPath) override {
    const int call = hook();
    lose(call);
    const auto it = files.find(relPath);
    if (it == files.end()) return std::nullopt;
    return entryOf(relPath, it->second);
  }
  void remove(const std::string& relPath) override {
    const int call = hook();
    files.erase(relPath);
    lose(call);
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
  int hook() {
    const int call = calls++;
    if (killedFrom >= 0 && call >= killedFrom) throw SocketError("killed");
    const auto it = before.find(call);
    if (it == before.end()) return call;
    const auto act = std::move(it->second);
    before.erase(it);
    act();
    return call;
  }
  void lose(int call) const {
    if (call == answerLost) throw SocketError("answer lost");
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
                      // The listed version itself, which this write replaces, goes
                      // rather than stay beside the newcomer as a copy no edit made.
                      ReplaceCase{"CreatedWhileAside",
                                  {2, [](MemoryOps& o) { o.files["a.txt"] = "created"; }},
                                  kChanged.c_str(),
                                  {{"a.txt", "created"}, {"a.txt.t1.tarnwicker-tmp", "mine"}}},

                      ReplaceCase{"TemporaryRemoved",
                                  {2, [](MemoryOps& o) { o.files.erase("a.txt.t1.tarnwicker-tmp"); }},
                                  kTempGone.c_str(),
                                  {{"a.txt", "old"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplaceListed, AConflictNameTakenGetsTheNextOne) {
  MemoryOps ops;
  ops.files = {{"a.txt", "old"}, {"t", "mine"}, {kConflict, "earlier conflict"}};
  ops.before[0] = [&] {
    ops.files["a.txt"] = "other's edit";
    ops.before[2] = [&] { ops.files["a.txt"] = "created"; };
  };
  EXPECT_THROW(
      replaceListed(ops, "t", "a.txt", engine::WriteBase::listed(MemoryOps::entryOf("a.txt", "old")), context()),
      RemoteChangedError);
  EXPECT_EQ(ops.files.at("a (conflict from laptop on 2026-12-17 2).txt"), "other's edit");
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

TEST(AsideNames, TellTheWritesKindAndVersion) {
  const auto old = MemoryOps::entryOf("d/a.txt", "old");
  const std::string mark = versionMark(old);
  EXPECT_EQ(mark.size(), 12u);
  EXPECT_NE(mark, versionMark(MemoryOps::entryOf("d/a.txt", "other's edit")));
  for (const auto kind : {AsideKind::replacement, AsideKind::removal}) {
    const std::string aside = asideName("d/a.txt", "0123456789abcdef", 42, kind, mark);
    EXPECT_EQ(aside, std::string("d/a.txt.0123456789abcdef.42.") + (kind == AsideKind::removal ? "d" : "r") + mark +
                         ".tarnwicker-aside");
    const auto origin = asideOrigin(aside);
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->relPath, "d/a.txt");
    EXPECT_EQ(origin->serverSeconds, 42);
    EXPECT_EQ(origin->kind, kind);
    EXPECT_EQ(origin->mark, mark);
    const auto entry = unsettledEntryFor(aside);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->unsettled);
    EXPECT_EQ(entry->relPath, "d/a.txt");
  }
  // The older form still reads, telling no kind.
  const auto older = asideOrigin("d/a.txt.0123456789abcdef.42.tarnwicker-aside");
  ASSERT_TRUE(older);
  EXPECT_EQ(older->relPath, "d/a.txt");
  EXPECT_EQ(older->kind, AsideKind::unknown);
  EXPECT_FALSE(unsettledEntryFor("d/a.txt"));
  // An unsettled path's version is never the listed one.
  EXPECT_FALSE(engine::WriteBase::listed(*unsettledEntryFor("d/a.txt.0123456789abcdef.42.tarnwicker-aside"))
                   .isListedVersion(MemoryOps::entryOf("d/a.txt", "")));
}

struct SettleCase {
  const char* name;
  AsideKind kind;
  const char* asideHolds;           // what the aside copy holds ("old" is the version its write listed)
  std::optional<std::string> path;  // what stands at the path, if anything
  Settled settled;
  std::map<std::string, std::string> after;
};

class SettleAside : public ::testing::TestWithParam<SettleCase> {};

TEST_P(SettleAside, KeepsEveryVersionItsWriteDidNotMeanToDrop) {
  const auto& c = GetParam();
  MemoryOps ops;
  const std::string mark = versionMark(MemoryOps::entryOf("a.txt", "old"));
  const std::string aside = asideName("a.txt", "0123456789abcdef", 5, c.kind, mark);
  ops.files[aside] = c.asideHolds;
  if (c.path) ops.files["a.txt"] = *c.path;
  AsideConflicts conflicts;
  auto ctx = context();
  ctx.conflicts = &conflicts;
  EXPECT_EQ(settleAside(ops, aside, ctx), c.settled);
  EXPECT_EQ(ops.files, c.after);
  if (c.settled == Settled::conflictCopy)
    EXPECT_EQ(conflicts.copies(), (std::vector<engine::ProviderConflictCopy>{{"a.txt", kConflict}}));
  else
    EXPECT_TRUE(conflicts.copies().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettleAside,
    ::testing::Values(
        // A removal's listed version: the removal was asked for and sticks.
        SettleCase{"RemovalOfTheListedVersion", AsideKind::removal, "old", std::nullopt, Settled::removed, {}},
        SettleCase{"RemovalOfTheListedVersionPathTaken", AsideKind::removal, "old", "new", Settled::removed,
                   {{"a.txt", "new"}}},
        // The listed version was never checked: another device's edit.
        SettleCase{"RemovalOfAnotherVersion", AsideKind::removal, "other's edit", std::nullopt, Settled::putBack,
                   {{"a.txt", "other's edit"}}},
        SettleCase{"RemovalOfAnotherVersionPathTaken", AsideKind::removal, "other's edit", "new",
                   Settled::conflictCopy, {{"a.txt", "new"}, {kConflict, "other's edit"}}},
        // Cut before it placed its version: the old one comes back.
        SettleCase{"ReplacementBeforePlacing", AsideKind::replacement, "old", std::nullopt, Settled::putBack,
                   {{"a.txt", "old"}}},
        // Cut after: the old version was replaced; no conflict.
        SettleCase{"ReplacementAfterPlacing", AsideKind::replacement, "old", "mine", Settled::removed,
                   {{"a.txt", "mine"}}},
        SettleCase{"ReplacementOfAnotherVersion", AsideKind::replacement, "other's edit", "mine",
                   Settled::conflictCopy, {{"a.txt", "mine"}, {kConflict, "other's edit"}}},
        SettleCase{"OlderNameFreePath", AsideKind::unknown, "old", std::nullopt, Settled::putBack,
                   {{"a.txt", "old"}}},
        SettleCase{"OlderNameTakenPath", AsideKind::unknown, "old", "newer", Settled::conflictCopy,
                   {{"a.txt", "newer"}, {kConflict, "old"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettleAside, LeavesAloneWhatAWriteHoldsAndWhatIsYoung) {
  MemoryOps ops;
  ops.files = {{"a.txt", "old"}, {"t", "mine"}};
  const auto base = engine::WriteBase::listed(MemoryOps::entryOf("a.txt", "old"));
  // While this process's write holds it, a settling of every aside name
  // there is (as old as its second claims) touches none.
  ops.before[1] = [&] {
    std::vector<std::string> asides;
    for (const auto& [path, content] : ops.files)
      if (isAsideName(path)) asides.push_back(path);
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_FALSE(leftByEndedWrite(asides[0]));
    EXPECT_EQ(settleAside(ops, asides[0], context()), Settled::none);
    settleStaleAsides(ops, asides, context().serverNowSeconds, context());
    EXPECT_TRUE(ops.files.count(asides[0]));
  };
  replaceListed(ops, "t", "a.txt", base, context());
  EXPECT_EQ(ops.files, (std::map<std::string, std::string>{{"a.txt", "mine"}}));

  const std::string young = asideName("b.txt", "0123456789abcdef", 1000, AsideKind::removal,
                                      versionMark(MemoryOps::entryOf("b.txt", "old")));
  const std::string stale = asideName("c.txt", "0123456789abcdef", 1000 - kAsideStaleSeconds, AsideKind::removal,
                                      versionMark(MemoryOps::entryOf("c.txt", "old")));
  // Young and made by a process that still runs (the one that started
  // this), or by another machine's: stays.
  const std::string running = asideName("d.txt", "0123456789abcdef", 1000, AsideKind::removal,
                                        versionMark(MemoryOps::entryOf("d.txt", "old")),
                                        AsideOwner{thisAsideOwner().machine, ::getppid()});
  const std::string elsewhere = asideName("e.txt", "0123456789abcdef", 1000, AsideKind::removal,
                                          versionMark(MemoryOps::entryOf("e.txt", "old")),
                                          AsideOwner{"0123456789ab", ::getpid()});
  ops.files = {{young, "old"}, {stale, "old"}, {running, "old"}, {elsewhere, "old"}};
  settleStaleAsides(ops, {young, stale, running, elsewhere, "not an aside name"}, 1000, context());
  EXPECT_EQ(ops.files,
            (std::map<std::string, std::string>{{young, "old"}, {running, "old"}, {elsewhere, "old"}}));
}

TEST(AsideNames, TellTheProcessThatMadeThem) {
  const std::string mark = versionMark(MemoryOps::entryOf("d/a.txt", "old"));
  const AsideOwner self = thisAsideOwner();
  EXPECT_EQ(self.machine.size(), 12u);
  EXPECT_EQ(self.process, ::getpid());
  const std::string aside = asideName("d/a.txt", "0123456789abcdef", 42, AsideKind::removal, mark, self);
  EXPECT_EQ(aside, "d/a.txt.0123456789abcdef.42.d" + mark + "." + self.machine + "p" + std::to_string(self.process) +
                       ".tarnwicker-aside");
  const auto origin = asideOrigin(aside);
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->relPath, "d/a.txt");
  EXPECT_EQ(origin->serverSeconds, 42);
  EXPECT_EQ(origin->kind, AsideKind::removal);
  EXPECT_EQ(origin->mark, mark);
  ASSERT_TRUE(origin->owner);
  EXPECT_EQ(origin->owner->machine, self.machine);
  EXPECT_EQ(origin->owner->process, self.process);
  // An owner only after a kind and its mark.
  EXPECT_FALSE(isAsideName("d/a.txt.0123456789abcdef.42." + self.machine + "p1.tarnwicker-aside"));
  EXPECT_FALSE(asideOrigin("d/a.txt.0123456789abcdef.42.tarnwicker-aside")->owner);

  // Over for sure: this process's, no write holding it, and one of a
  // process of this machine that ended. Not so: another machine's, and one
  // of a process that runs.
  const int64_t child = engine::testing::goneProcess();
  auto named = [&](AsideOwner owner) { return asideName("a.txt", randomToken(), 42, AsideKind::removal, mark, owner); };
  EXPECT_TRUE(leftByEndedWrite(named(self)));
  EXPECT_TRUE(leftByEndedWrite(named({self.machine, child})));
  EXPECT_FALSE(leftByEndedWrite(named({self.machine, ::getppid()})));
  EXPECT_FALSE(leftByEndedWrite(named({"0123456789ab", child})));
  EXPECT_FALSE(leftByEndedWrite(asideName("a.txt", randomToken(), 42, AsideKind::removal, mark)));
}

// A write cut at each of its calls (the run killed there, or that call's
// answer lost), then any device's later run settling what was left: the
// listed version goes exactly where the write meant it to, every other
// content stays, and no conflict copy is made of the write's own doing.
struct CutCase {
  const char* name;
  bool removal;
  int killedFrom = -1;
  int answerLost = -1;
  std::map<std::string, std::string> after;  // once settled; the temporary file left out
};

class CutWrite : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutWrite, SettlesAsTheWriteMeant) {
  const auto& c = GetParam();
  MemoryOps ops;
  ops.files = {{"a.txt", "old"}, {"t", "mine"}};
  ops.killedFrom = c.killedFrom;
  ops.answerLost = c.answerLost;
  const auto base = engine::WriteBase::listed(MemoryOps::entryOf("a.txt", "old"));
  try {
    if (c.removal)
      removeListed(ops, "a.txt", base, context());
    else
      replaceListed(ops, "t", "a.txt", base, context());
  } catch (const std::exception&) {
  }
  ops.killedFrom = ops.answerLost = -1;
  std::vector<std::string> asides;
  for (const auto& [path, content] : ops.files)
    if (isAsideName(path)) asides.push_back(path);
  AsideConflicts conflicts;
  auto ctx = context();
  ctx.conflicts = &conflicts;
  // The cut write was this process's and is over: settled however young.
  settleStaleAsides(ops, asides, ctx.serverNowSeconds, ctx);
  ops.files.erase("t");
  EXPECT_EQ(ops.files, c.after);
  EXPECT_TRUE(conflicts.copies().empty());
}

const std::map<std::string, std::string> kOld{{"a.txt", "old"}}, kMine{{"a.txt", "mine"}}, kNone{};

// Replacement calls: 0 move aside, 1 check it, 2 place the temporary file,
// 3 remove the aside copy (4, 5: the look after a lost placing answer).
// Removal calls: 0 move aside, 1 check it, 2 remove it.
INSTANTIATE_TEST_SUITE_P(Cases, CutWrite,
                         ::testing::Values(CutCase{"ReplaceKilledBeforeMove", false, 0, -1, kOld},
                                           CutCase{"ReplaceKilledAfterMove", false, 1, -1, kOld},
                                           CutCase{"ReplaceKilledAfterCheck", false, 2, -1, kOld},
                                           CutCase{"ReplaceKilledAfterPlacing", false, 3, -1, kMine},
                                           CutCase{"ReplaceMoveAnswerLost", false, -1, 0, kOld},
                                           CutCase{"ReplaceCheckAnswerLost", false, -1, 1, kOld},
                                           CutCase{"ReplacePlacingAnswerLost", false, -1, 2, kMine},
                                           CutCase{"ReplaceRemovalAnswerLost", false, -1, 3, kMine},
                                           CutCase{"PlacingLostThenKilled", false, 3, 2, kMine},
                                           CutCase{"RemoveKilledBeforeMove", true, 0, -1, kOld},
                                           CutCase{"RemoveKilledAfterMove", true, 1, -1, kNone},
                                           CutCase{"RemoveKilledAfterCheck", true, 2, -1, kNone},
                                           CutCase{"RemoveMoveAnswerLost", true, -1, 0, kOld},
                                           CutCase{"RemoveCheckAnswerLost", true, -1, 1, kOld},
                                           CutCase{"RemoveRemovalAnswerLost", true, -1, 2, kNone}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::providers
