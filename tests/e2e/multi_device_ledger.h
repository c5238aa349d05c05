#pragma once
// What the multi-device runs wrote, so a tree can be judged afterwards. Every
// content a device writes is unique: it carries a tag ("<s7.r3.laptop.12>")
// at the start of each 4 KiB block, and filler drawn from the tag. A file is
// sound when it holds exactly one written content; anything else is a mix or
// a cut, and the tags found inside it say whose pieces it holds. A content
// may disappear only where a device replaced or deleted it while its own
// copy held exactly that content.
//
// Threading: one thread at a time (the test's main thread).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tw::e2e {

// A content of `size` bytes (at least its first tag) carrying `tag`.
std::string taggedContent(const std::string& tag, std::size_t size);
// The length of the first block's tag, the least size a content can have.
std::size_t tagLength(const std::string& tag);
// The tags found in `content` with the offsets they start at, in order,
// runs of one tag shortened to its first offset: what a mix is made of.
std::vector<std::pair<std::size_t, std::string>> tagPieces(const std::string& content);

class Ledger {
 public:
  struct Written {
    std::string tag, device, path, how;
    int round = 0;
    std::size_t size = 0;
  };

  // Records a content written on `device` under `path`.
  void wrote(const std::string& tag, const std::string& content, const std::string& device, const std::string& path,
             int round, const std::string& how);
  // `content` was on `device`'s disk when the device itself replaced or
  // deleted it: it may disappear. Contents that are no written one (a mix
  // found on a disk) are ignored here; the tree checks report them.
  void letGo(const std::string& content, const std::string& device, int round, const std::string& how);

  // The written content `content` is, if any.
  std::optional<std::string> tagOf(const std::string& content) const;
  const Written* find(const std::string& tag) const;
  // Written contents that nobody let go of.
  std::vector<const Written*> mustSurvive() const;
  // Why `tag` was let go, or "" when it was not.
  std::string letGoReason(const std::string& tag) const;
  std::size_t writtenCount() const { return written_.size(); }
  // After a settled round: every content let go of that is in none of
  // `present` (the tags of every tree) is gone from then on.
  void markGone(const std::set<std::string>& present, int round);
  // The round after which `tag` was gone, if it is.
  std::optional<int> gone(const std::string& tag) const;

 private:
  std::map<std::string, Written> written_;
  std::map<std::string, std::string> tagByDigest_;
  std::map<std::string, std::string> letGo_;  // tag -> why
  std::map<std::string, int> gone_;           // tag -> round
};

// "<tag> (12 B)" or, for an unknown content, its size and its pieces.
std::string describeContent(const Ledger& ledger, const std::string& content);

}  // namespace tw::e2e
