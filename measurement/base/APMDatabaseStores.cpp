// APMDatabase: user properties, audience filters and results, conditional
// user properties, purchases and subscriptions, complex events and
// on-device-measurement values.
#include <set>

#include "measurement/base/APMDataTypeValidator.h"
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMNameTables.h"
#include "measurement/base/internal/APMBaseSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/time/Clock.h"

namespace {

// Cap on user properties, used twice: as the LIMIT of kAllUserAttributesQuery and as the row limit
// passed to upsertDataType in updateUserAttribute.
constexpr int64_t kUserAttributesLimit = 1000;
constexpr int64_t kConditionalPropertiesLimit = 1000;
// Row limit passed to upsertDataType in updateODMValue. It is far smaller than the other limits.
constexpr int64_t kODMValuesLimit = 10;
// Number of newest purchase fingerprints kept after each insert. It is bound as the OFFSET of the
// trimming delete in insertIfNotDuplicatePurchaseFingerprint.
constexpr int64_t kPurchasesKept = 1000;
// Number of newest subscription IDs kept. It is applied only when deleteSubscriptionsOverLimit
// runs, not on each insert.
constexpr int64_t kSubscriptionsKept = 1000;

// A user property from its stored origin, name, value and set time.
std::shared_ptr<APMUserAttribute> userAttributeFromColumns(const platform::Value& origin, const platform::Value& name,
                                                           const platform::Value& stored,
                                                           const platform::Value& setTimestamp) {
  // A null stored value, or one valueFromObject cannot convert, gives no attribute. No error is
  // set, so callers just see nullptr.
  APMValuePtr value = stored.isNull() ? nullptr : APMValue::valueFromObject(stored);
  if (!value) return nullptr;
  return APMUserAttribute::initWithOrigin(origin.stringValue(), name.stringValue(), value, setTimestamp.doubleValue());
}

// Rejects an empty record with code 3. Otherwise it reads the four columns by name and builds the
// attribute through the same helper as the column-ordered path.
std::shared_ptr<APMUserAttribute> userAttributeFromRow(const APMSqliteStore::Record& row, platform::Error* error) {
  if (row.empty()) {
    APMFailWithError(error, 3, "Received empty dictionary for getting user property");
    return nullptr;
  }
  return userAttributeFromColumns(row["origin"], row["name"], row["value"], row["set_timestamp"]);
}

// All user properties, read on every event: the columns a property is made
// of, in the order of userAttributeFromColumns.
const std::string kAllUserAttributesQuery =
    "SELECT origin, name, value, set_timestamp FROM user_attributes"
    " ORDER BY rowid LIMIT " +
    std::to_string(kUserAttributesLimit);

// The flags of an encoded filter message (all NO when it does not decode).
template <class Message>
std::tuple<bool, bool, bool> filterFlags(const platform::Value& data, int32_t sessionSlot, int32_t dynamicSlot,
                                         int32_t sequenceSlot) {
  // When the column yields no bytes (for example a null column), no message is decoded and the
  // pointer stays null.
  const platform::Bytes* bytes = data.asData();
  std::shared_ptr<Message> message = bytes != nullptr ? Message::initWithBuffer(*bytes) : nullptr;
  // A blob that is missing or fails to decode gives all three flags off rather than an error. The
  // filter is still built from the row.
  if (!message) return {false, false, false};
  return {APMPBGetBool(message.get(), sessionSlot), APMPBGetBool(message.get(), dynamicSlot),
          APMPBGetBool(message.get(), sequenceSlot)};
}

// Copies the bytes of a value, or gives empty bytes when it holds none. Callers therefore always
// get a buffer, never a null.
platform::Bytes bytesOf(const platform::Value& value) {
  const platform::Bytes* bytes = value.asData();
  return bytes != nullptr ? *bytes : platform::Bytes();
}

// "(audience_id=%d AND filter_id=%d)" per filter, joined by " OR ".
std::string filterCondition(const std::vector<std::shared_ptr<APMAudienceFilter>>& filters) {
  // Joins one clause per filter with " OR ". For example, filters (audience 1, filter 2) and
  // (audience 1, filter 3) give "(audience_id=1 AND filter_id=2) OR (audience_id=1 AND
  // filter_id=3)". An empty list gives an empty string, which both callers rule out first.
  std::string condition;
  for (const auto& filter : filters) {
    if (!condition.empty()) condition += " OR ";
    condition += "(audience_id=" + std::to_string(filter->audienceID()) +
                 " AND filter_id=" + std::to_string(filter->filterID()) + ")";
  }
  return condition;
}

}  // namespace

// --- user properties ------------------------------------------------------------------------------

std::optional<platform::Value> APMDatabase::publicUserAttributeCount(platform::Error* error) {
  // The '!' escape makes '_' literal, so this counts names that do not begin with an underscore.
  // Unescaped, '_' would match any one character and every non-empty name would be excluded.
  return m_sqliteStore->numberForQuery("SELECT count(1) FROM user_attributes WHERE name NOT LIKE '!_%' ESCAPE '!'", {},
                                       error);
}

