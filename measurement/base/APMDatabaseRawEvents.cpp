// APMDatabase: raw events, their bundle metadata and the upload queue.
#include <algorithm>
#include <cmath>

#include "measurement/base/APMDataUtil.h"
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/internal/APMBaseSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/time/Clock.h"
#include "sdk/utilities/ZULGzip.h"

namespace {

// Nothing when the message does not encode; callers decide whether that counts as empty bytes.
std::optional<platform::Bytes> encoded(const NANOMessageBase& message) { return message.protoBuffer(); }

// The data column of a raw event: its message without the name (which has a
// column of its own), encoded into data; false when it cannot be.
bool rawEventData(const APMEvent& event, platform::Bytes& data) { return event.encodeProtoEvent(data, false); }

// The columns of a raw event row, in the order of rawEventRow's record.
constexpr std::string_view kRawEventColumns[] = {"name", "timestamp", "metadata_fingerprint", "data", "is_realtime"};

// The row of a raw event.
std::optional<APMSqliteStore::Record> rawEventRow(const APMEvent& event, int64_t fingerprint, bool isRealtime) {
  // The columns are set in kRawEventColumns order; an event whose message does not encode yields
  // no row.
  platform::Bytes data;
  if (!rawEventData(event, data)) return std::nullopt;
  APMSqliteStore::Record row;
  row.reserve(5);
  row.set(std::string(kRawEventColumns[0]), event.name());
  row.set(std::string(kRawEventColumns[1]), event.timestamp());
  row.set(std::string(kRawEventColumns[2]), static_cast<long long>(fingerprint));
  row.set(std::string(kRawEventColumns[3]), platform::Value::data(std::move(data)));
  row.set(std::string(kRawEventColumns[4]), isRealtime ? 1 : 0);
  return row;
}

// One parameter at the nested level: a one-entry dictionary for a scalar,
// the flat dictionary of its children for a list.
std::optional<platform::Dictionary> nestedParameter(const APMPBEventParam& param);

// String, then integer, then double: the first field present wins, and a parameter with none of
// them gives nothing, which callers take as a list parameter.
std::optional<platform::Value> scalarValue(const APMPBEventParam& param) {
  if (APMPBHasField(&param, APMPBEventParamSlot::kStringValue)) {
    return APMValue::toObject(
        APMValue::initWithString(APMPBGetString(&param, APMPBEventParamSlot::kStringValue).value_or("")));
  }
  if (APMPBHasField(&param, APMPBEventParamSlot::kIntValue))
    return APMValue::toObject(APMValue::initWithInt64(APMPBGetInt64(&param, APMPBEventParamSlot::kIntValue)));
  if (APMPBHasField(&param, APMPBEventParamSlot::kDoubleValue)) {
    return APMValue::toObject(APMValue::initWithDouble(APMPBGetDouble(&param, APMPBEventParamSlot::kDoubleValue)));
  }
  return std::nullopt;
}

// List items that do not convert to a parameter message are skipped without error.
std::vector<std::shared_ptr<APMPBEventParam>> children(const APMPBEventParam& param) {
  std::vector<std::shared_ptr<APMPBEventParam>> list;
  if (std::optional<platform::Array> items = APMPBGetArray<APMPBEventParam>(&param, APMPBEventParamSlot::kParamValue)) {
    for (const platform::Value& item : *items) {
      if (auto child = APMPBObjectFromValue<APMPBEventParam>(item)) list.push_back(child);
    }
  }
  return list;
}

// A scalar gives a one-entry dictionary, for example {"a": 1}; a list parameter with scalar
// children "a" = 1 and "s" = "x" gives the flat {"a": 1, "s": "x"}.
std::optional<platform::Dictionary> nestedParameter(const APMPBEventParam& param) {
  const std::string name = APMPBGetString(&param, APMPBEventParamSlot::kName).value_or("");
  // An absent name becomes the empty key here; only top-level parameters are required to have a
  // name.
  if (std::optional<platform::Value> value = scalarValue(param)) return platform::Dictionary{{name, *value}};
  platform::Dictionary flat;
  for (const auto& child : children(param)) {
    std::optional<platform::Dictionary> entry = nestedParameter(*child);
    const std::string childName = APMPBGetString(child.get(), APMPBEventParamSlot::kName).value_or("");
    if (!entry) continue;
    // Only a child's own entry enters; grandchildren are dropped.
    if (const platform::Value* value = entry->find(childName)) flat.set(childName, *value);
  }
  return flat;
}

// A top-level parameter as name -> value; none (the error set) when it has
// no name or cannot be read.
std::optional<std::pair<std::string, platform::Value>> topLevelParameter(const APMPBEventParam* param,
                                                                         platform::Error* error) {
  // A null parameter fails with code 1, which makes the whole event unreadable in
  // rawEventDataFromDictionary.
  if (param == nullptr) {
    APMFailWithError(error, 1, "Failed to parse empty event params data");
    return std::nullopt;
  }
  std::optional<std::string> name = APMPBGetString(param, APMPBEventParamSlot::kName);
  if (!name || name->empty()) {
    APMFailWithError(error, 1, "Event parameter name is empty");
    return std::nullopt;
  }
  // A scalar parameter maps its name straight to its value.
  if (std::optional<platform::Value> value = scalarValue(*param)) return std::make_pair(*name, *value);
  platform::Array items;
  // A list parameter becomes an array with one nested dictionary per child, in the children's
  // order.
  for (const auto& child : children(*param)) {
    if (std::optional<platform::Dictionary> entry = nestedParameter(*child)) items.append(platform::Value(*entry));
  }
  APMValuePtr array = APMValue::initWithArray(platform::Value(items));
  // If no array value can be made, nothing is returned and no error is set here.
  if (!array) return std::nullopt;
  return std::make_pair(*name, APMValue::toObject(array));
}

}  // namespace

