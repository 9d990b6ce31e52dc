// APMDatabaseState: what the engine's write caches (APMEventRowCache,
// APMUploadPlanCache) take of the measurement database's connection to tell
// that nothing but the writes they noted changed it: the store and its
// opening, the connection, its total of changed rows and its data version
// (which moves on every commit, this connection's or another's, the latter
// seen when a lock is taken).
//
// APMDatabaseStateRead reads it once, when first asked, for the caches that
// take it at the same moment (an event write's beginning, its end).
//
// Worker queue only.
#pragma once

#include <cstdint>
#include <optional>

#include <sqlite3.h>

class APMDatabase;
class APMSqliteStore;

struct APMDatabaseState {
  const APMSqliteStore* store = nullptr;
  uint64_t opening = 0;
  sqlite3* handle = nullptr;
  int64_t changes = 0;
  unsigned int version = 0;
  bool operator==(const APMDatabaseState&) const = default;

  // None without an open connection, or when its version cannot be read.
  static std::optional<APMDatabaseState> of(const APMDatabase& db);
};

class APMDatabaseStateRead {
 public:
  explicit APMDatabaseStateRead(const APMDatabase& db) : m_db(db) {}
  const APMDatabase& db() const { return m_db; }
  const std::optional<APMDatabaseState>& state() {
    if (!m_read) {
      m_state = APMDatabaseState::of(m_db);
      m_read = true;
    }
    return m_state;
  }

 private:
  const APMDatabase& m_db;
  bool m_read = false;
  std::optional<APMDatabaseState> m_state;
};
