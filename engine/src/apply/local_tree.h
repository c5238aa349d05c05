#pragma once
// The pairing's local folder as the executor changes it: every file is
// reached from the root one folder at a time, and no symbolic link is ever
// followed below the root, so a link put in place of a folder (before or
// during a run) cannot send a write, a read or a removal outside the root.
//
// Threading: one LocalTree may be used from several transfer threads at once;
// each call works on file descriptors of its own.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tw::engine {

// An owned file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now and answers close's result; errno holds the reason on failure.
  int close();

 private:
  int fd_ = -1;
};

// The status of one entry, not following a link there.
struct EntryStatus {
  enum class Kind { file, folder, link, other };
  Kind kind;
  int64_t size;
  int64_t mtimeMicros;
};

class LocalTree {
 public:
  // One folder of the tree, held open: its entries are reached through it,
  // whatever is put in place of a folder above it later.
  class Folder {
   public:
    Folder(UniqueFd fd, std::string rel, std::string display)
        : fd_(std::move(fd)), rel_(std::move(rel)), display_(std::move(display)) {}

    // Relative path of the folder ("" for the root) and its local path text.
    const std::string& rel() const { return rel_; }
    int fd() const { return fd_.get(); }

    // none when nothing stands at `name`.
    std::optional<EntryStatus> status(const std::string& name) const;
    // Opens the file `name` for reading; a link there is refused.
    UniqueFd openRead(const std::string& name) const;
    // Creates the file `name` for writing; anything already standing there
    // (a file, a link, or on a disk that folds case a name that differs
    // only in case) fails with FileSystemError and errno EEXIST.
    UniqueFd createFile(const std::string& name) const;
    // Whether the folder lists an entry of exactly this name. On a disk that
    // folds case, status() also answers for a name that differs only in case.
    bool listsExactly(const std::string& name) const;
    // Moves `name` to `toName` in `to`, replacing a file there.
    void rename(const std::string& name, const Folder& to, const std::string& toName) const;
    // Removes the file (or link) `name`; false when nothing stood there.
    bool removeFile(const std::string& name) const;
    // Removes the folder `name` when it holds nothing but folders that hold
    // no files; throws StateError when it holds files (or links, or more
    // levels than are worth walking).
    void removeFolderHoldingNoFiles(const std::string& name, const std::string& forRelPath) const;

    // The local path text of an entry, for messages.
    std::string pathOf(const std::string& name) const;
    std::string relOf(const std::string& name) const { return rel_.empty() ? name : rel_ + "/" + name; }

   private:
    UniqueFd fd_;
    std::string rel_;
    std::string display_;
  };

  // Opens the root folder. The root itself may be a link the user chose;
  // only links below it are refused. Throws FileSystemError.
  explicit LocalTree(std::string root);

  // The folder that holds the last segment of `relPath`, and that segment.
  // With `create`, missing folders on the way are made. Without it, answers
  // none when a folder on the way is missing. Throws StateError when a link
  // or a file stands where a folder must be.
  struct Parent {
    Folder folder;
    std::string name;
  };
  std::optional<Parent> parentOf(std::string_view relPath, bool create = false) const;

  // The local path text of `relPath`, for messages.
  std::string pathOf(std::string_view relPath) const;

 private:
  std::string root_;
  UniqueFd rootFd_;
};

}  // namespace tw::engine
