/*
 * Stores audience definitions and keeps, for each audience, a result made of two bit arrays in
 * step with each other: status (the filter was evaluated) and results (the filter was true).
 * updateAudiences checks the definitions, maps public names to internal ones, prunes stale results
 * and replaces every stored filter. The evaluate methods run each filter row stored for an event
 * or property name under a work bound, and write all changed results back in one call. While a
 * BundleWork lives, a shared bound caps every evaluation. resultsForBundling and
 * clearEvaluationResultsForSessionScopedFilters rewrite the stored results, each setting previous
 * bytes to the old current bytes.
 */
#include "measurement/features/APMAudience.h"

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "measurement/base/APMDebugNames.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMNameTables.h"
#include "measurement/base/APMPropertyFilter.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/features/APMAudienceFilters.h"
#include "measurement/features/internal/APMFeatureSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/types/APMEventFilter.h"
#include "platform/crypto/Digest.h"

namespace {

using platform::Value;
using ResultSlot = APMPBResultDataSlot;
using Words = std::vector<uint64_t>;
using FilterResults = std::map<int32_t, std::shared_ptr<APMFilterResult>>;

// The stored ResultData of a result; none when absent or undecodable.
std::shared_ptr<APMPBResultData> currentData(const APMFilterResult* result) {
  if (result == nullptr || result->currentResults().empty()) return nullptr;
  return APMPBResultData::initWithBuffer(result->currentResults());
}

// Reads a repeated numeric field as 64-bit words. A null message or an absent array gives an empty
// vector, which every caller treats as all bits clear.
Words wordsOf(const NANOMessageBase* data, int32_t slot) {
  Words words;
  if (data == nullptr) return words;
  for (const Value& item : APMPBGetArray(data, slot).value_or(platform::Array())) {
    words.push_back(item.numberAs<uint64_t>());
  }
  return words;
}

// Replaces the slot's array with the words in order; word i carries filters 64*i through 64*i+63.
void setWords(NANOMessageBase* data, int32_t slot, const Words& words) {
  platform::Array items;
  for (uint64_t word : words) items.append(Value(static_cast<unsigned long long>(word)));
  APMPBSetArray(data, slot, items);
}

// The auto parameter makes this a function template, so any iterable of messages, such as the
// cache's timestamp lists, becomes a repeated-message value.
platform::Array messagesArray(const auto& messages) {
  platform::Array items;
  for (const auto& message : messages) items.append(APMPBObjectValue(message));
  return items;
}

// Filter f is bit f % 64 of word f / 64 (f >= 0).
struct FilterBit {
  size_t word;
  uint64_t mask;
};
// For example, filter 70 gives word 1 with mask 1<<6, and filter 5 gives word 0 with mask 1<<5.
// Every caller rejects negative IDs first, because the size_t cast would turn them into huge word
// indexes.
FilterBit bitOf(int32_t filterID) { return {static_cast<size_t>(filterID) / 64, uint64_t{1} << (filterID % 64)}; }

bool anySet(const Words& words) {
  // An empty vector counts as no bit set, so a result with no status words is handled as never
  // evaluated.
  return std::any_of(words.begin(), words.end(), [](uint64_t word) { return word != 0; });
}

std::vector<std::shared_ptr<APMFilterResult>> valuesOf(const FilterResults& results) {
  std::vector<std::shared_ptr<APMFilterResult>> values;
  // Results come out in ascending audience ID order, which is the order of the std::map.
  for (const auto& [audienceID, result] : results) values.push_back(result);
  return values;
}

Value eventName(const std::string& name) { return Value(APMDebugEventName(Value(name))); }
Value propertyName(const std::string& name) { return Value(APMDebugUserPropertyName(Value(name))); }

// A name through a public-to-internal map; names absent from it stay.
std::string mapped(const APMNameMap& map, const std::string& name) {
  auto found = map.find(name);
  return found == map.end() ? name : found->second;
}

// The timestamp entries of a result whose filter is not one of `filterIDs`
// (entries that do not decode are dropped).
template <class Entry>
platform::Array entriesNotOf(const NANOMessageBase* data, int32_t slot, int32_t filterIDSlot,
                             const std::set<int32_t>& filterIDs) {
  platform::Array kept;
  // Kept entries are appended as the original values, not re-encoded.
  for (const Value& item : APMPBGetArray<Entry>(data, slot).value_or(platform::Array())) {
    auto entry = APMPBObjectFromValue<Entry>(item);
    if (entry && !filterIDs.contains(APMPBGetInt32(entry.get(), filterIDSlot))) kept.append(item);
  }
  return kept;
}

// The evaluation of one row's decoded filter under a work bound.
template <class Message>
using FilterEvaluation = std::function<APMFilterEvaluation(const Message& filter, APMAudienceWork& work)>;

// One line for each evaluation a bound stops (its own, or the bundle's when
// that ran out first).
void reportSpentWork(APMAudienceWork& work, const Value& nameContext) {
  if (!work.noteSpent()) return;
  monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 6044,
                          "Audience evaluation is over its work limit. Remaining filters will not be evaluated. Name",
                          nameContext);
}

