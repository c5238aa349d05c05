// An unfinished multipart upload that a run could not abort, over s3rver
// behind the test proxy (told to refuse a part and then the abort): the run
// records it with the pairing's index, and the next run aborts it at once,
// though it was begun a moment ago.

#include <gtest/gtest.h>

#include <string>

#include "providers/http/http_client.h"
#include "providers/s3/sigv4.h"
#include "tests/e2e/e2e_fixture.h"

namespace tw::e2e {
namespace {

class S3LeftoverRun : public E2eTest {
 protected:
  // The proxy's control interface (tests/s3proxy/proxy.js).
  providers::HttpResponse control(const std::string& method, const std::string& what) {
    providers::HttpRequest request;
    request.method = method;
    request.url = "http://" + std::string(std::getenv("TW_S3_ENDPOINT")) + ":" + std::getenv("TW_S3_PORT") + "/__tw/" +
                  what;
    if (method == "POST") request.body = "";
    auto response = http_.send(request);
    EXPECT_LT(response.status, 300) << response.body;
    return response;
  }
  int pending(const std::string& match) {
    const auto body = control("GET", "uploads?match=" + providers::uriEncode(match)).body;
    return std::stoi(body.substr(body.find(':') + 1));
  }

  providers::HttpClient http_;
};

TEST_F(S3LeftoverRun, WhatARunCouldNotAbortTheNextRunAbortsWhateverItsAge) {
  useServer("s3rver");
  if (IsSkipped() || HasFatalFailure()) return;
  const auto local = localRoot("local");
  const auto cfg = config("s3-leftover", local, SyncDirection::push);
  const std::string name = uniqueName("big") + ".bin";
  writeFile(local, name, pseudoRandom(3u << 20, 7));
  writeFile(local, "small.txt", "goes up whole");
  // The service refuses the first part of the file's upload, then its abort.
  control("POST", "fail?status=403&count=1&method=PUT&match=" + providers::uriEncode(name + "?partNumber=1"));
  control("POST", "fail?status=500&count=1&method=DELETE&match=" + providers::uriEncode(name + "?uploadId"));
  auto first = s3ProviderWithMultipartFrom(target(), 1 << 20);
  const auto failed = run(cfg, first.get()).report();
  ASSERT_EQ(failed.failures.size(), 1u);
  EXPECT_EQ(failed.failures[0].relPath, name);
  ASSERT_EQ(pending(name), 1);
  const auto recorded = store().leftovers("s3-leftover");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_NE(recorded[0].find(name + "\n"), std::string::npos) << recorded[0];

  auto next = s3ProviderWithMultipartFrom(target(), 1 << 20);
  const auto done = run(cfg, next.get()).report();
  EXPECT_EQ(done.status, engine::SyncStatus::ok);
  EXPECT_EQ(pending(name), 0);
  EXPECT_TRUE(store().leftovers("s3-leftover").empty());
  EXPECT_EQ(remote(), treeOf(local));
}

}  // namespace
}  // namespace tw::e2e