std::optional<platform::Value> APMDatabase::userAttributeCountForOrigin(const std::string& origin,
                                                                        platform::Error* error) {
  // An empty origin fails with code 1 before any query runs.
  if (origin.empty()) {
    APMFailWithError(error, 1, "Received empty user property origin for count query");
    return std::nullopt;
  }
  return m_sqliteStore->numberForQuery("SELECT count(1) FROM user_attributes WHERE origin = ?",
                                       {platform::Value(origin)}, error);
}

std::optional<platform::Value> APMDatabase::containsUserAttributeWithName(const std::string& name,
                                                                          platform::Error* error) {
  if (name.empty()) {
    APMFailWithError(error, 1, "Received empty user property name for exists query");
    return std::nullopt;
  }
  // EXISTS gives 0 or 1, so the returned number can be read as a bool.
  return m_sqliteStore->numberForQuery("SELECT EXISTS (SELECT 1 FROM user_attributes WHERE name = ? LIMIT 1)",
                                       {platform::Value(name)}, error);
}

std::shared_ptr<APMUserAttribute> APMDatabase::userAttributeWithName(const std::string& name, platform::Error* error) {
  // Only the first matching row is used. Both a failed read and no match return nullptr, so
  // callers tell them apart by whether error was set.
  auto rows = dataTypesFromTableWithName<APMUserAttribute>("user_attributes", "name", platform::Value(name), error,
                                                           userAttributeFromRow);
  if (!rows || rows->empty()) return nullptr;
  return rows->front();
}

std::optional<std::vector<std::shared_ptr<APMUserAttribute>>> APMDatabase::allLifetimeValueUserAttributes(
    platform::Error* error) {
  // With the escapes, the pattern matches names that begin with the literal text "_ltv_". Matching
  // rows come newest first by set_timestamp.
  std::optional<std::vector<Record>> rows = m_sqliteStore->recordsForQuery(
      "SELECT * FROM user_attributes WHERE name LIKE '!_ltv!_%' ESCAPE '!' ORDER BY set_timestamp DESC", {}, error);
  if (!rows) return std::nullopt;
  std::vector<std::shared_ptr<APMUserAttribute>> attributes;
  for (const Record& row : *rows) {
    std::shared_ptr<APMUserAttribute> attribute = userAttributeFromRow(row, error);
    // Unlike userAttributesIncludingInternal, one row that cannot become an attribute ends the
    // whole read with nullopt. This includes a row with a null value, for which no error is set.
    if (!attribute) return std::nullopt;
    attributes.push_back(attribute);
  }
  return attributes;
}

std::optional<std::vector<std::shared_ptr<APMUserAttribute>>> APMDatabase::userAttributesIncludingInternal(
    bool includingInternal, platform::Error* error, bool* readWholeTable) {
  std::vector<std::shared_ptr<APMUserAttribute>> read;
  int64_t rows = 0;
  // Cleared first, so a failed read leaves it false.
  if (readWholeTable != nullptr) *readWholeTable = false;
  // Rows arrive as positional columns in the order of kAllUserAttributesQuery, so column 0 is
  // origin and column 3 is set_timestamp.
  if (!readRowsOfFixedQuery(kAllUserAttributesQuery, {}, error, [&](std::span<const platform::Value> columns) {
        // Counted before the shape check, so malformed or unconvertible rows still count toward
        // the limit test below.
        ++rows;
        // A row of the wrong width, or one whose value does not convert, is skipped silently
        // instead of failing the read.
        if (columns.size() != 4) return;
        if (auto attribute = userAttributeFromColumns(columns[0], columns[1], columns[2], columns[3])) {
          read.push_back(std::move(attribute));
        }
      })) {
    return std::nullopt;
  }
  // The query stops at the limit, so reaching it means more rows may exist. With 999 rows the flag
  // is true. With 1000 it is false, even if the table holds exactly 1000.
  if (readWholeTable != nullptr) *readWholeTable = rows < kUserAttributesLimit;
  std::optional<std::vector<std::shared_ptr<APMUserAttribute>>> all = std::move(read);
  // Internal properties are kept, so every row read is returned as is.
  if (includingInternal) return all;
  std::vector<std::shared_ptr<APMUserAttribute>> visible;
  for (const auto& attribute : *all) {
    const std::string& name = attribute->name();
    // Hidden properties are those with a leading underscore, a prefix the validator reserves, or a
    // name in the reserved set. Each check drops the property from the visible list.
    if (name.empty() || name[0] == '_') continue;
    if (APMDataTypeValidator::hasReservedPrefixes(platform::Value(name))) continue;
    if (APMReservedUserPropertyNames().count(name) > 0) continue;
    visible.push_back(attribute);
  }
  return visible;
}

bool APMDatabase::updateUserAttribute(const APMUserAttribute* attribute, platform::Error* error) {
  // Checks run in order, so the first failure decides the error. A null property or empty origin
  // gives code 3; an empty name or empty string value gives code 1.
  if (attribute == nullptr)
    return APMFailWithError(error, 3, "Received empty user property for getting dictionary representation");
  if (attribute->origin().empty()) {
    return APMFailWithError(error, 3, "Received user property with empty origin for getting dictionary representation");
  }
  if (attribute->name().empty()) {
    return APMFailWithError(error, 1, "Received user property with empty name for getting dictionary representation");
  }
  // A null value is accepted and stored as a null column. userAttributeFromColumns later skips
  // such a row when reading.
  const APMValuePtr& value = attribute->value();
  // value_or("") makes a string value with no text count as empty, so it is rejected too.
  if (value && value->isString() && value->stringValue().value_or("").empty()) {
    return APMFailWithError(error, 1, "Received empty string value for user property");
  }
  // The column names here must match those the readers use: origin, name, value and set_timestamp.
  Record row{{"origin", attribute->origin()},
             {"name", attribute->name()},
             {"value", value ? storableValue(*value) : platform::Value()},
             {"set_timestamp", attribute->lastSetTimestamp()}};
  // Keyed on name, so setting an existing name replaces its row rather than adding a second one.
  return upsertDataType(row, "user_attributes", "name", platform::Value(attribute->name()), kUserAttributesLimit,
                        error);
}

