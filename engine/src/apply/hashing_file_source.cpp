#include "engine/src/apply/hashing_file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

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
    if (error_) std::rethrow_exception(error_);
    if (done_ || buffer.empty()) return 0;
    int64_t remaining = source_.length() - count_;
    if (remaining <= 0) {
      finishAtEnd();
      return 0;
    }
    // Never read past the announced length: the end is checked separately,
    // so the digest is ready as soon as the last announced byte is handed
    // out, even to a reader that then stops (as a transport that sent the
    // announced length does).
    std::size_t want = static_cast<std::size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(buffer.size())));
    ssize_t n;
    do {
      n = ::read(fd_, buffer.data(), want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) fail("Cannot read file", errno);
    if (n == 0) fail("File changed while it was read (shorter than its announced length)", 0);
    digest_.update(buffer.data(), static_cast<std::size_t>(n));
    count_ += n;
    if (count_ == source_.length()) finishAtEnd();
    source_.reportProgress(count_);
    return static_cast<std::size_t>(n);
  }

  // At the announced length: the file must end here.
  void finishAtEnd() {
    if (count_ != source_.length()) fail("File size differs from its announced length", 0);
    char probe;
    ssize_t n;
    do {
      n = ::read(fd_, &probe, 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) fail("Cannot read file", errno);
    if (n > 0) fail("File changed while it was read (longer than its announced length)", 0);
    done_ = true;
    try {
      source_.finished(generation_, digest_.finishHex());
    } catch (...) {
      // A read after it fails too, rather than look like a clean end.
      error_ = std::current_exception();
      throw;
    }
  }

 private:
  [[noreturn]] void fail(const char* what, int err) {
    // Later reads fail the same way instead of looking like a clean end.
    error_ = std::make_exception_ptr(FileSystemError(what, pathToUtf8(source_.file()), err));
    std::rethrow_exception(error_);
  }

  HashingFileSource& source_;
  uint64_t generation_;
  int fd_;
  Digest digest_;
  int64_t count_ = 0;
  bool done_ = false;
  std::exception_ptr error_;
};

HashingFileSource::HashingFileSource(std::filesystem::path file, std::string relPath, int64_t length,
                                     ProgressFn onProgress, OpenFn open, WholeFn onWhole)
    : file_(std::move(file)),
      relPath_(std::move(relPath)),
      length_(length),
      onProgress_(std::move(onProgress)),
      open_(std::move(open)),
      onWhole_(std::move(onWhole)) {}

std::unique_ptr<HashingFileSource> HashingFileSource::forFile(std::filesystem::path file, std::string relPath,
                                                              ProgressFn onProgress) {
  struct stat st {};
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
  int fd = open_ ? open_() : ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileSystemError("Cannot open file", pathToUtf8(file_), errno);
  auto reader = std::make_unique<HashingReader>(*this, generation, fd);
  // An empty body may never be read at all; its digest is known now.
  if (length_ == 0) reader->finishAtEnd();
  return reader;
}

std::optional<std::string> HashingFileSource::md5() const {
  std::lock_guard lock(mutex_);
  return md5_;
}

void HashingFileSource::finished(uint64_t generation, std::string md5) {
  {
    std::lock_guard lock(mutex_);
    // Only the stream started last may set the digest.
    if (generation != generation_) return;
    md5_ = md5;
  }
  if (onWhole_) onWhole_(md5);
}

void HashingFileSource::reportProgress(int64_t bytes) const {
  if (onProgress_) onProgress_(bytes);
}

}  // namespace tw::engine
