/*
 * Stores experiment snapshots in a SQLite file with three tables, pending, activated and launched,
 * each keyed by SDK name and holding the encoded snapshot, a timestamp and an optional
 * manual-activation mark. initWithPath opens the store and makes sure the tables exist; when that
 * fails it may replace or delete the file and returns null. Snapshots are upserted into pending,
 * and activation splits a snapshot's experiments: ID 0 goes to launched, the rest to activated,
 * and the SDK's pending rows at or before the timestamp are removed. Reads and writes check that
 * the store is open and report failure through platform::Error, with code 1 for bad input and 2
 * for an unopened store or undecodable rows.
 */
#include "measurement/features/experiments/APMEDatabase.h"

#include "measurement/base/APMError.h"
#include "measurement/base/APMFileLocations.h"
#include "measurement/features/experiments/APMEMonitor.h"
#include "measurement/features/internal/APMFeatureSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/time/Clock.h"

namespace {

using platform::Value;
using Record = APMSqliteStore::Record;

// The column layout shared by all three tables, allocated once and never freed so it outlives
// static destruction; the SDK name is the primary key, so each table holds one row per SDK.
const APMSqliteStore::ColumnInfo& columns() {
  static const APMSqliteStore::ColumnInfo* const info = new APMSqliteStore::ColumnInfo{
      {APMEDatabase::kSDKNameColumn, "TEXT NOT NULL PRIMARY KEY"},
      {APMEDatabase::kSnapshotColumn, "BLOB NOT NULL"},
      {APMEDatabase::kTimestampColumn, "REAL NOT NULL"},
      {APMEDatabase::kManuallyActivatedColumn, "INTEGER"},
  };
  return *info;
}

// The snapshot of a stored row, its timestamp and manual mark from the row.
std::shared_ptr<APMESnapshot> snapshotFromRecord(const Record& row) {
  // A missing, non-bytes or undecodable snapshot column yields null; the manual mark is copied
  // only when the column holds a number, so a NULL column leaves the snapshot's default.
  const Value* bytes = row.find(APMEDatabase::kSnapshotColumn);
  if (bytes == nullptr || !bytes->isData()) return nullptr;
  std::shared_ptr<APMPBSnapshot> message = APMPBSnapshot::initWithBuffer(*bytes->asData());
  if (message == nullptr) return nullptr;
  std::shared_ptr<APMESnapshot> snapshot = APMESnapshot::initWithProtobuf(*message);
  if (snapshot == nullptr) return nullptr;
  snapshot->setTimestamp(row.get(APMEDatabase::kTimestampColumn).doubleValue());
  const Value* manual = row.find(APMEDatabase::kManuallyActivatedColumn);
  if (manual != nullptr && manual->isNumeric()) snapshot->setManuallyActivated(manual->boolValue());
  return snapshot;
}

}  // namespace

std::unique_ptr<APMEDatabase> APMEDatabase::initWithPath(const std::string& path) {
  // An empty path is logged and rejected without touching the file system.
  if (path.empty()) {
    experimentMonitor().logWithLevel(APMLogLevel::ErrorSampled, 810000,
                                     "Cannot initialize the database with invalid path");
    return nullptr;
  }
  std::unique_ptr<APMEDatabase> database(new APMEDatabase());
  // Failure here means the store was not kept; the file may have been replaced or deleted.
  if (!database->initializeDatabaseResourcesWithContext("Init", path)) return nullptr;
  return database;
}

APMEDatabase::~APMEDatabase() = default;