bool APMDatabase::deleteUserAttributeWithName(const std::string& name, platform::Error* error) {
  return m_sqliteStore->deleteRecordFromTableWithName("user_attributes", "name", platform::Value(name), error);
}

// --- audience filters and results ---------------------------------------------------------------------

std::optional<std::vector<int32_t>> APMDatabase::allAudienceIDs(platform::Error* error) {
  // UNION removes duplicates, so an audience that appears in both filter tables is listed once.
  std::optional<std::vector<Record>> rows = m_sqliteStore->recordsForQuery(
      "SELECT audience_id FROM event_filters UNION SELECT audience_id FROM property_filters", {}, error);
  if (!rows) return std::nullopt;
  std::vector<int32_t> ids;
  for (const Record& row : *rows) {
    const platform::Value& id = row["audience_id"];
    // A single non-numeric ID fails the whole call, and no partial list is returned.
    if (!id.isNumeric()) {
      APMFailWithError(error, 1, "Received nil audience ID for querying all audience IDs");
      return std::nullopt;
    }
    ids.push_back(id.numberAs<int32_t>());
  }
  return ids;
}

std::optional<std::vector<std::shared_ptr<APMEventFilter>>> APMDatabase::eventFiltersForEventName(
    const std::string& name, platform::Error* error) {
  if (name.empty()) {
    APMFailWithError(error, 1, "Received empty event name for getting event filters");
    return std::nullopt;
  }
  // Each row is turned into a filter by the lambda below. A row it rejects is handled by
  // dataTypesFromTableWithName.
  return dataTypesFromTableWithName<APMEventFilter>(
      "event_filters", "event_name", platform::Value(name), error,
      [](const Record& row, platform::Error* rowError) -> std::shared_ptr<APMEventFilter> {
        if (row.empty()) {
          APMFailWithError(rowError, 3, "Received empty dictionary for getting event filter");
          return nullptr;
        }
        // The session, dynamic and sequence flags come from the decoded blob, not from the
        // session_scoped column.
        auto [session, dynamic, sequence] =
            filterFlags<APMPBEventFilter>(row["data"], APMPBEventFilterSlot::kSessionScoped,
                                          APMPBEventFilterSlot::kDynamic, APMPBEventFilterSlot::kSequence);
        // bytesOf keeps the raw blob even when it did not decode, so the filter carries its data
        // with all flags off.
        return APMEventFilter::initWithAudienceID(row["audience_id"].numberAs<int32_t>(),
                                                  row["filter_id"].numberAs<int32_t>(), row["event_name"].stringValue(),
                                                  bytesOf(row["data"]), session, dynamic, sequence);
      });
}

std::optional<std::vector<std::shared_ptr<APMPropertyFilter>>> APMDatabase::propertyFiltersForPropertyName(
    const std::string& name, platform::Error* error) {
  if (name.empty()) {
    APMFailWithError(error, 1, "Received empty property name for getting property filters");
    return std::nullopt;
  }
  // Mirrors eventFiltersForEventName, keyed on property_name and decoding the property filter
  // message.
  return dataTypesFromTableWithName<APMPropertyFilter>(
      "property_filters", "property_name", platform::Value(name), error,
      [](const Record& row, platform::Error* rowError) -> std::shared_ptr<APMPropertyFilter> {
        if (row.empty()) {
          APMFailWithError(rowError, 3, "Received empty dictionary for getting property filter");
          return nullptr;
        }
        auto [session, dynamic, sequence] =
            filterFlags<APMPBPropertyFilter>(row["data"], APMPBPropertyFilterSlot::kSessionScoped,
                                             APMPBPropertyFilterSlot::kDynamic, APMPBPropertyFilterSlot::kSequence);
        return APMPropertyFilter::initWithAudienceID(
            row["audience_id"].numberAs<int32_t>(), row["filter_id"].numberAs<int32_t>(),
            row["property_name"].stringValue(), bytesOf(row["data"]), session, dynamic, sequence);
      });
}

