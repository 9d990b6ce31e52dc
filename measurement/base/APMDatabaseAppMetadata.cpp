// APMDatabase: app metadata, daily counts, the stored configuration and the
// per-event aggregates with their snapshot.
#include <iterator>
#include <span>

#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/time/Clock.h"

namespace {

// Read and written on every event: the seven daily columns of row 1 alone
// (not the whole row with its configuration blob), through fixed texts.
const std::string kDailyCountsQuery =
    "SELECT day, daily_conversions_count, daily_events_count, daily_public_events_count, daily_error_events_count,"
    " daily_real_time_conversion_events_count, daily_real_time_dcu_events_count FROM app_metadata WHERE rowid = ?";
// Its eight placeholders bind in order to the seven daily columns and then the rowid, so
// updateDailyCounts must pass its values in exactly this order, with the row key last.
const std::string kDailyCountsUpdate =
    "UPDATE app_metadata SET day=?,daily_conversions_count=?,daily_events_count=?,daily_public_events_count=?,"
    "daily_error_events_count=?,daily_real_time_conversion_events_count=?,daily_real_time_dcu_events_count=?"
    " WHERE rowid=?";

// Any value that is not numeric (NULL, text, data) reads as 0, so a missing column never fails a
// read; doubleValue does the same for real columns.
int32_t int32Value(const platform::Value& value) { return value.isNumeric() ? value.numberAs<int32_t>() : 0; }

double doubleValue(const platform::Value& value) { return value.isNumeric() ? value.doubleValue() : 0; }

int32_t int32Column(const APMSqliteStore::Record& row, const char* column) { return int32Value(row[column]); }

double doubleColumn(const APMSqliteStore::Record& row, const char* column) { return doubleValue(row[column]); }

// The columns of an events row that its aggregates read, in this order.
constexpr const char* kAggregatesColumns[] = {"name",
                                              "lifetime_count",
                                              "current_bundle_count",
                                              "current_session_count",
                                              "last_fire_timestamp",
                                              "last_bundled_timestamp",
                                              "last_sampled_complex_event_id",
                                              "last_sampling_rate",
                                              "last_exempt_from_sampling",
                                              "last_bundled_day"};
// Ten columns; aggregatesFromColumns rejects any span of another length, so this array,
// kEventAggregatesQuery's SELECT list and the indexes used below must change together.
constexpr size_t kAggregatesColumnCount = std::size(kAggregatesColumns);

// The aggregates of one events row: its columns' values in the order above.
std::shared_ptr<APMEventAggregates> aggregatesFromColumns(std::span<const platform::Value> columns) {
  // A wrong column count yields no aggregates rather than reading out of range.
  if (columns.size() != kAggregatesColumnCount) return nullptr;
  std::shared_ptr<APMEventAggregates> aggregates =
      APMEventAggregates::initWithName(columns[0].stringValue(), int32Value(columns[1]), int32Value(columns[2]),
                                       int32Value(columns[3]), doubleValue(columns[4]));
  if (!aggregates) return nullptr;
  aggregates->setLastBundledTimestamp(doubleValue(columns[5]));
  const platform::Value& sampled = columns[6];
  // The sampled ID is set only when the column holds a number; a NULL leaves whatever initWithName
  // gave.
  if (sampled.isNumeric()) aggregates->setLastSampledComplexEventID(sampled.longLongValue());
  const platform::Value& rate = columns[7];
  // A missing sampling rate reads as 1, not 0 as the other integer columns do.
  aggregates->setLastSamplingRate(rate.isNumeric() ? rate.numberAs<int32_t>() : 1);
  aggregates->setLastExemptFromSampling(columns[8].boolValue());
  aggregates->setLastBundledDay(int32Value(columns[9]));
  return aggregates;
}

std::shared_ptr<APMEventAggregates> aggregatesFromRow(const APMSqliteStore::Record& row) {
  // Copies the named columns of a generic record into the fixed order, so records from the generic
  // table helpers and rows of the fixed query are parsed by the same code.
  platform::Value columns[kAggregatesColumnCount];
  for (size_t index = 0; index < kAggregatesColumnCount; ++index) columns[index] = row[kAggregatesColumns[index]];
  return aggregatesFromColumns(columns);
}

// The aggregates of one name, read on every event: those columns alone.
const std::string kEventAggregatesQuery =
    "SELECT name, lifetime_count, current_bundle_count, current_session_count, last_fire_timestamp,"
    " last_bundled_timestamp, last_sampled_complex_event_id, last_sampling_rate, last_exempt_from_sampling,"
    " last_bundled_day FROM events WHERE name = ?";

}  // namespace

