#include "measurement/base/APMSqliteStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "measurement/base/tests/FaultySqliteFileSystem.h"
#include "measurement/base/tests/MeasurementTestEnvironment.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/storage/FileSystem.h"
#include "testing/UnreadableFiles.h"

namespace {

using measurementtest::MeasurementTestEnvironment;

class APMSqliteStoreTest : public ::testing::Test {
 protected:
  std::string path() const { return env.home().file("db/store.sql"); }
  std::unique_ptr<APMSqliteStore> open(platform::Error* error = nullptr) {
    return APMSqliteStore::initWithDatabasePath(path(), error);
  }
  // Runs SQL through a plain connection of the sqlite3 library.
  void raw(const std::string& sql) {
    ASSERT_FALSE(platform::fs::createDirectory(platform::fs::parentPath(path())));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
  }
  int64_t count(APMSqliteStore& store, const std::string& table) {
    return store.rowCountForTableWithName(table, nullptr).value_or(platform::Value(-1)).longLongValue();
  }

  MeasurementTestEnvironment env;
  const APMSqliteStore::ColumnInfo kColumns = {{"name", "TEXT NOT NULL PRIMARY KEY"}, {"n", "INTEGER NOT NULL"}};
};

TEST_F(APMSqliteStoreTest, DamagedFilesAreRecreated) {
  // Not a database at all.
  ASSERT_FALSE(platform::fs::createDirectory(platform::fs::parentPath(path())));
  ASSERT_FALSE(platform::fs::writeFile(path(), std::string(4096, 'x')));
  std::unique_ptr<APMSqliteStore> store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->tableExists("t", nullptr), false);
  store.reset();

  // A database whose pages were overwritten: the integrity check fails.
  std::string rows;
  for (int index = 0; index < 200; ++index)
    rows += "INSERT INTO t VALUES(" + std::to_string(index) + ", randomblob(300));";
  raw("BEGIN; CREATE TABLE t (a INTEGER PRIMARY KEY, b BLOB); CREATE INDEX tb ON t(b);" + rows + "COMMIT;");
  platform::Bytes bytes = platform::fs::readFile(path(), SIZE_MAX).value();
  ASSERT_GT(bytes.size(), 8192u);
  // Page headers of the table and its index, past the first page (the schema).
  for (size_t page = 1; page * 4096 < bytes.size(); ++page) {
    for (size_t index = page * 4096; index < page * 4096 + 16; ++index) bytes[index] = 0xFF;
  }
  ASSERT_FALSE(platform::fs::writeFile(path(), bytes));
  store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->tableExists("t", nullptr), false);
  // The damaged file is kept aside.
  EXPECT_EQ(platform::fs::readFile(path() + ".corrupt", SIZE_MAX).valueOr({}), bytes);
}

// A damaged file whose replacement cannot be made (the owner's tables fail)
// stays as it was, and the opening fails with a monitor line.
TEST_F(APMSqliteStoreTest, AFailedReplacementKeepsTheDamagedFile) {
  ASSERT_FALSE(platform::fs::createDirectory(platform::fs::parentPath(path())));
  ASSERT_FALSE(platform::fs::writeFile(path(), std::string(4096, 'x')));
  platform::Error error;
  EXPECT_FALSE(APMSqliteStore::initWithDatabasePath(path(), &error, APMSqliteStore::FileUse::Shared,
                                                    [](APMSqliteStore&) { return false; }));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(platform::fs::readFile(path(), SIZE_MAX).value(), platform::Bytes(4096, 'x'));
  EXPECT_FALSE(platform::fs::exists(path() + ".corrupt"));
  EXPECT_FALSE(platform::fs::exists(path() + ".salvage"));
  EXPECT_TRUE(env.logged("Failed to replace a damaged database"));
}

TEST_F(APMSqliteStoreTest, OtherFailuresKeepTheFile) {
  raw("CREATE TABLE t (name TEXT NOT NULL PRIMARY KEY, n INTEGER NOT NULL); INSERT INTO t VALUES('a', 1);");
  // Another connection holds an exclusive transaction: busy, not damaged.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; INSERT INTO t VALUES('b', 2);", nullptr, nullptr, nullptr),
            SQLITE_OK);
  platform::Error error;
  EXPECT_FALSE(open(&error));
  EXPECT_EQ(error.code, 3);
  EXPECT_NE(error.localizedDescription().find("sqlite code 5"), std::string::npos) << error.localizedDescription();
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  std::unique_ptr<APMSqliteStore> store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(count(*store, "t"), 1);
}

// A FIFO or a link to a device in place of the database, its journal or its
// lock is taken away before the open (SQLite would wait on such a journal for
// good, and two locks linked to one device would share one lock): the store
// opens at once, and a database that was there keeps its rows.
TEST_F(APMSqliteStoreTest, WhatIsNoRegularFileWhereTheStoreKeepsItsFilesIsTakenAway) {
  using testkit::UnreadableFileKind;
  for (UnreadableFileKind kind : {UnreadableFileKind::fifo, UnreadableFileKind::linkToZeroDevice}) {
    for (const std::string suffix : {"", "-journal", ".lock"}) {
      SCOPED_TRACE((kind == UnreadableFileKind::fifo ? "a FIFO as " : "a link to /dev/zero as ") + path() + suffix);
      for (const char* file : {"", "-journal", ".lock"}) (void)platform::fs::removeItem(path() + file);
      if (!suffix.empty()) raw("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (7);");
      testkit::placeUnreadableFile(path() + suffix, kind, 0);
      testkit::FifoUnblocker unblocker(path() + suffix);
      platform::Error error;
      std::unique_ptr<APMSqliteStore> store = open(&error);
      ASSERT_TRUE(store) << error.localizedDescription();
      EXPECT_EQ(count(*store, "t"), suffix.empty() ? -1 : 1);
      EXPECT_FALSE(unblocker.unblocked()) << "the open waited for the FIFO's writer";
    }
  }
}

