// Plural rules are created lazily and shared; callers on several threads
// must see the same categories as one thread does.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

#include "app/l10n/plural.h"

namespace tw::l10n {
namespace {

// Two rounds of threads: the first fills the table, one language and one row per thread, so no two
// write the same element. The threads join at the end of their block, so the second round reads
// finished rows.
TEST(PluralConcurrency, ThreadsShareTheRules) {
  constexpr std::array<std::string_view, 6> kCodes{"ru", "pl", "fr", "ja", "es", "de"};
  std::array<std::array<PluralCategory, 120>, kCodes.size()> expected{};
  std::atomic<int> mismatches{0};
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < kCodes.size(); ++t)
      threads.emplace_back([&, t] {
        for (std::int64_t n = 0; n < 120; ++n) expected[t][static_cast<std::size_t>(n)] = pluralCategory(kCodes[t], n);
      });
  }
  {
    // Each thread now checks its neighbour's language, counting down: thread 0 checks pl, and
    // thread 5 wraps round to ru. The mismatch counter is atomic because several threads may raise
    // it.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < kCodes.size(); ++t)
      threads.emplace_back([&, t] {
        for (std::int64_t n = 119; n >= 0; --n)
          if (pluralCategory(kCodes[(t + 1) % kCodes.size()], n) !=
              expected[(t + 1) % kCodes.size()][static_cast<std::size_t>(n)])
            ++mismatches;
      });
  }
  EXPECT_EQ(mismatches.load(), 0);
  // Matching rounds could still be wrong together, so a few known categories are checked.
  EXPECT_EQ(expected[0][21], PluralCategory::one);
  EXPECT_EQ(expected[1][22], PluralCategory::few);
  EXPECT_EQ(expected[2][0], PluralCategory::one);
  EXPECT_EQ(expected[3][1], PluralCategory::other);
}

}  // namespace
}  // namespace tw::l10n