// --- raw event metadata ----------------------------------------------------------------------------

bool APMDatabase::insertIfNotExistsRawEventMetadata(const APMPBMeasurementBundle& metadata, platform::Error* error) {
  // A message that does not encode is checked as one of no bytes.
  return insertIfNotExistsRawEventMetadataBytes(encoded(metadata).value_or(platform::Bytes()), nullptr, error);
}

bool APMDatabase::insertIfNotExistsRawEventMetadataBytes(const platform::Bytes& bytes, int64_t* fingerprintOut,
                                                         platform::Error* error) {
  // The MD5-based fingerprint is recomputed only when the bytes differ from the last ones seen;
  // empty bytes are always recomputed. Consecutive events with the same metadata therefore hash it
  // once.
  if (bytes.empty() || bytes != m_lastMetadata) {
    m_lastMetadata = bytes;
    m_lastMetadataFingerprint = apm_64LSBMD5(m_lastMetadata);
  }
  const int64_t fingerprint = m_lastMetadataFingerprint;
  // The fingerprint is reported before any check, so the caller receives it even when the method
  // then fails.
  if (fingerprintOut != nullptr) *fingerprintOut = fingerprint;
  // The usual case, every event of unchanged metadata: the row holds these
  // very bytes, which need neither decoding nor writing. Any other row (or
  // none) takes the full check below.
  if (!bytes.empty() && storedRawEventMetadataEquals(fingerprint, bytes)) return true;
  platform::Error queryError;
  // A row that decodes under this fingerprint counts as present; the lookup's own error is kept
  // local and never reaches the caller.
  if (queryRawEventsMetadataWithFingerprint(fingerprint, &queryError)) return true;
  // Empty bytes are refused only after both lookups, so a fingerprint already stored still
  // succeeds.
  if (bytes.empty()) {
    return APMFailWithError(error, 3,
                            "Received empty measurement bundle metadata for getting dictionary representation");
  }
  Record row{{"metadata_fingerprint", static_cast<long long>(fingerprint)}, {"metadata", platform::Value::data(bytes)}};
  // Upserted by fingerprint, with 100000 passed as the helper's row limit.
  return upsertDataType(row, "raw_events_metadata", "metadata_fingerprint",
                        platform::Value(static_cast<long long>(fingerprint)), 100000, error);
}

bool APMDatabase::storedRawEventMetadataEquals(int64_t fingerprint, const platform::Bytes& bytes) {
  static const std::string kQuery = "SELECT metadata FROM raw_events_metadata WHERE metadata_fingerprint = ?";
  const APMSqliteStore::ColumnValue key[] = {APMSqliteStore::ColumnValue::ofInteger(fingerprint)};
  bool equal = false;
  // The callback returns false to stop after the first row; the result is true only for a blob
  // whose bytes equal the given ones exactly, including their length.
  m_sqliteStore->readRowsOfFixedQuery(kQuery, key, nullptr, [&](const platform::sqlite::Statement& row) {
    const std::span<const uint8_t> stored = row.columnBlob(0);
    equal = row.columnType(0) == SQLITE_BLOB && std::equal(stored.begin(), stored.end(), bytes.begin(), bytes.end());
    return false;
  });
  return equal;
}

