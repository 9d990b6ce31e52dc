/*
 * Wraps one SQLite database file for the measurement engine: opening it, running statements,
 * keeping table schemas and running transactions. Opening makes a private folder, takes a lock
 * file against other processes, runs an integrity check and, when the file is shown to be damaged,
 * replaces it by a copy of its readable rows. A store belongs to the queue it was made on, and
 * most methods begin by checking that queue. Prepared statements are cached by their text, with a
 * small ring of recent texts and one remembered upsert shape in front; all are dropped whenever
 * the handle closes. Outer transactions are exclusive, nested ones are savepoints, and afterCommit
 * actions run only after the outermost commit.
 */
#include "measurement/base/APMSqliteStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <set>
#include <utility>

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMError.h"
#include "measurement/base/APMFileLocations.h"
#include "measurement/base/internal/APMBaseSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/storage/FileError.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/SqliteSalvage.h"
#include "platform/text/Unicode.h"

namespace {

using platform::sqlite::Lifetime;
using platform::sqlite::Statement;

// A ColumnInfo entry with this name carries a table constraint, not a column: it goes into the
// CREATE text but is skipped as a required column and in schema comparison.
constexpr const char* kPrimaryKey = "PRIMARY KEY";

// Only the text is uppercased, so the word must already be uppercase, as "WHERE" is at its caller.
// It is a plain substring test: "NOWHERE" counts as containing "WHERE".
bool containsCaseInsensitive(const std::string& text, const std::string& word) {
  return platform::Unicode::uppercase(text).find(word) != std::string::npos;
}

// Whether the text begins with "select" in any case. No other character
// lowercases to one of its ASCII letters, so this is the case-folded test
// without folding the text.
bool beginsWithSelect(std::string_view text) {
  constexpr std::string_view kSelect = "select";
  if (text.size() < kSelect.size()) return false;
  for (size_t index = 0; index < kSelect.size(); ++index) {
    const char c = text[index];
    // Only ASCII capitals are lowered, so "SeLeCt *" passes while " select" with a leading space
    // fails.
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kSelect[index]) return false;
  }
  return true;
}

// The first word of a declaration ("REAL NOT NULL" -> "REAL").
std::string firstWord(const std::string& declaration) {
  const size_t space = declaration.find(' ');
  return space == std::string::npos ? declaration : declaration.substr(0, space);
}

// joined({"a=?", "b=?"}, ",") gives "a=?,b=?"; an empty list gives an empty text.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (size_t index = 0; index < parts.size(); ++index) {
    if (index > 0) text += separator;
    text += parts[index];
  }
  return text;
}

}  // namespace

// --- life cycle ---------------------------------------------------------------------------

std::unique_ptr<APMSqliteStore> APMSqliteStore::initWithDatabasePath(const std::string& path, platform::Error* error,
                                                                     FileUse use, const SchemaMaker& makeSchema) {
  // An empty path fails with code 1 before anything on the disk is touched.
  if (path.empty()) {
    APMFailWithError(error, 1, "Received empty database path on init");
    return nullptr;
  }
  // The constructor records the calling queue's label, so the store must be made on the queue that
  // will use it: checkQueue compares against that label.
  std::unique_ptr<APMSqliteStore> store(new APMSqliteStore(path, use));
  // The folder holds the lock file beside the database, and is the user's
  // alone (the database holds identifiers).
  const std::string folderPath = platform::fs::parentPath(path);
  std::optional<platform::Error> folder = platform::fs::createDirectory(folderPath, true, 0700);
  // When creating the folder raised no error, it is also restricted to its owner, so a folder that
  // already existed with wider rights is narrowed too.
  if (!folder) folder = platform::fs::restrictToOwner(folderPath);
  // A folder there that cannot be changed (a read-only disk) is used as it is.
  if (folder && !(platform::fs::isDirectory(folderPath) && platform::FileError::isUnwritable(*folder))) {
    if (error != nullptr) *error = *folder;
    return nullptr;
  }
  platform::Error lockError;
  // The lock sits beside the database; EWOULDBLOCK or EAGAIN means another process holds it, which
  // fails with code 2 instead of sharing the file.
  store->m_lock = platform::FileLock::tryLock(path + ".lock", &lockError);
  if (!store->m_lock) {
    const int posix = platform::FileError::posixCode(lockError);
    if (posix == EWOULDBLOCK || posix == EAGAIN) {
      APMFailWithError(error, 2, "Measurement database is in use by another process");
      return nullptr;
    }
    // No lock file can be made where nothing can be written: no process can
    // change the file there, and it is read as it is.
    if (!store->acceptUnwritable(lockError)) {
      if (error != nullptr) *error = lockError;
      return nullptr;
    }
  } else if (store->m_lock->readOnly() && store->m_unwritable == 0) {
    store->m_unwritable = store->m_lock->writeFailure();
  }
  if (!store->openAndValidateDatabase(error)) {
    // Only a file shown to be damaged is replaced: busy, full and I/O
    // failures pass, and replacing on them would lose every stored event
    // for nothing. A file that cannot be written cannot be replaced either.
    if (!store->corruptionDetected() || store->m_readOnly || store->m_unwritable != 0 ||
        !store->replaceDamagedDatabase(makeSchema, error) || !store->openAndValidateDatabase(error)) {
      return nullptr;
    }
  }
  return store;
}

// m_queueLabel is the label every later queue check compares against.
APMSqliteStore::APMSqliteStore(std::string path, FileUse use)
    : m_queueLabel(platform::currentQueueLabel()), m_databasePath(std::move(path)), m_fileUse(use) {}

// The last owner may drop the store on any queue: nobody else can use it then.
APMSqliteStore::~APMSqliteStore() { closeHandle(); }

// A store used from another queue stops the process: the message names both queues and the path,
// and stderr is flushed so that it survives the abort.
void APMSqliteStore::abortUnlessOnQueue(const char* operation) const {
  const std::string current = platform::currentQueueLabel();
  if (current == m_queueLabel) return;
  std::fprintf(stderr, "APMSqliteStore: %s called on queue \"%s\", but the store at %s belongs to queue \"%s\"\n",
               operation, current.c_str(), m_databasePath.c_str(), m_queueLabel.c_str());
  std::fflush(stderr);
  std::abort();
}

// Only the owner write bit is added, and only when missing; a file that cannot be inspected
// answers that error, and an already writable file answers no error.
std::optional<platform::Error> APMSqliteStore::makeWritable() {
  platform::Result<platform::fs::FileAttributes> attributes = platform::fs::attributes(m_databasePath);
  if (!attributes) return attributes.error();
  if ((attributes.value().permissions & S_IWUSR) != 0) return std::nullopt;
  return platform::fs::setPermissions(m_databasePath, attributes.value().permissions | S_IWUSR);
}

// Only failures of the unwritable kind are accepted; the first accepted cause is kept and later
// ones do not replace it.
bool APMSqliteStore::acceptUnwritable(const platform::Error& failure) {
  if (!platform::FileError::isUnwritable(failure)) return false;
  if (m_unwritable == 0) m_unwritable = platform::FileError::posixCode(failure);
  return true;
}

// Extended result codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB masks to
// SQLITE_CORRUPT. The flag stays set until the next open attempt clears it.
void APMSqliteStore::noteResult(int result) {
  const int primary = result & 0xFF;
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) m_corruptionDetected = true;
}

