/*
 * Reaches files and folders below one root through open folder descriptors, so that no symbolic
 * link below the root is followed. LocalTree::parentOf walks a relative path one folder at a time
 * and hands back the last folder, held open, with the final name. The Folder methods then act on
 * single names relative to that descriptor, so a folder renamed or swapped for a link after the
 * walk can't redirect them. Failed system calls become FileSystemError; a link or a file in the
 * way becomes StateError.
 */
#include "engine/src/apply/local_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace tw::engine {
namespace {

// Deeper trees of empty folders are left for the user to look at.
constexpr int kMaxEmptyDepth = 64;

// With O_PATH and O_NOFOLLOW alone, opening a link would succeed and yield the link itself;
// O_DIRECTORY makes it fail instead. An O_PATH descriptor serves as a base for the *at calls but
// can't be listed.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void refuseLink(const std::string& rel) {
  throw StateError("Refusing to follow the symbolic link at " + rel);
}

EntryStatus statusOf(const struct stat& st) {
  EntryStatus::Kind kind = S_ISREG(st.st_mode)   ? EntryStatus::Kind::file
                           : S_ISDIR(st.st_mode) ? EntryStatus::Kind::folder
                           : S_ISLNK(st.st_mode) ? EntryStatus::Kind::link
                                                 : EntryStatus::Kind::other;
  // Microseconds since the epoch, the rest of the nanoseconds cut off: 5 s and 1,999 ns give
  // 5,000,001.
  int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
  return EntryStatus{kind, static_cast<int64_t>(st.st_size), mtime};
}

// Walks an open folder. `visit` gets each child's name and whether it is a
// folder; answering false ends the walk, which then answers false.
template <class Visit>
bool eachChild(int folderFd, const std::string& path, Visit&& visit) {
  // Opened anew through "." because the folder descriptors here are O_PATH, which readdir can't
  // use.
  int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileSystemError("Directory listing failed", path, errno);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    throw FileSystemError("Directory listing failed", path, err);
  }
  // Closes the stream, and the descriptor it took over, on every way out, including a throw from
  // `visit`.
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  while (true) {
    // readdir answers null both at the end and on failure; only errno, cleared beforehand, tells
    // the two apart.
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) throw FileSystemError("Directory listing failed", path, errno);
      return true;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool folder = e->d_type == DT_DIR;
    // Some file systems don't report the type in the listing. A link counts as no folder, and so
    // does an entry whose status can't be read.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (!visit(name, folder)) return false;
  }
}

// True when the folder `name` in `parentFd` holds nothing but folders that
// hold no files, down to the depth limit.
bool holdsNoFiles(int parentFd, const std::string& name, const std::string& path, int depth) {
  // The outermost folder has depth 0, so folders down to depth 64 are looked into; one at depth 65
  // makes the whole tree count as holding files.
  if (depth > kMaxEmptyDepth) return false;
  UniqueFd fd(::openat(parentFd, name.c_str(), kFolderFlags));
  if (fd.get() < 0) return false;  // no longer a folder: not for us to remove
  return eachChild(fd.get(), path, [&](const std::string& child, bool folder) {
    return folder && holdsNoFiles(fd.get(), child, path + "/" + child, depth + 1);
  });
}

// Removes the tree from the leaves up. Only AT_REMOVEDIR is used, so a file that arrives after the
// check is never deleted: the call throws, and the empty folders removed until then stay removed.
void removeEmptyTree(int parentFd, const std::string& name, const std::string& path, const std::string& forRel) {
  {
    UniqueFd fd(::openat(parentFd, name.c_str(), kFolderFlags));
    if (fd.get() < 0) throw FileSystemError("Cannot open directory", path, errno);
    // Names are gathered before anything is removed, so the listing isn't changed while it is
    // being read.
    std::vector<std::string> children;
    eachChild(fd.get(), path, [&](const std::string& child, bool) {
      children.push_back(child);
      return true;
    });
    for (const auto& child : children) removeEmptyTree(fd.get(), child, path + "/" + child, forRel);
  }
  if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0) return;
  // Something arrived in the meantime (or it is not a folder): left as it is.
  if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR)
    throw StateError("A folder that still holds files stands where the file must go: " + forRel);
  throw FileSystemError("Cannot delete directory", path, errno);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Gives up ownership before closing, so the destructor doesn't close the same number again, and
// lets the caller see a failed close.
int UniqueFd::close() {
  int rc = ::close(release());
  return rc;
}

// Describes a link itself, not its target; a missing name gives nullopt.
std::optional<EntryStatus> LocalTree::Folder::status(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return statusOf(st);
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  throw FileSystemError("Cannot read file status", pathOf(name), errno);
}