// The log codes and messages that differ between event and property evaluation, so that
// evaluateRows can log for either without knowing which it runs.
struct EvaluationLines {
  int64_t resultQueryCode;
  const char* resultQueryMessage;
  // The row's data does not decode.
  int64_t corruptCode;
  const char* corruptMessage;
  int64_t saveCode;
  const char* saveMessage;
};

}  // namespace

// While this object lives, the audience's m_bundleWork holds a bound of kBundleSteps, and every
// evaluationWork created in that time is tied to it. Destruction removes the bound, so later
// evaluations get only their own per-event bound. A null audience turns both the constructor and
// the destructor into no-ops.
APMAudience::BundleWork::BundleWork(std::shared_ptr<APMAudience> audience) : m_audience(std::move(audience)) {
  if (m_audience) m_audience->m_bundleWork = std::make_unique<APMAudienceWork>(APMAudienceWork::kBundleSteps);
}

APMAudience::BundleWork::~BundleWork() {
  if (m_audience) m_audience->m_bundleWork.reset();
}

std::shared_ptr<APMAudience> APMAudience::initWithDatabase(std::shared_ptr<APMDatabase> database) {
  auto audience = std::make_shared<APMAudience>();
  // Filters and results are read and written through this database by every method below.
  audience->m_database = std::move(database);
  return audience;
}

// --- the bit pairs of one result -----------------------------------------------------------------

bool APMAudience::isFilterResult(const APMFilterResult* result, int32_t filterID) {
  // The answer is true only when both the filter's status bit and its results bit are set. A
  // missing result, undecodable data or a negative ID gives false without a log. For example, with
  // status 0b101 and results 0b100, filter 2 is true, filter 0 is false (evaluated false) and
  // filter 1 is false (never evaluated).
  std::shared_ptr<APMPBResultData> data = currentData(result);
  if (!data || filterID < 0) return false;
  const Words status = wordsOf(data.get(), ResultSlot::kStatus);
  const Words results = wordsOf(data.get(), ResultSlot::kResults);
  if (status.empty() || results.empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 6023,
                            "Audience filter result is non-nil and is missing status or results array. Audience result "
                            "will not be bundled. "
                            "Audience ID, result data",
                            Value(result->audienceID()), Value(platform::Digest::hex(result->currentResults())));
    return false;
  }
  const auto [word, mask] = bitOf(filterID);
  // A clear status bit means the filter was never evaluated, which reads as false.
  if (word >= status.size() || (status[word] & mask) == 0) return false;
  // A results array shorter than the status array reads as false past its end.
  if (word >= results.size()) return false;
  return (results[word] & mask) != 0;
}

std::shared_ptr<APMFilterResult> APMAudience::updatedFilterResultWithFilterID(
    int32_t filterID, int32_t audienceID, const APMFilterResult* currentFilterResult,
    std::optional<bool> newEvaluationResult, const APMAudienceTimestampsCache* audienceTimestampsCache) {
  // A new result is built rather than the given one being changed. The previous bytes are carried
  // over unchanged, so bundling still compares against what it last sent.
  std::optional<platform::Bytes> previous = currentFilterResult ? currentFilterResult->previousResults() : std::nullopt;
  // A negative filter ID yields a copy of the current bytes, or empty bytes when there is no
  // current result.
  if (filterID < 0) {
    return APMFilterResult::initWithAudienceID(
        audienceID, currentFilterResult ? currentFilterResult->currentResults() : platform::Bytes(), previous);
  }
  std::shared_ptr<APMPBResultData> data = currentData(currentFilterResult);
  Words status = wordsOf(data.get(), ResultSlot::kStatus);
  Words results = wordsOf(data.get(), ResultSlot::kResults);
  const auto [word, mask] = bitOf(filterID);
  // Each array grows on its own, so a short results array is never written past its end.
  while (status.size() <= word) status.push_back(0);
  while (results.size() <= word) results.push_back(0);
  // The optional gives three states. Empty clears both bits (not evaluated), false sets status and
  // clears results, and true sets both. For example, filter 3 with true ORs 8 into word 0 of each
  // array.
  if (newEvaluationResult) {
    status[word] |= mask;
  } else {
    status[word] &= ~mask;
  }
  if (newEvaluationResult.value_or(false)) {
    results[word] |= mask;
  } else {
    results[word] &= ~mask;
  }

  // The message is rebuilt from scratch: only status, results and the timestamp arrays written
  // below go into it. Without a cache, the timestamp arrays are left unset.
  auto updated = APMPBResultData::initWithMessageInfo(nullptr);
  setWords(updated.get(), ResultSlot::kStatus, status);
  setWords(updated.get(), ResultSlot::kResults, results);
  if (audienceTimestampsCache != nullptr) {
    APMPBSetArray(updated.get(), ResultSlot::kDynamicFilterTimestamps,
                  messagesArray(audienceTimestampsCache->dynamicTimestampsForAudienceID(audienceID)));
    // Sequence timestamps are written only when the cache returns some for the audience, while
    // dynamic timestamps are always written once a cache is given, possibly as an empty array.
    if (auto sequence = audienceTimestampsCache->sequenceTimestampsForAudienceID(audienceID)) {
      APMPBSetArray(updated.get(), ResultSlot::kSequenceFilterTimestamps, messagesArray(*sequence));
    }
  }
  return APMFilterResult::initWithAudienceID(audienceID, updated->protoBuffer().value_or(platform::Bytes()), previous);
}

