// The S3 provider against s3rver behind the signature-checking proxy.

#include "providers/s3/tests/s3_server_fixture.h"

#include <set>

namespace tw::providers::testing_s3 {
namespace {

TEST_F(S3Server, ConnectionTestPassesForTheBucket) { EXPECT_NO_THROW(provider()->testConnection()); }

TEST_F(S3Server, WrongSecretIsRefusedWithTheServiceError) {
  S3Provider s3(config(prefix_, "not-the-secret"), makeS3HttpTransport());
  try {
    s3.testConnection();
    FAIL() << "a wrong secret was accepted";
  } catch (const S3ServiceError& e) {
    EXPECT_EQ(e.status(), 403);
    // A refusal must not count as transient, since repeating it with the same secret can't
    // succeed. The check has to run inside the handler, where current_exception() is still set.
    EXPECT_FALSE(s3.isTransientError(std::current_exception()));
  }
  // A body-carrying answer names the code; neither key shows in the text.
  try {
    put(s3, "a.txt", "x");
    FAIL() << "a wrong secret was accepted";
  } catch (const S3ServiceError& e) {
    EXPECT_EQ(e.code(), "SignatureDoesNotMatch");
    EXPECT_EQ(std::string(e.what()).find("not-the-secret"), std::string::npos);
    EXPECT_EQ(std::string(e.what()).find(env("TW_S3_ACCESS_KEY")), std::string::npos);
  }
}

TEST_F(S3Server, MissingBucketIsAStateErrorNamingBucketAndEndpoint) {
  S3Provider s3(config(prefix_, env("TW_S3_SECRET_KEY"), "no-such-bucket"), makeS3HttpTransport());
  try {
    s3.testConnection();
    FAIL() << "a missing bucket passed";
  } catch (const StateError& e) {
    // The whole text is compared, including the "Bad state: " in front, so any change of wording
    // in the provider shows up here.
    EXPECT_STREQ(e.what(), ("Bad state: Bucket 'no-such-bucket' not found at " + env("TW_S3_ENDPOINT")).c_str());
  }
}

TEST_F(S3Server, ListsAcrossPagesEachObjectOnce) {
  S3Tuning tuning;
  tuning.pageSize = 3;
  auto s3 = provider(tuning);
  std::vector<std::string> names;
  // Even numbers give flat names such as f0.txt, odd ones nested names such as f1/deep/x.bin, so
  // the listing has to descend below the prefix.
  for (int i = 0; i < 10; ++i) names.push_back("f" + std::to_string(i) + (i % 2 ? "/deep/x.bin" : ".txt"));
  for (const auto& name : names) put(*s3, name, "content of " + name);
  // Placeholders, the layout folder and a look-alike; a sibling prefix that
  // shares the first letters must not be listed.
  S3Provider bare(config(""), makeS3HttpTransport());
  put(bare, prefix_ + "/", "");
  put(bare, prefix_ + "/photos/", "");
  put(bare, prefix_ + "x/outside.txt", "no");
  // Writes the marker .tarnwicker/format. It and notes.txt take up places in the service's pages
  // but must not reach the caller.
  s3->ensureLayoutVersion(1, {});
  put(*s3, ".tarnwicker/notes.txt", "hidden");
  put(*s3, ".tarnwicker-old.txt", "shown");
  names.push_back(".tarnwicker-old.txt");

  std::vector<RemoteEntry> listed = listAll(*s3);
  std::vector<std::string> got;
  for (const auto& e : listed) got.push_back(e.relPath);
  // Sorting makes the order irrelevant, while comparing vectors rather than sets still exposes an
  // object that was reported twice.
  std::sort(got.begin(), got.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(got, names);
  // 10 + 2 placeholders + marker + notes + look-alike = 15 keys: 5 pages.
  EXPECT_EQ(requests("ListObjects"), 5);
  for (const auto& e : listed) {
    std::string content = e.relPath == ".tarnwicker-old.txt" ? "shown" : "content of " + e.relPath;
    EXPECT_EQ(e.size, static_cast<int64_t>(content.size()));
    // For an object stored with a single PUT, hash and ref both hold the MD5 of the content.
    EXPECT_EQ(e.hash, md5Hex(content)) << e.relPath;
    EXPECT_EQ(e.ref, md5Hex(content));
    EXPECT_TRUE(e.modifiedMs.has_value());
  }
}

// Uses the default tuning: 2500 objects come as 1000 + 1000 + 500, hence three list requests.
TEST_F(S3Server, ListingOfManyObjectsUsesPagesOfAThousand) {
  auto s3 = provider();
  constexpr int kObjects = 2500;
  std::atomic<int> next{0};
  std::vector<std::jthread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      S3Provider own(config(prefix_), makeS3HttpTransport());
      // The shared counter hands each index to exactly one worker. A worker ends when it draws a
      // number of 2500 or more, so overshooting the end is harmless.
      for (int i = next++; i < kObjects; i = next++) put(own, "o/" + std::to_string(i), std::to_string(i));
    });
  }
  // Destroying the jthreads joins them, so all objects are stored before the listing starts.
  workers.clear();
  std::set<std::string> seen;
  // insert() reports false for a path already seen, which catches an object repeated at a page
  // boundary.
  for (const auto& e : listAll(*s3)) EXPECT_TRUE(seen.insert(e.relPath).second) << e.relPath;
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kObjects));
  EXPECT_EQ(requests("ListObjects"), 3);
}

