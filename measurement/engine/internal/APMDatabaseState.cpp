#include "measurement/engine/internal/APMDatabaseState.h"

#include "measurement/base/APMDatabase.h"

std::optional<APMDatabaseState> APMDatabaseState::of(const APMDatabase& db) {
  const APMSqliteStore* store = db.sqliteStore();
  sqlite3* handle = store != nullptr ? store->sqliteHandle() : nullptr;
  if (handle == nullptr) return std::nullopt;
  unsigned int version = 0;
  // No schema name is the main database's, without a search of the names.
  if (sqlite3_file_control(handle, nullptr, SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return std::nullopt;
  return APMDatabaseState{store, store->openingNumber(), handle, sqlite3_total_changes64(handle), version};
}