// --- app metadata ---------------------------------------------------------------------------------

std::shared_ptr<APMAppMetadata> APMDatabase::queryAppMetadata(platform::Error* error) {
  // Reads the row whose rowid is 1; an empty record fails with code 3 instead of yielding metadata
  // of zeros.
  auto rows = dataTypesFromTableWithName<APMAppMetadata>(
      "app_metadata", "rowid", platform::Value(1), error,
      [](const Record& row, platform::Error* rowError) -> std::shared_ptr<APMAppMetadata> {
        if (row.empty()) {
          APMFailWithError(rowError, 3, "Received empty dictionary for getting app metadata");
          return nullptr;
        }
        return APMAppMetadata::initWithLastBundleIndex(
            int32Column(row, "last_bundle_index"), int32Column(row, "last_delivery_index"),
            doubleColumn(row, "last_bundle_start_timestamp"), doubleColumn(row, "last_bundle_end_timestamp"));
      });
  // No row 1, or a failed read, gives null; any error comes from the table helper or the row
  // callback.
  if (!rows || rows->empty()) return nullptr;
  return rows->front();
}

bool APMDatabase::updateAppMetadata(const APMAppMetadata* metadata, platform::Error* error) {
  if (metadata == nullptr)
    return APMFailWithError(error, 3, "Received empty app metadata for getting dictionary representation");
  // The record names the rowid and the four bundle columns only; the daily counts and
  // configuration columns of row 1 are not in it.
  Record row{{"rowid", "1"},
             {"last_bundle_index", metadata->lastBundleIndex()},
             {"last_delivery_index", metadata->lastDeliveryIndex()},
             {"last_bundle_start_timestamp", metadata->lastBundleStartTimestamp()},
             {"last_bundle_end_timestamp", metadata->lastBundleEndTimestamp()}};
  // Keyed by rowid 1, the same row that the daily counts and configuration methods read and write.
  return updateDataType(row, "app_metadata", "rowid", platform::Value("1"), error);
}

// --- daily counts -----------------------------------------------------------------------------------

std::shared_ptr<APMDailyCounts> APMDatabase::dailyCounts(platform::Error* error) {
  // Today's day number is needed only as the fallback for a day column that is not a number; a
  // stored day is always kept as read.
  const int64_t today = currentDay();
  std::shared_ptr<APMDailyCounts> counts;
  // The single bound value is rowid 1 for the query's one placeholder.
  const APMSqliteStore::ColumnValue key[] = {APMSqliteStore::ColumnValue::ofInteger(1)};
  readRowsOfFixedQuery(kDailyCountsQuery, key, error, [&](std::span<const platform::Value> columns) {
    // Only the first row is used, and a row of any width other than the seven selected columns is
    // ignored, leaving the result null.
    if (counts || columns.size() != 7) return;
    // A column that is not a number (NULL in a file made before the daily
    // columns) reads as 0, and the day as today.
    counts = APMDailyCounts::initWithDay(
        columns[0].isNumeric() ? columns[0].numberAs<int32_t>() : static_cast<int32_t>(today), int32Value(columns[1]),
        int32Value(columns[2]), int32Value(columns[3]), int32Value(columns[4]), int32Value(columns[5]),
        int32Value(columns[6]));
  });
  // Null when row 1 is missing or the read fails.
  return counts;
}