bool APMSqliteStore::openAndValidateDatabase(platform::Error* error) {
  checkQueue("openAndValidateDatabase");
  // Cleared so that only this attempt's results decide whether the file may be replaced.
  m_corruptionDetected = false;
  platform::sqlite::removeSpecialFiles(m_databasePath);  // a FIFO there would block the open for good
  const bool exists = platform::fs::exists(m_databasePath);
  // An existing file gets its owner write bit back; when that is refused as unwritable, the cause
  // is kept and the file is opened read-only below.
  if (exists) {
    std::optional<platform::Error> failure = makeWritable();
    if (failure && !acceptUnwritable(*failure)) {
      if (error != nullptr) *error = *failure;
      return false;
    }
  } else if (std::optional<platform::Error> folder =
                 platform::fs::createDirectory(platform::fs::parentPath(m_databasePath), true, 0700)) {
    if (error != nullptr) *error = *folder;
    return false;
  }
  // It holds identifiers: private from its creation on (its journal follows).
  if (std::optional<platform::Error> failure = platform::fs::ensurePrivateFile(m_databasePath)) {
    // A new file that cannot be made private fails the open; an existing one that cannot be
    // changed is used as it is.
    if (!exists || !acceptUnwritable(*failure)) {
      if (error != nullptr) *error = *failure;
      return false;
    }
  }
  // Any recorded unwritable cause opens the file read-only; otherwise the store's usual flags
  // apply.
  const int flags = m_unwritable != 0 ? SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX : kOpenFlags;
  const int opened = sqlite3_open_v2(m_databasePath.c_str(), &m_sqliteHandle, flags, nullptr);
  // The handle is closed even on failure, since SQLite may hand one back with a failed open.
  if (opened != SQLITE_OK) {
    noteResult(opened);
    setDatabaseError(error, "initialize sqlite handle");
    closeDatabase();
    return false;
  }
  static std::atomic<uint64_t> openings{0};
  // Each successful open, across every store in the process, gets the next number, starting at 1.
  m_openingNumber = ++openings;
  // SQLite itself opens a file it may not write for reading.
  const bool readOnly = sqlite3_db_readonly(m_sqliteHandle, "main") == 1;
  // m_readOnly stays set for the store's life, so the cause is looked up and logged once.
  if (readOnly && !m_readOnly) {
    m_readOnly = true;
    m_readOnlyCause = platform::fs::unwritableReason(m_databasePath, m_unwritable);
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 34023,
                            "Database cannot be written: its rows are read and changes refused. Path, cause",
                            m_databasePath, m_readOnlyCause);
  }
  if (!applyFileUse(error)) {
    closeDatabase();
    return false;
  }
  // Only a file that can be written is excluded from backup; failure to exclude is a warning, not
  // a failed open.
  if (!readOnly) {
    platform::Error excludeError;
    if (!APMExcludeFromBackup(m_databasePath, &excludeError)) {
      monitor()->logWithLevel(APMLogLevel::WarningSampled, 34017, "Failed to exclude database file from backup",
                              excludeError);
    }
  }
  if (!validateDatabaseWithError(error)) {
    closeDatabase();
    return false;
  }
  return true;
}

// Held files get a held journal, others a truncated one; the error text names which setting
// failed.
bool APMSqliteStore::applyFileUse(platform::Error* error) {
  // The settings belong to the connection: nothing of them is stored in
  // the file. A held file's locks are taken at the first statement.
  const int result = platform::sqlite::setDurability(
      m_sqliteHandle, m_fileUse == FileUse::Held ? platform::sqlite::Durability::HeldJournal
                                                 : platform::sqlite::Durability::TruncatedJournal);
  if (result == SQLITE_OK) return true;
  noteResult(result);
  setDatabaseError(error, m_fileUse == FileUse::Held ? "hold database file" : "set database durability");
  return false;
}

// The file is valid only when the check's first row is exactly "ok" and the next step is
// SQLITE_DONE. A busy first step fails validation without marking corruption, so it never leads to
// replacement.
bool APMSqliteStore::validateDatabaseWithError(platform::Error* error) {
  checkQueue("validateDatabaseWithError");
  Statement statement = prepareSQL("PRAGMA integrity_check", error);
  if (!statement) return false;
  bool valid = false;
  const int first = statement.step();
  noteResult(first);
  if (first == SQLITE_ROW && statement.columnCount() == 1 &&
      statement.columnText(0) == std::optional<std::string_view>("ok")) {
    const int second = statement.step();
    noteResult(second);
    valid = second == SQLITE_DONE;
  }
  if (!valid) {
    // A clean step that does not say "ok" is the check's own verdict.
    if (first == SQLITE_ROW) m_corruptionDetected = true;
    setDatabaseError(error, "validate database");
  }
  return valid;
}

void APMSqliteStore::finalizeAndClearStatements() {
  checkQueue("finalizeAndClearStatements");
  finalizeStatements();
}

// The recent ring and the upsert pointer point into the cache, so they are cleared before or with
// it; the transaction statements are finalized too, as SQLite refuses to close with live
// statements.
void APMSqliteStore::finalizeStatements() {
  m_upsertStatement = nullptr;
  m_recentTexts.fill({});
  m_statementCache.clear();
  m_transactionStatements.finalize();
}

void APMSqliteStore::closeDatabase() {
  checkQueue("closeDatabase");
  closeHandle();
}

// No queue check here, so the destructor can run it on any queue; a second call does nothing once
// the handle is null.
void APMSqliteStore::closeHandle() {
  if (m_sqliteHandle == nullptr) return;
  // Closing would roll back an open transaction anyway.
  m_transaction.reset();
  finalizeStatements();
  const int result = sqlite3_close(m_sqliteHandle);
  if (result != SQLITE_OK) {
    // A failed close is logged, yet the handle is forgotten either way.
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 34018, "Failed to close database. Got error code", result);
  }
  m_sqliteHandle = nullptr;
}

bool APMSqliteStore::closeAndDeleteDatabase() {
  checkQueue("closeAndDeleteDatabase");
  closeDatabase();
  // A file that is already gone counts as deleted.
  if (!platform::fs::exists(m_databasePath)) return true;
  // Its result is not checked: removing the file reports any failure that matters.
  makeWritable();
  if (std::optional<platform::Error> failure = platform::fs::removeItem(m_databasePath)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 34019, "Failed to delete database. Error", *failure);
    return false;
  }
  // The journal of the old file belongs to it.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) platform::fs::removeItem(m_databasePath + suffix);
  return true;
}

bool APMSqliteStore::replaceDamagedDatabase(const SchemaMaker& makeSchema, platform::Error* error) {
  checkQueue("replaceDamagedDatabase");
  closeDatabase();
  // A salvage file left by an earlier attempt is removed so the copy starts empty.
  platform::sqlite::removeSalvageFile(m_databasePath);
  // The new file is made as any store's is, and its tables by the owner's
  // schema; it is closed before it takes the damaged file's place.
  platform::Error failure;
  // Any failure inside sets `failure` and answers nullopt; the fresh store closes when the lambda
  // ends, before its file is moved into place.
  auto fill = [&]() -> std::optional<platform::sqlite::SalvageCounts> {
    std::unique_ptr<APMSqliteStore> fresh(
        new APMSqliteStore(platform::sqlite::salvagePathFor(m_databasePath), FileUse::Shared));
    // Its rows must be on the disk before it takes the name.
    if (!fresh->openAndValidateDatabase(&failure) || !fresh->executeSQL("PRAGMA synchronous = FULL", &failure)) {
      return std::nullopt;
    }
    // An empty schema maker skips table creation; rows are then copied only into what the file
    // already has.
    if (makeSchema && !makeSchema(*fresh)) {
      APMFailWithError(&failure, 2, "Failed to create the tables of a damaged database's replacement");
      return std::nullopt;
    }
    std::string text;
    std::optional<platform::sqlite::SalvageCounts> copied =
        platform::sqlite::copyReadableRows(m_databasePath, fresh->sqliteHandle(), {}, &text);
    if (!copied) APMFailWithError(&failure, 3, "Failed to copy the readable rows of a damaged database: " + text);
    return copied;
  };
  const std::optional<platform::sqlite::SalvageCounts> counts = fill();
  std::optional<platform::Result<platform::sqlite::SalvageResult>> placed;
  if (counts) {
    placed = platform::sqlite::putSalvagedFileInPlace(m_databasePath, *counts);
    if (!*placed) failure = placed->error();
  }
  // placed is empty when filling failed and false when moving failed; both remove the salvage
  // file, log 34025 and pass the error on.
  if (!placed || !*placed) {
    platform::sqlite::removeSalvageFile(m_databasePath);
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 34025, "Failed to replace a damaged database. Path, error",
                            m_databasePath, failure);
    if (error != nullptr) *error = failure;
    return false;
  }
  // The log names where the damaged file was kept, when it was kept, and the salvage counts.
  monitor()->logWithLevel(
      APMLogLevel::ErrorSampled, 34024, "Damaged database replaced by its readable rows. Path, rows",
      (*placed)->keptDamagedCopy ? m_databasePath + " (damaged file kept as " + (*placed)->corruptPath + ")"
                                 : m_databasePath,
      counts->description());
  return true;
}

// --- errors -------------------------------------------------------------------------------------

std::optional<std::string> APMSqliteStore::lastErrorMessage() {
  // Answers the handle's last SQLite message; with no handle it logs 34022 and answers nothing.
  checkQueue("lastErrorMessage");
  if (m_sqliteHandle == nullptr) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 34022, "Failed to get last error message. Database not open");
    return std::nullopt;
  }
  return std::string(sqlite3_errmsg(m_sqliteHandle));
}

