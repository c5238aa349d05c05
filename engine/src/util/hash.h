#pragma once
// Local file helpers shared by the executor, the differs and the application.

#include <filesystem>
#include <string>
#include <string_view>

namespace tw::engine {

// The MD5 of a local file's whole content as 32 lowercase hex digits.
// Throws FileSystemError when the file cannot be opened or read.
std::string md5OfFile(const std::filesystem::path& file);
// The same for a file already open for reading, from its current offset to
// its end; `file` names it in messages. The descriptor stays open.
std::string md5OfOpenFile(int fd, const std::filesystem::path& file);

// The local path of relPath below root: relPath is cut at every "/", empty
// segments are dropped and the rest joined to the root by string, with no
// separator added after a root that already ends in one. The root is used
// unchanged. A "." or ".." segment, a NUL or a backslash (a separator on
// some platforms) would leave the root, so it is refused with ArgumentError.
std::filesystem::path localPathFor(std::string_view root, std::string_view relPath);

// A path built from UTF-8 text, never through the narrow locale encoding.
std::filesystem::path pathFromUtf8(std::string_view utf8);
// The UTF-8 text of a path.
std::string pathToUtf8(const std::filesystem::path& path);

}  // namespace tw::engine
