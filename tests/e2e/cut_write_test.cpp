// Writes cut short between the aside step's calls, on the servers that take
// that step (no conditional write they honour: nginx, sshd), with a second
// device running: no device deletes, downloads or records a version because
// of the other's half-done write; once the leftover is older than a write
// could hold it (at once where its process is this one, its write over, or
// a process of this machine that is gone), the next run of any device
// settles it as its write meant
// (a deletion sticks, a replaced version never comes back as a conflict),
// and the devices converge within two runs more. Only a version that really
// is another becomes a conflict copy, named for the device that made it and
// recorded in its report.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "providers/common/aside_write.h"
#include "providers/common/this_process.h"
#include "tests/e2e/two_devices_fixture.h"
#include "tests/servers/fault_front/fault_front.h"

namespace tw::e2e {
namespace {

using providers::AsideStep;

// Two devices on a server, with what the cut writes' tests look at.
class CutWriteDevices : public TwoDevicesTest {
 protected:
  void TearDown() override { providers::setAsideStepHook({}); }

  // The aside copies on the server's disk, by the path they stand for.
  std::multimap<std::string, fs::path> asideCopies() const {
    std::multimap<std::string, fs::path> out;
    const fs::path root = *const_cast<CutWriteDevices*>(this)->target().serverFolder();
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string rel = engine::pathToUtf8(fs::relative(e.path(), root));
      if (auto origin = providers::asideOrigin(rel)) out.emplace(origin->relPath, e.path());
    }
    return out;
  }

  // Every aside copy as if `owner` had made it: another machine's, or a
  // process of this one that is gone.
  void reownAsideCopies(const providers::AsideOwner& owner) {
    for (const auto& [relPath, path] : asideCopies()) {
      const auto origin = providers::asideOrigin(engine::pathToUtf8(path.filename()));
      ASSERT_TRUE(origin->owner) << path;
      const std::string was = "." + origin->owner->machine + "p" + std::to_string(origin->owner->process) + ".";
      std::string name = engine::pathToUtf8(path.filename());
      name.replace(name.rfind(was), was.size(), "." + owner.machine + "p" + std::to_string(owner.process) + ".");
      fs::rename(path, path.parent_path() / name);
    }
  }

  // Every aside copy as a clock the bound and more later would find it:
  // its server second moved back.
  void ageAsideCopies() {
    for (const auto& [relPath, path] : asideCopies()) {
      const std::string name = engine::pathToUtf8(path.filename());
      const auto origin = providers::asideOrigin(name);
      const std::string seconds = "." + std::to_string(origin->serverSeconds) + ".";
      std::string aged = name;
      aged.replace(name.rfind(seconds), seconds.size(),
                   "." + std::to_string(origin->serverSeconds - 2 * providers::kAsideStaleSeconds) + ".");
      fs::rename(path, path.parent_path() / aged);
    }
  }

  std::map<std::string, engine::RemoteEntry> listing() {
    auto p = target().provider();
    std::map<std::string, engine::RemoteEntry> out;
    p->list(
        [&](engine::RemoteEntry e) {
          if (e.unsettled)
            out.insert_or_assign(e.relPath, std::move(e));
          else
            out.try_emplace(e.relPath, std::move(e));
        },
        {});
    return out;
  }

  void syncBoth(const Tree& files) {
    for (const auto& [path, content] : files) writeFile(desktop_, path, content);
    ASSERT_TRUE(run(desktopConfig()).report().failures.empty());
    ASSERT_TRUE(runLaptop().report().failures.empty());
    ASSERT_EQ(treeOf(laptop_), treeOf(desktop_));
  }
};

class CutWrites : public CutWriteDevices, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override { useDevices(GetParam()); }
};

// Whose cut write left the aside copies.
enum class LeftBy {
  anotherMachine,  // its process may still be on its way: settled once old
  thisProcess,     // cut by a lost connection or a restarted server: at once
  killedProcess,   // a process of this machine that is gone: at once
};

struct LeftByCase {
  const char* server;
  LeftBy leftBy;
  const char* name;
};

