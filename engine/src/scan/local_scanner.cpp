/*
 * Lists the files below a local folder in one recursive walk, sorting names into admitted files,
 * excluded files, links and download leftovers as they are met. Both public functions go through
 * scanWith, which opens the root and hands its descriptor to a Walker. The Walker opens each
 * subfolder relative to its parent's descriptor, so renaming a parent during the scan does not
 * redirect it. Every level appends to the same LocalScanResult; a folder that cannot be listed
 * throws, and the partial result is lost.
 */
#include "engine/src/scan/local_scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/errors.h"
#include "engine/src/util/hash.h"
#include "engine/src/util/paths.h"

namespace tw::engine {
namespace {

// Rounds toward negative infinity, where C++ division truncates toward zero. floorDiv(-1500, 1000)
// has quotient -1 and remainder -500; the signs differ, so 1 is subtracted and the result is -2.
// Times before 1970 thus round in the same direction as later ones.
int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

class Walker {
 public:
  Walker(std::string rootText, const FilterEvaluator& evaluator, LocalScanResult& out, const LocalFileSink* onFile)
      : rootText_(std::move(rootText)), evaluator_(evaluator), out_(out), onFile_(onFile) {}

  // `fd` is an open directory; it is owned (and closed) by this call.
  void walk(int fd, const std::string& rel) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      fail(rel, err);
    }
    // closedir also closes the descriptor that fdopendir took over, on return and when fail throws
    // here or at a deeper level.
    struct Closer {
      DIR* d;
      ~Closer() { ::closedir(d); }
    } closer{dir};
    while (true) {
      // readdir answers null both at the end and on an error; only errno, cleared beforehand,
      // tells the two apart.
      errno = 0;
      dirent* e = ::readdir(dir);
      if (!e) {
        if (errno != 0) fail(rel, errno);
        return;
      }
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      std::string p = rel.empty() ? std::string(name) : rel + "/" + name;
      unsigned char type = e->d_type;
      struct stat st;
      bool haveStat = false;
      // Some file systems report no type, so the status decides, and is kept for the size and time
      // below. DT_FIFO covers all remaining kinds, which the S_ISREG test later excludes.
      if (type == DT_UNKNOWN) {
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          haveStat = true;
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
        } else {
          type = DT_REG;  // vanished: judged as a file with no status
        }
      }
      if (type == DT_LNK) {
        out_.links.push_back(std::move(p));
        continue;
      }
      if (type == DT_DIR) {
        if (IgnoreRules::underMetadataDir(p) || evaluator_.explicitlyExcludesDirectory(p)) continue;
        // O_NOFOLLOW: a folder swapped for a link since the listing is refused, not followed.
        int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
          // No longer a folder: a link now is recorded as one; anything
          // else is seen by the next run.
          if (errno == ELOOP || errno == ENOTDIR) {
            struct stat now {};
            if (::fstatat(::dirfd(dir), name, &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(now.st_mode))
              out_.links.push_back(std::move(p));
            continue;
          }
          fail(p, errno);
        }
        // The nested call now owns the child descriptor; this level's folder stays open meanwhile.
        walk(child, p);
        continue;
      }
      // Tested before the name check, so an ignored file with a backslash in its path is not
      // listed as untransferable.
      if (IgnoreRules::ignoresFile(p)) {
        if (type == DT_REG && IgnoreRules::isDownloadTemporaryName(name)) out_.downloadTemporaries.push_back(std::move(p));
        continue;
      }
      if (!isSafeRelPath(p)) {
        out_.untransferableNames.push_back(p);
        out_.excluded.push_back(std::move(p));
        continue;
      }
      if (!haveStat) haveStat = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      int64_t size = -1, mtimeUs = 0;
      if (haveStat) {
        // The entry may have been replaced since readdir, so its kind is judged again from the
        // status.
        if (S_ISLNK(st.st_mode)) {
          out_.links.push_back(std::move(p));
          continue;
        }
        if (S_ISDIR(st.st_mode)) continue;  // became a folder since the listing; the next run sees it
        if (!S_ISREG(st.st_mode)) {
          out_.excluded.push_back(std::move(p));
          continue;
        }
        size = static_cast<int64_t>(st.st_size);
        mtimeUs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
      }
      // The filter compares whole milliseconds, while the sink and the entries keep microseconds.
      if (!evaluator_.includesFile(p, floorDiv(mtimeUs, 1000), size))
        out_.excluded.push_back(std::move(p));
      else if (onFile_)
        (*onFile_)(p, size, mtimeUs);
      else
        out_.entries.push_back(LocalEntry{std::move(p), size, mtimeUs});
    }
  }

  [[noreturn]] void fail(const std::string& rel, int err) const {
    std::string path = rel.empty() ? rootText_ : rootText_ + "/" + rel;
    throw FileSystemError("Directory listing failed", path, err);
  }

 private:
  std::string rootText_;
  const FilterEvaluator& evaluator_;
  LocalScanResult& out_;
  const LocalFileSink* onFile_;
};

LocalScanResult scanWith(const std::string& localRoot, const FilterEvaluator& evaluator, const LocalFileSink* onFile) {
  std::filesystem::path root = pathFromUtf8(localRoot);
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(root, ec);
  if (ec) throw FileSystemError("Directory listing failed", localRoot, ec.value());
  absolute = absolute.lexically_normal();
  std::string rootText = pathToUtf8(absolute);
  while (rootText.size() > 1 && rootText.back() == '/') rootText.pop_back();

  LocalScanResult result;
  // The root itself may be a link the user chose; only links below it are passed over.
  int fd = ::open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileSystemError("Directory listing failed", rootText, errno);
  // walk takes over fd and closes it, also when it throws.
  Walker(rootText, evaluator, result, onFile).walk(fd, "");
  return result;
}

}  // namespace

LocalScanResult scanLocalFiltered(const std::string& localRoot, const FilterEvaluator& evaluator) {
  return scanWith(localRoot, evaluator, nullptr);
}

LocalScanResult scanLocalFiltered(const std::string& localRoot, const FilterEvaluator& evaluator,
                                  const LocalFileSink& onFile) {
  // The address is enough, as the walk ends before this call returns.
  return scanWith(localRoot, evaluator, &onFile);
}

}  // namespace tw::engine
