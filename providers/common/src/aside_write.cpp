#include "providers/common/aside_write.h"

#include <unistd.h>

#include <charconv>
#include <random>

#include "core/digest.h"
#include "core/errors.h"
#include "engine/src/diff/conflict_name.h"
#include "providers/common/this_process.h"

namespace tw::providers {

namespace {

constexpr std::size_t kNameMax = 255;
// A token taken by chance (or a conflict name taken) is tried again this
// often before the step gives up.
constexpr int kAttempts = 8;
constexpr int kConflictAttempts = 100;

struct Split {
  std::string folder;  // "" or ending in "/"
  std::string name;
};

Split splitName(std::string_view relPath) {
  const auto slash = relPath.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(relPath)};
  return {std::string(relPath.substr(0, slash + 1)), std::string(relPath.substr(slash + 1))};
}

// The first `bytes` bytes of a UTF-8 text, never ending inside a character.
std::string cutBytes(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

constexpr std::size_t kMarkDigits = 12;
constexpr std::size_t kMachineDigits = 12;

bool isHex(std::string_view s, std::size_t digits) {
  if (s.size() != digits) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool isHexToken(std::string_view s) {
  return isHex(s, 16);
}

char kindLetter(AsideKind kind) {
  return kind == AsideKind::removal ? 'd' : 'r';
}

// The aside names that writes of this process hold at this moment: never
// settled, however old their second looks (a clock estimate gone wrong).
LiveNames& liveAsides() {
  static LiveNames live;
  return live;
}

bool isLive(const std::string& aside) {
  return liveAsides().live(aside);
}

std::mutex hookMutex;
AsideStepHook stepHook;

// Ends the step here where a test asks for it.
void reached(AsideStep step, const std::string& relPath) {
  AsideStepHook hook;
  {
    std::lock_guard lock(hookMutex);
    hook = stepHook;
  }
  if (hook && hook(step, relPath)) throw StateError("the write of " + relPath + " was cut short for a test");
}

// Holds one write's aside name as live for the write's duration.
class LiveAside {
 public:
  LiveAside() = default;
  LiveAside(const LiveAside&) = delete;
  LiveAside& operator=(const LiveAside&) = delete;
  ~LiveAside() { release(); }
  void hold(const std::string& aside) {
    release();
    liveAsides().hold(aside);
    name_ = aside;
  }

 private:
  void release() {
    if (name_.empty()) return;
    liveAsides().drop(name_);
    name_.clear();
  }
  std::string name_;
};

std::string conflictDate(const AsideContext& context) {
  return context.dateStamp.empty() ? std::string("unknown date") : context.dateStamp;
}

// Puts the aside copy back at relPath, or, with that name taken, under the
// first free conflict name. Answers the name it got; none when it was gone.
std::optional<std::string> putBack(AsideOps& ops, const std::string& aside, const std::string& relPath,
                                   const AsideContext& context) {
  switch (ops.renameNoReplace(aside, relPath)) {
    case RenameResult::done:
      return relPath;
    case RenameResult::sourceMissing:
      return std::nullopt;
    case RenameResult::targetTaken:
      break;
  }
  const std::string date = conflictDate(context);
  for (int attempt = 0; attempt < kConflictAttempts; ++attempt) {
    const std::string name = engine::conflictName(relPath, context.deviceName, date, attempt);
    switch (ops.renameNoReplace(aside, name)) {
      case RenameResult::done:
        if (context.conflicts) context.conflicts->note({relPath, name});
        return name;
      case RenameResult::sourceMissing:
        return std::nullopt;
      case RenameResult::targetTaken:
        break;
    }
  }
  // Every name taken: the copy stays aside, where no sweep removes it.
  throw StateError("no free conflict name for the server's version of " + relPath);
}

// After a failure that may have come after the step's own change: the
// copy goes back where its path is free, else stays for a later run. A
// failure here leaves it aside too; the caller's error is the one to tell.
void putBackQuietly(AsideOps& ops, const std::string& aside, const std::string& relPath,
                    const AsideContext& context) noexcept {
  try {
    putBack(ops, aside, relPath, context);
  } catch (...) {
  }
}

// Moves the file at relPath aside, named for the write's kind and the
// listed version. Answers its aside name, or none when no file is there.
std::optional<std::string> moveAside(AsideOps& ops, const std::string& relPath, AsideKind kind,
                                     const engine::WriteBase& base, const AsideContext& context, LiveAside& live) {
  const std::string mark = versionMark(base.entry);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string aside =
        asideName(relPath, randomToken(), context.serverNowSeconds, kind, mark, thisAsideOwner());
    live.hold(aside);
    RenameResult moved;
    try {
      moved = ops.renameNoReplace(relPath, aside);
    } catch (...) {
      // The move may have gone through with its answer lost: undone where
      // the name is still free (nothing moved: "no source", no harm).
      try {
        ops.renameNoReplace(aside, relPath);
      } catch (...) {
      }
      throw;
    }
    switch (moved) {
      case RenameResult::done:
        return aside;
      case RenameResult::sourceMissing:
        return std::nullopt;
      case RenameResult::targetTaken:
        break;  // a token taken: another one
    }
  }
  throw StateError("no free private name beside " + relPath);
}

// True when the aside copy is the listed version; otherwise it has been put
// back (or kept as a conflict copy) already.
bool holdsListedVersion(AsideOps& ops, const std::string& aside, const std::string& relPath,
                        const engine::WriteBase& base, const AsideContext& context) {
  std::optional<engine::RemoteEntry> now;
  try {
    now = ops.stat(aside);
  } catch (...) {
    putBackQuietly(ops, aside, relPath, context);
    throw;
  }
  if (now) now->relPath = relPath;
  if (now && base.isListedVersion(*now)) return true;
  putBack(ops, aside, relPath, context);
  return false;
}

void removeQuietly(AsideOps& ops, const std::string& relPath) {
  // The write itself is done; a copy that could not be removed stays aside
  // and a later run keeps it as a conflict copy, which loses nothing.
  try {
    ops.remove(relPath);
  } catch (...) {
  }
}

// Whether a placing rename whose answer was lost went through: the
// temporary file gone and a file at relPath. None when that cannot be told.
std::optional<bool> placedAfterAll(AsideOps& ops, const std::string& tempRel, const std::string& relPath) {
  try {
    if (ops.stat(tempRel)) return false;
    return ops.stat(relPath).has_value();
  } catch (...) {
    return std::nullopt;
  }
}

void placeNew(AsideOps& ops, const std::string& tempRel, const std::string& relPath) {
  switch (ops.renameNoReplace(tempRel, relPath)) {
    case RenameResult::done:
      return;
    case RenameResult::targetTaken:
      throw RemoteChangedError();
    case RenameResult::sourceMissing:
      throw UploadTempRemovedError();
  }
}

}  // namespace

std::string randomToken() {
  static thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }()};
  static constexpr char kHex[] = "0123456789abcdef";
  uint64_t bits = generator();
  std::string token(16, '0');
  for (auto& c : token) {
    c = kHex[bits & 0xF];
    bits >>= 4;
  }
  return token;
}

