#include "platform/storage/SqliteSalvage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/storage/FileSystem.h"
#include "platform/storage/tests/TempHome.h"

namespace {

namespace sq = platform::sqlite;

constexpr const char* kSchema =
    "CREATE TABLE events (name TEXT NOT NULL, timestamp REAL NOT NULL, data BLOB NOT NULL);"
    "CREATE TABLE settings (_id INTEGER PRIMARY KEY, key TEXT, value BLOB);";
constexpr int kEvents = 2000;

// One connection of the sqlite3 library to a file.
class Connection {
 public:
  explicit Connection(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK); }
  ~Connection() { sqlite3_close(m_db); }
  sqlite3* get() const { return m_db; }
  int exec(const std::string& sql) const { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr); }
  // The first column of every row, as text.
  std::vector<std::string> column(const std::string& sql) const {
    std::vector<std::string> values;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(statement, 0);
      values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(statement);
    return values;
  }
  int64_t number(const std::string& sql) const {
    std::vector<std::string> values = column(sql);
    return values.empty() ? -1 : std::stoll(values.front());
  }

 private:
  sqlite3* m_db = nullptr;
};

class SqliteSalvageTest : public platform::storage_test::TempHome {
 protected:
  std::string database() const { return path("store.db"); }

  // 2,000 events of about 80 bytes (some 40 leaf pages), three settings, one
  // of them with a value spread over overflow pages.
  void makeDatabase() {
    Connection db(database());
    ASSERT_EQ(db.exec(kSchema), SQLITE_OK);
    ASSERT_EQ(db.exec("BEGIN"), SQLITE_OK);
    for (int index = 1; index <= kEvents; ++index) {
      ASSERT_EQ(db.exec("INSERT INTO events VALUES ('e" + std::to_string(index) + "', " + std::to_string(index) +
                        ".5, zeroblob(60))"),
                SQLITE_OK);
    }
    ASSERT_EQ(db.exec("INSERT INTO settings VALUES (1, 'a', x'01'), (2, 'big', zeroblob(20000)), (3, 'c', x'03')"),
              SQLITE_OK);
    ASSERT_EQ(db.exec("COMMIT"), SQLITE_OK);
  }

  struct Page {
    int64_t number = 0;
    int64_t cells = 0;
  };
  // The pages of a table of one type ("leaf", "overflow"), in key order.
  std::vector<Page> pages(const std::string& table, const std::string& type) {
    Connection db(database());
    std::vector<Page> found;
    for (const std::string& row : db.column("SELECT pageno || ' ' || ncell FROM dbstat WHERE name = '" + table +
                                            "' AND pagetype = '" + type + "' ORDER BY path")) {
      const size_t space = row.find(' ');
      found.push_back({std::stoll(row.substr(0, space)), std::stoll(row.substr(space + 1))});
    }
    return found;
  }

  // Overwrites one whole page with 0xFF bytes.
  void damage(int64_t page) {
    platform::Bytes bytes = platform::fs::readFile(database(), SIZE_MAX).value();
    ASSERT_LE(static_cast<size_t>(page) * 4096, bytes.size());
    std::fill(bytes.begin() + (page - 1) * 4096, bytes.begin() + page * 4096, 0xFF);
    ASSERT_FALSE(platform::fs::writeFile(database(), bytes));
  }

  // A fresh database in memory with the tables, filled from the damaged file.
  std::optional<sq::SalvageCounts> salvage(Connection& fresh, sq::SalvageLimits limits = {}) {
    EXPECT_EQ(fresh.exec(kSchema), SQLITE_OK);
    return sq::copyReadableRows(database(), fresh.get(), limits);
  }
};

// One damaged page keeps every row of the others: a page of events in the
// middle (its rows counted as lost by the rowids missing between the rows
// around it), the last or the first one (how many it held is unknown), one
// page of a long value (that one row lost), the schema page (nothing can be
// read).
TEST_F(SqliteSalvageTest, OneDamagedPageLosesOnlyItsRows) {
  struct Case {
    const char* what;
    std::string table;
    std::string type;
    size_t index;  // of the pages of that type; SIZE_MAX: the last
  };
  const Case cases[] = {
      {"an events page in the middle", "events", "leaf", 20},
      {"the last events page", "events", "leaf", SIZE_MAX},
      {"the first events page", "events", "leaf", 0},
      {"an overflow page of one setting", "settings", "overflow", 2},
      {"the schema", "sqlite_schema", "", 0},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.what);
    platform::fs::removeItem(database());
    makeDatabase();
    Page victim{1, 0};
    if (!entry.type.empty()) {
      std::vector<Page> candidates = pages(entry.table, entry.type);
      ASSERT_GT(candidates.size(), 2u);
      victim = entry.index == SIZE_MAX ? candidates.back() : candidates[entry.index];
    }
    damage(victim.number);
    Connection fresh(":memory:");
    std::optional<sq::SalvageCounts> counts = salvage(fresh);
    ASSERT_TRUE(counts);
    EXPECT_FALSE(counts->stoppedByLimit);
    const int64_t events = fresh.number("SELECT count(*) FROM events");
    const int64_t settings = fresh.number("SELECT count(*) FROM settings");
    EXPECT_EQ(counts->rowsKept, static_cast<uint64_t>(events + settings));
    if (entry.type.empty()) {
      EXPECT_EQ(events + settings, 0);
      EXPECT_EQ(counts->unknownLossTables, (std::vector<std::string>{"events", "settings"}));
      continue;
    }
    EXPECT_EQ(settings, entry.table == "settings" ? 2 : 3);
    if (entry.table == "settings") {
      EXPECT_EQ(events, kEvents);
      EXPECT_EQ(counts->rowsLost, 1u);
      EXPECT_EQ(fresh.column("SELECT key FROM settings ORDER BY _id"), (std::vector<std::string>{"a", "c"}));
      EXPECT_TRUE(counts->unknownLossTables.empty());
      continue;
    }
    EXPECT_EQ(events, kEvents - victim.cells);
    // The kept rows are whole and keep their rowids.
    EXPECT_EQ(fresh.number("SELECT count(*) FROM events WHERE name = 'e' || rowid AND timestamp = rowid + 0.5 AND "
                           "length(data) = 60"),
              events);
    if (entry.index == 20) {
      EXPECT_EQ(counts->rowsLost, static_cast<uint64_t>(victim.cells));
      EXPECT_TRUE(counts->unknownLossTables.empty());
    } else {
      EXPECT_EQ(counts->rowsLost, 0u);
      EXPECT_EQ(counts->unknownLossTables, std::vector<std::string>{"events"});
    }
  }
}