std::shared_ptr<APMPBMeasurementBundle> APMDatabase::queryRawEventsMetadataWithFingerprint(int64_t fingerprint,
                                                                                           platform::Error* error) {
  // The stored metadata blob is parsed back into a bundle; a missing or empty blob fails the row
  // with code 3.
  auto bundles = dataTypesFromTableWithName<APMPBMeasurementBundle>(
      "raw_events_metadata", "metadata_fingerprint", platform::Value(static_cast<long long>(fingerprint)), error,
      [](const Record& row, platform::Error* rowError) -> std::shared_ptr<APMPBMeasurementBundle> {
        if (row.empty()) {
          APMFailWithError(rowError, 3, "Received empty dictionary for getting measurement bundle");
          return nullptr;
        }
        const platform::Bytes* data = row.get("metadata").asData();
        if (data == nullptr || data->empty()) {
          APMFailWithError(rowError, 3, "Event metadata should not be empty for getting measurement bundle");
          return nullptr;
        }
        return APMPBMeasurementBundle::initWithBuffer(*data);
      });
  // No matching row, or a failed read, gives null.
  if (!bundles || bundles->empty()) return nullptr;
  return bundles->front();
}

bool APMDatabase::deleteRawEventMetadataWithMetadataFingerprint(int64_t fingerprint, platform::Error* error) {
  // Success means the delete ran; the number of rows deleted is discarded, so deleting no row also
  // succeeds.
  return m_sqliteStore
      ->deleteRecordsFromTableWithName("raw_events_metadata", "metadata_fingerprint == ?",
                                       {platform::Value(static_cast<long long>(fingerprint))}, error)
      .has_value();
}

bool APMDatabase::deleteUnusedRawEventsMetadata(platform::Error* error) {
  // Removes every metadata row whose fingerprint no raw event still uses.
  return m_sqliteStore
      ->deleteRecordsFromTableWithName(
          "raw_events_metadata", "metadata_fingerprint NOT IN (SELECT DISTINCT metadata_fingerprint FROM raw_events)",
          {}, error)
      .has_value();
}

// --- raw events ------------------------------------------------------------------------------------

std::optional<platform::Value> APMDatabase::isRawEventsTableEmpty(platform::Error* error) {
  // Yields 1 when the table has no rows and 0 otherwise, as a number rather than a bool.
  return m_sqliteStore->numberForQuery("SELECT NOT EXISTS (SELECT 1 FROM raw_events LIMIT 1)", {}, error);
}

std::optional<std::vector<std::shared_ptr<APMRawEventData>>> APMDatabase::allRawEventsWithError(
    platform::Error* error) {
  // Reads at most the remote config's maxEventsStored rows, each parsed by
  // rawEventDataFromDictionary.
  return allDataTypesFromTableWithName<APMRawEventData>(
      "raw_events", APMEngineServices::remoteConfig()->maxEventsStored(), error,
      [this](const Record& row, platform::Error* rowError) { return rawEventDataFromDictionary(row, rowError); });
}

bool APMDatabase::insertRawEvent(const APMEvent* event, int64_t metadataFingerprint, bool isRealtime,
                                 platform::Error* error) {
  if (event == nullptr) return APMFailWithError(error, 1, "Received empty event for inserting in the database");
  // The row of rawEventRow, bound straight from the event and a kept buffer.
  if (!rawEventData(*event, m_rawEventData)) {
    return APMFailWithError(error, 3, "Received empty raw event data for getting dictionary representation");
  }
  using Column = APMSqliteStore::ColumnValue;
  // The values follow kRawEventColumns order: name, timestamp, fingerprint, data, flag.
  const Column values[] = {Column::ofText(event->name()), Column::ofReal(event->timestamp()),
                           Column::ofInteger(metadataFingerprint), Column::ofBlob(m_rawEventData),
                           Column::ofInteger(isRealtime ? 1 : 0)};
  static const std::string kTable = "raw_events";
  // The fixed-column path binds these values without building a record.
  return m_sqliteStore->upsertFixedColumns(kTable, kRawEventColumns, values, error);
}

std::optional<platform::Value> APMDatabase::queryLatestRawEventTime(platform::Error* error) {
  return m_sqliteStore->numberForQuery("SELECT MAX(timestamp) FROM raw_events", {}, error);
}