bool APMDatabase::updateDailyCounts(const APMDailyCounts* counts, platform::Error* error) {
  if (counts == nullptr)
    return APMFailWithError(error, 3, "Received empty daily counts for getting dictionary representation");
  using Column = APMSqliteStore::ColumnValue;
  // The order follows kDailyCountsUpdate: day, the six counts, and finally rowid 1 for the WHERE
  // clause.
  const Column values[] = {Column::ofInteger(counts->day()),
                           Column::ofInteger(counts->conversionsCount()),
                           Column::ofInteger(counts->allEventsCount()),
                           Column::ofInteger(counts->publicEventsCount()),
                           Column::ofInteger(counts->errorEventsCount()),
                           Column::ofInteger(counts->realtimeCount()),
                           Column::ofInteger(counts->dcuRealtimeCount()),
                           Column::ofInteger(1)};
  // Holds the number of rows changed, or nothing when the statement failed, in which case the
  // store has already set the error.
  std::optional<int32_t> changed =
      m_sqliteStore->executeFixedStatement(kDailyCountsUpdate, values, "execute statement", error);
  if (!changed) return false;
  // Without row 1 the update changes nothing: the same failure as an update
  // of a missing row.
  if (*changed == 0) return APMFailWithError(error, 2, "Failed to update record. Item doesn't exist");
  return true;
}

// --- configuration ----------------------------------------------------------------------------------

bool APMDatabase::updateRemoteConfig(const APMPBMeasurementConfig& config, platform::Error* error) {
  // A config that cannot be encoded, or encodes to no bytes, is refused with code 1 before
  // anything is written.
  std::optional<platform::Bytes> bytes = config.protoBuffer();
  if (!bytes || bytes->empty()) return APMFailWithError(error, 1, "Invalid measurement config data");
  // A config with an absent or empty app ID is refused too, so a stored config always carries one.
  if (APMPBGetString(&config, APMPBMeasurementConfigSlot::kAppID).value_or("").empty()) {
    return APMFailWithError(error, 1, "Missing Zoruvu app ID in measurement configuration");
  }
  // The stored time is taken from the clock at the moment of writing, not from the config.
  Record row{{"remote_config_data", platform::Value::data(*bytes)},
             {"remote_config_timestamp", platform::Clock::current()->now()}};
  return updateDataType(row, "app_metadata", "rowid", platform::Value("1"), error);
}

// Writes only the timestamp column of row 1, leaving the stored config bytes as they are.
bool APMDatabase::updateRemoteConfigSuccessfulTimestamp(double timestamp, platform::Error* error) {
  return updateDataType(Record{{"remote_config_timestamp", timestamp}}, "app_metadata", "rowid", platform::Value("1"),
                        error);
}

std::shared_ptr<APMPBMeasurementConfig> APMDatabase::queryMeasurementConfigWithError(platform::Error* error) {
  // LIMIT 1 without a rowid condition takes whichever row the table returns first.
  std::optional<std::vector<Record>> rows =
      m_sqliteStore->recordsForQuery("SELECT remote_config_data FROM app_metadata LIMIT 1", {}, error);
  if (!rows || rows->empty()) return nullptr;
  const platform::Bytes* data = rows->front()["remote_config_data"].asData();
  // An absent or empty blob gives null with no error set, unlike the corrupted case below.
  if (data == nullptr || data->empty()) return nullptr;
  std::shared_ptr<APMPBMeasurementConfig> config = APMPBMeasurementConfig::initWithBuffer(*data);
  // Bytes that do not parse set code 2; the null config is returned either way.
  if (!config) APMFailWithError(error, 2, "Remote config data is corrupted");
  return config;
}