std::optional<std::string> APMSqliteStore::errorDescriptionForDatabaseOperation(const std::string& operation) const {
  if (m_sqliteHandle == nullptr) return std::nullopt;
  // For example: Database operation "prepare statement" failed with sqlite code 1 and error
  // message "no such table: t".
  return "Database operation \"" + operation + "\" failed with sqlite code " +
         std::to_string(sqlite3_errcode(m_sqliteHandle)) + " and error message \"" + sqlite3_errmsg(m_sqliteHandle) +
         "\"";
}

std::string APMSqliteStore::monitorContextForDatabaseOperation(const std::string& operation) const {
  // The context reads as operation, last SQLite code, and A or NA for whether this process may
  // write the path: "bind values,19,A".
  const int code = m_sqliteHandle != nullptr ? sqlite3_errcode(m_sqliteHandle) : 0;
  const bool writable = ::access(m_databasePath.c_str(), W_OK) == 0;
  return (operation.empty() ? std::string("Unknown operation") : operation) + "," + std::to_string(code) + "," +
         (writable ? "A" : "NA");
}

void APMSqliteStore::setDatabaseError(platform::Error* error, const std::string& operation) {
  checkQueue("setDatabaseError");
  // Corruption is noted even when the caller passed no error pointer, so replacement decisions do
  // not depend on the caller.
  if (m_sqliteHandle != nullptr) noteResult(sqlite3_errcode(m_sqliteHandle));
  if (error == nullptr) return;
  std::string description = errorDescriptionForDatabaseOperation(operation).value_or("");
  // A write refused on a read-only file gets the recorded cause appended, so the caller learns
  // why.
  if (m_readOnly && m_sqliteHandle != nullptr && (sqlite3_errcode(m_sqliteHandle) & 0xff) == SQLITE_READONLY) {
    description += " (the database cannot be written: " + m_readOnlyCause + ")";
  }
  *error = apm_errorWithCode(3, description, monitorContextForDatabaseOperation(operation));
}

// --- statements ---------------------------------------------------------------------------------

Statement APMSqliteStore::prepareSQL(const std::string& sql, platform::Error* error) {
  // Empty text and a closed handle fail with codes 1 and 2 before SQLite is asked.
  if (sql.empty()) {
    APMFailWithError(error, 1, "Received empty SQL string to prepare");
    return {};
  }
  if (m_sqliteHandle == nullptr) {
    APMFailWithError(error, 2, "Prepare SQL failed. Database not open.");
    return {};
  }
  Statement statement;
  std::string_view rest;
  if (statement.prepare(m_sqliteHandle, sql, &rest) != SQLITE_OK) {
    setDatabaseError(error, "prepare statement");
    return {};
  }
  // Text left after the first statement fails with code 1: one prepare runs one statement, and the
  // rest would be dropped silently.
  if (!rest.empty() && rest.front() != '\0') {
    APMFailWithError(error, 1, "Query contained more than one SQL statement.");
    return {};
  }
  return statement;
}

std::optional<APMSqliteStore::ColumnValue> APMSqliteStore::ColumnValue::of(const platform::Value& value) {
  // Strings are tried first, then floating numbers before other numbers, so Value(3.0) binds as
  // REAL and Value(3) as INTEGER. Data binds as a blob and null as NULL; any other kind answers
  // nullopt.
  if (const std::string* text = value.asString()) return ofText(*text);
  if (value.isFloatingNumber()) return ofReal(value.doubleValue());
  if (value.isNumeric()) return ofInteger(value.longLongValue());
  if (const platform::Bytes* bytes = value.asData()) return ofBlob(*bytes);
  if (value.isNull()) return ColumnValue{};
  return std::nullopt;
}

namespace {

// Binds one value at a 1-based index: text as `text` says, blobs not
// copied.
int bindColumn(Statement& statement, int index, const APMSqliteStore::ColumnValue& value, Lifetime text) {
  using Kind = APMSqliteStore::ColumnValue::Kind;
  switch (value.kind) {
    case Kind::Text:
      return statement.bindText(index, std::string_view(static_cast<const char*>(value.bytes), value.size), text);
    case Kind::Real:
      return statement.bindDouble(index, value.real);
    case Kind::Integer:
      return statement.bindInt64(index, value.integer);
    case Kind::Blob:
      // The bytes belong to the caller, who keeps them while the statement
      // runs. An empty blob is a blob of length 0, not NULL.
      return value.size == 0 ? statement.bindEmptyBlob(index)
                             : statement.bindBlob(index, {static_cast<const uint8_t*>(value.bytes), value.size},
                                                  Lifetime::Borrowed);
    case Kind::Null:
      return statement.bindNull(index);
  }
  // Reached only by a kind outside the enum; SQLITE_MISUSE makes the bind fail.
  return SQLITE_MISUSE;
}

}  // namespace

bool APMSqliteStore::bindValues(const Parameters& values, Statement& statement, platform::Error* error) {
  if (!statement) return APMFailWithError(error, 1, "Failed to bind to NULL statement");
  // Cleared first so that nothing bound for an earlier use of a cached statement stays behind.
  statement.clearBindings();
  bool bound = true;
  int index = 1;
  // Binding goes on after a failure, so the answer is false when any value failed, and the error
  // describes the last failure.
  for (const platform::Value& value : values) {
    std::optional<ColumnValue> column = ColumnValue::of(value);
    // The statement may run after the values are gone (statementForQuery
    // hands it back): its text is copied.
    if (!column || bindColumn(statement, index, *column, Lifetime::Copied) != SQLITE_OK) {
      setDatabaseError(error, "bind values");
      bound = false;
    }
    ++index;
  }
  return bound;
}

Statement* APMSqliteStore::foundStatement(const std::string& query) {
  // A text found lately at the same address is most often the same fixed
  // text again; its equality with the cached text settles it.
  for (const RecentText& recent : m_recentTexts) {
    // The address alone could belong to a different string by now, so the text is compared as
    // well.
    if (recent.caller == &query && *recent.cached == query) return recent.statement;
  }
  auto found = m_statementCache.find(query);
  if (found == m_statementCache.end()) return nullptr;
  // A hit in the cache enters the ring too, so the next call with the same string object skips the
  // cache lookup.
  remember(query, *found);
  return &found->second;
}

void APMSqliteStore::remember(const std::string& query, std::pair<const std::string, Statement>& entry) {
  // The ring overwrites its oldest entry: with four slots, index 3 wraps to 0.
  m_recentTexts[m_nextRecentText] = {&query, &entry.first, &entry.second};
  m_nextRecentText = (m_nextRecentText + 1) % m_recentTexts.size();
}

Statement* APMSqliteStore::cachedStatement(const std::string& query, platform::Error* error) {
  if (Statement* found = foundStatement(query)) return found;
  Statement statement = prepareSQL(query, error);
  if (!statement) return nullptr;
  // Reached only after a miss, so emplace inserts and does not meet an existing entry.
  auto& entry = *m_statementCache.emplace(query, std::move(statement)).first;
  remember(query, entry);
  return &entry.second;
}

Statement APMSqliteStore::statementForQuery(const std::string& query, const Parameters& parameterValues,
                                            platform::Error* error) {
  Statement statement;
  // A statement already cached is borrowed before the handle is checked; closing clears the cache,
  // so a closed store does not hit here.
  if (Statement* found = foundStatement(query)) {
    statement = found->borrow();
  } else if (m_sqliteHandle == nullptr) {
    APMFailWithError(error, 2, "Statement for query failed. Database not open.");
    return {};
  } else if (query.find('?') != std::string::npos && parameterValues.empty()) {
    APMFailWithError(error, 1, "Received empty parameters");
    return {};
  } else {
    statement = statementByCacheRule(query, error);
    if (!statement) return {};
  }
  // Values are bound only when given; they are copied, as the statement may outlive them.
  if (!parameterValues.empty() && !bindValues(parameterValues, statement, error)) return {};
  return statement;
}

Statement APMSqliteStore::statementByCacheRule(const std::string& query, platform::Error* error) {
  // For example, "SELECT * FROM t WHERE id=?" and "DELETE FROM t" are cached, while "DELETE FROM t
  // WHERE id=5" is prepared afresh each time.
  if (Statement* found = foundStatement(query)) return found->borrow();
  // A text with "?" or without WHERE is cached; one with a literal condition
  // (which may differ from call to call) is prepared for this use alone.
  if (query.find('?') != std::string::npos || !containsCaseInsensitive(query, "WHERE")) {
    Statement* cached = cachedStatement(query, error);
    if (cached == nullptr) return {};
    return cached->borrow();
  }
  return prepareSQL(query, error);
}

