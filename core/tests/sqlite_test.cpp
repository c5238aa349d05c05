/*
 * Runs the SQLite wrapper against real database files in a temporary folder. The tests cover how
 * transactions end after success, an exception, a failed constraint or a COMMIT in the body;
 * strict column reads; values going in and out unchanged; and, outside Windows, the permissions of
 * the files on disk. The fixture gives every test a fresh database with one table, t, whose
 * constraints provoke the failures.
 */
#include "core/sqlite.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tw::sql {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tw-sqlite-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left; an old t.db would make CREATE TABLE fail.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    db_ = std::make_unique<Database>(Database::open((dir_ / "t.db").string()));
    db_->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, size INTEGER, ratio REAL)");
  }
  void TearDown() override {
    // The connection is closed before its files are deleted.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  int64_t count() {
    auto s = db_->prepare("SELECT COUNT(*) FROM t");
    s.step();
    return s.row().int64(0);
  }
  std::filesystem::path dir_;
  std::unique_ptr<Database> db_;
};

TEST_F(SqliteTest, TransactionCommitsOrRollsBackOnAnyException) {
  db_->transaction([&] { db_->prepare("INSERT INTO t (name) VALUES (?)").bindAll("a").run(); });
  EXPECT_EQ(count(), 1);

  // The exception must reach the caller unchanged, and the insert of "b" must be undone.
  EXPECT_THROW(db_->transaction([&] {
    db_->prepare("INSERT INTO t (name) VALUES (?)").bindAll("b").run();
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(db_->inTransaction());

  // A constraint failure inside the transaction rolls back the earlier insert.
  EXPECT_THROW(db_->transaction([&] {
    db_->prepare("INSERT INTO t (name) VALUES (?)").bindAll("c").run();
    // "a" is there from the first transaction, so UNIQUE fails after "c" went in; a count still at
    // 1 shows that "c" was taken back.
    db_->prepare("INSERT INTO t (name) VALUES (?)").bindAll("a").run();
  }),
               SqliteError);
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(db_->inTransaction());
}

TEST_F(SqliteTest, TransactionLeavesNoRollbackWhenFnEndedItAlready) {
  // The body committed itself before throwing: nothing is open, nothing to roll back.
  EXPECT_THROW(db_->transaction([&] {
    db_->prepare("INSERT INTO t (name) VALUES (?)").bindAll("x").run();
    db_->exec("COMMIT");
    throw std::runtime_error("after commit");
  }),
               std::runtime_error);
  // The row stays because COMMIT came before the throw. The body's own exception has to come
  // through, not an error from a ROLLBACK with nothing open.
  EXPECT_EQ(count(), 1);
  // A new transaction can start afterwards, and the body's result is passed on.
  auto value = db_->transaction([&] { return 41 + 1; });
  EXPECT_EQ(value, 42);
}

TEST_F(SqliteTest, StrictReadsRefuseNullAndOtherStorageClasses) {
  db_->prepare("INSERT INTO t (name, size, ratio) VALUES (?, ?, ?)").bindAll("n", std::nullopt, 1.5).run();
  // An INTEGER column keeps text that does not look like a number as TEXT, so this row holds the
  // wrong storage class in size.
  db_->exec("INSERT INTO t (name, size) VALUES ('s', 'text-in-int')");
  auto s = db_->prepare("SELECT name, size, ratio FROM t ORDER BY id");
  ASSERT_TRUE(s.step());
  auto row = s.row();
  EXPECT_EQ(row.text(0), "n");
  EXPECT_THROW(row.int64(1), TypeError);
  EXPECT_EQ(row.optInt64(1), std::nullopt);
  EXPECT_THROW(row.text(2), TypeError);
  EXPECT_DOUBLE_EQ(row.real(2), 1.5);
  // 1.5 must not be cut down to 1.
  EXPECT_THROW(row.int64(2), TypeError);
  ASSERT_TRUE(s.step());
  EXPECT_THROW(s.row().int64(1), TypeError);
  // The optional form lets only NULL through; text still throws.
  EXPECT_THROW(s.row().optInt64(1), TypeError);
  EXPECT_FALSE(s.step());
}

TEST_F(SqliteTest, BindsRoundTripAndUserVersion) {
  // The length is given because the literal alone would end at the NUL.
  std::string withNul("a\0b", 3);
  db_->prepare("INSERT INTO t (name, size) VALUES (?, ?)").bindAll(withNul, INT64_MIN).run();
  EXPECT_EQ(db_->lastInsertRowId(), 1);
  auto s = db_->prepare("SELECT name, size FROM t WHERE name = ?");
  s.bindAll(withNul);
  ASSERT_TRUE(s.step());
  // Shows that both the bind and the read go by length, not by the first NUL.
  EXPECT_EQ(s.row().text(0), withNul);
  EXPECT_EQ(s.row().int64(1), INT64_MIN);
  EXPECT_EQ(db_->userVersion(), 0);
  db_->setUserVersion(8);
  EXPECT_EQ(db_->userVersion(), 8);
  // The unknown column is refused by prepare itself, before any step.
  EXPECT_THROW(db_->prepare("SELECT nope FROM t"), SqliteError);
  try {
    db_->exec("INSERT INTO t (name) VALUES (NULL)");
    FAIL();
  } catch (const SqliteError& e) {
    // The error carries SQLite's extended code, here the one for NOT NULL, and isConstraint must
    // recognise it.
    EXPECT_TRUE(e.isConstraint());
    EXPECT_NE(std::string(e.what()).find("SqliteException("), std::string::npos);
  }
}

#ifndef _WIN32
// Every file of a database this process makes is the user's alone, whatever
// the umask lets others read: the database and the journal, -wal and -shm
// files SQLite makes beside it.
TEST_F(SqliteTest, ADatabaseAndItsJournalsAreMadeForTheUserAlone) {
  // Under this mask a file asked for with 0666 would come out as 0644, readable by others, so 0600
  // below cannot be the mask's doing.
  const mode_t oldMask = ::umask(022);
  struct Case {
    const char* journalMode;
    std::vector<const char*> suffixes;
  };
  // The empty suffix stands for the database file itself.
  const Case cases[] = {{"DELETE", {"", "-journal"}}, {"WAL", {"", "-wal", "-shm"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.journalMode);
    const std::string path = (dir_ / (std::string("m-") + c.journalMode + ".db")).string();
    auto db = Database::open(path);
    db.exec(std::string("PRAGMA journal_mode=") + c.journalMode);
    db.exec("CREATE TABLE x (v TEXT)");
    // An open write transaction keeps the journal file in place.
    db.exec("BEGIN IMMEDIATE");
    db.exec("INSERT INTO x VALUES ('a')");
    for (const char* suffix : c.suffixes) {
      struct stat st {};
      ASSERT_EQ(::stat((path + suffix).c_str(), &st), 0) << suffix;
      // The mask 0777 drops the file type bits and leaves the permissions.
      EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
    db.exec("COMMIT");
  }
  ::umask(oldMask);
}
#endif

}  // namespace
}  // namespace tw::sql