TEST_F(APMSqliteStoreTest, TheLockRefusesASecondHolder) {
  std::unique_ptr<APMSqliteStore> first = open();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->ensureTableWithName("t", kColumns, {}, nullptr));
  ASSERT_TRUE(first->upsertRecord({{"name", "a"}, {"n", 1}}, "t", nullptr));
  platform::Error error;
  EXPECT_FALSE(open(&error));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.localizedDescription(), "Measurement database is in use by another process");
  first.reset();
  std::unique_ptr<APMSqliteStore> again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(count(*again, "t"), 1);
}

// A held file keeps other connections out from the store's first statement
// until it closes (a shared one does not); every commit is in the file all
// the same, and the journal kept between transactions is no longer than its
// limit and holds nothing to roll back.
TEST_F(APMSqliteStoreTest, AHeldFileKeepsOtherConnectionsOutUntilItCloses) {
  using FileUse = APMSqliteStore::FileUse;
  const std::string journal = path() + "-journal";
  auto othersCount = [this](int64_t* rows) {
    sqlite3* other = nullptr;
    EXPECT_EQ(sqlite3_open(path().c_str(), &other), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(other, "SELECT count(1) FROM t", -1, &statement, nullptr);
    if (result == SQLITE_OK) result = sqlite3_step(statement);
    if (result == SQLITE_ROW) {
      *rows = sqlite3_column_int64(statement, 0);
      result = SQLITE_OK;
    }
    sqlite3_finalize(statement);
    sqlite3_close(other);
    return result;
  };
  for (FileUse use : {FileUse::Shared, FileUse::Held}) {
    SCOPED_TRACE(use == FileUse::Held ? "held" : "shared");
    platform::fs::removeItem(path());
    platform::fs::removeItem(journal);
    std::unique_ptr<APMSqliteStore> store = APMSqliteStore::initWithDatabasePath(path(), nullptr, use);
    ASSERT_TRUE(store);
    ASSERT_TRUE(
        store->ensureTableWithName("t", {{"id", "INTEGER NOT NULL PRIMARY KEY"}, {"b", "BLOB NOT NULL"}}, {}, nullptr));
    // About 1.6 MiB of rows, then all of them rewritten in one transaction:
    // its journal holds every page, more than the limit.
    const platform::Value blob = platform::Value::data(platform::Bytes(2000, 7));
    ASSERT_TRUE(store->performTransactionWithError(nullptr, [&] {
      for (int id = 0; id < 800; ++id) {
        if (!store->upsertRecord({{"id", id}, {"b", blob}}, "t", nullptr)) return false;
      }
      return true;
    }));
    ASSERT_TRUE(store->performTransactionWithError(nullptr, [&] {
      return store->updateAllRecordsInTableWithName("t", "b", platform::Value::data(platform::Bytes(2000, 8)), nullptr);
    }));
    int64_t rows = -1;
    EXPECT_EQ(othersCount(&rows), use == FileUse::Held ? SQLITE_BUSY : SQLITE_OK);
    if (use == FileUse::Held) {
      auto attributes = platform::fs::attributes(journal);
      ASSERT_TRUE(attributes);
      EXPECT_LE(attributes.value().size, static_cast<uint64_t>(APMSqliteStore::kHeldJournalLimit));
      const platform::Bytes header = platform::fs::readFile(journal, SIZE_MAX).value();
      ASSERT_GE(header.size(), 28u);
      EXPECT_TRUE(std::all_of(header.begin(), header.begin() + 28, [](uint8_t byte) { return byte == 0; }));
    } else {
      EXPECT_FALSE(platform::fs::exists(journal));
    }
    store.reset();
    EXPECT_EQ(othersCount(&rows), SQLITE_OK);
    EXPECT_EQ(rows, 800);
  }
}

TEST_F(APMSqliteStoreTest, AnImmutableFileIsMadeWritable) {
  raw("CREATE TABLE t (name TEXT NOT NULL PRIMARY KEY, n INTEGER NOT NULL);");
  ASSERT_FALSE(platform::fs::setPermissions(path(), 0444));
  std::unique_ptr<APMSqliteStore> store = open();
  ASSERT_TRUE(store);
  EXPECT_NE(platform::fs::attributes(path()).value().permissions & S_IWUSR, 0u);
  EXPECT_TRUE(store->upsertRecord({{"name", "a"}, {"n", 1}}, "t", nullptr));
  ASSERT_FALSE(platform::fs::setPermissions(path(), 0444));
  EXPECT_TRUE(store->closeAndDeleteDatabase());
  EXPECT_FALSE(platform::fs::exists(path()));
}

TEST_F(APMSqliteStoreTest, TheDatabaseIsTheUsersAloneFromItsCreation) {
  std::unique_ptr<APMSqliteStore> store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(platform::fs::attributes(path()).value().permissions, 0600u);
  EXPECT_EQ(platform::fs::attributes(platform::fs::parentPath(path())).value().permissions, 0700u);
  store.reset();
  // A copy found readable by others is made private when opened.
  ASSERT_FALSE(platform::fs::setPermissions(path(), 0644));
  ASSERT_FALSE(platform::fs::setPermissions(platform::fs::parentPath(path()), 0755));
  store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(platform::fs::attributes(path()).value().permissions, 0600u);
  EXPECT_EQ(platform::fs::attributes(platform::fs::parentPath(path())).value().permissions, 0700u);
}

// One text object holding other texts in turn (as a text made per call may
// take the address of another): each is answered by its own statement.
TEST_F(APMSqliteStoreTest, EachTextAtOneAddressHasItsOwnStatement) {
  std::unique_ptr<APMSqliteStore> store = open();
  ASSERT_TRUE(store->ensureTableWithName("t", kColumns, {}, nullptr));
  std::string text;
  const std::pair<const char*, int64_t> texts[] = {{"SELECT 1 FROM t WHERE n > ? OR 1", 1},
                                                   {"SELECT 2 FROM t WHERE n > ? OR 1", 2},
                                                   {"SELECT 1 FROM t WHERE n > ? OR 1", 1},
                                                   {"SELECT 3 FROM t WHERE n > ? OR 1", 3}};
  ASSERT_TRUE(store->upsertColumns(
      "t", std::array<std::string_view, 2>{"name", "n"},
      std::array{APMSqliteStore::ColumnValue::ofText("a"), APMSqliteStore::ColumnValue::ofInteger(1)}, nullptr));
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [query, answer] : texts) {
      SCOPED_TRACE(query);
      text = query;
      std::optional<platform::Value> number = store->numberForQuery(text, {platform::Value(0)}, nullptr);
      ASSERT_TRUE(number);
      EXPECT_EQ(number->longLongValue(), answer);
      int64_t read = 0;
      const APMSqliteStore::ColumnValue key[] = {APMSqliteStore::ColumnValue::ofInteger(0)};
      EXPECT_TRUE(store->readRowsOfFixedQuery(text, key, nullptr, [&](const platform::sqlite::Statement& row) {
        read = row.columnInt64(0);
        return false;
      }));
      EXPECT_EQ(read, answer);
    }
  }
}