bool APMEDatabase::initializeDatabaseResourcesWithContext(const std::string& context, const std::string& databasePath) {
  m_databasePath = databasePath;
  platform::Error error;
  // The schema maker is handed to the store so tables can be built on opening and when a damaged
  // file is replaced.
  const APMSqliteStore::SchemaMaker makeSchema = [](APMSqliteStore& store) { return ensureTablesOf(store); };
  m_sqliteStore =
      APMSqliteStore::initWithDatabasePath(databasePath, &error, APMSqliteStore::FileUse::Shared, makeSchema);
  if (m_sqliteStore == nullptr) {
    experimentMonitor().logWithLevel(APMLogLevel::ErrorSampled, 810001, "Failed to open database (" + context + ")",
                                     error);
    return false;
  }
  platform::Error ensureError;
  // The tables are checked again, this time keeping the error, so that the failure can be
  // classified below.
  if (ensureTablesOf(*m_sqliteStore, &ensureError)) return true;
  experimentMonitor().logWithLevel(APMLogLevel::ErrorSampled, 810002,
                                   "Failed to create or validate required database tables (" + context + ")");
  // Only tables that cannot be made right are thrown away; a damaged file
  // gives its readable rows to the next opening; a busy or full file, or one
  // that cannot be written, keeps its rows.
  if (m_sqliteStore->corruptionDetected() && !m_sqliteStore->readOnly()) {
    m_sqliteStore->replaceDamagedDatabase(makeSchema, nullptr);
    m_sqliteStore.reset();
    return false;
  }
  // Only error code 2 on a writable file marks it unusable, and only then is the file deleted.
  const bool unusable = ensureError.code == 2 && !m_sqliteStore->readOnly();
  m_sqliteStore.reset();
  if (!unusable) return false;
  platform::Error deleteError;
  // A failed delete is logged only when it also leaves a non-ok error.
  if (!APMDeleteFile(databasePath, &deleteError) && !deleteError.ok()) {
    experimentMonitor().logWithLevel(APMLogLevel::WarningSampled, 810003,
                                     "Failed to delete old database file after failed validation. Error (" +
                                         deleteError.localizedDescription() + ")");
  }
  return false;
}

bool APMEDatabase::ensureAllTables() { return m_sqliteStore != nullptr && ensureTablesOf(*m_sqliteStore); }

bool APMEDatabase::ensureTablesOf(APMSqliteStore& store) { return ensureTablesOf(store, nullptr); }

// Tables are ensured in a fixed order and the loop stops at the first failure, so later tables are
// not checked; that failure's error is copied to firstError, and is logged only when it is not ok.
bool APMEDatabase::ensureTablesOf(APMSqliteStore& store, platform::Error* firstError) {
  for (const char* table : {kPendingTable, kActivatedTable, kLaunchedTable}) {
    platform::Error error;
    if (!store.ensureTableWithName(table, columns(), {}, {}, &error)) {
      if (!error.ok()) {
        experimentMonitor().logWithLevel(APMLogLevel::ErrorSampled, 810004, "Failed to ensure table. Table, error",
                                         table, error);
      }
      if (firstError != nullptr) *firstError = error;
      return false;
    }
  }
  return true;
}

void APMEDatabase::closeAndDelete() {
  // A store that is not open is reported as a failed delete too.
  if (m_sqliteStore == nullptr || !m_sqliteStore->closeAndDeleteDatabase()) {
    experimentMonitor().logWithLevel(APMLogLevel::WarningSampled, 810005, "Failed to delete database data");
  }
}

void APMEDatabase::reset() {
  // The path is copied before closing so the store can be reopened at the same place; if reopening
  // fails m_sqliteStore stays null and later calls report "Database not open".
  const std::string path = m_databasePath;
  closeAndDelete();
  m_sqliteStore.reset();
  if (!initializeDatabaseResourcesWithContext("Reset", path)) {
    experimentMonitor().logWithLevel(APMLogLevel::ErrorSampled, 810006, "Cannot re-initialize the database");
  }
}

bool APMEDatabase::performTransaction(const std::function<bool()>& block) {
  platform::Error error;
  // Success needs an open store and a committed transaction; the error is only logged, never
  // returned to the caller.
  if (m_sqliteStore != nullptr && m_sqliteStore->performTransactionWithError(&error, block)) return true;
  // A file that cannot be written was told of once, when the store opened.
  if (m_sqliteStore != nullptr && m_sqliteStore->readOnly()) return false;
  // A missing store has no error of its own, so one is made for the log.
  if (m_sqliteStore == nullptr) APMSetError(&error, 2, "Database not open");
  experimentMonitor().logWithLevel(APMLogLevel::ErrorSampled, 810007,
                                   "Transaction failed. " + error.localizedDescription());
  return false;
}

// --- reading ------------------------------------------------------------------------------

std::optional<std::vector<Record>> APMEDatabase::allDataTypesFromTableWithName(const std::string& table, int64_t limit,
                                                                               platform::Error* error) {
  if (m_sqliteStore == nullptr) {
    APMSetError(error, 2, "Database not open");
    return std::nullopt;
  }
  // Rows come in rowid order and are capped at limit.
  return m_sqliteStore->recordsForQuery(
      "SELECT rowid, * FROM " + table + " ORDER BY rowid LIMIT " + std::to_string(limit), {}, error);
}