// No bindings are cleared here: callers bind every parameter of the text.
bool APMSqliteStore::bindColumns(std::span<const ColumnValue> values, Statement& statement, platform::Error* error) {
  bool bound = true;
  for (size_t index = 0; index < values.size(); ++index) {
    // Every caller steps the statement before it returns, while the values'
    // bytes live: SQLite reads the text where it is, as it reads blobs.
    if (bindColumn(statement, static_cast<int>(index) + 1, values[index], Lifetime::Borrowed) != SQLITE_OK) {
      setDatabaseError(error, "bind values");
      bound = false;
    }
  }
  return bound;
}

std::optional<int32_t> APMSqliteStore::executeFixedStatement(const std::string& sql,
                                                             std::span<const ColumnValue> values, const char* operation,
                                                             platform::Error* error) {
  checkQueue("executeFixedStatement");
  if (m_sqliteHandle == nullptr) {
    APMFailWithError(error, 2, "Execute SQL statement failed. Database not open.");
    return std::nullopt;
  }
  Statement statement = statementByCacheRule(sql, error);
  if (!statement || !bindColumns(values, statement, error)) return std::nullopt;
  // Anything but SQLITE_DONE fails, including a statement that returned a row.
  if (statement.step() != SQLITE_DONE) {
    setDatabaseError(error, operation);
    return std::nullopt;
  }
  // sqlite3_changes counts rows changed by the last INSERT, UPDATE or DELETE on this handle.
  return sqlite3_changes(m_sqliteHandle);
}

bool APMSqliteStore::readRowsOfFixedQuery(const std::string& sql, std::span<const ColumnValue> values,
                                          platform::Error* error, const RowReader& reader) {
  checkQueue("readRowsOfFixedQuery");
  if (m_sqliteHandle == nullptr) return APMFailWithError(error, 2, "Query records failed. Database not open.");
  Statement statement = statementByCacheRule(sql, error);
  if (!statement || !bindColumns(values, statement, error)) return false;
  int result = SQLITE_ROW;
  while ((result = statement.step()) == SQLITE_ROW) {
    // A reader answering false stops reading early, and that counts as success.
    if (!reader(statement)) return true;
  }
  if (result == SQLITE_DONE) return true;
  setDatabaseError(error, "query records");
  return false;
}

bool APMSqliteStore::executeSQLStatement(Statement& statement, platform::Error* error) {
  if (!statement) return APMFailWithError(error, 1, "Execute SQL statement failed. Statement is NULL.");
  if (m_sqliteHandle == nullptr) return APMFailWithError(error, 2, "Execute SQL statement failed. Database not open.");
  const bool done = statement.step() == SQLITE_DONE;
  if (!done) setDatabaseError(error, "execute statement");
  return done;
}

// Prepared for this call alone, never cached.
bool APMSqliteStore::executeSQL(const std::string& sql, platform::Error* error) {
  Statement statement = prepareSQL(sql, error);
  if (!statement) return false;
  return executeSQLStatement(statement, error);
}

std::optional<platform::Value> APMSqliteStore::valueAtColumn(int column, const Statement& statement) {
  switch (statement.columnType(column)) {
    case SQLITE_INTEGER:
      return platform::Value(static_cast<long long>(statement.columnInt64(column)));
    case SQLITE_FLOAT:
      return platform::Value(statement.columnDouble(column));
    case SQLITE_TEXT: {
      std::optional<std::string_view> text = statement.columnText(column);
      // A text column that cannot be read answers nullopt, and recordOfRow then drops the column.
      if (!text) return std::nullopt;
      return platform::Value(std::string(*text));
    }
    case SQLITE_BLOB: {
      // A blob of length 0 has no bytes.
      const std::span<const uint8_t> blob = statement.columnBlob(column);
      // Empty blobs answer nullopt as well, so a zero-length blob is dropped from records; SQL
      // NULL answers a null value, which is kept.
      if (blob.empty()) return std::nullopt;
      return platform::Value::data(blob.data(), blob.size());
    }
    case SQLITE_NULL:
      return platform::Value();
    default:
      return std::nullopt;
  }
}

bool APMSqliteStore::sameUpsertShape(const std::string& table, std::span<const std::string_view> columns) const {
  // An empty text means no upsert was built yet.
  if (m_upsertText.empty() || table != m_upsertTable || columns.size() != m_upsertColumns.size()) return false;
  for (size_t index = 0; index < columns.size(); ++index) {
    if (columns[index] != m_upsertColumns[index]) return false;
  }
  return true;
}

// For table "events" with columns name and ts the text is "INSERT OR REPLACE INTO events (name,
// ts) VALUES (?, ?);". A statement whose earlier preparation failed is prepared again on the next
// call.
Statement* APMSqliteStore::upsertStatement(const std::string& table, std::span<const std::string_view> columns,
                                           platform::Error* error) {
  // The text is built only when the table or the columns differ from the
  // last upsert's, and the statement looked up only then.
  if (sameUpsertShape(table, columns)) {
    if (m_upsertStatement != nullptr) return m_upsertStatement;
  } else {
    // The shape changed: the address shortcut of upsertFixedColumns no longer applies, so its
    // pointers are cleared.
    m_upsertStatement = nullptr;
    m_fixedUpsertTable = nullptr;
    m_fixedUpsertColumns = nullptr;
    m_upsertTable = table;
    m_upsertColumns.assign(columns.begin(), columns.end());
    std::string& sql = m_upsertText;
    sql.assign("INSERT OR REPLACE INTO ");
    sql += table;
    sql += " (";
    for (size_t index = 0; index < columns.size(); ++index) {
      if (index > 0) sql += ", ";
      sql += columns[index];
    }
    sql += ") VALUES (";
    for (size_t index = 0; index < columns.size(); ++index) sql += index == 0 ? "?" : ", ?";
    sql += ");";
  }
  m_upsertStatement = cachedStatement(m_upsertText, error);
  return m_upsertStatement;
}

Statement APMSqliteStore::updateStatementForRecord(const Record& record, const std::string& table,
                                                   const std::string& columnName, const platform::Value& columnValue,
                                                   platform::Error* error) {
  // The checks repeat updateRecord's, as this method also builds statements on its own.
  if (record.empty()) {
    APMFailWithError(error, 1, "Empty record for update");
    return {};
  }
  if (table.empty()) {
    APMFailWithError(error, 1, "Empty table name for update");
    return {};
  }
  if (columnName.empty()) {
    APMFailWithError(error, 1, "Empty column name for update");
    return {};
  }
  if (columnValue.isNull()) {
    APMFailWithError(error, 1, "Nil column value for update");
    return {};
  }
  std::vector<std::string> assignments;
  Parameters values;
  // Any value that cannot be bound fails the whole update, after a warning, before any text is
  // built.
  for (const auto& [key, value] : record) {
    if (!ColumnValue::of(value)) {
      monitor()->logWithLevel(APMLogLevel::WarningSampled, 34021, "Record has value of unexpected type (update)");
      APMFailWithError(error, 1, "Failed to bind parameter of unexpected type to update statement");
      return {};
    }
    assignments.push_back(key + "=?");
    values.push_back(value);
  }
  // The WHERE value comes last, after the SET values: record {a:1, b:2}, table t, column id = 7
  // gives "UPDATE t SET a=?,b=? WHERE id=?" bound to 1, 2, 7.
  values.push_back(columnValue);
  // The text has "?": each shape of update is prepared once and then
  // borrowed from the cache (unbound again when the caller is done).
  const std::string sql = "UPDATE " + table + " SET " + joined(assignments, ",") + " WHERE " + columnName + "=?";
  Statement statement = statementByCacheRule(sql, error);
  if (!statement || !bindValues(values, statement, error)) return {};
  return statement;
}

// --- schema -------------------------------------------------------------------------------------

bool APMSqliteStore::ensureTableWithName(const std::string& table, const ColumnInfo& elementary,
                                         const ColumnInfo& addOn, const std::map<std::string, std::string>& modify,
                                         platform::Error* error) {
  checkQueue("ensureTableWithName");
  // The table is first made or checked as declared; only then are the changed declarations applied
  // by migration.
  if (!ensureTableWithName(table, elementary, addOn, error)) return false;
  if (modify.empty()) return true;
  // The derived lists keep the constraint entries, so a migrated table keeps
  // its key.
  auto derive = [&modify](const ColumnInfo& columns) {
    ColumnInfo derived;
    for (const auto& [name, declaration] : columns) {
      auto changed = modify.find(name);
      derived.push_back({name, changed != modify.end() ? changed->second : declaration});
    }
    return derived;
  };
  return ensureSchemaOfTableWithName(table, derive(elementary), derive(addOn), error);
}