TEST_F(APMSqliteStoreTest, StatementCacheRule) {
  std::unique_ptr<APMSqliteStore> store = open();
  ASSERT_TRUE(store->ensureTableWithName("t", kColumns, {}, nullptr));
  const size_t before = store->cachedStatementCount();
  ASSERT_TRUE(store->numberForQuery("SELECT count(1) FROM t WHERE n > ?", {platform::Value(0)}, nullptr));
  EXPECT_EQ(store->cachedStatementCount(), before + 1);
  ASSERT_TRUE(store->numberForQuery("SELECT count(1) FROM t", {}, nullptr));
  EXPECT_EQ(store->cachedStatementCount(), before + 2);
  ASSERT_TRUE(store->numberForQuery("SELECT count(1) FROM t where n > 0", {}, nullptr));
  EXPECT_EQ(store->cachedStatementCount(), before + 2);
  // Reused: the same text twice keeps one entry and still answers.
  ASSERT_TRUE(store->numberForQuery("SELECT count(1) FROM t WHERE n > ?", {platform::Value(5)}, nullptr));
  EXPECT_EQ(store->cachedStatementCount(), before + 2);

  platform::Error error;
  EXPECT_FALSE(store->numberForQuery("SELECT count(1) FROM t WHERE n < ?", {}, &error));
  EXPECT_EQ(error.localizedDescription(), "Received empty parameters");
  EXPECT_FALSE(store->recordsForQuery(" SELECT * FROM t", {}, &error));
  EXPECT_EQ(error.localizedDescription(), "Received invalid select query");
  EXPECT_FALSE(store->recordsForQuery("WITH x AS (SELECT 1) SELECT * FROM x", {}, &error));
  EXPECT_TRUE(store->recordsForQuery("select * FROM t", {}, nullptr));
  EXPECT_FALSE(store->recordsForQuery("SELECT 1; SELECT 2", {}, &error));
  EXPECT_EQ(error.localizedDescription(), "Query contained more than one SQL statement.");
  EXPECT_FALSE(store->numberForQuery("SELECT max(n) FROM t", {}, &error).has_value());
}

TEST_F(APMSqliteStoreTest, BindingKindsAndRowValues) {
  std::unique_ptr<APMSqliteStore> store = open();
  const APMSqliteStore::ColumnInfo columns = {{"id", "INTEGER NOT NULL PRIMARY KEY"}, {"value", "BLOB"}};
  ASSERT_TRUE(store->ensureTableWithName("v", columns, {}, nullptr));
  const std::pair<int, platform::Value> values[] = {
      {1, "text"},
      {2, 2.5},
      {3, static_cast<long long>(INT64_MIN)},
      {4, true},
      {5, platform::Value::data(platform::Bytes{1, 2, 3})},
      {6, platform::Value()},
  };
  for (const auto& [id, value] : values) ASSERT_TRUE(store->upsertRecord({{"id", id}, {"value", value}}, "v", nullptr));
  std::optional<std::vector<APMSqliteStore::Record>> rows =
      store->recordsForQuery("SELECT id, value FROM v ORDER BY id", {}, nullptr);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 6u);
  EXPECT_EQ((*rows)[0]["value"], platform::Value("text"));
  EXPECT_TRUE((*rows)[1]["value"].isFloatingNumber());
  EXPECT_EQ((*rows)[2]["value"], platform::Value(static_cast<long long>(INT64_MIN)));
  EXPECT_EQ((*rows)[3]["value"], platform::Value(1));
  EXPECT_EQ((*rows)[4]["value"], platform::Value::data(platform::Bytes{1, 2, 3}));
  EXPECT_TRUE((*rows)[5]["value"].isNull());

  // A zero-length blob reads as no value: the column is left out.
  ASSERT_TRUE(store->upsertRecord({{"id", 7}, {"value", platform::Value::data(platform::Bytes())}}, "v", nullptr));
  rows = store->recordsForQuery("SELECT id, value FROM v WHERE id = ?", {platform::Value(7)}, nullptr);
  ASSERT_TRUE(rows && rows->size() == 1);
  EXPECT_FALSE((*rows)[0].contains("value"));
  EXPECT_TRUE(env.logged("[I-ACS034004] Value is nil for column: value"));

  // Unaccepted kinds: the upsert fails without an error, the update with code 1.
  platform::Error error;
  EXPECT_FALSE(store->upsertRecord({{"id", 8}, {"value", platform::Value::date(5)}}, "v", &error));
  EXPECT_TRUE(error.ok());
  EXPECT_FALSE(store->updateRecord({{"value", platform::Value::date(5)}}, "v", "id", platform::Value(1), &error));
  EXPECT_EQ(error.localizedDescription(), "Failed to bind parameter of unexpected type to update statement");
}

