#include "tests/e2e/multi_device_ops.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "engine/src/util/hash.h"
#include "engine/src/util/paths.h"

namespace tw::e2e {
namespace {

namespace fs = std::filesystem;
using engine::pathFromUtf8;
using engine::pathToUtf8;

// Names drawn from a small set, so that devices often meet on one path.
const std::vector<std::string> kFolders = {"", "a/", "b/", "a/c/", "d/"};
const std::vector<std::string> kNames = {"n0.txt", "n1.txt", "n2.txt", "n3.txt", "n4.txt", "m0.bin", "m1"};
constexpr const char* kConflictMark = " (conflict from ";

fs::path at(const fs::path& root, const std::string& rel) {
  return root / pathFromUtf8(rel);
}

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

template <class T>
const T& pick(const std::vector<T>& from, std::mt19937_64& gen) {
  return from[gen() % from.size()];
}

template <class C>
std::vector<typename C::key_type> keysOf(const C& c) {
  std::vector<typename C::key_type> out;
  for (const auto& e : c) {
    if constexpr (requires { e.first; })
      out.push_back(e.first);
    else
      out.push_back(e);
  }
  return out;
}

std::string newTag(Device& device, const RoundContext& round) {
  return "s" + std::to_string(round.seed) + ".r" + std::to_string(round.round) + "." + device.key + "." +
         std::to_string(++device.written);
}

std::string show(const Ledger& ledger, const std::string& content) {
  return describeContent(ledger, content);
}

// `when` names a version of its own beside the one the device wrote before
// the round's runs ("" for that one).
void touch(RoundContext& round, const Device& device, const std::string& path, const std::string& when = "") {
  round.touches[path].insert(when.empty() ? device.name : device.name + "#" + when);
}

// A path where a new file may go: no file or folder there, no file above.
bool freeForFile(const LocalTree& tree, const std::string& path) {
  if (tree.files.count(path) || tree.folders.count(path)) return false;
  for (std::string up = parentOf(path); !up.empty(); up = parentOf(up))
    if (tree.files.count(up)) return false;
  return true;
}

// Mostly small files, some large enough to be in flight for a while, and a
// quarter padded to the size of a file already there.
std::size_t drawSize(const LocalTree& tree, std::mt19937_64& gen) {
  const auto roll = gen() % 100;
  if (roll < 25 && !tree.files.empty()) {
    auto it = std::next(tree.files.begin(), static_cast<long>(gen() % tree.files.size()));
    return it->second.size();
  }
  if (roll < 35) return 40 * 1024 + gen() % (260 * 1024);
  return 40 + gen() % 3000;
}

// Writes a fresh content of `size` at `path` (in place, or through a
// temporary file beside it renamed over it), letting go of what was there.
void writeNew(Device& device, const std::string& path, std::size_t size, bool byRename, RoundContext& round,
              const std::string& how, const std::string& when = "") {
  const fs::path file = at(device.root, path);
  std::string before;
  const bool existed = fs::is_regular_file(file);
  if (existed) before = readAll(file);
  const std::string tag = newTag(device, round);
  const std::string content = taggedContent(tag, std::max(size, tagLength(tag)));
  if (byRename) {
    const fs::path temp = file.parent_path() / ("." + file.filename().string() + ".swp");
    writeAll(temp, content);
    fs::rename(temp, file);
  } else {
    writeAll(file, content);
  }
  round.ledger.wrote(tag, content, device.name, path, round.round, how);
  std::string line = "r" + std::to_string(round.round) + " " + device.key + ": " + how + " " + path;
  if (existed) {
    round.ledger.letGo(before, device.name, round.round, how + " " + path);
    line += " (was " + show(round.ledger, before) + ")";
  }
  round.log.push_back(line + " -> " + tag + " (" + std::to_string(content.size()) + " B)");
  // Each save after the runs is a version of its own (see saveSameSize):
  // its tag keeps it apart from the device's other one.
  touch(round, device, path, when.empty() ? when : when + " " + tag);
  round.placed.insert(path);
}

void noteRemoval(RoundContext& round, const Device& device, const std::string& path, bool folder) {
  auto& r = round.removals[path];
  r.folder = r.folder || folder;
  r.devices.insert(device.name);
}

// Deletes a file or a folder with everything in it, letting go of each.
void removeWithLog(Device& device, const std::string& path, const LocalTree& tree, RoundContext& round,
                   const std::string& how) {
  noteRemoval(round, device, path, tree.folders.count(path) > 0);
  std::string line = "r" + std::to_string(round.round) + " " + device.key + ": " + how + " " + path;
  for (const auto& [file, content] : tree.files) {
    if (file != path && !file.starts_with(path + "/")) continue;
    round.ledger.letGo(content, device.name, round.round, how + " " + path);
    line += " [" + file + " " + show(round.ledger, content) + "]";
  }
  fs::remove_all(at(device.root, path));
  round.log.push_back(line);
  touch(round, device, path);
}

std::string drawNewPath(const LocalTree& tree, std::mt19937_64& gen) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string path = pick(kFolders, gen) + pick(kNames, gen);
    if (freeForFile(tree, path)) return path;
  }
  return "";
}

