/*
 * Checks that a source wrapped by readAhead still delivers the inner source's bytes in order,
 * passes on its errors, can be dropped half-read and starts anew for each sending. PatternSource
 * makes every byte computable from its position, so the tests need no reference copy, and its
 * counters show how often streams were opened and ran to their end. Its readers point back to it,
 * so it has to outlive them; each test therefore declares it before the reader or body built on
 * it.
 */
#include "providers/http/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>

#include "providers/http/tests/support/scripted_http_server.h"

namespace tw::providers {
namespace {

using tw::testing::RecordedRequest;
using tw::testing::ScriptedHttpServer;
using tw::testing::ScriptedResponse;

// A source of `size` patterned bytes that fails after `failAt` bytes when set,
// and counts how often its stream reached its end.
struct PatternSource {
  std::size_t size;
  std::optional<std::size_t> failAt{};
  std::atomic<int> ends{0};
  std::atomic<int> opens{0};
  BodySource source() {
    return [this]() -> BodyReader {
      ++opens;
      // One position per opened stream, held by shared pointer so that copies of the reader go on
      // from the same place.
      auto offset = std::make_shared<std::size_t>(0);
      return [this, offset](char* buffer, std::size_t want) {
        if (failAt && *offset >= *failAt) throw std::runtime_error("disk went away");
        std::size_t n = std::min(want, size - *offset);
        // Stops short of the failure point, so the throw comes at exactly that byte: with failAt
        // 10000 and reads of 4096 the calls give 4096, 4096 and 1808 bytes, and the fourth throws.
        if (failAt) n = std::min(n, *failAt - *offset);
        for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>((*offset + i) % 253);
        *offset += n;
        if (n == 0) ++ends;
        return n;
      };
    };
  }
};

std::string drain(BodyReader& reader, std::size_t piece) {
  std::string out;
  std::string buffer(piece, '\0');
  for (;;) {
    std::size_t n = reader(buffer.data(), buffer.size());
    if (n == 0) return out;
    out.append(buffer, 0, n);
  }
}

TEST(ReadAhead, HandsOutTheSameBytesInOrder) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                           std::size_t{100000}}) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{1000}, std::size_t{65536}}) {
      if (piece == 1 && size > 5000) continue;
      PatternSource inner{size};
      auto source = readAhead(inner.source(), 4096, 3);
      auto reader = source();
      std::string got = drain(reader, piece);
      ASSERT_EQ(got.size(), size);
      for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(got[i], static_cast<char>(i % 253)) << i;
      EXPECT_EQ(reader(nullptr, 0), 0u);
      EXPECT_EQ(inner.ends.load(), 1);
    }
  }
}

TEST(ReadAhead, ErrorArrivesAfterTheBytesBeforeIt) {
  PatternSource inner{100000, 10000};
  auto reader = readAhead(inner.source(), 4096, 2)();
  std::string got;
  char buffer[3000];
  try {
    for (;;) {
      std::size_t n = reader(buffer, sizeof buffer);
      // A 0 here would pass the failure off as a normal end, and the loop would never leave.
      ASSERT_NE(n, 0u);
      got.append(buffer, n);
    }
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk went away");
  }
  EXPECT_EQ(got.size(), 10000u);
}

TEST(ReadAhead, DroppingAStreamEarlyStopsItsThread) {
  PatternSource inner{10 << 20};
  {
    auto reader = readAhead(inner.source(), 4096, 2)();
    char buffer[100];
    EXPECT_EQ(reader(buffer, sizeof buffer), 100u);
  }  // must not hang
  EXPECT_EQ(inner.ends.load(), 0);
}

TEST(ReadAhead, EachSendingOpensAFreshStream) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{201, "", {}, "", {}}; });
  HttpClient client;
  PatternSource inner{3 << 20};
  auto body = readAhead(inner.source());
  for (int i = 0; i < 2; ++i) {
    auto response = client.send({.method = "PUT", .url = server.baseUrl() + "/r", .bodySource = body,
                                 .bodyLength = static_cast<int64_t>(inner.size)});
    EXPECT_EQ(response.status, 201);
  }
  EXPECT_EQ(inner.opens.load(), 2);
  EXPECT_EQ(inner.ends.load(), 2);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body.size(), inner.size);
  // 1000 % 253 is 241; finding it here shows that the second body began at position 0 again.
  EXPECT_EQ(requests[1].body[1000], static_cast<char>(1000 % 253));
}

}  // namespace
}  // namespace tw::providers