// Upserts reuse the last text while table and columns stay the same; any
// change of table, column set or column order writes through a text of its
// own, also after the statements were finalized.
TEST_F(APMSqliteStoreTest, UpsertsOfChangingShapes) {
  std::unique_ptr<APMSqliteStore> store = open();
  const APMSqliteStore::ColumnInfo columns = {{"id", "INTEGER NOT NULL PRIMARY KEY"}, {"a", "TEXT"}, {"b", "TEXT"}};
  ASSERT_TRUE(store->ensureTableWithName("v", columns, {}, nullptr));
  ASSERT_TRUE(store->ensureTableWithName("w", columns, {}, nullptr));
  const std::pair<const char*, APMSqliteStore::Record> upserts[] = {
      {"v", {{"id", 1}, {"a", "a1"}}},
      {"v", {{"id", 2}, {"a", "a2"}}},
      {"v", {{"id", 3}, {"b", "b3"}}},
      {"v", {{"b", "b4"}, {"id", 4}, {"a", "a4"}}},
      {"v", {{"id", 5}, {"b", "b5"}, {"a", "a5"}}},
      {"w", {{"id", 1}, {"a", "w1"}}},
      {"v", {{"id", 6}, {"a", "a6"}}},
  };
  for (const auto& [table, record] : upserts) ASSERT_TRUE(store->upsertRecord(record, table, nullptr)) << table;
  store->finalizeAndClearStatements();
  ASSERT_TRUE(store->upsertRecord({{"id", 7}, {"a", "a7"}}, "v", nullptr));

  auto rows = [&](const std::string& table) {
    std::optional<std::vector<APMSqliteStore::Record>> found =
        store->recordsForQuery("SELECT id, a, b FROM " + table + " ORDER BY id", {}, nullptr);
    std::string text;
    for (const APMSqliteStore::Record& row : found.value_or(std::vector<APMSqliteStore::Record>())) {
      text += row["id"].stringValue() + ":" + row["a"].stringValue() + "/" + row["b"].stringValue() + " ";
    }
    return text;
  };
  EXPECT_EQ(rows("v"), "1:a1/ 2:a2/ 3:/b3 4:a4/b4 5:a5/b5 6:a6/ 7:a7/ ");
  EXPECT_EQ(rows("w"), "1:w1/ ");
}

// Every kind of kept statement (the cache's, the upsert's, the fixed texts'
// and the transactions') is finalized when the store closes and prepared
// anew on the next connection: none is used across a reopening (the
// sanitizer build sees any that is).
TEST_F(APMSqliteStoreTest, KeptStatementsAreMadeAnewAfterReopening) {
  std::unique_ptr<APMSqliteStore> store = open();
  ASSERT_TRUE(store->ensureTableWithName("t", kColumns, {}, nullptr));
  using Column = APMSqliteStore::ColumnValue;
  const std::string update = "UPDATE t SET n=? WHERE name=?";
  const std::string query = "SELECT n FROM t WHERE name = ?";
  const std::string_view names[] = {"name", "n"};
  // One round of each: a row written in a transaction, updated, read back.
  auto round = [&](int64_t n) {
    platform::Error error;
    const Column row[] = {Column::ofText("a"), Column::ofInteger(n)};
    EXPECT_TRUE(store->performTransactionWithError(&error, [&] {
      const Column changed[] = {Column::ofInteger(n + 1), Column::ofText("a")};
      return store->upsertColumns("t", names, row, &error) &&
             store->executeFixedStatement(update, changed, "update", &error) == 1 &&
             store->updateRecord({{"n", static_cast<long long>(n + 2)}}, "t", "name", platform::Value("a"), &error);
    })) << error.localizedDescription();
    int64_t read = -1;
    const Column key[] = {Column::ofText("a")};
    EXPECT_TRUE(store->readRowsOfFixedQuery(query, key, &error, [&](const platform::sqlite::Statement& statement) {
      read = statement.columnInt64(0);
      return true;
    })) << error.localizedDescription();
    EXPECT_EQ(read, n + 2);
  };
  round(10);
  EXPECT_GT(store->cachedStatementCount(), 0u);
  store->closeDatabase();
  EXPECT_EQ(store->cachedStatementCount(), 0u);
  platform::Error error;
  const Column key[] = {Column::ofText("a")};
  EXPECT_FALSE(store->readRowsOfFixedQuery(query, key, &error, [](const auto&) { return true; }));
  EXPECT_EQ(error.code, 2);
  EXPECT_FALSE(store->executeFixedStatement(update, key, "update", &error));
  EXPECT_EQ(error.code, 2);
  ASSERT_TRUE(store->openAndValidateDatabase(nullptr));
  round(20);
  // And once more through a store made anew on the same file.
  store.reset();
  store = open();
  ASSERT_TRUE(store);
  round(30);
}

