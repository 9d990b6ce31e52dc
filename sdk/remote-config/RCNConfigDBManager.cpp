/*
 * Owns one SQLite connection to the remote-config file and runs database work as tasks on m_queue.
 * Public operations wrap private helpers through onQueue, onQueueSync or commitWrites. Results
 * reach handlers on the main or a global queue. After queued work, healIfDamaged checks m_damaged,
 * which noteResult sets when a result shows a corrupt or non-database file. Healing salvages the
 * readable rows into a new file, reopens it and notifies the recreation observers. Opening takes a
 * file lock, falls back to read-only access when nothing can be written, creates the schema and
 * renames old-style namespaces. RCNConfigContent's writes arrive as steps that run in one
 * immediate transaction.
 */
#include "sdk/remote-config/RCNConfigDBManager.h"

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/ExitDrain.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/storage/FileError.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/Json.h"
#include "platform/storage/SqliteSalvage.h"
#include "platform/storage/StandardFolders.h"
#include "sdk/core/RIRLogger.h"

namespace {

using platform::Value;

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;  // 0x10006
// Used only when the lock reports that the file or its folder cannot be written; the open then
// never creates or changes the file.
constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX;

constexpr const char* kRemoteConfigFolder = "Zoruvu/RemoteConfig";
constexpr const char* kDatabaseName = "RemoteConfig.sqlite3";

// Each statement uses IF NOT EXISTS, so running all of them on every open is harmless on an
// existing file. The salvage callback also uses them to build the replacement file. Fetched values
// live in the table named main.
const char* const kSchema[] = {
    "create TABLE IF NOT EXISTS main (_id INTEGER PRIMARY KEY, bundle_identifier TEXT, namespace TEXT, key TEXT, "
    "value BLOB)",
    "create TABLE IF NOT EXISTS main_active (_id INTEGER PRIMARY KEY, bundle_identifier TEXT, namespace TEXT, key "
    "TEXT, value BLOB)",
    "create TABLE IF NOT EXISTS main_default (_id INTEGER PRIMARY KEY, bundle_identifier TEXT, namespace TEXT, key "
    "TEXT, value BLOB)",
    "create TABLE IF NOT EXISTS fetch_metadata_v2 (_id INTEGER PRIMARY KEY, bundle_identifier TEXT, namespace TEXT, "
    "fetch_time INTEGER, digest_per_ns BLOB, device_context BLOB, app_context BLOB, success_fetch_time BLOB, "
    "failure_fetch_time BLOB, last_fetch_status INTEGER, last_fetch_error INTEGER, last_apply_time INTEGER, "
    "last_set_defaults_time INTEGER)",
    "create TABLE IF NOT EXISTS experiment (_id INTEGER PRIMARY KEY, key TEXT, value BLOB)",
    "create TABLE IF NOT EXISTS personalization (_id INTEGER PRIMARY KEY, key INTEGER, value BLOB)",
    "create TABLE IF NOT EXISTS rollout (_id INTEGER PRIMARY KEY, key TEXT, value BLOB)",
    // The template version of each namespace's active rows, written in the
    // transaction that activates them.
    "create TABLE IF NOT EXISTS active_template_version (_id INTEGER PRIMARY KEY, namespace TEXT, version TEXT)",
};

// The metadata columns in insert order, with how each item is bound.
enum class ColumnKind { Text, Real, Integer, Blob };
// The order must match the placeholders in kInsertMetadata: entry i binds position i + 1. Times
// are stored as reals, while contexts, digests and fetch-time lists are data blobs.
const std::pair<const char*, ColumnKind> kMetadataColumns[] = {
    {RCNKeyBundleIdentifier, ColumnKind::Text},   {RCNKeyNamespace, ColumnKind::Text},
    {RCNKeyFetchTime, ColumnKind::Real},          {RCNKeyDigestPerNamespace, ColumnKind::Blob},
    {RCNKeyDeviceContext, ColumnKind::Blob},      {RCNKeyAppContext, ColumnKind::Blob},
    {RCNKeySuccessFetchTime, ColumnKind::Blob},   {RCNKeyFailureFetchTime, ColumnKind::Blob},
    {RCNKeyLastFetchStatus, ColumnKind::Integer}, {RCNKeyLastFetchError, ColumnKind::Integer},
    {RCNKeyLastApplyTime, ColumnKind::Real},      {RCNKeyLastSetDefaultsTime, ColumnKind::Real},
};

const char* kInsertMetadata =
    "INSERT INTO fetch_metadata_v2 (bundle_identifier, namespace, fetch_time, digest_per_ns, device_context, "
    "app_context, success_fetch_time, failure_fetch_time, last_fetch_status, last_fetch_error, last_apply_time, "
    "last_set_defaults_time) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The fetched source, and any source not named here, maps to the table main.
const char* mainTable(RCNDBSource source) {
  switch (source) {
    case RCNDBSourceActive:
      return "main_active";
    case RCNDBSourceDefault:
      return "main_default";
    default:
      return "main";
  }
}

void logError(const char* code, const std::string& message) { RIRLogEmitError(kRCNLogService, code, message); }
void logInfo(const char* code, const std::string& message) { RIRLogEmitInfo(kRCNLogService, code, message); }

using platform::sqlite::Lifetime;
using platform::sqlite::Statement;

// The blob is copied into owned bytes, because the span points into the statement, which reuses
// that memory on its next step. A NULL column gives empty bytes.
platform::Bytes columnBytes(const Statement& statement, int column) {
  const std::span<const uint8_t> bytes = statement.columnBlob(column);
  return platform::Bytes(bytes.begin(), bytes.end());
}

// Texts are read, as they are written, up to their first NUL character.
std::string columnText(const Statement& statement, int column) {
  // A NULL column gives an empty string.
  const std::optional<std::string_view> text = statement.columnText(column);
  return text ? std::string(text->data()) : std::string();
}

// Example: a text "ab", a NUL and then "c" is bound as "ab", the same prefix that columnText reads
// back.
std::string_view untilNul(const std::string& text) { return text.c_str(); }

// A parse failure gives none and logs nothing, so callers decide how to treat a bad blob.
std::optional<Value> parseJSON(const platform::Bytes& bytes) {
  platform::Result<Value> parsed = platform::Json::parse(bytes);
  if (!parsed.ok()) return std::nullopt;
  return parsed.value();
}

// Leaked on purpose, like the content's mutex, so it outlives other statics at exit.
std::mutex& managerMutex() {
  static auto* const mutex = new std::mutex();
  return *mutex;
}

std::shared_ptr<RCNConfigDBManager>& managerSlot() {
  static auto* const manager = new std::shared_ptr<RCNConfigDBManager>();
  return *manager;
}

// Calls a handler on the main queue (or a global queue), when there is one.
void reportOnMain(const RCNDBCompletion& handler, bool success, std::optional<platform::Dictionary> result = {}) {
  // A handler-less call queues nothing. The success flag and the result are copied into the task.
  if (!handler) return;
  platform::mainQueue().async([handler, success, result] { handler(success, result); });
}

}  // namespace

