#pragma once
// The loopback WebDAV servers' variables, as tests/servers prints them, and
// names no other test run uses at the same time.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

namespace tw::providers::webdav_test {

struct ServerEnv {
  std::string url, user, password, dir;
};

// `stem` is the variables' stem: "APACHE_WEBDAV", "RCLONE_WEBDAV_CI", ...;
// none while the server's variables are not set.
inline std::optional<ServerEnv> serverEnv(const std::string& stem) {
  auto get = [&](const char* key) -> std::optional<std::string> {
    const char* v = std::getenv(("TW_" + stem + "_" + key).c_str());
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
  auto url = get("URL"), user = get("USER"), password = get("PASSWORD"), dir = get("DIR");
  if (!url || !user || !password) return std::nullopt;
  return ServerEnv{*url, *user, *password, dir.value_or("")};
}

inline std::string uniqueName(const std::string& stem) {
  static std::atomic<int> counter{0};
  return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}() % 100000) + "-" +
         std::to_string(counter++);
}

}  // namespace tw::providers::webdav_test