void PrintTo(const LeftByCase& c, std::ostream* os) {
  *os << c.name;
}

class CutWritesLeftBy : public CutWriteDevices, public ::testing::WithParamInterface<LeftByCase> {
 protected:
  void SetUp() override { useDevices(GetParam().server); }
};

// One file per case, each write cut at its own point in one desktop run.
TEST_P(CutWritesLeftBy, AreSettledAsTheirWriteMeant) {
  const LeftBy leftBy = GetParam().leftBy;
  struct Case {
    const char* name;
    bool removal;
    AsideStep at;
  };
  const Case cases[] = {
      {"edit cut after the move", false, AsideStep::moved},
      {"edit cut after the check", false, AsideStep::checked},
      {"edit cut after placing", false, AsideStep::placed},
      {"deletion cut after the move", true, AsideStep::moved},
      {"deletion cut after the check", true, AsideStep::checked},
  };
  auto pathOf = [](std::size_t i) { return "c" + std::to_string(i) + "/a.txt"; };
  auto first = [](std::size_t i) { return "first version " + std::to_string(i); };
  auto edit = [](std::size_t i) { return "the desktop's edit, longer, " + std::to_string(i); };
  Tree files;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    files[pathOf(i)] = first(i);
    files["c" + std::to_string(i) + "/keep.txt"] = "keep";
  }
  syncBoth(files);
  const Tree before = treeOf(laptop_);

  std::map<std::string, AsideStep> cutAt;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    cutAt[pathOf(i)] = cases[i].at;
    if (cases[i].removal)
      fs::remove(desktop_ / pathOf(i));
    else
      writeFile(desktop_, pathOf(i), edit(i));
  }
  providers::setAsideStepHook([&](AsideStep step, const std::string& relPath) {
    const auto it = cutAt.find(relPath);
    return it != cutAt.end() && it->second == step;
  });
  const auto cut = run(desktopConfig());
  providers::setAsideStepHook({});
  std::set<std::string> failed;
  for (const auto& f : cut.report().failures) failed.insert(f.relPath);
  const auto left = asideCopies();
  const auto listed = listing();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(failed.count(pathOf(i)));
    EXPECT_EQ(left.count(pathOf(i)), 1u);
    EXPECT_TRUE(listed.count(pathOf(i)) && listed.at(pathOf(i)).unsettled);
  }

  if (leftBy == LeftBy::anotherMachine) reownAsideCopies({"0123456789ab", 1});
  if (leftBy == LeftBy::killedProcess) {
    // A process id that no process holds now: a child's that ended.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    reownAsideCopies({providers::thisAsideOwner().machine, child});
  }

  // The laptop, meanwhile: nothing deleted, downloaded or recorded.
  const auto meanwhile = runLaptop();
  EXPECT_EQ(opsOf(meanwhile), std::vector<std::string>{});
  EXPECT_TRUE(meanwhile.report().conflicts.empty());
  EXPECT_EQ(treeOf(laptop_), before);

  if (leftBy == LeftBy::anotherMachine) {
    // Still young: the next run leaves the leftovers as they are.
    runLaptop();
    EXPECT_EQ(asideCopies().size(), std::size(cases));
    ageAsideCopies();
    const auto settling = runLaptop();
    EXPECT_TRUE(settling.report().conflicts.empty());
  }
  // Settled by now: by the run meanwhile, where no write can be under way.
  EXPECT_TRUE(asideCopies().empty());
  run(desktopConfig());
  runLaptop();
  run(desktopConfig());

  const Tree remoteNow = remote(), desktopNow = treeOf(desktop_), laptopNow = treeOf(laptop_);
  for (const Tree* tree : {&remoteNow, &desktopNow, &laptopNow}) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].name);
      const std::string folder = "c" + std::to_string(i) + "/";
      if (cases[i].removal) {
        EXPECT_FALSE(tree->count(pathOf(i))) << "the deletion did not stick";
      } else {
        EXPECT_EQ(tree->count(pathOf(i)) ? tree->at(pathOf(i)) : "(missing)", edit(i));
      }
      EXPECT_EQ(tree->count(folder + "keep.txt") ? tree->at(folder + "keep.txt") : "(missing)", "keep");
      for (const auto& [path, content] : *tree) {
        if (!path.starts_with(folder) || path == pathOf(i) || path == folder + "keep.txt") continue;
        // The replaced version never comes back as a conflict copy. (A
        // copy identical to the edit is the two-way differ's, for the row
        // the cut write could not write.)
        EXPECT_EQ(content, edit(i)) << path;
      }
    }
  }
  EXPECT_EQ(laptopNow, desktopNow);
}

