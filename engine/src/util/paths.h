#pragma once
// Relative-path safety and the built-in ignore rules, shared by the local
// scan and the sync cycle.

#include <string_view>

namespace tw::engine {

// True exactly when the path is not empty, does not start with "/", holds no
// backslash and no NUL (which would cut the name short wherever it reaches
// a C string), and none of its "/"-separated segments is empty, "." or "..".
// 'a//b', "a/" and "./a" are unsafe; "a b/ü.txt" is safe.
bool isSafeRelPath(std::string_view path) noexcept;

// The names the engine keeps out of every sync: the metadata folder
// ".tarnwicker" at the top level of a pairing, and download files in
// progress (suffix ".tarnwicker-tmp") at any depth.
struct IgnoreRules {
  static constexpr std::string_view kMetadataDir = ".tarnwicker";
  static constexpr std::string_view kTempSuffix = ".tarnwicker-tmp";

  // The path is ".tarnwicker" or lies below it; only the top level counts.
  static bool underMetadataDir(std::string_view path) noexcept;
  static bool ignoresFile(std::string_view path) noexcept;
  // The file name (one segment) is that of a download's temporary file as
  // the executor makes them: "<target>.~" + 16 lower-case hex digits +
  // kTempSuffix, or for a target whose name would make that too long,
  // ".tw-" + 16 + "-" + 16 such digits + kTempSuffix. Another program's or
  // the user's ".tarnwicker-tmp" file of another form is no such name.
  static bool isDownloadTemporaryName(std::string_view name) noexcept;
};

}  // namespace tw::engine