bool APMDatabase::updateEventFilters(const std::vector<std::shared_ptr<APMAudienceFilter>>& filters,
                                     platform::Error* error) {
  // An empty list is an error with code 1 rather than a no-op success.
  if (filters.empty()) return APMFailWithError(error, 1, "Received empty event filters to update");
  for (const auto& element : filters) {
    // The cast tells a null element (code 3) apart from an element of another filter type (code
    // 1).
    auto filter = std::dynamic_pointer_cast<APMEventFilter>(element);
    if (element && !filter) return APMFailWithError(error, 1, "Received unknown data type to update event filter");
    if (!filter) return APMFailWithError(error, 3, "Received empty event filter for getting dictionary representation");
    if (filter->eventName().empty()) {
      return APMFailWithError(error, 3,
                              "Received event filter with empty event name for getting dictionary representation");
    }
    if (filter->data().empty()) {
      return APMFailWithError(error, 3, "Received event filter with empty data for getting dictionary representation");
    }
    // Only the session flag gets its own column, which allSessionScopedFilters queries. The
    // dynamic and sequence flags are recovered from data when read.
    Record row{{"audience_id", filter->audienceID()},
               {"filter_id", filter->filterID()},
               {"event_name", filter->eventName()},
               {"data", platform::Value::data(filter->data())},
               {"session_scoped", filter->isSessionScoped() ? 1 : 0}};
    // Filters are inserted one by one. A failure returns false after the earlier filters of the
    // list have already been passed to insertDataType.
    if (!insertDataType(row, "event_filters", error)) return false;
  }
  return true;
}

bool APMDatabase::updatePropertyFilters(const std::vector<std::shared_ptr<APMAudienceFilter>>& filters,
                                        platform::Error* error) {
  if (filters.empty()) return APMFailWithError(error, 1, "Received empty property filters to update");
  for (const auto& element : filters) {
    // Same validation order as updateEventFilters: wrong type, null, empty name, empty data.
    auto filter = std::dynamic_pointer_cast<APMPropertyFilter>(element);
    if (element && !filter) return APMFailWithError(error, 1, "Received unknown data type to update property filter");
    if (!filter)
      return APMFailWithError(error, 3, "Received empty property filter for getting dictionary representation");
    if (filter->propertyName().empty()) {
      return APMFailWithError(
          error, 3, "Received property filter with empty property name for getting dictionary representation");
    }
    if (filter->data().empty()) {
      return APMFailWithError(error, 3,
                              "Received property filter with empty data for getting dictionary representation");
    }
    Record row{{"audience_id", filter->audienceID()},
               {"filter_id", filter->filterID()},
               {"property_name", filter->propertyName()},
               {"data", platform::Value::data(filter->data())},
               {"session_scoped", filter->isSessionScoped() ? 1 : 0}};
    if (!insertDataType(row, "property_filters", error)) return false;
  }
  return true;
}

bool APMDatabase::deleteEventFilters(const std::vector<std::shared_ptr<APMAudienceFilter>>& filters,
                                     platform::Error* error) {
  // Every element is checked before anything is deleted, so one wrong or null element deletes
  // nothing. Casting a null pointer also fails.
  if (filters.empty()) return APMFailWithError(error, 1, "Received empty event filters to delete");
  for (const auto& filter : filters) {
    if (!std::dynamic_pointer_cast<APMEventFilter>(filter)) {
      return APMFailWithError(error, 1, "Received unknown type to delete event filter");
    }
  }
  // Any deleted count, including zero, is reported as success; only a failed delete gives false.
  return m_sqliteStore->deleteRecordsFromTableWithName("event_filters", filterCondition(filters), {}, error)
      .has_value();
}

bool APMDatabase::deletePropertyFilters(const std::vector<std::shared_ptr<APMAudienceFilter>>& filters,
                                        platform::Error* error) {
  if (filters.empty()) return APMFailWithError(error, 1, "Received empty property filters to delete");
  for (const auto& filter : filters) {
    if (!std::dynamic_pointer_cast<APMPropertyFilter>(filter)) {
      return APMFailWithError(error, 1, "Received unknown type to delete property filter");
    }
  }
  // Same as deleteEventFilters against property_filters. The condition is built only from integer
  // IDs.
  return m_sqliteStore->deleteRecordsFromTableWithName("property_filters", filterCondition(filters), {}, error)
      .has_value();
}

bool APMDatabase::deleteAllEventFilters(platform::Error* error) {
  return m_sqliteStore->deleteAllRecordsFromTableWithName("event_filters", error);
}

bool APMDatabase::deleteAllPropertyFilters(platform::Error* error) {
  return m_sqliteStore->deleteAllRecordsFromTableWithName("property_filters", error);
}

std::optional<std::map<int32_t, std::vector<int32_t>>> APMDatabase::allSessionScopedFilters(platform::Error* error) {
  // UNION merges the session-scoped pairs of both tables and drops exact duplicates.
  std::optional<std::vector<Record>> rows = m_sqliteStore->recordsForQuery(
      "SELECT audience_id, filter_id FROM event_filters WHERE session_scoped = 1 UNION SELECT audience_id, filter_id "
      "FROM property_filters WHERE session_scoped = 1",
      {}, error);
  if (!rows) return std::nullopt;
  std::map<int32_t, std::vector<int32_t>> filters;
  for (const Record& row : *rows) {
    // Groups filter IDs by audience. For example, rows (5,1), (5,2), (7,1) give {5: [1, 2], 7:
    // [1]}.
    filters[row["audience_id"].numberAs<int32_t>()].push_back(row["filter_id"].numberAs<int32_t>());
  }
  return filters;
}

