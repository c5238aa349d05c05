#pragma once
// The operations of one seed of the multi-device test, as drawn: each
// device's operations, its edit during its run, the kill of a run, the
// restart of the server and the saves after the runs, round by round. A
// failing seed writes them to a file; a replay plays that file instead of
// drawing, so it does the same things even where the races of the runs came
// out otherwise (an operation the folder no longer allows is left out, with
// a line in the log).
//
// Threading: the test's main thread only.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tw::e2e {

class Script {
 public:
  // A script being drawn.
  Script() = default;
  // A script read from `file` (written by save()) for a replay; throws when
  // it cannot be read.
  static Script load(const std::filesystem::path& file);

  bool replaying() const { return replaying_; }
  const std::string& server() const { return server_; }
  int seed() const { return seed_; }
  int rounds() const { return rounds_; }

  // Drawing: notes a record of `round`.
  void add(int round, const std::string& record, const std::vector<std::string>& fields);
  // Replaying: the records of `round` of that kind, in the order drawn.
  std::vector<std::vector<std::string>> records(int round, const std::string& record) const;

  void save(const std::filesystem::path& file, const std::string& server, int seed, int rounds) const;

 private:
  bool replaying_ = false;
  std::string server_;
  int seed_ = 0, rounds_ = 0;
  std::vector<std::pair<int, std::vector<std::string>>> lines_;  // round, [record, fields...]
};

}  // namespace tw::e2e
