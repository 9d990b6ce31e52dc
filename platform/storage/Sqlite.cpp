#include "platform/storage/Sqlite.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/log/Log.h"
#include "platform/storage/FileError.h"
#include "platform/storage/FileSystem.h"

namespace platform::sqlite {

// --- Files --------------------------------------------------------------------------------------

std::vector<std::string> removeSpecialFiles(const std::string& databasePath) {
  std::vector<std::string> removed;
  if (databasePath.empty()) return removed;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    const std::string path = databasePath + suffix;
    struct stat st {};
    // What a name leads to; a dangling link leads nowhere and stays (SQLite
    // makes the file it names, a regular one).
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) continue;
    static const auto* const log = new Log("com.tavix.platform.storage", "Sqlite");
    const std::string found = "\"" + path + "\" is " + FileError::typeName(st.st_mode) + ", not a regular file";
    if (std::optional<Error> error = fs::removeItem(path)) {
      log->write(LogType::Error, found + ", and cannot be removed: " + error->localizedDescription());
      continue;
    }
    log->write(LogType::Error, found + ": removed it before opening the database");
    removed.push_back(path);
  }
  return removed;
}

// --- Statement ----------------------------------------------------------------------------------

Statement::~Statement() { release(); }

Statement::Statement(Statement&& other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr)), m_owned(other.m_owned) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    m_statement = std::exchange(other.m_statement, nullptr);
    m_owned = other.m_owned;
  }
  return *this;
}

void Statement::release() {
  sqlite3_stmt* statement = std::exchange(m_statement, nullptr);
  if (statement == nullptr) return;
  if (m_owned) {
    sqlite3_finalize(statement);
  } else {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
}

int Statement::prepare(sqlite3* db, std::string_view sql, std::string_view* rest) {
  release();
  m_owned = true;
  if (rest != nullptr) *rest = {};
  if (db == nullptr) return SQLITE_MISUSE;
  const char* tail = nullptr;
  // SQLite reads at most the given bytes and stops at a NUL character.
  const int result = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(std::min<size_t>(sql.size(), INT32_MAX)),
                                        &m_statement, &tail);
  if (result != SQLITE_OK) {
    // A failed prepare leaves no statement, but finalizing NULL is harmless.
    sqlite3_finalize(std::exchange(m_statement, nullptr));
    return result;
  }
  if (rest != nullptr && tail != nullptr) *rest = sql.substr(static_cast<size_t>(tail - sql.data()));
  return result;
}

Statement Statement::borrow() const { return Statement(m_statement, false); }

std::optional<std::string_view> Statement::columnText(int column) const {
  // The pointer first: asking for it may convert the value, which changes its size.
  const unsigned char* text = sqlite3_column_text(m_statement, column);
  if (text == nullptr) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(text),
                          static_cast<size_t>(sqlite3_column_bytes(m_statement, column)));
}

std::span<const uint8_t> Statement::columnBlob(int column) const {
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(m_statement, column));
  if (bytes == nullptr) return {};
  return {bytes, static_cast<size_t>(sqlite3_column_bytes(m_statement, column))};
}

// --- Transaction --------------------------------------------------------------------------------

namespace {

// One object each, so that TransactionStatements finds a text by its address.
constexpr const char* kEndText = "END TRANSACTION";
constexpr const char* kRollbackText = "ROLLBACK";

const char* beginText(Transaction::Mode mode) {
  switch (mode) {
    case Transaction::Mode::Immediate:
      return "BEGIN IMMEDIATE TRANSACTION";
    case Transaction::Mode::Exclusive:
      return "BEGIN EXCLUSIVE TRANSACTION";
    case Transaction::Mode::Deferred:
      break;
  }
  return "BEGIN DEFERRED TRANSACTION";
}

}  // namespace

int TransactionStatements::run(sqlite3* db, const char* sql) {
  if (db == nullptr) return SQLITE_MISUSE;
  // The texts are the constants above, each the same object every time:
  // one entry each, found by address.
  Entry* entry = nullptr;
  for (Entry& candidate : m_entries) {
    if (candidate.sql == sql || candidate.sql == nullptr) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  // A statement of another connection is made anew on this one.
  if (entry->sql != nullptr && sqlite3_db_handle(entry->statement.get()) != db) entry->sql = nullptr;
  if (entry->sql == nullptr) {
    const int prepared = entry->statement.prepare(db, sql);
    if (prepared != SQLITE_OK) return prepared;
    entry->sql = sql;
  }
  const int stepped = entry->statement.step();
  // The reset answers the step's failure again and keeps its message.
  const int reset = entry->statement.rewind();
  if (stepped == SQLITE_DONE || stepped == SQLITE_ROW) return SQLITE_OK;
  return reset != SQLITE_OK ? reset : stepped;
}

void TransactionStatements::finalize() {
  for (Entry& entry : m_entries) entry = Entry();
}

Transaction::Transaction(sqlite3* db, Mode mode, FailureHandler onFailure, TransactionStatements* statements)
    : m_db(db), m_onFailure(std::move(onFailure)), m_statements(statements) {
  m_active = run(beginText(mode)) == SQLITE_OK;
}

Transaction::~Transaction() { rollback(); }

bool Transaction::active() const { return m_active && sqlite3_get_autocommit(m_db) == 0; }

int Transaction::run(const char* sql) {
  int result = SQLITE_MISUSE;
  if (m_db != nullptr) {
    result =
        m_statements != nullptr ? m_statements->run(m_db, sql) : sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
  }
  if (result != SQLITE_OK && m_onFailure) m_onFailure(result, m_db != nullptr ? sqlite3_errmsg(m_db) : nullptr);
  return result;
}

bool Transaction::commit() {
  if (!m_active) return false;
  if (run(kEndText) == SQLITE_OK) {
    m_active = false;
    return true;
  }
  // SQLite keeps a transaction open after some failed commits (a busy one
  // may be retried). It is rolled back instead: the caller, told false, keeps
  // its memory as it was, and the connection's next statement must not run
  // inside a transaction nobody will end.
  rollback();
  return false;
}

bool Transaction::rollback() {
  if (!m_active) return true;
  m_active = false;
  // Some failures (a full disk, an I/O error, a refusing commit hook) make
  // SQLite roll back by itself: then nothing is left to undo.
  if (sqlite3_get_autocommit(m_db) != 0) return true;
  return run(kRollbackText) == SQLITE_OK;
}

}  // namespace platform::sqlite
