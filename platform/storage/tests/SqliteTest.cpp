/*
 * Tests the sqlite wrappers against a real SQLite connection. Statement owns one prepared
 * statement: prepare, bind, step, the column readers, move and borrow. Transaction begins on
 * construction and, unless committed, rolls back when destroyed, passing each failure's code and
 * message to a handler; TransactionStatements lets it reuse prepared BEGIN/COMMIT statements
 * across transactions. removeSpecialFiles clears what is not a regular file at the paths SQLite
 * uses for a database. The guard cases use a fresh in-memory connection and count its unfinalized
 * statements; the file cases run inside a temporary HOME.
 */
#include "platform/storage/Sqlite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/storage/tests/TempHome.h"
#include "testing/UnreadableFiles.h"

namespace {

using platform::sqlite::Lifetime;
using platform::sqlite::Statement;
using platform::sqlite::Transaction;
using platform::sqlite::TransactionStatements;

// A connection of its own to a database in memory (public: the cases below
// are lambdas given the fixture).
class SqliteGuardTest : public ::testing::Test {
 public:
  // Each test gets its own in-memory database, so table t starts empty and no statement or open
  // transaction carries over from another test.
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    exec("CREATE TABLE t (n INTEGER)");
  }
  void TearDown() override {
    // A statement left unfinalized keeps the connection from closing.
    EXPECT_EQ(liveStatements(), 0);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
  }
  void exec(const std::string& sql) {
    char* message = nullptr;
    // ASSERT here returns only from exec, not from the test; SQLite's error text is streamed so a
    // failing statement shows why.
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  }
  int liveStatements() const {
    int count = 0;
    // sqlite3_next_stmt with nullptr gives the connection's first statement and then each next one
    // until nullptr, so this counts every statement not yet finalized, including those a
    // TransactionStatements holds.
    for (sqlite3_stmt* statement = sqlite3_next_stmt(db, nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(db, statement)) {
      ++count;
    }
    return count;
  }
  // Uses the wrapper itself, so its own statement is finalized on return and never shows in a
  // count; EXPECT rather than ASSERT because a function returning a value cannot use ASSERT.
  int64_t rows() {
    Statement count;
    EXPECT_EQ(count.prepare(db, "SELECT count(*) FROM t"), SQLITE_OK);
    EXPECT_EQ(count.step(), SQLITE_ROW);
    return count.columnInt64(0);
  }
  // sqlite3_get_autocommit returns zero exactly while a transaction is open on the connection.
  bool inTransaction() const { return sqlite3_get_autocommit(db) == 0; }

  sqlite3* db = nullptr;
};

// Each case leaves exactly the statements it says alive while it runs; the
// fixture then checks that none is left and the connection closes.
TEST_F(SqliteGuardTest, AStatementIsFinalizedOnceOnEveryPath) {
  // A label for SCOPED_TRACE and a body given the fixture, so the body can reach db and
  // liveStatements.
  struct Case {
    const char* name;
    std::function<void(SqliteGuardTest&)> run;
  };
  const Case cases[] = {
      {"prepared and dropped",
       [](SqliteGuardTest& test) {
         Statement statement;
         ASSERT_EQ(statement.prepare(test.db, "SELECT 1"), SQLITE_OK);
         // One live while held; the destructor at the end of the lambda must finalize it, which
         // the loop checks afterwards.
         EXPECT_EQ(test.liveStatements(), 1);
       }},
      {"a failed prepare holds nothing",
       [](SqliteGuardTest& test) {
         Statement statement;
         // A syntax error: the wrapper keeps no handle and converts to false.
         EXPECT_EQ(statement.prepare(test.db, "SELEC 1"), SQLITE_ERROR);
         EXPECT_FALSE(statement);
         EXPECT_EQ(test.liveStatements(), 0);
       }},
      {"prepared again over the first",
       [](SqliteGuardTest& test) {
         Statement statement;
         ASSERT_EQ(statement.prepare(test.db, "SELECT 1"), SQLITE_OK);
         // Preparing over a held statement finalizes the old one first, so the count stays at one;
         // a failed prepare then also drops the one it held, leaving zero.
         ASSERT_EQ(statement.prepare(test.db, "SELECT 2"), SQLITE_OK);
         EXPECT_EQ(test.liveStatements(), 1);
         EXPECT_NE(statement.prepare(test.db, "SELEC 3"), SQLITE_OK);
         EXPECT_EQ(test.liveStatements(), 0);
       }},
      {"moved on and assigned over another",
       [](SqliteGuardTest& test) {
         Statement first;
         ASSERT_EQ(first.prepare(test.db, "SELECT 1"), SQLITE_OK);
         // A move leaves the source empty; move-assigning into third finalizes third's own
         // statement, so two live statements become one.
         Statement second(std::move(first));
         EXPECT_FALSE(first);
         Statement third;
         ASSERT_EQ(third.prepare(test.db, "SELECT 3"), SQLITE_OK);
         EXPECT_EQ(test.liveStatements(), 2);
         third = std::move(second);
         EXPECT_EQ(test.liveStatements(), 1);
       }},
      {"a step that fails",
       [](SqliteGuardTest& test) {
         Statement statement;
         // abs of the smallest 64-bit integer overflows at run time, so the prepare succeeds and
         // only the step fails; the failed statement must still be finalized when it goes out of
         // scope.
         ASSERT_EQ(statement.prepare(test.db, "SELECT abs(-9223372036854775807 - 1)"), SQLITE_OK);
         EXPECT_EQ(statement.step(), SQLITE_ERROR);  // integer overflow
       }},
      {"an exception in the middle of the rows",
       [](SqliteGuardTest& test) {
         // The exception leaves the scope while the statement is between rows; unwinding must
         // finalize it, so the loop's count afterwards is zero.
         EXPECT_THROW(
             {
               Statement statement;
               ASSERT_EQ(statement.prepare(test.db, "SELECT 1 UNION ALL SELECT 2"), SQLITE_OK);
               ASSERT_EQ(statement.step(), SQLITE_ROW);
               throw std::runtime_error("reader failed");
             },
             std::runtime_error);
       }},
      {"borrowed: the owner keeps it",
       [](SqliteGuardTest& test) {
         Statement owner;
         ASSERT_EQ(owner.prepare(test.db, "SELECT ?1 UNION ALL SELECT 2"), SQLITE_OK);
         {
           // The borrowed Statement uses the owner's handle without finalizing it; when it goes,
           // the handle is reset and its bindings cleared, so the owner steps again from the first
           // row with ?1 now NULL.
           Statement use = owner.borrow();
           ASSERT_EQ(use.bindInt(1, 7), SQLITE_OK);
           ASSERT_EQ(use.step(), SQLITE_ROW);
           EXPECT_EQ(use.columnInt(0), 7);
         }
         // Reset and unbound, ready for the next use: no longer running.
         EXPECT_EQ(test.liveStatements(), 1);
         // sqlite3_stmt_busy is nonzero while a statement has stepped and not yet been reset or
         // run to its end.
         EXPECT_EQ(sqlite3_stmt_busy(owner.get()), 0);
         ASSERT_EQ(owner.step(), SQLITE_ROW);
         EXPECT_EQ(owner.columnType(0), SQLITE_NULL);
       }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    item.run(*this);
    // Checked after each case as well as in TearDown, so a leak is pinned to the case that made
    // it.
    EXPECT_EQ(liveStatements(), 0);
  }
}

// The third argument receives the text prepare did not consume: "SELECT 1; SELECT 2" gives "
// SELECT 2" with the semicolon consumed, a trailing ";" gives nothing, and a failed prepare sets
// it empty rather than leaving it as it was.
TEST_F(SqliteGuardTest, PreparingGivesTheRestOfTheText) {
  struct Case {
    const char* sql;
    int result;
    const char* rest;
  };
  const Case cases[] = {
      {"SELECT 1", SQLITE_OK, ""}, {"SELECT 1; SELECT 2", SQLITE_OK, " SELECT 2"},    {"SELECT 1;", SQLITE_OK, ""},
      {"", SQLITE_OK, ""},         {"SELECT nothing FROM nowhere", SQLITE_ERROR, ""},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.sql);
    Statement statement;
    // Starts as "unset" so each case proves that prepare writes it, on failure too.
    std::string_view rest = "unset";
    EXPECT_EQ(statement.prepare(db, item.sql, &rest), item.result);
    EXPECT_EQ(rest, item.rest);
  }
  // Text past a NUL character is not read.
  const std::string withNul("SELECT 1\0 SELECT 2", 18);
  Statement statement;
  std::string_view rest;
  EXPECT_EQ(statement.prepare(db, withNul, &rest), SQLITE_OK);
  EXPECT_EQ(rest.substr(0, 1), std::string_view("\0", 1));
  // Without a connection.
  EXPECT_EQ(statement.prepare(nullptr, "SELECT 1"), SQLITE_MISUSE);
  EXPECT_FALSE(statement);
}

// Text with an embedded NUL keeps all three bytes because its length is passed; the Borrowed blob
// needs bytes to outlive the step, which the local array does.
TEST_F(SqliteGuardTest, BoundValuesReadBackWhole) {
  Statement statement;
  ASSERT_EQ(statement.prepare(db, "SELECT ?1, ?2, ?3, ?4, ?5, typeof(?3), typeof(?4), ?6"), SQLITE_OK);
  const std::string text("a\0b", 3);
  const uint8_t bytes[] = {0, 1, 2};
  ASSERT_EQ(statement.bindText(1, text, Lifetime::Copied), SQLITE_OK);
  ASSERT_EQ(statement.bindBlob(2, bytes, Lifetime::Borrowed), SQLITE_OK);
  ASSERT_EQ(statement.bindBlob(3, {}, Lifetime::Copied), SQLITE_OK);
  ASSERT_EQ(statement.bindEmptyBlob(4), SQLITE_OK);
  ASSERT_EQ(statement.bindInt64(5, INT64_MIN), SQLITE_OK);
  ASSERT_EQ(statement.bindDouble(6, 2.5), SQLITE_OK);
  ASSERT_EQ(statement.step(), SQLITE_ROW);
  EXPECT_EQ(statement.columnText(0), std::optional<std::string_view>(text));
  const std::span<const uint8_t> blob = statement.columnBlob(1);
  EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.end()), (std::vector<uint8_t>{0, 1, 2}));
  // An empty span bound as a blob reads back with typeof "null" (the check below), while
  // bindEmptyBlob gives a zero-length "blob"; columnText of that NULL is nullopt, not an empty
  // view.
  EXPECT_TRUE(statement.columnBlob(2).empty());
  EXPECT_FALSE(statement.columnText(2));
  EXPECT_EQ(statement.columnText(5), std::optional<std::string_view>("null"));
  EXPECT_EQ(statement.columnText(6), std::optional<std::string_view>("blob"));
  EXPECT_EQ(statement.columnInt64(4), INT64_MIN);
  EXPECT_EQ(statement.columnDouble(7), 2.5);
  EXPECT_EQ(statement.step(), SQLITE_DONE);
  // Rewound, the bindings stay; cleared, they are NULL.
  ASSERT_EQ(statement.rewind(), SQLITE_OK);
  ASSERT_EQ(statement.step(), SQLITE_ROW);
  EXPECT_EQ(statement.columnInt64(4), INT64_MIN);
  ASSERT_EQ(statement.rewind(), SQLITE_OK);
  ASSERT_EQ(statement.clearBindings(), SQLITE_OK);
  ASSERT_EQ(statement.step(), SQLITE_ROW);
  EXPECT_EQ(statement.columnType(4), SQLITE_NULL);
}