// --- storing the definitions -------------------------------------------------------------------

bool APMAudience::updateAudiences(const platform::Array& audiences) {
  std::shared_ptr<APMRemoteConfig> settings = APMEngineServices::remoteConfig();
  // The maximum comes from the remote settings, or is 100 without them, and a negative maximum is
  // treated as 0. Too many audiences is logged and returns true, leaving the stored filters
  // untouched.
  const int32_t maxAudiences = settings ? settings->maxAudienceCount() : 100;
  if (audiences.size() > static_cast<size_t>(std::max(maxAudiences, 0))) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 6008,
                            "Configuration contains too many audiences. Audiences will not be saved. Audience count",
                            Value(static_cast<long long>(audiences.size())));
    return true;
  }

  // acceptedIDs is passed to APMCheckAudienceDefinition and grows as definitions pass, so each
  // check sees the IDs accepted before it.
  std::set<int32_t> acceptedIDs;
  std::vector<std::shared_ptr<APMAudienceFilter>> eventFilters;
  std::vector<std::shared_ptr<APMAudienceFilter>> propertyFilters;
  for (const Value& item : audiences) {
    std::shared_ptr<APMPBAudience> audience = APMPBObjectFromValue<APMPBAudience>(item);
    platform::Error error;
    // An invalid definition is logged with a hex digest of its bytes and skipped, and the
    // remaining audiences are still saved.
    if (!APMCheckAudienceDefinition(audience.get(), acceptedIDs, &error)) {
      monitor()->logWithLevel(
          APMLogLevel::ErrorSampledSilent, 6009,
          "Audience definition is invalid. Audience will not be saved. Audience, error",
          APMLogContext::object(
              audience ? "Audience <" + platform::Digest::hex(audience->protoBuffer().value_or(platform::Bytes())) + ">"
                       : std::string("nil")),
          error);
      continue;
    }
    const int32_t audienceID = APMPBGetInt32(audience.get(), APMPBAudienceSlot::kAudienceID);
    acceptedIDs.insert(audienceID);

    using EventSlot = APMPBEventFilterSlot;
    for (const Value& filterItem : APMPBGetArray<APMPBEventFilter>(audience.get(), APMPBAudienceSlot::kEventFilters)
                                       .value_or(platform::Array())) {
      std::shared_ptr<APMPBEventFilter> filter = APMPBObjectFromValue<APMPBEventFilter>(filterItem);
      if (!filter) continue;
      // The event name and each condition's parameter name go through public-to-internal maps, and
      // the rewritten filter bytes are what get stored, so evaluation later sees internal names.
      // Filters and conditions that do not decode are dropped without a log.
      const std::string name =
          mapped(APMEventNameMap(), APMPBGetString(filter.get(), EventSlot::kEventName).value_or(""));
      APMPBSetString(filter.get(), EventSlot::kEventName, name);
      platform::Array conditions;
      for (const Value& conditionItem :
           APMPBGetArray<APMPBFilter>(filter.get(), EventSlot::kFilters).value_or(platform::Array())) {
        std::shared_ptr<APMPBFilter> condition = APMPBObjectFromValue<APMPBFilter>(conditionItem);
        if (!condition) continue;
        APMPBSetString(condition.get(), APMPBFilterSlot::kParamName,
                       mapped(APMPublicToInternalParamNames(),
                              APMPBGetString(condition.get(), APMPBFilterSlot::kParamName).value_or("")));
        conditions.append(APMPBObjectValue(condition));
      }
      APMPBSetArray(filter.get(), EventSlot::kFilters, conditions);
      // The session-scoped, dynamic and sequence flags are stored with the row; evaluateRows reads
      // them back to decide whether a filter that is already true is evaluated again.
      eventFilters.push_back(APMEventFilter::initWithAudienceID(
          audienceID, APMPBGetInt32(filter.get(), EventSlot::kFilterID), name,
          filter->protoBuffer().value_or(platform::Bytes()), APMPBGetBool(filter.get(), EventSlot::kSessionScoped),
          APMPBGetBool(filter.get(), EventSlot::kDynamic), APMPBGetBool(filter.get(), EventSlot::kSequence)));
    }
    using PropertySlot = APMPBPropertyFilterSlot;
    for (const Value& filterItem :
         APMPBGetArray<APMPBPropertyFilter>(audience.get(), APMPBAudienceSlot::kPropertyFilters)
             .value_or(platform::Array())) {
      std::shared_ptr<APMPBPropertyFilter> filter = APMPBObjectFromValue<APMPBPropertyFilter>(filterItem);
      if (!filter) continue;
      const std::string name = mapped(APMReservedUserPropertyNames(),
                                      APMPBGetString(filter.get(), PropertySlot::kPropertyName).value_or(""));
      APMPBSetString(filter.get(), PropertySlot::kPropertyName, name);
      propertyFilters.push_back(APMPropertyFilter::initWithAudienceID(
          audienceID, APMPBGetInt32(filter.get(), PropertySlot::kFilterID), name,
          filter->protoBuffer().value_or(platform::Bytes()), APMPBGetBool(filter.get(), PropertySlot::kSessionScoped),
          APMPBGetBool(filter.get(), PropertySlot::kDynamic), APMPBGetBool(filter.get(), PropertySlot::kSequence)));
    }
  }

  // Stale results are pruned before any filter is deleted, so a failure there leaves the stored
  // filters intact. All existing filters are then deleted and the new ones written. Empty lists
  // skip the write, so an update with no valid audience leaves no filters stored.
  if (!maybeDeleteStaleFilterResults(acceptedIDs)) return false;
  platform::Error error;
  if (!m_database->deleteAllEventFilters(&error)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 6010,
                            "Unable to delete existing Audience event filters. Audiences will not be saved. Error",
                            error);
    return false;
  }
  if (!m_database->deleteAllPropertyFilters(&error)) {
    monitor()->logWithLevel(
        APMLogLevel::ErrorSampled, 6011,
        "Unable to delete existing Audience user property filters. Audiences will not be saved. Error", error);
    return false;
  }
  if (!eventFilters.empty() && !m_database->updateEventFilters(eventFilters, &error)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 6012,
                            "Unable to save Audience event filters. Audiences will not be saved. Error", error);
    return false;
  }
  if (!propertyFilters.empty() && !m_database->updatePropertyFilters(propertyFilters, &error)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 6013,
                            "Unable to save Audience user property filters. Audiences will not be saved. Error", error);
    return false;
  }
  return true;
}

