/*
 * Gives S3 tests a provider bound to a fresh key prefix, a local scratch directory and helpers
 * that move bytes between the two. SetUp must have chosen prefix_ and dir_ before the helpers run.
 * Uploads start from a local file read through HashingFileSource, while downloads and listings are
 * gathered from callbacks. Beside the provider, control() talks to the proxy directly: failNext()
 * plants faults there, and requests() reads back counts filtered by the same prefix.
 */
#pragma once
// Test fixture for the S3 provider against s3rver behind the signature-checking
// proxy (tests/servers/s3rver.sh). Every test works below a key prefix of its
// own, since tests run in parallel against one bucket.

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

namespace tw::providers::testing_s3 {

namespace fs = std::filesystem;
using engine::HashingFileSource;
using engine::RemoteEntry;

// An unset variable reads as an empty string, so callers can test with empty().
inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The counter separates calls within one process; the random number makes a clash between parallel
// processes unlikely.
inline std::string uniqueName(std::string_view stem) {
  static std::atomic<int> counter{0};
  std::random_device rd;
  return std::string(stem) + "-" + std::to_string(rd() % 1000000) + "-" + std::to_string(counter++);
}

class S3Server : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without an endpoint the test is skipped, unless TW_TEST_SERVERS is set: then it fails, so a
    // broken server setup can't pass as a skip.
    if (env("TW_S3_ENDPOINT").empty()) {
      if (!env("TW_TEST_SERVERS").empty()) FAIL() << "TW_S3_* variables missing";
      GTEST_SKIP() << "no S3 test server (tests/servers/s3rver.sh)";
    }
    // For a parameterised test name() has the form Test/Param, so prefix_ may contain a slash.
    prefix_ = uniqueName(::testing::UnitTest::GetInstance()->current_test_info()->name());
    dir_ = fs::temp_directory_path() / uniqueName("tw-s3-test");
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // dir_ is still empty if SetUp skipped or failed early. The error_code overload keeps a failed
    // removal from throwing; objects in the bucket are left there.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  S3Config config(std::string_view prefix, std::string secret = env("TW_S3_SECRET_KEY"),
                  std::string bucket = env("TW_S3_BUCKET")) const {
    return makeS3Config(env("TW_S3_ENDPOINT"), std::stoll(env("TW_S3_PORT")), false, env("TW_S3_REGION"),
                        env("TW_S3_ACCESS_KEY"), std::move(secret), std::move(bucket), prefix);
  }
  // Each call builds a new provider over the same prefix_, so two of them in one test see the same
  // objects.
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
    // An empty answer becomes an empty object, so lookups with a default still work on it.
    return response.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(response.body);
  }
  void failNext(int status, const std::string& match, int count = 1, const std::string& method = "") {
    // match is encoded because callers pass text such as "broken.bin?partNumber=2", whose ? and =
    // would otherwise mix with this query's own.
    std::string query = "fail?status=" + std::to_string(status) + "&count=" + std::to_string(count) +
                        "&match=" + uriEncode(match);
    if (!method.empty()) query += "&method=" + method;
    control("POST", query);
  }
  int64_t requests(const std::string& op) {
    auto stats = control("GET", "stats?match=" + uriEncode(prefix_));
    // An operation missing from the statistics counts as 0, which lets tests assert that a request
    // was not sent.
    return stats.value(op, int64_t{0});
  }

  // The same size and seed give the same bytes. The last block is cut to fit: (1 << 20) - 1 bytes
  // are 15 full blocks of 65536 and one of 65535.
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
  // Hashes chunk by chunk instead of collecting the body, so files of 64 MiB need not be held in
  // memory.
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
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the source reads it. The unique file name lets several threads call put() at once.
    std::ofstream(path, std::ios::binary) << content;
    HashingFileSource source(path, relPath, static_cast<int64_t>(content.size()));
    return s3.upload(source, {});
  }

  std::string prefix_;
  fs::path dir_;
  HttpClient http_;
};

}  // namespace tw::providers::testing_s3
