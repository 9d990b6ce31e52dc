/*
 * Persists messaging records in a per-name SQLite file, running every statement on one serial
 * queue that the manager owns. The constructor queues openDatabase, which opens or creates the
 * file, checks an existing one, creates or migrates its tables and, when the file is judged
 * damaged, asks the salvage helper to rebuild it. Each later statement goes through prepare, which
 * yields an empty statement when there is no connection or when a write is asked of a file that
 * cannot be written. Saves, deletes and updates are queued without waiting, while queries wait on
 * the queue, so a query sees every write queued before it. The outgoing ID counter m_rmqId lives
 * on the caller's side, and RIRMessagingSyncMessageManager uses the query, save and update calls
 * to tell a first delivery of a message from a repeat.
 */
#include "sdk/messaging/RIRMessagingRmqManager.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/dispatch/ExitDrain.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/SqliteSalvage.h"
#include "platform/text/NumberText.h"
#include "sdk/messaging/RIRMessagingLogger.h"
#include "sdk/messaging/RIRMessagingUtilities.h"
#include "sdk/messaging/internal/RIRMessagingSupport.h"

namespace {

// read-write | create | no file protection
constexpr int kOpenFlags = 0x400006;

// Each "%@%@" pair is filled by formatTableCommand: the first is dropped and the second becomes
// the table name.
constexpr const char* kCreateOutgoingRmqMessages =
    "create TABLE IF NOT EXISTS %@%@ (_id INTEGER PRIMARY KEY, rmq_id INTEGER, type INTEGER, ts INTEGER, data BLOB)";
// saveLastOutgoingRmqId always writes _id 1 with INSERT OR REPLACE, so this table keeps a single
// row holding the last saved ID.
constexpr const char* kCreateLastRmqId = "create TABLE IF NOT EXISTS %@%@ (_id INTEGER PRIMARY KEY, rmq_id INTEGER)";
// rmq_id is TEXT here, which is why deleteMessagesFromTable binds text for this table.
constexpr const char* kCreateS2DRmqIds = "create TABLE IF NOT EXISTS %@%@ (_id INTEGER PRIMARY KEY, rmq_id TEXT)";
// deleteExpiredOrFinishedSyncMessages removes a row once expiration_ts is before now, or once both
// apns_recv and mcs_recv are 1.
constexpr const char* kCreateSyncMessages =
    "create TABLE IF NOT EXISTS %@%@ (_id INTEGER PRIMARY KEY, rmq_id TEXT, expiration_ts INTEGER, apns_recv "
    "INTEGER, mcs_recv INTEGER)";
// Used to remove the table name kRIRMessagingOldTableS2DRmqIds from an existing file.
constexpr const char* kDropTable = "drop TABLE if exists %@%@";

constexpr int64_t kDefaultSyncMessageTTL = 2419200;  // 28 days
// Caps the placeholders in one DELETE: for example, 250 IDs run as statements of 100, 100 and 50.
constexpr size_t kDeleteChunkSize = 100;

// Fills the two "%@" of a table template with the empty prefix and the name.
std::string formatTableCommand(const char* command, const std::string& tableName) {
  std::string text = command;
  const size_t first = text.find("%@");
  // A template without "%@" comes back unchanged.
  if (first == std::string::npos) return text;
  text.replace(first, 2, "");
  // Removing the first two-character "%@" shifts the second one back to `first`, so the search
  // starts there. Example: "drop TABLE if exists %@%@" with "s2dRmqIds" gives "drop TABLE if
  // exists s2dRmqIds".
  const size_t second = text.find("%@", first);
  if (second != std::string::npos) text.replace(second, 2, tableName);
  return text;
}

// Gives "code - text", for example "5 - database is locked" for SQLITE_BUSY.
std::string errorText(int code) { return std::to_string(code) + " - " + sqlite3_errstr(code); }

// The tables of a new file, in the order they are created.
constexpr std::pair<const char*, const char*> kTables[] = {
    {kRIRMessagingTableOutgoingRmqMessages, kCreateOutgoingRmqMessages},
    {kRIRMessagingTableLastRmqId, kCreateLastRmqId},
    {kRIRMessagingTableS2DRmqIds, kCreateS2DRmqIds},
    {kRIRMessagingTableSyncMessages, kCreateSyncMessages},
};

// Failures that say nothing about the file itself: it is kept as it is.
bool isPassingFailure(int result) {
  // Extended result codes keep the primary code in the low 8 bits, so SQLITE_IOERR_READ (266)
  // masks to SQLITE_IOERR (10) and counts as passing.
  switch (result & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_PERM:
      // For these codes the file is kept. Any other code, such as SQLITE_CORRUPT or SQLITE_NOTADB,
      // makes the callers mark it unusable.
      return true;
    default:
      return false;
  }
}

// Only these two tables store rmq_id as TEXT; every other name gets integer binds.
bool isTextIDTable(const std::string& tableName) {
  return tableName == kRIRMessagingTableS2DRmqIds || tableName == kRIRMessagingTableSyncMessages;
}

}  // namespace

