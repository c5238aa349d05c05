/*
 * Checks the texts and class relations of the error types. A table compares what() with a fixed
 * string for one case after another; the remaining tests check that message() lacks the prefix
 * what() adds, that derived kinds are caught as their base kinds, and that errorText gives a text
 * even for things that are not exceptions.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <functional>

namespace tw {
namespace {

// make is a callable, so an error is built only when its case is checked; label names the case in
// a failure.
struct TextCase {
  const char* label;
  std::function<std::string()> make;
  std::string expected;
};

TEST(ErrorTextForms, EveryKindRendersItsFixedForm) {
  // An ArgumentError built from a message, with or without a name, reads "Invalid argument(s)".
  // One built from a value reads "Invalid argument" and ends with that value, quoted and escaped
  // if text, bare if an integer. For file errors, number 2 changes the prefix to
  // PathNotFoundException, and without a number the OS part is left out.
  const TextCase cases[] = {
      {"state", [] { return std::string(StateError("No plan").what()); }, "Bad state: No plan"},
      {"format", [] { return std::string(FormatError("bad json").what()); }, "FormatException: bad json"},
      {"unsupported", [] { return std::string(UnsupportedError("The GitHub provider is not connected yet").what()); },
       "Unsupported operation: The GitHub provider is not connected yet"},
      {"type", [] { return std::string(TypeError("expected int").what()); }, "expected int"},
      {"argument bare", [] { return std::string(ArgumentError("must be 1, 2, 4, or 8").what()); },
       "Invalid argument(s): must be 1, 2, 4, or 8"},
      {"argument named", [] { return std::string(ArgumentError("must be 1, 2, 4, or 8", "concurrency").what()); },
       "Invalid argument(s) (concurrency): must be 1, 2, 4, or 8"},
      {"argument text value",
       [] { return std::string(ArgumentError(std::string("a\"b"), "pattern", "Unclosed list").what()); },
       "Invalid argument (pattern): Unclosed list: \"a\\\"b\""},
      {"argument int value", [] { return std::string(ArgumentError(int64_t{3}, "concurrency", "bad").what()); },
       "Invalid argument (concurrency): bad: 3"},
      {"argument value unnamed",
       [] { return std::string(ArgumentError(std::string("x"), std::nullopt, "must be set").what()); },
       "Invalid argument: must be set: \"x\""},
      {"range", [] { return std::string(RangeError(int64_t{-1}, "minSizeBytes", "must not be negative").what()); },
       "Invalid argument (minSizeBytes): must not be negative: -1"},
      {"missing path", [] { return std::string(FileSystemError("Cannot open file", "/x/y", 2).what()); },
       "PathNotFoundException: Cannot open file, path = '/x/y' (OS Error: No such file or directory, errno = 2)"},
      {"other fs error", [] { return std::string(FileSystemError("Cannot open file", "/x", 13).what()); },
       "FileSystemException: Cannot open file, path = '/x' (OS Error: Permission denied, errno = 13)"},
      {"fs error without os error", [] { return std::string(FileSystemError("File changed", "/x").what()); },
       "FileSystemException: File changed, path = '/x'"},
      {"socket", [] { return std::string(SocketError("Connection refused").what()); },
       "SocketException: Connection refused"},
      {"timeout", [] { return std::string(TimeoutError("after 15 s").what()); }, "TimeoutException: after 15 s"},
      {"request", [] { return std::string(RequestError("aborted").what()); }, "ClientException: aborted"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.make(), c.expected) << c.label;
}

TEST(ErrorTextForms, MessageIsBareAndKindsAreCatchable) {
  try {
    throw StateError("x");
  } catch (const Error& e) {
    // what() would give "Bad state: x" here.
    EXPECT_EQ(e.message(), "x");
  }
  // Handlers for the wider kind rely on these two relations.
  EXPECT_THROW(throw RangeError("r"), ArgumentError);
  EXPECT_THROW(throw SocketError("s"), NetworkError);
  // 2 is ENOENT.
  EXPECT_TRUE(FileSystemError("op", "p", 2).isNotFound());
}

TEST(ErrorTextForms, ErrorTextOfAnyThrownObject) {
  EXPECT_EQ(errorText(std::make_exception_ptr(StateError("a"))), "Bad state: a");
  // An int carries no text, so the fixed fallback is expected.
  EXPECT_EQ(errorText(std::make_exception_ptr(42)), "Unknown error");
  // A null exception_ptr must be noticed before any rethrow, which would be undefined for it.
  EXPECT_EQ(errorText(nullptr), "Unknown error");
}

}  // namespace
}  // namespace tw