namespace {

// Previous results stay absent when the column holds no bytes. Current results become empty bytes
// in that case.
std::shared_ptr<APMFilterResult> filterResultFromRow(const APMSqliteStore::Record& row, platform::Error* error) {
  if (row.empty()) {
    APMFailWithError(error, 3, "Received empty dictionary for getting filter result");
    return nullptr;
  }
  std::optional<platform::Bytes> previous;
  if (const platform::Bytes* bytes = row["previous_results"].asData()) previous = *bytes;
  return APMFilterResult::initWithAudienceID(row["audience_id"].numberAs<int32_t>(), bytesOf(row["current_results"]),
                                             previous);
}

}  // namespace

std::optional<std::map<int32_t, std::shared_ptr<APMFilterResult>>> APMDatabase::allFilterResults(
    platform::Error* error) {
  // Keyed by audience, so if two rows share an audience ID the later one read replaces the
  // earlier.
  auto results =
      allDataTypesFromTableWithName<APMFilterResult>("audience_filter_values", -1, error, filterResultFromRow);
  if (!results) return std::nullopt;
  std::map<int32_t, std::shared_ptr<APMFilterResult>> byAudience;
  for (const auto& result : *results) byAudience[result->audienceID()] = result;
  return byAudience;
}

std::shared_ptr<APMFilterResult> APMDatabase::filterResultForAudienceID(int32_t audienceID, platform::Error* error) {
  // Returns the first row for the audience. Both failure and no row give nullptr.
  auto results = dataTypesFromTableWithName<APMFilterResult>("audience_filter_values", "audience_id",
                                                             platform::Value(audienceID), error, filterResultFromRow);
  if (!results || results->empty()) return nullptr;
  return results->front();
}

bool APMDatabase::updateFilterResults(const std::vector<std::shared_ptr<APMFilterResult>>& results,
                                      platform::Error* error) {
  // An empty list fails with code 1. A null result or one with empty current results fails with
  // code 3.
  if (results.empty()) return APMFailWithError(error, 1, "Received empty filter results to update");
  for (const auto& result : results) {
    if (!result)
      return APMFailWithError(error, 3, "Received empty filter result for getting dictionary representation");
    if (result->currentResults().empty()) {
      return APMFailWithError(error, 3, "Received filter result with empty data for getting dictionary representation");
    }
    const std::optional<platform::Bytes>& previous = result->previousResults();
    Record row{
        {"audience_id", result->audienceID()},
        {"current_results", platform::Value::data(result->currentResults())},
        {"previous_results", previous && !previous->empty() ? platform::Value::data(*previous) : platform::Value()}};
    // Results are inserted one at a time. A failure stops the loop after the earlier ones were
    // handed to insertDataType.
    if (!insertDataType(row, "audience_filter_values", error)) return false;
  }
  return true;
}

bool APMDatabase::deleteFilterResults(const std::vector<std::shared_ptr<APMFilterResult>>& results,
                                      platform::Error* error) {
  if (results.empty()) return APMFailWithError(error, 1, "Received empty filter results to delete");
  // The set removes duplicates and sorts. Results for audiences 4, 2 and 4 give the condition
  // "audience_id IN (2,4)".
  std::set<int32_t> audiences;
  for (const auto& result : results) {
    // A null element fails with code 1 before any delete runs.
    if (!result) return APMFailWithError(error, 1, "Received unknown type to delete filter result");
    audiences.insert(result->audienceID());
  }
  std::string list;
  for (int32_t audience : audiences) list += (list.empty() ? "" : ",") + std::to_string(audience);
  return m_sqliteStore
      ->deleteRecordsFromTableWithName("audience_filter_values", "audience_id IN (" + list + ")", {}, error)
      .has_value();
}

// --- conditional user properties -----------------------------------------------------------------------

std::shared_ptr<APMEvent> APMDatabase::eventFromBlob(const platform::Value& blob, platform::Error* error) {
  // There are three failure stages, all with code 2: the value holds no bytes, the bytes do not
  // parse as an event message, or the message does not make an event.
  const platform::Bytes* bytes = blob.asData();
  if (bytes == nullptr) {
    APMFailWithError(error, 2, "Failed to convert data to an event. Data must be a NSData instance");
    return nullptr;
  }
  std::shared_ptr<APMPBEvent> proto = APMPBEvent::initWithBuffer(*bytes);
  if (!proto) {
    APMFailWithError(error, 2, "Failed to parse event from data");
    return nullptr;
  }
  std::shared_ptr<APMEvent> event = APMEvent::initWithEventProto(proto.get());
  if (!event) APMFailWithError(error, 2, "Failed to initialize event from proto data");
  return event;
}

