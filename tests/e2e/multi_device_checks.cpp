/*
 * Judges the trees left after a round: each exported check walks maps from a tree's name to its
 * files and turns every breach into a Finding whose detail can be read without the trees at hand.
 * The ledger ties a file's content to the tag it was written under, while touches and removals
 * tell which devices acted on which path. The checks keep no state between calls and change none
 * of their inputs, so they can run in any order. The helpers at the top decide which paths affect
 * one another and word the details.
 */
#include "tests/e2e/multi_device_checks.h"

#include <set>

namespace tw::e2e {
namespace {

// Whether a touch of `touched` may make a conflict at `path`: the same
// path, or a folder above or below it.
bool overlaps(const std::string& touched, const std::string& path) {
  return touched == path || path.starts_with(touched + "/") || touched.starts_with(path + "/");
}

// A tag the ledger cannot find comes back bare, so a finding can still be worded without its size,
// round and device.
std::string where(const Ledger& ledger, const std::string& tag) {
  const auto* w = ledger.find(tag);
  if (!w) return tag;
  return tag + " (" + std::to_string(w->size) + " B, round " + std::to_string(w->round) + ", " + w->device + " " +
         w->how + " " + w->path + ")";
}

// The devices whose touches overlap `path`.
std::set<std::string> toucherDevices(const Touches& touches, const std::string& path) {
  // An entry names its device before the '#', so several entries of one device collapse into one
  // name here. Callers use the size of the set to tell one device's work from a meeting of two.
  std::set<std::string> out;
  for (const auto& [touched, by] : touches)
    if (overlaps(touched, path))
      for (const auto& w : by) out.insert(w.substr(0, w.find('#')));
  return out;
}

// "server, desk" for the trees that hold (or lack) `path`.
std::string treesWith(const std::map<std::string, FileTree>& trees, const std::string& path, bool holding,
                      const Ledger& ledger) {
  std::string out;
  for (const auto& [name, tree] : trees) {
    auto it = tree.find(path);
    // With `holding` false only trees lacking the path get past this line, which is why `it` is
    // dereferenced below only when `holding` is true.
    if ((it != tree.end()) != holding) continue;
    out += (out.empty() ? "" : ", ") + name;
    if (holding) out += " (" + describeContent(ledger, it->second) + ")";
  }
  return out;
}

// The path and, for a conflict copy (of a copy...), each file it was made
// of in turn.
std::vector<std::string> originsOf(std::string path) {
  std::vector<std::string> out{path};
  while (isConflictCopy(path)) {
    const std::string origin = conflictOrigin(path);
    // A name that is its own origin would keep the loop going for ever.
    if (origin == path) break;
    // The assignment also moves the walk on: a copy of a copy of "a" yields itself, the inner copy
    // and then "a".
    out.push_back(path = origin);
  }
  return out;
}

std::string devicesOf(const Removal& r) {
  std::string out;
  for (const auto& d : r.devices) out += (out.empty() ? "" : ", ") + d;
  return out;
}

}  // namespace

std::vector<Finding> treesDiffer(const std::map<std::string, FileTree>& trees, const Ledger& ledger) {
  std::vector<Finding> out;
  std::set<std::string> paths;
  for (const auto& [name, tree] : trees)
    for (const auto& [path, content] : tree) paths.insert(path);
  // The union of all trees' paths is compared, so a file that only one tree holds is noticed too.
  for (const auto& path : paths) {
    std::string detail;
    std::set<std::string> seen;
    for (const auto& [name, tree] : trees) {
      auto it = tree.find(path);
      const std::string what = it == tree.end() ? "absent" : describeContent(ledger, it->second);
      // "absent" counts as a value like any content: two trees with the same file and a third
      // without it give two values, hence a finding.
      seen.insert(what);
      detail += (detail.empty() ? "" : ", ") + name + ": " + what;
    }
    if (seen.size() > 1) out.push_back({"trees differ", path + ": " + detail});
  }
  return out;
}

std::vector<Finding> mixedOrCut(const std::map<std::string, FileTree>& trees, const Ledger& ledger) {
  std::vector<Finding> out;
  for (const auto& [name, tree] : trees)
    for (const auto& [path, content] : tree)
      if (!ledger.tagOf(content))
        out.push_back({"mixed or cut", name + " " + path + ": " + describeContent(ledger, content)});
  return out;
}

std::vector<Finding> lostContents(const std::map<std::string, FileTree>& trees, const Ledger& ledger,
                                  const std::set<std::string>& serversToLose) {
  // Tags are gathered whatever path they are found at, so a content that lives on under a new name
  // or in a conflict copy counts as kept.
  std::set<std::string> present;
  for (const auto& [name, tree] : trees)
    for (const auto& [path, content] : tree)
      if (auto tag = ledger.tagOf(content)) present.insert(*tag);
  std::vector<Finding> out;
  for (const auto* w : ledger.mustSurvive())
    if (!present.count(w->tag) && !serversToLose.count(w->tag)) out.push_back({"lost", where(ledger, w->tag)});
  return out;
}

std::vector<Finding> unboundedConflicts(const FileTree& before, const FileTree& after, const Touches& touches,
                                        const Ledger& ledger) {
  std::map<std::string, std::vector<std::string>> copiesOf;
  for (const auto& [path, content] : after)
    // A copy a device renamed keeps its name: it is no new copy.
    if (isConflictCopy(path) && !before.count(path) && !touches.count(path))
      copiesOf[conflictOrigin(path)].push_back(path);
  std::vector<Finding> out;
  for (const auto& [origin, copies] : copiesOf) {
    // Writers are whole entries, devices only their part before '#'. Entries "desk#1", "desk#2"
    // and "lap#1" make three writers on two devices, so two new copies pass and a third is
    // reported; without "lap#1" the bound is 0. Two devices imply at least two writers, so the
    // subtraction cannot wrap below zero.
    std::set<std::string> writers, devices;
    for (const auto& [touched, by] : touches)
      if (overlaps(touched, origin)) writers.insert(by.begin(), by.end());
    for (const auto& w : writers) devices.insert(w.substr(0, w.find('#')));
    // Each version written beside another device's change may end as one copy.
    const std::size_t bound = devices.size() < 2 ? 0 : writers.size() - 1;
    if (copies.size() <= bound) continue;
    std::string detail = origin + ": " + std::to_string(copies.size()) + " new copies, " +
                         std::to_string(writers.size()) + " versions written there (";
    // The set is sorted and free of duplicates, so comparing with its last element leaves out just
    // the final comma.
    for (const auto& w : writers) detail += w + (w == *writers.rbegin() ? "" : ", ");
    detail += "):";
    for (const auto& c : copies) {
      detail += " \"" + c + "\" " + describeContent(ledger, after.at(c));
      // A copy of what the path holds anyway came from no other version.
      auto held = after.find(origin);
      if (held != after.end() && held->second == after.at(c)) detail += " (byte-identical to " + origin + ")";
    }
    out.push_back({"conflict copies", detail});
  }
  return out;
}

std::vector<Finding> missingFiles(const std::map<std::string, FileTree>& trees, const FileTree& before,
                                  const std::set<std::string>& placed, const Removals& removals,
                                  const Touches& touches, const Ledger& ledger) {
  // A path placed this round need not be in `before`; the wording further down tells the two cases
  // apart.
  std::set<std::string> paths = placed;
  for (const auto& [path, content] : before) paths.insert(path);
  std::vector<Finding> out;
  for (const auto& path : paths) {
    bool letGo = false;
    for (const auto& [removed, how] : removals) letGo = letGo || removes(removed, how, path);
    // One device's touches are no excuse: a file that a single device merely edited must still be
    // in every tree.
    if (letGo || toucherDevices(touches, path).size() > 1) continue;
    const std::string lacking = treesWith(trees, path, false, ledger);
    if (lacking.empty()) continue;
    auto was = before.find(path);
    std::string detail = path + " is absent on " + lacking;
    detail += was != before.end() ? " (it held " + describeContent(ledger, was->second) + " before the round)"
                                  : " (a device put a file there this round)";
    detail += "; no device deleted, renamed or replaced it, nor a folder above it";
    out.push_back({"missing", detail});
  }
  return out;
}

std::vector<Finding> deletionsUndone(const std::map<std::string, FileTree>& trees, const Removals& removals,
                                     const std::set<std::string>& placed, const Touches& touches,
                                     const Ledger& ledger) {
  std::vector<Finding> out;
  std::set<std::string> paths;
  for (const auto& [name, tree] : trees)
    for (const auto& [path, content] : tree) paths.insert(path);
  for (const auto& path : paths) {
    // A conflict copy stands for the files it was made of: it comes back
    // with a version written there.
    const auto origins = originsOf(path);
    // One origin that was put again is enough to excuse a copy, however many steps back in the
    // chain it lies.
    bool put = false;
    for (const auto& o : origins) put = put || placed.count(o);
    if (put) continue;
    for (const auto& [removed, how] : removals) {
      if (!removes(removed, how, path)) continue;
      // Another device's change there may win over the deletion.
      std::set<std::string> devices;
      // Whoever is left after the removing devices are erased is a rival. With touches by desk and
      // lap and a removal by desk, lap remains and nothing is reported; if lap removed it as well,
      // the set is empty and the path is a finding.
      for (const auto& o : origins) devices.merge(toucherDevices(touches, o));
      for (const auto& d : how.devices) devices.erase(d);
      if (!devices.empty()) continue;
      out.push_back({"deletion undone", path + ", deleted this round by " + devicesOf(how) + " (" +
                                            (how.folder ? "folder " : "") + removed + "), is back on " +
                                            treesWith(trees, path, true, ledger)});
      // A path covered by both a file's and a folder's removal is reported once.
      break;
    }
  }
  // This second pass goes by content instead of path, so it also catches an old content that
  // returns under another name. Touches and placed files do not excuse it.
  for (const auto& [name, tree] : trees)
    for (const auto& [path, content] : tree) {
      auto tag = ledger.tagOf(content);
      // Content without a tag cannot be traced to a round and is left to mixedOrCut.
      if (!tag || !ledger.gone(*tag)) continue;
      out.push_back({"deletion undone", *tag + " (let go: " + ledger.letGoReason(*tag) +
                                            ", gone from every tree after round " +
                                            std::to_string(*ledger.gone(*tag)) + ") is back in " + name + " at " +
                                            path});
    }
  return out;
}

}  // namespace tw::e2e