bool APMAudience::maybeDeleteStaleFilterResults(const std::set<int32_t>& audienceIDs) {
  platform::Error error;
  // Pruning runs only when the stored results exceed the maximum, which comes from the remote
  // settings or is 200 without them.
  std::optional<FilterResults> results = m_database->allFilterResults(&error);
  if (!results) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 6015,
                            "Unable to query Audience filter results. Audiences will not be saved. Error", error);
    return false;
  }
  std::shared_ptr<APMRemoteConfig> settings = APMEngineServices::remoteConfig();
  const int32_t maxResults = settings ? settings->maxFilterResultCount() : 200;
  if (results->size() <= static_cast<size_t>(std::max(maxResults, 0))) return true;
  monitor()->logWithLevel(APMLogLevel::Warning, 6016,
                          "Too many Audience filter results. Deleting filter results for deleted Audiences. Filter "
                          "result count, max filter "
                          "result count",
                          Value(static_cast<long long>(results->size())), Value(maxResults));
  // These IDs are read before updateAudiences replaces the filters, so they belong to the
  // definitions stored until now.
  std::optional<std::vector<int32_t>> storedIDs = m_database->allAudienceIDs(&error);
  if (!storedIDs) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 6017,
                            "Unable to query current Audience IDs. Audiences will not be saved. Error", error);
    return false;
  }
  const std::set<int32_t> kept(storedIDs->begin(), storedIDs->end());
  std::vector<std::shared_ptr<APMFilterResult>> stale;
  for (const auto& [audienceID, result] : *results) {
    // A result is stale only when its audience is in neither the stored definitions nor this
    // update. For example, with a maximum of 200 and 201 results, a result for audience 9 that
    // appears in neither set is deleted.
    if (!kept.contains(audienceID) && !audienceIDs.contains(audienceID)) stale.push_back(result);
  }
  if (!stale.empty() && !m_database->deleteFilterResults(stale, &error)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 6018,
                            "Unable to delete stale Audience filter results. Audiences will not be saved. Error",
                            error);
    return false;
  }
  return true;
}