std::optional<APMEDatabase::Snapshots> APMEDatabase::fetchAllSnapshots(const std::string& table,
                                                                       platform::Error* error) {
  // One undecodable row fails the whole fetch with code 2; no partial list is returned.
  std::optional<std::vector<Record>> rows = allDataTypesFromTableWithName(table, kTableLimit, error);
  if (!rows) return std::nullopt;
  Snapshots snapshots;
  snapshots.reserve(rows->size());
  for (const Record& row : *rows) {
    std::shared_ptr<APMESnapshot> snapshot = snapshotFromRecord(row);
    if (snapshot == nullptr) {
      APMSetError(error, 2, "Received an invalid snapshot from database");
      return std::nullopt;
    }
    snapshots.push_back(std::move(snapshot));
  }
  return snapshots;
}

std::optional<APMEDatabase::Snapshots> APMEDatabase::fetchAllActivatedSnapshots(platform::Error* error) {
  return fetchAllSnapshots(kActivatedTable, error);
}

std::optional<APMEDatabase::Snapshots> APMEDatabase::fetchAllPendingSnapshots(platform::Error* error) {
  return fetchAllSnapshots(kPendingTable, error);
}

std::optional<APMEDatabase::Snapshots> APMEDatabase::fetchAllLaunchedSnapshots(platform::Error* error) {
  return fetchAllSnapshots(kLaunchedTable, error);
}

// --- writing ------------------------------------------------------------------------------

bool APMEDatabase::upsertSnapshot(const APMPBSnapshot& snapshot, const std::string& table, double timestamp,
                                  std::optional<bool> manuallyActivated, platform::Error* error) {
  if (m_sqliteStore == nullptr) return APMFailWithError(error, 2, "Database not open");
  // A snapshot that cannot be encoded fails with code 1 and is not written.
  std::optional<platform::Bytes> bytes = snapshot.protoBuffer();
  if (!bytes) return APMFailWithError(error, 1, "Received a snapshot that does not encode");
  // A snapshot without an SDK name is stored under the empty string, which as the primary key is
  // one shared row.
  Record row{{kSDKNameColumn, APMPBGetString(&snapshot, APMPBSnapshotSlot::kSdkName).value_or("")},
             {kTimestampColumn, timestamp},
             {kSnapshotColumn, Value::data(std::move(*bytes))}};
  // Without a value the manual column is left out of the row.
  if (manuallyActivated) row.set(kManuallyActivatedColumn, *manuallyActivated);
  return m_sqliteStore->upsertRecord(row, table, error);
}

// Stops at the first null or failing snapshot and returns false; snapshots written before it are
// not undone here.
bool APMEDatabase::upsertPendingExperimentSnapshots(const Snapshots& snapshots, platform::Error* error) {
  for (const std::shared_ptr<APMESnapshot>& snapshot : snapshots) {
    std::shared_ptr<APMPBSnapshot> message = snapshot ? snapshot->proto() : nullptr;
    if (message == nullptr) return APMFailWithError(error, 1, "Received nil pending snapshot");
    if (!upsertSnapshot(*message, kPendingTable, snapshot->timestamp(), snapshot->manuallyActivated(), error)) {
      return false;
    }
  }
  return true;
}