UniqueFd LocalTree::Folder::openRead(const std::string& name) const {
  UniqueFd file(::openat(fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() >= 0) return file;
  if (errno == ELOOP) refuseLink(relOf(name));
  throw FileSystemError("Cannot open file", pathOf(name), errno);
}

UniqueFd LocalTree::Folder::createFile(const std::string& name) const {
  // O_EXCL makes an existing name, even a dangling link, an error, so nothing already there is
  // opened or truncated.
  UniqueFd file(::openat(fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() >= 0) return file;
  const int error = errno;  // before the message's text is made
  throw FileSystemError("Cannot create file", pathOf(name), error);
}

// Compares with the names as stored. On a disk that folds case, status("A.txt") also succeeds for
// a file stored as "a.txt"; this answers false.
bool LocalTree::Folder::listsExactly(const std::string& name) const {
  UniqueFd copy(::openat(fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (copy.get() < 0) throw FileSystemError("Cannot open folder", display_, errno);
  DIR* dir = ::fdopendir(copy.get());
  if (!dir) throw FileSystemError("Cannot open folder", display_, errno);
  // The stream owns the descriptor from here on; released earlier, it would leak when fdopendir
  // fails.
  copy.release();
  bool found = false;
  while (const dirent* entry = ::readdir(dir))
    if (name == entry->d_name) {
      found = true;
      break;
    }
  ::closedir(dir);
  return found;
}

// An existing file at the new name is replaced in one step.
void LocalTree::Folder::rename(const std::string& name, const Folder& to, const std::string& toName) const {
  if (::renameat(fd(), name.c_str(), to.fd(), toName.c_str()) != 0)
    throw FileSystemError("Cannot rename file to '" + to.pathOf(toName) + "'", pathOf(name), errno);
}

bool LocalTree::Folder::removeFile(const std::string& name) const {
  if (::unlinkat(fd(), name.c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  throw FileSystemError("Cannot delete file", pathOf(name), errno);
}

// The whole tree is checked before the first removal, so a file found deep inside leaves every
// folder in place.
void LocalTree::Folder::removeFolderHoldingNoFiles(const std::string& name, const std::string& forRelPath) const {
  if (!holdsNoFiles(fd(), name, pathOf(name), 0))
    throw StateError("A folder that still holds files stands where the file must go: " + forRelPath);
  removeEmptyTree(fd(), name, pathOf(name), forRelPath);
}

std::string LocalTree::Folder::pathOf(const std::string& name) const {
  return display_.empty() || display_.back() == '/' ? display_ + name : display_ + "/" + name;
}

LocalTree::LocalTree(std::string root) : root_(std::move(root)) {
  // No O_NOFOLLOW here: the root itself may be a link. An empty root means the current directory.
  rootFd_ = UniqueFd(::open(root_.empty() ? "." : root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (rootFd_.get() < 0) throw FileSystemError("Cannot open directory", root_, errno);
}

// For "a/b/c.txt" this opens a, then b inside it, and returns b with the name "c.txt", which need
// not exist. Without `create`, a missing folder gives nullopt.
std::optional<LocalTree::Parent> LocalTree::parentOf(std::string_view relPath, bool create) const {
  std::vector<std::string> segments;
  for (std::size_t start = 0; start <= relPath.size();) {
    std::size_t end = relPath.find('/', start);
    if (end == std::string_view::npos) end = relPath.size();
    std::string_view segment = relPath.substr(start, end - start);
    // Empty segments are dropped, so "/a//b" is read as "a/b" and stays below the root.
    if (!segment.empty()) {
      if (segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos ||
          segment.find('\0') != std::string_view::npos)
        throw ArgumentError(std::string(relPath), "relPath", "Unsafe relative path");
      segments.emplace_back(segment);
    }
    start = end + 1;
  }
  if (segments.empty()) throw ArgumentError(std::string(relPath), "relPath", "Unsafe relative path");

  // A duplicate, since `current` is replaced at each step and finally moved into the result while
  // the root must stay open.
  UniqueFd current(::fcntl(rootFd_.get(), F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) throw FileSystemError("Cannot open directory", root_, errno);
  std::string rel;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    const std::string& segment = segments[i];
    const std::string next = rel.empty() ? segment : rel + "/" + segment;
    int fd = ::openat(current.get(), segment.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT && create) {
      // EEXIST is fine: another thread may have made the folder first. The open that follows
      // decides whether it really is one.
      if (::mkdirat(current.get(), segment.c_str(), 0777) != 0 && errno != EEXIST)
        throw FileSystemError("Cannot create directory", pathOf(next), errno);
      fd = ::openat(current.get(), segment.c_str(), kFolderFlags);
    }
    if (fd < 0) {
      int err = errno;
      if (err == ENOENT && !create) return std::nullopt;
      struct stat st {};
      // The open fails alike for a link and a plain file, so the entry's own status picks the
      // message.
      if ((err == ENOTDIR || err == ELOOP) &&
          ::fstatat(current.get(), segment.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) refuseLink(next);
        throw StateError("A file stands where a folder must be: " + next);
      }
      throw FileSystemError("Cannot open directory", pathOf(next), err);
    }
    current = UniqueFd(fd);
    rel = next;
  }
  return Parent{Folder(std::move(current), rel, pathOf(rel)), segments.back()};
}

std::string LocalTree::pathOf(std::string_view relPath) const {
  if (relPath.empty()) return root_;
  std::string out = root_;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(relPath);
  return out;
}

}  // namespace tw::engine