// Drawing an operation reads the folder; doing it checks the folder again,
// since a replay may meet another folder than the draw did.
using Draw = std::function<std::optional<Operation>(const Device&, const LocalTree&, std::mt19937_64&,
                                                   const RoundContext&)>;

std::optional<Operation> drawCreate(const Device&, const LocalTree& t, std::mt19937_64& gen, const RoundContext&) {
  const std::string path = drawNewPath(t, gen);
  if (path.empty()) return std::nullopt;
  return Operation{"create", path, "", drawSize(t, gen), 0};
}

// Edits of a file: the same size in place, another size in place, or
// written beside it and renamed over it; conflict copies are picked first
// when `copies` is set.
std::optional<Operation> drawEdit(const LocalTree& t, std::mt19937_64& gen, int kind, bool copies,
                                  const RoundContext& r) {
  std::vector<std::string> files;
  for (const auto& [path, content] : t.files)
    if (!copies || isConflictCopy(path)) files.push_back(path);
  if (files.empty()) return std::nullopt;
  const std::string path = pick(files, gen);
  if (kind == 0 && !r.sameLengthSeen) kind = 1;
  std::size_t size = kind == 0 ? t.files.at(path).size() : drawSize(t, gen);
  if (size == t.files.at(path).size() && !r.sameLengthSeen) ++size;
  return Operation{"edit", path, "", size, kind + (copies ? 3 : 0)};
}

std::optional<Operation> drawDelete(const Device&, const LocalTree& t, std::mt19937_64& gen, const RoundContext&) {
  if (t.files.size() < 6) return std::nullopt;
  return Operation{"delete", pick(keysOf(t.files), gen), "", 0, 0};
}

// A file moves into a folder that did not exist, or beside itself.
std::optional<Operation> drawRename(const Device& d, const LocalTree& t, std::mt19937_64& gen, const RoundContext& r) {
  if (t.files.empty()) return std::nullopt;
  const std::string from = pick(keysOf(t.files), gen);
  std::string to;
  if (gen() % 3 == 0) {
    to = drawNewPath(t, gen);
    if (to.empty()) return std::nullopt;
  } else {
    const std::string under = gen() % 2 == 0 ? "" : pick(kFolders, gen);
    to = under + "moved-" + std::to_string(r.round) + d.key + std::to_string(d.written) + "/" + baseOf(from);
    if (!freeForFile(t, to)) return std::nullopt;
  }
  return Operation{"rename", from, to, 0, 0};
}

std::optional<Operation> drawDeleteFolder(const Device&, const LocalTree& t, std::mt19937_64& gen,
                                          const RoundContext&) {
  if (t.folders.empty() || t.files.size() < 8) return std::nullopt;
  return Operation{"delete-folder", pick(keysOf(t.folders), gen), "", 0, 0};
}