AsideOwner thisAsideOwner() {
  static const std::string machine = thisMachineKey().substr(0, kMachineDigits);
  return {machine, static_cast<int64_t>(::getpid())};
}

std::string asideName(std::string_view relPath, std::string_view token, int64_t serverSeconds, AsideKind kind,
                      std::string_view mark, const std::optional<AsideOwner>& owner) {
  const auto [folder, name] = splitName(relPath);
  std::string tail = "." + std::string(token) + "." + std::to_string(serverSeconds);
  if (kind != AsideKind::unknown) {
    if (!isHex(mark, kMarkDigits)) throw ArgumentError("an aside name's mark is 12 hex digits");
    tail += "." + std::string(1, kindLetter(kind)) + std::string(mark);
    if (owner) {
      if (!isHex(owner->machine, kMachineDigits) || owner->process <= 0)
        throw ArgumentError("an aside name's owner is 12 hex digits and a process id");
      tail += "." + owner->machine + "p" + std::to_string(owner->process);
    }
  }
  tail += kAsideSuffix;
  const std::size_t room = kNameMax - tail.size();
  return folder + cutBytes(name, room) + tail;
}

std::optional<AsideOrigin> asideOrigin(std::string_view asideRelPath) {
  const auto [folder, full] = splitName(asideRelPath);
  std::string_view name = full;
  if (!name.ends_with(kAsideSuffix)) return std::nullopt;
  name.remove_suffix(kAsideSuffix.size());
  AsideOrigin origin;
  // The owner, in names that carry one (after a kind and mark only).
  if (const auto ownerDot = name.rfind('.'); ownerDot != std::string_view::npos) {
    const std::string_view field = name.substr(ownerDot + 1);
    if (field.size() > kMachineDigits + 1 && isHex(field.substr(0, kMachineDigits), kMachineDigits) &&
        field[kMachineDigits] == 'p') {
      int64_t process = 0;
      const auto [end, ec] = std::from_chars(field.data() + kMachineDigits + 1, field.data() + field.size(), process);
      if (ec == std::errc() && end == field.data() + field.size() && process > 0) {
        origin.owner = AsideOwner{std::string(field.substr(0, kMachineDigits)), process};
        name = name.substr(0, ownerDot);
      }
    }
  }
  // The newer form's kind and mark; a name without them is of the older
  // form, whose seconds are digits only.
  if (const auto markDot = name.rfind('.'); markDot != std::string_view::npos) {
    const std::string_view field = name.substr(markDot + 1);
    if (field.size() == kMarkDigits + 1 && (field[0] == 'r' || field[0] == 'd') &&
        isHex(field.substr(1), kMarkDigits)) {
      origin.kind = field[0] == 'd' ? AsideKind::removal : AsideKind::replacement;
      origin.mark = std::string(field.substr(1));
      name = name.substr(0, markDot);
    }
  }
  if (origin.owner && origin.kind == AsideKind::unknown) return std::nullopt;
  const auto secondsDot = name.rfind('.');
  if (secondsDot == std::string_view::npos || secondsDot == 0) return std::nullopt;
  const std::string_view seconds = name.substr(secondsDot + 1);
  const auto tokenDot = name.rfind('.', secondsDot - 1);
  if (tokenDot == std::string_view::npos || tokenDot == 0) return std::nullopt;
  const std::string_view original = name.substr(0, tokenDot);
  if (original == "." || original == "..") return std::nullopt;
  if (!isHexToken(name.substr(tokenDot + 1, secondsDot - tokenDot - 1))) return std::nullopt;
  const auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), origin.serverSeconds);
  if (ec != std::errc() || end != seconds.data() + seconds.size() || seconds.empty()) return std::nullopt;
  origin.relPath = folder + std::string(original);
  return origin;
}

