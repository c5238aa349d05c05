// The S3 provider against s3rver behind the signature-checking proxy
// (tests/servers/s3rver.sh). Every test works below a key prefix of its own,
// since the tests of this binary run in parallel against one bucket.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/digest.h"
#include "core/errors.h"
#include "engine/src/util/hash.h"
#include "providers/http/http_client.h"
#include "providers/s3/s3_errors.h"
#include "providers/s3/s3_provider.h"

namespace tw::providers {
namespace {

namespace fs = std::filesystem;
using engine::HashingFileSource;
using engine::RemoteEntry;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string uniqueName(std::string_view stem) {
  static std::atomic<int> counter{0};
  std::random_device rd;
  return std::string(stem) + "-" + std::to_string(rd() % 1000000) + "-" + std::to_string(counter++);
}

class S3Server : public testing::Test {
 protected:
  void SetUp() override {
    if (env("TW_S3_ENDPOINT").empty()) {
      if (!env("TW_TEST_SERVERS").empty()) FAIL() << "TW_S3_* variables missing";
      GTEST_SKIP() << "no S3 test server (tests/servers/s3rver.sh)";
    }
    prefix_ = uniqueName(testing::UnitTest::GetInstance()->current_test_info()->name());
    dir_ = fs::temp_directory_path() / uniqueName("tw-s3-test");
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  S3Config config(std::string_view prefix, std::string secret = env("TW_S3_SECRET_KEY"),
                  std::string bucket = env("TW_S3_BUCKET")) const {
    return makeS3Config(env("TW_S3_ENDPOINT"), std::stoll(env("TW_S3_PORT")), false, env("TW_S3_REGION"),
                        env("TW_S3_ACCESS_KEY"), std::move(secret), std::move(bucket), prefix);
  }
  std::unique_ptr<S3Provider> provider(S3Tuning tuning = {}) const {
    return std::make_unique<S3Provider>(config(prefix_), makeS3HttpTransport(), tuning);
  }

  // The proxy's control interface.
  nlohmann::json control(const std::string& method, const std::string& what) {
    HttpRequest request;
    request.method = method;
    request.url = "http://" + env("TW_S3_ENDPOINT") + ":" + env("TW_S3_PORT") + "/__tw/" + what;
    if (method == "POST") request.body = "";
    HttpResponse response = http_.send(request);
    EXPECT_LT(response.status, 300) << response.body;
    return response.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(response.body);
  }
  void failNext(int status, const std::string& match, int count = 1, const std::string& method = "") {
    std::string query = "fail?status=" + std::to_string(status) + "&count=" + std::to_string(count) +
                        "&match=" + uriEncode(match);
    if (!method.empty()) query += "&method=" + method;
    control("POST", query);
  }
  int64_t requests(const std::string& op) {
    auto stats = control("GET", "stats?match=" + uriEncode(prefix_));
    return stats.value(op, int64_t{0});
  }

  fs::path writeFile(const std::string& name, int64_t size, uint32_t seed = 1) {
    fs::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    std::mt19937 gen(seed);
    std::vector<char> block(1 << 16);
    for (int64_t left = size; left > 0;) {
      for (auto& c : block) c = static_cast<char>(gen());
      auto n = static_cast<std::streamsize>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
      out.write(block.data(), n);
      left -= n;
    }
    return path;
  }

  std::string download(S3Provider& s3, const std::string& relPath) {
    std::string bytes;
    s3.openDownload(relPath, [&](std::string_view chunk) { bytes.append(chunk); }, {});
    return bytes;
  }
  std::string downloadMd5(S3Provider& s3, const std::string& relPath, int64_t* size = nullptr) {
    Digest md5(Digest::Kind::md5);
    int64_t count = 0;
    s3.openDownload(
        relPath,
        [&](std::string_view chunk) {
          md5.update(chunk);
          count += static_cast<int64_t>(chunk.size());
        },
        {});
    if (size) *size = count;
    return md5.finishHex();
  }
  std::vector<RemoteEntry> listAll(S3Provider& s3) {
    std::vector<RemoteEntry> out;
    s3.list([&](RemoteEntry e) { out.push_back(std::move(e)); }, {});
    return out;
  }
  RemoteEntry put(S3Provider& s3, const std::string& relPath, const std::string& content) {
    fs::path path = dir_ / uniqueName("body");
    std::ofstream(path, std::ios::binary) << content;
    HashingFileSource source(path, relPath, static_cast<int64_t>(content.size()));
    return s3.upload(source, {});
  }

  std::string prefix_;
  fs::path dir_;
  HttpClient http_;
};

TEST_F(S3Server, ConnectionTestPassesForTheBucket) { EXPECT_NO_THROW(provider()->testConnection()); }

TEST_F(S3Server, WrongSecretIsRefusedWithTheServiceError) {
  S3Provider s3(config(prefix_, "not-the-secret"), makeS3HttpTransport());
  try {
    s3.testConnection();
    FAIL() << "a wrong secret was accepted";
  } catch (const S3ServiceError& e) {
    EXPECT_EQ(e.status(), 403);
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
    EXPECT_STREQ(e.what(), ("Bad state: Bucket 'no-such-bucket' not found at " + env("TW_S3_ENDPOINT")).c_str());
  }
}

TEST_F(S3Server, ListsAcrossPagesEachObjectOnce) {
  S3Tuning tuning;
  tuning.pageSize = 3;
  auto s3 = provider(tuning);
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("f" + std::to_string(i) + (i % 2 ? "/deep/x.bin" : ".txt"));
  for (const auto& name : names) put(*s3, name, "content of " + name);
  // Placeholders, the layout folder and a look-alike; a sibling prefix that
  // shares the first letters must not be listed.
  S3Provider bare(config(""), makeS3HttpTransport());
  put(bare, prefix_ + "/", "");
  put(bare, prefix_ + "/photos/", "");
  put(bare, prefix_ + "x/outside.txt", "no");
  s3->ensureLayoutVersion(1, {});
  put(*s3, ".tarnwicker/notes.txt", "hidden");
  put(*s3, ".tarnwicker-old.txt", "shown");
  names.push_back(".tarnwicker-old.txt");

  std::vector<RemoteEntry> listed = listAll(*s3);
  std::vector<std::string> got;
  for (const auto& e : listed) got.push_back(e.relPath);
  std::sort(got.begin(), got.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(got, names);
  // 10 + 2 placeholders + marker + notes + look-alike = 15 keys: 5 pages.
  EXPECT_EQ(requests("ListObjects"), 5);
  for (const auto& e : listed) {
    std::string content = e.relPath == ".tarnwicker-old.txt" ? "shown" : "content of " + e.relPath;
    EXPECT_EQ(e.size, static_cast<int64_t>(content.size()));
    EXPECT_EQ(e.hash, md5Hex(content)) << e.relPath;
    EXPECT_EQ(e.ref, md5Hex(content));
    EXPECT_TRUE(e.modifiedMs.has_value());
  }
}

TEST_F(S3Server, ListingOfManyObjectsUsesPagesOfAThousand) {
  auto s3 = provider();
  constexpr int kObjects = 2500;
  std::atomic<int> next{0};
  std::vector<std::jthread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      S3Provider own(config(prefix_), makeS3HttpTransport());
      for (int i = next++; i < kObjects; i = next++) put(own, "o/" + std::to_string(i), std::to_string(i));
    });
  }
  workers.clear();
  std::set<std::string> seen;
  for (const auto& e : listAll(*s3)) EXPECT_TRUE(seen.insert(e.relPath).second) << e.relPath;
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kObjects));
  EXPECT_EQ(requests("ListObjects"), 3);
}