bool APMEDatabase::activateSnapshot(const std::shared_ptr<APMESnapshot>& snapshot, double timestamp,
                                    platform::Error* error) {
  if (snapshot == nullptr) return APMFailWithError(error, 1, "Received nil pending snapshot");
  std::shared_ptr<APMEExperiment> launched;
  std::vector<std::shared_ptr<APMEExperiment>> others;
  // An experiment with ID 0 is treated as launched, and a later one with ID 0 replaces an earlier
  // one.
  for (std::shared_ptr<APMEExperiment>& experiment : snapshot->experiments()) {
    if (experiment->experimentID() == 0) {
      launched = std::move(experiment);
    } else {
      others.push_back(std::move(experiment));
    }
  }
  // Builds a snapshot with the same SDK name and only the given experiments, then upserts it with
  // no manual mark, replacing that SDK's row in the table.
  auto write = [&](const std::vector<std::shared_ptr<APMEExperiment>>& experiments, const char* table) {
    std::shared_ptr<APMESnapshot> part = APMESnapshot::initWithSDKName(snapshot->SDKName(), experiments);
    std::shared_ptr<APMPBSnapshot> message = part ? part->proto() : nullptr;
    if (message == nullptr) return APMFailWithError(error, 1, "Received nil pending snapshot");
    return upsertSnapshot(*message, table, timestamp, std::nullopt, error);
  };
  // An empty part is skipped, so the table's existing row for this SDK stays as it was.
  if (launched && !write({launched}, kLaunchedTable)) return false;
  if (!others.empty() && !write(others, kActivatedTable)) return false;
  if (m_sqliteStore == nullptr) return APMFailWithError(error, 2, "Database not open");
  // Only pending rows at or before the timestamp are removed: activating at 100 deletes a pending
  // row stamped 100 but keeps one stamped 150.
  return m_sqliteStore
      ->deleteRecordsFromTableWithName(kPendingTable,
                                       std::string(kSDKNameColumn) + " = ? AND " + kTimestampColumn + " <= ?",
                                       {Value(snapshot->SDKName()), Value(timestamp)}, error)
      .has_value();
}

bool APMEDatabase::activatePendingSnapshotsAutomatically(platform::Error* error) {
  if (m_sqliteStore == nullptr) return APMFailWithError(error, 2, "Database not open");
  // Only rows whose mark is stored and is not true match; under SQL rules a NULL mark does not
  // satisfy NOT ... = ?.
  std::optional<std::vector<Record>> rows =
      m_sqliteStore->recordsForQuery(std::string("SELECT rowid,* FROM ") + kPendingTable + " WHERE NOT " +
                                         kManuallyActivatedColumn + " = ? ORDER BY rowid",
                                     {Value(true)}, error);
  if (!rows) return false;
  for (const Record& row : *rows) {
    std::shared_ptr<APMESnapshot> snapshot = snapshotFromRecord(row);
    if (snapshot == nullptr) return APMFailWithError(error, 2, "Received an invalid snapshot from database");
    // Each row is activated with its own stored timestamp, then all of that SDK's pending rows are
    // deleted whatever their timestamp; the first failure stops the loop.
    if (!activateSnapshot(snapshot, row.get(kTimestampColumn).doubleValue(), error)) return false;
    if (!deletePendingExperimentsOfSDKName(row.get(kSDKNameColumn).stringValue(), error)) return false;
  }
  return true;
}

// --- deleting -----------------------------------------------------------------------------

bool APMEDatabase::deleteExperimentsOfSDKName(const std::string& SDKName, const std::string& table,
                                              platform::Error* error) {
  if (m_sqliteStore == nullptr) return APMFailWithError(error, 2, "Database not open");
  return m_sqliteStore->deleteRecordFromTableWithName(table, kSDKNameColumn, Value(SDKName), error);
}

bool APMEDatabase::deleteActivatedExperimentsOfSDKName(const std::string& SDKName, platform::Error* error) {
  // Only the activated delete rejects an empty name; the pending and launched deletes pass it to
  // the store.
  if (SDKName.empty()) return APMFailWithError(error, 1, "Received empty SDK Name");
  return deleteExperimentsOfSDKName(SDKName, kActivatedTable, error);
}

bool APMEDatabase::deletePendingExperimentsOfSDKName(const std::string& SDKName, platform::Error* error) {
  return deleteExperimentsOfSDKName(SDKName, kPendingTable, error);
}

bool APMEDatabase::deleteLaunchedExperimentSDKName(const std::string& SDKName, platform::Error* error) {
  return deleteExperimentsOfSDKName(SDKName, kLaunchedTable, error);
}

bool APMEDatabase::deleteStaleActivatedSnapshots(platform::Error* error) {
  if (m_sqliteStore == nullptr) return APMFailWithError(error, 2, "Database not open");
  // Rows stamped at or before now minus kStaleInterval are deleted: with now 1000 and an interval
  // of 100, rows at 900 or earlier go.
  const double cutoff = platform::Clock::current()->now() - kStaleInterval;
  return m_sqliteStore
      ->deleteRecordsFromTableWithName(kActivatedTable, std::string(kTimestampColumn) + " <= ?", {Value(cutoff)}, error)
      .has_value();
}
