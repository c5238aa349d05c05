// Two devices writing one remote file at the same moment, on sshd and
// rclone serve sftp: one device's write is held at a named moment inside
// it (SftpConfig::onWriteStep) while the other device's write runs whole.
// Whatever the order, each write acts on the version its device listed or
// fails as changed, no version is lost, and nothing is mixed. On rclone
// serve sftp a write held inside the aside step holds its claim of the
// name, so there the other write of that name fails as changed whatever it
// does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <future>
#include <iostream>
#include <latch>
#include <map>
#include <optional>
#include <string>

#include "core/digest.h"
#include "core/errors.h"
#include "engine/src/util/paths.h"
#include "engine/tests/support/test_env.h"
#include "providers/common/aside_write.h"
#include "providers/common/this_process.h"
#include "providers/sftp/sftp_errors.h"
#include "providers/sftp/sftp_provider.h"
#include "providers/sftp/tests/support/sftp_devices_fixture.h"
#include "providers/sftp/tests/support/tcp_relay.h"

namespace tw::providers {
namespace {

using engine::WriteBase;
using testing::Tree;
namespace fs = std::filesystem;

// One device's write of `path`: an upload of `content`, or a deletion when
// it is none; over the version its device listed, or as a new file.
struct Write {
  std::string path;
  std::optional<std::string> content;
  bool overListed = true;
};

struct Race {
  const char* name;
  Tree before;
  Write held;
  // "written", "aside", or "" for "held before it starts", which the other
  // write passes whole.
  const char* holdAt;
  Write other;
  bool heldChanged;   // the held write fails as "changed on the server"
  bool otherChanged;  // so does the other
  Tree after;         // the server's disk afterwards (temporary and aside files included)
};

std::string bytes(std::size_t n, char c) {
  return std::string(n, c);
}

const Race kRaces[] = {
    {"DeleteHeldAsideWhileEdited",
     {{"x.txt", "v1"}},
     {"x.txt", std::nullopt},
     "aside",
     {"x.txt", "the other's edit"},
     false,
     true,
     {}},
    {"DeleteAfterAnEdit",
     {{"x.txt", "v1"}},
     {"x.txt", std::nullopt},
     "",
     {"x.txt", "the other's edit"},
     true,
     false,
     {{"x.txt", "the other's edit"}}},
    {"EditHeldAsideWhileEdited",
     {{"x.txt", "v1"}},
     {"x.txt", "mine"},
     "aside",
     {"x.txt", "theirs!"},
     false,
     true,
     {{"x.txt", "mine"}}},
    {"EditHeldWrittenWhileEdited",
     {{"x.txt", "v1"}},
     {"x.txt", "mine"},
     "written",
     {"x.txt", "theirs!"},
     true,
     false,
     {{"x.txt", "theirs!"}}},
    {"EditHeldAsideWhileDeleted",
     {{"x.txt", "v1"}},
     {"x.txt", "mine"},
     "aside",
     {"x.txt", std::nullopt},
     false,
     false,
     {{"x.txt", "mine"}}},
    {"EditHeldWrittenWhileDeleted",
     {{"x.txt", "v1"}},
     {"x.txt", "mine"},
     "written",
     {"x.txt", std::nullopt},
     true,
     false,
     {}},
    // The other device replaced the file by a folder while this edit held
    // it aside (its removal found it gone): the folder stands, and the
    // version the edit replaced goes rather than stay beside it as a copy
    // of no one's edit; the edit stays with its device.
    {"EditHeldAsideWhileAFolderTookTheName",
     {{"x.txt", "v1"}},
     {"x.txt", "mine"},
     "aside",
     {"x.txt/n.txt", "in the folder", false},
     true,
     false,
     {{"x.txt/n.txt", "in the folder"}}},
    // A short and a long new file of one name: neither may be a mix.
    {"CreateHeldWrittenWhileCreated",
     {},
     {"x.bin", bytes(127, 'a'), false},
     "written",
     {"x.bin", bytes(48 << 10, 'b'), false},
     true,
     false,
     {{"x.bin", bytes(48 << 10, 'b')}}},
};

class SftpRaces : public testing::SftpDevices {
 protected:
  // True when the write failed as changed on the server; any other failure
  // fails the test.
  bool run(SftpProvider& device, const Write& w, const std::map<std::string, engine::RemoteEntry>& seen) {
    const WriteBase base = w.overListed ? WriteBase::listed(seen.at(w.path)) : WriteBase::nothing();
    try {
      if (w.content)
        put(device, w.path, *w.content, base);
      else
        device.remove(w.path, base, {});
    } catch (const RemoteChangedError&) {
      return true;
    }
    return false;
  }
};

TEST_P(SftpRaces, EveryOrderKeepsEachVersionOrFailsAsChanged) {
  for (const Race& race : kRaces) {
    SCOPED_TRACE(race.name);
    // Each race in a folder of its own.
    const std::string folder = std::string(race.name) + "/";
    const Write held{folder + race.held.path, race.held.content, race.held.overListed};
    const Write second{folder + race.other.path, race.other.content, race.other.overListed};
    auto setup = device();
    for (const auto& [path, content] : race.before) put(*setup, folder + path, content, WriteBase::anything());
    // It meets the held write's claim on rclone serve sftp: no long wait.
    auto other = device([](SftpConfig& cfg) { cfg.claimWait = std::chrono::milliseconds(200); });
    std::map<std::string, engine::RemoteEntry> seenOther;
    std::optional<bool> otherChanged;
    std::atomic<bool> reached{false};
    auto mine = device([&](SftpConfig& cfg) {
      cfg.onWriteStep = [&](std::string_view step, const std::string& relPath) {
        if (step == race.holdAt && relPath == held.path && !reached.exchange(true))
          otherChanged = run(*other, second, seenOther);
      };
    });
    const auto seenMine = listed(*mine);
    seenOther = listed(*other);
    if (std::string_view(race.holdAt).empty()) otherChanged = run(*other, second, seenOther);
    const bool mineChanged = run(*mine, held, seenMine);
    ASSERT_TRUE(otherChanged.has_value()) << "the held write never reached " << race.holdAt;
    EXPECT_EQ(mineChanged, race.heldChanged);
    const bool claimed = GetParam().starts_with("RCLONE") && std::string_view(race.holdAt) == "aside" &&
                         race.other.path == race.held.path;
    EXPECT_EQ(*otherChanged, race.otherChanged || claimed);
    Tree after;
    for (const auto& [path, content] : diskTree())
      if (path.starts_with(folder)) after[path.substr(folder.size())] = content;
    EXPECT_EQ(after, race.after);
  }
}

// A listing that read a folder while another device's write renamed a
// file over can miss the file (OpenSSH's server looks at each name after
// reading the names, and leaves out one it cannot find then). The check of
// what a run would delete locally reads the folders again: a path counts
// as there when its file stands, when an aside copy of it does (a
// replacement or removal under way), or when a temporary file of it does
// whose write may still be going on; one that stands nowhere, a folder
// gone, and a killed process's temporary file do not hold.
TEST_P(SftpRaces, TheCheckOfWhatAListingLackedSeesAWriteUnderWay) {
  auto setup = device();
  const std::string longName = std::string(240, 'l') + ".txt";
  for (const std::string path : {"d/x.txt", "d/kept.txt", "d/gone.txt", "top.txt", "e/killed.txt"})
    put(*setup, path, "v1", WriteBase::nothing());
  setup->remove("d/gone.txt", WriteBase::anything(), {});
  setup->remove("e/killed.txt", WriteBase::anything(), {});
  // The temporary file of an upload whose process (of this machine) is gone.
  const fs::path killed = serverFolder_ / "e" / ("killed.txt.0123456789abcdef." + thisMachineKey().substr(0, 12) +
                                           "p2147483646" + std::string(engine::IgnoreRules::kTempSuffix));
  testing::writeFile(killed, "cut");
  const std::vector<std::string> asked = {"d/x.txt",   "d/kept.txt", "d/gone.txt",  "d/new.txt",
                                          "d/" + longName, "top.txt", "no/such.txt", "e/killed.txt"};
  auto checker = device();
  std::map<std::string, std::vector<std::string>> seenAt;
  auto mine = device([&](SftpConfig& cfg) {
    cfg.onWriteStep = [&](std::string_view step, const std::string& relPath) {
      seenAt[std::string(step) + " " + relPath] = checker->presentAfterAll(asked, {});
    };
  });
  const auto listedX = listed(*mine).at("d/x.txt");
  put(*mine, "d/x.txt", "mine", WriteBase::listed(listedX));
  put(*mine, "d/new.txt", "new", WriteBase::nothing());
  put(*mine, "d/" + longName, "new", WriteBase::nothing());
  const std::vector<std::string> standing = {"d/x.txt", "d/kept.txt", "top.txt"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.end(), standing.begin(), standing.end());
    std::sort(more.begin(), more.end());
    return more;
  };
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  ASSERT_EQ(seenAt.count("aside d/x.txt"), 1u);
  // The replacement's file aside, its temporary file not yet in place.
  EXPECT_EQ(sorted(seenAt.at("aside d/x.txt")), with({}));
  // New files whole under their temporary names, not placed yet.
  EXPECT_EQ(sorted(seenAt.at("written d/new.txt")), with({"d/new.txt"}));
  EXPECT_EQ(sorted(seenAt.at("written d/" + longName)), with({"d/new.txt", "d/" + longName}));
  EXPECT_EQ(sorted(checker->presentAfterAll(asked, {})), with({"d/new.txt", "d/" + longName}));
}

// The remote ref is the size and the whole second: a save of the same size
// within the second must still read as a new version on the other device.
TEST_P(SftpRaces, ASameSizeSaveWithinTheSecondReadsAsNew) {
  auto a = device();
  auto b = device();
  int unseen = 0;
  for (int round = 0; round < 15; ++round) {
    const std::string path = "s" + std::to_string(round) + ".txt";
    const auto first = put(*a, path, "version A", WriteBase::nothing());
    const auto seen = listed(*b).at(path);
    std::string got;
    b->openDownload(seen, [&](std::string_view c) { got.append(c); }, {});
    EXPECT_EQ(got, "version A");
    const auto second = put(*a, path, "version B", WriteBase::listed(first));
    const auto now = listed(*b).at(path);
    EXPECT_EQ(now, second);
    if (now.ref == seen.ref) ++unseen;
  }
  EXPECT_EQ(unseen, 0) << "of 15 same-size saves within a second";
}

// What the aside step costs, in requests besides reads and writes (the
// once-per-connection check of the server is made before counting), as
// upper bounds: a saving passes, a regression fails. Before it: open,
// close, stat, rename, stat for an overwrite; stat, remove for a delete.
// Now: open, close, stat of the temporary, rename aside with the stat of
// the aside copy sent behind it (one round trip), rename into place, remove
// aside; rename aside with its stat, remove. Where the server replaces on
// rename (rclone serve sftp) a write also looks at the name before each
// rename and claims the name: mkdir of the claim, opendir, two readdirs and
// close of the claims folder, rmdir of the claim.
TEST_P(SftpRaces, AnOverwriteAndADeleteStayWithinTheirRequests) {
  auto p = device();
  put(*p, "warm.txt", "w", WriteBase::nothing());
  const auto first = put(*p, "x.txt", "one", WriteBase::nothing());
  auto sent = [&] { return p->metaRequestsSent(); };
  // A new version within the listed one's second also sets its time.
  auto setstats = [&] { return p->requestsSent(sftp::kSetstat); };
  const uint64_t before = sent(), setstatsBefore = setstats();
  put(*p, "x.txt", "the second version", WriteBase::listed(first));
  const uint64_t overwrite = sent() - before - (setstats() - setstatsBefore);
  const auto listedNow = listed(*p).at("x.txt");
  const uint64_t beforeDelete = sent();
  p->remove("x.txt", WriteBase::listed(listedNow), {});
  const uint64_t deletion = sent() - beforeDelete;
  RecordProperty("overwrite_requests", static_cast<int>(overwrite));
  RecordProperty("delete_requests", static_cast<int>(deletion));
  std::cout << GetParam() << ": " << overwrite << " requests per overwrite (+" << setstats() - setstatsBefore
            << " setstat), " << deletion << " per delete\n";
  const bool replacesOnRename = GetParam().starts_with("RCLONE");
  constexpr uint64_t kClaim = 6;
  EXPECT_LE(overwrite, replacesOnRename ? 8u + kClaim : 7u);
  EXPECT_LE(deletion, replacesOnRename ? 3u + kClaim : 3u);
  EXPECT_EQ(diskTree(), (Tree{{"warm.txt", "w"}}));
}

// Two devices writing one name at the very same moment, no hold: 30 tries
// each of two new files, of two edits of one listed version, and of an
// edit and a deletion of it. At most one upload is placed, and the server
// holds exactly what it wrote (or, with none through, what was there),
// under its own name: a device never takes for its own a version that
// another's write replaced, which its next run would download over its
// edit. A deletion that finds the file gone (moved aside by the edit) is
// through as well: the edit stands, and the deleting device's next run
// fetches it as new. sshd's rename
// refuses a taken name; rclone serve sftp's neither refuses nor renames one
// file only once (two renames of it both succeed), and there the claims
// keep the writes apart.
TEST_P(SftpRaces, WritesStartedTogetherLoseNothing) {
  auto a = device();
  auto b = device();
  const std::string small(127, 'a'), large(48 << 10, 'b');
  struct Pair {
    const char* prefix;
    bool overListed;
    std::optional<std::string> second;  // none: a deletion
    bool overFolder = false;            // two new files where both listed an empty folder
  };
  const Pair pairs[] = {{"c", false, large}, {"e", true, large}, {"d", true, std::nullopt}, {"f", false, large, true}};
  std::map<std::string, int> bothThrough;
  int leftBeside = 0;
  for (int round = 0; round < 30; ++round) {
    for (const Pair& pair : pairs) {
      const std::string path = pair.prefix + std::to_string(round) + ".bin";
      SCOPED_TRACE(path);
      WriteBase baseA = WriteBase::nothing(), baseB = WriteBase::nothing();
      if (pair.overFolder) {
        // A folder its last file left, empty, as both devices list it.
        const std::string inside = path + "/x";
        put(*a, inside, "x", WriteBase::nothing());
        a->remove(inside, WriteBase::listed(listed(*a).at(inside)), {});
        listed(*a);
        listed(*b);
      }
      if (pair.overListed) {
        put(*a, path, "v1", WriteBase::nothing());
        baseA = WriteBase::listed(listed(*a).at(path));
        baseB = WriteBase::listed(listed(*b).at(path));
      }
      std::latch start(2);
      auto write = [&](SftpProvider& p, const std::optional<std::string>& data, const WriteBase& base) {
        start.arrive_and_wait();
        try {
          if (data)
            put(p, path, *data, base);
          else
            p.remove(path, base, {});
          return true;
        } catch (const RemoteChangedError&) {
          return false;
        }
      };
      auto first = std::async(std::launch::async, write, std::ref(*a), small, baseA);
      auto second = std::async(std::launch::async, write, std::ref(*b), pair.second, baseB);
      const bool throughA = first.get(), throughB = second.get();
      if (throughA && throughB) ++bothThrough[pair.prefix];
      std::optional<std::string> expected;
      if (throughA)
        expected = small;
      else if (throughB)
        expected = pair.second;
      else if (pair.overListed)
        expected = "v1";
      const auto seen = listed(*a);
      if (!expected) {
        EXPECT_FALSE(seen.count(path)) << throughA << throughB;
      } else {
        ASSERT_TRUE(seen.count(path) && !seen.at(path).unsettled) << throughA << throughB;
        std::string stored;
        a->openDownload(seen.at(path), [&](std::string_view c) { stored.append(c); }, {});
        EXPECT_TRUE(stored == *expected) << throughA << throughB << ": " << stored.size() << " bytes stored";
      }
      if (!pair.overListed) {
        EXPECT_TRUE(throughA || throughB);
      }
      for (const auto& [name, content] : diskTree()) {
        if (!name.starts_with(path) || name == path) continue;
        ++leftBeside;
        ADD_FAILURE() << name << " left beside it";
      }
    }
  }
  RecordProperty("creates_both_placed", bothThrough["c"]);
  RecordProperty("edits_both_placed", bothThrough["e"]);
  RecordProperty("edit_and_delete_both_through", bothThrough["d"]);
  RecordProperty("over_a_folder_both_placed", bothThrough["f"]);
  RecordProperty("left_beside", leftBeside);
  std::cout << GetParam() << ": of 30 tries, both new files placed " << bothThrough["c"] << " times, both edits placed "
            << bothThrough["e"] << " times, an edit and a deletion both through " << bothThrough["d"]
            << " times, both new files over a folder placed " << bothThrough["f"]
            << " times, a file left beside its name " << leftBeside << " times\n";
  EXPECT_EQ(bothThrough["c"], 0);
  EXPECT_EQ(bothThrough["e"], 0);
  EXPECT_EQ(bothThrough["f"], 0);
}

// Where the server replaces on rename, a write claims its name first. A
// claim that a write ended in the middle left behind holds its name until
// it is kAsideStaleSeconds old by the server's clock, and then the next
// write that reads the claims removes it; a live one with a smaller token
// makes a write of its name give way as changed at once, and stays. A claim
// whose machine knows that no write holds it (its process is gone, or it is
// this process's and none of its writes holds it) goes at once; another
// machine's stays. sshd refuses a taken name: there nothing is claimed nor
// read.
TEST_P(SftpRaces, ALeftClaimHoldsItsNameUntilStale) {
  const bool claims = GetParam().starts_with("RCLONE");
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto claim = [&](const std::string& relPath, const std::string& token, int64_t seconds) {
    return serverFolder_ / ".tarnwicker" / "claims" /
           (md5Hex(relPath).substr(0, 16) + "." + token + "." + std::to_string(seconds) + ".claim");
  };
  // Made on the server's disk before its folder is first read, as a
  // process that ended leaves them.
  const fs::path live = claim("held.bin", "0000000000000000", now);
  const fs::path stale = claim("free.bin", "0000000000000000", now - kAsideStaleSeconds - 60);
  // Named by a device that knew no server time: the folder's own time.
  const fs::path unnamed = claim("free.bin", "0000000000000001", 0);
  // Tagged by their process: one of this machine that is gone, this
  // process's own that no write holds, and another machine's.
  const std::string machine = thisProcessTag().substr(0, thisProcessTag().find('p'));
  const fs::path ofGone =
      claim("gone.bin", "0000000000000000-" + machine + "p" + std::to_string(engine::testing::goneProcess()), now);
  const fs::path ofThis = claim("this.bin", "0000000000000000-" + thisProcessTag(), now);
  const fs::path ofOther = claim("other.bin", "0000000000000000-0123456789abp1", now);
  for (const fs::path& made : {live, stale, unnamed, ofGone, ofThis, ofOther}) fs::create_directories(made);
  for (const fs::path& made :
       {live.parent_path().parent_path(), live.parent_path(), live, stale, unnamed, ofGone, ofThis, ofOther})
    testing::giveTo(user_, made);
  fs::last_write_time(unnamed, fs::file_time_type::clock::now() - std::chrono::seconds(kAsideStaleSeconds + 60));
  auto p = device();
  if (claims) {
    EXPECT_THROW(put(*p, "held.bin", "mine", WriteBase::nothing()), RemoteChangedError);
  } else {
    EXPECT_NO_THROW(put(*p, "held.bin", "mine", WriteBase::nothing()));
  }
  EXPECT_NO_THROW(put(*p, "free.bin", "mine", WriteBase::nothing()));
  EXPECT_NO_THROW(put(*p, "gone.bin", "mine", WriteBase::nothing()));
  EXPECT_NO_THROW(put(*p, "this.bin", "mine", WriteBase::nothing()));
  if (claims) {
    EXPECT_THROW(put(*p, "other.bin", "mine", WriteBase::nothing()), RemoteChangedError);
  } else {
    EXPECT_NO_THROW(put(*p, "other.bin", "mine", WriteBase::nothing()));
  }
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(ofOther));
  for (const fs::path& ended : {stale, unnamed, ofGone, ofThis}) EXPECT_EQ(fs::exists(ended), !claims) << ended;
  Tree expected{{"free.bin", "mine"}, {"gone.bin", "mine"}, {"this.bin", "mine"}};
  if (!claims) expected["held.bin"] = expected["other.bin"] = "mine";
  EXPECT_EQ(diskTree(), expected);
}