// The stop is requested from within the first callback, while two more entries are due. The
// exception matters because a normal return would look like a complete listing, and the missing
// files would seem deleted. A count of 1 shows that the stop takes effect before the next entry is
// handed over.
TEST_F(S3Server, StoppedListingThrowsRatherThanEndingEarly) {
  auto s3 = provider();
  for (int i = 0; i < 3; ++i) put(*s3, "s" + std::to_string(i), "x");
  std::stop_source stop;
  int seen = 0;
  EXPECT_THROW(s3->list(
                   [&](RemoteEntry) {
                     ++seen;
                     stop.request_stop();
                   },
                   stop.get_token()),
               RequestError);
  EXPECT_EQ(seen, 1);
}

TEST_F(S3Server, SmallUploadIsOnePutWithItsMd5AndDownloadsByteExact) {
  S3Tuning tuning;
  tuning.multipartThreshold = 1 << 20;
  auto s3 = provider(tuning);
  fs::path file = writeFile("below", (1 << 20) - 1);
  // One byte below the threshold, the largest size that must still go as a single PUT.
  HashingFileSource source(file, "dir/below.bin", (1 << 20) - 1);
  RemoteEntry entry = s3->upload(source, {});
  std::string md5 = engine::md5OfFile(file);
  EXPECT_EQ(entry, (RemoteEntry{"dir/below.bin", (1 << 20) - 1, std::nullopt, md5, md5}));
  // The source hashes what the upload reads from it, so its MD5 matches the file without a
  // separate pass.
  EXPECT_EQ(source.md5(), md5);
  EXPECT_EQ(requests("PutObject"), 1);
  EXPECT_EQ(requests("CreateMultipartUpload"), 0);
  int64_t size = 0;
  EXPECT_EQ(downloadMd5(*s3, "dir/below.bin", &size), md5);
  EXPECT_EQ(size, (1 << 20) - 1);
}

TEST_F(S3Server, UploadAtTheThresholdGoesInPartsWithoutHash) {
  S3Tuning tuning;
  tuning.multipartThreshold = 1 << 20;
  tuning.firstPartSize = 256 << 10;
  tuning.partSizeStep = 64 << 10;
  tuning.maxParts = 4;
  auto s3 = provider(tuning);
  // The first part size gives 1048581 / 262144, rounded up to 5 parts, over the limit of 4. One
  // step of 64 KiB makes it 327680, which fits: three full parts and a last one of 65541 bytes.
  const int64_t length = (1 << 20) + 5;  // five parts of 256 KiB would be too many: 320 KiB parts
  fs::path file = writeFile("above", length, 7);
  HashingFileSource source(file, "above.bin", length);
  RemoteEntry entry = s3->upload(source, {});
  // The ETag of a multipart object is not the MD5 of its content, so hash stays empty; the "-4" at
  // the end of ref is the number of parts. The MD5 of the whole file is still available from the
  // source.
  EXPECT_EQ(entry.hash, std::nullopt);
  EXPECT_TRUE(entry.ref.ends_with("-4")) << entry.ref;
  EXPECT_EQ(entry.size, length);
  EXPECT_EQ(source.md5(), engine::md5OfFile(file));
  EXPECT_EQ(requests("UploadPart"), 4);
  EXPECT_EQ(requests("CompleteMultipartUpload"), 1);
  EXPECT_EQ(downloadMd5(*s3, "above.bin"), engine::md5OfFile(file));
  // The listing reports the same ETag as the upload did.
  auto listed = listAll(*s3);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].ref, entry.ref);
  EXPECT_EQ(listed[0].hash, std::nullopt);
}