// Rows given as columns and values go through the statement of a record of
// the same columns in the same order, bind as its values would, and fail
// as it would; a step error leaves the statement ready for the next row.
TEST_F(APMSqliteStoreTest, UpsertsOfColumnsAndValues) {
  std::unique_ptr<APMSqliteStore> store = open();
  const APMSqliteStore::ColumnInfo columns = {
      {"id", "INTEGER NOT NULL PRIMARY KEY"}, {"a", "BLOB"}, {"b", "BLOB NOT NULL"}};
  ASSERT_TRUE(store->ensureTableWithName("v", columns, {}, nullptr));
  const uint8_t blob[] = {0, 1, 2};
  using Column = APMSqliteStore::ColumnValue;
  const std::string_view names[] = {"id", "a", "b"};
  const Column first[] = {Column::ofInteger(1), Column::ofText("one"), Column::ofBlob(blob)};
  ASSERT_TRUE(store->upsertColumns("v", names, first, nullptr));
  const size_t statements = store->cachedStatementCount();
  ASSERT_TRUE(
      store->upsertRecord({{"id", 2}, {"a", 2.5}, {"b", platform::Value::data(platform::Bytes())}}, "v", nullptr));
  const Column third[] = {Column::ofInteger(3), Column{}, Column::ofBlob({})};
  ASSERT_TRUE(store->upsertColumns("v", names, third, nullptr));
  EXPECT_EQ(store->cachedStatementCount(), statements);
  std::optional<std::vector<APMSqliteStore::Record>> rows = store->recordsForQuery(
      "SELECT id, a, typeof(a) AS t, hex(b) AS h, length(b) AS l FROM v ORDER BY id", {}, nullptr);
  ASSERT_TRUE(rows && rows->size() == 3u);
  EXPECT_EQ((*rows)[0]["a"], platform::Value("one"));
  EXPECT_EQ((*rows)[0]["h"], platform::Value("000102"));
  EXPECT_EQ((*rows)[1]["t"], platform::Value("real"));
  EXPECT_EQ((*rows)[1]["l"], platform::Value(0));
  EXPECT_EQ((*rows)[2]["t"], platform::Value("null"));
  EXPECT_EQ((*rows)[2]["l"], platform::Value(0));

  platform::Error error;
  const Column two[] = {Column::ofInteger(4), Column::ofText("x")};
  EXPECT_FALSE(store->upsertColumns("v", names, two, &error));
  EXPECT_EQ(error.localizedDescription(), "Received empty record for upsert");
  EXPECT_FALSE(store->upsertColumns("", names, first, &error));
  EXPECT_EQ(error.localizedDescription(), "Received empty table name for upsert");
  // NULL into a NOT NULL column: the step fails, the next row goes in.
  const Column missing[] = {Column::ofInteger(5), Column::ofText("x"), Column{}};
  EXPECT_FALSE(store->upsertColumns("v", names, missing, &error));
  EXPECT_EQ(error.code, 3);
  EXPECT_NE(error.localizedDescription().find("execute statement"), std::string::npos);
  const Column sixth[] = {Column::ofInteger(6), Column::ofText("six"), Column::ofBlob(blob)};
  EXPECT_TRUE(store->upsertColumns("v", names, sixth, nullptr));
  store->finalizeAndClearStatements();
  const Column seventh[] = {Column::ofInteger(7), Column::ofText("seven"), Column::ofBlob(blob)};
  EXPECT_TRUE(store->upsertColumns("v", names, seventh, nullptr));
  EXPECT_EQ(count(*store, "v"), 5);
  store->closeDatabase();
  EXPECT_FALSE(store->upsertColumns("v", names, first, &error));
  EXPECT_EQ(error.code, 2);
}

// Text given as columns is read where the caller keeps it while the call
// runs, not after: a buffer reused for the next row (or the next statement)
// leaves every row its own text.
TEST_F(APMSqliteStoreTest, ColumnTextIsReadDuringTheCall) {
  std::unique_ptr<APMSqliteStore> store = open();
  ASSERT_TRUE(
      store->ensureTableWithName("t", {{"id", "INTEGER NOT NULL PRIMARY KEY"}, {"a", "TEXT NOT NULL"}}, {}, nullptr));
  using Column = APMSqliteStore::ColumnValue;
  const std::string table = "t";
  const std::string_view names[] = {"id", "a"};
  std::string buffer;
  for (int64_t id = 1; id <= 3; ++id) {
    buffer = "row " + std::to_string(id);
    const Column values[] = {Column::ofInteger(id), Column::ofText(buffer)};
    ASSERT_TRUE(store->upsertFixedColumns(table, names, values, nullptr));
    buffer.assign(40, 'x');
  }
  static const std::string kUpdate = "UPDATE t SET a = ? WHERE id = ?";
  buffer = "changed";
  const Column update[] = {Column::ofText(buffer), Column::ofInteger(2)};
  ASSERT_EQ(store->executeFixedStatement(kUpdate, update, "update", nullptr), 1);
  buffer.assign(40, 'y');
  std::optional<std::vector<APMSqliteStore::Record>> rows =
      store->recordsForQuery("SELECT a FROM t ORDER BY id", {}, nullptr);
  ASSERT_TRUE(rows && rows->size() == 3u);
  EXPECT_EQ((*rows)[0]["a"], platform::Value("row 1"));
  EXPECT_EQ((*rows)[1]["a"], platform::Value("changed"));
  EXPECT_EQ((*rows)[2]["a"], platform::Value("row 3"));
}

// Rows of fixed shapes, known by where their table and columns are kept, go
// through their own shape's statement however shapes alternate, after the
// cache is cleared and across a reopening, and fail as upsertColumns fails.
TEST_F(APMSqliteStoreTest, UpsertsOfFixedColumnsTakeTheirOwnShape) {
  std::unique_ptr<APMSqliteStore> store = open();
  ASSERT_TRUE(store->ensureTableWithName("v", {{"id", "INTEGER NOT NULL PRIMARY KEY"}, {"a", "TEXT"}, {"b", "INTEGER"}},
                                         {}, nullptr));
  ASSERT_TRUE(store->ensureTableWithName("w", {{"id", "INTEGER NOT NULL PRIMARY KEY"}, {"c", "TEXT"}}, {}, nullptr));
  using Column = APMSqliteStore::ColumnValue;
  const std::string tableV = "v";
  const std::string tableW = "w";
  const std::string_view namesV[] = {"id", "a", "b"};
  const std::string_view namesW[] = {"id", "c"};
  int64_t next = 1;
  auto rowV = [&](platform::Error* error = nullptr) {
    const Column values[] = {Column::ofInteger(next), Column::ofText("v"), Column::ofInteger(next * 10)};
    ++next;
    return store->upsertFixedColumns(tableV, namesV, values, error);
  };
  auto rowW = [&] {
    const Column values[] = {Column::ofInteger(next++), Column::ofText("w")};
    return store->upsertFixedColumns(tableW, namesW, values, nullptr);
  };
  // The same table and as many columns, in another order.
  auto otherShape = [&] {
    const Column values[] = {Column::ofInteger(next), Column::ofInteger(next * 10), Column::ofText("v")};
    ++next;
    const std::string_view names[] = {"id", "b", "a"};
    return store->upsertColumns("v", names, values, nullptr);
  };
  // Runs of one shape, shapes alternating, another caller's shape between.
  EXPECT_TRUE(rowV() && rowV() && rowV());
  EXPECT_TRUE(rowW() && rowV() && rowW() && rowV());
  EXPECT_TRUE(otherShape() && rowV() && rowV() && otherShape() && rowW() && rowW());
  store->finalizeAndClearStatements();
  EXPECT_TRUE(rowV() && rowV());
  EXPECT_EQ(count(*store, "v"), 11);
  EXPECT_EQ(count(*store, "w"), 4);
  std::optional<std::vector<APMSqliteStore::Record>> wrong =
      store->recordsForQuery("SELECT id FROM v WHERE a != 'v' OR b != id * 10", {}, nullptr);
  ASSERT_TRUE(wrong);
  EXPECT_TRUE(wrong->empty());

  platform::Error error;
  const Column two[] = {Column::ofInteger(99), Column::ofText("x")};
  EXPECT_FALSE(store->upsertFixedColumns(tableV, namesV, two, &error));
  EXPECT_EQ(error.localizedDescription(), "Received empty record for upsert");
  store->closeDatabase();
  error = {};
  EXPECT_FALSE(rowV(&error));
  EXPECT_EQ(error.code, 2);
  ASSERT_TRUE(store->openAndValidateDatabase(nullptr));
  EXPECT_TRUE(rowV() && rowV());
  EXPECT_EQ(count(*store, "v"), 13);
}