std::optional<Operation> drawFileToFolder(const Device&, const LocalTree& t, std::mt19937_64& gen,
                                          const RoundContext& r) {
  if (t.files.empty() || !r.namesChangeKind) return std::nullopt;
  const std::string path = pick(keysOf(t.files), gen);
  const std::string inside = path + "/" + pick(kNames, gen);
  return Operation{"file-to-folder", path, inside, drawSize(t, gen), 0};
}

std::optional<Operation> drawFolderToFile(const Device&, const LocalTree& t, std::mt19937_64& gen,
                                          const RoundContext& r) {
  if (t.folders.empty() || t.files.size() < 8 || !r.namesChangeKind) return std::nullopt;
  const std::string path = pick(keysOf(t.folders), gen);
  return Operation{"folder-to-file", path, "", drawSize(t, gen), 0};
}

std::optional<Operation> drawResave(const Device&, const LocalTree& t, std::mt19937_64& gen, const RoundContext& r) {
  if (t.files.empty() || !r.sameLengthSeen) return std::nullopt;
  return Operation{"resave", pick(keysOf(t.files), gen), "", 0, 0};
}

struct Weighted {
  int weight;
  Draw draw;
};

const std::vector<Weighted>& draws() {
  auto edit = [](int kind, bool copies) {
    return [kind, copies](const Device&, const LocalTree& t, std::mt19937_64& g, const RoundContext& r) {
      return drawEdit(t, g, kind < 0 ? static_cast<int>(g() % 3) : kind, copies, r);
    };
  };
  static const std::vector<Weighted> table = {
      {20, drawCreate},       {12, edit(0, false)},     {10, edit(1, false)},     {10, edit(2, false)},
      {8, edit(-1, true)},    {10, drawDelete},         {10, drawRename},         {5, drawDeleteFolder},
      {5, drawFileToFolder},  {5, drawFolderToFile},    {5, drawResave},
  };
  return table;
}

std::optional<Resave> skipped(RoundContext& r, const Device& d, const Operation& op, const std::string& why) {
  r.log.push_back("r" + std::to_string(r.round) + " " + d.key + ": " + op.what + " " + op.path + ": not done, " + why);
  return std::nullopt;
}

}  // namespace

bool removes(const std::string& removed, const Removal& how, const std::string& path) {
  return path == removed || (how.folder && path.starts_with(removed + "/"));
}

std::vector<std::string> Operation::fields() const {
  return {what, path, to, std::to_string(size), std::to_string(variant)};
}

Operation Operation::fromFields(const std::vector<std::string>& f) {
  if (f.size() != 5) throw std::invalid_argument("an operation has 5 fields, not " + std::to_string(f.size()));
  return Operation{f[0], f[1], f[2], std::stoull(f[3]), std::stoi(f[4])};
}

Operation drawOperation(const Device& device, std::mt19937_64& gen, const RoundContext& round) {
  const LocalTree tree = readTree(device.root);
  int total = 0;
  for (const auto& w : draws()) total += w.weight;
  for (int attempt = 0; attempt < 10; ++attempt) {
    int roll = static_cast<int>(gen() % static_cast<uint64_t>(total));
    for (const auto& w : draws()) {
      if (roll >= w.weight) {
        roll -= w.weight;
        continue;
      }
      if (auto op = w.draw(device, tree, gen, round)) return *op;
      break;
    }
  }
  if (auto op = drawCreate(device, tree, gen, round)) return *op;
  return Operation{"create", "", "", 0, 0};
}

// Where the server names a version by its length and second alone
// (nginx): whether a new version of `size` at `path` would read as the one
// the devices synced there last (the device's row), which the rounds, all
// within a few seconds, would meet.
bool readsAsSynced(const Device& d, const std::string& path, std::size_t size, const RoundContext& r) {
  if (r.sameLengthSeen || !d.store) return false;
  const auto rows = d.store->loadAll(d.key);
  const auto it = rows.find(path);
  return it != rows.end() && it->second.localSize == static_cast<int64_t>(size);
}

// A write's size there: one more where it would read as the synced version.
std::size_t seenSize(const Device& d, const std::string& path, std::size_t size, const RoundContext& r) {
  return readsAsSynced(d, path, size, r) ? size + 1 : size;
}