std::optional<std::vector<std::shared_ptr<APMRawEventData>>> APMDatabase::rawEventsWithMetadataFingerprint(
    int64_t fingerprint, platform::Error* error, const APMSqliteStore::RowFilter& eventFilter) {
  // A filter is required; without one the method fails with code 1 before any query runs.
  if (!eventFilter) {
    APMFailWithError(error, 1, "Received empty filter for selecting records");
    return std::nullopt;
  }
  // Oldest rows first, capped at kMaxRawEventsPerFingerprintRead per call, with eventFilter
  // applied to each record.
  std::optional<std::vector<Record>> rows = m_sqliteStore->recordsForQuery(
      "SELECT rowid, * FROM raw_events WHERE metadata_fingerprint = ? ORDER BY rowid ASC LIMIT ?",
      {platform::Value(static_cast<long long>(fingerprint)),
       platform::Value(static_cast<long long>(kMaxRawEventsPerFingerprintRead))},
      error, eventFilter);
  if (!rows) return std::nullopt;
  std::vector<std::shared_ptr<APMRawEventData>> events;
  for (const Record& row : *rows) {
    // A row that does not parse is skipped, though its error still lands in the caller's error.
    if (auto data = rawEventDataFromDictionary(row, error)) events.push_back(data);
  }
  // Rows were read but none parsed, so the whole read counts as failed; with no rows at all, an
  // empty list is returned.
  if (!rows->empty() && events.empty()) return std::nullopt;
  return events;
}

std::optional<platform::Value> APMDatabase::containsRawEventWithMetadataFingerprint(int64_t fingerprint,
                                                                                    platform::Error* error) {
  // Yields 1 when at least one raw event uses the fingerprint, 0 otherwise.
  return m_sqliteStore->numberForQuery(
      "SELECT EXISTS (SELECT 1 FROM raw_events WHERE metadata_fingerprint = ? LIMIT 1)",
      {platform::Value(static_cast<long long>(fingerprint))}, error);
}

bool APMDatabase::updateRawEvent(const APMRawEventData* data, platform::Error* error) {
  if (data == nullptr)
    return APMFailWithError(error, 3, "Received empty raw event data for getting dictionary representation");
  // The row is rebuilt from the event, so its data column is re-encoded without the name, as on
  // insert.
  std::optional<Record> row =
      rawEventRow(*data->rawEvent(), data->metadataFingerprint(), data->rawEvent()->isRealtime());
  if (!row) return APMFailWithError(error, 3, "Received empty raw event data for getting dictionary representation");
  // Updated by rowid, so the stored row keeps its position in the rowid order.
  return updateDataType(row, "raw_events", "rowid", platform::Value(static_cast<long long>(data->rowID())), error);
}

bool APMDatabase::deleteRawEventsWithMaxRowID(int64_t rowID, platform::Error* error) {
  // Deletes every raw event up to and including this rowid.
  return m_sqliteStore
      ->deleteRecordsFromTableWithName("raw_events", "rowid <= ?", {platform::Value(static_cast<long long>(rowID))},
                                       error)
      .has_value();
}

std::optional<int32_t> APMDatabase::deleteRawEventsOverAbsoluteLimit(platform::Error* error) {
  // For example, with maxEventsStored 1000, keep is 999.
  const int64_t keep = static_cast<int64_t>(APMEngineServices::remoteConfig()->maxEventsStored()) - 1;
  // Rowids are distinct integers: rows whose rowids span at most `keep`
  // values are at most `keep` rows, and none is over the limit. Both ends
  // are found through the rowid index, where the delete's own query walks
  // every row it keeps.
  static const std::string kSpanQuery =
      "SELECT (SELECT MAX(rowid) FROM raw_events) - (SELECT MIN(rowid) FROM raw_events) + 1";
  // Read as a fixed query, every event: no bound values and no value made.
  // NULL (no rows) is within the limit; a failed read, or what is no
  // integer, takes the delete's own check.
  enum class Span { unread, within, over } span = Span::unread;
  // With keep 999, rowids 1 to 999 span 999, so none is deleted; rowids 1 to 1200 span 1200, so
  // the delete runs.
  m_sqliteStore->readRowsOfFixedQuery(kSpanQuery, {}, nullptr, [&](const platform::sqlite::Statement& row) {
    const int type = row.columnType(0);
    if (type == SQLITE_NULL) {
      span = Span::within;
    } else if (type == SQLITE_INTEGER) {
      span = row.columnInt64(0) <= keep ? Span::within : Span::over;
    }
    return false;
  });
  // Within the limit, 0 is reported as deleted without running the delete.
  if (span == Span::within) return 0;
  // OFFSET keep skips the newest keep rows and deletes every older one; gaps in the rowids can
  // make this delete no row.
  return m_sqliteStore->deleteRecordsFromTableWithName(
      "raw_events", "rowid IN (SELECT rowid FROM raw_events ORDER BY rowid DESC LIMIT -1 OFFSET ?)",
      {platform::Value(static_cast<long long>(keep))}, error);
}

