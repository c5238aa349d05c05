#pragma once
// A thin RAII layer over the SQLite C API: one connection, prepared
// statements with positional parameters, strict row reads and one
// transaction helper. Not thread-safe: one connection serves one thread at
// a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tw::sql {

// A failure reported by SQLite: "SqliteException(<extended code>): <message>".
class SqliteError : public Error {
 public:
  SqliteError(int code, std::string message);
  int code() const noexcept { return code_; }
  bool isConstraint() const noexcept { return (code_ & 0xFF) == 19; }

 private:
  int code_;
};

class Statement;

// One result row, valid until the statement steps again. Every read is
// strict: a NULL or a value of another storage class throws TypeError;
// the optional readers accept NULL only.
class Row {
 public:
  std::string text(int column) const;
  std::optional<std::string> optText(int column) const;
  int64_t int64(int column) const;
  std::optional<int64_t> optInt64(int column) const;
  double real(int column) const;
  bool isNull(int column) const;

 private:
  friend class Statement;
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  void expect(int column, int type) const;
  sqlite3_stmt* stmt_;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1.
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::nullopt_t);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }

  // Binds every argument in order, from parameter 1; resets the statement first.
  template <class... Args>
  Statement& bindAll(const Args&... args) {
    reset();
    int index = 1;
    (bind(index++, args), ...);
    return *this;
  }

  // Steps once; true when a row is available through row().
  bool step();
  // Steps until done, for statements that return no rows.
  void run();
  Row row() const { return Row(stmt_); }
  // Back to the start, keeping bound values cleared.
  void reset();

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class Database {
 public:
  // Opens (and creates when missing, readable and writable by the user
  // alone) the database file.
  static Database open(const std::string& path);
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs one or more statements without parameters.
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql);

  int64_t lastInsertRowId() const;
  int changes() const;
  void setBusyTimeout(int milliseconds);
  int userVersion();
  void setUserVersion(int version);
  bool inTransaction() const;
  void close();
  sqlite3* handle() const { return db_; }

  // Runs fn between BEGIN and COMMIT. Any exception rolls back, when a
  // transaction is still open, and passes on unchanged.
  template <class F>
  auto transaction(F&& fn) -> std::invoke_result_t<F&> {
    exec("BEGIN");
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        fn();
        exec("COMMIT");
      } else {
        auto result = fn();
        exec("COMMIT");
        return result;
      }
    } catch (...) {
      rollbackIfOpen();
      throw;
    }
  }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  void rollbackIfOpen() noexcept;
  sqlite3* db_;
};

}  // namespace tw::sql