// A cut write's aside copy that holds another version than its write
// checked for (another device's edit that came between), its path taken
// again: kept as a conflict copy named for the settling device, recorded in
// that run's report, and carried to every device.
TEST_P(CutWrites, AnotherVersionAsideBecomesARecordedConflictCopy) {
  syncBoth({{"r/a.txt", "in step"}, {"r/keep.txt", "keep"}});
  const auto listedEntry = listing().at("r/a.txt");
  const fs::path folder = *target().serverFolder() / "r";
  const std::string aside =
      engine::pathToUtf8(fs::path(providers::asideName(
                                      "a.txt", providers::randomToken(), 1'000'000'000,
                                      providers::AsideKind::replacement, providers::versionMark(listedEntry)))
                             .filename());
  engine::testing::writeFile(folder, aside, "another device's version, longer");
  const auto settling = runLaptop();
  ASSERT_EQ(settling.report().conflicts.size(), 1u);
  const auto record = settling.report().conflicts[0];
  EXPECT_EQ(record.relPath, "r/a.txt");
  EXPECT_EQ(record.device, "Laptop");
  EXPECT_TRUE(record.conflictRelPath.starts_with("r/a (conflict from Laptop on ")) << record.conflictRelPath;
  run(desktopConfig());
  runLaptop();
  for (const auto& root : {desktop_, laptop_}) {
    const Tree tree = treeOf(root);
    EXPECT_EQ(tree.at("r/a.txt"), "in step");
    EXPECT_EQ(tree.count(record.conflictRelPath) ? tree.at(record.conflictRelPath) : "(missing)",
              "another device's version, longer");
  }
  EXPECT_TRUE(asideCopies().empty());
}

// A killed upload's temporary file, hidden in a folder another device has
// since replaced by a file: once it is older than any upload pauses, or at
// once where its name tells a process of this machine that is gone, or
// this process with no upload of it writing that file (one whose removal
// met the file away in a folder moved aside a moment), the folder gives
// way in the next run, not an hour later. A fresh one (an upload under
// way, here of a process that runs) still keeps it.
TEST_P(CutWrites, AKilledUploadsLeftoverLetsItsFolderGiveWay) {
  syncBoth({{"g/x.txt", "in the folder"},
            {"h/x.txt", "in the other"},
            {"j/x.txt", "in the third"},
            {"k/x.txt", "in the fourth"},
            {"keep.txt", "keep"}});
  const fs::path server = *target().serverFolder();
  const fs::path killed = server / "g" / "y.txt.0123456789abcdef.tarnwicker-tmp";
  const std::string machine = providers::thisAsideOwner().machine;
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string live = "h/y.txt.0123456789abcdef." + machine + "p" + std::to_string(::getppid()) +
                           ".tarnwicker-tmp";
  engine::testing::writeFile(server, "g/y.txt.0123456789abcdef.tarnwicker-tmp", "half an upload");
  engine::testing::writeFile(server, live, "an upload under way");
  engine::testing::writeFile(server, "j/y.txt.0123456789abcdef." + machine + "p" + std::to_string(child) +
                                         ".tarnwicker-tmp",
                             "half an upload of a killed process");
  engine::testing::writeFile(server, "k/y.txt.0123456789abcdef." + providers::thisProcessTag() + ".tarnwicker-tmp",
                             "an upload of this process that ended");
  fs::last_write_time(killed, fs::file_time_type::clock::now() -
                                  std::chrono::seconds(providers::kAsideStaleSeconds + 60));
  for (const char* name : {"g", "h", "j", "k"}) {
    fs::remove_all(laptop_ / name);
    writeFile(laptop_, name, std::string("a file now: ") + name);
  }
  const auto log = runLaptop();
  std::vector<std::string> failed;
  for (const auto& f : log.report().failures) failed.push_back(f.relPath);
  EXPECT_EQ(failed, std::vector<std::string>{"h"});
  EXPECT_TRUE(fs::is_regular_file(server / "g"));
  EXPECT_TRUE(fs::is_regular_file(server / "j"));
  EXPECT_TRUE(fs::is_regular_file(server / "k"));
  EXPECT_TRUE(fs::exists(server / live));
}