// Checks the default tuning at 64 MiB with real sizes. Two parts for 64 MiB + 1 byte mean that the
// default part size is above 32 MiB and at most 64 MiB.
TEST_F(S3Server, RealThresholdOneByteBelowAndAbove) {
  auto s3 = provider();
  const int64_t threshold = 64LL << 20;
  fs::path below = writeFile("below", threshold - 1, 3);
  HashingFileSource small(below, "below.bin", threshold - 1);
  RemoteEntry one = s3->upload(small, {});
  EXPECT_EQ(one.hash, engine::md5OfFile(below));
  // Frees 64 MiB of local disk before the second file is written.
  fs::remove(below);

  fs::path above = writeFile("above", threshold + 1, 4);
  HashingFileSource big(above, "above.bin", threshold + 1);
  RemoteEntry parts = s3->upload(big, {});
  EXPECT_EQ(parts.hash, std::nullopt);
  EXPECT_TRUE(parts.ref.ends_with("-2")) << parts.ref;
  EXPECT_EQ(requests("PutObject"), 1);
  EXPECT_EQ(requests("UploadPart"), 2);
  int64_t size = 0;
  EXPECT_EQ(downloadMd5(*s3, "above.bin", &size), engine::md5OfFile(above));
  EXPECT_EQ(size, threshold + 1);
  // TearDown clears just the local directory, so these large objects are removed from the bucket
  // here.
  s3->remove("below.bin", {});
  s3->remove("above.bin", {});
}

TEST_F(S3Server, FailedPartAbortsTheUpload) {
  S3Tuning tuning;
  tuning.multipartThreshold = 1 << 20;
  tuning.firstPartSize = 512 << 10;
  auto s3 = provider(tuning);
  // 3 << 19 is 1.5 MiB, which makes three parts of 512 KiB; the fault hits the middle one, after
  // an upload has been opened and with data still to send.
  fs::path file = writeFile("parts", 3 << 19);
  HashingFileSource source(file, "broken.bin", 3 << 19);
  // The match holds prefix_, so the planted fault can't hit a test running in parallel.
  failNext(500, prefix_ + "/broken.bin?partNumber=2", 1, "PUT");
  try {
    s3->upload(source, {});
    FAIL() << "the failed part went unnoticed";
  } catch (const S3ServiceError& e) {
    // The caller must see the error of the failed part, not one from the cleanup that follows it.
    EXPECT_EQ(e.status(), 500);
    EXPECT_TRUE(s3->isTransientError(std::current_exception()));
  }
  EXPECT_EQ(requests("AbortMultipartUpload"), 1);
  EXPECT_EQ(requests("CompleteMultipartUpload"), 0);
  // The abort has to reach the service: no open upload may remain, and the object must not appear
  // in the listing.
  EXPECT_EQ(control("GET", "uploads?match=" + uriEncode(prefix_))["pending"], 0);
  EXPECT_TRUE(listAll(*s3).empty());
}

TEST_F(S3Server, SlowDownIsTransientAndTheRetrySucceeds) {
  auto s3 = provider();
  // No method is given, so the fault applies to whichever request for this key comes next.
  failNext(503, prefix_ + "/retry.txt");
  std::exception_ptr first;
  try {
    put(*s3, "retry.txt", "again");
  } catch (...) {
    // Kept for the checks below; it stays null if the upload succeeded, and ASSERT_TRUE then ends
    // the test. That put() throws at all shows that the provider leaves repeating a 503 to its
    // caller.
    first = std::current_exception();
  }
  ASSERT_TRUE(first);
  EXPECT_TRUE(s3->isTransientError(first));
  EXPECT_NE(errorText(first).find("SlowDown"), std::string::npos) << errorText(first);
  RemoteEntry entry = put(*s3, "retry.txt", "again");
  EXPECT_EQ(entry.hash, md5Hex("again"));
  EXPECT_EQ(download(*s3, "retry.txt"), "again");
}

TEST_F(S3Server, FailedDownloadAndListingCarryTheServiceError) {
  auto s3 = provider();
  try {
    download(*s3, "missing.txt");
    FAIL();
  } catch (const S3ServiceError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.code(), "NoSuchKey");
  }
  // Selects the list request by the prefix parameter in its query. The failure must surface as an
  // exception, since an empty result would read as an empty bucket.
  failNext(503, "prefix=" + prefix_, 1, "GET");
  EXPECT_THROW(listAll(*s3), S3ServiceError);
}

