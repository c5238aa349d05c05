#pragma once
// What a user does to one device's folder between (and, once a round, during)
// its runs: creates, edits of every kind, deletions, renames into new
// folders, folder deletions and file/folder replacements, conflict copies
// edited like any file. Each operation writes a fresh tagged content, tells
// the ledger what it wrote and what it let go, notes which paths it touched
// and adds a line to the log, so a failing seed can be read back.
//
// Threading: the operations run on the test's main thread; a MidRunEdit is
// prepared there, performed on the device's run thread (from its event
// sink) and read back on the main thread after the run has ended.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/src/index/sqlite_index_store.h"
#include "tests/e2e/multi_device_ledger.h"

namespace tw::e2e {

struct Device {
  std::string name;  // the pairing's device name, carried by conflict copies
  std::string key;   // short, in tags and logs
  std::filesystem::path root, scratch, index;
  // What the application keeps beside its database (a WebDAV lock journal).
  std::filesystem::path appFolder() const { return index.string() + ".app"; }
  std::unique_ptr<engine::SqliteIndexStore> store;  // closed while a child process runs the device
  int written = 0;  // contents written so far, numbering the tags
};

// A device's folder as the user sees it: files and folders, without the
// engine's own metadata and download temporaries.
struct LocalTree {
  std::map<std::string, std::string> files;
  std::set<std::string> folders;
};
LocalTree readTree(const std::filesystem::path& root);
// The engine's download temporaries still lying below root.
std::vector<std::string> leftoverTemporaries(const std::filesystem::path& root);

// Conflict copies: "a/b (conflict from laptop on 2026-12-17 2).txt" is a
// copy of "a/b.txt".
bool isConflictCopy(const std::string& path);
std::string conflictOrigin(const std::string& path);

// The paths each device touched in a round, for the bound on conflict
// copies: path -> writers, a device's name, or its name and "#during its
// run" for an edit made while its run went on ("#after the runs <tag>" for
// each save after them: a run publishes each before the next is written).
using Touches = std::map<std::string, std::set<std::string>>;

// Two same-size saves of one file right after the round's runs, with a run
// of the device after each and another device's fetch between them, all
// within about a second.
struct Resave {
  std::size_t device = 0;
  std::string path;
};

// What the devices themselves let go of by path in a round: a file deleted,
// renamed away or replaced by a folder ("file"), a folder deleted or replaced
// by a file, with everything in it ("folder"); path -> kind and devices.
struct Removal {
  bool folder = false;
  std::set<std::string> devices;
};
using Removals = std::map<std::string, Removal>;
// Whether a removal at `removed` let go of the file `path`.
bool removes(const std::string& removed, const Removal& how, const std::string& path);

// One thing a user did, as drawn: enough to do it again on a replay.
struct Operation {
  std::string what;  // "create", "edit", "delete", "rename", "delete-folder", "file-to-folder", "folder-to-file", "resave"
  std::string path, to;  // to: a rename's target, the file made in a new folder
  std::size_t size = 0;
  int variant = 0;  // an edit's kind: 0 same size, 1 another size, 2 by rename; +3 on a conflict copy
  // Its fields as words, for a script, and back.
  std::vector<std::string> fields() const;
  static Operation fromFields(const std::vector<std::string>& fields);
};

struct RoundContext {
  int seed = 0, round = 0;
  Ledger& ledger;
  Touches& touches;
  Removals& removals;
  std::set<std::string>& placed;  // paths where a device put a file this round
  std::vector<std::string>& log;
  // rclone serve sftp's VFS cache (--vfs-cache-mode writes) fails every
  // later open of a name that turned from a file into a folder or back
  // ("vfs cache: truncate: failed to open cache file") until it restarts:
  // the server's own fault, which would hide ours, so there the names keep
  // their kind.
  bool namesChangeKind = true;
  // nginx names a version by its length and its second alone, so another
  // device's save of the same length within that second is not seen (a
  // limit the README states): there every edit changes the length.
  bool sameLengthSeen = true;
};

// Draws one operation from `gen` for the device's folder as it is now.
Operation drawOperation(const Device& device, std::mt19937_64& gen, const RoundContext& round);
// Does the operation on the device's folder (nothing, with a line in the
// log, where the folder no longer allows it: a replay on another outcome).
// Answers a resave when it is one.
std::optional<Resave> perform(Device& device, std::size_t index, const Operation& op, RoundContext& round);
// The first content of a device's folder.
void createFile(Device& device, const std::string& path, std::size_t size, RoundContext& round, const std::string& how);
// Saves `path` again with a new content of the same size (written in place).
void saveSameSize(Device& device, const std::string& path, RoundContext& round, const std::string& how);

// An edit made while the device's own run is under way: a new content put in
// place by an atomic exchange with a file written outside the folder, so the
// folder never shows half of it and the content it replaced is known.
class MidRunEdit {
 public:
  MidRunEdit(Device& device, std::string path, std::size_t size, int atEvent, int seed, int round);
  // Called with each event number of the run; edits once, at its event.
  void onEvent(int eventNumber);
  // After the run, first for every device's edit: the content written.
  void record(Ledger& ledger, int round) const;
  // Then: what it replaced, in the ledger, the touches and the log.
  void report(RoundContext& round) const;
  int atEvent() const { return atEvent_; }

 private:
  void perform();
  bool wrote() const;
  Device& device_;
  const std::string path_, tag_, content_;
  const int atEvent_;
  bool done_ = false;
  std::optional<std::string> replaced_;
  std::string outcome_;
};

}  // namespace tw::e2e
