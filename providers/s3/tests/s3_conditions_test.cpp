// Writes of two devices at the same moment, and what was sent or received
// against what the service stored or listed, against s3rver behind the
// signature-checking proxy (which takes If-Match and If-None-Match as S3
// does, atomically per key, and can be told to ignore or refuse them, or to
// corrupt a body).

#include <barrier>

#include "core/errors.h"
#include "providers/s3/tests/s3_server_fixture.h"
#include "tests/servers/fault_front/fault_front.h"

namespace tw::providers::testing_s3 {
namespace {

using engine::WriteBase;

class S3Conditions : public S3Server {
 protected:
  static S3Tuning smallParts() {
    S3Tuning t;
    t.multipartThreshold = 1 << 20;
    t.firstPartSize = 512 << 10;
    t.bufferedPutLimit = 256 << 10;  // larger single PUTs stream
    return t;
  }
  void corrupt(const std::string& op, const std::string& how, const std::string& relPath, bool before = false,
               int count = 1) {
    control("POST", "corrupt?op=" + op + "&how=" + how + "&count=" + std::to_string(count) +
                        "&match=" + uriEncode(prefix_ + "/" + relPath) + (before ? "&when=before" : ""));
  }
  RemoteEntry upload(S3Provider& s3, const std::string& relPath, const std::string& data, const WriteBase& base) {
    fs::path path = dir_ / uniqueName("body");
    std::ofstream(path, std::ios::binary) << data;
    HashingFileSource source(path, relPath, static_cast<int64_t>(data.size()));
    return s3.upload(source, base, {});
  }
  // What lies in this test's layout folder (the listing leaves it out).
  std::vector<RemoteEntry> layoutFolder() {
    S3Provider inside(config(prefix_ + "/.tarnwicker"), makeS3HttpTransport());
    return listAll(inside);
  }
  RemoteEntry listedEntry(S3Provider& s3, const std::string& relPath) {
    for (auto& e : listAll(s3))
      if (e.relPath == relPath) return e;
    ADD_FAILURE() << relPath << " not listed";
    return {};
  }
  std::optional<std::string> content(S3Provider& s3, const std::string& relPath) {
    for (auto& e : listAll(s3))
      if (e.relPath == relPath) return download(s3, relPath);
    return std::nullopt;
  }
  std::string downloadListed(S3Provider& s3, const RemoteEntry& listed, std::size_t* handedBeforeFailure = nullptr) {
    std::string bytes;
    try {
      s3.openDownload(listed, [&](std::string_view chunk) { bytes.append(chunk); }, {});
    } catch (...) {
      if (handedBeforeFailure) *handedBeforeFailure = bytes.size();
      throw;
    }
    return bytes;
  }
};

// Two devices write one name at the same moment, each over the version it
// listed: the service lets exactly one through, and whatever the other
// meant to write stays with it (its write fails as changed, so its next run
// makes a conflict copy). Many rounds, the two writes let go together.
enum class Race { editAgainstEdit, deleteAgainstEdit, createAgainstCreate };
struct RaceCase {
  const char* name;
  Race race;
  bool multipart;
};

class S3Races : public S3Conditions, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(S3Races, ExactlyOneWriteLandsAndTheOtherFailsAsChanged) {
  const RaceCase& c = GetParam();
  auto desktop = provider(smallParts());
  auto laptop = provider(smallParts());
  const std::size_t size = c.multipart ? (2 << 20) + 3 : 300;
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "r" + std::to_string(round) + ".bin";
    const std::string original(size, 'o');
    const std::string fromDesktop(size, static_cast<char>('a' + round % 20));
    const std::string fromLaptop(size, static_cast<char>('A' + round % 20));
    WriteBase base = WriteBase::nothing();
    if (c.race != Race::createAgainstCreate) {
      upload(*desktop, name, original, WriteBase::nothing());
      base = WriteBase::listed(listedEntry(*desktop, name));
    }
    std::barrier together(2);
    std::exception_ptr desktopFailure, laptopFailure;
    {
      std::jthread first([&] {
        together.arrive_and_wait();
        try {
          if (c.race == Race::deleteAgainstEdit)
            desktop->remove(name, base, {});
          else
            upload(*desktop, name, fromDesktop, base);
        } catch (...) {
          desktopFailure = std::current_exception();
        }
      });
      std::jthread second([&] {
        together.arrive_and_wait();
        try {
          upload(*laptop, name, fromLaptop, base);
        } catch (...) {
          laptopFailure = std::current_exception();
        }
      });
    }
    auto changed = [](const std::exception_ptr& failure) {
      if (!failure) return false;
      try {
        std::rethrow_exception(failure);
      } catch (const RemoteChangedError&) {
        return true;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "not a change: " << e.what();
      }
      return false;
    };
    const bool desktopLost = changed(desktopFailure);
    const bool laptopLost = changed(laptopFailure);
    ASSERT_NE(desktopLost, laptopLost) << "round " << round << ": both or neither went through";
    const auto now = content(*desktop, name);
    if (laptopLost) {
      if (c.race == Race::deleteAgainstEdit)
        EXPECT_FALSE(now) << "round " << round;
      else
        EXPECT_TRUE(now == fromDesktop) << "round " << round;
    } else {
      EXPECT_TRUE(now == fromLaptop) << "round " << round;
    }
  }
  EXPECT_EQ(control("GET", "uploads?match=" + uriEncode(env("TW_S3_BUCKET") + "/" + prefix_ + "/"))["pending"], 0);
}

const RaceCase kRaces[] = {
    {"EditAgainstEdit", Race::editAgainstEdit, false},
    {"EditAgainstEditMultipart", Race::editAgainstEdit, true},
    {"DeleteAgainstEdit", Race::deleteAgainstEdit, false},
    {"DeleteAgainstEditMultipart", Race::deleteAgainstEdit, true},
    {"CreateAgainstCreate", Race::createAgainstCreate, false},
    {"CreateAgainstCreateMultipart", Race::createAgainstCreate, true},
};
INSTANTIATE_TEST_SUITE_P(Table, S3Races, ::testing::ValuesIn(kRaces),
                         [](const auto& info) { return std::string(info.param.name); });

// One request per overwrite and per delete where the service honours the
// conditions; the check that it does costs five requests once per provider.
TEST_F(S3Conditions, HonouredConditionsCostOneRequestPerWrite) {
  auto s3 = provider();
  for (int i = 0; i < 5; ++i) upload(*s3, "f" + std::to_string(i), "v1", WriteBase::nothing());
  EXPECT_EQ(requests("PutObject"), 5 + 3);
  EXPECT_EQ(requests("DeleteObject"), 2);
  std::vector<RemoteEntry> seen = listAll(*s3);
  ASSERT_EQ(seen.size(), 5u);
  const int64_t before = requests("total");
  for (int i = 0; i < 3; ++i) upload(*s3, seen[i].relPath, "v2", WriteBase::listed(seen[i]));
  for (int i = 3; i < 5; ++i) s3->remove(seen[i].relPath, WriteBase::listed(seen[i]), {});
  EXPECT_EQ(requests("total"), before + 5);
  EXPECT_EQ(requests("HeadObject"), 0);
  // Nothing of the check is left under the layout folder.
  EXPECT_TRUE(layoutFolder().empty());
}

// A service may honour each condition, ignore it (as s3rver does) or refuse
// it (501), and may do so for one header and not another; some answer 404
// to the DELETE of any missing key. The check finds out each on its own, a
// condition that is not honoured is never sent again, and such a write gets
// a HEAD right before instead: a write over a version replaced since the
// listing still fails, whatever the service does with the headers, and a
// new file without If-None-Match goes unchecked.
struct ServiceCase {
  const char* name;
  std::vector<std::string> modes;  // for the proxy's conditions control
  bool missingDeletes404;
  bool ifMatch, deletes;  // honoured in the end
  int notHonoured;        // headers the check meets ignored or refused, of three
};

class S3Services : public S3Conditions, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(S3Services, AnotherDevicesVersionIsKeptAndOnlyHonouredConditionsAreSent) {
  const ServiceCase& c = GetParam();
  for (const auto& mode : c.modes) control("POST", "conditions?" + mode + "&match=" + uriEncode(prefix_ + "/"));
  if (c.missingDeletes404) control("POST", "deletes?missing=404&match=" + uriEncode(prefix_ + "/"));
  auto desktop = provider(smallParts());
  auto laptop = provider(smallParts());
  upload(*desktop, "x.txt", "first", WriteBase::nothing());
  upload(*desktop, "gone.txt", "first", WriteBase::nothing());
  upload(*desktop, "big.bin", std::string((2 << 20) + 1, 'f'), WriteBase::nothing());
  const RemoteEntry seen = listedEntry(*desktop, "x.txt");
  const RemoteEntry seenGone = listedEntry(*desktop, "gone.txt");
  const RemoteEntry seenBig = listedEntry(*desktop, "big.bin");
  upload(*laptop, "x.txt", "the laptop's edit", WriteBase::listed(listedEntry(*laptop, "x.txt")));
  upload(*laptop, "big.bin", std::string((2 << 20) + 1, 'l'), WriteBase::listed(listedEntry(*laptop, "big.bin")));
  const int64_t heads = requests("HeadObject");
  EXPECT_THROW(upload(*desktop, "x.txt", "the desktop's edit", WriteBase::listed(seen)), RemoteChangedError);
  EXPECT_THROW(upload(*desktop, "big.bin", std::string((2 << 20) + 1, 'd'), WriteBase::listed(seenBig)),
               RemoteChangedError);
  EXPECT_THROW(desktop->remove("x.txt", WriteBase::listed(seen), {}), RemoteChangedError);
  // Two HEADs for the uploads: the check before each, or, where the service
  // refused the write itself, the look at whether it met its own first
  // arrival.
  EXPECT_EQ(requests("HeadObject"), heads + 2 + (c.deletes ? 0 : 1));
  EXPECT_EQ(download(*desktop, "x.txt"), "the laptop's edit");
  EXPECT_TRUE(download(*desktop, "big.bin") == std::string((2 << 20) + 1, 'l'));
  // The listed version goes, and a new name is written.
  desktop->remove("gone.txt", WriteBase::listed(seenGone), {});
  upload(*desktop, "new.txt", "new", WriteBase::nothing());
  EXPECT_FALSE(content(*desktop, "gone.txt"));
  EXPECT_EQ(content(*desktop, "new.txt"), "new");
  // A condition the service does not honour reached it in the two checks
  // alone, once each.
  EXPECT_EQ(requests("conditionRefused") + requests("conditionIgnored"), 2 * c.notHonoured);
  EXPECT_TRUE(layoutFolder().empty());
  EXPECT_EQ(control("GET", "uploads?match=" + uriEncode(env("TW_S3_BUCKET") + "/" + prefix_ + "/"))["pending"], 0);
}

const ServiceCase kServices[] = {
    {"AllHonoured", {}, false, true, true, 0},
    {"AllHonouredMissingKeys404", {}, true, true, true, 0},
    {"AllIgnored", {"mode=ignore"}, false, false, false, 3},
    {"AllRefused", {"mode=refuse"}, false, false, false, 3},
    {"IfNoneMatchIgnored", {"mode=ignore&header=If-None-Match"}, false, true, true, 1},
    {"IfNoneMatchRefused", {"mode=refuse&header=If-None-Match"}, false, true, true, 1},
    {"IfMatchOnWritesRefused", {"mode=refuse&header=If-Match&op=put"}, false, false, true, 1},
    {"DeletesIgnoredMissingKeys404", {"mode=ignore&op=delete"}, true, true, false, 1},
    {"WritesRefusedDeletesIgnoredMissingKeys404",
     {"mode=refuse&op=put", "mode=ignore&op=delete"},
     true,
     false,
     false,
     3},
};
INSTANTIATE_TEST_SUITE_P(Table, S3Services, ::testing::ValuesIn(kServices),
                         [](const auto& info) { return std::string(info.param.name); });

// What the service stored is checked against what was sent: a body changed
// on the way fails Content-MD5 and replaces nothing; one the service stored
// otherwise than sent fails by its ETag; a part stored otherwise fails
// before the completion, and the upload is aborted.
struct StoredCase {
  const char* name;
  const char* op;
  const char* how;
  bool before;  // changed on the way, before the Content-MD5 check
  std::size_t size;
  bool previousKept;  // the listed version is still there afterwards
};

class S3Stored : public S3Conditions, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(S3Stored, AnUploadStoredOtherwiseThanSentFails) {
  const StoredCase& c = GetParam();
  auto s3 = provider(smallParts());
  upload(*s3, "f.bin", std::string(c.size, 'p'), WriteBase::nothing());
  const RemoteEntry seen = listedEntry(*s3, "f.bin");
  corrupt(c.op, c.how, "f.bin", c.before);
  EXPECT_THROW(upload(*s3, "f.bin", std::string(c.size, 'n'), WriteBase::listed(seen)), UploadNotStoredError);
  EXPECT_EQ(requests("corrupted"), 1);
  if (c.previousKept) {
    EXPECT_EQ(listedEntry(*s3, "f.bin").ref, seen.ref);
  }
  EXPECT_EQ(control("GET", "uploads?match=" + uriEncode(env("TW_S3_BUCKET") + "/" + prefix_ + "/"))["pending"], 0);
  // Sent again, it lands.
  const RemoteEntry again =
      upload(*s3, "f.bin", std::string(c.size, 'n'), WriteBase::listed(listedEntry(*s3, "f.bin")));
  EXPECT_EQ(again.hash.value_or(md5Hex(std::string(c.size, 'n'))), md5Hex(std::string(c.size, 'n')));
  EXPECT_TRUE(download(*s3, "f.bin") == std::string(c.size, 'n'));
}

const StoredCase kStored[] = {
    {"ChangedOnTheWay", "PutObject", "flip", true, 5000, true},
    {"CutOnTheWay", "PutObject", "cut", true, 5000, true},
    {"ChangedOnTheWayStreamed", "PutObject", "flip", true, (512 << 10) + 1, true},
    {"StoredChanged", "PutObject", "flip", false, 5000, false},
    {"StoredCut", "PutObject", "cut", false, 5000, false},
    {"PartStoredChanged", "UploadPart", "flip", false, (2 << 20) + 5, true},
    {"PartStoredCut", "UploadPart", "cut", false, (2 << 20) + 5, true},
};
INSTANTIATE_TEST_SUITE_P(Table, S3Stored, ::testing::ValuesIn(kStored),
                         [](const auto& info) { return std::string(info.param.name); });

// A download is the listed version or fails: another ETag or length in the
// answer fails before a byte is handed over, a single-part body whose MD5
// is not its ETag fails at its end.
struct ReceivedCase {
  const char* name;
  const char* how;
  std::size_t size;
  bool beforeAnyByte;
};

class S3Received : public S3Conditions, public ::testing::WithParamInterface<ReceivedCase> {};

TEST_P(S3Received, ADownloadThatIsNotTheListedVersionFails) {
  const ReceivedCase& c = GetParam();
  auto s3 = provider(smallParts());
  std::string data(c.size, 'd');
  for (std::size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>(i);
  upload(*s3, "f.bin", data, WriteBase::nothing());
  const RemoteEntry seen = listedEntry(*s3, "f.bin");
  corrupt("GetObject", c.how, "f.bin");
  std::size_t handed = 0;
  EXPECT_THROW(downloadListed(*s3, seen, &handed), TransferMismatchError);
  if (c.beforeAnyByte) {
    EXPECT_EQ(handed, 0u);
  }
  EXPECT_TRUE(downloadListed(*s3, seen) == data);
}

const ReceivedCase kReceived[] = {
    {"AnotherEtag", "etag", 3000, true},          {"CutWithAnHonestLength", "cut", 3000, true},
    {"ChangedBody", "flip", 3000, false},         {"ChangedBodyLarge", "flip", (1 << 20) - 1, false},
    {"MultipartCut", "cut", (2 << 20) + 5, true},
};
INSTANTIATE_TEST_SUITE_P(Table, S3Received, ::testing::ValuesIn(kReceived),
                         [](const auto& info) { return std::string(info.param.name); });

// A write whose answer is lost after the service took it (the front passes
// the request on and closes the connection), or that the client sends again
// by itself and so meets its own first arrival as another version, is this
// device's write all the same: the object as sent tells. Without that, the
// device failed its own write as changed on the server, and its next run
// kept its newer save as a conflict copy beside its older one. A step that
// never arrived still fails, the object left as it was.
TEST_F(S3Conditions, AWriteWhoseAnswerWasLostIsTheWritersOwn) {
  const struct {
    const char* name;
    bool listed;     // over a listed version (If-Match), else new (If-None-Match)
    bool multipart;  // its completion's answer lost, else its PUT's
    testing::Fault fault;
    bool written;
  } cases[] = {
      {"a new file", false, false, testing::Fault::dropAnswer, true},
      {"a replacement", true, false, testing::Fault::dropAnswer, true},
      {"a multipart replacement", true, true, testing::Fault::dropAnswer, true},
      {"a multipart new file", false, true, testing::Fault::dropAnswer, true},
      {"a replacement that never arrived", true, false, testing::Fault::dropRequest, false},
  };
  testing::FaultFront front("http://" + env("TW_S3_ENDPOINT") + ":" + env("TW_S3_PORT"));
  S3Config via = config(prefix_);
  via.port = front.port();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "lost" + std::to_string(n++) + ".bin";
    const std::string before(c.multipart ? 1500 << 10 : 300, 'a');
    const std::string mine(c.multipart ? 1600 << 10 : 400, 'b');
    auto direct = provider(smallParts());
    WriteBase base = WriteBase::nothing();
    if (c.listed) {
      put(*direct, rel, before);
      base = WriteBase::listed(listedEntry(*direct, rel));
    }
    front.set({{.method = c.multipart ? "POST" : "PUT",
                .pathEndsWith = "/" + rel,
                .fault = c.fault,
                .times = 1,
                .skip = c.multipart ? 1 : 0}});  // a multipart upload's first POST starts it
    S3Provider s3(via, makeS3HttpTransport(), smallParts());
    std::optional<RemoteEntry> stored;
    std::exception_ptr error;
    try {
      stored = upload(s3, rel, mine, base);
    } catch (...) {
      error = std::current_exception();
    }
    EXPECT_EQ(front.hits(), 1);
    if (c.written) {
      ASSERT_FALSE(error) << errorText(error);
      EXPECT_EQ(content(*direct, rel), mine);
      EXPECT_EQ(stored->ref, listedEntry(*direct, rel).ref);
    } else {
      ASSERT_TRUE(error);
      EXPECT_TRUE(s3.isTransientError(error)) << errorText(error);
      EXPECT_EQ(content(*direct, rel), before);
    }
  }
}

TEST_F(S3Conditions, ADownloadOfAVersionReplacedSinceTheListingFailsBeforeAnyByte) {
  auto desktop = provider();
  auto laptop = provider();
  upload(*desktop, "f.txt", "the listed version", WriteBase::nothing());
  const RemoteEntry seen = listedEntry(*desktop, "f.txt");
  upload(*laptop, "f.txt", "a later version....", WriteBase::listed(listedEntry(*laptop, "f.txt")));
  std::size_t handed = 99;
  EXPECT_THROW(downloadListed(*desktop, seen, &handed), TransferMismatchError);
  EXPECT_EQ(handed, 0u);
  EXPECT_EQ(downloadListed(*desktop, listedEntry(*desktop, "f.txt")), "a later version....");
}

}  // namespace
}  // namespace tw::providers::testing_s3
