// APMSqliteStore: one connection to one SQLite database file, through which
// the measurement database (and the experiments database of the features)
// reach their files. It opens and validates the file, keeps table schemas in
// step (creating tables, adding columns, migrating changed column types
// through a copy table in one transaction), runs record operations on
// dictionaries (column name -> value) and exclusive transactions. Every SQL
// text is built from fixed shapes; statements whose text has "?" or no WHERE
// are prepared once and reused from a cache keyed by the text.
//
// Values: strings (bound as UTF-8 text), numbers and bools (a double for
// floating kinds, else a 64-bit integer), data (a blob, not copied; it stays
// alive in the caller's record while the statement runs) and null. Text is
// not copied either where the call that binds it also runs the statement
// (records, columns, fixed statements); a statement handed back to run later
// binds a copy. Read
// back: INTEGER -> int64, FLOAT -> double, TEXT -> string, BLOB -> data (a
// zero-length blob reads as no value), NULL -> null.
//
// Opening never destroys data without evidence that it is unusable:
//  - the file is locked first ("<path>.lock", a non-blocking flock held while
//    the store lives); a second holder fails with code 2 "Measurement database
//    is in use by another process" and touches nothing;
//  - the file is replaced only when SQLite says it is corrupt or not a
//    database (SQLITE_CORRUPT, SQLITE_NOTADB) or the integrity check is not
//    exactly one row "ok" in one column (corruptionDetected()): by a new file
//    holding the rows that can still be read, in the tables the owner's
//    schema maker creates (none without one), the damaged file kept as
//    "<path>.corrupt" (platform/storage/SqliteSalvage.h; monitor 34024 with
//    the rows kept and lost, 34025 and a failed opening, the damaged file
//    untouched, when the new file cannot be made);
//  - any other failure (busy, locked, permission, full disk, I/O, cannot
//    open, no memory) fails with the database error (code 3) and keeps the
//    file.
// A file without the owner-write permission bit (the platform's "immutable")
// gets it back before it is opened or deleted.
//
// A file that cannot be written (a read-only disk, no write permission: the
// lock file cannot be made or opened for writing, or SQLite opens the file
// for reading only) is opened for reading: its rows are read, every change
// fails with an error naming the cause (SQLite's "attempt to write a readonly
// database" followed by "(the database cannot be written: <cause>)"), and
// monitor 34023 says so once, when it opens. Such a file is never replaced.
//
// Errors are measurement errors (APMError.h): code 1 bad argument, 2 wrong
// state, 3 SQLite failure ("Database operation "<op>" failed with sqlite code
// <n> and error message "<text>"", monitor context "<op>,<n>,A|NA").
//
// Thread safety: none of its own. A store belongs to the queue it was made on
// (the measurement worker queue) and is used from that queue only; the
// connection itself is in SQLite's serialized mode, but the statement cache
// has no lock. Debug and sanitizer builds check the queue on every call: a
// call from another queue writes its line to standard error and aborts.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/storage/FileLock.h"
#include "platform/storage/Sqlite.h"
#include "platform/values/Error.h"
#include "platform/values/Value.h"

class APMSqliteStore {
 public:
#if !defined(NDEBUG) || defined(APM_CHECK_QUEUES)
  static constexpr bool kChecksQueue = true;
#else
  static constexpr bool kChecksQueue = false;
#endif
  static constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;  // 0x10006

  using Record = platform::Dictionary;
  using Parameters = std::vector<platform::Value>;
  // (name, declaration) pairs; a pair named "PRIMARY KEY" is a table constraint.
  using ColumnInfo = std::vector<std::pair<std::string, std::string>>;
  // Row index (from 0) and row: NO ends the query without that row.
  using RowFilter = std::function<bool(uint32_t index, const Record& row)>;

  // One value to bind, as a record value binds: text, an integer, a real, a
  // blob or NULL. Text and blobs point at the caller's bytes, which SQLite
  // reads in place (not copied) while the call runs.
  struct ColumnValue {
    enum class Kind : uint8_t { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    int64_t integer = 0;
    double real = 0;
    const void* bytes = nullptr;
    size_t size = 0;