bool isAsideName(std::string_view relPath) {
  return asideOrigin(relPath).has_value();
}

std::string versionMark(const engine::RemoteEntry& version) {
  const std::string named = !version.ref.empty()
                                ? "ref " + version.ref
                                : "size " + std::to_string(version.size) + " ms " +
                                      (version.modifiedMs ? std::to_string(*version.modifiedMs) : std::string("-"));
  return md5Hex(named).substr(0, kMarkDigits);
}

std::optional<engine::RemoteEntry> unsettledEntryFor(std::string_view asideRelPath) {
  const auto origin = asideOrigin(asideRelPath);
  if (!origin) return std::nullopt;
  engine::RemoteEntry entry;
  entry.relPath = origin->relPath;
  entry.unsettled = true;
  return entry;
}

void AsideConflicts::setDeviceName(std::string name) {
  std::lock_guard lock(mutex_);
  deviceName_ = std::move(name);
}

std::string AsideConflicts::deviceName() const {
  std::lock_guard lock(mutex_);
  return deviceName_;
}

void AsideConflicts::note(engine::ProviderConflictCopy copy) {
  std::lock_guard lock(mutex_);
  copies_.push_back(std::move(copy));
}

std::vector<engine::ProviderConflictCopy> AsideConflicts::copies() const {
  std::lock_guard lock(mutex_);
  return copies_;
}

void setAsideStepHook(AsideStepHook hook) {
  std::lock_guard lock(hookMutex);
  stepHook = std::move(hook);
}