// --- evaluation ----------------------------------------------------------------------------------

namespace {

// The steps shared by events and user properties: every row of the name is
// evaluated against the audience's current result (updated in this call,
// else loaded in this call, else read), and the updated results are stored
// in one call.
template <class Message, class Row>
bool evaluateRows(APMDatabase& database, const std::vector<std::shared_ptr<Row>>& rows, const Value& nameContext,
                  double timestamp, const std::shared_ptr<APMAudienceTimestampsCache>& givenCache,
                  const EvaluationLines& lines, bool isEvent, APMAudienceWork& work,
                  const FilterEvaluation<Message>& evaluate) {
  // Without a given cache a fresh one is used, so the rewritten results still carry timestamps.
  std::shared_ptr<APMAudienceTimestampsCache> cache =
      givenCache ? givenCache : std::make_shared<APMAudienceTimestampsCache>();
  // updated holds results rewritten in this call and loaded holds results read but not yet
  // changed. Each audience is read from the database at most once while it has a result, and later
  // rows of the same audience build on the earlier row's update.
  FilterResults updated;
  FilterResults loaded;
  for (const std::shared_ptr<Row>& row : rows) {
    // Past the work bound the remaining rows are not evaluated; what was
    // evaluated before is stored below.
    if (!work.take(APMAudienceWork::kRowSteps + static_cast<int64_t>(row->data().size()))) {
      reportSpentWork(work, nameContext);
      break;
    }
    const int32_t audienceID = row->audienceID();
    std::shared_ptr<APMFilterResult> result;
    if (auto found = updated.find(audienceID); found != updated.end()) {
      result = found->second;
    } else if (auto found = loaded.find(audienceID); found != loaded.end()) {
      result = found->second;
    } else {
      platform::Error error;
      result = database.filterResultForAudienceID(audienceID, &error);
      // A query error ends the whole call, and nothing updated so far is stored. A null result
      // with no error only means the audience has no stored result yet.
      if (!error.ok()) {
        monitor()->logWithLevel(APMLogLevel::ErrorSampled, lines.resultQueryCode, lines.resultQueryMessage, nameContext,
                                error);
        return false;
      }
      // Null results are not kept in loaded, so another row of the same audience queries again
      // until a result has been built.
      if (result) loaded[audienceID] = result;
    }
    const bool wasTrue = APMAudience::isFilterResult(result.get(), row->filterID());
    // A filter that is already true is skipped unless it is dynamic, sequence or session scoped.
    // Once true, a plain filter stays true, so evaluating it again could not change what is
    // stored.
    if (wasTrue && !row->isDynamic() && !row->isSequence() && !row->isSessionScoped()) continue;

    std::shared_ptr<Message> filter = Message::initWithBuffer(row->data());
    // A row that does not decode is logged and skipped, and evaluation goes on with the next row.
    if (!filter) {
      monitor()->logWithLevelContexts(
          APMLogLevel::ErrorSampled, lines.corruptCode, lines.corruptMessage,
          {nameContext, Value(row->filterID()), Value(row->audienceID()), Value(row->isDynamic())});
      continue;
    }
    APMFilterEvaluation evaluation = evaluate(*filter, work);
    // An empty evaluation gives no answer. If the work bound ran out during it, the loop stops and
    // reports; otherwise only this row is skipped.
    if (!evaluation) {
      if (work.spent()) {
        reportSpentWork(work, nameContext);
        break;
      }
      continue;
    }

    // The cache is filled with this audience's stored timestamps before a new one is added, so the
    // rebuilt result keeps the older entries.
    cache->populateCachedTimestamps(result.get(), audienceID);
    bool stored = *evaluation;
    // A true evaluation is always stored and its time recorded. A false one keeps the earlier
    // value for event filters, and for property filters that are not dynamic, or are session
    // scoped. For example, a dynamic, unscoped property filter that was true and now evaluates
    // false is stored as false.
    if (*evaluation) {
      cache->addEvaluationTimestamp(timestamp, *row);
    } else if (isEvent) {
      // An event filter that was true stays true.
      stored = wasTrue;
    } else if (!(row->isDynamic() && !row->isSessionScoped())) {
      stored = wasTrue;
    }
    updated[audienceID] =
        APMAudience::updatedFilterResultWithFilterID(row->filterID(), audienceID, result.get(), stored, cache.get());
    // After the update the audience lives only in updated, which is searched first anyway.
    loaded.erase(audienceID);
  }
  // All updated audiences are written in one batch; when no row produced a value, nothing is
  // written.
  if (!updated.empty()) {
    platform::Error error;
    if (!database.updateFilterResults(valuesOf(updated), &error)) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, lines.saveCode, lines.saveMessage, nameContext, error);
      return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<APMAudienceWork> APMAudience::evaluationWork() {
  // A spent bundle bound was reported when it was spent: nothing more to do.
  if (m_bundleWork && m_bundleWork->spent()) return nullptr;
  return std::make_unique<APMAudienceWork>(APMAudienceWork::kEventSteps, m_bundleWork.get());
}

bool APMAudience::evaluateFiltersForEvent(const APMEvent& event, const APMEventAggregates& eventAggregates,
                                          const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache) {
  return evaluateFiltersForEventName(event.name(), event.parameters(), eventAggregates, event.timestamp(),
                                     audienceTimestampsCache);
}

bool APMAudience::evaluateFiltersForEventName(
    const std::string& name, const platform::Dictionary& eventParameters, const APMEventAggregates& eventAggregates,
    double eventTimestamp, const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache) {
  std::unique_ptr<APMAudienceWork> work = evaluationWork();
  // A spent bundle bound returns true, so callers see success even though no filter was evaluated.
  if (!work) return true;
  platform::Error error;
  std::optional<std::vector<std::shared_ptr<APMEventFilter>>> rows = m_database->eventFiltersForEventName(name, &error);
  if (!rows) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 6000,
                            "Unable to query event filters for event. Event will not be evaluated. Event name, error",
                            eventName(name), error);
    return false;
  }
  static const EvaluationLines kLines{
      6001,
      "Unable to query filter result for audience. Event will not be evaluated. Event name, error",
      6035,
      "Event filter contains no data or corrupt data. Event will not be evaluated. Event name, filter ID, audience ID, "
      "dynamic",
      6003,
      "Unable to save updated Audience filter results. Event will not be evaluated. Event name, error"};
  // Passing true applies the event rule: a false evaluation never clears an earlier true.
  return evaluateRows<APMPBEventFilter>(
      *m_database, *rows, eventName(name), eventTimestamp, audienceTimestampsCache, kLines, true, *work,
      [&](const APMPBEventFilter& filter, APMAudienceWork& bound) {
        return APMEvaluateEventFilter(&filter, name, eventParameters, &eventAggregates, &bound);
      });
}