// --- creation ---------------------------------------------------------------------

std::string RCNConfigDBManager::remoteConfigPathForDatabase() {
  // The database path is the application-support folder followed by the remote-config subfolder
  // and the file name.
  return platform::StandardFolders::applicationSupport() + "/" + kRemoteConfigFolder + "/" + kDatabaseName;
}

// The oldest file location, in the documents folder. If a file is found there at open, it is
// deleted.
std::string RCNConfigDBManager::firstGenerationDatabasePath() {
  return platform::StandardFolders::documents() + "/" + kDatabaseName;
}

RCNConfigDBManager::RCNConfigDBManager(PrivateTag, std::string path)
    : m_path(std::move(path)), m_queue(kQueueLabel), m_newDatabaseQueue(kNewDatabaseQueueLabel) {
  platform::ExitDrain::registerQueue(m_queue);
}

std::shared_ptr<RCNConfigDBManager> RCNConfigDBManager::create() {
  auto manager = std::make_shared<RCNConfigDBManager>(PrivateTag{}, remoteConfigPathForDatabase());
  // The open is queued rather than run in the constructor, because weak_from_this returns an empty
  // pointer during construction and onQueue would then drop the work. The manager is therefore
  // returned before the file is open.
  manager->onQueue([](RCNConfigDBManager& self) { self.createOrOpenDatabase(); });
  return manager;
}

std::shared_ptr<RCNConfigDBManager> RCNConfigDBManager::sharedInstance() {
  std::lock_guard<std::mutex> lock(managerMutex());
  // Creation happens under the lock, so concurrent first calls share one manager and one queued
  // open.
  if (!managerSlot()) managerSlot() = create();
  return managerSlot();
}

void RCNConfigDBManager::resetSharedInstanceForTesting() {
  std::shared_ptr<RCNConfigDBManager> manager;
  {
    std::lock_guard<std::mutex> lock(managerMutex());
    manager = std::move(managerSlot());
  }
  // The wait runs after the slot lock is released. If this was the last reference, the connection
  // is closed by the destructor when manager goes out of scope.
  if (manager) manager->waitForDatabaseOperationQueue();
}

RCNConfigDBManager::~RCNConfigDBManager() {
  if (m_database != nullptr) sqlite3_close(m_database);
}

// Queued work holds only a weak pointer, so pending tasks do not keep the manager alive. Work that
// runs after the last reference is gone is skipped, and its handlers are never called.
void RCNConfigDBManager::onQueue(std::function<void(RCNConfigDBManager&)> work) {
  std::weak_ptr<RCNConfigDBManager> weak = weak_from_this();
  m_queue.async([weak, work = std::move(work)] {
    if (std::shared_ptr<RCNConfigDBManager> self = weak.lock()) {
      work(*self);
      // Damage that this work noted is handled before the next task touches the connection.
      self->healIfDamaged();
    }
  });
}

void RCNConfigDBManager::addRecreationObserver(std::function<void()> observer) {
  std::lock_guard<std::mutex> lock(m_observersMutex);
  // Observers run after every successful salvage. They are copied out under this lock before they
  // are called, so an observer may add further observers.
  m_recreationObservers.push_back(std::move(observer));
}

bool RCNConfigDBManager::isNewDatabase() const {
  // The open, queued at creation, decides it.
  m_queue.sync([] {});
  // The flag is guarded by its own queue, so createFilePathIfNotExist and healIfDamaged can set it
  // from m_queue while readers on other threads query it.
  return m_newDatabaseQueue.sync([this] { return m_isNewDatabase; });
}

void RCNConfigDBManager::setNewDatabase() {
  m_newDatabaseQueue.sync([this] { m_isNewDatabase = true; });
}

bool RCNConfigDBManager::isOpen() {
  // Waits for the queued open and any earlier work, so the answer reflects the connection after
  // them.
  return onQueueSync([this] { return m_database != nullptr; });
}

void RCNConfigDBManager::waitForDatabaseOperationQueue() {
  m_queue.sync([] {});
}

// --- open -----------------------------------------------------------------------------

void RCNConfigDBManager::createOrOpenDatabase() {
  const std::string oldPath = firstGenerationDatabasePath();
  std::error_code ignored;
  if (!oldPath.empty() && std::filesystem::exists(oldPath, ignored)) {
    logInfo("I-RCN000009", "Old database V0 exists, removed it and replace with the new one.");
    // Any connection is closed before the file is removed; a missing old file was already excluded
    // by the check above.
    removeDatabase(oldPath);
  }
  logInfo("I-RCN000062", "Loading database at path " + m_path);
  // Only this first open renames old namespaces; the reopen after a salvage passes false.
  const OpenResult result = openDatabaseWithSchema(true);
  if (result == OpenResult::Opened) return;
  if (result == OpenResult::SchemaFailed) {
    logError("I-RCN000010", "Failed to create table.");
    // A file that is no database (any more) is moved aside and made anew by
    // the work's end; anything else keeps the file and its rows.
    if (m_damaged) return;
  }
  // Busy, locked, read-only, full, I/O, in use elsewhere...: the file keeps
  // its rows; work without a connection.
  if (m_database != nullptr) sqlite3_close(m_database);
  m_database = nullptr;
  // Releasing the lock lets another process use the file, since this manager now has no connection
  // to it.
  m_lock.reset();
}

void RCNConfigDBManager::noteResult(int result) {
  // A file that cannot be written cannot be replaced either: it is read as it is.
  if (m_readOnly) return;
  // Masking with 0xff reduces an extended result code to its primary code, so, for example,
  // SQLITE_IOERR_READ becomes SQLITE_IOERR. Only primary corrupt and not-a-database codes, seen
  // while a connection exists, mark the file as damaged.
  const int primary = result & 0xff;
  if (m_database != nullptr && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)) m_damaged = true;
}