    static ColumnValue ofInteger(int64_t value) { return {Kind::Integer, value, 0, nullptr, 0}; }
    static ColumnValue ofReal(double value) { return {Kind::Real, 0, value, nullptr, 0}; }
    static ColumnValue ofText(std::string_view text) { return {Kind::Text, 0, 0, text.data(), text.size()}; }
    static ColumnValue ofBlob(std::span<const uint8_t> blob) { return {Kind::Blob, 0, 0, blob.data(), blob.size()}; }
    // The binding of a record value; none for a kind a record cannot hold.
    static std::optional<ColumnValue> of(const platform::Value& value);
  };

  // How the connection shares its file with other connections while the
  // store has it open, and so how its commits reach the disk (both keep a
  // reported commit through a power loss; platform::sqlite::Durability).
  enum class FileUse : uint8_t {
    // SQLite's normal locking: every transaction takes the file's locks and
    // gives them back, and other connections may use the file in between.
    // The journal is kept empty between transactions (TruncatedJournal).
    Shared,
    // The connection keeps SQLite's file locks from its first statement
    // until it closes (SQLite's exclusive locking mode): no other connection
    // reads or writes the file meanwhile, and a transaction neither takes
    // the locks nor checks the file for another writer's changes. The
    // journal file is kept between transactions (its header cleared at each
    // commit, its length cut to kHeldJournalLimit), instead of being made
    // and deleted for each one (HeldJournal).
    Held,
  };
  static constexpr int64_t kHeldJournalLimit = platform::sqlite::kHeldJournalLimit;

  // Creates the owner's tables in a new store (the replacement of a damaged
  // file); false fails the replacement.
  using SchemaMaker = std::function<bool(APMSqliteStore& store)>;

  // Nullptr (and the error) when the store cannot be opened.
  static std::unique_ptr<APMSqliteStore> initWithDatabasePath(const std::string& path, platform::Error* error,
                                                              FileUse use = FileUse::Shared,
                                                              const SchemaMaker& makeSchema = {});
  ~APMSqliteStore();
  APMSqliteStore(const APMSqliteStore&) = delete;
  APMSqliteStore& operator=(const APMSqliteStore&) = delete;

  bool openAndValidateDatabase(platform::Error* error);
  bool validateDatabaseWithError(platform::Error* error);
  void closeDatabase();
  void finalizeAndClearStatements();
  bool closeAndDeleteDatabase();
  sqlite3* sqliteHandle() const { return m_sqliteHandle; }
  const std::string& databasePath() const { return m_databasePath; }
  // Whether the last open or validation failed on evidence of a damaged file.
  bool corruptionDetected() const { return m_corruptionDetected; }
  // Closes the damaged file and puts in its place a new one holding what can
  // still be read of it (see above); the store is closed afterwards. False
  // (and the error) when no replacement was made: the file is as it was.
  bool replaceDamagedDatabase(const SchemaMaker& makeSchema, platform::Error* error);
  // Whether the file is open for reading only (see above), and why.
  bool readOnly() const { return m_readOnly; }
  const std::string& readOnlyCause() const { return m_readOnlyCause; }
  // A number of the connection open now, given at its opening and never
  // given again in the process (0 before any): a connection made later at
  // the same address is told apart from this one.
  uint64_t openingNumber() const { return m_openingNumber; }

  // --- schema ------------------------------------------------------------------------
  bool ensureTableWithName(const std::string& table, const ColumnInfo& elementary, const ColumnInfo& addOn,
                           const std::map<std::string, std::string>& modify, platform::Error* error);
  bool ensureTableWithName(const std::string& table, const ColumnInfo& elementary, const ColumnInfo& addOn,
                           platform::Error* error);
  bool ensureSchemaOfTableWithName(const std::string& table, const ColumnInfo& elementary, const ColumnInfo& addOn,
                                   platform::Error* error);
  bool ensureTableWithNameCreateSQL(const std::string& table, const std::string& createSQL,
                                    const std::vector<std::string>& requiredColumnNames,
                                    const std::map<std::string, std::string>& addOnColumns, platform::Error* error);
  std::optional<bool> validateTableWithName(const std::string& table,
                                            const std::vector<std::string>& requiredColumnNames,
                                            const std::map<std::string, std::string>& addOnColumns,
                                            platform::Error* error);
  std::optional<bool> tableExists(const std::string& table, platform::Error* error);
  std::optional<std::vector<std::string>> columnsForTableWithName(const std::string& table, platform::Error* error);
  std::optional<std::map<std::string, std::string>> columnInfoForTableWithName(const std::string& table,
                                                                               platform::Error* error);
  bool dropTableWithName(const std::string& table, platform::Error* error);
  bool renameTable(const std::string& oldName, const std::string& newName, platform::Error* error);
  bool copyContentsFromTable(const std::string& source, const std::string& destination, platform::Error* error);
  bool createEmptyTable(const std::string& destination, const std::string& source, platform::Error* error);