bool APMAudience::evaluateFiltersForUserProperty(
    const APMUserAttribute& userProperty, const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache,
    double evaluationTimestamp) {
  std::unique_ptr<APMAudienceWork> work = evaluationWork();
  if (!work) return true;
  platform::Error error;
  std::optional<std::vector<std::shared_ptr<APMPropertyFilter>>> rows =
      m_database->propertyFiltersForPropertyName(userProperty.name(), &error);
  if (!rows) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 6004,
                            "Unable to query property filters for property. Property will not be evaluated. Property "
                            "name, error",
                            propertyName(userProperty.name()), error);
    return false;
  }
  static const EvaluationLines kLines{
      6005,
      "Unable to query filter result for audience. Property will not be evaluated. Property name, error",
      6036,
      "User property filter contains no data or corrupt data. User property will not be evaluated. User property name, "
      "filter ID, audience ID, dynamic",
      6007,
      "Unable to save updated Audience filter results. User property will not be evaluated. User property name, "
      "error"};
  return evaluateRows<APMPBPropertyFilter>(*m_database, *rows, propertyName(userProperty.name()), evaluationTimestamp,
                                           audienceTimestampsCache, kLines, false, *work,
                                           [&](const APMPBPropertyFilter& filter, APMAudienceWork& bound) {
                                             return APMEvaluatePropertyFilter(&filter, &userProperty, &bound);
                                           });
}

