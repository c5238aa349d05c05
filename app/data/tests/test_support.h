#pragma once
// Temporary folders, raw SQL helpers and the setup parse check shared by the
// data layer's tests.

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/data/setup_document.h"
#include "core/errors.h"
#include "core/sqlite.h"

namespace tw::data::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("tw-data-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string fakeHost() { return "test-host"; }

// Column names of a table, in order.
inline std::vector<std::string> columns(sql::Database& db, const std::string& table) {
  std::vector<std::string> out;
  auto st = db.prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
  st.bindAll(table);
  while (st.step()) out.push_back(st.row().text(0));
  return out;
}

inline std::vector<std::string> tables(sql::Database& db) {
  std::vector<std::string> out;
  auto st = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  while (st.step()) out.push_back(st.row().text(0));
  return out;
}

inline int64_t count(sql::Database& db, const std::string& table) {
  auto st = db.prepare("SELECT COUNT(*) FROM " + table);
  st.step();
  return st.row().int64(0);
}

// The message of the FormatError that parsing `text` raises, "parsed" when
// it parses, and any other failure marked as such.
inline std::string parseError(const std::string& text) {
  try {
    SetupDocument::parse(text);
  } catch (const FormatError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return std::string("not a format error: ") + e.what();
  }
  return "parsed";
}

}  // namespace tw::data::testing
