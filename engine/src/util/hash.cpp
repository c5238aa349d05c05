/*
 * Converts between UTF-8 text and paths, hashes file content in chunks, and builds local paths
 * from relative ones. Failures to open or read carry the path as UTF-8 together with errno.
 */
#include "engine/src/util/hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/digest.h"
#include "core/errors.h"

namespace tw::engine {

std::filesystem::path pathFromUtf8(std::string_view utf8) {
  // A char8_t string tells std::filesystem::path that the bytes are UTF-8.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
  auto u8 = path.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

std::string md5OfFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileSystemError("Cannot open file", pathToUtf8(file), errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The closer releases the descriptor after hashing, also when a read throws.
  return md5OfOpenFile(fd, file);
}

std::string md5OfOpenFile(int fd, const std::filesystem::path& file) {
  Digest digest(Digest::Kind::md5);
  constexpr std::size_t kChunk = 1 << 20;
  // Not zero-filled: the differ hashes many small files one after another.
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  while (true) {
    ssize_t n = ::read(fd, buffer.get(), kChunk);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      throw FileSystemError("Cannot read file", pathToUtf8(file), errno);
    }
    if (n == 0) break;
    // A read may return less than a full chunk; only the n bytes received are hashed, as the rest
    // of the buffer is uninitialised or old.
    digest.update(buffer.get(), static_cast<std::size_t>(n));
  }
  return digest.finishHex();
}

std::filesystem::path localPathFor(std::string_view root, std::string_view relPath) {
  std::string joined(root);
  // An empty root gets no separator, which would turn a relative result into an absolute one.
  bool needSeparator = !joined.empty() && joined.back() != '/';
  std::size_t start = 0;
  // With root "/data" and "a//b" the segments are "a", "" and "b", giving "/data/a/b". An empty
  // relPath yields one empty segment and so the root itself.
  while (start <= relPath.size()) {
    std::size_t end = relPath.find('/', start);
    if (end == std::string_view::npos) end = relPath.size();
    std::string_view segment = relPath.substr(start, end - start);
    if (!segment.empty()) {
      if (segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos ||
          segment.find('\0') != std::string_view::npos)
        throw ArgumentError(std::string(relPath), "relPath", "Unsafe relative path");
      if (needSeparator) joined.push_back('/');
      joined.append(segment);
      needSeparator = true;
    }
    start = end + 1;
  }
  return pathFromUtf8(joined);
}

}  // namespace tw::engine
