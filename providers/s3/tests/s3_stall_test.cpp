// The S3 provider on its real HTTP transport against a server that accepts
// and then stays silent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/errors.h"
#include "providers/http/tests/support/scripted_http_server.h"
#include "providers/s3/s3_errors.h"
#include "providers/s3/s3_provider.h"

namespace tw::providers {
namespace {

TEST(S3Stall, StalledServerIsATransientTimeout) {
  using namespace std::chrono_literals;
  tw::testing::ScriptedHttpServer server(
      [](const tw::testing::RecordedRequest&) { return tw::testing::ScriptedResponse{.stall = true}; });
  S3Provider s3(makeS3Config("127.0.0.1", server.port(), false, "us-east-1", "AKID", "secret", "bkt", "p"),
                makeS3HttpTransport(HttpClientOptions{.stallTimeout = 1s}));
  // Transfers that stall end the same way (HttpClient's test).
  try {
    s3.list([](engine::RemoteEntry) {}, {});
    FAIL() << "listed";
  } catch (const TimeoutError&) {
    EXPECT_TRUE(s3.isTransientError(std::current_exception()));
  }
}

// A multipart upload whose part or whose abort stalls: the abort reaches the
// server all the same, on a connection made afresh for it.
struct AbortCase {
  const char* name;
  int partStatus;  // 0: the part stalls
  bool firstAbortStalls;
  int deletes;  // abort requests the server sees
};
class S3StalledAbort : public ::testing::TestWithParam<AbortCase> {};

TEST_P(S3StalledAbort, AbortReachesTheServer) {
  using namespace std::chrono_literals;
  const AbortCase c = GetParam();
  int deletes = 0;
  tw::testing::ScriptedHttpServer server([&](const tw::testing::RecordedRequest& r) {
    if (r.method == "POST")
      return tw::testing::ScriptedResponse{
          .body = "<InitiateMultipartUploadResult><UploadId>up1</UploadId></InitiateMultipartUploadResult>"};
    if (r.method == "PUT")
      return c.partStatus ? tw::testing::ScriptedResponse{.status = c.partStatus}
                          : tw::testing::ScriptedResponse{.stall = true};
    if (r.method == "DELETE" && ++deletes == 1 && c.firstAbortStalls)
      return tw::testing::ScriptedResponse{.stall = true};
    return tw::testing::ScriptedResponse{.status = 204};
  });
  S3Tuning tuning;
  tuning.multipartThreshold = 10;
  S3Provider s3(makeS3Config("127.0.0.1", server.port(), false, "us-east-1", "AKID", "secret", "bkt", "p"),
                makeS3HttpTransport(HttpClientOptions{.stallTimeout = 1s}), tuning);
  const auto file = std::filesystem::temp_directory_path() / ("tw-s3-stall-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << std::string(20, 'x');
  engine::HashingFileSource source(file, "big.bin", 20);
  std::exception_ptr failure;
  try {
    s3.upload(source, {});
  } catch (...) {
    failure = std::current_exception();
  }
  std::filesystem::remove(file);
  ASSERT_TRUE(failure);
  // The upload's own failure is what the caller hears of.
  bool timedOut = false;
  try {
    std::rethrow_exception(failure);
  } catch (const TimeoutError&) {
    timedOut = true;
  } catch (const S3ServiceError& e) {
    EXPECT_EQ(e.status(), c.partStatus);
  }
  EXPECT_EQ(timedOut, c.partStatus == 0);
  EXPECT_EQ(deletes, c.deletes);
  for (const auto& r : server.requests()) {
    if (r.method == "DELETE") {
      EXPECT_EQ(r.target, "/bkt/p/big.bin?uploadId=up1");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, S3StalledAbort,
                         ::testing::Values(AbortCase{"PartStalls", 0, false, 1},
                                           AbortCase{"AbortStalls", 500, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::providers