INSTANTIATE_TEST_SUITE_P(Servers, CutWrites, ::testing::Values("sshd", "nginx_webdav"),
                         [](const auto& info) { return info.param; });
// rclone serve sftp shows a name changed on its disk only later: the copies
// are reowned there, so it has the case that needs none of that.
INSTANTIATE_TEST_SUITE_P(
    Servers, CutWritesLeftBy,
    ::testing::Values(LeftByCase{"sshd", LeftBy::anotherMachine, "sshd_anotherMachine"},
                      LeftByCase{"sshd", LeftBy::thisProcess, "sshd_thisProcess"},
                      LeftByCase{"sshd", LeftBy::killedProcess, "sshd_killedProcess"},
                      LeftByCase{"nginx_webdav", LeftBy::anotherMachine, "nginx_webdav_anotherMachine"},
                      LeftByCase{"nginx_webdav", LeftBy::thisProcess, "nginx_webdav_thisProcess"},
                      LeftByCase{"nginx_webdav", LeftBy::killedProcess, "nginx_webdav_killedProcess"},
                      LeftByCase{"rclone_sftp", LeftBy::thisProcess, "rclone_sftp_thisProcess"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder moved aside to give way to a file, left there by a cut write:
// the files in it (another device's, put there before the write could move
// the folder back) are shown unsettled at their paths, so no device fetches
// them under the aside name or deletes them; the next run puts the folder
// back where its path is free, beside the file that took its path under a
// conflict name, and removes one that holds no file.
class FolderAsides : public CutWrites {};

TEST_P(FolderAsides, AreShownUnsettledThenSettledByTheNextRun) {
  syncBoth({{"keep.txt", "keep"}});
  const fs::path server = *target().serverFolder();
  engine::testing::writeFile(server, "g.0123456789.tarnwicker-tmp/x.txt", "another device's file");
  fs::create_directories(server / "h.0123456789.tarnwicker-tmp/sub");
  // A third device's file took the name of a folder moved aside while it was
  // out of the way: the folder cannot go back there.
  engine::testing::writeFile(server, "k.0123456789.tarnwicker-tmp/y.txt", "a file put into the folder");
  engine::testing::writeFile(server, "k", "the file that took its name");
  // As the server would have made them: its own to remove.
  for (const char* made : {"g.0123456789.tarnwicker-tmp", "h.0123456789.tarnwicker-tmp",
                           "h.0123456789.tarnwicker-tmp/sub", "k.0123456789.tarnwicker-tmp"})
    fs::permissions(server / made, fs::perms::all);
  const auto listed = listing();
  ASSERT_TRUE(listed.count("g/x.txt"));
  EXPECT_TRUE(listed.at("g/x.txt").unsettled);
  for (const auto& [path, entry] : listed) EXPECT_EQ(path.find(".tarnwicker-tmp"), std::string::npos) << path;

  const auto settling = runLaptop();
  EXPECT_EQ(opsOf(settling), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_regular_file(server / "g/x.txt"));
  EXPECT_FALSE(fs::exists(server / "g.0123456789.tarnwicker-tmp"));
  EXPECT_FALSE(fs::exists(server / "h.0123456789.tarnwicker-tmp"));
  // Beside the file, under a conflict name: hidden for good where it was.
  EXPECT_FALSE(fs::exists(server / "k.0123456789.tarnwicker-tmp"));
  std::string kept;
  for (const auto& entry : fs::directory_iterator(server))
    if (engine::pathToUtf8(entry.path().filename()).starts_with("k (conflict from Laptop on "))
      kept = engine::pathToUtf8(entry.path().filename());
  ASSERT_FALSE(kept.empty());
  runLaptop();
  run(desktopConfig());
  const Tree expected{{"keep.txt", "keep"},
                      {"g/x.txt", "another device's file"},
                      {"k", "the file that took its name"},
                      {kept + "/y.txt", "a file put into the folder"}};
  EXPECT_EQ(treeOf(laptop_), expected);
  EXPECT_EQ(treeOf(desktop_), expected);
}

INSTANTIATE_TEST_SUITE_P(Servers, FolderAsides, ::testing::Values("nginx_webdav", "apache_webdav"),
                         [](const auto& info) { return info.param; });

// Each call of the aside step with its answer lost after nginx acted on it
// (the fault front closes the connection instead): the write looks at what
// the server holds and ends as it meant, in the same run (sent again where
// that is what it takes); nothing stays aside and the other device follows.
class LostAnswers : public CutWrites {};

TEST_P(LostAnswers, OfEachAsideCallEndAsTheWriteMeant) {
  using testing::Fault;
  using testing::FaultRule;
  struct Case {
    const char* name;
    bool removal;
    FaultRule rule;
  };
  const Case cases[] = {
      {"edit, the move aside", false, {"MOVE", "", "/c0/a.txt", Fault::dropAnswer, 1}},
      {"edit, the placing move", false, {"MOVE", "/c1/a.txt.", ".tarnwicker-tmp", Fault::dropAnswer, 1}},
      {"edit, the aside copy's removal", false, {"DELETE", "/c2/", ".tarnwicker-aside", Fault::dropAnswer, 1}},
      {"deletion, the move aside", true, {"MOVE", "", "/c3/a.txt", Fault::dropAnswer, 1}},
      {"deletion, the aside copy's removal", true, {"DELETE", "/c4/", ".tarnwicker-aside", Fault::dropAnswer, 1}},
  };
  auto pathOf = [](std::size_t i) { return "c" + std::to_string(i) + "/a.txt"; };
  auto edit = [](std::size_t i) { return "the desktop's edit, longer, " + std::to_string(i); };
  Tree files;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    files[pathOf(i)] = "first version " + std::to_string(i);
    files["c" + std::to_string(i) + "/keep.txt"] = "keep";
  }
  syncBoth(files);
  std::vector<FaultRule> rules;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    rules.push_back(cases[i].rule);
    if (cases[i].removal)
      fs::remove(desktop_ / pathOf(i));
    else
      writeFile(desktop_, pathOf(i), edit(i));
  }
  testing::FaultFront front(target().httpOrigin());
  front.set(rules);
  auto viaFront = target().providerVia(front.origin());
  const auto faulted = run(desktopConfig(), viaFront.get());
  EXPECT_EQ(front.hits(), static_cast<int>(std::size(cases)));
  for (const auto& f : faulted.report().failures) ADD_FAILURE() << f.relPath << ": " << f.message;
  EXPECT_TRUE(faulted.report().conflicts.empty());
  EXPECT_TRUE(asideCopies().empty());
  const auto after = runLaptop();
  EXPECT_TRUE(after.report().conflicts.empty());
  const Tree remoteNow = remote(), laptopNow = treeOf(laptop_);
  EXPECT_EQ(laptopNow, treeOf(desktop_));
  for (const Tree* tree : {&remoteNow, &laptopNow})
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].name);
      if (cases[i].removal)
        EXPECT_FALSE(tree->count(pathOf(i)));
      else
        EXPECT_EQ(tree->count(pathOf(i)) ? tree->at(pathOf(i)) : "(missing)", edit(i));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, LostAnswers, ::testing::Values("nginx_webdav"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::e2e
