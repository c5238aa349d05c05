/*
 * Runs a table of rule lists through FilterEvaluator and checks two separate answers: whether a
 * file is let in, and whether a folder is itself excluded. A file is judged by path, modification
 * time and size, a folder by path alone. The rows pin down how rule order, defaults, inclusive
 * bounds and an unknown time combine. Each scenario gets its own evaluator, so no rule list can
 * affect another.
 */
#include "engine/src/filter/filter_evaluator.h"

#include <gtest/gtest.h>

namespace tw::engine {
namespace {

using A = FilterAction;
using T = FilterTarget;

// Goes through FilterRule::create, so a rule it refuses throws while the table is being built,
// before any scenario runs.
FilterRule rule(A a, const char* pattern, T t, FilterRuleOptions o = {}) {
  return FilterRule::create(a, pattern, t, o);
}

struct FileCase {
  const char* path;
  // nullopt stands for an unknown modification time, which the evaluator treats differently from a
  // time outside the bounds.
  std::optional<int64_t> modifiedMs;
  int64_t size;
  bool included;
};

struct FolderCase {
  const char* path;
  // True only when a rule excludes the folder itself. An allow list of *.jpg shuts out a.png as a
  // file, yet leaves this false for every folder.
  bool excluded;
};

struct Scenario {
  const char* label;
  // Order matters: include keep.tmp ahead of exclude *.tmp saves keep.tmp, because the first rule
  // that decides wins.
  std::vector<FilterRule> rules;
  std::vector<FileCase> files;
  std::vector<FolderCase> folders;
};

TEST(FilterEvaluator, DecidesFilesAndFolders) {
  // A fixed time keeps the rows repeatable; t and t + 1 sit on either side of an inclusive upper
  // bound.
  const int64_t t = 1700000000000;
  Scenario scenarios[] = {
      {"empty list", {}, {{"a.txt", t, 1, true}, {"x/y/z", std::nullopt, 0, true}}, {{"x", false}, {".git", false}}},
      {"exclude *.tmp",
       {rule(A::exclude, "*.tmp", T::files)},
       {{"a/b/x.tmp", t, 1, false}, {"x.TMP", t, 1, true}, {"x.tmp.txt", t, 1, true}},
       {{"d.tmp", false}}},
      {"first deciding rule wins",
       {rule(A::include, "keep.tmp", T::files), rule(A::exclude, "*.tmp", T::files)},
       {{"keep.tmp", t, 1, true}, {"a.tmp", t, 1, false}, {"sub/keep.tmp", t, 1, true}},
       {}},
      {"include list is an allow list",
       {rule(A::include, "*.jpg", T::files)},
       {{"a.png", t, 1, false}, {"d/a.jpg", t, 1, true}},
       {{"d", false}, {"a.png", false}}},
      {"folder include rules keep the file default",
       {rule(A::include, "docs", T::folders)},
       {{"a.png", t, 1, true}, {"docs", t, 1, true}},
       {{"docs", false}, {"other", false}}},
      {"disabled include rule", {rule(A::include, "*.jpg", T::files, {.enabled = false})}, {{"a.png", t, 1, true}}, {}},
      {"disabled exclude rule",
       {rule(A::exclude, "*", T::both, {.enabled = false})},
       {{"a.png", t, 1, true}},
       {{"a", false}}},
      {"both rule with bounds never judges folders",
       {rule(A::exclude, "*.log", T::both, {.minSizeBytes = 1000})},
       {{"a.log", t, 999, true}, {"a.log", t, 1000, false}, {"a.log", std::nullopt, 5000, false}},
       {{"x.log", false}}},
      {"both rule without bounds judges both",
       {rule(A::exclude, "*.log", T::both)},
       {{"a.log", t, 1, false}},
       {{"x.log", true}, {"a/x.log", true}}},
      {"bounds are inclusive",
       {rule(A::exclude, "*", T::files,
             {.minSizeBytes = 10, .maxSizeBytes = 20, .modifiedAfterMs = 100, .modifiedBeforeMs = 200})},
       {{"a", 100, 10, false},
        {"a", 200, 20, false},
        {"a", 99, 10, true},
        {"a", 201, 10, true},
        {"a", 150, 9, true},
        {"a", 150, 21, true}},
       {}},
      {"unknown time lets a file in",
       {rule(A::exclude, "*", T::files, {.modifiedBeforeMs = t})},
       {{"a", std::nullopt, 5, true}, {"a", t, 5, false}, {"a", t + 1, 5, true}},
       {}},
      {"unknown time, then the size decides first",
       {rule(A::exclude, "*", T::files, {.maxSizeBytes = 10, .modifiedBeforeMs = t}),
        rule(A::include, "*.jpg", T::files)},
       {{"a.png", std::nullopt, 5, true}, {"a.png", std::nullopt, 20, false}, {"a.jpg", std::nullopt, 20, true}},
       {}},
      {"unknown time, a later rule still decides",
       {rule(A::exclude, "*", T::files, {.modifiedAfterMs = 0}), rule(A::exclude, "*.png", T::files)},
       {{"a.png", std::nullopt, 5, false}, {"a.txt", std::nullopt, 5, true}},
       {}},
      {"folder rule build/**",
       {rule(A::exclude, "build/**", T::folders)},
       {{"build/a.o", t, 1, true}},
       {{"build", true}, {"build/x", true}, {"src/build", false}, {"buildx", false}}},
      {"folder rule **/tmp/**",
       {rule(A::exclude, "**/tmp/**", T::folders)},
       {},
       {{"tmp", false}, {"tmp/a", true}, {"x/tmp/a", true}, {"x/tmp", false}}},
      {"files rule node_modules/** does not exclude the folder",
       {rule(A::exclude, "node_modules/**", T::files)},
       {{"node_modules/a.js", t, 1, false}, {"node_modules", t, 1, false}, {"x/node_modules/a.js", t, 1, true}},
       {{"node_modules", false}}},
      {"keep then everything else",
       {rule(A::include, "keep", T::folders), rule(A::exclude, "*", T::folders)},
       {{"keep/a", t, 1, true}},
       {{"keep", false}, {"other", true}, {"keep/sub", true}}},
      {"anchored patterns",
       {rule(A::exclude, "docs/*.md", T::files)},
       {{"docs/a.md", t, 1, false}, {"x/docs/a.md", t, 1, true}, {"docs/sub/a.md", t, 1, true}},
       {}},
      {"base name at any depth",
       {rule(A::exclude, ".git", T::folders)},
       {},
       {{".git", true}, {"a/b/.git", true}, {"a/.github", false}}},
      {"**/cache at any depth",
       {rule(A::exclude, "**/cache", T::folders)},
       {},
       {{"cache", true}, {"a/cache", true}, {"a/b/cache", true}, {"cachex", false}}},
  };
  for (const auto& s : scenarios) {
    FilterEvaluator e(s.rules);
    // Trace of an unknown time with exclude * (size up to 10, modified by t), then include *.jpg.
    // At size 5 the size fits and only the time is open, so a.png gets in although the allow list
    // would refuse it. At size 20 the size rules the first rule out, the second does not match,
    // and a.png stays out.
    for (const auto& f : s.files)
      EXPECT_EQ(e.includesFile(f.path, f.modifiedMs, f.size), f.included)
          << s.label << ": file " << f.path << " size " << f.size;
    for (const auto& d : s.folders)
      EXPECT_EQ(e.explicitlyExcludesDirectory(d.path), d.excluded) << s.label << ": folder " << d.path;
  }
}

}  // namespace
}  // namespace tw::engine