TEST_F(APMSqliteStoreTest, FiltersTransactionsAndStepErrors) {
  std::unique_ptr<APMSqliteStore> store = open();
  ASSERT_TRUE(store->ensureTableWithName("t", kColumns, {}, nullptr));
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(store->upsertRecord({{"name", "row" + std::to_string(n)}, {"n", n}}, "t", nullptr));
  }
  std::optional<std::vector<APMSqliteStore::Record>> rows = store->recordsForQuery(
      "SELECT * FROM t", {}, nullptr, [](uint32_t index, const APMSqliteStore::Record&) { return index < 2; });
  EXPECT_EQ(rows->size(), 2u);
  rows = store->recordsForQuery("SELECT * FROM t", {}, nullptr,
                                [](uint32_t, const APMSqliteStore::Record&) { return false; });
  EXPECT_TRUE(rows && rows->empty());
  EXPECT_TRUE(env.logged("[I-ACS034005] Database contains records that were all filtered out"));

  // Rolled back on NO and on an exception.
  platform::Error error;
  EXPECT_FALSE(store->performTransactionWithError(&error, [&] {
    store->upsertRecord({{"name", "x"}, {"n", 9}}, "t", nullptr);
    return false;
  }));
  EXPECT_EQ(error.localizedDescription(), "Transaction failed");
  EXPECT_THROW(store->performTransactionWithError(nullptr,
                                                  [&]() -> bool {
                                                    store->upsertRecord({{"name", "y"}, {"n", 9}}, "t", nullptr);
                                                    throw std::runtime_error("boom");
                                                  }),
               std::runtime_error);
  EXPECT_EQ(count(*store, "t"), 3);
  EXPECT_TRUE(store->performTransactionWithError(nullptr, [&] {
    return store->upsertRecord({{"name", "z"}, {"n", 9}}, "t", nullptr);
  }));
  EXPECT_EQ(count(*store, "t"), 4);

  // A read transaction ends even when its block throws, and inside a
  // transaction it leaves that one to commit.
  EXPECT_THROW(store->performReadTransaction([&] {
    count(*store, "t");
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_TRUE(store->performTransactionWithError(nullptr, [&] {
    int64_t seen = 0;
    store->performReadTransaction([&] { seen = count(*store, "t"); });
    return seen == 4 && store->upsertRecord({{"name", "w"}, {"n", 9}}, "t", nullptr);
  }));
  EXPECT_EQ(count(*store, "t"), 5);
  EXPECT_EQ(store->deleteRecordsFromTableWithName("t", "name = ?", {platform::Value("w")}, nullptr), 1);

  // A step that fails fails the query instead of answering the rows so far.
  ASSERT_TRUE(store->upsertRecord({{"name", "min"}, {"n", static_cast<long long>(INT64_MIN)}}, "t", nullptr));
  EXPECT_FALSE(store->recordsForQuery("SELECT abs(n) FROM t ORDER BY n DESC", {}, &error));
  EXPECT_EQ(error.code, 3);
  EXPECT_NE(error.localizedDescription().find("\"query records\""), std::string::npos) << error.localizedDescription();

  EXPECT_EQ(store->deleteRecordsFromTableWithName("t", "n > ?", {platform::Value(100)}, nullptr), 0);
  EXPECT_EQ(store->deleteRecordsFromTableWithName("t", "n = 9", {}, nullptr), 1);
  EXPECT_TRUE(store->increaseColumn("n", 5, "t", "name = ?", {platform::Value("row1")}, nullptr));
  EXPECT_EQ(store->numberForQuery("SELECT n FROM t WHERE name = ?", {platform::Value("row1")}, nullptr),
            platform::Value(6));
  EXPECT_FALSE(store->increaseColumn("name", 1, "t", "1", {}, &error));
  EXPECT_EQ(error.localizedDescription(), "Column type is not integer.");
}

// A commit that fails says so and leaves nothing of the block behind: the
// store is out of the transaction, and the next one begins and commits.
TEST_F(APMSqliteStoreTest, AFailedCommitRollsBack) {
  std::unique_ptr<APMSqliteStore> store = open();
  ASSERT_TRUE(store->ensureTableWithName("t", kColumns, {}, nullptr));
  ASSERT_TRUE(store->ensureTableWithName("child", {{"parent", "TEXT REFERENCES t(name) DEFERRABLE INITIALLY DEFERRED"}},
                                         {}, nullptr));
  ASSERT_TRUE(store->upsertRecord({{"name", "kept"}, {"n", 1}}, "t", nullptr));
  sqlite3* handle = store->sqliteHandle();
  ASSERT_EQ(sqlite3_exec(handle, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr), SQLITE_OK);
  struct Case {
    const char* name;
    std::function<bool()> refusedCommit;  // the block's writes, ending in a commit that fails
  };
  const Case cases[] = {
      {"ended by hand, a deferred key refuses",
       [&] {
         EXPECT_TRUE(store->beginTransaction());
         EXPECT_FALSE(store->beginTransaction());  // one at a time; the first stays open
         EXPECT_TRUE(store->upsertRecord({{"name", "x"}, {"n", 9}}, "t", nullptr));
         EXPECT_TRUE(store->upsertRecord({{"parent", "missing"}}, "child", nullptr));
         return store->endTransaction();
       }},
      {"a commit hook refuses (SQLite rolls back itself)",
       [&] {
         sqlite3_commit_hook(
             handle, [](void*) { return 1; }, nullptr);
         platform::Error error;
         const bool committed = store->performTransactionWithError(&error, [&] {
           return store->upsertRecord({{"name", "x"}, {"n", 9}}, "t", nullptr);
         });
         sqlite3_commit_hook(handle, nullptr, nullptr);
         EXPECT_EQ(error.code, 3);
         EXPECT_EQ(error.localizedDescription(), "Failed to end transaction");
         return committed;
       }},
      {"a deferred key refuses (SQLite leaves the transaction open)",
       [&] {
         platform::Error error;
         const bool committed = store->performTransactionWithError(&error, [&] {
           return store->upsertRecord({{"name", "x"}, {"n", 9}}, "t", nullptr) &&
                  store->upsertRecord({{"parent", "missing"}}, "child", nullptr);
         });
         EXPECT_EQ(error.code, 3);
         EXPECT_EQ(error.localizedDescription(), "Failed to end transaction");
         return committed;
       }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    EXPECT_FALSE(item.refusedCommit());
    EXPECT_NE(sqlite3_get_autocommit(handle), 0);
    EXPECT_EQ(count(*store, "t"), 1);
    EXPECT_EQ(count(*store, "child"), 0);
    ASSERT_TRUE(store->performTransactionWithError(nullptr, [&] {
      return store->upsertRecord({{"name", "y"}, {"n", 2}}, "t", nullptr);
    }));
    EXPECT_EQ(count(*store, "t"), 2);
    ASSERT_TRUE(store->deleteRecordFromTableWithName("t", "name", platform::Value("y"), nullptr));
  }
}

// The transaction driven by hand: only what it ends reaches the file, also
// when the store closes with one open.
TEST_F(APMSqliteStoreTest, ATransactionByHand) {
  std::unique_ptr<APMSqliteStore> store = open();
  ASSERT_TRUE(store->ensureTableWithName("t", kColumns, {}, nullptr));
  EXPECT_FALSE(store->endTransaction());
  EXPECT_FALSE(store->rollbackTransaction());
  ASSERT_TRUE(store->beginTransaction());
  ASSERT_TRUE(store->upsertRecord({{"name", "a"}, {"n", 1}}, "t", nullptr));
  // A block inside nests, and goes with it, as do the actions for its commit.
  int actions = 0;
  EXPECT_TRUE(store->performTransactionWithError(nullptr, [&] {
    store->afterCommit([&] { ++actions; });
    return store->upsertRecord({{"name", "nested"}, {"n", 1}}, "t", nullptr);
  }));
  EXPECT_TRUE(store->rollbackTransaction());
  EXPECT_FALSE(store->rollbackTransaction());
  EXPECT_EQ(count(*store, "t"), 0);
  EXPECT_EQ(actions, 0);
  ASSERT_TRUE(store->beginTransaction());
  ASSERT_TRUE(store->upsertRecord({{"name", "b"}, {"n", 2}}, "t", nullptr));
  store->afterCommit([&] { ++actions; });
  EXPECT_EQ(actions, 0);
  EXPECT_TRUE(store->endTransaction());
  EXPECT_EQ(actions, 1);
  ASSERT_TRUE(store->beginTransaction());
  ASSERT_TRUE(store->upsertRecord({{"name", "c"}, {"n", 3}}, "t", nullptr));
  store.reset();
  store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(count(*store, "t"), 1);
}

// A transaction inside another runs in a savepoint of it: its failure undoes
// its own changes alone, and only the outermost commit puts anything in the
// file. What waits for the commit (afterCommit) runs after that commit, in
// order, and never for changes that were undone.
TEST_F(APMSqliteStoreTest, NestedTransactionsRunInSavepointsOfTheOutermostOne) {
  std::unique_ptr<APMSqliteStore> store = open();
  ASSERT_TRUE(store->ensureTableWithName("t", kColumns, {}, nullptr));
  sqlite3* handle = store->sqliteHandle();
  std::vector<std::string> ran;  // the names whose actions ran
  auto write = [&](const std::string& name) {
    store->afterCommit([&ran, name] { ran.push_back(name); });
    return store->upsertRecord({{"name", name}, {"n", 1}}, "t", nullptr);
  };
  // A nested block writing `name` and answering `result`; `inner` runs inside it.
  auto nested = [&](const std::string& name, bool result, const std::function<void()>& inner = {}) {
    return store->performTransactionWithError(nullptr, [&] {
      write(name);
      if (inner) inner();
      return result;
    });
  };
  auto stored = [&] {
    std::vector<std::string> names;
    const std::optional<std::vector<APMSqliteStore::Record>> rows =
        store->recordsForQuery("SELECT name FROM t ORDER BY name", {}, nullptr);
    EXPECT_TRUE(rows);
    for (const APMSqliteStore::Record& row : rows.value_or(std::vector<APMSqliteStore::Record>())) {
      names.push_back(row.get("name").stringValue());
    }
    return names;
  };
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<bool()> outer;  // the outermost block
    bool refuseCommit;
    bool committed;
    Names rows;
    Names actions;
  };
  const Case cases[] = {
      {"kept and refused nested blocks",
       [&] {
         write("outer");
         EXPECT_TRUE(nested("kept", true, [&] { EXPECT_TRUE(nested("kept_inner", true)); }));
         EXPECT_FALSE(nested("refused", false, [&] { EXPECT_TRUE(nested("refused_inner", true)); }));
         EXPECT_TRUE(ran.empty());  // nothing is committed yet
         return true;
       },
       false, true, Names{"kept", "kept_inner", "outer"}, Names{"outer", "kept", "kept_inner"}},
      {"an exception in a nested block",
       [&] {
         write("outer");
         EXPECT_THROW(store->performTransactionWithError(nullptr,
                                                         [&]() -> bool {
                                                           write("thrown");
                                                           throw std::runtime_error("boom");
                                                         }),
                      std::runtime_error);
         return nested("after", true);
       },
       false, true, Names{"after", "outer"}, Names{"outer", "after"}},
      {"the outermost block refuses",
       [&] {
         EXPECT_TRUE(nested("kept", true));
         return false;
       },
       false, false, Names{}, Names{}},
      {"the outermost commit is refused", [&] { return nested("kept", true); }, true, false, Names{}, Names{}},
      {"SQLite ended the outermost transaction",
       [&] {
         write("outer");
         sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
         // A savepoint now would be a transaction of its own, committed by
         // its release: the block does not run.
         bool blockRan = false;
         EXPECT_FALSE(store->performTransactionWithError(nullptr, [&] { return blockRan = write("alone"); }));
         EXPECT_FALSE(blockRan);
         return true;
       },
       false, false, Names{}, Names{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store->deleteAllRecordsFromTableWithName("t", nullptr));
    ran.clear();
    if (c.refuseCommit)
      sqlite3_commit_hook(
          handle, [](void*) { return 1; }, nullptr);
    EXPECT_EQ(store->performTransactionWithError(nullptr, c.outer), c.committed);
    sqlite3_commit_hook(handle, nullptr, nullptr);
    EXPECT_FALSE(store->inTransaction());
    EXPECT_EQ(stored(), c.rows);
    EXPECT_EQ(ran, c.actions);
  }

  // Outside a transaction an action runs at once; inside a read transaction
  // a write still fails to begin.
  ran.clear();
  store->afterCommit([&] { ran.push_back("now"); });
  EXPECT_EQ(ran, Names{"now"});
  store->performReadTransaction(
      [&] { EXPECT_FALSE(store->performTransactionWithError(nullptr, [&] { return write("in_read"); })); });
  EXPECT_EQ(stored(), Names{});
}

TEST_F(APMSqliteStoreTest, SchemaMigrationKeepsRowsAndKeys) {
  raw("CREATE TABLE f (audience_id INTEGER NOT NULL, filter_id INTEGER NOT NULL, data TEXT, "
      "PRIMARY KEY (audience_id, filter_id)); INSERT INTO f VALUES(1, 2, 'x');");
  std::unique_ptr<APMSqliteStore> store = open();
  const APMSqliteStore::ColumnInfo columns = {{"audience_id", "INTEGER NOT NULL"},
                                              {"filter_id", "INTEGER NOT NULL"},
                                              {"data", "TEXT"},
                                              {"PRIMARY KEY", "(audience_id, filter_id)"}};
  platform::Error error;
  ASSERT_TRUE(store->ensureTableWithName("f", columns, {{"extra", "INTEGER"}}, {{"data", "BLOB"}}, &error))
      << error.localizedDescription();
  EXPECT_EQ(store->columnInfoForTableWithName("f", nullptr)->at("data"), "BLOB");
  EXPECT_EQ(count(*store, "f"), 1);
  // The composite key survived: replacing keeps one row.
  ASSERT_TRUE(store->upsertRecord({{"audience_id", 1}, {"filter_id", 2}, {"data", "y"}}, "f", nullptr));
  EXPECT_EQ(count(*store, "f"), 1);

  // A migration whose copy cannot work is rolled back and leaves the table.
  EXPECT_FALSE(store->ensureSchemaOfTableWithName("f", {{"only", "TEXT"}}, {}, &error));
  EXPECT_EQ(count(*store, "f"), 1);
  EXPECT_TRUE(store->tableExists("f", nullptr).value_or(false));

  // Unknown non-optional columns and missing ones are table errors (code 2).
  raw("CREATE TABLE u (name TEXT NOT NULL PRIMARY KEY, n INTEGER NOT NULL, strange INTEGER NOT NULL);");
  store.reset();
  store = open();
  EXPECT_FALSE(store->ensureTableWithName("u", kColumns, {}, &error));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.localizedDescription(), "Table contains unknown non-optional columns");
  EXPECT_FALSE(store->ensureTableWithName("f", kColumns, {}, &error));
  EXPECT_EQ(error.localizedDescription(), "Table is missing required columns");
}

// A store belongs to the queue it was made on: there it serves every call;
// in builds that check, a call from another queue stops the process with a
// line that names both queues.
TEST_F(APMSqliteStoreTest, ACallFromAnotherQueueAborts) {
  platform::SerialQueue owner("com.zoruvu.test.store-owner");
  const bool served = owner.sync([&] {
    std::unique_ptr<APMSqliteStore> store = open();
    return store && store->ensureTableWithName("t", kColumns, {}, nullptr) &&
           store->upsertRecord({{"name", "a"}, {"n", 1}}, "t", nullptr) && count(*store, "t") == 1;
  });
  EXPECT_TRUE(served);
  if (!APMSqliteStore::kChecksQueue) GTEST_SKIP() << "queues are checked in debug and sanitizer builds";

  // The dispatch threads are running: the child starts afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::unique_ptr<APMSqliteStore> store = open();
        platform::SerialQueue("com.zoruvu.test.other").sync([&] { store->tableExists("t", nullptr); });
      },
      "APMSqliteStore: tableExists called on queue \"com.zoruvu.test.other\", but the store at .*store.sql "
      "belongs to queue \"[^\"]+\"");
}

}  // namespace