  // --- records -----------------------------------------------------------------------
  bool upsertRecord(const Record& record, const std::string& table, platform::Error* error);
  // The upsert of a record with these columns in this order and these
  // values (the same text, statement and errors), for rows written often:
  // no record is built. The values' bytes must live until it returns.
  bool upsertColumns(const std::string& table, std::span<const std::string_view> columns,
                     std::span<const ColumnValue> values, platform::Error* error);
  // The same for a table and columns the caller keeps in one place, unchanged,
  // as long as the store lives (constants): a row of the last such shape is
  // known by their addresses, without comparing the texts.
  bool upsertFixedColumns(const std::string& table, std::span<const std::string_view> columns,
                          std::span<const ColumnValue> values, platform::Error* error);
  bool updateRecord(const Record& record, const std::string& table, const std::string& columnName,
                    const platform::Value& columnValue, platform::Error* error);
  bool updateAllRecordsInTableWithName(const std::string& table, const std::string& columnName,
                                       const platform::Value& columnValue, platform::Error* error);
  bool increaseColumn(const std::string& column, int64_t byValue, const std::string& table,
                      const std::string& condition, const Parameters& parameterValues, platform::Error* error);
  bool deleteRecordFromTableWithName(const std::string& table, const std::string& columnName,
                                     const platform::Value& columnValue, platform::Error* error);
  // The number of deleted rows.
  std::optional<int32_t> deleteRecordsFromTableWithName(const std::string& table, const std::string& condition,
                                                        const Parameters& parameterValues, platform::Error* error);
  bool deleteAllRecordsFromTableWithName(const std::string& table, platform::Error* error);
  std::optional<platform::Value> rowCountForTableWithName(const std::string& table, platform::Error* error);
  std::optional<platform::Value> rowCountForTableWithName(const std::string& table, const std::string& columnName,
                                                          const platform::Value& columnValue, platform::Error* error);
  // --- fixed statements ------------------------------------------------------------------
  // For the statements run on every event: a fixed text (one the caller
  // keeps, not built per call) taken from the cache by the cache rule, bound
  // to the values, whose bytes must live until the call returns. The
  // statement is borrowed: it is reset and unbound before the call returns.
  //
  // A write: the number of rows it changed, or none (and the database error
  // of `operation`).
  std::optional<int32_t> executeFixedStatement(const std::string& sql, std::span<const ColumnValue> values,
                                               const char* operation, platform::Error* error);
  // A read: each row to the reader (which must not use the store), until it
  // answers NO; NO (and the "query records" error) when a step fails.
  using RowReader = std::function<bool(const platform::sqlite::Statement& row)>;
  bool readRowsOfFixedQuery(const std::string& sql, std::span<const ColumnValue> values, platform::Error* error,
                            const RowReader& reader);
  // A result column as a record holds it; none where a record has no value.
  static std::optional<platform::Value> valueAtColumn(int column, const platform::sqlite::Statement& statement);
  // A result row as recordsForQuery gives it: each named column that has a
  // value, by its name (a column without either is logged and left out).
  static Record recordOfRow(const platform::sqlite::Statement& statement);

  // Rows of a SELECT; a step error fails the query ("query records").
  std::optional<std::vector<Record>> recordsForQuery(const std::string& query, const Parameters& parameterValues,
                                                     platform::Error* error, const RowFilter& filter = {});
  // The first column of the first row: a number, or none (SQL NULL: no error).
  std::optional<platform::Value> numberForQuery(const std::string& query, const Parameters& parameterValues,
                                                platform::Error* error);

