// Concurrent transfers through one S3 provider, run under TSan as well.

#include "providers/s3/tests/s3_server_fixture.h"

namespace tw::providers::testing_s3 {
namespace {

// Four threads each upload and download ten objects through one shared provider, counting
// transfers whose hash or content differs. Clearing the workers joins them, so the count and the
// listing of 40 objects are read after the last transfer.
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
}  // namespace tw::providers::testing_s3
