// APMAudienceTimestampsCache: while audience filters are evaluated for one
// bundle, the times at which dynamic, session-scoped and sequence filters
// were found true, per audience, so that every rewritten audience result
// carries them. Dynamic and session-scoped filters keep their latest time;
// sequence filters keep a list (APMSequenceTimestampsCache). An audience's
// stored times are loaded once; later loads keep what was recorded since.
// Exported times are whole seconds.
//
// Memory only; owned by one bundle on the measurement worker queue.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "measurement/base/APMSequenceTimestampsCache.h"
#include "measurement/messages/APMPBMessage.h"
#include "measurement/types/APMAudienceFilter.h"
#include "measurement/types/APMFilterResult.h"

class APMAudienceTimestampsCache {
 public:
  // Loads the audience's stored times unless the audience is already cached.
  void populateCachedTimestamps(const APMFilterResult* result, int32_t audienceID);
  // Records a true evaluation of the filter at `timestamp` (seconds).
  void addEvaluationTimestamp(double timestamp, const APMAudienceFilter& filter);
  // By ascending filter ID; empty when none.
  std::vector<std::shared_ptr<APMPBDynamicFilterResultTimestamp>> dynamicTimestampsForAudienceID(
      int32_t audienceID) const;
  // None when the cache holds no sequence entry for the audience.
  std::optional<std::vector<std::shared_ptr<APMPBSequenceFilterResultTimestamp>>> sequenceTimestampsForAudienceID(
      int32_t audienceID) const;

 private:
  std::map<int32_t, std::map<int32_t, double>> m_cachedDynamicFilterEvaluationTimestamps;
  std::map<int32_t, std::shared_ptr<APMSequenceTimestampsCache>> m_cachedSequenceEvaluationTimestamps;
};