std::shared_ptr<APMConditionalUserProperty> APMDatabase::conditionalUserPropertyFromRow(const Record& row,
                                                                                        platform::Error* error) {
  // Scalar columns are copied directly. A null value column leaves the value null rather than
  // failing.
  auto property = std::make_shared<APMConditionalUserProperty>();
  property->setName(row["name"].stringValue());
  property->setOrigin(row["origin"].stringValue());
  const platform::Value& value = row["value"];
  property->setValue(value.isNull() ? nullptr : APMValue::valueFromObject(value));
  property->setTriggerTimeout(row["trigger_timeout"].doubleValue());
  property->setTimeToLive(row["time_to_live"].doubleValue());
  // The trigger event name is set only when the column is non-null, so a property stored without
  // one keeps its default.
  if (!row["trigger_event_name"].isNull()) property->setTriggerEventName(row["trigger_event_name"].stringValue());
  // Pairs each event column with its setter, so the three blobs share one decode path through
  // member-function pointers.
  struct EventColumn {
    const char* column;
    void (APMConditionalUserProperty::*set)(const std::shared_ptr<APMEvent>&);
  };
  for (const EventColumn& entry : {EventColumn{"triggered_event", &APMConditionalUserProperty::setTriggeredEvent},
                                   EventColumn{"timed_out_event", &APMConditionalUserProperty::setTimedOutEvent},
                                   EventColumn{"expired_event", &APMConditionalUserProperty::setExpiredEvent}}) {
    const platform::Value& blob = row[entry.column];
    // A null blob means that event was never stored and is skipped. A blob that fails to decode
    // fails the whole row, with the error from eventFromBlob.
    if (blob.isNull()) continue;
    std::shared_ptr<APMEvent> event = eventFromBlob(blob, error);
    if (!event) return nullptr;
    ((*property).*entry.set)(event);
  }
  property->setActive(row["active"].boolValue());
  property->setCreationTimestamp(row["creation_timestamp"].doubleValue());
  property->setTriggeredTimestamp(row["triggered_timestamp"].doubleValue());
  return property;
}

std::shared_ptr<APMConditionalUserProperty> APMDatabase::conditionalUserPropertyWithName(const std::string& name,
                                                                                         platform::Error* error) {
  auto rows = dataTypesFromTableWithName<APMConditionalUserProperty>(
      "conditional_properties", "name", platform::Value(name), error,
      [this](const Record& row, platform::Error* rowError) { return conditionalUserPropertyFromRow(row, rowError); });
  if (!rows || rows->empty()) return nullptr;
  return rows->front();
}

bool APMDatabase::updateConditionalUserProperty(const APMConditionalUserProperty* property, platform::Error* error) {
  // Unlike updateUserAttribute, a null value is rejected here, and every failure uses code 3.
  if (property == nullptr) {
    return APMFailWithError(error, 3, "Received empty conditional user property for getting dictionary representation");
  }
  if (property->name().empty()) {
    return APMFailWithError(error, 3,
                            "Received conditional user property with empty name for getting dictionary representation");
  }
  if (property->origin().empty()) {
    return APMFailWithError(
        error, 3, "Received conditional user property with empty origin for getting dictionary representation");
  }
  if (!property->value()) {
    return APMFailWithError(error, 3,
                            "Received conditional user property with nil value for getting dictionary representation");
  }
  Record row{{"name", property->name()},
             {"origin", property->origin()},
             {"value", storableValue(*property->value())},
             {"creation_timestamp", property->creationTimestamp()},
             {"active", property->isActive() ? 1 : 0},
             {"trigger_timeout", property->triggerTimeout()},
             {"triggered_timestamp", property->triggeredTimestamp()},
             {"time_to_live", property->timeToLive()}};
  // The trigger event name column is left out of the row when the name is absent or empty.
  if (property->triggerEventName() && !property->triggerEventName()->empty()) {
    row.set("trigger_event_name", *property->triggerEventName());
  }
  // An event that is null or fails to encode is left out of the row silently, with no error.
  auto addEvent = [&row](const char* column, const std::shared_ptr<APMEvent>& event) {
    platform::Bytes bytes;
    if (event && event->encodeProtoEvent(bytes, true)) row.set(column, platform::Value::data(std::move(bytes)));
  };
  addEvent("triggered_event", property->triggeredEvent());
  addEvent("timed_out_event", property->timedOutEvent());
  addEvent("expired_event", property->expiredEvent());
  // Keyed on name with a limit of kConditionalPropertiesLimit, so saving an existing name replaces
  // its row.
  return upsertDataType(row, "conditional_properties", "name", platform::Value(property->name()),
                        kConditionalPropertiesLimit, error);
}

bool APMDatabase::deleteConditionalUserPropertyWithName(const std::string& name, platform::Error* error) {
  return m_sqliteStore->deleteRecordFromTableWithName("conditional_properties", "name", platform::Value(name), error);
}

std::optional<std::vector<std::shared_ptr<APMConditionalUserProperty>>>
APMDatabase::timedOutConditionalUserPropertiesWithError(platform::Error* error) {
  // A property times out when it is not active and the distance from now to its creation exceeds
  // its trigger timeout. For example, creation 100, timeout 50 and now 200 give 100 > 50. abs also
  // counts a now that lies before the creation time.
  return conditionalUserPropertiesWithCondition("active=0 and abs(? - creation_timestamp) > trigger_timeout",
                                                {platform::Value(now())}, error);
}

std::optional<std::vector<std::shared_ptr<APMConditionalUserProperty>>>
APMDatabase::expiredConditionalUserPropertiesWithError(platform::Error* error) {
  // A property expires when it is active and the distance from now to its trigger time exceeds its
  // time to live, the active-side counterpart of the timed-out query.
  return conditionalUserPropertiesWithCondition("active=1 and abs(? - triggered_timestamp) > time_to_live",
                                                {platform::Value(now())}, error);
}