std::optional<double> APMDatabase::lastRemoteConfigUpdateTimestamp(platform::Error* error) {
  std::optional<platform::Value> timestamp =
      m_sqliteStore->numberForQuery("SELECT remote_config_timestamp FROM app_metadata LIMIT 1", {}, error);
  // Nothing when the read fails; a successful read is converted with doubleValue.
  if (!timestamp) return std::nullopt;
  return timestamp->doubleValue();
}

// --- event aggregates -----------------------------------------------------------------------------------

std::optional<std::vector<std::shared_ptr<APMEventAggregates>>> APMDatabase::allEventAggregates(
    platform::Error* error) {
  // Every events row goes through aggregatesFromRow, the same parser as single-name reads.
  return allDataTypesFromTableWithName<APMEventAggregates>(
      "events", -1, error, [](const Record& row, platform::Error*) { return aggregatesFromRow(row); });
}

std::shared_ptr<APMEventAggregates> APMDatabase::eventAggregatesWithName(const std::string& name,
                                                                         platform::Error* error) {
  return eventAggregatesWithNameInTable(name, "events", error);
}

std::shared_ptr<APMEventAggregates> APMDatabase::eventAggregatesSnapshotWithName(const std::string& name,
                                                                                 platform::Error* error) {
  // The error is not passed on, so a failed existence check counts as no table and gives null
  // without an error.
  std::optional<bool> exists = m_sqliteStore->tableExists("events_snapshot", nullptr);
  if (!exists || !*exists) return nullptr;
  return eventAggregatesWithNameInTable(name, "events_snapshot", error);
}

std::shared_ptr<APMEventAggregates> APMDatabase::eventAggregatesWithNameInTable(const std::string& name,
                                                                                const std::string& table,
                                                                                platform::Error* error) {
  // Only the events table with a non-empty name takes the fixed query; the snapshot table and an
  // empty name use the generic helper below.
  if (table == "events" && !name.empty()) {
    std::shared_ptr<APMEventAggregates> found;
    bool anyRow = false;
    const APMSqliteStore::ColumnValue key[] = {APMSqliteStore::ColumnValue::ofText(name)};
    // A failed read returns null, with the error as the read left it.
    if (!readRowsOfFixedQuery(kEventAggregatesQuery, key, error, [&](std::span<const platform::Value> columns) {
          anyRow = true;
          // Only the first row is parsed; later rows with the same name are counted but ignored.
          if (!found) found = aggregatesFromColumns(columns);
        })) {
      return nullptr;
    }
    // Rows were read but none parsed, so code 2 is set; with no row at all, null is returned and
    // no error set.
    if (anyRow && !found) APMSetError(error, 2, "Failed to initialize data types from dictionaries");
    return found;
  }
  auto rows = dataTypesFromTableWithName<APMEventAggregates>(
      table, "name", platform::Value(name), error,
      [](const Record& row, platform::Error*) { return aggregatesFromRow(row); });
  if (!rows || rows->empty()) return nullptr;
  return rows->front();
}

bool APMDatabase::updateEventAggregates(const APMEventAggregates* aggregates, platform::Error* error) {
  if (aggregates == nullptr) {
    return APMFailWithError(error, 3, "Received empty event aggregates object for getting dictionary representation");
  }
  // The name is the upsert key, so an empty name is refused with code 1 before any row is built.
  if (aggregates->name().empty()) {
    return APMFailWithError(error, 1,
                            "Received event aggregates object with empty name for getting dictionary representation");
  }
  Record row{{"name", aggregates->name()},
             {"lifetime_count", aggregates->lifetimeCount()},
             {"current_bundle_count", aggregates->currentBundleCount()},
             {"last_fire_timestamp", aggregates->lastFireTimestamp()},
             {"last_bundled_timestamp", aggregates->lastBundledTimestamp()},
             {"last_sampling_rate", aggregates->lastSamplingRate()},
             {"last_exempt_from_sampling", aggregates->lastExemptFromSampling() ? 1 : 0},
             {"last_bundled_day", aggregates->lastBundledDay()},
             {"current_session_count", aggregates->currentSessionCount()}};
  // The sampled ID enters the record only when the aggregates hold one.
  if (std::optional<int64_t> sampled = aggregates->lastSampledComplexEventID()) {
    row.set("last_sampled_complex_event_id", static_cast<long long>(*sampled));
  }
  // Upserted by name, so one events row exists per event name.
  return upsertDataType(row, "events", "name", platform::Value(aggregates->name()), -1, error);
}