std::optional<Resave> perform(Device& d, std::size_t index, const Operation& op, RoundContext& r) {
  const LocalTree t = readTree(d.root);
  const bool file = t.files.count(op.path) > 0, folder = t.folders.count(op.path) > 0;
  if (op.what == "create") {
    if (op.path.empty() || !freeForFile(t, op.path)) return skipped(r, d, op, "the path is taken");
    writeNew(d, op.path, seenSize(d, op.path, op.size, r), false, r, "create");
  } else if (op.what == "edit") {
    if (!file) return skipped(r, d, op, "no such file");
    static const char* const kinds[] = {"edit same size", "edit", "edit by rename"};
    const std::string how = std::string(op.variant >= 3 ? "copy " : "") + kinds[op.variant % 3];
    writeNew(d, op.path, seenSize(d, op.path, op.size, r), op.variant % 3 == 2, r, how);
  } else if (op.what == "delete") {
    if (!file) return skipped(r, d, op, "no such file");
    removeWithLog(d, op.path, t, r, "delete");
  } else if (op.what == "rename") {
    if (!file || !freeForFile(t, op.to)) return skipped(r, d, op, "no such file or the target is taken");
    if (readsAsSynced(d, op.to, t.files.at(op.path).size(), r))
      return skipped(r, d, op, "the server would read it as the version synced at the target");
    fs::create_directories(at(d.root, op.to).parent_path());
    fs::rename(at(d.root, op.path), at(d.root, op.to));
    r.log.push_back("r" + std::to_string(r.round) + " " + d.key + ": rename " + op.path + " -> " + op.to + " (" +
                    show(r.ledger, t.files.at(op.path)) + ")");
    touch(r, d, op.path);
    touch(r, d, op.to);
    noteRemoval(r, d, op.path, false);
    r.placed.insert(op.to);
    ++d.written;  // the next new folder gets another name
  } else if (op.what == "delete-folder") {
    if (!folder) return skipped(r, d, op, "no such folder");
    removeWithLog(d, op.path, t, r, "delete folder");
  } else if (op.what == "file-to-folder") {
    if (!file) return skipped(r, d, op, "no such file");
    removeWithLog(d, op.path, t, r, "replace file by folder");
    writeNew(d, op.to, seenSize(d, op.to, op.size, r), false, r, "create in the new folder");
  } else if (op.what == "folder-to-file") {
    if (!folder) return skipped(r, d, op, "no such folder");
    removeWithLog(d, op.path, t, r, "replace folder by file");
    writeNew(d, op.path, seenSize(d, op.path, op.size, r), false, r, "create where the folder was");
  } else if (op.what == "resave") {
    if (!file) return skipped(r, d, op, "no such file");
    r.log.push_back("r" + std::to_string(r.round) + " " + d.key + ": will save " + op.path + " twice after the runs");
    return Resave{index, op.path};
  } else {
    throw std::invalid_argument("unknown operation " + op.what);
  }
  return std::nullopt;
}

LocalTree readTree(const fs::path& root) {
  LocalTree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = pathToUtf8(fs::relative(it->path(), root));
    if (engine::IgnoreRules::underMetadataDir(rel)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory())
      tree.folders.insert(rel);
    else if (it->is_regular_file() && !rel.ends_with(engine::IgnoreRules::kTempSuffix))
      tree.files[rel] = readAll(it->path());
  }
  return tree;
}

std::vector<std::string> leftoverTemporaries(const fs::path& root) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (pathToUtf8(e.path()).ends_with(engine::IgnoreRules::kTempSuffix))
      out.push_back(pathToUtf8(fs::relative(e.path(), root)));
  return out;
}

bool isConflictCopy(const std::string& path) {
  return baseOf(path).find(kConflictMark) != std::string::npos;
}

