#include "engine/src/apply/hashing_file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/digest.h"
#include "core/errors.h"
#include "engine/src/util/hash.h"

namespace tw::engine {

class HashingReader : public ByteReader {
 public:
  HashingReader(HashingFileSource& source, uint64_t generation, int fd)
      : source_(source), generation_(generation), fd_(fd), digest_(Digest::Kind::md5) {}
  ~HashingReader() override { ::close(fd_); }

  std::size_t read(std::span<char> buffer) override {
    if (done_ || buffer.empty()) return 0;
    ssize_t n;
    do {
      n = ::read(fd_, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) fail("Cannot read file", errno);
    if (n == 0) {
      if (count_ != source_.length()) fail("File changed while it was read (shorter than its announced length)", 0);
      done_ = true;
      source_.finished(generation_, digest_.finishHex());
      return 0;
    }
    if (count_ + n > source_.length()) fail("File changed while it was read (longer than its announced length)", 0);
    digest_.update(buffer.data(), static_cast<std::size_t>(n));
    count_ += n;
    source_.reportProgress(count_);
    return static_cast<std::size_t>(n);
  }

 private:
  [[noreturn]] void fail(const char* what, int err) {
    done_ = true;
    throw FileSystemError(what, pathToUtf8(source_.file()), err);
  }

  HashingFileSource& source_;
  uint64_t generation_;
  int fd_;
  Digest digest_;
  int64_t count_ = 0;
  bool done_ = false;
};

HashingFileSource::HashingFileSource(std::filesystem::path file, std::string relPath, int64_t length,
                                     ProgressFn onProgress)
    : file_(std::move(file)), relPath_(std::move(relPath)), length_(length), onProgress_(std::move(onProgress)) {}

std::unique_ptr<HashingFileSource> HashingFileSource::forFile(std::filesystem::path file, std::string relPath,
                                                              ProgressFn onProgress) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) throw FileSystemError("Cannot read file status", pathToUtf8(file), errno);
  return std::make_unique<HashingFileSource>(std::move(file), std::move(relPath), static_cast<int64_t>(st.st_size),
                                             std::move(onProgress));
}

std::unique_ptr<ByteReader> HashingFileSource::openRead() {
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    md5_.reset();
    generation = ++generation_;
  }
  int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileSystemError("Cannot open file", pathToUtf8(file_), errno);
  return std::make_unique<HashingReader>(*this, generation, fd);
}

std::optional<std::string> HashingFileSource::md5() const {
  std::lock_guard lock(mutex_);
  return md5_;
}

void HashingFileSource::finished(uint64_t generation, std::string md5) {
  std::lock_guard lock(mutex_);
  // Only the stream started last may set the digest.
  if (generation == generation_) md5_ = std::move(md5);
}

void HashingFileSource::reportProgress(int64_t bytes) const {
  if (onProgress_) onProgress_(bytes);
}

}  // namespace tw::engine