// A value past the length limit loses its row alone; a row the new table
// refuses (a NOT NULL column the old file left empty) is lost; a copy out of
// time keeps what it copied and says so.
TEST_F(SqliteSalvageTest, LimitsAndRefusedRowsLoseRowsNotTheCopy) {
  makeDatabase();
  {
    Connection db(database());
    ASSERT_EQ(db.exec("UPDATE settings SET key = NULL WHERE _id = 3"), SQLITE_OK);
  }
  Connection fresh(":memory:");
  ASSERT_EQ(fresh.exec("CREATE TABLE events (name TEXT NOT NULL, timestamp REAL NOT NULL, data BLOB NOT NULL);"
                       "CREATE TABLE settings (_id INTEGER PRIMARY KEY, key TEXT NOT NULL, value BLOB);"),
            SQLITE_OK);
  sq::SalvageLimits limits;
  limits.maxValueBytes = 1000;
  std::optional<sq::SalvageCounts> counts = sq::copyReadableRows(database(), fresh.get(), limits);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->rowsKept, static_cast<uint64_t>(kEvents + 1));
  EXPECT_EQ(counts->rowsLost, 2u);
  EXPECT_EQ(fresh.column("SELECT key FROM settings"), std::vector<std::string>{"a"});
  EXPECT_EQ(counts->description(), "kept 2001 rows, lost 2 rows");

  Connection late(":memory:");
  limits.maxDuration = std::chrono::milliseconds(0);
  counts = salvage(late, limits);
  ASSERT_TRUE(counts);
  EXPECT_TRUE(counts->stoppedByLimit);
  // The limit is looked at every thousand steps of SQLite's machine.
  EXPECT_LT(counts->rowsKept, static_cast<uint64_t>(kEvents));
  EXPECT_EQ(late.number("SELECT count(*) FROM events"), static_cast<int64_t>(counts->rowsKept));
  EXPECT_EQ(late.number("SELECT count(*) FROM settings"), 0);
  EXPECT_EQ(counts->description(),
            "kept " + std::to_string(counts->rowsKept) + " rows, lost 0 rows (stopped at the time limit)");
}

// The replacement: the new file holds the readable rows under the old name,
// the damaged file is kept as ".corrupt" (replacing an older one) with its
// journal, and nothing of the salvage is left behind. A new file that cannot
// be made leaves everything as it was.
TEST_F(SqliteSalvageTest, TheDamagedFileIsReplacedAndKeptAside) {
  makeDatabase();
  damage(pages("events", "leaf")[10].number);
  const platform::Bytes damaged = platform::fs::readFile(database(), SIZE_MAX).value();
  ASSERT_FALSE(platform::fs::writeFile(database() + ".corrupt", std::string("an older damage")));
  ASSERT_FALSE(platform::fs::writeFile(database() + ".salvage", std::string("an interrupted salvage")));
  // A journal of the damaged file whose header was cleared (nothing to roll back).
  ASSERT_FALSE(platform::fs::writeFile(database() + "-journal", std::string(512, '\0')));

  auto makeSchema = [](sqlite3* db) { return sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK; };
  EXPECT_FALSE(sq::replaceDamagedDatabase(database(), [](sqlite3*) { return false; }));
  EXPECT_EQ(platform::fs::readFile(database(), SIZE_MAX).value(), damaged);
  EXPECT_FALSE(platform::fs::exists(database() + ".salvage"));

  platform::Result<sq::SalvageResult> result = sq::replaceDamagedDatabase(database(), makeSchema);
  ASSERT_TRUE(result) << result.error().description();
  EXPECT_TRUE(result->keptDamagedCopy);
  EXPECT_EQ(result->corruptPath, database() + ".corrupt");
  EXPECT_EQ(platform::fs::readFile(database() + ".corrupt", SIZE_MAX).valueOr({}), damaged);
  EXPECT_TRUE(platform::fs::exists(database() + ".corrupt-journal"));
  for (const char* leftover : {".salvage", "-journal", ".salvage-journal"}) {
    EXPECT_FALSE(platform::fs::exists(database() + leftover)) << leftover;
  }
  Connection db(database());
  EXPECT_EQ(db.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(
      static_cast<uint64_t>(db.number("SELECT count(*) FROM events") + db.number("SELECT count(*) FROM settings")),
      result->counts.rowsKept);
  EXPECT_EQ(db.number("SELECT count(*) FROM settings"), 3);
  EXPECT_GT(result->counts.rowsLost, 0u);
}

}  // namespace
