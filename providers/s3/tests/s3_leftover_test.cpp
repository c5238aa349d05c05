// Multipart uploads that a stalled server would leave unfinished, against
// s3rver behind the signature-checking proxy, reached through a relay that
// stalls.

#include "providers/s3/tests/s3_server_fixture.h"
#include "providers/sftp/tests/support/tcp_relay.h"

namespace tw::providers::testing_s3 {
namespace {

using namespace std::chrono_literals;
using providers::testing::TcpRelay;

class S3Leftovers : public S3Server {
 protected:
  // Files of 2 MiB go up in four parts of 512 KiB.
  static S3Tuning smallParts() {
    S3Tuning tuning;
    tuning.multipartThreshold = 1 << 20;
    tuning.firstPartSize = 512 << 10;
    return tuning;
  }

  // Its stall time is a second of the relay's hold, so only the stall the
  // test provokes ends a request: never the shared proxy slowed by a loaded
  // machine, before the stall or on the fresh connection after it.
  std::unique_ptr<S3Provider> throughRelay(TcpRelay& relay) {
    S3Config viaRelay = config(prefix_);
    viaRelay.port = relay.port();
    return std::make_unique<S3Provider>(
        viaRelay, makeS3HttpTransport(HttpClientOptions{.stallTimeout = 1s, .stallClock = relay.stallClock()}),
        smallParts());
  }

  // An upload of 2 MiB during which the relay stalls, in its third part.
  void uploadThatStalls(S3Provider& s3, TcpRelay& relay, TcpRelay::StallScope scope) {
    relay.stallAfter(relay.bytesForwarded() + (5 << 18), scope);
    fs::path file = writeFile(uniqueName("big"), 2 << 20);
    HashingFileSource source(file, "big.bin", 2 << 20);
    EXPECT_THROW(s3.upload(source, {}), TimeoutError);
    EXPECT_TRUE(relay.stalledAt()) << "the relay never stalled";
  }

  // An upload that the service refuses and whose abort it fails too, so
  // that it stays unfinished.
  void leaveUnfinished(S3Provider& s3, const std::string& relPath) {
    const std::string key = s3.keyFor(relPath);
    failNext(403, key + "?partNumber=1", 1, "PUT");
    failNext(500, key + "?uploadId", 1, "DELETE");
    fs::path file = writeFile(uniqueName("refused"), 2 << 20);
    HashingFileSource source(file, relPath, 2 << 20);
    EXPECT_THROW(s3.upload(source, {}), S3ServiceError);
  }

  // The unfinished uploads of keys under `root` began a day and an hour
  // earlier, by the service's clock.
  void ageUploads(const std::string& root) {
    control("POST", "age?hours=25&match=" + uriEncode(env("TW_S3_BUCKET") + "/" + root));
  }

  // Unfinished uploads of keys under `root` ("<prefix>/").
  int pendingUnder(const std::string& root) {
    return control("GET", "uploads?match=" + uriEncode(env("TW_S3_BUCKET") + "/" + root))["pending"].get<int>();
  }
};

TEST_F(S3Leftovers, StalledPartIsAbortedOnAFreshConnection) {
  TcpRelay relay(std::stoi(env("TW_S3_PORT")));
  auto s3 = throughRelay(relay);
  // The run's connection hangs; the service itself still answers.
  uploadThatStalls(*s3, relay, TcpRelay::StallScope::openConnections);
  EXPECT_EQ(requests("AbortMultipartUpload"), 1);
  EXPECT_EQ(pendingUnder(prefix_ + "/"), 0);
  // The clean-up did not revive the stalled client: it still fails at once.
  EXPECT_NE(s3->stallFailure(), nullptr);
  EXPECT_THROW(listAll(*s3), TimeoutError);
}

TEST_F(S3Leftovers, WhatAStalledRunCouldNotAbortALaterRunAbortsAndNothingElse) {
  {
    TcpRelay relay(std::stoi(env("TW_S3_PORT")));
    auto s3 = throughRelay(relay);
    // The whole service stalls: the fresh connection gets nowhere either.
    uploadThatStalls(*s3, relay, TcpRelay::StallScope::everything);
  }
  // One more of ours, in a folder, and the user's own next to the prefix.
  leaveUnfinished(*provider(smallParts()), "deep/other.bin");
  S3Provider user(config(prefix_ + "-user"), makeS3HttpTransport(), smallParts());
  leaveUnfinished(user, "their.bin");
  auto kept = provider();
  put(*kept, "kept.bin", "an object of ours");
  ASSERT_EQ(pendingUnder(prefix_ + "/"), 2);
  ASSERT_EQ(pendingUnder(prefix_ + "-user/"), 1);

  // Begun less than a day ago, they may be another device's uploads under
  // way: left alone.
  EXPECT_EQ(provider()->beginBatch(4), nullptr);
  EXPECT_EQ(pendingUnder(prefix_ + "/"), 2);

  // Once a day old by the service's clock, ours go, a page at a time; the
  // user's and every object stay.
  ageUploads(prefix_ + "/");
  S3Tuning later = smallParts();
  later.pageSize = 1;
  EXPECT_EQ(provider(later)->beginBatch(4), nullptr);
  EXPECT_EQ(pendingUnder(prefix_ + "/"), 0);
  EXPECT_EQ(pendingUnder(prefix_ + "-user/"), 1);
  EXPECT_EQ(requests("ListMultipartUploads"), 1 + 2);
  auto listed = listAll(*kept);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].relPath, "kept.bin");

