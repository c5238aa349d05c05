/*
 * Keeps the drawn operations as a list of rounds and fields and carries it to a text file and
 * back. The file has a header line with server, seed and rounds, then a line for each record: its
 * round, its kind and its fields, parted by tabs. Nothing is escaped, so a field must hold no tab
 * or line end.
 */
#include "tests/e2e/multi_device_script.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tw::e2e {
namespace {

constexpr const char* kHeader = "# multi-device operations";

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::size_t from = 0;
  // Empty fields are kept, also a last one: "3", "edit", "" and "x" come back as four, so each
  // field stays at its position.
  for (;;) {
    const auto tab = line.find('\t', from);
    out.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return out;
    from = tab + 1;
  }
}

}  // namespace

Script Script::load(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  Script s;
  s.replaying_ = true;
  std::string line;
  std::getline(in, line);
  std::istringstream head(line.substr(std::string(kHeader).size()));
  std::string word;
  // Reads label and value in turns; `word` takes the labels, whose spelling is not checked.
  if (!line.starts_with(kHeader) || !(head >> word >> s.server_ >> word >> s.seed_ >> word >> s.rounds_))
    throw std::runtime_error(file.string() + " is no file of multi-device operations");
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto fields = split(line);
    const int round = std::stoi(fields.front());
    fields.erase(fields.begin());
    s.lines_.emplace_back(round, std::move(fields));
  }
  return s;
}

void Script::add(int round, const std::string& record, const std::vector<std::string>& fields) {
  std::vector<std::string> line{record};
  line.insert(line.end(), fields.begin(), fields.end());
  lines_.emplace_back(round, std::move(line));
}

std::vector<std::vector<std::string>> Script::records(int round, const std::string& record) const {
  std::vector<std::vector<std::string>> out;
  // Answers copies without the kind, in the order of the list.
  for (const auto& [r, fields] : lines_)
    if (r == round && fields.front() == record) out.emplace_back(fields.begin() + 1, fields.end());
  return out;
}

void Script::save(const std::filesystem::path& file, const std::string& server, int seed, int rounds) const {
  std::ofstream out(file, std::ios::trunc);
  out << kHeader << " server " << server << " seed " << seed << " rounds " << rounds << "\n";
  for (const auto& [round, fields] : lines_) {
    out << round;
    for (const auto& f : fields) out << "\t" << f;
    out << "\n";
  }
  // The flush brings out write errors, and a file that could not be opened fails here as well.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace tw::e2e
