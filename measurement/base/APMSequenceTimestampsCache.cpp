/*
 * Holds, for one audience, the times at which each sequence filter matched, keyed by filter ID,
 * and turns them into sequence filter result messages. Event filters append a timestamp unless it
 * falls in the same whole second as the last one kept; user property filters keep only the latest
 * timestamp. Both accept a timestamp earlier than the last one but log a sampled warning for it.
 * Building the messages leaves the lists as they are.
 */
#include "measurement/base/APMSequenceTimestampsCache.h"

#include <algorithm>

#include "measurement/base/APMEngineServices.h"
#include "measurement/messages/APMPBFieldAccess.h"

namespace {

// The duplicate test and the sent timestamps both use this conversion, so they agree on what one
// second is.
int64_t wholeSeconds(double seconds) { return platform::Value(seconds).numberAs<int64_t>(); }

}  // namespace

std::shared_ptr<APMSequenceTimestampsCache> APMSequenceTimestampsCache::initWithAudienceID(
    std::optional<int32_t> audienceID) {
  // Without an audience no cache is made and the caller gets null.
  if (!audienceID) return nullptr;
  auto cache = std::make_shared<APMSequenceTimestampsCache>();
  cache->m_audienceID = *audienceID;
  return cache;
}

std::optional<std::vector<double>> APMSequenceTimestampsCache::sequenceTimestampsForFilterID(
    std::optional<int32_t> filterID) const {
  if (!filterID) return std::nullopt;
  auto found = m_allSequenceTimestampsByFilterID.find(*filterID);
  if (found == m_allSequenceTimestampsByFilterID.end()) return std::nullopt;
  return found->second;
}

void APMSequenceTimestampsCache::addEventFilterTimestamp(double timestamp, std::optional<int32_t> filterID) {
  if (!filterID) return;
  std::vector<double>& list = m_allSequenceTimestampsByFilterID[*filterID];
  if (!list.empty() && timestamp < list.back()) {
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 42000,
                                               "Adding a sequence timestamp less than the last added timestamp");
  }
  // Only the last kept timestamp is compared: 10.2 then 10.9 keeps just 10.2, since both fall in
  // second 10; 10.9 then 9.5 logs 42000 and keeps both.
  if (!list.empty() && wholeSeconds(list.back()) == wholeSeconds(timestamp)) return;
  list.push_back(timestamp);
}

void APMSequenceTimestampsCache::setUserPropertyTimestamp(double timestamp, std::optional<int32_t> filterID) {
  if (!filterID) return;
  std::vector<double>& list = m_allSequenceTimestampsByFilterID[*filterID];
  if (!list.empty() && timestamp < list.back()) {
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 42001,
                                               "Setting a sequence timestamp less than the last set timestamp");
  }
  // The list is left holding exactly this one timestamp, whatever it held before.
  list.assign(1, timestamp);
}

std::vector<std::shared_ptr<APMPBSequenceFilterResultTimestamp>>
APMSequenceTimestampsCache::sequenceFilterResultTimestamps() const {
  std::vector<std::shared_ptr<APMPBSequenceFilterResultTimestamp>> messages;
  for (const auto& [filterID, list] : m_allSequenceTimestampsByFilterID) {
    auto message = APMPBSequenceFilterResultTimestamp::initWithMessageInfo(nullptr);
    APMPBSetInt32(message.get(), APMPBSequenceFilterResultTimestampSlot::kFilterID, filterID);
    if (!list.empty()) {
      std::vector<double> sorted = list;
      // A copy is sorted because the lists keep insertion order, which may run backwards.
      std::sort(sorted.begin(), sorted.end());
      platform::Array timestamps;
      for (double timestamp : sorted)
        timestamps.append(platform::Value(static_cast<long long>(wholeSeconds(timestamp))));
      APMPBSetArray(message.get(), APMPBSequenceFilterResultTimestampSlot::kEvalTimestamps, timestamps);
    }
    messages.push_back(message);
  }
  return messages;
}