bool APMAudience::evaluateFiltersForNanoUserProperty(
    const APMPBUserAttribute& userProperty, const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache,
    std::optional<double> evaluationTime) {
  using Slot = APMPBUserAttributeSlot;
  APMValuePtr value;
  // Only the first field present is used, checked in the order string, double, integer. A string
  // field that is present but unreadable, or no value field at all, leaves the value empty; that
  // is logged and returns false.
  if (APMPBHasField(&userProperty, Slot::kStringValue)) {
    std::optional<std::string> text = APMPBGetString(&userProperty, Slot::kStringValue);
    if (text) value = APMValue::initWithString(Value(*text));
  } else if (APMPBHasField(&userProperty, Slot::kDoubleValue)) {
    value = APMValue::initWithDouble(APMPBGetDouble(&userProperty, Slot::kDoubleValue));
  } else if (APMPBHasField(&userProperty, Slot::kIntValue)) {
    value = APMValue::initWithInt64(APMPBGetInt64(&userProperty, Slot::kIntValue));
  }
  // The set timestamp is in milliseconds and becomes seconds, so 1500 gives 1.5. The attribute's
  // origin is empty.
  const double lastSet = static_cast<double>(APMPBGetInt64(&userProperty, Slot::kSetTimestamp)) / 1000.0;
  std::shared_ptr<APMUserAttribute> attribute =
      value ? APMUserAttribute::initWithOrigin("", APMPBGetString(&userProperty, Slot::kName).value_or(""), value,
                                               lastSet)
            : nullptr;
  if (!attribute) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 6039, "Could not convert user property from nano format.");
    return false;
  }
  // Without an explicit evaluation time, the property's own last-set time is used.
  return evaluateFiltersForUserProperty(*attribute, audienceTimestampsCache,
                                        evaluationTime.value_or(attribute->lastSetTimestamp()));
}

// --- bundling and the session reset -------------------------------------------------------------

std::optional<platform::Array> APMAudience::resultsForBundling() {
  using Leaf = APMPBAudienceLeafFilterResultSlot;
  using Sequence = APMPBSequenceFilterResultTimestampSlot;
  platform::Error error;
  // Results that do not decode, or that have no status bit set, are skipped and left as they are
  // in the database. Every bundled result is stored again with previous set to its old current
  // bytes, so the next bundle compares against what this one sent.
  std::optional<FilterResults> stored = m_database->allFilterResults(&error);
  if (!stored) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 6019,
                            "Unable to query Audience filter results. Audience results will not be bundled. Error",
                            error);
    return std::nullopt;
  }
  platform::Array leaves;
  std::vector<std::shared_ptr<APMFilterResult>> rewritten;
  for (const auto& [audienceID, result] : *stored) {
    std::shared_ptr<APMPBResultData> current = currentData(result.get());
    if (!current) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 6020,
                              "Current result data is nil. Audience result will not be bundled. Audience ID",
                              Value(audienceID));
      continue;
    }
    if (!anySet(wordsOf(current.get(), ResultSlot::kStatus))) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 6021,
                              "Current result status is 0. Audience result will not be bundled. Audience ID",
                              Value(audienceID));
      continue;
    }
    auto leaf = APMPBAudienceLeafFilterResult::initWithMessageInfo(nullptr);
    APMPBSetInt32(leaf.get(), Leaf::kAudienceID, audienceID);
    const std::optional<platform::Bytes>& previous = result->previousResults();
    // Missing or empty previous bytes mark the audience as new. Otherwise, if the previous bytes
    // differ from the current ones and decode, they are sent alongside the current data.
    if (previous && !previous->empty()) {
      APMPBSetBool(leaf.get(), Leaf::kNewAudience, false);
      // When nothing changed since the last bundle, the first sequence entry's evaluation times
      // are cut to the last one: [10, 20, 30] becomes [30]. Later entries, and a first entry with
      // fewer than two times, are left alone.
      if (*previous == result->currentResults()) {
        // Unchanged since the last bundle: the first sequence entry keeps only its last time.
        std::vector<APMPBMessageView> sequences =
            APMPBGetMessageViews(current.get(), ResultSlot::kSequenceFilterTimestamps);
        if (!sequences.empty()) {
          const platform::Array times =
              APMPBGetArray(&sequences.front(), Sequence::kEvalTimestamps).value_or(platform::Array());
          if (times.size() >= 2) {
            platform::Array last;
            last.append(times[times.size() - 1]);
            APMPBSetArray(&sequences.front(), Sequence::kEvalTimestamps, last);
          }
        }
      } else if (std::shared_ptr<APMPBResultData> previousData = APMPBResultData::initWithBuffer(*previous)) {
        APMPBSetMessage(leaf.get(), Leaf::kPreviousData, previousData.get());
      }
    } else {
      APMPBSetBool(leaf.get(), Leaf::kNewAudience, true);
    }
    APMPBSetMessage(leaf.get(), Leaf::kCurrentData, current.get());
    leaves.append(APMPBObjectValue(leaf));
    // The current bytes are re-encoded from the message, falling back to the stored bytes if
    // encoding fails, and previous becomes the bytes stored until now.
    rewritten.push_back(APMFilterResult::initWithAudienceID(
        audienceID, current->protoBuffer().value_or(result->currentResults()), result->currentResults()));
  }
  // A failed save returns an empty optional, so no leaves are bundled without their previous state
  // being recorded.
  if (!rewritten.empty() && !m_database->updateFilterResults(rewritten, &error)) {
    monitor()->logWithLevel(
        APMLogLevel::ErrorSampled, 6022,
        "Unable to save updated Audience filter results. Audience results will not be bundled. Error", error);
    return std::nullopt;
  }
  return leaves;
}