std::optional<std::vector<std::shared_ptr<APMConditionalUserProperty>>>
APMDatabase::triggeredConditionalUserPropertiesWithEventName(const std::string& eventName, platform::Error* error) {
  if (eventName.empty()) {
    APMFailWithError(error, 1, "Received nil/empty event name for querying triggered conditional user properties");
    return std::nullopt;
  }
  // These are the inactive properties waiting on this event that are still within their trigger
  // timeout. For the same row this is the complement of the timed-out test.
  return conditionalUserPropertiesWithCondition(
      "active=0 and trigger_event_name=? and abs(? - creation_timestamp) <= trigger_timeout",
      {platform::Value(eventName), platform::Value(now())}, error);
}

std::optional<std::vector<std::shared_ptr<APMConditionalUserProperty>>>
APMDatabase::conditionalUserPropertiesWithPrefix(const std::string& prefix, const std::string& origin,
                                                 platform::Error* error) {
  // Exact comparisons: "_" and "%" in a prefix or origin are themselves.
  std::vector<std::string> conditions;
  Parameters parameters;
  if (!origin.empty()) {
    conditions.push_back("origin = ?");
    parameters.push_back(platform::Value(origin));
  }
  if (!prefix.empty()) {
    // The prefix is bound twice, once per placeholder. With prefix "ab_" the test is substr(name,
    // 1, 3) = "ab_", which matches "ab_x" but not "abcx".
    conditions.push_back("substr(name, 1, length(?)) = ?");
    parameters.push_back(platform::Value(prefix));
    parameters.push_back(platform::Value(prefix));
  }
  std::string condition;
  // Joins the present conditions with AND. The parameters are already in the order their
  // placeholders appear.
  for (const std::string& part : conditions) condition += (condition.empty() ? "" : " AND ") + part;
  // With neither filter, a condition that is always true returns every row. This is needed because
  // conditionalUserPropertiesWithCondition rejects an empty condition.
  if (condition.empty()) condition = "1 == 1";
  return conditionalUserPropertiesWithCondition(condition, parameters, error);
}

std::optional<std::vector<std::shared_ptr<APMConditionalUserProperty>>>
APMDatabase::conditionalUserPropertiesWithCondition(const std::string& condition, const Parameters& parameterValues,
                                                    platform::Error* error) {
  if (condition.empty()) {
    APMFailWithError(error, 1, "Received empty condition for querying a conditional user property");
    return std::nullopt;
  }
  // The condition is spliced into the text and parameterValues bind its placeholders in order.
  // Rows come back in rowid order.
  std::optional<std::vector<Record>> rows = m_sqliteStore->recordsForQuery(
      "SELECT rowid, * FROM conditional_properties WHERE " + condition + " ORDER BY rowid", parameterValues, error);
  if (!rows) return std::nullopt;
  std::vector<std::shared_ptr<APMConditionalUserProperty>> properties;
  for (const Record& row : *rows) {
    std::shared_ptr<APMConditionalUserProperty> property = conditionalUserPropertyFromRow(row, error);
    // One undecodable row ends the whole query with nullopt.
    if (!property) return std::nullopt;
    properties.push_back(property);
  }
  return properties;
}

// --- purchases and subscriptions ------------------------------------------------------------------------

std::optional<bool> APMDatabase::insertIfNotDuplicatePurchaseFingerprint(const std::string& fingerprint,
                                                                         platform::Error* error) {
  // An empty fingerprint returns false with no error, the same answer as a duplicate.
  if (fingerprint.empty()) return false;
  std::optional<platform::Value> exists =
      m_sqliteStore->numberForQuery("SELECT EXISTS (SELECT 1 FROM purchase_transactions WHERE fingerprint = ? LIMIT 1)",
                                    {platform::Value(fingerprint)}, error);
  if (!exists) return std::nullopt;
  // A fingerprint already stored returns false and changes nothing.
  if (exists->boolValue()) return false;
  if (!insertDataType(Record{{"fingerprint", fingerprint}}, "purchase_transactions", error)) return std::nullopt;
  // Selecting by descending rowid and skipping kPurchasesKept rows leaves every older row to
  // delete; LIMIT -1 removes the cap. With 1001 rows, the oldest one is deleted.
  if (!m_sqliteStore->deleteRecordsFromTableWithName(
          "purchase_transactions",
          "rowid IN (SELECT rowid FROM purchase_transactions ORDER BY rowid DESC LIMIT -1 OFFSET ?)",
          {platform::Value(static_cast<long long>(kPurchasesKept))}, error)) {
    return std::nullopt;
  }
  return true;
}

std::optional<bool> APMDatabase::insertIfNotDuplicateSubscriptionID(const std::string& subscriptionID,
                                                                    platform::Error* error) {
  // Same check-then-insert as for purchases, but nothing is trimmed here.
  // deleteSubscriptionsOverLimit does that separately.
  if (subscriptionID.empty()) return false;
  std::optional<platform::Value> exists =
      m_sqliteStore->numberForQuery("SELECT EXISTS (SELECT 1 FROM subscriptions WHERE subscription_id = ? LIMIT 1)",
                                    {platform::Value(subscriptionID)}, error);
  if (!exists) return std::nullopt;
  if (exists->boolValue()) return false;
  if (!insertDataType(Record{{"subscription_id", subscriptionID}}, "subscriptions", error)) return std::nullopt;
  return true;
}

