#pragma once
// Reads the variables a test server script printed and builds providers for
// it. Without them a test skips, unless TW_TEST_SERVERS is set.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

namespace tw::providers::testing {

inline std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::filesystem::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Transfer threads name their files too, so the counter is atomic.
inline std::string uniqueName(const std::string& stem) {
  static const uint64_t run = std::random_device{}() % 1000000;
  static std::atomic<uint64_t> counter{0};
  return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(run) + "-" + std::to_string(++counter);
}

// Hands a path to the server's user, so that the provider may write there.
inline void giveTo(const std::string& user, const std::filesystem::path& p) {
  if (const passwd* pw = ::getpwnam(user.c_str())) {
    [[maybe_unused]] int rc = ::chown(p.c_str(), pw->pw_uid, pw->pw_gid);
  }
}

}  // namespace tw::providers::testing

// Skips the test (or fails it when servers were promised) when a variable
// is missing; otherwise assigns it.
#define TW_REQUIRE_ENV(var, name)                                                    \
  do {                                                                               \
    auto value_ = ::tw::providers::testing::env(name);                               \
    if (!value_) {                                                                   \
      if (::tw::providers::testing::env("TW_TEST_SERVERS")) FAIL() << name " unset"; \
      GTEST_SKIP() << name " unset: no test server";                                 \
    }                                                                                \
    var = *value_;                                                                   \
  } while (0)
