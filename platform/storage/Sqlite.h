// Guards for SQLite's C interface, shared by every store that keeps an
// SQLite file.
//
// Statement owns one prepared statement and finalizes it exactly once, when
// the guard goes or is given another statement; moving hands the statement
// on. A guard made by borrow() leaves the statement with its owner (a cache
// of prepared statements): when the borrower goes it only resets the
// statement and clears its bindings, ready for the next use. The binding
// and reading helpers return or read what the SQLite call of the same name
// does; binding sizes go through SQLite's 64-bit calls, so a value too large
// for SQLite fails with SQLITE_TOOBIG instead of being cut.
//
// Transaction begins a transaction in its constructor and rolls it back in
// its destructor unless commit() or rollback() ended it ("END TRANSACTION"
// and "ROLLBACK"; "BEGIN <mode> TRANSACTION" to begin). A commit that fails
// rolls back what SQLite left open before it answers false: the connection
// is never left inside a half-finished transaction. SQLite refuses to begin
// inside another transaction; such a guard is not begun and never ends the
// outer one. Each of its statements (BEGIN, COMMIT, ROLLBACK) that fails is
// told to the failure handler, when one is given, while SQLite's text of
// the failure is current.
//
// TransactionStatements keeps the prepared BEGIN, END and ROLLBACK of one
// connection for a store that runs a transaction on every write: a
// Transaction given them steps those instead of parsing its text each time.
// They must be finalized (finalize(), or their going) before the connection
// closes.
//
// removeSpecialFiles runs before a store's connection opens its file.
// SQLite opens the database and its journals with a plain open() and reads
// them: a FIFO in the place of one blocks that for good (a journal is opened
// for reading as soon as the database is read), and a device would be read
// and written as the store. So what lies at the database's name or at a name
// SQLite keeps beside it ("-journal", "-wal", "-shm") and is a FIFO, socket
// or device, or a symbolic link to one, is removed (each logged): none of
// them holds a store's data, and the store starts anew where its file was
// one. Regular files, links to them and folders are left alone (a journal
// may be a transaction to roll back; SQLite refuses a folder on its own).
//
// Thread safety: a guard belongs to the thread using its connection;
// removeSpecialFiles may be called from any thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sqlite {

// The names removed (see above); none in the usual case.
std::vector<std::string> removeSpecialFiles(const std::string& databasePath);

// How SQLite holds bound text and blobs: a copy of its own, or the caller's
// bytes, which must then live until the statement is reset, rebound or gone.
enum class Lifetime : uint8_t { Copied, Borrowed };

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Prepares the first statement of `sql` (sqlite3_prepare_v2) after letting
  // go of the one held: SQLite's result code, SQLITE_MISUSE without a
  // connection. `rest`, when given, receives the text after that statement.
  int prepare(sqlite3* db, std::string_view sql, std::string_view* rest = nullptr);
  // A guard over the same statement that leaves it to this one; it must not
  // outlive this guard.
  Statement borrow() const;

  sqlite3_stmt* get() const { return m_statement; }
  explicit operator bool() const { return m_statement != nullptr; }

  // The calls below are SQLite's own, defined here so that a store binding
  // and reading rows by the thousand pays no call of ours around each.
  // Places count from 1.
  int bindNull(int index) { return sqlite3_bind_null(m_statement, index); }
  int bindInt(int index, int value) { return sqlite3_bind_int(m_statement, index, value); }
  int bindInt64(int index, int64_t value) { return sqlite3_bind_int64(m_statement, index, value); }
  int bindDouble(int index, double value) { return sqlite3_bind_double(m_statement, index, value); }
  int bindText(int index, std::string_view text, Lifetime lifetime) {
    return sqlite3_bind_text64(m_statement, index, text.data(), text.size(),
                               lifetime == Lifetime::Copied ? SQLITE_TRANSIENT : SQLITE_STATIC, SQLITE_UTF8);
  }
  // A null pointer binds NULL; bindEmptyBlob binds a blob of length 0.
  int bindBlob(int index, std::span<const uint8_t> bytes, Lifetime lifetime) {
    return sqlite3_bind_blob64(m_statement, index, bytes.data(), bytes.size(),
                               lifetime == Lifetime::Copied ? SQLITE_TRANSIENT : SQLITE_STATIC);
  }
  int bindEmptyBlob(int index) { return sqlite3_bind_zeroblob(m_statement, index, 0); }
  int clearBindings() { return sqlite3_clear_bindings(m_statement); }

  // SQLITE_ROW while rows come, SQLITE_DONE at the end, else the failure.
  int step() { return sqlite3_step(m_statement); }
  // Makes the statement ready to run again; its bindings stay.
  int rewind() { return sqlite3_reset(m_statement); }

  int columnCount() const { return sqlite3_column_count(m_statement); }
  int columnType(int column) const { return sqlite3_column_type(m_statement, column); }
  const char* columnName(int column) const { return sqlite3_column_name(m_statement, column); }
  int columnInt(int column) const { return sqlite3_column_int(m_statement, column); }
  int64_t columnInt64(int column) const { return sqlite3_column_int64(m_statement, column); }
  double columnDouble(int column) const { return sqlite3_column_double(m_statement, column); }
  // All the text's bytes; none when SQLite gives no text (NULL, no memory).
  std::optional<std::string_view> columnText(int column) const;
  // The blob's bytes; empty for NULL and for a blob of length 0.
  std::span<const uint8_t> columnBlob(int column) const;

 private:
  Statement(sqlite3_stmt* statement, bool owned) : m_statement(statement), m_owned(owned) {}
  void release();

  sqlite3_stmt* m_statement = nullptr;
  bool m_owned = true;
};

class TransactionStatements {
 public:
  // Runs one of the transaction texts, each prepared the first time it
  // runs: SQLite's result code, as sqlite3_exec would answer it.
  int run(sqlite3* db, const char* sql);
  void finalize();

 private:
  struct Entry {
    const char* sql = nullptr;
    Statement statement;
  };
  // BEGIN in three modes, END and ROLLBACK.
  Entry m_entries[5];
};

class Transaction {
 public:
  enum class Mode : uint8_t { Deferred, Immediate, Exclusive };
  // SQLite's result code and text (null without a connection).
  using FailureHandler = std::function<void(int result, const char* message)>;

  // "BEGIN <mode> TRANSACTION" on `db` (none: never begun), through the
  // prepared statements when given (they must outlive the guard).
  Transaction(sqlite3* db, Mode mode, FailureHandler onFailure = {}, TransactionStatements* statements = nullptr);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Whether it began and is still open: neither commit() nor rollback()
  // ended it, nor SQLite on its own after a failure.
  bool active() const;
  // "END TRANSACTION": true when the changes are in the file. On failure
  // whatever SQLite left open is rolled back, and false.
  bool commit();
  // "ROLLBACK", when SQLite has not ended the transaction on its own
  // already: false when the rollback failed. Nothing to do when not active.
  bool rollback();

 private:
  int run(const char* sql);

  sqlite3* m_db;
  FailureHandler m_onFailure;
  TransactionStatements* m_statements;
  bool m_active = false;
};

}  // namespace platform::sqlite