std::optional<int32_t> APMDatabase::deleteSubscriptionsOverLimit(platform::Error* error) {
  // Keeps the newest kSubscriptionsKept rows by rowid and returns the delete's result, nullopt on
  // failure.
  return m_sqliteStore->deleteRecordsFromTableWithName(
      "subscriptions", "rowid IN (SELECT rowid FROM subscriptions ORDER BY rowid DESC LIMIT -1 OFFSET ?)",
      {platform::Value(static_cast<long long>(kSubscriptionsKept))}, error);
}

// --- complex events -----------------------------------------------------------------------------------------

bool APMDatabase::updateComplexEventForAudienceEvaluationWithEventID(int64_t eventID, int64_t childEventCount,
                                                                     const APMEvent* mainEvent,
                                                                     platform::Error* error) {
  // A null event or a blob that encodes to nothing fails with code 1 before any insert.
  if (mainEvent == nullptr) return APMFailWithError(error, 1, "Received nil main event");
  platform::Bytes bytes;
  if (!mainEvent->encodeProtoEvent(bytes, true) || bytes.empty()) {
    return APMFailWithError(error, 1, "Cannot create the main event blob");
  }
  // event_id is the key that mainEventAndChildCountPairWithEventID and the delete look up.
  Record row{{"main_event", platform::Value::data(std::move(bytes))},
             {"event_id", static_cast<long long>(eventID)},
             {"children_to_process", static_cast<long long>(childEventCount)}};
  return insertDataType(row, "main_event_params", error);
}

std::optional<std::pair<std::shared_ptr<APMEvent>, int64_t>> APMDatabase::mainEventAndChildCountPairWithEventID(
    int64_t eventID, platform::Error* error) {
  std::optional<std::vector<Record>> rows =
      m_sqliteStore->recordsForQuery("SELECT * FROM main_event_params WHERE event_id=? LIMIT 1",
                                     {platform::Value(static_cast<long long>(eventID))}, error);
  // No matching row and a failed query both give nullopt. Only the failure can have set error.
  if (!rows || rows->empty()) return std::nullopt;
  const Record& row = rows->front();
  // The decode error goes to a local and is dropped. A null or undecodable blob is reported with
  // one code 3 message instead.
  platform::Error blobError;
  std::shared_ptr<APMEvent> event = row["main_event"].isNull() ? nullptr : eventFromBlob(row["main_event"], &blobError);
  if (!event) {
    APMFailWithError(error, 3, "Main event blob is nil in database");
    return std::nullopt;
  }
  const platform::Value& children = row["children_to_process"];
  // A missing or non-numeric children count fails the lookup even when the event decoded.
  if (!children.isNumeric()) {
    APMFailWithError(error, 3, "Complex event does not have children count in database");
    return std::nullopt;
  }
  return std::make_pair(event, children.longLongValue());
}

bool APMDatabase::deleteComplexEventForAudienceEvaluationWithEventID(int64_t eventID, platform::Error* error) {
  // Deletes every row with this event ID. Any count, including zero, is reported as success.
  return m_sqliteStore
      ->deleteRecordsFromTableWithName("main_event_params", "event_id=?",
                                       {platform::Value(static_cast<long long>(eventID))}, error)
      .has_value();
}

// --- on-device measurement values ---------------------------------------------------------------------------

std::optional<APMDatabase::Record> APMDatabase::ODMValueWithName(const std::string& name, platform::Error* error) {
  // An empty name fails with code 1 before the query.
  if (name.empty()) {
    APMFailWithError(error, 1, "Received ODM value with empty name for query");
    return std::nullopt;
  }
  // Asked for four names on every event: one fixed text, read as a fixed
  // statement (the name bound where it is), the row itself as
  // recordsForQuery would give it.
  static const std::string kQuery = "SELECT rowid, * FROM odm_values WHERE name = ?";
  // The name is bound as text to the single placeholder.
  const APMSqliteStore::ColumnValue key[] = {APMSqliteStore::ColumnValue::ofText(name)};
  std::optional<Record> found;
  // found holds the row passed to the callback, and the callback returns false after storing it.
  m_sqliteStore->readRowsOfFixedQuery(kQuery, key, error, [&found](const platform::sqlite::Statement& row) {
    found = APMSqliteStore::recordOfRow(row);
    return false;
  });
  // When no row matches, found stays empty and nullopt is returned.
  return found;
}

bool APMDatabase::updateODMValue(const std::string& value, const std::string& name, double setTimestamp,
                                 platform::Error* error) {
  // Both value and name must be non-empty, each failing with code 1. The upsert is keyed on name
  // with a limit of kODMValuesLimit.
  if (value.empty()) return APMFailWithError(error, 1, "Received empty ODM value for update");
  if (name.empty()) return APMFailWithError(error, 1, "Received ODM value with empty name for update");
  Record row{{"name", name}, {"value", value}, {"set_timestamp", setTimestamp}};
  return upsertDataType(row, "odm_values", "name", platform::Value(name), kODMValuesLimit, error);
}

bool APMDatabase::deleteODMValueWithName(const std::string& name, platform::Error* error) {
  // An empty name fails with code 1. Otherwise the row with that name is deleted.
  if (name.empty()) return APMFailWithError(error, 1, "Received ODM value with empty name for delete");
  return m_sqliteStore->deleteRecordFromTableWithName("odm_values", "name", platform::Value(name), error);
}