TEST_F(S3Server, DeleteRemovesAndAMissingKeyCompletes) {
  auto s3 = provider();
  put(*s3, "gone.txt", "bye");
  s3->remove("gone.txt", {});
  EXPECT_TRUE(listAll(*s3).empty());
  // Removing is idempotent: a repeated call and a key that never existed both complete, so a
  // caller may safely repeat a removal whose outcome it doesn't know.
  EXPECT_NO_THROW(s3->remove("gone.txt", {}));
  EXPECT_NO_THROW(s3->remove("never/was.txt", {}));
}

TEST_F(S3Server, LayoutMarkerIsRewrittenEveryTime) {
  auto s3 = provider();
  // Starts from a marker with another version and extra text. ensureLayoutVersion() replaces it
  // whole instead of comparing or refusing, and doing so twice gives the same result.
  put(*s3, ".tarnwicker/format", "9\nsomething else");
  s3->ensureLayoutVersion(1, {});
  EXPECT_EQ(download(*s3, ".tarnwicker/format"), "1\n");
  s3->ensureLayoutVersion(1, {});
  EXPECT_EQ(download(*s3, ".tarnwicker/format"), "1\n");
  EXPECT_TRUE(listAll(*s3).empty());
}

TEST_F(S3Server, PrefixIsNormalisedAndKeysNeedingEncodingRoundTrip) {
  // Outer spaces and slashes are dropped and the double slash is collapsed, so " /P//laptop/ "
  // becomes "P/laptop".
  S3Provider s3(config(" /" + prefix_ + "//laptop/ "), makeS3HttpTransport());
  EXPECT_EQ(s3.keyFor("a/b.txt"), prefix_ + "/laptop/a/b.txt");
  // Holds characters that encoding or signing easily spoils: a literal %25 that must not turn into
  // %, a plus that must not become a space, a two-byte UTF-8 letter and reserved punctuation.
  const std::string odd = "sp ace/plus+and%25/\xC3\xBC~*'()!$&=;,@:.txt";
  put(s3, odd, "odd");
  put(s3, "a/b.txt", "ab");
  auto listed = listAll(s3);
  std::set<std::string> paths;
  for (const auto& e : listed) paths.insert(e.relPath);
  EXPECT_EQ(paths, (std::set<std::string>{odd, "a/b.txt"}));
  EXPECT_EQ(download(s3, odd), "odd");
  S3Provider bare(config(""), makeS3HttpTransport());
  // Reading by the full key through a provider without prefix proves where the object really lies,
  // independently of the normalising under test.
  EXPECT_EQ(download(bare, prefix_ + "/laptop/a/b.txt"), "ab");
}

// A device whose clock is hours off the service's: whichever request the
// service refuses first as too skewed goes again, signed at the service's
// time, with the same body (a signed body's hash included; a streamed one
// read again from the file), and later requests keep that time. The clock
// may also go wrong in the middle of an upload, so that a part or the
// completion is the first request refused.
enum class FirstRefused { layoutMarker, smallPut, streamedPut, partUpload, completion, remove, listing };
struct SkewCase {
  // Becomes the last part of the test's name, so it must be unique and alphanumeric.
  const char* name;
  FirstRefused first;
  // Added to the real time to get the device's clock; a negative value means that the device runs
  // behind.
  std::chrono::minutes deviceAhead;
};

class S3Skew : public S3Server, public ::testing::WithParamInterface<SkewCase> {};