bool APMDatabase::deleteStaleRawEventsDataOlderThanMaxAge(double maxAge, platform::Error* error) {
  if (maxAge < 0) return APMFailWithError(error, 1, "Cannot delete stale raw events given negative time period");
  // The absolute difference also removes timestamps too far in the future: with now 10000 and
  // maxAge 3600, both 6000 and 13700 are deleted.
  std::optional<int32_t> deleted =
      m_sqliteStore->deleteRecordsFromTableWithName("raw_events", "abs(timestamp - cast(? as REAL)) > cast(? as REAL)",
                                                    {platform::Value(now()), platform::Value(maxAge)}, error);
  if (!deleted) return false;
  // Metadata is pruned only when some event was deleted, since only then can a fingerprint have
  // lost its last user.
  if (*deleted > 0) return deleteUnusedRawEventsMetadata(error);
  return true;
}

std::optional<platform::Value> APMDatabase::nextMetadataFingerprintToProcess(platform::Error* error) {
  std::optional<std::vector<Record>> rows =
      m_sqliteStore->recordsForQuery("SELECT metadata_fingerprint, MIN(rowid) FROM raw_events", {}, error);
  if (!rows) return std::nullopt;
  if (rows->size() != 1) {
    APMFailWithError(error, 2, "Only one event metadata should be processed");
    return std::nullopt;
  }
  const platform::Value fingerprint = rows->front().get("metadata_fingerprint");
  // An empty table yields a NULL fingerprint, reported as nothing with no error.
  if (fingerprint.isNull()) return std::nullopt;
  return fingerprint;
}

std::optional<platform::Value> APMDatabase::containsRealtimeRawEventsWithError(platform::Error* error) {
  // The flag is bound, so that the statement is prepared once.
  return m_sqliteStore->numberForQuery("SELECT EXISTS (SELECT 1 FROM raw_events WHERE is_realtime = ? LIMIT 1)",
                                       {platform::Value(1)}, error);
}

std::shared_ptr<APMRawEventData> APMDatabase::rawEventDataFromDictionary(const std::optional<Record>& row,
                                                                         platform::Error* error) {
  // The rowid, data and fingerprint columns are each required; a missing one fails with code 1.
  if (!row) {
    APMFailWithError(error, 1, "Received empty dictionary for getting raw event data");
    return nullptr;
  }
  const platform::Value rowID = row->get("rowid");
  if (rowID.isNull()) {
    APMFailWithError(error, 1, "Unable to find row ID in the database dictionary");
    return nullptr;
  }
  const platform::Value data = row->get("data");
  if (data.isNull()) {
    APMFailWithError(error, 1, "Unable to find event data in the database dictionary");
    return nullptr;
  }
  const platform::Value fingerprint = row->get("metadata_fingerprint");
  if (fingerprint.isNull()) {
    APMFailWithError(error, 1, "Unable to find event metadata in the database dictionary");
    return nullptr;
  }
  // Data that is not a blob, or that does not parse as an event, fails with code 3.
  std::shared_ptr<APMPBEvent> proto = data.asData() != nullptr ? APMPBEvent::initWithBuffer(*data.asData()) : nullptr;
  if (!proto) {
    APMFailWithError(error, 3, "Failed to parse event from data");
    return nullptr;
  }
  const std::string name = row->get("name").stringValue();
  const double timestamp = row->get("timestamp").doubleValue();
  // The previous timestamp is stored in milliseconds; 1500 becomes 1.5 seconds.
  const double previous = static_cast<double>(APMPBGetInt64(proto.get(), APMPBEventSlot::kPreviousTimestamp)) / 1000.0;
  std::string origin;
  platform::Dictionary parameters;
  if (std::optional<platform::Array> params = APMPBGetArray<APMPBEventParam>(proto.get(), APMPBEventSlot::kParams)) {
    for (const platform::Value& item : *params) {
      std::shared_ptr<APMPBEventParam> param = APMPBObjectFromValue<APMPBEventParam>(item);
      // The "_o" parameter is taken as the origin, must hold a string, and is left out of the
      // parameters.
      if (param && APMPBGetString(param.get(), APMPBEventParamSlot::kName) == std::optional<std::string>("_o")) {
        std::optional<std::string> text = APMPBHasField(param.get(), APMPBEventParamSlot::kStringValue)
                                              ? APMPBGetString(param.get(), APMPBEventParamSlot::kStringValue)
                                              : std::nullopt;
        if (!text) {
          APMFailWithError(error, 2, "Cannot create an event from database. Origin parameter is not a string");
          return nullptr;
        }
        origin = *text;
        continue;
      }
      // Any other parameter that cannot be read fails the whole event with code 2.
      std::optional<std::pair<std::string, platform::Value>> entry = topLevelParameter(param.get(), error);
      if (!entry) {
        APMFailWithError(error, 2, "Failed to parse event params from data");
        return nullptr;
      }
      parameters.set(entry->first, entry->second);
    }
  }
  // An event without an "_o" parameter cannot be rebuilt and fails with code 2.
  if (origin.empty()) {
    APMFailWithError(error, 2, "Cannot create an event from database. Missing origin parameter");
    return nullptr;
  }
  std::shared_ptr<APMEvent> event = APMEvent::initWithOrigin(origin, false, name, timestamp, previous, parameters);
  std::shared_ptr<APMRawEventData> raw =
      APMRawEventData::initWithRawEvent(event, rowID.longLongValue(), fingerprint.longLongValue());
  if (!raw) APMFailWithError(error, 2, "Failed to initialize raw event data from dictionary");
  return raw;
}

