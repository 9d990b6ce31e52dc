/*
 * Keeps, per audience, the latest time each dynamic or session-scoped filter was found true, plus
 * a sequence timestamp cache. Both are seeded from a stored filter result, then moved forward as
 * filters evaluate true. populateCachedTimestamps must run for an audience before
 * addEvaluationTimestamp can record dynamic times for it, because recording skips an audience with
 * no map. Sequence entries, by contrast, are created on demand. The two getters turn the maps back
 * into messages, converting the stored double seconds to int64.
 */
#include "measurement/features/APMAudienceTimestampsCache.h"

#include "measurement/base/APMEngineServices.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/types/APMEventFilter.h"

namespace {

using Dynamic = APMPBDynamicFilterResultTimestampSlot;
using Sequence = APMPBSequenceFilterResultTimestampSlot;

// Used only on export, to turn a stored double into the int64 that the message's timestamp field
// holds.
int64_t secondsAsInt64(double seconds) { return platform::Value(seconds).numberAs<int64_t>(); }

}  // namespace

void APMAudienceTimestampsCache::populateCachedTimestamps(const APMFilterResult* result, int32_t audienceID) {
  std::shared_ptr<APMPBResultData> data;
  // A null result or an empty buffer leaves data null, so the audience still gets empty entries
  // below and is marked as loaded.
  if (result != nullptr && !result->currentResults().empty()) {
    data = APMPBResultData::initWithBuffer(result->currentResults());
  }
  // An audience already cached keeps what was recorded since its load; its stored result is not
  // read again.
  if (!m_cachedDynamicFilterEvaluationTimestamps.contains(audienceID)) {
    std::map<int32_t, double> times;
    if (data) {
      for (const APMPBMessageView& entry :
           APMPBGetMessageViews(data.get(), APMPBResultDataSlot::kDynamicFilterTimestamps)) {
        // A filter ID that appears twice in the stored list keeps the timestamp of its last entry.
        times[APMPBGetInt32(&entry, Dynamic::kFilterID)] =
            static_cast<double>(APMPBGetInt64(&entry, Dynamic::kTimestamp));
      }
    }
    m_cachedDynamicFilterEvaluationTimestamps[audienceID] = std::move(times);
  }
  if (!m_cachedSequenceEvaluationTimestamps.contains(audienceID)) {
    std::shared_ptr<APMSequenceTimestampsCache> sequence = APMSequenceTimestampsCache::initWithAudienceID(audienceID);
    if (data) {
      for (const APMPBMessageView& entry :
           APMPBGetMessageViews(data.get(), APMPBResultDataSlot::kSequenceFilterTimestamps)) {
        const platform::Array times = APMPBGetArray(&entry, Sequence::kEvalTimestamps).value_or(platform::Array());
        // Only the last evaluation time of each stored entry seeds the sequence cache. For stored
        // times [100, 250], only 250 is added; an entry with no times is skipped.
        if (times.empty()) continue;
        sequence->addEventFilterTimestamp(static_cast<double>(times[times.size() - 1].numberAs<int64_t>()),
                                          APMPBGetInt32(&entry, Sequence::kFilterID));
      }
    }
    m_cachedSequenceEvaluationTimestamps[audienceID] = sequence;
  }
}

void APMAudienceTimestampsCache::addEvaluationTimestamp(double timestamp, const APMAudienceFilter& filter) {
  const int32_t audienceID = filter.audienceID();
  if (filter.isSequence()) {
    std::shared_ptr<APMSequenceTimestampsCache>& sequence = m_cachedSequenceEvaluationTimestamps[audienceID];
    if (!sequence) sequence = APMSequenceTimestampsCache::initWithAudienceID(audienceID);
    // Event filters add a timestamp; every other sequence filter sets a user-property timestamp
    // instead.
    if (dynamic_cast<const APMEventFilter*>(&filter) != nullptr) {
      sequence->addEventFilterTimestamp(timestamp, filter.filterID());
    } else {
      sequence->setUserPropertyTimestamp(timestamp, filter.filterID());
    }
    return;
  }
  // Non-sequence filters that are neither session-scoped nor dynamic have no time to keep.
  if (!filter.isSessionScoped() && !filter.isDynamic()) return;
  auto audience = m_cachedDynamicFilterEvaluationTimestamps.find(audienceID);
  // With no map the audience was never populated, so the time is dropped rather than starting a
  // map without its stored times.
  if (audience == m_cachedDynamicFilterEvaluationTimestamps.end()) return;
  auto found = audience->second.find(filter.filterID());
  // A filter not yet in the map counts as 0. With stored 100, a candidate of 150 replaces it,
  // while a candidate of 100 is not later and only logs the warning.
  const double stored = found == audience->second.end() ? 0 : found->second;
  if (timestamp > stored) {
    audience->second[filter.filterID()] = timestamp;
  } else {
    APMEngineServices::monitor()->logWithLevel(
        APMLogLevel::WarningSampledSilent, 6037,
        "Candidate evaluation timestamp is earlier than cached evaluation timestamp");
  }
}

std::vector<std::shared_ptr<APMPBDynamicFilterResultTimestamp>>
APMAudienceTimestampsCache::dynamicTimestampsForAudienceID(int32_t audienceID) const {
  std::vector<std::shared_ptr<APMPBDynamicFilterResultTimestamp>> entries;
  auto audience = m_cachedDynamicFilterEvaluationTimestamps.find(audienceID);
  if (audience == m_cachedDynamicFilterEvaluationTimestamps.end()) return entries;
  // std::map iterates keys in ascending order, which gives the filter-ID order the header
  // promises.
  for (const auto& [filterID, timestamp] : audience->second) {
    auto entry = APMPBDynamicFilterResultTimestamp::initWithMessageInfo(nullptr);
    APMPBSetInt32(entry.get(), Dynamic::kFilterID, filterID);
    APMPBSetInt64(entry.get(), Dynamic::kTimestamp, secondsAsInt64(timestamp));
    entries.push_back(entry);
  }
  return entries;
}

std::optional<std::vector<std::shared_ptr<APMPBSequenceFilterResultTimestamp>>>
APMAudienceTimestampsCache::sequenceTimestampsForAudienceID(int32_t audienceID) const {
  auto found = m_cachedSequenceEvaluationTimestamps.find(audienceID);
  // A null cache pointer is treated the same as a missing entry.
  if (found == m_cachedSequenceEvaluationTimestamps.end() || !found->second) return std::nullopt;
  return found->second->sequenceFilterResultTimestamps();
}