  // --- transactions --------------------------------------------------------------------
  // An exclusive transaction around the block; NO (and a rollback) when the
  // block answers NO or the commit fails. An exception from the block rolls
  // back and propagates.
  //
  // Called while a write transaction of this store is open (inside such a
  // block, or between beginTransaction and its end), the block runs in a
  // savepoint of that transaction instead: YES releases the savepoint into
  // it, and the outermost commit decides what reaches the file; NO, a failed
  // release or an exception rolls back to the savepoint and ends it (the
  // block's own changes alone), and the enclosing transaction goes on. When
  // SQLite has already ended the enclosing transaction on a failure (a full
  // disk, an I/O error), the nested call fails without running its block.
  // Inside a read transaction (performReadTransaction) it fails to begin, as
  // ever: nothing would tell whether the read's end committed the writes.
  bool performTransactionWithError(platform::Error* error, const std::function<bool()>& block);
  // Runs the action once what the open write transaction holds is in the
  // file: at once when none is open, else after the outermost commit, in the
  // order given. It is dropped when that transaction, or the nested one the
  // action was given in, rolls back. What memory or other stores take from
  // the rows written changes only after the rows are committed.
  void afterCommit(std::function<void()> action);
  // Whether a transaction is open on the connection (as SQLite sees it: one
  // it ended by itself after a failure is not).
  bool inTransaction() const;
  // The write transaction's levels open now: 0 outside one, 1 in a block
  // of its own, more in a block nested in another.
  size_t writeLevel() const { return m_writeLevels.size(); }
  // The same transaction driven by hand, one at a time: begin fails while one
  // is open; an end that fails rolls back (NO); a rollback answers NO when
  // none is open. Blocks run inside it nest as above.
  bool beginTransaction();
  bool endTransaction();
  bool rollbackTransaction();
  // The block's statements in one deferred (read) transaction: they see one
  // state of the file and take SQLite's file lock once instead of once each.
  // Inside a transaction already, or when none can begin, the block just
  // runs. An exception from the block ends the transaction and propagates.
  void performReadTransaction(const std::function<void()>& block);

  // --- errors ---------------------------------------------------------------------------
  std::optional<std::string> lastErrorMessage();
  std::optional<std::string> errorDescriptionForDatabaseOperation(const std::string& operation) const;
  std::string monitorContextForDatabaseOperation(const std::string& operation) const;
  void setDatabaseError(platform::Error* error, const std::string& operation);

  // Statement counts (tests): prepared now in the cache.
  size_t cachedStatementCount() const { return m_statementCache.size(); }

 private:
  APMSqliteStore(std::string path, FileUse use);
  // Applies the file use to a connection just opened: false (and the
  // database error) when SQLite refuses it.
  bool applyFileUse(platform::Error* error);

  // Stops the process, in builds that check, when the call runs on another
  // queue than the store's.
  void checkQueue(const char* operation) const {
    if constexpr (kChecksQueue) abortUnlessOnQueue(operation);
  }
  void abortUnlessOnQueue(const char* operation) const;
  // Finalizes the cached statements and closes the handle, unchecked: for
  // the checked calls above and the destructor.
  void finalizeStatements();
  void closeHandle();

