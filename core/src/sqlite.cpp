/*
 * Wraps SQLite's C interface in owning objects and throws SqliteError when an open, prepare, bind,
 * step or exec fails. A Database holds the connection and prepares a Statement, whose parameters
 * are bound before step moves it from row to row; a Row reads the columns of the row the statement
 * stands on. Column values are good only until the next step, reset or finalize, so text is copied
 * out. Reads are strict: a value of another storage class throws TypeError instead of being
 * converted.
 */
#include "core/sqlite.h"

#include <sqlite3.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tw::sql {
namespace {

// A database file this process makes is the user's alone: it holds server
// addresses, paths and file names. SQLite gives the journal, -wal and -shm
// files it creates later the database file's own mode.
void createPrivately(const std::string& path) {
#ifndef _WIN32
  // None of these names a plain file: an empty path is a temporary database, ":memory:" lives in
  // memory and "file:" marks a URI.
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
  // O_EXCL succeeds only for a new file, so an existing database keeps its mode. SQLite then takes
  // the empty file as a new database.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // Any other outcome (it exists, the folder is missing) is SQLite's to report.
  if (fd >= 0) ::close(fd);
#endif
}

// With a connection, code and text come from its latest error, so call this before another SQLite
// call replaces them; without one, only rc is known.
[[noreturn]] void fail(sqlite3* db, int rc) {
  int code = db ? sqlite3_extended_errcode(db) : rc;
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw SqliteError(code, message);
}

const char* typeName(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}

}  // namespace

SqliteError::SqliteError(int code, std::string message)
    : Error(message, "SqliteException(" + std::to_string(code) + "): " + message), code_(code) {}

// ---- Row

void Row::expect(int column, int type) const {
  // The type is asked before any value is read, because SQLite leaves it undefined once a read has
  // converted the value.
  int actual = sqlite3_column_type(stmt_, column);
  if (actual != type) {
    const char* name = sqlite3_column_name(stmt_, column);
    throw TypeError("column '" + std::string(name ? name : "?") + "': expected " + typeName(type) + ", found " +
                    typeName(actual));
  }
}

std::string Row::text(int column) const {
  expect(column, SQLITE_TEXT);
  // Fetching the text first makes the byte count that of the UTF-8 form. Using the count keeps
  // embedded NULs: "a\0b" gives 3 bytes.
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

// Only NULL becomes nullopt; any other wrong type still throws from text.
std::optional<std::string> Row::optText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

int64_t Row::int64(int column) const {
  expect(column, SQLITE_INTEGER);
  return sqlite3_column_int64(stmt_, column);
}

std::optional<int64_t> Row::optInt64(int column) const {
  if (isNull(column)) return std::nullopt;
  return int64(column);
}

double Row::real(int column) const {
  expect(column, SQLITE_FLOAT);
  return sqlite3_column_double(stmt_, column);
}

bool Row::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// ---- Statement

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Finalizing null does nothing. The source is emptied below, so one handle is not finalized
    // twice.
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, int64_t value) {
  if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes now, so the view need not live until step.
  if (int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      rc != SQLITE_OK)
    fail(db_, rc);
  return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
  if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Reset so the statement can be used again after the failure.
  sqlite3_reset(stmt_);
  // The reset reports the failed step's error again, so the connection still holds it for fail to
  // read.
  fail(db_, rc);
}

// Discards any rows. The statement is not reset, so reset must come before new values are bound.
void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  // sqlite3_reset keeps the bindings; clearing them makes a parameter that is not bound again read
  // as NULL, not as its last value.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// ---- Database

Database Database::open(const std::string& path) {
  createPrivately(path);
  sqlite3* db = nullptr;
  // SQLITE_OPEN_NOMUTEX drops the connection's own lock, so two threads must not use it or its
  // statements at once.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still yield a handle that must be closed; its error text and code are
    // copied before that.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int code = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close(db);
    throw SqliteError(code, message + ", path = '" + path + "'");
  }
  sqlite3_extended_result_codes(db, 1);
  return Database(db);
}

Database::Database(Database&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

Database::~Database() { close(); }

void Database::close() {
  if (db_) {
    // sqlite3_close_v2 accepts unfinalized statements and frees the connection when the last one
    // is finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

void Database::exec(std::string_view sql) {
  // sqlite3_exec needs a NUL-ended string, which a view does not promise.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw SqliteError(sqlite3_extended_errcode(db_), message);
  }
}

Statement Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc);
  return Statement(db_, stmt);
}

int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
int Database::changes() const { return sqlite3_changes(db_); }

void Database::setBusyTimeout(int milliseconds) {
  if (int rc = sqlite3_busy_timeout(db_, milliseconds); rc != SQLITE_OK) fail(db_, rc);
}

int Database::userVersion() {
  auto stmt = prepare("PRAGMA user_version");
  stmt.step();
  return static_cast<int>(stmt.row().int64(0));
}

void Database::setUserVersion(int version) { exec("PRAGMA user_version = " + std::to_string(version)); }

// Autocommit is off exactly while a transaction is open, so this also notices one that was ended
// through exec or by SQLite itself.
bool Database::inTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

void Database::rollbackIfOpen() noexcept {
  if (!inTransaction()) return;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace tw::sql