// --- upload queue ----------------------------------------------------------------------------------------

std::optional<platform::Value> APMDatabase::isQueuedBundleTableEmpty(platform::Error* error) {
  // Yields 1 when the queue has no rows and 0 otherwise.
  return m_sqliteStore->numberForQuery("SELECT NOT EXISTS (SELECT 1 FROM queue LIMIT 1)", {}, error);
}

bool APMDatabase::insertBundle(const APMPBMeasurementBundle& bundle, bool isRealtime, platform::Error* error) {
  std::optional<platform::Bytes> bytes = encoded(bundle);
  // Before writing, a bundle must encode to non-empty bytes, carry an app ID, and have a positive
  // end timestamp.
  if (!bytes || bytes->empty()) return APMFailWithError(error, 1, "Failed to insert nil bundle");
  if (APMPBGetString(&bundle, APMPBMeasurementBundleSlot::kAppID).value_or("").empty()) {
    return APMFailWithError(error, 1, "Failed to insert bundle without App ID");
  }
  const int64_t endMilliseconds = APMPBGetInt64(&bundle, APMPBMeasurementBundleSlot::kEndTimestamp);
  if (endMilliseconds <= 0) return APMFailWithError(error, 1, "Failed to insert bundle without valid timestamp");
  // maybeDeleteStaleData reports false when cleanup is not yet due, and nothing on failure; only
  // failure stops the insert.
  if (!maybeDeleteStaleData(error)) return false;
  const double end = static_cast<double>(endMilliseconds) / 1000.0;
  // A bundle ending outside maxQueueTime of now is only logged; it is still stored.
  if (std::fabs(now() - end) > APMEngineServices::remoteConfig()->maxQueueTime()) {
    monitor()->logWithLevel(APMLogLevel::WarningSampled, 12016,
                            "Storing bundle outside of the max uploading time span");
  }
  platform::Error gzipError;
  // The compressor's own error is kept local; the caller gets code 2 instead.
  std::optional<platform::Bytes> compressed = ZULGzip::zul_dataByGzippingData(*bytes, &gzipError);
  if (!compressed || compressed->empty()) return APMFailWithError(error, 2, "Failed to compress bundle");
  monitor()->logWithLevel(APMLogLevel::Debug, 12018, "Saving bundle. size (bytes)",
                          static_cast<long long>(compressed->size()));
  // The end timestamp is stored in seconds, while the bundle holds milliseconds.
  Record row{{"bundle_end_timestamp", end},
             {"data", platform::Value::data(*compressed)},
             {"is_realtime", isRealtime ? 1 : 0},
             {"retry_count", APMPBGetInt32(&bundle, APMPBMeasurementBundleSlot::kRetryCount)}};
  return insertDataType(row, "queue", error);
}

std::optional<std::string> APMDatabase::rowIDCondition(const std::vector<platform::Value>& rowIDs,
                                                       platform::Error* error) {
  // An empty list fails with code 3, and so does any non-number ID; three IDs give "rowid IN
  // (?,?,?)", and the caller binds the IDs themselves.
  if (rowIDs.empty()) {
    APMFailWithError(error, 3, "Received empty row IDs to process");
    return std::nullopt;
  }
  std::string placeholders;
  for (const platform::Value& rowID : rowIDs) {
    if (!rowID.isNumber()) {
      APMFailWithError(error, 3, "Received invalid type for row ID to process");
      return std::nullopt;
    }
    placeholders += placeholders.empty() ? "?" : ",?";
  }
  return "rowid IN (" + placeholders + ")";
}

