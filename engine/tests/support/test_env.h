#pragma once
// What the test scripts hand the tests through the environment: the
// addresses and credentials of the loopback servers they started, and
// TW_TEST_SERVERS when they started all of them. A test that needs a server
// that is not there skips, unless the servers were promised: then it fails,
// so that a server that did not come up cannot pass for a green run.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace tw::engine::testing {

// The variable's value; none when it is unset or empty.
inline std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == 0) return std::nullopt;
  return std::string(v);
}

// The variable's value, or "" when it is unset.
inline std::string envOrEmpty(const char* name) {
  return env(name).value_or("");
}

// Whether the test script started every server.
inline bool serversPromised() {
  return env("TW_TEST_SERVERS").has_value();
}

// The skip-or-fail rule for something a test needs and does not have: a
// fatal failure with `failure` when the servers were promised, a skip with
// `skip` otherwise. Either ends a set-up; a test body returns after it.
inline void skipOrFail(const std::string& failure, const std::string& skip) {
  if (serversPromised())
    [&] { FAIL() << failure; }();
  else
    [&] { GTEST_SKIP() << skip; }();
}

// Whether the server behind `var` is missing; when it is, the rule above has
// been applied ("<var> missing" as the failure, `skip` as the skip).
inline bool withoutServer(const char* var, const std::string& skip) {
  if (env(var)) return false;
  skipOrFail(std::string(var) + " missing", skip);
  return true;
}

// The same rule for the Secret Service the keyring scripts start
// (TW_SECRET_SERVICE).
inline bool withoutSecretService(const std::string& skip = "no Secret Service; run through run_with_keyring.sh") {
  if (env("TW_SECRET_SERVICE")) return false;
  skipOrFail("no Secret Service although TW_TEST_SERVERS is set", skip);
  return true;
}

// A process id that no process holds now: a child's that ended.
inline int64_t goneProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

}  // namespace tw::engine::testing