  // The statement of a text, bound to the values: borrowed from the cache
  // (reset and unbound when the caller is done with it), or prepared for this
  // use alone. A text with "?" or without WHERE is cached.
  platform::sqlite::Statement statementForQuery(const std::string& query, const Parameters& parameterValues,
                                                platform::Error* error);
  // The statement of a text by that rule, unbound (the handle must be open).
  platform::sqlite::Statement statementByCacheRule(const std::string& query, platform::Error* error);
  // The cache's statement of a text, prepared and cached when missing.
  platform::sqlite::Statement* cachedStatement(const std::string& query, platform::Error* error);
  // The cache's statement of a text, none when it has none.
  platform::sqlite::Statement* foundStatement(const std::string& query);
  // Notes where the caller keeps a text the cache holds.
  void remember(const std::string& query, std::pair<const std::string, platform::sqlite::Statement>& entry);
  platform::sqlite::Statement prepareSQL(const std::string& sql, platform::Error* error);
  bool executeSQL(const std::string& sql, platform::Error* error);
  // Steps the statement once: done, or the "execute statement" error.
  bool executeSQLStatement(platform::sqlite::Statement& statement, platform::Error* error);
  bool bindValues(const Parameters& values, platform::sqlite::Statement& statement, platform::Error* error);
  // Binds the values to parameters 1, 2, ...: NO (the "bind values" error)
  // when any fails; the others are bound all the same.
  bool bindColumns(std::span<const ColumnValue> values, platform::sqlite::Statement& statement, platform::Error* error);
  // The statement comes from the cache (its text, kept in m_upsertText, has
  // "?"): each shape of row is prepared once, and a run of rows of one shape
  // reuses it without a look-up.
  platform::sqlite::Statement* upsertStatement(const std::string& table, std::span<const std::string_view> columns,
                                               platform::Error* error);
  bool sameUpsertShape(const std::string& table, std::span<const std::string_view> columns) const;
  // Binds, steps and rewinds the upsert statement: the end of every upsert.
  bool runUpsert(platform::sqlite::Statement& statement, std::span<const ColumnValue> values, platform::Error* error);
  platform::sqlite::Statement updateStatementForRecord(const Record& record, const std::string& table,
                                                       const std::string& columnName,
                                                       const platform::Value& columnValue, platform::Error* error);
  // A write level (below) for the block's run: the block in a savepoint of
  // the open write transaction.
  bool performNestedTransaction(platform::Error* error, const std::function<bool()>& block);
  // The block's result; its level (and the actions it was given) taken off
  // m_writeLevels on every way out, the actions handed to `actions` when it
  // returns. An exception first runs `undo`, then propagates.
  bool runBlockInWriteLevel(const std::function<bool()>& block, std::vector<std::function<void()>>& actions,
                            const std::function<void()>& undo);
  // Undoes and ends the innermost savepoint, unless SQLite has ended the
  // whole transaction already.
  void rollbackToSavepoint();
  // Notes SQLite's verdict of a failure: corrupt or not a database.
  void noteResult(int result);
  // Gives the file back its owner-write bit (the platform's "immutable").
  std::optional<platform::Error> makeWritable();
  // Whether a failed change only says that nothing can be written here (the
  // file exists and will be read): notes the cause.
  bool acceptUnwritable(const platform::Error& failure);

  sqlite3* m_sqliteHandle = nullptr;
  std::map<std::string, platform::sqlite::Statement, std::less<>> m_statementCache;
  // The texts found in the cache lately, by the address the caller gave
  // them at: the statements run on every event are fixed texts, found again
  // at the same address without walking the map of long texts. An entry
  // holds only while its text equals the cached one (the address of a text
  // made per call may be another text's next time); cleared with the cache.
  struct RecentText {
    const std::string* caller = nullptr;
    const std::string* cached = nullptr;
    platform::sqlite::Statement* statement = nullptr;
  };
  std::array<RecentText, 8> m_recentTexts{};
  size_t m_nextRecentText = 0;
  // The last upsert's text and the table and columns it was built for.
  std::string m_upsertText;
  std::string m_upsertTable;
  std::vector<std::string> m_upsertColumns;
  // The cache's statement of m_upsertText once found; cleared with the cache.
  platform::sqlite::Statement* m_upsertStatement = nullptr;
  // Where the caller of upsertFixedColumns keeps the table and columns of the
  // shape in m_upsertText; null when the last shape was another's.
  const std::string* m_fixedUpsertTable = nullptr;
  const std::string_view* m_fixedUpsertColumns = nullptr;
  // BEGIN, END and ROLLBACK, prepared once; finalized with the cache.
  platform::sqlite::TransactionStatements m_transactionStatements;
  // The transaction of beginTransaction() until it is ended or rolled back.
  std::optional<platform::sqlite::Transaction> m_transaction;
  // The write transaction and the savepoints open now, outermost first: the
  // actions each holds for after the commit (afterCommit). Empty when none
  // is open.
  std::vector<std::vector<std::function<void()>>> m_writeLevels;
  const std::string m_queueLabel;
  const std::string m_databasePath;
  const FileUse m_fileUse;
  std::unique_ptr<platform::FileLock> m_lock;
  bool m_corruptionDetected = false;
  // The errno that refused a change to the folder, the lock file or the
  // database file (0 while none did): the file is then opened for reading.
  int m_unwritable = 0;
  bool m_readOnly = false;
  std::string m_readOnlyCause;
  uint64_t m_openingNumber = 0;
};