bool APMSqliteStore::ensureTableWithName(const std::string& table, const ColumnInfo& elementary,
                                         const ColumnInfo& addOn, platform::Error* error) {
  checkQueue("ensureTableWithName");
  if (table.empty()) return APMFailWithError(error, 1, "Received empty table name for ensure table");
  if (elementary.empty()) return APMFailWithError(error, 1, "Received empty elementary column info for ensure table");
  std::vector<std::string> definitions;
  std::vector<std::string> required;
  // elementary {{"id", "INTEGER"}, {"PRIMARY KEY", "(id)"}} gives "CREATE TABLE IF NOT EXISTS t (
  // id INTEGER, PRIMARY KEY (id));" with only "id" required.
  for (const auto& [name, declaration] : elementary) {
    definitions.push_back(name + " " + declaration);
    if (name != kPrimaryKey) required.push_back(name);
  }
  const std::string createSQL = "CREATE TABLE IF NOT EXISTS " + table + " ( " + joined(definitions, ", ") + ");";
  std::map<std::string, std::string> addOnColumns;
  for (const auto& [name, declaration] : addOn) {
    // An add-on with an empty name is skipped rather than making a broken ALTER text.
    if (name.empty()) continue;
    addOnColumns[name] = "ALTER TABLE " + table + " ADD COLUMN " + name + " " + declaration;
  }
  return ensureTableWithNameCreateSQL(table, createSQL, required, addOnColumns, error);
}

bool APMSqliteStore::ensureTableWithNameCreateSQL(const std::string& table, const std::string& createSQL,
                                                  const std::vector<std::string>& requiredColumnNames,
                                                  const std::map<std::string, std::string>& addOnColumns,
                                                  platform::Error* error) {
  checkQueue("ensureTableWithNameCreateSQL");
  if (table.empty()) return APMFailWithError(error, 1, "Received empty table name for ensure table");
  if (requiredColumnNames.empty()) return APMFailWithError(error, 1, "Received no table columns for ensure table");
  if (createSQL.empty()) return APMFailWithError(error, 1, "Received empty create statement for ensure table");
  if (m_sqliteHandle == nullptr) return APMFailWithError(error, 2, "Ensure table failed. Database not open.");
  std::optional<bool> exists = tableExists(table, error);
  if (!exists) return false;
  // The create text runs only when the table is missing; an existing table is validated as it is.
  if (!*exists && !executeSQL(createSQL, error)) return false;
  std::optional<bool> valid = validateTableWithName(table, requiredColumnNames, addOnColumns, error);
  return valid.value_or(false);
}

std::optional<bool> APMSqliteStore::validateTableWithName(const std::string& table,
                                                          const std::vector<std::string>& requiredColumnNames,
                                                          const std::map<std::string, std::string>& addOnColumns,
                                                          platform::Error* error) {
  checkQueue("validateTableWithName");
  if (table.empty()) return APMFailWithError(error, 1, "Received empty table name for validate table");
  if (requiredColumnNames.empty()) return APMFailWithError(error, 1, "Received no table columns for validate table");
  if (m_sqliteHandle == nullptr) return APMFailWithError(error, 2, "Validate table failed. Database not open.");
  std::optional<std::vector<std::string>> columns = columnsForTableWithName(table, error);
  // A table that does not exist has no columns, and answers nullopt without setting the error.
  if (!columns || columns->empty()) return std::nullopt;
  std::set<std::string> existing(columns->begin(), columns->end());
  for (const std::string& name : requiredColumnNames) {
    // Each required column must exist; erasing it leaves in `existing` only the columns not yet
    // accounted for.
    if (existing.erase(name) == 0) return APMFailWithError(error, 2, "Table is missing required columns");
  }
  for (const auto& [name, alter] : addOnColumns) {
    // A missing add-on column is added by its ALTER text; an empty ALTER text fails validation.
    if (existing.erase(name) > 0) continue;
    if (alter.empty() || !executeSQL(alter, error)) return false;
  }
  // Columns neither required nor add-on are tolerated only if nullable: the notnull flag, column 3
  // of table_info, set on any of them fails with code 2.
  if (!existing.empty()) {
    Statement statement = statementForQuery("PRAGMA table_info(" + table + ")", {}, error);
    if (!statement) return false;
    bool unknownRequired = false;
    while (statement.step() == SQLITE_ROW) {
      std::optional<std::string_view> name = statement.columnText(1);
      if (!name || existing.count(std::string(*name)) == 0) continue;
      if (statement.columnInt(3) != 0) {
        unknownRequired = true;
        break;
      }
    }
    if (unknownRequired) return APMFailWithError(error, 2, "Table contains unknown non-optional columns");
  }
  return true;
}

bool APMSqliteStore::ensureSchemaOfTableWithName(const std::string& table, const ColumnInfo& elementary,
                                                 const ColumnInfo& addOn, platform::Error* error) {
  checkQueue("ensureSchemaOfTableWithName");
  if (table.empty()) return APMFailWithError(error, 1, "Received empty table name for ensure table schema");
  if (elementary.empty() && addOn.empty())
    return APMFailWithError(error, 1, "Received empty column info for ensure table schema");
  // No error pointer: a missing table is reported below with a message of its own.
  std::optional<std::map<std::string, std::string>> current = columnInfoForTableWithName(table, nullptr);
  if (!current || current->empty()) return APMFailWithError(error, 2, "Table does not exist for ensure table schema");
  std::map<std::string, std::string> wanted;
  for (const auto& [name, declaration] : elementary) {
    // Elementary columns are compared by the first word of their declaration, since table_info
    // reports only the type; add-on declarations are compared whole.
    if (name == kPrimaryKey || name.empty() || declaration.empty()) continue;
    wanted[name] = firstWord(declaration);
  }
  for (const auto& [name, declaration] : addOn) {
    if (name.empty() || declaration.empty()) continue;
    wanted[name] = declaration;
  }
  // Matching types need no migration, so an unchanged table costs one table_info query.
  if (*current == wanted) return true;
  platform::Error stepError;
  platform::Error transactionError;
  const std::string old = table + "_old";
  // The table is renamed, made again with the new columns, refilled and the old copy dropped, all
  // in one transaction, so a failing step leaves the old table in place.
  const bool migrated = performTransactionWithError(&transactionError, [&] {
    return renameTable(table, old, &stepError) && ensureTableWithName(table, elementary, addOn, &stepError) &&
           copyContentsFromTable(old, table, &stepError) && dropTableWithName(old, &stepError);
  });
  // A transaction failure is reported before the step's own, when one was recorded.
  if (!migrated && error != nullptr) *error = transactionError.ok() ? stepError : transactionError;
  return migrated;
}

std::optional<bool> APMSqliteStore::tableExists(const std::string& table, platform::Error* error) {
  checkQueue("tableExists");
  if (table.empty()) {
    APMFailWithError(error, 1, "Received empty table name for table exists");
    return std::nullopt;
  }
  if (m_sqliteHandle == nullptr) {
    APMFailWithError(error, 2, "Table exists failed. Database not open.");
    return std::nullopt;
  }
  // Tri-state answer: true or false when the query ran, nullopt on error.
  Statement statement = prepareSQL("SELECT name FROM sqlite_master WHERE type='table' AND name=?", error);
  if (!statement || !bindValues({platform::Value(table)}, statement, error)) return std::nullopt;
  const int result = statement.step();
  if (result != SQLITE_ROW && result != SQLITE_DONE) {
    setDatabaseError(error, "table exists");
    return std::nullopt;
  }
  return result == SQLITE_ROW;
}

std::optional<std::vector<std::string>> APMSqliteStore::columnsForTableWithName(const std::string& table,
                                                                                platform::Error* error) {
  checkQueue("columnsForTableWithName");
  if (table.empty()) {
    APMFailWithError(error, 1, "Received empty table name for get columns");
    return std::nullopt;
  }
  if (m_sqliteHandle == nullptr) {
    APMFailWithError(error, 2, "Get table columns failed. Database not open.");
    return std::nullopt;
  }
  Statement statement = statementForQuery("PRAGMA table_info(" + table + ")", {}, error);
  if (!statement) return std::nullopt;
  std::vector<std::string> columns;
  while (statement.step() == SQLITE_ROW) {
    std::optional<std::string_view> name = statement.columnText(1);
    // Rows without a name are skipped rather than returned as empty names.
    if (name && !name->empty()) columns.emplace_back(*name);
  }
  return columns;
}