TEST_F(S3Server, StoppedListingEndsQuietly) {
  auto s3 = provider();
  for (int i = 0; i < 3; ++i) put(*s3, "s" + std::to_string(i), "x");
  std::stop_source stop;
  int seen = 0;
  s3->list(
      [&](RemoteEntry) {
        ++seen;
        stop.request_stop();
      },
      stop.get_token());
  EXPECT_EQ(seen, 1);
}

TEST_F(S3Server, SmallUploadIsOnePutWithItsMd5AndDownloadsByteExact) {
  S3Tuning tuning;
  tuning.multipartThreshold = 1 << 20;
  auto s3 = provider(tuning);
  fs::path file = writeFile("below", (1 << 20) - 1);
  HashingFileSource source(file, "dir/below.bin", (1 << 20) - 1);
  RemoteEntry entry = s3->upload(source, {});
  std::string md5 = engine::md5OfFile(file);
  EXPECT_EQ(entry, (RemoteEntry{"dir/below.bin", (1 << 20) - 1, std::nullopt, md5, md5}));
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
  const int64_t length = (1 << 20) + 5;  // five parts of 256 KiB would be too many: 320 KiB parts
  fs::path file = writeFile("above", length, 7);
  HashingFileSource source(file, "above.bin", length);
  RemoteEntry entry = s3->upload(source, {});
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

TEST_F(S3Server, RealThresholdOneByteBelowAndAbove) {
  auto s3 = provider();
  const int64_t threshold = 64LL << 20;
  fs::path below = writeFile("below", threshold - 1, 3);
  HashingFileSource small(below, "below.bin", threshold - 1);
  RemoteEntry one = s3->upload(small, {});
  EXPECT_EQ(one.hash, engine::md5OfFile(below));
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
  s3->remove("below.bin", {});
  s3->remove("above.bin", {});
}

TEST_F(S3Server, FailedPartAbortsTheUpload) {
  S3Tuning tuning;
  tuning.multipartThreshold = 1 << 20;
  tuning.firstPartSize = 512 << 10;
  auto s3 = provider(tuning);
  fs::path file = writeFile("parts", 3 << 19);
  HashingFileSource source(file, "broken.bin", 3 << 19);
  failNext(500, prefix_ + "/broken.bin?partNumber=2", 1, "PUT");
  try {
    s3->upload(source, {});
    FAIL() << "the failed part went unnoticed";
  } catch (const S3ServiceError& e) {
    EXPECT_EQ(e.status(), 500);
    EXPECT_TRUE(s3->isTransientError(std::current_exception()));
  }
  EXPECT_EQ(requests("AbortMultipartUpload"), 1);
  EXPECT_EQ(requests("CompleteMultipartUpload"), 0);
  EXPECT_EQ(control("GET", "uploads?match=" + uriEncode(prefix_))["pending"], 0);
  EXPECT_TRUE(listAll(*s3).empty());
}

TEST_F(S3Server, SlowDownIsTransientAndTheRetrySucceeds) {
  auto s3 = provider();
  failNext(503, prefix_ + "/retry.txt");
  std::exception_ptr first;
  try {
    put(*s3, "retry.txt", "again");
  } catch (...) {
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
  failNext(503, "prefix=" + prefix_, 1, "GET");
  EXPECT_THROW(listAll(*s3), S3ServiceError);
}

TEST_F(S3Server, DeleteRemovesAndAMissingKeyCompletes) {
  auto s3 = provider();
  put(*s3, "gone.txt", "bye");
  s3->remove("gone.txt", {});
  EXPECT_TRUE(listAll(*s3).empty());
  EXPECT_NO_THROW(s3->remove("gone.txt", {}));
  EXPECT_NO_THROW(s3->remove("never/was.txt", {}));
}

TEST_F(S3Server, LayoutMarkerIsRewrittenEveryTime) {
  auto s3 = provider();
  put(*s3, ".tarnwicker/format", "9\nsomething else");
  s3->ensureLayoutVersion(1, {});
  EXPECT_EQ(download(*s3, ".tarnwicker/format"), "1\n");
  s3->ensureLayoutVersion(1, {});
  EXPECT_EQ(download(*s3, ".tarnwicker/format"), "1\n");
  EXPECT_TRUE(listAll(*s3).empty());
}

TEST_F(S3Server, PrefixIsNormalisedAndKeysNeedingEncodingRoundTrip) {
  S3Provider s3(config(" /" + prefix_ + "//laptop/ "), makeS3HttpTransport());
  EXPECT_EQ(s3.keyFor("a/b.txt"), prefix_ + "/laptop/a/b.txt");
  const std::string odd = "sp ace/plus+and%25/\xC3\xBC~*'()!$&=;,@:.txt";
  put(s3, odd, "odd");
  put(s3, "a/b.txt", "ab");
  auto listed = listAll(s3);
  std::set<std::string> paths;
  for (const auto& e : listed) paths.insert(e.relPath);
  EXPECT_EQ(paths, (std::set<std::string>{odd, "a/b.txt"}));
  EXPECT_EQ(download(s3, odd), "odd");
  S3Provider bare(config(""), makeS3HttpTransport());
  EXPECT_EQ(download(bare, prefix_ + "/laptop/a/b.txt"), "ab");
}

TEST_F(S3Server, ConcurrentTransfersShareOneProvider) {
  auto s3 = provider();
  std::vector<std::jthread> workers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 10; ++i) {
        std::string name = "c" + std::to_string(w) + "/" + std::to_string(i);
        std::string content(1000 + w * 10 + i, static_cast<char>('a' + w));
        if (put(*s3, name, content).hash != md5Hex(content) || download(*s3, name) != content) ++failures;
      }
    });
  }
  workers.clear();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(listAll(*s3).size(), 40u);
}

}  // namespace
}  // namespace tw::providers