std::optional<platform::Value> APMDatabase::publicEventCount(platform::Error* error) {
  // With '!' as the escape, '!_%' matches names that start with a literal underscore, so "_f" is
  // not counted and "click" is.
  return m_sqliteStore->numberForQuery("SELECT count(1) FROM events WHERE name NOT LIKE '!_%' ESCAPE '!'", {}, error);
}

bool APMDatabase::clearCurrentSessionCounts(platform::Error* error) {
  // Sets current_session_count to 0 in every events row; the other counts stay.
  return m_sqliteStore->updateAllRecordsInTableWithName("events", "current_session_count", platform::Value(0), error);
}

bool APMDatabase::deleteAllEventAggregates(platform::Error* error) {
  return m_sqliteStore->deleteAllRecordsFromTableWithName("events", error);
}

bool APMDatabase::deleteAllEventAggregatesInSnapshot(platform::Error* error) {
  return m_sqliteStore->deleteAllRecordsFromTableWithName("events_snapshot", error);
}

bool APMDatabase::createEventsSnapshotTable(platform::Error* error) {
  // Any existing snapshot is dropped first, and a failure to drop is ignored; the create below
  // then reports any trouble.
  std::optional<bool> exists = m_sqliteStore->tableExists("events_snapshot", nullptr);
  if (exists && *exists) m_sqliteStore->dropTableWithName("events_snapshot", nullptr);
  // The snapshot is created empty with events named as its source table, then filled by copying
  // every events row.
  if (!m_sqliteStore->createEmptyTable("events_snapshot", "events", error)) {
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::WarningSampled, 12058,
                                               "Failed to ensure event snapshot table");
    return false;
  }
  return m_sqliteStore->copyContentsFromTable("events", "events_snapshot", error);
}

bool APMDatabase::restoreFromEventsSnapshotTable(platform::Error* error) {
  std::optional<bool> exists = m_sqliteStore->tableExists("events_snapshot", nullptr);
  // With no snapshot table, or an unreadable check, there is nothing to restore, and that counts
  // as success.
  if (!exists || !*exists) return true;
  std::optional<platform::Value> count = m_sqliteStore->rowCountForTableWithName("events_snapshot", nullptr);
  // An empty or uncountable snapshot also leaves events untouched and reports success.
  if (!count || count->longLongValue() == 0) return true;
  // The current "_f" aggregates must be read before events is emptied, or they would be lost to
  // the restore.
  std::shared_ptr<APMEventAggregates> currentFirstOpen = eventAggregatesWithName("_f", nullptr);
  // Events is emptied and then refilled from the snapshot; a failure at either step stops the
  // restore and leaves the snapshot in place.
  if (!deleteAllEventAggregates(error) || !m_sqliteStore->copyContentsFromTable("events_snapshot", "events", error)) {
    return false;
  }
  std::shared_ptr<APMEventAggregates> snapshotFirstOpen = eventAggregatesSnapshotWithName("_f", nullptr);
  // When the snapshot has no "_f" row, or one with lifetime count 0, the "_f" row read before the
  // restore is written back over the restored one; the result of that write is not checked.
  if ((!snapshotFirstOpen || snapshotFirstOpen->lifetimeCount() == 0) && currentFirstOpen) {
    updateEventAggregates(currentFirstOpen.get(), nullptr);
  }
  // The snapshot table remains, but its rows are deleted once they have been restored.
  return deleteAllEventAggregatesInSnapshot(error);
}