std::optional<std::map<std::string, std::string>> APMSqliteStore::columnInfoForTableWithName(const std::string& table,
                                                                                             platform::Error* error) {
  checkQueue("columnInfoForTableWithName");
  if (table.empty()) {
    APMFailWithError(error, 1, "Received empty table name for column info");
    return std::nullopt;
  }
  if (m_sqliteHandle == nullptr) {
    APMFailWithError(error, 2, "Get table column info failed. Database not open.");
    return std::nullopt;
  }
  Statement statement = statementForQuery("PRAGMA table_info(" + table + ")", {}, error);
  if (!statement) return std::nullopt;
  std::map<std::string, std::string> info;
  while (statement.step() == SQLITE_ROW) {
    std::optional<std::string_view> name = statement.columnText(1);
    std::optional<std::string_view> type = statement.columnText(2);
    if (!name || name->empty() || !type || type->empty()) continue;
    // The map holds name to declared type, for example "count" to "INTEGER"; columns without a
    // declared type are left out.
    info[std::string(*name)] = std::string(*type);
  }
  return info;
}

bool APMSqliteStore::dropTableWithName(const std::string& table, platform::Error* error) {
  checkQueue("dropTableWithName");
  if (table.empty()) return APMFailWithError(error, 1, "Received empty table name for drop table");
  // Names are spliced into the text, as SQLite binds only values, not identifiers.
  return executeSQL("DROP TABLE " + table, error);
}

bool APMSqliteStore::renameTable(const std::string& oldName, const std::string& newName, platform::Error* error) {
  checkQueue("renameTable");
  if (oldName.empty()) return APMFailWithError(error, 1, "Received empty old name for rename table");
  if (newName.empty()) return APMFailWithError(error, 1, "Received empty new name for rename table");
  if (oldName == newName) return APMFailWithError(error, 1, "Received duplicate name for rename table");
  return executeSQL("ALTER TABLE " + oldName + " RENAME TO " + newName, error);
}

bool APMSqliteStore::copyContentsFromTable(const std::string& source, const std::string& destination,
                                           platform::Error* error) {
  checkQueue("copyContentsFromTable");
  if (source.empty()) return APMFailWithError(error, 1, "Received empty source name for copy table");
  if (destination.empty()) return APMFailWithError(error, 1, "Received empty destination name for copy table");
  if (source == destination) return APMFailWithError(error, 1, "Received duplicate name for copy table");
  return executeSQL("INSERT INTO " + destination + " SELECT * FROM " + source, error);
}

bool APMSqliteStore::createEmptyTable(const std::string& destination, const std::string& source,
                                      platform::Error* error) {
  checkQueue("createEmptyTable");
  if (source.empty()) return APMFailWithError(error, 1, "Received empty source name for create empty copy");
  if (destination.empty()) return APMFailWithError(error, 1, "Received empty destination name for create empty copy");
  if (source == destination) return APMFailWithError(error, 1, "Received duplicate name for create empty copy");
  // "WHERE false" copies the columns of the source and none of its rows.
  return executeSQL("CREATE TABLE IF NOT EXISTS " + destination + " AS SELECT * FROM " + source + " WHERE false",
                    error);
}

// --- records --------------------------------------------------------------------------------------

bool APMSqliteStore::upsertRecord(const Record& record, const std::string& table, platform::Error* error) {
  checkQueue("upsertRecord");
  if (record.empty()) return APMFailWithError(error, 1, "Received empty record for upsert");
  if (table.empty()) return APMFailWithError(error, 1, "Received empty table name for upsert");
  if (m_sqliteHandle == nullptr) return APMFailWithError(error, 2, "Upsert record failed. Database not open.");
  std::vector<std::string_view> columns;
  std::vector<ColumnValue> values;
  columns.reserve(record.size());
  values.reserve(record.size());
  for (const auto& [key, value] : record) {
    std::optional<ColumnValue> column = ColumnValue::of(value);
    if (!column) {
      // The record is refused whole, with a warning and without a database error.
      monitor()->logWithLevel(APMLogLevel::WarningSampled, 34020, "Record has value of unexpected type");
      return false;
    }
    columns.push_back(key);
    values.push_back(*column);
  }
  return upsertColumns(table, columns, values, error);
}

bool APMSqliteStore::upsertColumns(const std::string& table, std::span<const std::string_view> columns,
                                   std::span<const ColumnValue> values, platform::Error* error) {
  checkQueue("upsertColumns");
  // A mismatch between columns and values is reported with the same message as an empty record.
  if (columns.empty() || columns.size() != values.size()) {
    return APMFailWithError(error, 1, "Received empty record for upsert");
  }
  if (table.empty()) return APMFailWithError(error, 1, "Received empty table name for upsert");
  if (m_sqliteHandle == nullptr) return APMFailWithError(error, 2, "Upsert record failed. Database not open.");
  Statement* statement = upsertStatement(table, columns, error);
  if (statement == nullptr) return false;
  return runUpsert(*statement, values, error);
}

bool APMSqliteStore::upsertFixedColumns(const std::string& table, std::span<const std::string_view> columns,
                                        std::span<const ColumnValue> values, platform::Error* error) {
  checkQueue("upsertFixedColumns");
  // The shape of the last row, from the same places: its statement without
  // comparing texts. The checks of upsertColumns that the shape does not
  // settle stay.
  if (&table == m_fixedUpsertTable && columns.data() == m_fixedUpsertColumns &&
      columns.size() == m_upsertColumns.size() && m_upsertStatement != nullptr) {
    if (columns.size() != values.size()) return APMFailWithError(error, 1, "Received empty record for upsert");
    if (m_sqliteHandle == nullptr) return APMFailWithError(error, 2, "Upsert record failed. Database not open.");
    return runUpsert(*m_upsertStatement, values, error);
  }
  const bool done = upsertColumns(table, columns, values, error);
  // The addresses are remembered only after the shape matched, so the shortcut is taken only for a
  // shape that prepared.
  if (m_upsertStatement != nullptr && sameUpsertShape(table, columns)) {
    m_fixedUpsertTable = &table;
    m_fixedUpsertColumns = columns.data();
  }
  return done;
}

bool APMSqliteStore::runUpsert(Statement& statement, std::span<const ColumnValue> values, platform::Error* error) {
  // Every parameter of the text is bound here, for every row: what the last
  // row left bound is replaced, never run. Only a failed binding clears
  // them, so that no value of this row stays behind.
  if (!bindColumns(values, statement, error)) {
    statement.clearBindings();
    return false;
  }
  const bool done = statement.step() == SQLITE_DONE;
  if (!done) setDatabaseError(error, "execute statement");
  // The statement is the cache's, kept for the next row.
  statement.rewind();
  return done;
}

bool APMSqliteStore::updateRecord(const Record& record, const std::string& table, const std::string& columnName,
                                  const platform::Value& columnValue, platform::Error* error) {
  checkQueue("updateRecord");
  if (record.empty()) return APMFailWithError(error, 1, "Empty record for update");
  if (table.empty()) return APMFailWithError(error, 1, "Empty table name for update");
  if (columnName.empty()) return APMFailWithError(error, 1, "Empty column name for update");
  if (columnValue.isNull()) return APMFailWithError(error, 1, "Nil column value for update");
  if (m_sqliteHandle == nullptr) return APMFailWithError(error, 2, "Update record failed. Database not open.");
  Statement statement = updateStatementForRecord(record, table, columnName, columnValue, error);
  if (!statement) return false;
  // The borrowed statement is stepped once, and its result decides the answer.
  return executeSQLStatement(statement, error);
}

bool APMSqliteStore::updateAllRecordsInTableWithName(const std::string& table, const std::string& columnName,
                                                     const platform::Value& columnValue, platform::Error* error) {
  checkQueue("updateAllRecordsInTableWithName");
  if (table.empty()) return APMFailWithError(error, 1, "Empty table name for update");
  if (columnName.empty()) return APMFailWithError(error, 1, "Empty column name for update");
  if (columnValue.isNull()) return APMFailWithError(error, 1, "Nil column value for update");
  if (m_sqliteHandle == nullptr) return APMFailWithError(error, 2, "Update record failed. Database not open.");
  // The text has "?", so it is cached and borrowed again on the next call.
  Statement statement = statementForQuery("UPDATE " + table + " SET " + columnName + "=?", {columnValue}, error);
  if (!statement) return false;
  const bool done = statement.step() == SQLITE_DONE;
  if (!done) setDatabaseError(error, "update all records value");
  return done;
}

