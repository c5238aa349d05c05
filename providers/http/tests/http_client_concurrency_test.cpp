#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/errors.h"
#include "providers/http/http_client.h"
#include "providers/http/tests/support/scripted_http_server.h"

namespace tw::providers {
namespace {

using tw::testing::RecordedRequest;
using tw::testing::ScriptedHttpServer;
using tw::testing::ScriptedResponse;

TEST(HttpClientConcurrency, OneClientServesManyThreads) {
  ScriptedHttpServer server([](const RecordedRequest& r) {
    return ScriptedResponse{201, "", {{"ETag", "\"" + r.path() + "\""}}, "", {}};
  });
  HttpClient client;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 12;
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          const std::string path = "/t" + std::to_string(t) + "/f" + std::to_string(i);
          const std::string body(1000 + i, static_cast<char>('a' + t));
          try {
            auto response = client.send({.method = "PUT", .url = server.baseUrl() + path, .body = body});
            if (response.status != 201 || response.header("etag") != "\"" + path + "\"") ++failures;
          } catch (...) {
            ++failures;
          }
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::set<std::string> paths;
  for (const auto& r : requests) {
    paths.insert(r.path());
    EXPECT_EQ(r.body.size(), 1000u + std::stoul(r.path().substr(r.path().rfind('f') + 1)));
  }
  EXPECT_EQ(paths.size(), requests.size());
}

TEST(HttpClientConcurrency, CloseAbortsTransfersUnderWay) {
  std::atomic<bool> started{false};
  ScriptedHttpServer server([&](const RecordedRequest&) {
    started = true;
    return ScriptedResponse{201, "", {}, "", {}};
  });
  HttpClient client;
  std::atomic<int> aborted{0};
  std::atomic<bool> closed{false};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        // An endless body: only close() can end this transfer.
        HttpRequest request{.method = "PUT", .url = server.baseUrl() + "/big", .bodyLength = int64_t{1} << 40};
        request.bodySource = []() -> BodyReader {
          return [](char* buffer, std::size_t size) {
            std::fill_n(buffer, size, 'q');
            return size;
          };
        };
        try {
          client.send(request);
        } catch (const RequestError&) {
          ++aborted;
        } catch (...) {
        }
      });
    }
    for (int i = 0; i < 5000 && !started; ++i) std::this_thread::yield();
    client.close();
    closed = true;
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(aborted.load(), 4);
}

}  // namespace
}  // namespace tw::providers