// A write whose connection the server's restart cut while it held its
// claim cannot remove the claim: it is recorded with the run's leftovers,
// and the next run removes it rather than leaving the name to wait out the
// stale age on every device.
TEST_P(SftpRaces, AClaimACutConnectionLeftIsRecordedForTheNextRun) {
  if (!GetParam().starts_with("RCLONE")) GTEST_SKIP() << "sshd refuses a taken name: nothing is claimed";
  put(*device(), "cut.bin", "the old version", WriteBase::anything());
  testing::TcpRelay relay(port_);
  auto mine = device([&](SftpConfig& cfg) {
    cfg.port = relay.port();
    cfg.onWriteStep = [&](std::string_view step, const std::string&) {
      if (step == "aside") relay.cut();
    };
  });
  const auto seen = listed(*mine);
  EXPECT_ANY_THROW(put(*mine, "cut.bin", "mine", WriteBase::listed(seen.at("cut.bin"))));
  std::vector<std::string> claims;
  for (const auto& left : mine->leftovers())
    if (left.starts_with(".tarnwicker/claims/")) claims.push_back(left);
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_TRUE(claims[0].ends_with(".claim")) << claims[0];
  ASSERT_TRUE(fs::is_directory(serverFolder_ / claims[0]));
  // Only what a run recorded as its own goes: a claim of another device,
  // and a name outside the claims folder, are no leftovers of this one.
  const std::string foreign = ".tarnwicker/claims/0123456789abcdef.0000000000000000-0123456789abp1.0.claim";
  fs::create_directories(serverFolder_ / foreign);
  testing::giveTo(user_, serverFolder_ / foreign);
  auto next = device();
  const auto gone = static_cast<engine::RemoteProvider&>(*next).removeLeftovers(
      {claims[0], ".tarnwicker/claims/../cut.bin", "cut.claim"}, {});
  EXPECT_EQ(gone, claims);
  EXPECT_FALSE(fs::exists(serverFolder_ / claims[0]));
  EXPECT_TRUE(fs::is_directory(serverFolder_ / foreign));
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpRaces, ::testing::Values("SSHD", "RCLONE_SFTP", "RCLONE_SFTP_CI"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::providers