std::string RIRMessagingPersistentSyncMessage::description() const {
  // The flags are printed as 0 or 1, and the expiration seconds are turned into a date value for
  // printing.
  return std::string("RIRMessagingPersistentSyncMessage: (rmqID: ") + m_rmqID +
         ", apns: " + std::to_string(m_apnsReceived ? 1 : 0) + ", mcs: " + std::to_string(m_mcsReceived ? 1 : 0) +
         ", expiry: " + platform::Value::date(static_cast<double>(m_expirationTime)).description();
}

RIRMessagingRmqManager::RIRMessagingRmqManager(std::string databaseName)
    : m_databaseOperationQueue(kRIRMessagingRmqQueueLabel), m_databaseName(std::move(databaseName)) {
  platform::ExitDrain::registerQueue(m_databaseOperationQueue);
  // openDatabase only queues the work, so the constructor returns before the file is opened;
  // hasDatabase or waitForQueuedWork wait for that.
  openDatabase();
}

RIRMessagingRmqManager::~RIRMessagingRmqManager() {
  // sync runs after every task already queued, so pending writes finish before the connection is
  // closed, on the queue that alone touches m_database.
  m_databaseOperationQueue.sync([this] { closeDatabase(); });
}

std::string RIRMessagingRmqManager::pathForDatabaseWithName(const std::string& name) {
  // Gives <supported directory>/<kRIRMessagingRmqDirectory>/<name>.sqlite.
  return platform::fs::joinPath(platform::fs::joinPath(RIRMessagingSupportedDirectory(), kRIRMessagingRmqDirectory),
                                name + ".sqlite");
}

void RIRMessagingRmqManager::waitForQueuedWork() {
  // On a serial queue an empty sync task returns only after every earlier task has run.
  m_databaseOperationQueue.sync([] {});
}

bool RIRMessagingRmqManager::hasDatabase() {
  // Read on the queue because m_database is touched only there.
  return m_databaseOperationQueue.sync([this] { return m_database != nullptr; });
}

// --- opening -------------------------------------------------------------------

void RIRMessagingRmqManager::openDatabase() {
  m_databaseOperationQueue.async([this] {
    // Cleared so that only this open's check and table failures can trigger a replacement.
    m_unusable = false;
    if (openAndCreateTables()) return;
    // A null handle means the open failed, and openAndCreateTables already freed it; the store
    // then runs without a database.
    if (m_database == nullptr) return;  // the open itself failed: logged
    // The check or a table creation failed on an open connection. It is closed before the file may
    // be replaced, and it stays closed when the failure was a passing one.
    closeDatabase();
    // A file found damaged, or whose tables cannot be made, is replaced by
    // one holding the records that can still be read; a busy, full or
    // unreadable file keeps its records and the store works without it.
    if (m_unusable) replaceDatabase();
  });
}

void RIRMessagingRmqManager::replaceDatabase() {
  const std::string path = pathForDatabase();
  platform::Result<platform::sqlite::SalvageResult> salvaged =
      platform::sqlite::replaceDamagedDatabase(path, [](sqlite3* database) {
        for (const auto& [table, command] : kTables) {
          const std::string sql = formatTableCommand(command, table);
          if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
        }
        return true;
      });
  if (!salvaged) {
    logger().logFuncError(13013, "Could not replace the unusable RMQ database at path " + path +
                                     ", error: " + salvaged.error().localizedDescription());
    // m_database is already null because openDatabase closed it, so the store runs without a
    // database.
    return;
  }
  logger().logFuncError(
      13012, "Replaced the unusable RMQ database at path " + path + " by its readable records (" +
                 salvaged->counts.description() + ")" +
                 (salvaged->keptDamagedCopy ? ", the old file kept as " + salvaged->corruptPath : std::string()));
  // Reopened through the normal path. If this fails as well the connection is closed and no second
  // replacement is tried, because only openDatabase calls replaceDatabase.
  if (!openAndCreateTables()) closeDatabase();
}