bool APMSqliteStore::increaseColumn(const std::string& column, int64_t byValue, const std::string& table,
                                    const std::string& condition, const Parameters& parameterValues,
                                    platform::Error* error) {
  checkQueue("increaseColumn");
  if (table.empty()) return APMFailWithError(error, 1, "Empty table name for increase column");
  if (column.empty()) return APMFailWithError(error, 1, "Empty column name for increase column");
  if (condition.empty()) return APMFailWithError(error, 1, "Empty condition for increase column");
  if (m_sqliteHandle == nullptr) return APMFailWithError(error, 2, "Increase column failed. Database not open.");
  std::optional<std::map<std::string, std::string>> info = columnInfoForTableWithName(table, error);
  if (!info) return false;
  auto type = info->find(column);
  if (type == info->end()) return APMFailWithError(error, 1, "Invalid column or table name");
  // Case is ignored, so "integer" passes, while other integer spellings such as "INT" fail.
  if (platform::Unicode::uppercase(type->second) != "INTEGER")
    return APMFailWithError(error, 1, "Column type is not integer.");
  // Column count, byValue 2 and condition "id=?" give "UPDATE t SET count = count + 2 WHERE id=?";
  // a negative byValue gives "+ -3", which subtracts.
  const std::string query =
      "UPDATE " + table + " SET " + column + " = " + column + " + " + std::to_string(byValue) + " WHERE " + condition;
  Statement statement = statementForQuery(query, parameterValues, error);
  if (!statement) return false;
  const bool done = statement.step() == SQLITE_DONE;
  if (!done) setDatabaseError(error, "increase records value");
  return done;
}

bool APMSqliteStore::deleteRecordFromTableWithName(const std::string& table, const std::string& columnName,
                                                   const platform::Value& columnValue, platform::Error* error) {
  checkQueue("deleteRecordFromTableWithName");
  if (table.empty()) return APMFailWithError(error, 1, "Received empty table name for delete record");
  if (columnName.empty()) return APMFailWithError(error, 1, "Received empty column for delete record");
  if (columnValue.isNull()) return APMFailWithError(error, 1, "Received nil value for delete record");
  if (m_sqliteHandle == nullptr) return APMFailWithError(error, 2, "Delete record failed. Database not open.");
  // Prepared fresh for each call, never cached.
  Statement statement = prepareSQL("DELETE FROM " + table + " WHERE " + columnName + "=?", error);
  if (!statement || !bindValues({columnValue}, statement, error)) return false;
  const bool done = statement.step() == SQLITE_DONE;
  if (!done) setDatabaseError(error, "delete record");
  return done;
}

std::optional<int32_t> APMSqliteStore::deleteRecordsFromTableWithName(const std::string& table,
                                                                      const std::string& condition,
                                                                      const Parameters& parameterValues,
                                                                      platform::Error* error) {
  checkQueue("deleteRecordsFromTableWithName");
  if (table.empty()) {
    APMFailWithError(error, 1, "Received empty table name for delete record");
    return std::nullopt;
  }
  if (condition.empty()) {
    APMFailWithError(error, 1, "Received empty condition for delete record");
    return std::nullopt;
  }
  if (m_sqliteHandle == nullptr) {
    APMFailWithError(error, 2, "Delete records with condition failed. Database not open.");
    return std::nullopt;
  }
  Statement statement = statementForQuery("DELETE FROM " + table + " WHERE " + condition, parameterValues, error);
  if (!statement) return std::nullopt;
  const bool done = statement.step() == SQLITE_DONE;
  if (!done) setDatabaseError(error, "delete records with condition");
  if (!done) return std::nullopt;
  // Answers how many rows were deleted; 0 when the condition matched none.
  return sqlite3_changes(m_sqliteHandle);
}

bool APMSqliteStore::deleteAllRecordsFromTableWithName(const std::string& table, platform::Error* error) {
  checkQueue("deleteAllRecordsFromTableWithName");
  if (table.empty()) return APMFailWithError(error, 1, "Received empty table name for delete all records");
  if (m_sqliteHandle == nullptr) return APMFailWithError(error, 2, "Delete all records failed. Database not open.");
  Statement statement = statementForQuery("DELETE FROM " + table, {}, error);
  if (!statement) return false;
  const bool done = statement.step() == SQLITE_DONE;
  if (!done) setDatabaseError(error, "delete all records");
  return done;
}

std::optional<platform::Value> APMSqliteStore::rowCountForTableWithName(const std::string& table,
                                                                        platform::Error* error) {
  checkQueue("rowCountForTableWithName");
  // An empty column name counts the whole table.
  return rowCountForTableWithName(table, "", platform::Value(), error);
}

std::optional<platform::Value> APMSqliteStore::rowCountForTableWithName(const std::string& table,
                                                                        const std::string& columnName,
                                                                        const platform::Value& columnValue,
                                                                        platform::Error* error) {
  checkQueue("rowCountForTableWithName");
  if (table.empty()) {
    APMFailWithError(error, 1, "Received empty table name for row count");
    return std::nullopt;
  }
  if (m_sqliteHandle == nullptr) {
    APMFailWithError(error, 2, "Row count failed. Database not open.");
    return std::nullopt;
  }
  // The condition is used only when both a column and a non-null value are given; otherwise every
  // row is counted.
  if (!columnName.empty() && !columnValue.isNull()) {
    return numberForQuery("SELECT count(1) FROM " + table + " WHERE " + columnName + "=?", {columnValue}, error);
  }
  return numberForQuery("SELECT count(1) FROM " + table, {}, error);
}

std::optional<platform::Value> APMSqliteStore::numberForQuery(const std::string& query,
                                                              const Parameters& parameterValues,
                                                              platform::Error* error) {
  checkQueue("numberForQuery");
  if (query.empty()) {
    APMFailWithError(error, 1, "Received empty query to get numeric result");
    return std::nullopt;
  }
  if (m_sqliteHandle == nullptr) {
    APMFailWithError(error, 2, "Query numeric result failed. Database not open.");
    return std::nullopt;
  }
  Statement statement = statementForQuery(query, parameterValues, error);
  if (!statement) return std::nullopt;
  std::optional<platform::Value> number;
  // A query with no rows fails as a database error.
  if (statement.step() != SQLITE_ROW) {
    setDatabaseError(error, "query numeric result");
  } else {
    std::optional<platform::Value> value = valueAtColumn(0, statement);
    if (value && value->isNumeric()) {
      number = value;
    } else if (!value || !value->isNull()) {
      APMFailWithError(error, 1, "Found result that was not numeric");
    }
  }
  return number;
}

std::optional<std::vector<APMSqliteStore::Record>> APMSqliteStore::recordsForQuery(const std::string& query,
                                                                                   const Parameters& parameterValues,
                                                                                   platform::Error* error,
                                                                                   const RowFilter& filter) {
  checkQueue("recordsForQuery");
  if (query.empty()) {
    APMFailWithError(error, 1, "Received empty query for records for query");
    return std::nullopt;
  }
  if (m_sqliteHandle == nullptr) {
    APMFailWithError(error, 2, "Query records failed. Database not open.");
    return std::nullopt;
  }
  // Only texts beginning with "select" are run here; leading spaces are refused too.
  if (!beginsWithSelect(query)) {
    APMFailWithError(error, 1, "Received invalid select query");
    return std::nullopt;
  }
  Statement statement = statementForQuery(query, parameterValues, error);
  if (!statement) return std::nullopt;
  std::vector<Record> rows;
  uint32_t index = 0;
  int result = SQLITE_ROW;
  while ((result = statement.step()) == SQLITE_ROW) {
    Record row = recordOfRow(statement);
    // The filter sees each row's 0-based index; the first false stops reading and drops that row,
    // keeping the rows before it.
    const bool keep = !filter || filter(index++, row);
    if (!keep) {
      result = SQLITE_DONE;
      break;
    }
    rows.push_back(std::move(row));
  }
  const bool readRows = index > 0;
  // A failing step fails the query instead of answering the rows so far.
  if (result != SQLITE_DONE) {
    setDatabaseError(error, "query records");
    return std::nullopt;
  }
  // index counts rows offered to the filter, so an empty result with index above 0 means the
  // filter refused the first row: logged as 34005.
  if (readRows && rows.empty()) {
    monitor()->logWithLevel(APMLogLevel::WarningSampled, 34005, "Database contains records that were all filtered out");
  }
  return rows;
}