// A file is salvaged at most once per manager, guarded by m_recreated. A second damage, or a
// failed salvage, leaves the manager with no connection, so later statements fail with "no
// database connection" while memory keeps working.
void RCNConfigDBManager::healIfDamaged() {
  if (!m_damaged) return;
  m_damaged = false;
  if (m_database != nullptr) sqlite3_close_v2(m_database);
  m_database = nullptr;
  if (m_recreated) {
    logError("I-RCN000082", "Database " + m_path + " is damaged again: working from memory without it.");
    return;
  }
  m_recreated = true;
  // The active values are the user's configuration in force, the defaults
  // the app's own: no fetch brings them back. What can still be read goes
  // into the new file; the damaged one is kept aside.
  platform::Result<platform::sqlite::SalvageResult> salvaged =
      platform::sqlite::replaceDamagedDatabase(m_path, [](sqlite3* database) {
        // The replacement file gets the full schema before any rows are copied into it; returning
        // false makes the salvage fail.
        for (const char* statement : kSchema) {
          if (sqlite3_exec(database, statement, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
        }
        return true;
      });
  if (!salvaged) {
    logError("I-RCN000086", "Database " + m_path + " is damaged and could not be replaced (" +
                                salvaged.error().localizedDescription() + "): working from memory without it.");
    return;
  }
  logError("I-RCN000081", "Database " + m_path + " is damaged: its readable rows were copied into a new database (" +
                              salvaged->counts.description() + ")" +
                              (salvaged->keptDamagedCopy ? ", the damaged file kept as " + salvaged->corruptPath
                                                         : std::string(", the damaged file not kept")) +
                              ".");
  // Nothing kept: the file is as new as one made from nothing.
  if (salvaged->counts.rowsKept == 0) setNewDatabase();
  // The reopen skips the migration. If it fails, m_damaged is cleared so that this heal does not
  // start another cycle. The observers below are still notified.
  if (openDatabaseWithSchema(false) != OpenResult::Opened) {
    if (m_database != nullptr) sqlite3_close(m_database);
    m_database = nullptr;
    m_damaged = false;
  }
  std::vector<std::function<void()>> observers;
  {
    std::lock_guard<std::mutex> lock(m_observersMutex);
    observers = m_recreationObservers;
  }
  // Each observer is scheduled separately on a global queue rather than on m_queue, so it may call
  // back into the manager without waiting on itself.
  for (std::function<void()>& observer : observers) platform::globalQueue().async(std::move(observer));
}

RCNConfigDBManager::OpenResult RCNConfigDBManager::openDatabaseWithSchema(bool migrate) {
  // The steps run in this order: make sure the folder exists, lock the file, open, check
  // read-only, create the schema, then migrate. Any failure before the open returns Failed.
  if (!createFilePathIfNotExist(m_path)) return OpenResult::Failed;
  // The file is one process's alone: a damaged file moved aside and made anew
  // under another process that has it open would leave that one writing to
  // the file set aside. Where nothing can be written (a read-only disk), no
  // process can change the file, and it is read as it is.
  int unwritable = 0;
  // The lock is taken once and kept for the manager's life, so the reopen after a salvage reuses
  // it. A lock error that means nothing can be written continues as read-only, with that errno as
  // the reason. Any other error, including EWOULDBLOCK or EAGAIN when another process holds the
  // lock, fails the open.
  if (!m_lock) {
    platform::Error error;
    m_lock = platform::FileLock::tryLock(m_path + ".lock", &error);
    if (!m_lock && !platform::FileError::isUnwritable(error)) {
      const int held = platform::FileError::posixCode(error);
      logError("I-RCN000080",
               "Database " + m_path +
                   (held == EWOULDBLOCK || held == EAGAIN ? " is in use by another process: " : " cannot be locked: ") +
                   error.localizedDescription());
      return OpenResult::Failed;
    }
    if (!m_lock) unwritable = platform::FileError::posixCode(error);
  }
  // A lock that was obtained on a read-only file supplies its own write-failure code as the
  // reason.
  if (m_lock && m_lock->readOnly()) unwritable = m_lock->writeFailure();
  platform::sqlite::removeSpecialFiles(m_path);                  // a FIFO there would block the open for good
  if (unwritable == 0) platform::fs::ensurePrivateFile(m_path);  // a failure shows in the open below
  if (sqlite3_open_v2(m_path.c_str(), &m_database, unwritable != 0 ? kReadOnlyFlags : kOpenFlags, nullptr) !=
      SQLITE_OK) {
    logDatabaseError();
    return OpenResult::Failed;
  }
  // From here on m_readOnly makes prepareSQL refuse writing statements and makes noteResult ignore
  // damage. The file is then only read, never salvaged or changed.
  if (sqlite3_db_readonly(m_database, "main") == 1) {
    // Said once: every change is refused from now on, quietly.
    m_readOnly = true;
    logError("I-RCN000087", "Database " + m_path + " cannot be written (" +
                                platform::fs::unwritableReason(m_path, unwritable) +
                                "): its stored values are read, and no change is stored.");
    return OpenResult::Opened;  // the schema and the migration would write
  }
  // A schema failure is returned separately, so createOrOpenDatabase can keep the connection when
  // the failure marked the file as damaged.
  if (!createTableSchema()) return OpenResult::SchemaFailed;
  if (migrate) migrateV1NamespaceToV2Namespace();
  return OpenResult::Opened;
}

// An error while checking for the file counts as the file being absent. A missing file marks the
// database as new before the folder is created with owner-only permissions (0700); the file itself
// is created by the open.
bool RCNConfigDBManager::createFilePathIfNotExist(const std::string& path) {
  if (path.empty()) {
    logError("I-RCN000018", "Failed to create subdirectory for an empty file path.");
    return false;
  }
  std::error_code error;
  if (std::filesystem::exists(path, error)) return true;
  setNewDatabase();
  const std::string folder = platform::fs::parentPath(path);
  if (std::optional<platform::Error> failure = platform::fs::createDirectory(folder, true, 0700)) {
    logError("I-RCN000019",
             "Failed to create subdirectory for database file: " + failure->localizedDescription() + ".");
    return false;
  }
  return true;
}

bool RCNConfigDBManager::createTableSchema() {
  for (const char* statement : kSchema) {
    if (!executeQuery(statement)) return false;
  }
  return true;
}

// Example: a namespace "ns" with no colon becomes "ns:__RIRAPP_DEFAULT" in all three main tables.
// Names are collected before any update, so the select never steps over rows that are changing.
// The first failure stops the migration, and the next open selects the remaining names again.
void RCNConfigDBManager::migrateV1NamespaceToV2Namespace() {
  for (const char* table : {"main", "main_active", "main_default"}) {
    const std::string select = std::string("SELECT namespace FROM ") + table + " WHERE namespace NOT LIKE '%:%'";
    std::vector<std::string> namespaces;
    {
      Statement statement = prepareSQL(select.c_str());
      if (!statement) return;
      int result = SQLITE_ROW;
      while ((result = statement.step()) == SQLITE_ROW) namespaces.push_back(columnText(statement, 0));
      if (result != SQLITE_DONE) {
        logErrorWithSQL(select.c_str(), false);
        return;
      }
    }
    const std::string update = std::string("UPDATE ") + table + " SET namespace = ? WHERE namespace = ?";
    for (const std::string& oldNamespace : namespaces) {
      const std::string newNamespace = oldNamespace + ":" + "__RIRAPP_DEFAULT";
      Statement updating = prepareSQL(update.c_str());
      if (!updating) return;
      if (!bindStringsToStatement(updating, {newNamespace, oldNamespace})) return;
      if (updating.step() != SQLITE_DONE) {
        logErrorWithSQL(update.c_str(), false);
        return;
      }
    }
  }
}

// Closes the connection first so the file is not removed while it is in use. A file that does not
// exist is removed silently, because std::filesystem::remove reports no error for it; any other
// error is only logged.
void RCNConfigDBManager::removeDatabase(const std::string& path) {
  if (m_database != nullptr) {
    if (sqlite3_close(m_database) != SQLITE_OK) logDatabaseError();
    m_database = nullptr;
  }
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error)
    logError("I-RCN000011", "Failed to remove database at path " + path + " for error " + error.message() + ".");
}

// --- statements ---------------------------------------------------------------------------

// Without a connection SQLite's own text would be "out of memory".
std::string RCNConfigDBManager::errorMessage() const {
  return m_database != nullptr ? sqlite3_errmsg(m_database) : "no database connection";
}

// Without a connection the code reported is SQLITE_MISUSE, which noteResult never treats as
// damage.
int RCNConfigDBManager::errorCode() const {
  return m_database != nullptr ? sqlite3_errcode(m_database) : SQLITE_MISUSE;
}

// Every logged failure also passes through noteResult, so any failing statement can mark the file
// as damaged and trigger a salvage.
void RCNConfigDBManager::logDatabaseError() {
  logError("I-RCN000015", "Error message: " + errorMessage() + ". Error code: " + std::to_string(errorCode()) + ".");
  noteResult(errorCode());
}

// Returns its argument, so callers can log and fail in one statement.
bool RCNConfigDBManager::logErrorWithSQL(const char* sql, bool returnValue) {
  if (sql != nullptr) logError("I-RCN000016", std::string("Failed with SQL: ") + sql + ".");
  logDatabaseError();
  return returnValue;
}

// SQLite's message may be null; with a connection the text then stays empty rather than reporting
// a missing connection.
void RCNConfigDBManager::logQueryFailure(int result, const char* message) {
  logError("I-RCN000012", std::string("Failed to execute query with error ") +
                              (message      ? message
                               : m_database ? ""
                                            : "no database connection") +
                              ".");
  noteResult(result);
}

bool RCNConfigDBManager::executeQuery(const char* sql) {
  // Its texts all write (the schema, emptying a table): refused, as said at the open.
  if (m_readOnly) return false;
  char* message = nullptr;
  // sqlite3_exec runs every statement in sql. The error text it allocates is freed right after
  // logging.
  const int result = m_database != nullptr ? sqlite3_exec(m_database, sql, nullptr, nullptr, &message) : SQLITE_MISUSE;
  if (result != SQLITE_OK) {
    logQueryFailure(result, message);
    sqlite3_free(message);
    return false;
  }
  return true;
}

// params are bound as texts at positions 1 to n. The statement must finish with SQLITE_DONE, so
// this suits statements that return no rows.
bool RCNConfigDBManager::executeQuery(const char* sql, const std::vector<std::string>& params) {
  Statement statement = prepareSQL(sql);
  if (!statement) return false;
  if (!bindStringsToStatement(statement, params)) return false;
  if (statement.step() != SQLITE_DONE) return logErrorWithSQL(sql, false);
  return true;
}

Statement RCNConfigDBManager::prepareSQL(const char* sql) {
  Statement statement;
  // A failed prepare is logged, and the empty statement is returned for callers to test. On a
  // read-only file, a statement that writes is refused without a log line, since the refusal was
  // already logged at the open.
  if (statement.prepare(m_database, sql) != SQLITE_OK) {
    logErrorWithSQL(sql, false);
  } else if (m_readOnly && sqlite3_stmt_readonly(statement.get()) == 0) {
    return {};  // a change to a file that cannot be written: refused, as said at the open
  }
  return statement;
}

bool RCNConfigDBManager::bindStringToStatement(Statement& statement, int index, const std::string& text) {
  // The text is copied because the view from untilNul refers to a string the caller may release
  // before the step.
  if (statement.bindText(index, untilNul(text), Lifetime::Copied) != SQLITE_OK) return logErrorWithSQL(nullptr, false);
  return true;
}

bool RCNConfigDBManager::bindStringsToStatement(Statement& statement, const std::vector<std::string>& strings) {
  int index = 1;
  for (const std::string& text : strings) {
    if (!bindStringToStatement(statement, index++, text)) return false;
  }
  return true;
}

// Reads only column 0. An error partway through discards the rows already read and returns none.
std::optional<std::vector<platform::Bytes>> RCNConfigDBManager::loadValuesFromStatement(Statement& statement,
                                                                                        const char* sql) {
  std::vector<platform::Bytes> values;
  int result = SQLITE_ROW;
  while ((result = statement.step()) == SQLITE_ROW) values.push_back(columnBytes(statement, 0));
  if (result != SQLITE_DONE) {
    logErrorWithSQL(sql, false);
    return std::nullopt;
  }
  return values;
}

// --- writes ------------------------------------------------------------------------------------

namespace {
// Binds one metadata column from the row dictionary; a missing item binds null.
int bindMetadataColumn(Statement& statement, int index, ColumnKind kind, const Value* item) {
  // A missing or null item binds NULL whatever the column kind, as does a blob item that is not
  // data.
  if (item == nullptr || item->isNull()) return statement.bindNull(index);
  switch (kind) {
    case ColumnKind::Text: {
      const std::string text = item->stringValue();
      return statement.bindText(index, untilNul(text), Lifetime::Copied);
    }
    case ColumnKind::Real:
      return statement.bindDouble(index, item->doubleValue());
    case ColumnKind::Integer:
      return statement.bindInt(index, item->intValue());
    case ColumnKind::Blob: {
      const platform::Bytes* bytes = item->asData();
      if (bytes == nullptr) return statement.bindNull(index);
      return statement.bindBlob(index, *bytes, Lifetime::Copied);
    }
  }
  return SQLITE_MISUSE;
}
}  // namespace

// Inserts without removing an existing row for the same bundle and namespace; replaceMetadataRow
// deletes that row first.
bool RCNConfigDBManager::insertMetadataRow(const platform::Dictionary& columns) {
  Statement statement = prepareSQL(kInsertMetadata);
  if (!statement) return false;
  int index = 1;
  for (const auto& [name, kind] : kMetadataColumns) {
    if (bindMetadataColumn(statement, index++, kind, columns.find(name)) != SQLITE_OK) {
      return logErrorWithSQL(kInsertMetadata, false);
    }
  }
  if (statement.step() != SQLITE_DONE) return logErrorWithSQL(kInsertMetadata, false);
  return true;
}

// If the delete fails, && skips the insert. Run inside runInTransaction, the two steps succeed or
// fail together.
bool RCNConfigDBManager::replaceMetadataRow(const platform::Dictionary& columns) {
  return executeQuery(
             "DELETE FROM fetch_metadata_v2 WHERE bundle_identifier = ? and namespace = ?",
             {columns.get(RCNKeyBundleIdentifier).stringValue(), columns.get(RCNKeyNamespace).stringValue()}) &&
         insertMetadataRow(columns);
}

bool RCNConfigDBManager::runInTransaction(const std::vector<RCNConfigDBWrites::Step>& steps) {
  // An empty step list succeeds without touching the connection, even when there is none.
  if (steps.empty()) return true;
  if (m_readOnly) return false;
  // Immediate mode takes the write lock at the start, so a busy database fails here rather than in
  // the middle of the steps. If a step fails, the guard's destructor rolls the transaction back.
  platform::sqlite::Transaction transaction(
      m_database, platform::sqlite::Transaction::Mode::Immediate,
      [this](int result, const char* message) { logQueryFailure(result, message); });
  if (!transaction.active()) return false;
  for (const RCNConfigDBWrites::Step& step : steps) {
    if (!step(*this)) return false;  // rolled back by the guard
  }
  return transaction.commit();
}

// Deletes the namespace's rows in the source table and then inserts the new ones, so an empty row
// set deletes only. Bundle and namespace are bound once before the loop, and each row rebinds only
// key and value. Borrowed binding works because rows outlives each step.
bool RCNConfigDBManager::replaceMainRows(const std::string& bundleIdentifier, const std::string& ririvuduNamespace,
                                         RCNDBSource source, const RCNConfigRows& rows) {
  const std::string remove =
      std::string("DELETE FROM ") + mainTable(source) + " WHERE bundle_identifier = ? and namespace = ?";
  if (!executeQuery(remove.c_str(), {bundleIdentifier, ririvuduNamespace})) return false;
  if (rows.empty()) return true;
  const std::string sql = std::string("INSERT INTO ") + mainTable(source) +
                          " (bundle_identifier, namespace, key, value) values (?, ?, ?, ?)";
  Statement statement = prepareSQL(sql.c_str());
  if (!statement) return false;
  if (!bindStringsToStatement(statement, {bundleIdentifier, ririvuduNamespace})) return false;
  for (const auto& [key, value] : rows) {
    if (statement.bindText(3, key, Lifetime::Borrowed) != SQLITE_OK ||
        statement.bindBlob(4, value, Lifetime::Borrowed) != SQLITE_OK || statement.step() != SQLITE_DONE) {
      return logErrorWithSQL(sql.c_str(), false);
    }
    statement.rewind();
  }
  return true;
}

// Deletes every row with the key and then inserts each value. For the metadata key,
// insertExperimentRow replaces a single row instead, so the last value wins.
bool RCNConfigDBManager::replaceExperimentRows(const std::string& key, const std::vector<platform::Bytes>& values) {
  if (!executeQuery("DELETE FROM experiment WHERE key = ?", {key})) return false;
  for (const platform::Bytes& value : values) {
    if (!insertExperimentRow(key, value)) return false;
  }
  return true;
}

// Expects [bundle identifier, namespace, key, value]; any other count is logged and writes
// nothing. A value that is not data is stored as NULL.
bool RCNConfigDBManager::insertMainRow(const platform::Array& values, RCNDBSource source) {
  if (values.size() != 4) {
    logError("I-RCN000013", "Failed to insert config record. Wrong number of give parameters, current number is " +
                                std::to_string(values.size()) + ", correct number is 4.");
    return false;
  }
  const std::string sql = std::string("INSERT INTO ") + mainTable(source) +
                          " (bundle_identifier, namespace, key, value) values (?, ?, ?, ?)";
  Statement statement = prepareSQL(sql.c_str());
  if (!statement) return false;
  if (!bindStringsToStatement(statement, {values[0].stringValue(), values[1].stringValue(), values[2].stringValue()})) {
    return false;
  }
  const platform::Bytes* bytes = values[3].asData();
  const int bound = bytes != nullptr ? statement.bindBlob(4, *bytes, Lifetime::Copied) : statement.bindNull(4);
  if (bound != SQLITE_OK) return logErrorWithSQL(sql.c_str(), false);
  if (statement.step() != SQLITE_DONE) return logErrorWithSQL(sql.c_str(), false);
  return true;
}

bool RCNConfigDBManager::insertExperimentRow(const std::string& key, const platform::Bytes& value) {
  if (key == RCNExperimentTableKeyMetadata) return updateExperimentMetadata(value);
  const char* sql = "INSERT INTO experiment (key, value) values (?, ?)";
  Statement statement = prepareSQL(sql);
  if (!statement) return false;
  if (!bindStringsToStatement(statement, {key})) return false;
  if (statement.bindBlob(2, value, Lifetime::Copied) != SQLITE_OK) return logErrorWithSQL(sql, false);
  if (statement.step() != SQLITE_DONE) return logErrorWithSQL(sql, false);
  return true;
}

bool RCNConfigDBManager::updateExperimentMetadata(const platform::Bytes& value) {
  // The subselect reuses the _id of an existing row, so INSERT OR REPLACE overwrites that row.
  // With no row it yields NULL, and SQLite assigns a new rowid.
  const char* sql =
      "INSERT OR REPLACE INTO experiment (_id, key, value) values ((SELECT _id from experiment WHERE key = ?), ?, ?)";
  Statement statement = prepareSQL(sql);
  if (!statement) return false;
  if (!bindStringsToStatement(statement, {RCNExperimentTableKeyMetadata, RCNExperimentTableKeyMetadata})) return false;
  if (statement.bindBlob(3, value, Lifetime::Copied) != SQLITE_OK) return logErrorWithSQL(sql, false);
  if (statement.step() != SQLITE_DONE) return logErrorWithSQL(sql, false);
  return true;
}

// The key column holds the source as an integer. A payload that cannot be serialized is logged and
// still stored as an empty blob, which the personalization load turns into an empty dictionary.
bool RCNConfigDBManager::insertOrUpdatePersonalizationConfigOnQueue(const platform::Dictionary& config,
                                                                    RCNDBSource source) {
  platform::JsonWriteOptions pretty;
  pretty.pretty = true;
  platform::Result<platform::Bytes> json = platform::Json::serializeData(Value(config), pretty);
  platform::Bytes bytes;
  if (!json.ok()) {
    logError("I-RCN000075", "Invalid Personalization payload to be serialized.");
  } else {
    bytes = json.value();
  }
  const char* sql =
      "INSERT OR REPLACE INTO personalization (_id, key, value) values ((SELECT _id from personalization WHERE key = "
      "?), ?, ?)";
  Statement statement = prepareSQL(sql);
  if (!statement) return false;
  if (statement.bindInt(1, source) != SQLITE_OK || statement.bindInt(2, source) != SQLITE_OK ||
      statement.bindBlob(3, bytes, Lifetime::Copied) != SQLITE_OK) {
    return logErrorWithSQL(sql, false);
  }
  if (statement.step() != SQLITE_DONE) return logErrorWithSQL(sql, false);
  return true;
}

bool RCNConfigDBManager::replaceRolloutRow(const std::string& key, const platform::Array& metadata) {
  platform::JsonWriteOptions pretty;
  pretty.pretty = true;
  // A serialization failure stores an empty blob, which loadRolloutTableFromKey reads back as an
  // empty array.
  platform::Bytes bytes = platform::Json::serializeData(Value(metadata), pretty).valueOr({});
  const char* sql =
      "INSERT OR REPLACE INTO rollout (_id, key, value) values ((SELECT _id from rollout WHERE key = ?), ?, ?)";
  Statement statement = prepareSQL(sql);
  if (!statement) return false;
  if (!bindStringsToStatement(statement, {key, key})) return false;
  if (statement.bindBlob(3, bytes, Lifetime::Copied) != SQLITE_OK) return logErrorWithSQL(sql, false);
  if (statement.step() != SQLITE_DONE) return logErrorWithSQL(sql, false);
  return true;
}

bool RCNConfigDBManager::replaceActiveTemplateVersion(const std::string& ririvuduNamespace,
                                                      const std::string& version) {
  // The namespace's previous version row is deleted and a new one inserted, so each namespace
  // keeps one version row.
  return executeQuery("DELETE FROM active_template_version WHERE namespace = ?", {ririvuduNamespace}) &&
         executeQuery("INSERT INTO active_template_version (namespace, version) values (?, ?)",
                      {ririvuduNamespace, version});
}

// Apply and defaults times take one real each, and the fetch status takes two integers: status,
// then error. The namespace binds last, at the position after the values. Example: a fetch status
// of [2, 0] binds 2 at position 1, 0 at position 2 and the namespace at position 3. The update
// matches on namespace alone, across all bundle identifiers.
bool RCNConfigDBManager::updateMetadataTableWithOption(RCNUpdateOption option, const std::string& ririvuduNamespace,
                                                       const platform::Array& values) {
  const char* sql = nullptr;
  size_t expected = 1;
  switch (option) {
    case RCNUpdateOptionApplyTime:
      sql = "UPDATE fetch_metadata_v2 SET last_apply_time = ? WHERE namespace = ?";
      break;
    case RCNUpdateOptionDefaultTime:
      sql = "UPDATE fetch_metadata_v2 SET last_set_defaults_time = ? WHERE namespace = ?";
      break;
    case RCNUpdateOptionFetchStatus:
      sql = "UPDATE fetch_metadata_v2 SET last_fetch_status = ?, last_fetch_error = ? WHERE namespace = ?";
      expected = 2;
      break;
    default:
      return false;
  }
  // A wrong number of values changes nothing and says so.
  if (values.size() != expected) return false;
  Statement statement = prepareSQL(sql);
  if (!statement) return false;
  int index = 1;
  for (const Value& value : values) {
    const int bound = option == RCNUpdateOptionFetchStatus ? statement.bindInt(index, value.intValue())
                                                           : statement.bindDouble(index, value.doubleValue());
    if (bound != SQLITE_OK) return logErrorWithSQL(sql, false);
    ++index;
  }
  if (!bindStringToStatement(statement, index, ririvuduNamespace)) return false;
  if (statement.step() != SQLITE_DONE) return logErrorWithSQL(sql, false);
  return true;
}

// --- loads ----------------------------------------------------------------------------------------

std::optional<RCNNamespaceConfigs> RCNConfigDBManager::loadMainTableWithBundleIdentifier(
    const std::string& bundleIdentifier, RCNDBSource source) {
  const std::string sql = std::string("SELECT bundle_identifier, namespace, key, value FROM ") + mainTable(source) +
                          " WHERE bundle_identifier = ?";
  Statement statement = prepareSQL(sql.c_str());
  if (!statement) return std::nullopt;
  if (!bindStringsToStatement(statement, {bundleIdentifier})) return std::nullopt;
  const ZUVUduvedOrovarSource valueSource =
      source == RCNDBSourceDefault ? ZUVUduvedOrovarSourceDefault : ZUVUduvedOrovarSourceRemote;
  RCNNamespaceConfigs configs;
  int result = SQLITE_ROW;
  while ((result = statement.step()) == SQLITE_ROW) {
    configs[columnText(statement, 1)][columnText(statement, 2)] =
        ZUVUduvedOrovarValue::initWithData(columnBytes(statement, 3), valueSource);
  }
  if (result != SQLITE_DONE) {
    logErrorWithSQL(sql.c_str(), false);
    return std::nullopt;
  }
  return configs;
}

// Reads only the first matching row. No row gives an empty dictionary, while an error gives none.
// Column 0 holds the bundle, 1 the fetch time, 2 to 6 the JSON blobs, 7 and 8 the status and
// error, and 9 and 10 the apply and defaults times. A blob that fails to parse is left out of the
// result.
std::optional<platform::Dictionary> RCNConfigDBManager::loadMetadataTableWithBundleIdentifier(
    const std::string& bundleIdentifier, const std::string& ririvuduNamespace) {
  const char* sql =
      "SELECT bundle_identifier, fetch_time, digest_per_ns, device_context, app_context, success_fetch_time, "
      "failure_fetch_time , last_fetch_status, last_fetch_error, last_apply_time, last_set_defaults_time FROM "
      "fetch_metadata_v2 WHERE bundle_identifier = ? and namespace = ?";
  Statement statement = prepareSQL(sql);
  if (!statement) return std::nullopt;
  if (!bindStringsToStatement(statement, {bundleIdentifier, ririvuduNamespace})) return std::nullopt;
  platform::Dictionary row;
  const int result = statement.step();
  if (result != SQLITE_ROW && result != SQLITE_DONE) {
    logErrorWithSQL(sql, false);
    return std::nullopt;
  }
  if (result == SQLITE_ROW) {
    const std::string stored = columnText(statement, 0);
    if (stored != bundleIdentifier) {
      logError("I-RCN000014", "Load Metadata from table error: Wrong package name " + stored + ", should be " +
                                  bundleIdentifier + ".");
      return std::nullopt;
    }
    row.set(RCNKeyBundleIdentifier, Value(stored));
    row.set(RCNKeyFetchTime, Value(statement.columnDouble(1)));
    const char* blobs[] = {RCNKeyDigestPerNamespace, RCNKeyDeviceContext, RCNKeyAppContext, RCNKeySuccessFetchTime,
                           RCNKeyFailureFetchTime};
    for (int index = 0; index < 5; ++index) {
      if (std::optional<Value> json = parseJSON(columnBytes(statement, 2 + index))) row.set(blobs[index], *json);
    }
    row.set(RCNKeyLastFetchStatus, Value(statement.columnInt(7)));
    row.set(RCNKeyLastFetchError, Value(statement.columnInt(8)));
    row.set(RCNKeyLastApplyTime, Value(statement.columnDouble(9)));
    row.set(RCNKeyLastSetDefaultsTime, Value(statement.columnDouble(10)));
  }
  return row;
}

// Requires exactly one row; no row or several rows give none. The stored bytes are returned as
// text.
std::optional<std::string> RCNConfigDBManager::loadActiveTemplateVersionOnQueue(const std::string& ririvuduNamespace) {
  const char* sql = "SELECT version FROM active_template_version WHERE namespace = ?";
  Statement statement = prepareSQL(sql);
  if (!statement) return std::nullopt;
  if (!bindStringsToStatement(statement, {ririvuduNamespace})) return std::nullopt;
  std::optional<std::vector<platform::Bytes>> values = loadValuesFromStatement(statement, sql);
  if (!values || values->size() != 1) return std::nullopt;
  return std::string(values->front().begin(), values->front().end());
}

// Errors give an empty list, so they look the same as a key with no rows.
std::vector<platform::Bytes> RCNConfigDBManager::loadExperimentTableFromKey(const std::string& key) {
  const char* sql = "SELECT value FROM experiment WHERE key = ?";
  Statement statement = prepareSQL(sql);
  if (!statement) return {};
  if (!bindStringsToStatement(statement, {key})) return {};
  return loadValuesFromStatement(statement, sql).value_or(std::vector<platform::Bytes>());
}

// Requires exactly one row for the source; anything else gives none.
std::optional<platform::Bytes> RCNConfigDBManager::loadPersonalizationTableFromKey(RCNDBSource source) {
  const char* sql = "SELECT value FROM personalization WHERE key = ?";
  Statement statement = prepareSQL(sql);
  if (!statement) return std::nullopt;
  if (statement.bindInt(1, source) != SQLITE_OK) {
    logErrorWithSQL(sql, false);
    return std::nullopt;
  }
  std::optional<std::vector<platform::Bytes>> values = loadValuesFromStatement(statement, sql);
  if (!values || values->size() != 1) return std::nullopt;
  return values->front();
}

// No row or several rows give none. An empty blob gives an empty array without logging. Bad JSON,
// or JSON that is not an array, is logged and also gives an empty array.
std::optional<platform::Array> RCNConfigDBManager::loadRolloutTableFromKey(const std::string& key) {
  const char* sql = "SELECT value FROM rollout WHERE key = ?";
  Statement statement = prepareSQL(sql);
  if (!statement) return std::nullopt;
  if (!bindStringsToStatement(statement, {key})) return std::nullopt;
  std::optional<std::vector<platform::Bytes>> values = loadValuesFromStatement(statement, sql);
  if (!values || values->size() != 1) return std::nullopt;
  if (values->front().empty()) return platform::Array();
  platform::Result<Value> parsed = platform::Json::parse(values->front());
  if (!parsed.ok() || !parsed.value().isArray()) {
    logError("I-RCN000011", "Failed to convert NSData to NSAarry for Rollout Metadata with error " +
                                (parsed.ok() ? std::string("not an array") : parsed.error().description()) + ".");
    return platform::Array();
  }
  return *parsed.value().asArray();
}

// --- public operations ------------------------------------------------------------------------

void RCNConfigDBManager::insertMetadataTableWithValues(const platform::Dictionary& columns, RCNDBCompletion handler) {
  // The insert alone runs, outside any transaction, and the handler receives only the success flag
  // on the main queue.
  onQueue([columns, handler](RCNConfigDBManager& self) { reportOnMain(handler, self.insertMetadataRow(columns)); });
}

void RCNConfigDBManager::replaceMetadataTableWithValues(const platform::Dictionary& columns, RCNDBCompletion handler) {
  RCNConfigDBWrites::Step step = [columns](RCNConfigDBManager& me) { return me.replaceMetadataRow(columns); };
  onQueue([step, handler](RCNConfigDBManager& self) {
    const bool replaced = self.runInTransaction({step});
    reportOnMain(handler, replaced);
  });
}

// Uses the global queue and no handler, so failures are only logged.
void RCNConfigDBManager::commitWrites(RCNConfigDBWrites writes) {
  commitWrites(std::move(writes), platform::globalQueue(), nullptr);
}

void RCNConfigDBManager::commitWrites(RCNConfigDBWrites writes, platform::DispatchQueue queue,
                                      std::function<void(bool committed)> handler) {
  std::weak_ptr<RCNConfigDBManager> weak = weak_from_this();
  // Queued directly rather than through onQueue, so the handler still runs, with false, when the
  // manager is gone. The steps are moved out of writes, so each set of writes is committed once.
  m_queue.async([weak, steps = std::move(writes.m_steps), queue, handler] {
    std::shared_ptr<RCNConfigDBManager> self = weak.lock();
    const bool committed = self && self->runInTransaction(steps);
    if (self) self->healIfDamaged();
    if (handler) queue.async([handler, committed] { handler(committed); });
  });
}

void RCNConfigDBManager::insertMainTableWithValues(const platform::Array& values, RCNDBSource source,
                                                   RCNDBCompletion handler) {
  onQueue([values, source, handler](RCNConfigDBManager& self) {
    reportOnMain(handler, self.insertMainRow(values, source));
  });
}

void RCNConfigDBManager::insertExperimentTableWithKey(const std::string& key, const platform::Bytes& value,
                                                      RCNDBCompletion handler) {
  onQueue(
      [key, value, handler](RCNConfigDBManager& self) { reportOnMain(handler, self.insertExperimentRow(key, value)); });
}

void RCNConfigDBManager::insertOrUpdateRolloutTableWithKey(const std::string& key, const platform::Array& metadata,
                                                           RCNDBCompletion handler) {
  // The metadata is copied before queuing. The handler runs on a global queue, not the main one.
  platform::Array copy = metadata.copy();
  onQueue([key, copy, handler](RCNConfigDBManager& self) {
    const bool success = self.replaceRolloutRow(key, copy);
    if (handler) platform::globalQueue().async([handler, success] { handler(success, std::nullopt); });
  });
}

void RCNConfigDBManager::updateMetadataWithOption(RCNUpdateOption option, const std::string& ririvuduNamespace,
                                                  const platform::Array& values, RCNDBCompletion handler) {
  onQueue([option, ririvuduNamespace, values, handler](RCNConfigDBManager& self) {
    reportOnMain(handler, self.updateMetadataTableWithOption(option, ririvuduNamespace, values));
  });
}

void RCNConfigDBManager::deleteRecordFromMainTableWithNamespace(const std::string& ririvuduNamespace,
                                                                const std::string& bundleIdentifier,
                                                                RCNDBSource source) {
  onQueue([ririvuduNamespace, bundleIdentifier, source](RCNConfigDBManager& self) {
    const std::string sql =
        std::string("DELETE FROM ") + mainTable(source) + " WHERE bundle_identifier = ? and namespace = ?";
    // Delete operations report nothing back; a failure shows only in the log.
    self.executeQuery(sql.c_str(), {bundleIdentifier, ririvuduNamespace});
  });
}

void RCNConfigDBManager::deleteRecordWithBundleIdentifier(const std::string& bundleIdentifier,
                                                          const std::string& ririvuduNamespace) {
  onQueue([bundleIdentifier, ririvuduNamespace](RCNConfigDBManager& self) {
    self.executeQuery("DELETE FROM fetch_metadata_v2 WHERE bundle_identifier = ? and namespace = ?",
                      {bundleIdentifier, ririvuduNamespace});
  });
}

// Empties the whole table for the source, across every bundle and namespace.
void RCNConfigDBManager::deleteAllRecordsFromTableWithSource(RCNDBSource source) {
  onQueue([source](RCNConfigDBManager& self) {
    const std::string sql = std::string("DELETE FROM ") + mainTable(source);
    self.executeQuery(sql.c_str());
  });
}

void RCNConfigDBManager::deleteExperimentTableForKey(const std::string& key) {
  onQueue([key](RCNConfigDBManager& self) { self.executeQuery("DELETE FROM experiment WHERE key = ?", {key}); });
}

void RCNConfigDBManager::loadMainWithBundleIdentifier(const std::string& bundleIdentifier,
                                                      RCNDBLoadCompletion handler) {
  std::weak_ptr<RCNConfigDBManager> weak = weak_from_this();
  // The handler is called whether or not the manager is still alive: with false and empty values
  // when it is gone. A table that fails to load becomes empty, and the call still reports true.
  // Healing runs explicitly because this task does not go through onQueue.
  m_queue.async([weak, bundleIdentifier, handler] {
    std::shared_ptr<RCNConfigDBManager> self = weak.lock();
    if (!self) {
      if (handler) platform::globalQueue().async([handler] { handler(false, {}, {}, {}, {}); });
      return;
    }
    RCNNamespaceConfigs fetched =
        self->loadMainTableWithBundleIdentifier(bundleIdentifier, RCNDBSourceFetched).value_or(RCNNamespaceConfigs{});
    RCNNamespaceConfigs active =
        self->loadMainTableWithBundleIdentifier(bundleIdentifier, RCNDBSourceActive).value_or(RCNNamespaceConfigs{});
    RCNNamespaceConfigs defaults =
        self->loadMainTableWithBundleIdentifier(bundleIdentifier, RCNDBSourceDefault).value_or(RCNNamespaceConfigs{});
    platform::Dictionary rollouts;
    rollouts.set(RCNRolloutTableKeyActiveMetadata,
                 Value(self->loadRolloutTableFromKey(RCNRolloutTableKeyActiveMetadata).value_or(platform::Array())));
    rollouts.set(RCNRolloutTableKeyFetchedMetadata,
                 Value(self->loadRolloutTableFromKey(RCNRolloutTableKeyFetchedMetadata).value_or(platform::Array())));
    self->healIfDamaged();
    if (handler) {
      platform::globalQueue().async(
          [handler, fetched, active, defaults, rollouts] { handler(true, fetched, active, defaults, rollouts); });
    }
  });
}

void RCNConfigDBManager::loadPersonalizationWithCompletionHandler(RCNDBPersonalizationCompletion handler) {
  std::weak_ptr<RCNConfigDBManager> weak = weak_from_this();
  m_queue.async([weak, handler] {
    std::shared_ptr<RCNConfigDBManager> self = weak.lock();
    if (!self) {
      if (handler) platform::globalQueue().async([handler] { handler(false, {}, {}); });
      return;
    }
    // The active entry is read first and then the fetched one. A missing row, unparsable JSON or a
    // non-dictionary gives an empty dictionary.
    auto load = [&](RCNDBSource source) {
      std::optional<platform::Bytes> bytes = self->loadPersonalizationTableFromKey(source);
      std::optional<Value> json = bytes ? parseJSON(*bytes) : std::nullopt;
      return json && json->isDictionary() ? *json->asDictionary() : platform::Dictionary();
    };
    platform::Dictionary active = load(RCNDBSourceActive);
    platform::Dictionary fetched = load(RCNDBSourceFetched);
    self->healIfDamaged();
    if (handler) platform::globalQueue().async([handler, fetched, active] { handler(true, fetched, active); });
  });
}

void RCNConfigDBManager::loadExperimentWithCompletionHandler(RCNDBCompletion handler) {
  onQueue([handler](RCNConfigDBManager& self) {
    // Payload rows are returned as data values in the order they were read. Only the first
    // metadata row is parsed; a bad or missing one becomes an empty dictionary.
    auto list = [](const std::vector<platform::Bytes>& rows) {
      platform::Array array;
      for (const platform::Bytes& row : rows) array.append(Value::data(row));
      return array;
    };
    platform::Dictionary result;
    result.set(RCNExperimentTableKeyPayload,
               Value(list(self.loadExperimentTableFromKey(RCNExperimentTableKeyPayload))));
    std::vector<platform::Bytes> metadataRows = self.loadExperimentTableFromKey(RCNExperimentTableKeyMetadata);
    std::optional<Value> metadata = metadataRows.empty() ? std::nullopt : parseJSON(metadataRows.front());
    result.set(RCNExperimentTableKeyMetadata,
               Value(metadata && metadata->isDictionary() ? *metadata->asDictionary() : platform::Dictionary()));
    result.set(RCNExperimentTableKeyActivePayload,
               Value(list(self.loadExperimentTableFromKey(RCNExperimentTableKeyActivePayload))));
    reportOnMain(handler, true, result);
  });
}

platform::Dictionary RCNConfigDBManager::loadMetadataWithBundleIdentifier(const std::string& bundleIdentifier,
                                                                          const std::string& ririvuduNamespace) {
  // Blocks the caller until earlier queued work is done. A load error gives an empty dictionary.
  return onQueueSync([&] {
    return loadMetadataTableWithBundleIdentifier(bundleIdentifier, ririvuduNamespace).value_or(platform::Dictionary());
  });
}

std::optional<std::string> RCNConfigDBManager::loadActiveTemplateVersion(const std::string& ririvuduNamespace) {
  return onQueueSync([&] { return loadActiveTemplateVersionOnQueue(ririvuduNamespace); });
}

bool RCNConfigDBManager::insertOrUpdatePersonalizationConfig(const platform::Dictionary& config, RCNDBSource source) {
  return onQueueSync([&] { return insertOrUpdatePersonalizationConfigOnQueue(config, source); });
}

void RCNConfigDBManager::removeDatabaseOnDatabaseQueueAtPath(const std::string& path) {
  // Runs on the database queue and waits, so the connection is not closed while another task is
  // using it.
  m_queue.sync([&] { removeDatabase(path); });
}