// True when the connection can be used, including a file open only for reading. On false,
// m_database is null after a failed open but still set after a failed check or table creation, and
// openDatabase tells the two cases apart that way.
bool RIRMessagingRmqManager::openAndCreateTables() {
  const std::string path = pathForDatabase();
  platform::sqlite::removeSpecialFiles(path);  // a FIFO there would block the open for good
  // Taken before the open, whose create flag may make the file. It decides between checking and
  // migrating the file and creating every table, and which log code a failed open uses.
  const bool exists = platform::fs::exists(path);
  platform::fs::ensurePrivateFile(path);  // a failure shows in the open below
  // SQLite usually hands back a handle even when the open fails, which is why the failure path
  // below still closes it.
  const int result = sqlite3_open_v2(path.c_str(), &m_database, kOpenFlags, nullptr);
  if (result != SQLITE_OK) {
    const std::string error = errorText(result);
    if (exists) {
      logger().logFuncError(13008, "Could not open existing RMQ database at path " + path + ", error: " + error);
    } else {
      logger().logFuncError(13007, "Could not create RMQ database at path " + path + ", error: " + error);
    }
    // Frees the handle and sets it to null, which openDatabase reads as a failed open.
    closeDatabase();
    return false;
  }
  // sqlite3_db_readonly returns 1 for a read-only "main", 0 for read-write and -1 when there is no
  // such database. A read-only file is used as found, with no check and no table creation.
  if (sqlite3_db_readonly(m_database, "main") == 1) {
    // SQLite opens a file it may not write for reading: its records are
    // read, every change is refused quietly, and this says so once.
    if (!m_readOnly) {
      m_readOnly = true;
      logger().logFuncError(13011, "RMQ database at path " + path + " cannot be written (" +
                                       platform::fs::unwritableReason(path) +
                                       "): its records are read, and no change is stored");
    }
    return true;
  }
  if (exists) {
    // The check runs before anything is written, so a damaged file is not changed before it may be
    // replaced.
    if (!checkDatabase()) return false;
    // An existing file only gets the received-message tables; its outgoing and lastrmqid tables
    // are not created here.
    if (!createTableWithName(kRIRMessagingTableS2DRmqIds, kCreateS2DRmqIds)) return false;
    // A failed drop is only logged and does not stop the open.
    dropTableWithName(kRIRMessagingOldTableS2DRmqIds);
    return createTableWithName(kRIRMessagingTableSyncMessages, kCreateSyncMessages);
  }
  for (const auto& [table, command] : kTables) {
    // Stops at the first table that fails; createTableWithName has already set m_unusable when
    // needed.
    if (!createTableWithName(table, command)) return false;
  }
  return true;
}

bool RIRMessagingRmqManager::checkDatabase() {
  platform::sqlite::Statement check;
  int result = check.prepare(m_database, "PRAGMA quick_check");
  if (result == SQLITE_OK) result = check.step();
  // quick_check reports a single row "ok" for a sound file and rows describing problems otherwise.
  // Passing needs exactly one row, "ok", followed by SQLITE_DONE.
  const bool ok = result == SQLITE_ROW && check.columnText(0) == std::optional<std::string_view>("ok") &&
                  check.step() == SQLITE_DONE;
  if (ok) return true;
  // Any row at all means the check ran and found a problem, so the file is marked unusable. A
  // failing code marks it only when it is not passing: SQLITE_NOTADB does, SQLITE_BUSY does not.
  if (result == SQLITE_ROW || !isPassingFailure(result)) m_unusable = true;
  logger().logFuncError(
      13009, "RMQ database at path " + pathForDatabase() + " failed its check: " +
                 (result == SQLITE_ROW ? std::string(check.columnText(0).value_or("damaged")) : errorText(result)));
  return false;
}