bool APMAudience::clearEvaluationResultsForSessionScopedFilters() {
  using Dynamic = APMPBDynamicFilterResultTimestampSlot;
  using Sequence = APMPBSequenceFilterResultTimestampSlot;
  platform::Error error;
  // Audiences with session-scoped filters but no stored result are skipped. For the rest, those
  // filters' bits and timestamp entries are cleared. For example, status 0b11 with filter 0 scoped
  // becomes 0b10 and is rewritten; status 0b01 becomes 0 and the result is deleted.
  std::optional<std::map<int32_t, std::vector<int32_t>>> scoped = m_database->allSessionScopedFilters(&error);
  if (!scoped) {
    monitor()->logWithLevel(
        APMLogLevel::ErrorSampled, 6040,
        "Unable to query all session scoped filters. Session scoped results will not be cleared. Error", error);
    return false;
  }
  std::optional<FilterResults> stored = m_database->allFilterResults(&error);
  if (!stored) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 6041,
                            "Unable to query all filter results. Session scoped results will not be cleared. Error",
                            error);
    return false;
  }
  for (const auto& [audienceID, filterIDs] : *scoped) {
    auto found = stored->find(audienceID);
    if (found == stored->end()) continue;
    const std::shared_ptr<APMFilterResult>& result = found->second;
    std::shared_ptr<APMPBResultData> data = currentData(result.get());
    Words status = wordsOf(data.get(), ResultSlot::kStatus);
    Words results = wordsOf(data.get(), ResultSlot::kResults);
    // The set removes duplicate filter IDs and gives entriesNotOf its membership test.
    const std::set<int32_t> cleared(filterIDs.begin(), filterIDs.end());
    for (int32_t filterID : cleared) {
      if (filterID < 0) continue;
      const auto [word, mask] = bitOf(filterID);
      // Bits past the end of an array are already clear, so neither array is grown.
      if (word < status.size()) status[word] &= ~mask;
      if (word < results.size()) results[word] &= ~mask;
    }
    if (!anySet(status)) {
      if (!m_database->deleteFilterResults({result}, &error)) {
        monitor()->logWithLevel(APMLogLevel::ErrorSampled, 6042,
                                "Unable to delete filter results. Session scoped results will not be cleared. Error",
                                error);
        return false;
      }
      continue;
    }
    auto updated = APMPBResultData::initWithMessageInfo(nullptr);
    setWords(updated.get(), ResultSlot::kStatus, status);
    setWords(updated.get(), ResultSlot::kResults, results);
    APMPBSetArray(updated.get(), ResultSlot::kDynamicFilterTimestamps,
                  entriesNotOf<APMPBDynamicFilterResultTimestamp>(data.get(), ResultSlot::kDynamicFilterTimestamps,
                                                                  Dynamic::kFilterID, cleared));
    APMPBSetArray(updated.get(), ResultSlot::kSequenceFilterTimestamps,
                  entriesNotOf<APMPBSequenceFilterResultTimestamp>(data.get(), ResultSlot::kSequenceFilterTimestamps,
                                                                   Sequence::kFilterID, cleared));
    // Previous becomes the data as it was before the clear, so the next resultsForBundling
    // compares the cleared data against it.
    auto reset = APMFilterResult::initWithAudienceID(audienceID, updated->protoBuffer().value_or(platform::Bytes()),
                                                     result->currentResults());
    // The first failed write stops the loop; audiences cleared before it stay cleared.
    if (!m_database->updateFilterResults({reset}, &error)) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 6043,
                              "Unable to update filter results. Session scoped results will not be cleared. Error",
                              error);
      return false;
    }
  }
  return true;
}
