// What an upload or a deletion may replace: only the version the run listed,
// against s3rver behind the signature-checking proxy. Another device's
// writes go through a provider of its own.

#include "core/errors.h"
#include "providers/s3/tests/s3_server_fixture.h"

namespace tw::providers::testing_s3 {
namespace {

using engine::WriteBase;

class S3WriteBase : public S3Server {
 protected:
  // Multipart from 1 MiB on, in parts of 512 KiB, when the case asks for it.
  S3Tuning tuning() const {
    S3Tuning t;
    t.multipartThreshold = 1 << 20;
    t.firstPartSize = 512 << 10;
    return t;
  }
  bool multipart() const { return multipart_; }
  std::string content(char fill) const { return std::string(multipart() ? (2 << 20) + 7 : 100, fill); }

  RemoteEntry put(S3Provider& s3, const std::string& relPath, const std::string& data, const WriteBase& base) {
    fs::path path = dir_ / uniqueName("body");
    std::ofstream(path, std::ios::binary) << data;
    HashingFileSource source(path, relPath, static_cast<int64_t>(data.size()));
    return s3.upload(source, base, {});
  }
  std::map<std::string, RemoteEntry> listed(S3Provider& s3) {
    std::map<std::string, RemoteEntry> out;
    for (auto& e : listAll(s3)) out[e.relPath] = e;
    return out;
  }
  bool multipart_ = false;

  int pending() {
    return control("GET", "uploads?match=" + uriEncode(env("TW_S3_BUCKET") + "/" + prefix_ + "/"))["pending"].get<int>();
  }
};

class S3WriteSizes : public S3WriteBase, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    S3WriteBase::SetUp();
    multipart_ = GetParam();
  }
};

TEST_P(S3WriteSizes, AnOverwriteOfAVersionAnotherDeviceReplacedFailsAndKeepsIt) {
  auto desktop = provider(tuning());
  auto laptop = provider(tuning());
  put(*desktop, "x.bin", content('a'), WriteBase::nothing());
  const auto seen = listed(*desktop).at("x.bin");
  put(*laptop, "x.bin", content('l'), WriteBase::listed(listed(*laptop).at("x.bin")));
  EXPECT_THROW(put(*desktop, "x.bin", content('d'), WriteBase::listed(seen)), RemoteChangedError);
  // The service checked If-Match itself; one HEAD tells that its refusal
  // did not meet this write's own first arrival.
  EXPECT_EQ(requests("HeadObject"), 1);
  EXPECT_EQ(control("GET", "stats?match=" + uriEncode(prefix_ + "/x.bin"))["preconditionFailed"], 1);
  EXPECT_TRUE(download(*desktop, "x.bin") == content('l'));
  EXPECT_EQ(pending(), 0);  // the parts sent are aborted
  // Gone since the listing is a change too.
  desktop->remove("x.bin", WriteBase::listed(listed(*desktop).at("x.bin")), {});
  EXPECT_THROW(put(*desktop, "x.bin", content('d'), WriteBase::listed(seen)), RemoteChangedError);
  EXPECT_TRUE(listAll(*desktop).empty());
}

TEST_P(S3WriteSizes, TheListedVersionIsReplacedAndANewFileWrittenWithoutAHead) {
  auto s3 = provider(tuning());
  const auto first = put(*s3, "x.bin", content('a'), WriteBase::nothing());
  const auto seen = listed(*s3).at("x.bin");
  EXPECT_EQ(seen.ref, first.ref);
  put(*s3, "x.bin", content('b'), WriteBase::listed(seen));
  EXPECT_EQ(requests("HeadObject"), 0);
  EXPECT_TRUE(download(*s3, "x.bin") == content('b'));
  // A new file over one that appeared since the listing fails too.
  auto other = provider(tuning());
  put(*other, "y.bin", content('o'), WriteBase::nothing());
  EXPECT_THROW(put(*s3, "y.bin", content('s'), WriteBase::nothing()), RemoteChangedError);
  EXPECT_TRUE(download(*s3, "y.bin") == content('o'));
  EXPECT_EQ(pending(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, S3WriteSizes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "multipart" : "single"; });

TEST_F(S3WriteBase, ADeleteRemovesOnlyTheListedVersion) {
  auto desktop = provider();
  auto laptop = provider();
  put(*desktop, "x.txt", "first", WriteBase::nothing());
  put(*desktop, "y.txt", "stays the same", WriteBase::nothing());
  const auto seen = listed(*desktop);
  put(*laptop, "x.txt", "the laptop's edit", WriteBase::listed(listed(*laptop).at("x.txt")));
  EXPECT_THROW(desktop->remove("x.txt", WriteBase::listed(seen.at("x.txt")), {}), RemoteChangedError);
  desktop->remove("y.txt", WriteBase::listed(seen.at("y.txt")), {});
  EXPECT_NO_THROW(desktop->remove("y.txt", WriteBase::listed(seen.at("y.txt")), {}));
  // If-Match on the DELETE: no HEAD.
  EXPECT_EQ(requests("HeadObject"), 0);
  const auto left = listAll(*desktop);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(download(*desktop, "x.txt"), "the laptop's edit");
}

}  // namespace
}  // namespace tw::providers::testing_s3
