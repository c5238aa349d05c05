// The S3 provider on its real HTTP transport against a server that accepts
// and then stays silent.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "providers/http/tests/support/scripted_http_server.h"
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

}  // namespace
}  // namespace tw::providers
