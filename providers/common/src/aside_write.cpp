#include "providers/common/aside_write.h"

#include <charconv>
#include <random>

#include "core/errors.h"
#include "engine/src/diff/conflict_name.h"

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

bool isHexToken(std::string_view s) {
  if (s.size() != 16) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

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

// Moves the file at relPath aside. Answers its aside name, or none when no
// file is there.
std::optional<std::string> moveAside(AsideOps& ops, const std::string& relPath, const AsideContext& context) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string aside = asideName(relPath, randomToken(), context.serverNowSeconds);
    switch (ops.renameNoReplace(relPath, aside)) {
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
  auto now = ops.stat(aside);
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

std::string asideName(std::string_view relPath, std::string_view token, int64_t serverSeconds) {
  const auto [folder, name] = splitName(relPath);
  const std::string tail = "." + std::string(token) + "." + std::to_string(serverSeconds) + std::string(kAsideSuffix);
  const std::size_t room = kNameMax - tail.size();
  return folder + cutBytes(name, room) + tail;
}

std::optional<AsideOrigin> asideOrigin(std::string_view asideRelPath) {
  const auto [folder, full] = splitName(asideRelPath);
  std::string_view name = full;
  if (!name.ends_with(kAsideSuffix)) return std::nullopt;
  name.remove_suffix(kAsideSuffix.size());
  const auto secondsDot = name.rfind('.');
  if (secondsDot == std::string_view::npos || secondsDot == 0) return std::nullopt;
  const std::string_view seconds = name.substr(secondsDot + 1);
  const auto tokenDot = name.rfind('.', secondsDot - 1);
  if (tokenDot == std::string_view::npos || tokenDot == 0) return std::nullopt;
  const std::string_view original = name.substr(0, tokenDot);
  if (original == "." || original == "..") return std::nullopt;
  if (!isHexToken(name.substr(tokenDot + 1, secondsDot - tokenDot - 1))) return std::nullopt;
  AsideOrigin origin;
  const auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), origin.serverSeconds);
  if (ec != std::errc() || end != seconds.data() + seconds.size() || seconds.empty()) return std::nullopt;
  origin.relPath = folder + std::string(original);
  return origin;
}

bool isAsideName(std::string_view relPath) {
  return asideOrigin(relPath).has_value();
}

void replaceListed(AsideOps& ops, const std::string& tempRel, const std::string& relPath, const engine::WriteBase& base,
                   const AsideContext& context) {
  if (base.kind == engine::WriteBase::Kind::anything)
    throw ArgumentError("the aside step replaces only a listed version or nothing");
  if (base.kind == engine::WriteBase::Kind::nothing) return placeNew(ops, tempRel, relPath);
  const auto aside = moveAside(ops, relPath, context);
  if (!aside) throw RemoteChangedError();  // gone since the listing: another device removed it
  if (!holdsListedVersion(ops, *aside, relPath, base, context)) throw RemoteChangedError();
  RenameResult placed;
  try {
    placed = ops.renameNoReplace(tempRel, relPath);
  } catch (...) {
    putBack(ops, *aside, relPath, context);
    throw;
  }
  if (placed == RenameResult::done) return removeQuietly(ops, *aside);
  // A file came under the name while it was free, or the temporary file
  // went: the listed version goes back (or beside, as a conflict copy).
  putBack(ops, *aside, relPath, context);
  if (placed == RenameResult::sourceMissing) throw UploadTempRemovedError();
  throw RemoteChangedError();
}

void removeListed(AsideOps& ops, const std::string& relPath, const engine::WriteBase& base,
                  const AsideContext& context) {
  if (base.kind == engine::WriteBase::Kind::anything)
    throw ArgumentError("the aside step removes only a listed version");
  if (base.kind == engine::WriteBase::Kind::nothing) {
    if (ops.stat(relPath)) throw RemoteChangedError();
    return;
  }
  const auto aside = moveAside(ops, relPath, context);
  if (!aside) return;  // gone already
  if (!holdsListedVersion(ops, *aside, relPath, base, context)) throw RemoteChangedError();
  try {
    ops.remove(*aside);
  } catch (...) {
    putBack(ops, *aside, relPath, context);
    throw;
  }
}

std::optional<std::string> recoverAside(AsideOps& ops, const std::string& asideRelPath, const AsideContext& context) {
  const auto origin = asideOrigin(asideRelPath);
  if (!origin) return std::nullopt;
  return putBack(ops, asideRelPath, origin->relPath, context);
}

}  // namespace tw::providers