  // The user's pairing of that folder takes care of its own.
  ageUploads(prefix_ + "-user/");
  S3Provider userLater(config(prefix_ + "-user"), makeS3HttpTransport(), later);
  userLater.beginBatch(1);
  EXPECT_EQ(pendingUnder(prefix_ + "-user/"), 0);
}

TEST_F(S3Leftovers, WhatARunCouldNotAbortItReportsAndTheNextRunAbortsWhateverItsAge) {
  auto s3 = provider(smallParts());
  leaveUnfinished(*s3, "deep/one.bin");
  const auto left = s3->leftovers();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(s3->keyFor("deep/one.bin") + "\n")) << left[0];
  // Another pairing's upload, and names of no upload, are not ours to abort.
  S3Provider user(config(prefix_ + "-user"), makeS3HttpTransport(), smallParts());
  leaveUnfinished(user, "their.bin");
  const auto theirs = user.leftovers();
  ASSERT_EQ(theirs.size(), 1u);
  ASSERT_EQ(pendingUnder(prefix_ + "/"), 1);

  // Begun a moment ago, yet recorded: the next run aborts it at once.
  auto next = provider(smallParts());
  EXPECT_EQ(next->beginBatch(4), nullptr);
  EXPECT_EQ(pendingUnder(prefix_ + "/"), 1);
  const std::vector<std::string> recorded{left[0], theirs[0], "deep/one.bin", s3->keyFor("x") + "\n"};
  EXPECT_EQ(next->removeLeftovers(recorded, {}), std::vector<std::string>{left[0]});
  EXPECT_EQ(pendingUnder(prefix_ + "/"), 0);
  EXPECT_EQ(pendingUnder(prefix_ + "-user/"), 1);
  // Gone already counts as gone.
  EXPECT_EQ(next->removeLeftovers({left[0]}, {}), std::vector<std::string>{left[0]});
  EXPECT_TRUE(next->leftovers().empty());
  S3Provider(config(prefix_ + "-user"), makeS3HttpTransport(), smallParts()).removeLeftovers(theirs, {});
  EXPECT_EQ(pendingUnder(prefix_ + "-user/"), 0);
}

TEST_F(S3Leftovers, AnUploadWhoseAbortStalledToo) {
  TcpRelay relay(std::stoi(env("TW_S3_PORT")));
  auto s3 = throughRelay(relay);
  uploadThatStalls(*s3, relay, TcpRelay::StallScope::everything);
  const auto left = s3->leftovers();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(s3->keyFor("big.bin") + "\n")) << left[0];
  ASSERT_EQ(pendingUnder(prefix_ + "/"), 1);
  EXPECT_EQ(provider(smallParts())->removeLeftovers(left, {}), left);
  EXPECT_EQ(pendingUnder(prefix_ + "/"), 0);
}

// A device whose clock is hours off the service's: its requests are signed
// with the service's time once it has refused one as too skewed, and the
// sweep judges an upload's age by the service's clock, so an upload under
// way stays, and one begun more than a day ago by that clock goes.
struct ClockCase {
  const char* name;
  std::chrono::hours deviceAhead;
};

class S3LeftoverClock : public S3Leftovers, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(S3LeftoverClock, AnUploadUnderWayStaysAndADayOldOneGoes) {
  leaveUnfinished(*provider(smallParts()), "under-way.bin");
  leaveUnfinished(*provider(smallParts()), "old.bin");
  ageUploads(prefix_ + "/old.bin");
  const auto ahead = GetParam().deviceAhead;
  S3Provider device(config(prefix_), makeS3HttpTransport(), smallParts(),
                    [ahead] { return std::chrono::system_clock::now() + ahead; });
  EXPECT_EQ(device.beginBatch(4), nullptr);
  EXPECT_EQ(pendingUnder(prefix_ + "/under-way.bin"), 1);
  EXPECT_EQ(pendingUnder(prefix_ + "/old.bin"), 0);
  // The device goes on working at the service's time.
  put(device, "after.txt", "written");
  EXPECT_EQ(listAll(device).size(), 1u);
}

const ClockCase kClocks[] = {{"InStep", 0h}, {"TwoHoursAhead", 2h}, {"ADayAndMoreAhead", 25h}, {"ADayBehind", -25h}};
INSTANTIATE_TEST_SUITE_P(Table, S3LeftoverClock, ::testing::ValuesIn(kClocks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::providers::testing_s3