// Each case inserts a row under an Immediate transaction, ends it its own way and reports whether
// it committed; the loop then checks that no transaction is left open, that table t holds the row
// only on a commit, and which result codes the handler heard.
TEST_F(SqliteGuardTest, ATransactionRollsBackUnlessCommitted) {
  // Deferred keys: a COMMIT that finds a missing parent fails and leaves
  // the transaction open.
  exec(
      "PRAGMA foreign_keys = ON; CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE child (parent INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
  struct Case {
    const char* name;
    // Inserts one row inside the transaction and ends it: whether it answers it committed.
    std::function<bool(SqliteGuardTest&, Transaction&)> end;
    bool committed;
    std::vector<int> failures;  // result codes the handler heard
  };
  const Case cases[] = {
      {"committed", [](SqliteGuardTest&, Transaction& transaction) { return transaction.commit(); }, true, {}},
      {"dropped", [](SqliteGuardTest&, Transaction&) { return false; }, false, {}},
      {"rolled back", [](SqliteGuardTest&, Transaction& transaction) { return !transaction.rollback(); }, false, {}},
      {"a step fails, then dropped",
       [](SqliteGuardTest& test, Transaction&) {
         // A failed step inside the transaction does not end it; dropping the guard must roll back
         // the earlier insert.
         Statement failing;
         EXPECT_EQ(failing.prepare(test.db, "INSERT INTO t VALUES (abs(-9223372036854775807 - 1))"), SQLITE_OK);
         EXPECT_EQ(failing.step(), SQLITE_ERROR);
         return false;
       },
       false,
       {}},
      {"ended behind its back: nothing left to roll back",
       [](SqliteGuardTest& test, Transaction& transaction) {
         // A ROLLBACK run directly ends the transaction under the guard: active() reads false, and
         // rollback succeeds without calling the handler.
         test.exec("ROLLBACK");
         EXPECT_FALSE(transaction.active());
         EXPECT_TRUE(transaction.rollback());
         return false;
       },
       false,
       {}},
      {"refused by the commit hook (SQLite rolls back itself)",
       [](SqliteGuardTest& test, Transaction& transaction) {
         // A commit hook returning nonzero turns COMMIT into SQLITE_CONSTRAINT and SQLite rolls
         // back; the hook is removed before returning so later cases commit normally.
         sqlite3_commit_hook(
             test.db, [](void*) { return 1; }, nullptr);
         const bool committed = transaction.commit();
         sqlite3_commit_hook(test.db, nullptr, nullptr);
         return committed;
       },
       false,
       {SQLITE_CONSTRAINT}},
      {"refused by a deferred key (left open by SQLite)",
       [](SqliteGuardTest& test, Transaction& transaction) {
         // Parent 42 does not exist, so the deferred key fails the COMMIT with SQLITE_CONSTRAINT
         // and the transaction stays open; the guard's destructor must roll it back for
         // inTransaction to read false.
         test.exec("INSERT INTO child VALUES (42)");
         return transaction.commit();
       },
       false,
       {SQLITE_CONSTRAINT}},
  };
  // Each case by SQLite's texts, and by prepared statements kept from case
  // to case (as a store keeps them): the same answers and failures.
  TransactionStatements statements;
  // The same cases run with plain texts and then with one TransactionStatements shared by every
  // case, so its statements are reused after commits, rollbacks and failures alike.
  for (const bool prepared : {false, true}) {
    for (const Case& item : cases) {
      SCOPED_TRACE(std::string(item.name) + (prepared ? ", prepared" : ""));
      exec("DELETE FROM t");
      std::vector<int> failures;
      {
        Transaction transaction(
            db, Transaction::Mode::Immediate,
            [&](int result, const char* message) {
              failures.push_back(result);
              // The handler must only be called for real failures; SQLite's message for SQLITE_OK
              // is "not an error".
              EXPECT_NE(std::string(message), "not an error");
            },
            prepared ? &statements : nullptr);
        ASSERT_TRUE(transaction.active());
        exec("INSERT INTO t VALUES (1)");
        EXPECT_EQ(item.end(*this, transaction), item.committed);
      }
      // Whichever way the case ended, nothing is open once the guard is gone.
      EXPECT_FALSE(inTransaction());
      EXPECT_EQ(rows(), item.committed ? 1 : 0);
      EXPECT_EQ(failures, item.failures);
    }
  }
  // The shared statements outlive the transactions until finalize is called; left alive, TearDown
  // would count them and the close would fail.
  EXPECT_GT(liveStatements(), 0);
  statements.finalize();
}

// SQLite refuses a BEGIN inside a transaction; the inner guard must report that once, stay
// inactive, fail to commit, and on rollback or destruction leave the outer transaction untouched.
TEST_F(SqliteGuardTest, ANestedTransactionIsRefusedAndLeavesTheOuterOne) {
  TransactionStatements statements;
  for (TransactionStatements* prepared : {static_cast<TransactionStatements*>(nullptr), &statements}) {
    SCOPED_TRACE(prepared != nullptr ? "prepared" : "texts");
    exec("DELETE FROM t");
    Transaction outer(db, Transaction::Mode::Exclusive, {}, prepared);
    ASSERT_TRUE(outer.active());
    exec("INSERT INTO t VALUES (1)");
    std::vector<std::string> messages;
    {
      Transaction inner(
          db, Transaction::Mode::Deferred, [&](int, const char* message) { messages.emplace_back(message); }, prepared);
      EXPECT_FALSE(inner.active());
      EXPECT_FALSE(inner.commit());
      // rollback on an inactive guard returns true and sends nothing to SQLite, so the outer
      // transaction stays open.
      EXPECT_TRUE(inner.rollback());
    }
    EXPECT_EQ(messages, std::vector<std::string>{"cannot start a transaction within a transaction"});
    EXPECT_TRUE(inTransaction());
    EXPECT_TRUE(outer.commit());
    EXPECT_FALSE(outer.active());
    EXPECT_EQ(rows(), 1);
  }
  statements.finalize();

  // Without a connection nothing begins.
  int heard = SQLITE_OK;
  // With a null connection the handler hears SQLITE_MISUSE and the guard never becomes active.
  Transaction none(nullptr, Transaction::Mode::Immediate, [&](int result, const char*) { heard = result; });
  EXPECT_FALSE(none.active());
  EXPECT_FALSE(none.commit());
  EXPECT_EQ(heard, SQLITE_MISUSE);
}

// What is not a regular file where SQLite keeps a database's files goes
// before the open; regular files, links to them and folders stay.
using SqliteFilesTest = platform::storage_test::TempHome;

// Each stand is placed at the database's name plus a suffix, then removeSpecialFiles returns the
// paths it removed: a FIFO and a link to /dev/zero go, while a regular journal, a link to a
// regular file, a folder and a dangling link stay.
TEST_F(SqliteFilesTest, ASpecialFileWhereSqliteKeepsItsFilesIsRemovedBeforeTheOpen) {
  using testkit::UnreadableFileKind;
  enum class Stand { fifo, linkToZero, regularFile, linkToRegularFile, folder, danglingLink };
  struct Case {
    const char* what;
    const char* suffix;
    Stand stand;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"a FIFO as the database", "", Stand::fifo, true},
      {"a FIFO as its journal", "-journal", Stand::fifo, true},
      {"a link to /dev/zero as the database", "", Stand::linkToZero, true},
      {"a link to /dev/zero as its write-ahead log", "-wal", Stand::linkToZero, true},
      {"a journal", "-journal", Stand::regularFile, false},
      {"a link to a database", "", Stand::linkToRegularFile, false},
      {"a folder as its shared memory", "-shm", Stand::folder, false},
      {"a dangling link as the database", "", Stand::danglingLink, false},
  };
  const std::string database = path("store.sqlite");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = database + c.suffix;
    switch (c.stand) {
      case Stand::fifo:
        testkit::placeUnreadableFile(name, UnreadableFileKind::fifo, 0);
        break;
      case Stand::linkToZero:
        testkit::placeUnreadableFile(name, UnreadableFileKind::linkToZeroDevice, 0);
        break;
      case Stand::regularFile:
        std::ofstream(name) << "journal";
        break;
      case Stand::linkToRegularFile:
        std::ofstream(path("elsewhere.sqlite")) << "";
        ASSERT_EQ(::symlink(path("elsewhere.sqlite").c_str(), name.c_str()), 0);
        break;
      case Stand::folder:
        ASSERT_TRUE(std::filesystem::create_directory(name));
        break;
      case Stand::danglingLink:
        ASSERT_EQ(::symlink(path("nowhere").c_str(), name.c_str()), 0);
        break;
    }
    const std::vector<std::string> removed = platform::sqlite::removeSpecialFiles(database);
    struct stat st {};
    // lstat looks at the entry itself, not at what a link points to, so a dangling link that stays
    // counts as present.
    EXPECT_EQ(::lstat(name.c_str(), &st) != 0, c.removed);
    EXPECT_EQ(removed, c.removed ? std::vector<std::string>{name} : std::vector<std::string>{});
    std::error_code ec;
    // Every name SQLite could use for the database is cleared, with errors ignored for names that
    // do not exist, so each case starts from an empty folder.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove_all(database + suffix, ec);
  }
}

// A FIFO as the journal of a database with data would hold the first read of
// it for good (SQLite opens a journal it finds to see whether a transaction
// is to be rolled back): once it is removed, the data reads back.
TEST_F(SqliteFilesTest, ADatabaseWithAFifoAsItsJournalOpensAndReads) {
  const std::string database = path("data.sqlite");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (7)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closed so the row is in the file and no journal of SQLite's own is left beside it.
  ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
  testkit::placeUnreadableFile(database + "-journal", testkit::UnreadableFileKind::fifo, 0);

  testkit::FifoUnblocker unblocker(database + "-journal");
  // Must run before the open, since SQLite looks for the journal on the first read.
  platform::sqlite::removeSpecialFiles(database);
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  {
    Statement select;
    ASSERT_EQ(select.prepare(db, "SELECT n FROM t"), SQLITE_OK);
    ASSERT_EQ(select.step(), SQLITE_ROW);
    EXPECT_EQ(select.columnInt64(0), 7);
  }
  EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
  EXPECT_FALSE(unblocker.unblocked()) << "the read waited for the FIFO's writer";
}

}  // namespace
