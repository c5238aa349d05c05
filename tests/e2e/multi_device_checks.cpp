#include "tests/e2e/multi_device_checks.h"

#include <set>

namespace tw::e2e {
namespace {

// Whether a touch of `touched` may make a conflict at `path`: the same
// path, or a folder above or below it.
bool overlaps(const std::string& touched, const std::string& path) {
  return touched == path || path.starts_with(touched + "/") || touched.starts_with(path + "/");
}

std::string where(const Ledger& ledger, const std::string& tag) {
  const auto* w = ledger.find(tag);
  if (!w) return tag;
  return tag + " (" + std::to_string(w->size) + " B, round " + std::to_string(w->round) + ", " + w->device + " " +
         w->how + " " + w->path + ")";
}

}  // namespace

std::vector<Finding> treesDiffer(const std::map<std::string, FileTree>& trees, const Ledger& ledger) {
  std::vector<Finding> out;
  std::set<std::string> paths;
  for (const auto& [name, tree] : trees)
    for (const auto& [path, content] : tree) paths.insert(path);
  for (const auto& path : paths) {
    std::string detail;
    std::set<std::string> seen;
    for (const auto& [name, tree] : trees) {
      auto it = tree.find(path);
      const std::string what = it == tree.end() ? "absent" : describeContent(ledger, it->second);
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

std::vector<Finding> lostContents(const std::map<std::string, FileTree>& trees, const Ledger& ledger) {
  std::set<std::string> present;
  for (const auto& [name, tree] : trees)
    for (const auto& [path, content] : tree)
      if (auto tag = ledger.tagOf(content)) present.insert(*tag);
  std::vector<Finding> out;
  for (const auto* w : ledger.mustSurvive())
    if (!present.count(w->tag)) out.push_back({"lost", where(ledger, w->tag)});
  return out;
}

std::vector<Finding> unboundedConflicts(const FileTree& before, const FileTree& after, const Touches& touches) {
  std::map<std::string, std::vector<std::string>> copiesOf;
  for (const auto& [path, content] : after)
    // A copy a device renamed keeps its name: it is no new copy.
    if (isConflictCopy(path) && !before.count(path) && !touches.count(path))
      copiesOf[conflictOrigin(path)].push_back(path);
  std::vector<Finding> out;
  for (const auto& [origin, copies] : copiesOf) {
    std::set<std::string> writers, devices;
    for (const auto& [touched, by] : touches)
      if (overlaps(touched, origin)) writers.insert(by.begin(), by.end());
    for (const auto& w : writers) devices.insert(w.substr(0, w.find('#')));
    // Each version written beside another device's change may end as one copy.
    const std::size_t bound = devices.size() < 2 ? 0 : writers.size() - 1;
    if (copies.size() <= bound) continue;
    std::string detail = origin + ": " + std::to_string(copies.size()) + " new copies, " +
                         std::to_string(writers.size()) + " versions written there (";
    for (const auto& w : writers) detail += w + (w == *writers.rbegin() ? "" : ", ");
    detail += "):";
    for (const auto& c : copies) detail += " \"" + c + "\"";
    out.push_back({"conflict copies", detail});
  }
  return out;
}

}  // namespace tw::e2e