bool APMDatabase::incrementRetryCounterForBundlesWithIDs(const std::vector<platform::Value>& rowIDs,
                                                         platform::Error* error) {
  if (rowIDs.empty()) return APMFailWithError(error, 1, "Failed to increment retry counter");
  // This check only logs; rows already at kMaxRetryCount are left unchanged by the condition
  // below.
  std::optional<platform::Value> atLimit = m_sqliteStore->numberForQuery(
      "SELECT EXISTS (SELECT 1 FROM queue WHERE retry_count = ? LIMIT 1)", {platform::Value(kMaxRetryCount)}, error);
  if (atLimit && atLimit->boolValue()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 12054,
                            "The number of upload retries exceeds the limit. Will remain unchanged.");
  }
  std::optional<std::string> condition = rowIDCondition(rowIDs, error);
  if (!condition) return false;
  // The row IDs fill the IN placeholders, and kMaxRetryCount is appended last for the retry_count
  // < ? clause.
  Parameters parameters(rowIDs.begin(), rowIDs.end());
  parameters.push_back(platform::Value(kMaxRetryCount));
  return m_sqliteStore->increaseColumn("retry_count", 1, "queue", *condition + " AND retry_count < ?", parameters,
                                       error);
}

std::optional<APMDatabase::QueuedBundle> APMDatabase::bundleFromQueueRow(const Record& row, platform::Error* error) {
  if (row.empty()) {
    APMFailWithError(error, 3, "Cannot process empty rowData");
    return std::nullopt;
  }
  const platform::Bytes* data = row.get("data").asData();
  if (data == nullptr || data->empty()) {
    APMFailWithError(error, 3, "Cannot decompress an empty bundle data");
    return std::nullopt;
  }
  // The inflate error's text is passed on with code 2.
  platform::Error inflateError;
  std::optional<platform::Bytes> inflated = ZULGzip::zul_dataByInflatingGzippedData(*data, &inflateError);
  if (!inflated) {
    APMFailWithError(error, 2, inflateError.localizedDescription());
    return std::nullopt;
  }
  std::shared_ptr<APMPBMeasurementBundle> bundle = APMPBMeasurementBundle::initWithBuffer(*inflated);
  if (!bundle) {
    APMFailWithError(error, 2, "Unable to parse bundle from decompressed data");
    return std::nullopt;
  }
  const platform::Value retry = row.get("retry_count");
  // A positive stored retry count overwrites the bundle's own field; a zero or NULL count leaves
  // it as decoded.
  if (!retry.isNull() && retry.longLongValue() > 0) {
    APMPBSetInt32(bundle.get(), APMPBMeasurementBundleSlot::kRetryCount, retry.numberAs<int32_t>());
  }
  // The pair holds the bundle and its queue rowid, which the retry and delete methods take.
  return QueuedBundle{bundle, row.get("rowid").longLongValue()};
}

std::optional<std::vector<APMDatabase::QueuedBundle>> APMDatabase::queryBundlesWithCountLimit(int64_t countLimit,
                                                                                              int64_t sizeLimit,
                                                                                              platform::Error* error) {
  // Oldest rows first, at most countLimit of them.
  std::optional<std::vector<Record>> rows =
      m_sqliteStore->recordsForQuery("SELECT rowid, data, retry_count FROM queue ORDER BY rowid ASC LIMIT ?",
                                     {platform::Value(static_cast<long long>(countLimit))}, error);
  if (!rows) return std::nullopt;
  std::vector<QueuedBundle> bundles;
  int32_t sum = 0;
  for (const Record& row : *rows) {
    platform::Error rowError;
    std::optional<QueuedBundle> bundle = bundleFromQueueRow(row, &rowError);
    // A row that cannot be read is skipped, and its error is discarded.
    if (!bundle) continue;
    const int32_t size = static_cast<int32_t>(bundle->first->protoBuffer().value_or(platform::Bytes()).size());
    // The running sum is a 32-bit count, as the size limit of a batch is.
    const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(size));
    // With a limit of 100 and sizes 60 then 50, the second bundle is left out, since 110 would
    // exceed the limit. A first bundle of 150 is still taken alone, and the break after it ends
    // the batch.
    if (!bundles.empty() && next > sizeLimit) break;
    bundles.push_back(*bundle);
    sum = next;
    if (sum > sizeLimit) break;
  }
  return bundles;
}

