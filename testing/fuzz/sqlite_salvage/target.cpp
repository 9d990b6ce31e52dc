// The salvage of a damaged SQLite file: the input is the file's bytes. What
// can be read of it is copied into a database in memory with tables of the
// kinds the stores make (required columns of each type, an integer key, a
// table the file may lack). Never a crash or a hang (the copy stops at its
// limits); the counts say exactly how many rows the new database holds.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/storage/FileSystem.h"
#include "platform/storage/SqliteSalvage.h"
#include "testing/fuzz/FuzzCheck.h"
#include "testing/fuzz/FuzzHome.h"

namespace {

constexpr const char* kSchema =
    "CREATE TABLE events (name TEXT NOT NULL, timestamp REAL NOT NULL, data BLOB NOT NULL, is_realtime INTEGER);"
    "CREATE TABLE settings (_id INTEGER PRIMARY KEY, key TEXT, value BLOB);"
    "CREATE TABLE names (name TEXT NOT NULL PRIMARY KEY, value BLOB NOT NULL);";

// The damaged file's path, in the target's temporary home.
std::string& databasePath() {
  static auto* const made = new std::string();
  return *made;
}

int64_t count(sqlite3* db, const char* table) {
  sqlite3_stmt* statement = nullptr;
  const std::string sql = std::string("SELECT count(*) FROM ") + table;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) std::abort();
  const int64_t rows = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  databasePath() = fuzzing::useTemporaryHome("sqlite-salvage") + "/damaged.db";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = databasePath();
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) platform::fs::removeItem(path + suffix);
  if (platform::fs::writeFile(path, platform::Bytes(data, data + size))) std::abort();
  sqlite3* fresh = nullptr;
  if (sqlite3_open(":memory:", &fresh) != SQLITE_OK ||
      sqlite3_exec(fresh, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::abort();
  }
  platform::sqlite::SalvageLimits limits;
  limits.maxValueBytes = 1 << 20;
  limits.maxDuration = std::chrono::milliseconds(2000);
  std::optional<platform::sqlite::SalvageCounts> counts = platform::sqlite::copyReadableRows(path, fresh, limits);
  FUZZ_CHECK(counts.has_value());
  const int64_t rows = count(fresh, "events") + count(fresh, "settings") + count(fresh, "names");
  FUZZ_CHECK(rows >= 0 && static_cast<uint64_t>(rows) == counts->rowsKept);
  sqlite3_close(fresh);
  return 0;
}
