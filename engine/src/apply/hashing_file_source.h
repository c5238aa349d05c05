#pragma once
// The upload source handed to a provider's upload: streams a local file and
// computes its MD5 on the way.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace tw::engine {

// A pull reader over one stream of bytes.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Fills up to buffer.size() bytes and answers how many; 0 at the end.
  // Throws FileSystemError on a read failure, and again on every later call.
  virtual std::size_t read(std::span<char> buffer) = 0;
};

class HashingFileSource {
 public:
  // Receives the cumulative number of bytes handed out by the current read.
  using ProgressFn = std::function<void(int64_t bytesSoFar)>;
  // Opens the file for reading and hands over the descriptor, or throws.
  // Lets a caller reach the file through link-refusing calls.
  using OpenFn = std::function<int()>;
  // Receives the MD5 of a stream that reached the announced length, before
  // its last bytes are handed out. May throw to fail the read.
  using WholeFn = std::function<void(const std::string& md5)>;

  // `length` is the size the file had when the upload was planned; a read
  // that finds more or fewer bytes fails rather than send a body of another
  // length than announced.
  // `file` names the file in messages; `open`, when given, opens it.
  // `onWhole`, when given, hears of each stream that reaches the end.
  HashingFileSource(std::filesystem::path file, std::string relPath, int64_t length, ProgressFn onProgress = {},
                    OpenFn open = {}, WholeFn onWhole = {});

  // Takes the length from the file's status now. Throws FileSystemError.
  static std::unique_ptr<HashingFileSource> forFile(std::filesystem::path file, std::string relPath,
                                                    ProgressFn onProgress = {});

  const std::filesystem::path& file() const { return file_; }
  const std::string& relPath() const { return relPath_; }
  int64_t length() const { return length_; }

  // A new stream of the file from its first byte. Every call starts over:
  // md5() is cleared and set again only when this stream has handed out
  // exactly `length` bytes and found the file ending there. Opening failures
  // throw FileSystemError. The reader must not outlive this source.
  std::unique_ptr<ByteReader> openRead();

  // Lowercase hex MD5 of the last read that completed, or none.
  std::optional<std::string> md5() const;

 private:
  friend class HashingReader;
  void finished(uint64_t generation, std::string md5);
  void reportProgress(int64_t bytes) const;

  std::filesystem::path file_;
  std::string relPath_;
  int64_t length_;
  ProgressFn onProgress_;
  OpenFn open_;
  WholeFn onWhole_;
  mutable std::mutex mutex_;
  uint64_t generation_ = 0;
  std::optional<std::string> md5_;
};

}  // namespace tw::engine