void replaceListed(AsideOps& ops, const std::string& tempRel, const std::string& relPath, const engine::WriteBase& base,
                   const AsideContext& context) {
  if (base.kind == engine::WriteBase::Kind::anything)
    throw ArgumentError("the aside step replaces only a listed version or nothing");
  if (base.kind == engine::WriteBase::Kind::nothing) return placeNew(ops, tempRel, relPath);
  LiveAside live;
  const auto aside = moveAside(ops, relPath, AsideKind::replacement, base, context, live);
  if (!aside) throw RemoteChangedError();  // gone since the listing: another device removed it
  reached(AsideStep::moved, relPath);
  if (!holdsListedVersion(ops, *aside, relPath, base, context)) throw RemoteChangedError();
  reached(AsideStep::checked, relPath);
  RenameResult placed;
  try {
    placed = ops.renameNoReplace(tempRel, relPath);
  } catch (...) {
    // Its answer lost, the placing may have gone through: then the write is
    // done. Where that cannot be told, the copy stays aside; a later run
    // removes it if the path holds a file, else puts it back.
    const auto done = placedAfterAll(ops, tempRel, relPath);
    if (done && *done) return removeQuietly(ops, *aside);
    if (done) putBackQuietly(ops, *aside, relPath, context);
    throw;
  }
  if (placed == RenameResult::done) {
    reached(AsideStep::placed, relPath);
    return removeQuietly(ops, *aside);
  }
  // Another device's file or folder came under the name while it was free
  // (a write of a device that listed none there, or one that took the
  // listed file for removed as it found it aside): that stands there now.
  // The copy aside is the very version this write replaces, which the
  // device made its own edit of; kept beside as a conflict copy it would
  // be one that no concurrent edit made. So it goes, as a cut replacement's
  // does when it is settled; this write's version stays with its device,
  // whose next run sets it against what stands there.
  if (placed == RenameResult::targetTaken) {
    removeQuietly(ops, *aside);
    throw RemoteChangedError();
  }
  // The temporary file went: the listed version goes back.
  putBack(ops, *aside, relPath, context);
  throw UploadTempRemovedError();
}

void removeListed(AsideOps& ops, const std::string& relPath, const engine::WriteBase& base,
                  const AsideContext& context) {
  if (base.kind == engine::WriteBase::Kind::anything)
    throw ArgumentError("the aside step removes only a listed version");
  if (base.kind == engine::WriteBase::Kind::nothing) {
    if (ops.stat(relPath)) throw RemoteChangedError();
    return;
  }
  LiveAside live;
  const auto aside = moveAside(ops, relPath, AsideKind::removal, base, context, live);
  if (!aside) return;  // gone already
  reached(AsideStep::moved, relPath);
  if (!holdsListedVersion(ops, *aside, relPath, base, context)) throw RemoteChangedError();
  reached(AsideStep::checked, relPath);
  try {
    ops.remove(*aside);
  } catch (...) {
    // Removed with its answer lost, nothing is left to put back.
    putBackQuietly(ops, *aside, relPath, context);
    throw;
  }
}

Settled settleAside(AsideOps& ops, const std::string& asideRelPath, const AsideContext& context) {
  const auto origin = asideOrigin(asideRelPath);
  if (!origin || isLive(asideRelPath)) return Settled::none;
  if (origin->kind != AsideKind::unknown) {
    auto now = ops.stat(asideRelPath);
    if (!now) return Settled::none;
    now->relPath = origin->relPath;
    // Still the version its write meant: that write's intent stands.
    if (versionMark(*now) == origin->mark) {
      if (origin->kind == AsideKind::removal) {
        ops.remove(asideRelPath);
        return Settled::removed;
      }
      // A replacement cut before it placed the new version leaves the path
      // free: the old one goes back, and the writing device, whose file is
      // still changed against its row, sends it again. Cut after, the old
      // one was replaced.
      switch (ops.renameNoReplace(asideRelPath, origin->relPath)) {
        case RenameResult::done:
          return Settled::putBack;
        case RenameResult::sourceMissing:
          return Settled::none;
        case RenameResult::targetTaken:
          ops.remove(asideRelPath);
          return Settled::removed;
      }
    }
  }
  // Another version than its write checked for (or a name that tells
  // nothing): it is kept, under its path or beside it.
  const auto name = putBack(ops, asideRelPath, origin->relPath, context);
  if (!name) return Settled::none;
  return *name == origin->relPath ? Settled::putBack : Settled::conflictCopy;
}

bool leftByEndedWrite(const std::string& asideRelPath) {
  const auto origin = asideOrigin(asideRelPath);
  if (!origin || !origin->owner) return false;
  const AsideOwner self = thisAsideOwner();
  if (origin->owner->machine != self.machine) return false;
  return origin->owner->process == self.process ? !isLive(asideRelPath) : processGone(origin->owner->process);
}

void settleStaleAsides(AsideOps& ops, const std::vector<std::string>& asides, int64_t serverNowSeconds,
                       const AsideContext& context) {
  for (const auto& aside : asides) {
    const auto origin = asideOrigin(aside);
    if (!origin) continue;
    if (serverNowSeconds - origin->serverSeconds < kAsideStaleSeconds && !leftByEndedWrite(aside)) continue;
    try {
      settleAside(ops, aside, context);
    } catch (...) {
      // Stays aside, its path shown as unsettled, for a later run.
    }
  }
}

}  // namespace tw::providers