APMSqliteStore::Record APMSqliteStore::recordOfRow(const Statement& statement) {
  const int count = statement.columnCount();
  Record row;
  row.reserve(static_cast<size_t>(count));
  for (int column = 0; column < count; ++column) {
    // Columns without a name or readable value are skipped with a warning; the rest of the row is
    // kept.
    const char* name = statement.columnName(column);
    if (name == nullptr) {
      monitor()->logWithLevel(APMLogLevel::WarningSampled, 34003, "Failed to get column name");
      continue;
    }
    std::optional<platform::Value> value = valueAtColumn(column, statement);
    if (!value) {
      monitor()->logWithLevel(APMLogLevel::WarningSampled, 34004, "Value is nil for column", std::string(name));
      continue;
    }
    row.set(name, *value);
  }
  return row;
}

// --- transactions ---------------------------------------------------------------------------------

namespace {

// One name for every level: RELEASE and ROLLBACK TO find the innermost
// savepoint of the name, which is the nested block's own.
const std::string kSavepointText = "SAVEPOINT apm_nested";
const std::string kReleaseText = "RELEASE apm_nested";
const std::string kRollbackToText = "ROLLBACK TO apm_nested";

// Actions run in the order they were queued.
void runActions(std::vector<std::function<void()>>& actions) {
  for (std::function<void()>& action : actions) action();
}

}  // namespace

bool APMSqliteStore::inTransaction() const {
  // SQLite leaves autocommit mode only inside an open transaction.
  return m_sqliteHandle != nullptr && sqlite3_get_autocommit(m_sqliteHandle) == 0;
}

void APMSqliteStore::afterCommit(std::function<void()> action) {
  checkQueue("afterCommit");
  if (!action) return;
  // Outside every write level nothing can be rolled back, so the action runs at once.
  if (m_writeLevels.empty()) {
    action();
    return;
  }
  // Queued on the innermost level; a released savepoint hands its actions outward, a rollback
  // drops them.
  m_writeLevels.back().push_back(std::move(action));
}

bool APMSqliteStore::beginTransaction() {
  checkQueue("beginTransaction");
  if (m_sqliteHandle == nullptr) return false;
  // One already open is kept: SQLite refuses the second BEGIN.
  if (m_transaction && m_transaction->active()) {
    return platform::sqlite::Transaction(m_sqliteHandle, platform::sqlite::Transaction::Mode::Exclusive, {},
                                         &m_transactionStatements)
        .active();
  }
  // A new write level is pushed only for a transaction begun here, so endTransaction and
  // rollbackTransaction pop only what they own.
  m_transaction.emplace(m_sqliteHandle, platform::sqlite::Transaction::Mode::Exclusive,
                        platform::sqlite::Transaction::FailureHandler(), &m_transactionStatements);
  if (!m_transaction->active()) {
    m_transaction.reset();
    return false;
  }
  m_writeLevels.emplace_back();
  return true;
}

bool APMSqliteStore::endTransaction() {
  checkQueue("endTransaction");
  // A failed commit is rolled back by the guard.
  const bool committed = m_transaction && m_transaction->commit();
  std::vector<std::function<void()>> actions;
  if (m_transaction && !m_writeLevels.empty()) {
    // The level's actions are taken before the guard goes, and run only when the commit succeeded.
    actions = std::move(m_writeLevels.back());
    m_writeLevels.pop_back();
  }
  m_transaction.reset();
  if (committed) runActions(actions);
  return committed;
}

bool APMSqliteStore::rollbackTransaction() {
  checkQueue("rollbackTransaction");
  const bool rolledBack = m_transaction && m_transaction->active() && m_transaction->rollback();
  // Rolling back drops the level's queued actions unrun.
  if (m_transaction && !m_writeLevels.empty()) m_writeLevels.pop_back();
  m_transaction.reset();
  return rolledBack;
}

void APMSqliteStore::performReadTransaction(const std::function<void()>& block) {
  checkQueue("performReadTransaction");
  std::optional<platform::sqlite::Transaction> transaction;
  // Inside an open transaction the block joins it; otherwise a deferred one is opened for the
  // block alone.
  if (m_sqliteHandle != nullptr && sqlite3_get_autocommit(m_sqliteHandle) != 0) {
    transaction.emplace(m_sqliteHandle, platform::sqlite::Transaction::Mode::Deferred,
                        platform::sqlite::Transaction::FailureHandler(), &m_transactionStatements);
  }
  block();  // an exception leaves through the guard, which ends the transaction
  if (transaction && transaction->active()) transaction->commit();
}

bool APMSqliteStore::runBlockInWriteLevel(const std::function<bool()>& block,
                                          std::vector<std::function<void()>>& actions,
                                          const std::function<void()>& undo) {
  m_writeLevels.emplace_back();
  // The level is the depth after the push, 1 for an outermost block.
  const size_t level = m_writeLevels.size();
  bool succeeded = false;
  try {
    succeeded = block();
  } catch (...) {
    // On an exception every level from this one inward is dropped with its actions, the changes
    // are undone, and the exception goes on to the caller.
    if (m_writeLevels.size() >= level) m_writeLevels.resize(level - 1);
    undo();
    throw;
  }
  // The block's own nested levels have ended by now: this one is the last.
  if (m_writeLevels.size() >= level) {
    actions = std::move(m_writeLevels[level - 1]);
    m_writeLevels.resize(level - 1);
  }
  return succeeded;
}

bool APMSqliteStore::performTransactionWithError(platform::Error* error, const std::function<bool()>& block) {
  checkQueue("performTransactionWithError");
  if (!block) return APMFailWithError(error, 1, "Received nil transaction block");
  if (m_sqliteHandle == nullptr) return APMFailWithError(error, 2, "Database not open");
  // Inside a write level the block becomes a savepoint of the enclosing transaction.
  if (!m_writeLevels.empty()) return performNestedTransaction(error, block);
  platform::sqlite::Transaction transaction(m_sqliteHandle, platform::sqlite::Transaction::Mode::Exclusive, {},
                                            &m_transactionStatements);
  if (!transaction.active()) {
    // A failed begin still feeds corruption detection before failing with code 3.
    noteResult(sqlite3_errcode(m_sqliteHandle));
    return APMFailWithError(error, 3, "Failed to begin transaction");
  }
  std::vector<std::function<void()>> actions;
  const bool succeeded = runBlockInWriteLevel(block, actions, [&] {
    if (!transaction.rollback())
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 34009, "Failed to rollback transaction after exception");
  });
  if (succeeded) {
    // A failed commit is rolled back: nothing of the block stays behind.
    if (!transaction.commit()) return APMFailWithError(error, 3, "Failed to end transaction");
    // Actions run only after the commit succeeded, so they never see changes that were later
    // undone.
    runActions(actions);
    return true;
  }
  // On a file that cannot be written the block's changes were refused: why is said here.
  APMFailWithError(error, 3,
                   m_readOnly ? "Transaction failed: the database cannot be written (" + m_readOnlyCause + ")"
                              : std::string("Transaction failed"));
  if (!transaction.rollback())
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 34011, "Failed to rollback transaction");
  return false;
}

bool APMSqliteStore::performNestedTransaction(platform::Error* error, const std::function<bool()>& block) {
  // Without the enclosing transaction the savepoint would begin one of its
  // own, which its release would commit alone.
  if (!inTransaction() || !executeFixedStatement(kSavepointText, {}, "begin savepoint", nullptr)) {
    return APMFailWithError(error, 3, "Failed to begin transaction");
  }
  std::vector<std::function<void()>> actions;
  const bool succeeded = runBlockInWriteLevel(block, actions, [this] { rollbackToSavepoint(); });
  // The savepoint is released only when the block succeeded; a failed release is reported as a
  // failed end.
  if (succeeded && executeFixedStatement(kReleaseText, {}, "release savepoint", nullptr)) {
    // The enclosing level holds them until its own end.
    if (!m_writeLevels.empty()) {
      // Actions move to the enclosing level and run only when the outermost transaction commits.
      std::vector<std::function<void()>>& enclosing = m_writeLevels.back();
      enclosing.insert(enclosing.end(), std::make_move_iterator(actions.begin()),
                       std::make_move_iterator(actions.end()));
    }
    return true;
  }
  APMFailWithError(error, 3, succeeded ? "Failed to end transaction" : "Transaction failed");
  // Only this block's changes are undone; the enclosing transaction stays open.
  rollbackToSavepoint();
  return false;
}

void APMSqliteStore::rollbackToSavepoint() {
  // When the enclosing transaction has already ended there is no savepoint left to undo.
  if (!inTransaction()) return;
  // ROLLBACK TO keeps the savepoint open, so RELEASE follows to take it off the stack; either
  // failing logs 34011.
  if (!executeFixedStatement(kRollbackToText, {}, "rollback to savepoint", nullptr) ||
      !executeFixedStatement(kReleaseText, {}, "release savepoint", nullptr)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 34011, "Failed to rollback transaction");
  }
}