bool RIRMessagingRmqManager::createTableWithName(const char* tableName, const char* command) {
  const std::string sql = formatTableCommand(command, tableName);
  char* error = nullptr;
  const int result = sqlite3_exec(m_database, sql.c_str(), nullptr, nullptr, &error);
  if (result == SQLITE_OK) return true;
  // SQLite allocates the message, so it is copied before sqlite3_free releases it.
  const std::string message = error ? error : "(null)";
  sqlite3_free(error);
  // A busy, locked, full or I/O failure leaves the file as it is rather than marking it for
  // replacement.
  if (!isPassingFailure(result)) m_unusable = true;
  logger().logFuncError(
      13010, std::string("Couldn't create table: ") + tableName + " with command: " + sql + " error: " + message);
  return false;
}

void RIRMessagingRmqManager::dropTableWithName(const char* tableName) {
  const std::string sql = formatTableCommand(kDropTable, tableName);
  if (sqlite3_exec(m_database, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    // A failed drop is logged but not reported, so the caller carries on.
    logger().logFuncError(13002, std::string("Failed to remove table ") + tableName);
  }
}

void RIRMessagingRmqManager::closeDatabase() {
  if (m_database != nullptr) sqlite3_close(m_database);
  // Set to null so later prepares see no database and a second close does nothing.
  m_database = nullptr;
}

// --- statements ----------------------------------------------------------------

int RIRMessagingRmqManager::lastErrorCode() const { return m_database ? sqlite3_errcode(m_database) : SQLITE_CANTOPEN; }

std::string RIRMessagingRmqManager::lastErrorMessage() const {
  // Without a connection there is no SQLite message, so a fixed text is logged instead.
  return m_database ? sqlite3_errmsg(m_database) : "the message database is not open";
}

void RIRMessagingRmqManager::logError() const {
  logger().logFuncError(13006, "Error: code (" + std::to_string(lastErrorCode()) + ") message: " + lastErrorMessage());
}

platform::sqlite::Statement RIRMessagingRmqManager::prepare(const std::string& sql) {
  platform::sqlite::Statement statement;
  if (statement.prepare(m_database, sql) != SQLITE_OK) {
    // A failed prepare is logged and the unprepared statement is returned; callers test it with
    // !statement.
    logError();
  } else if (m_readOnly && sqlite3_stmt_readonly(statement.get()) == 0) {
    // sqlite3_stmt_readonly returns 0 for a statement that writes. On a file that cannot be
    // written such a statement is dropped without a log line, so for example saveMessageWithRmqId
    // returns false.
    return {};  // a change to a file that cannot be written: refused, as said at the open
  }
  return statement;
}

// --- outgoing persistent IDs ---------------------------------------------------

void RIRMessagingRmqManager::loadRmqId() {
  // m_rmqId starts at -1, so any value from 0 up means the ID is already loaded and is not read
  // twice.
  if (m_rmqId >= 0) return;
  loadInitialOutgoingPersistentId();
  // The outstanding-message map is never filled here, so there is nothing to
  // report about it.
}

void RIRMessagingRmqManager::loadInitialOutgoingPersistentId() {
  // Both queries wait on the queue because m_database may only be used there, while m_rmqId itself
  // is set on the caller's thread.
  int64_t highest = m_databaseOperationQueue.sync([this] { return queryHighestRmqId(); });
  // 0, meaning no row or a failed query, falls back to the stored last ID. Example: no outgoing
  // rows and lastrmqid holding 41 give m_rmqId 42, and the first nextRmqId then returns 43.
  if (highest == 0) highest = m_databaseOperationQueue.sync([this] { return queryLastRmqId(); });
  // A stored ID at the top of the range stays there rather than wrapping.
  m_rmqId = highest < std::numeric_limits<int64_t>::max() ? highest + 1 : highest;
}

int64_t RIRMessagingRmqManager::nextRmqId() {
  // Stops at the int64 maximum instead of overflowing. Nothing here guards it against concurrent
  // callers.
  if (m_rmqId < std::numeric_limits<int64_t>::max()) ++m_rmqId;
  return m_rmqId;
}

int64_t RIRMessagingRmqManager::rmqId() const { return m_rmqId; }

int64_t RIRMessagingRmqManager::queryInt64(const std::string& sql) {
  platform::sqlite::Statement statement = prepare(sql);
  // 0 stands both for a failure and for no row, so callers cannot tell an empty table from an
  // error.
  if (!statement) return 0;
  return statement.step() == SQLITE_ROW ? statement.columnInt64(0) : 0;
}

int64_t RIRMessagingRmqManager::queryHighestRmqId() {
  return queryInt64(std::string("SELECT rmq_id FROM ") + kRIRMessagingTableOutgoingRmqMessages +
                    " ORDER BY rmq_id DESC LIMIT 1");
}

int64_t RIRMessagingRmqManager::queryLastRmqId() {
  return queryInt64(std::string("SELECT rmq_id FROM ") + kRIRMessagingTableLastRmqId + " ORDER BY rmq_id DESC LIMIT 1");
}

void RIRMessagingRmqManager::saveLastOutgoingRmqId(int64_t rmqID) {
  // Queued without waiting, so the ID may not be stored yet when this returns.
  m_databaseOperationQueue.async([this, rmqID] {
    platform::sqlite::Statement statement =
        prepare(std::string("INSERT OR REPLACE INTO ") + kRIRMessagingTableLastRmqId + " (_id, rmq_id) VALUES (?, ?)");
    if (!statement) return;
    if (statement.bindInt(1, 1) != SQLITE_OK || statement.bindInt64(2, rmqID) != SQLITE_OK ||
        statement.step() != SQLITE_DONE) {
      logError();
    }
  });
}

bool RIRMessagingRmqManager::saveMessageWithRmqId(int64_t rmqID, int8_t tag, const platform::Bytes& data) {
  // sync lets the caller have the result and keeps `data` alive while it is bound as Borrowed,
  // since the task ends before this returns.
  return m_databaseOperationQueue.sync([&] {
    platform::sqlite::Statement statement = prepare(
        std::string("INSERT INTO ") + kRIRMessagingTableOutgoingRmqMessages + " (rmq_id, type, data) VALUES (?, ?, ?)");
    if (!statement) return false;
    if (statement.bindInt64(1, rmqID) != SQLITE_OK || statement.bindInt(2, tag) != SQLITE_OK ||
        statement.bindBlob(3, data, platform::sqlite::Lifetime::Borrowed) != SQLITE_OK ||
        statement.step() != SQLITE_DONE) {
      logError();
      return false;
    }
    return true;
  });
}

// --- received messages -----------------------------------------------------------

void RIRMessagingRmqManager::saveS2dMessageWithRmqId(const std::string& rmqID) {
  // rmqID is captured by value, so the Borrowed bind points into the task's own copy, which
  // outlives the step.
  m_databaseOperationQueue.async([this, rmqID] {
    platform::sqlite::Statement statement =
        prepare(std::string("INSERT INTO ") + kRIRMessagingTableS2DRmqIds + " (rmq_id) VALUES (?)");
    if (!statement) return;
    if (statement.bindText(1, rmqID, platform::sqlite::Lifetime::Borrowed) != SQLITE_OK ||
        statement.step() != SQLITE_DONE) {
      logError();
    }
  });
}

void RIRMessagingRmqManager::deleteMessagesFromTable(const std::string& tableName,
                                                     const std::vector<std::string>& rmqIDs) {
  // The name and IDs are copied into the task, so the caller's vector may change at once.
  m_databaseOperationQueue.async([this, tableName, rmqIDs] {
    if (rmqIDs.empty()) return;
    const bool textIDs = isTextIDTable(tableName);
    int deleted = 0;
    size_t next = 0;
    while (next < rmqIDs.size()) {
      const size_t chunk = std::min(kDeleteChunkSize, rmqIDs.size() - next);
      std::string condition;
      for (size_t i = 0; i < chunk; ++i) condition += "rmq_id = ? OR ";
      // Removes the trailing " OR " (4 characters). chunk is at least 1 here, so two IDs give
      // "rmq_id = ? OR rmq_id = ?".
      condition.resize(condition.size() - 4);
      const std::string sql = "DELETE FROM " + tableName + " WHERE " + " " + condition;
      platform::sqlite::Statement statement = prepare(sql);
      // A failed prepare ends the whole task: earlier chunks stay deleted and no summary is
      // logged.
      if (!statement) return;
      // Each ID takes the next free placeholder; a text ID that does not bind
      // leaves its placeholder to the next ID of the list.
      int placeholder = 1;
      const size_t end = next + chunk;
      for (; next < end; ++next) {
        const std::string& rmqID = rmqIDs[next];
        if (!textIDs) {
          // In integer tables each text ID is parsed as a number and always takes the next
          // placeholder.
          statement.bindInt64(placeholder++, platform::NumberText::scanInt64(rmqID));
          logger().logFuncInfo(16008, "Successfully deleted sync message from cache " + rmqID);
        } else if (statement.bindText(placeholder, rmqID, platform::sqlite::Lifetime::Copied) == SQLITE_OK) {
          ++placeholder;
          logger().logFuncInfo(16008, "Successfully deleted sync message from cache " + rmqID);
        } else {
          logger().logFuncDebug(13003, "Failed to bind rmqID " + rmqID);
          logger().logFuncError(16007, "Failed to delete sync message " + rmqID);
        }
      }
      // A failing step stops the chunks that are left.
      if (statement.step() != SQLITE_DONE) {
        logError();
        return;
      }
      // sqlite3_changes counts the rows this DELETE removed, so duplicate or unknown IDs make the
      // total smaller than the request.
      deleted += sqlite3_changes(m_database);
    }
    logger().logFuncDebug(13004, "Trying to delete " + std::to_string(rmqIDs.size()) +
                                     " s2D ID's, successfully deleted " + std::to_string(deleted));
  });
}

// --- sync messages -------------------------------------------------------------------

std::shared_ptr<RIRMessagingPersistentSyncMessage> RIRMessagingRmqManager::querySyncMessageWithRmqID(
    const std::string& rmqID) {
  // Capturing by reference is fine because sync waits for the task to finish.
  return m_databaseOperationQueue.sync([&]() -> std::shared_ptr<RIRMessagingPersistentSyncMessage> {
    platform::sqlite::Statement statement =
        prepare(std::string("SELECT rmq_id, expiration_ts, apns_recv, mcs_recv FROM ") +
                kRIRMessagingTableSyncMessages + " WHERE rmq_id = ?");
    if (!statement) return nullptr;
    if (statement.bindText(1, rmqID, platform::sqlite::Lifetime::Borrowed) != SQLITE_OK) {
      logError();
      return nullptr;
    }
    std::shared_ptr<RIRMessagingPersistentSyncMessage> message;
    // If several rows share the ID, the last row stepped is returned; no row gives null.
    while (statement.step() == SQLITE_ROW) {
      // The stored text whole: an ID may hold a NUL character.
      const std::string id(statement.columnText(0).value_or(std::string_view()));
      message = std::make_shared<RIRMessagingPersistentSyncMessage>(id, statement.columnInt64(1));
      message->setApnsReceived(statement.columnInt(2) != 0);
      message->setMcsReceived(statement.columnInt(3) != 0);
    }
    return message;
  });
}

void RIRMessagingRmqManager::saveSyncMessageWithRmqID(const std::string& rmqID, int64_t expirationTime) {
  // New rows start with apns_recv 1 and mcs_recv 0, since didReceiveAPNSSyncMessage saves them on
  // first sight.
  m_databaseOperationQueue.async([this, rmqID, expirationTime] {
    platform::sqlite::Statement statement =
        prepare(std::string("INSERT INTO ") + kRIRMessagingTableSyncMessages +
                " (rmq_id, expiration_ts, apns_recv, mcs_recv) VALUES (?, ?, ?, ?)");
    if (!statement) return;
    if (statement.bindText(1, rmqID, platform::sqlite::Lifetime::Borrowed) != SQLITE_OK ||
        statement.bindInt64(2, expirationTime) != SQLITE_OK || statement.bindInt(3, 1) != SQLITE_OK ||
        statement.bindInt(4, 0) != SQLITE_OK || statement.step() != SQLITE_DONE) {
      logError();
      return;
    }
    logger().logFuncInfo(16004, "Added sync message to cache: " + rmqID);
  });
}

void RIRMessagingRmqManager::updateSyncMessageViaAPNSWithRmqID(const std::string& rmqID) {
  m_databaseOperationQueue.async([this, rmqID] {
    // A read-only file refuses the update silently in prepare, so the failure is logged only when
    // the file can be written.
    if (!updateSyncMessageWithRmqID(rmqID, "apns_recv", true) && !m_readOnly) {
      logger().logFuncError(16005, "Failed to update APNS state for sync message " + rmqID);
    }
  });
}

bool RIRMessagingRmqManager::updateSyncMessageWithRmqID(const std::string& rmqID, const char* column, bool value) {
  // The column name goes straight into the SQL text and comes only from this file's calls. An
  // UPDATE that matches no row still ends in SQLITE_DONE and returns true.
  platform::sqlite::Statement statement = prepare(std::string("UPDATE ") + kRIRMessagingTableSyncMessages + " SET " +
                                                  column + " = " + (value ? "1" : "0") + " WHERE rmq_id = ?");
  if (!statement) return false;
  if (statement.bindText(1, rmqID, platform::sqlite::Lifetime::Borrowed) != SQLITE_OK ||
      statement.step() != SQLITE_DONE) {
    logError();
    return false;
  }
  return true;
}

void RIRMessagingRmqManager::deleteExpiredOrFinishedSyncMessages() {
  m_databaseOperationQueue.async([this] {
    // The comparison is strict: with now at 1000, a row expiring at 999 is deleted and one at 1000
    // is kept.
    const std::string sql = std::string("DELETE FROM ") + kRIRMessagingTableSyncMessages + " WHERE expiration_ts < " +
                            std::to_string(RIRMessagingCurrentTimestampInSeconds()) +
                            " OR (apns_recv = 1 AND mcs_recv = 1)";
    platform::sqlite::Statement statement = prepare(sql);
    if (!statement) return;
    if (statement.step() != SQLITE_DONE) {
      logError();
      return;
    }
    const int deleted = sqlite3_changes(m_database);
    if (deleted > 0) {
      logger().logFuncDebug(16001, "Successfully deleted " + std::to_string(deleted) + " sync messages from store");
    }
  });
}

// --- sync-message manager ------------------------------------------------------------

void RIRMessagingSyncMessageManager::removeExpiredSyncMessages() {
  // Only queues the delete; it returns before any row is removed.
  m_rmqManager->deleteExpiredOrFinishedSyncMessages();
}

int64_t RIRMessagingSyncMessageManager::expirationTimeForSyncMessage(const platform::Dictionary& message) {
  int64_t ttl = kDefaultSyncMessageTTL;
  const platform::Value* value = message.find("zcm.ttl");
  std::optional<double> seconds;
  // A number or numeric text is used; any other type, or text that does not parse, keeps the
  // default.
  if (value != nullptr && value->isNumber()) {
    seconds = value->doubleValue();
  } else if (value != nullptr && value->isString()) {
    if (auto parsed = platform::NumberText::parseDouble(*value->asString())) seconds = *parsed;
  }
  // NaN is skipped because clamp would pass it through and casting NaN to an integer is undefined.
  if (seconds && !std::isnan(*seconds)) {
    // Clamping before the cast keeps it in range, including infinities. Examples: "600" gives 600,
    // -5 gives 0, 1e9 gives 2419200, and 12.7 truncates to 12.
    ttl = static_cast<int64_t>(std::clamp(*seconds, 0.0, static_cast<double>(kDefaultSyncMessageTTL)));
  }
  const int64_t now = RIRMessagingCurrentTimestampInSeconds();
  // Saturates at the int64 maximum instead of overflowing.
  if (now > std::numeric_limits<int64_t>::max() - ttl) return std::numeric_limits<int64_t>::max();
  return now + ttl;
}

bool RIRMessagingSyncMessageManager::didReceiveAPNSSyncMessage(const platform::Dictionary& message) {
  const platform::Value* value = message.find("zcm.message_id");
  const std::string* rmqID = value ? value->asString() : nullptr;
  // A missing, non-string or empty ID returns false and stores nothing.
  if (rmqID == nullptr || rmqID->empty()) {
    RIRMessagingSharedLogger().logFuncError(16002, "Invalid nil rmqID for sync message.");
    return false;
  }
  // The query waits on the queue, so it sees a save queued by an earlier call.
  std::shared_ptr<RIRMessagingPersistentSyncMessage> persisted = m_rmqManager->querySyncMessageWithRmqID(*rmqID);
  if (persisted) {
    // Only the first sighting through this path queues the update; setApnsReceived changes only
    // the returned copy.
    if (!persisted->apnsReceived()) {
      persisted->setApnsReceived(true);
      m_rmqManager->updateSyncMessageViaAPNSWithRmqID(*rmqID);
    }
    return true;
  }
  // First sight: the record is queued and false means the message is new.
  m_rmqManager->saveSyncMessageWithRmqID(*rmqID, expirationTimeForSyncMessage(message));
  return false;
}