TEST_P(S3Skew, TheRefusedRequestGoesAgainWithItsBodyAtTheServicesTime) {
  const SkewCase& c = GetParam();
  // The limits steer each case to its kind of request: 5000 bytes stay under the 256 KiB buffer
  // limit, 300 KiB exceed it but not the 1 MiB threshold, and 2 MiB + 7 go as four parts of 512
  // KiB and one of 7 bytes.
  S3Tuning tuning;
  tuning.multipartThreshold = 1 << 20;
  tuning.firstPartSize = 512 << 10;
  tuning.bufferedPutLimit = 256 << 10;
  // In step until the upload has read this far, then off.
  const bool midUpload = c.first == FirstRefused::partUpload || c.first == FirstRefused::completion;
  const int64_t length = c.first == FirstRefused::smallPut      ? 5000
                         : c.first == FirstRefused::streamedPut ? 300 << 10
                                                                : (2 << 20) + 7;
  // Shared with the clock function, which holds its own reference. It starts true except in the
  // two cases where the clock goes wrong during the upload.
  auto off = std::make_shared<std::atomic<bool>>(!midUpload);
  S3Provider device(config(prefix_), makeS3HttpTransport(), tuning, [off, ahead = c.deviceAhead] {
    return std::chrono::system_clock::now() + (off->load() ? ahead : std::chrono::minutes(0));
  });
  // This provider keeps the true time, so preparing and checking through it adds nothing to the
  // count of refused requests.
  auto check = provider();
  std::string data(static_cast<std::size_t>(length), '\0');
  // i * 31 alone repeats every 256 bytes; adding i / 4096 shifts the pattern for each block, so
  // byte 0 is 0 and byte 4096 is 1. Blocks sent in the wrong order or read from the wrong offset
  // then change the MD5.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 4096);
  auto upload = [&] {
    fs::path path = dir_ / uniqueName("body");
    std::ofstream(path, std::ios::binary) << data;
    // The clock goes wrong after one part's worth of reading, or for the completion case once the
    // whole file has been read. In the other cases the flag is already set and this changes
    // nothing.
    const int64_t offAt = c.first == FirstRefused::partUpload ? (512 << 10) : length;
    HashingFileSource source(path, "f.bin", length, [&](int64_t read) {
      if (read >= offAt) off->store(true);
    });
    return device.upload(source, {});
  };
  switch (c.first) {
    case FirstRefused::layoutMarker:
      device.ensureLayoutVersion(1, {});
      EXPECT_EQ(download(*check, ".tarnwicker/format"), "1\n");
      break;
    case FirstRefused::smallPut:
    case FirstRefused::streamedPut:
    case FirstRefused::partUpload:
    case FirstRefused::completion: {
      const RemoteEntry stored = upload();
      EXPECT_EQ(stored.size, length);
      EXPECT_EQ(downloadMd5(*check, "f.bin"), md5Hex(data));
      break;
    }
    case FirstRefused::remove:
      // The object is stored through the other provider, so that the removal is the device's first
      // request. The listing case below does the same.
      put(*check, "f.bin", "bye");
      device.remove("f.bin", {});
      EXPECT_TRUE(listAll(*check).empty());
      break;
    case FirstRefused::listing:
      put(*check, "f.bin", "here");
      EXPECT_EQ(listAll(device).size(), 1u);
      break;
  }
  // Exactly one refusal: zero would mean that the skew was never exercised, two that the corrected
  // time was not used for the repeat.
  EXPECT_EQ(requests("refused"), 1);
  // The device goes on at the service's time: nothing more is refused.
  device.ensureLayoutVersion(1, {});
  put(device, "after.txt", "written");
  EXPECT_EQ(download(device, "after.txt"), "written");
  EXPECT_EQ(requests("refused"), 1);
  // The refused part or completion must not leave a multipart upload open.
  EXPECT_EQ(control("GET", "uploads?match=" + uriEncode(env("TW_S3_BUCKET") + "/" + prefix_ + "/"))["pending"], 0);
}

using std::chrono::hours;
using std::chrono::minutes;
// Both directions are covered, from 20 minutes to 26 hours. At 26 hours the device is always on an
// earlier date, so the date in the signature's scope has to be corrected along with the time.
const SkewCase kSkews[] = {
    {"LayoutMarkerAhead", FirstRefused::layoutMarker, hours(3)},
    {"LayoutMarkerBehind", FirstRefused::layoutMarker, -minutes(20)},
    {"SmallPutAhead", FirstRefused::smallPut, hours(5)},
    {"StreamedPutBehind", FirstRefused::streamedPut, -hours(3)},
    {"PartUploadAhead", FirstRefused::partUpload, hours(3)},
    {"CompletionBehind", FirstRefused::completion, -hours(26)},
    {"RemoveAhead", FirstRefused::remove, hours(3)},
    {"ListingBehind", FirstRefused::listing, -hours(3)},
};
// The generated name also ends up in prefix_ through SetUp, which makes a case's keys easy to
// recognise.
INSTANTIATE_TEST_SUITE_P(Table, S3Skew, ::testing::ValuesIn(kSkews),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::providers::testing_s3