std::string conflictOrigin(const std::string& path) {
  const std::string base = baseOf(path);
  const auto mark = base.rfind(kConflictMark);
  const auto close = base.find(')', mark);
  if (mark == std::string::npos || close == std::string::npos) return path;
  const std::string folder = parentOf(path);
  return (folder.empty() ? "" : folder + "/") + base.substr(0, mark) + base.substr(close + 1);
}

void createFile(Device& device, const std::string& path, std::size_t size, RoundContext& round,
                const std::string& how) {
  writeNew(device, path, size, false, round, how);
}

void saveSameSize(Device& device, const std::string& path, RoundContext& round, const std::string& how) {
  const fs::path file = at(device.root, path);
  if (!fs::is_regular_file(file)) {
    round.log.push_back("r" + std::to_string(round.round) + " " + device.key + ": " + how + " " + path +
                        ": no longer there, not saved");
    return;
  }
  // Saved after the runs: it may meet another device's change of the round.
  // The two saves are two versions: the device's run publishes the first
  // before the second is written, so another device's run between them can
  // settle a conflict with the first, and the second then meets what that
  // left (a folder kept at the path makes a copy of each).
  writeNew(device, path, fs::file_size(file), false, round, how, "after the runs");
}

MidRunEdit::MidRunEdit(Device& device, std::string path, std::size_t size, int atEvent, int seed, int round)
    : device_(device),
      path_(std::move(path)),
      tag_("s" + std::to_string(seed) + ".r" + std::to_string(round) + "." + device.key + "." +
           std::to_string(++device.written)),
      content_(taggedContent(tag_, size)),
      atEvent_(atEvent) {}

void MidRunEdit::onEvent(int eventNumber) {
  if (done_ || eventNumber < atEvent_) return;
  done_ = true;
  try {
    perform();
  } catch (const std::exception& e) {
    outcome_ = std::string("failed: ") + e.what();
  }
}

void MidRunEdit::perform() {
  const fs::path target = at(device_.root, path_);
  const fs::path fresh = device_.scratch / ("mid-run-" + tag_);
  writeAll(fresh, content_);
  // The exchange leaves what it replaced in `fresh`; where nothing is there
  // the new content goes in without replacing anything that came meanwhile.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    if (fs::is_directory(fresh)) {
      // The run made a folder of that name meanwhile: it goes back untouched.
      if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
        throw std::runtime_error("exchange back: " + std::string(strerror(errno)));
      fs::remove(fresh);
      outcome_ = "not edited: a folder stands there";
      return;
    }
    replaced_ = readAll(fresh);
    fs::remove(fresh);
    outcome_ = "exchanged";
    return;
  }
  if (errno != ENOENT) throw std::runtime_error("exchange: " + std::string(strerror(errno)));
  fs::create_directories(target.parent_path());
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
    throw std::runtime_error("rename: " + std::string(strerror(errno)));
  outcome_ = "created (the file was gone)";
}

bool MidRunEdit::wrote() const {
  return done_ && (outcome_ == "exchanged" || outcome_.starts_with("created"));
}

void MidRunEdit::record(Ledger& ledger, int round) const {
  if (wrote()) ledger.wrote(tag_, content_, device_.name, path_, round, "edit during its run");
}

void MidRunEdit::report(RoundContext& round) const {
  std::string line = "r" + std::to_string(round.round) + " " + device_.key + ": edit during its run, at event " +
                     std::to_string(atEvent_) + ", " + path_ + ": ";
  if (!done_) {
    round.log.push_back(line + "the run ended first, not edited");
    return;
  }
  if (!wrote()) {
    round.log.push_back(line + outcome_);
    return;
  }
  if (replaced_) round.ledger.letGo(*replaced_, device_.name, round.round, "edit during its run of " + path_);
  line += outcome_ + (replaced_ ? " (was " + describeContent(round.ledger, *replaced_) + ")" : "");
  round.log.push_back(line + " -> " + tag_ + " (" + std::to_string(content_.size()) + " B)");
  // A version of its own beside the one written before the run: the run
  // may have put that one aside as a conflict copy already.
  round.touches[path_].insert(device_.name + "#during its run");
  round.placed.insert(path_);
}

}  // namespace tw::e2e