std::optional<std::string> APMDatabase::newestStoredAppInstanceID(platform::Error* error) {
  // A bundle counts only when it holds a non-empty app instance ID.
  auto carried = [](const std::shared_ptr<APMPBMeasurementBundle>& bundle) -> std::optional<std::string> {
    std::optional<std::string> id =
        bundle ? APMPBGetString(bundle.get(), APMPBMeasurementBundleSlot::kAppInstanceID) : std::nullopt;
    return id && !id->empty() ? id : std::nullopt;
  };
  // Fingerprints are ordered by their newest event, so metadata of recent events is searched
  // first.
  std::optional<std::vector<Record>> metadata = m_sqliteStore->recordsForQuery(
      "SELECT metadata_fingerprint FROM raw_events GROUP BY metadata_fingerprint ORDER BY MAX(rowid) DESC", {}, error);
  if (!metadata) return std::nullopt;
  for (const Record& row : *metadata) {
    platform::Error rowError;
    const int64_t fingerprint = row.get("metadata_fingerprint").longLongValue();
    if (std::optional<std::string> id = carried(queryRawEventsMetadataWithFingerprint(fingerprint, &rowError)))
      return id;
  }
  // If no raw event's metadata holds an ID, the queue is searched newest first; rows that cannot
  // be read are skipped.
  std::optional<std::vector<Record>> queued =
      m_sqliteStore->recordsForQuery("SELECT rowid, data, retry_count FROM queue ORDER BY rowid DESC", {}, error);
  if (!queued) return std::nullopt;
  for (const Record& row : *queued) {
    platform::Error rowError;
    std::optional<QueuedBundle> bundle = bundleFromQueueRow(row, &rowError);
    if (std::optional<std::string> id = bundle ? carried(bundle->first) : std::nullopt) return id;
  }
  return std::nullopt;
}

std::optional<std::vector<APMDatabase::QueuedBundle>> APMDatabase::queryBundlesWithRowIDs(
    const std::vector<platform::Value>& rowIDs, platform::Error* error) {
  std::optional<std::string> condition = rowIDCondition(rowIDs, error);
  if (!condition) return std::nullopt;
  std::optional<std::vector<Record>> rows =
      m_sqliteStore->recordsForQuery("SELECT rowid, data, retry_count FROM queue WHERE " + *condition, rowIDs, error);
  if (!rows) return std::nullopt;
  std::vector<QueuedBundle> bundles;
  for (const Record& row : *rows) {
    platform::Error rowError;
    if (std::optional<QueuedBundle> bundle = bundleFromQueueRow(row, &rowError)) bundles.push_back(*bundle);
  }
  return bundles;
}

bool APMDatabase::deleteBundlesWithRowIDs(const std::vector<platform::Value>& rowIDs, platform::Error* error) {
  std::optional<std::string> condition = rowIDCondition(rowIDs, error);
  if (!condition) return false;
  // Success means the delete ran, even if none of the IDs matched a row.
  return m_sqliteStore->deleteRecordsFromTableWithName("queue", *condition, rowIDs, error).has_value();
}

std::optional<platform::Value> APMDatabase::queryLatestBundleTime(platform::Error* error) {
  return m_sqliteStore->numberForQuery("SELECT MAX(bundle_end_timestamp) FROM queue", {}, error);
}

std::optional<platform::Value> APMDatabase::containsRealtimeBundlesWithError(platform::Error* error) {
  // The flag is bound, so that the statement is prepared once.
  return m_sqliteStore->numberForQuery("SELECT EXISTS (SELECT 1 FROM queue WHERE is_realtime = ? LIMIT 1)",
                                       {platform::Value(1)}, error);
}

std::optional<bool> APMDatabase::maybeDeleteStaleData(platform::Error* error) {
  const double current = now();
  // Without a persisted config, the last cleanup counts as time 0, so cleanup is due whenever now
  // exceeds the interval.
  const double last = m_persistedConfig ? m_persistedConfig->lastDeleteStaleBundlesTimestamp() : 0;
  std::shared_ptr<APMRemoteConfig> settings = APMEngineServices::remoteConfig();
  // The absolute difference also makes a clock set backwards far enough count as due.
  if (!(std::fabs(current - last) > settings->databaseDeleteStaleBundlesInterval())) return false;
  const double maxAge = settings->maxQueueTime();
  // A failure returns nothing and leaves the timestamp unrecorded, so the next call tries again.
  if (!deleteStaleRawEventsDataOlderThanMaxAge(maxAge, error) || !deleteStaleBundlesOlderThanMaxAge(maxAge, error)) {
    return std::nullopt;
  }
  if (m_persistedConfig) m_persistedConfig->setLastDeleteStaleBundlesTimestamp(current);
  return true;
}

bool APMDatabase::deleteStaleBundlesOlderThanMaxAge(double maxAge, platform::Error* error) {
  if (maxAge < 0) return APMFailWithError(error, 1, "Cannot delete stale bundles after negative time period");
  // Uses the same window in both directions as the raw event cleanup, applied to each bundle's end
  // timestamp in seconds.
  return m_sqliteStore
      ->deleteRecordsFromTableWithName("queue", "abs(bundle_end_timestamp - cast(? as REAL)) > cast(? as REAL)",
                                       {platform::Value(now()), platform::Value(maxAge)}, error)
      .has_value();
}
