// APMAudience: the audiences of the measurement configuration in the
// measurement database. It stores their definitions as filter rows, evaluates
// the filters against bundled events and user properties, keeps per audience
// which filters are known and which are true (a ResultData of two bit arrays:
// filter f is bit f % 64 of word f / 64), and hands the results to bundle
// building.
//
// Stored results are data: a result whose arrays are short or empty never
// reads or writes past an end (a missing results word reads as false; writing
// grows each array on its own up to the filter's word).
//
// NO from an operation means a database step failed, after its monitor line;
// bundle building then abandons its transaction. Malformed filters or values
// only skip the filter concerned.
//
// The work of evaluating is bounded (APMAudienceWork): each evaluation of an
// event or a user property has a bound of its own, and while a BundleWork
// lives all of them share the bundle's as well. Past a bound the remaining
// filters are not evaluated (their stored results stay), with one monitor
// line (6044) per bound.
//
// Worker queue only; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMEvent.h"
#include "measurement/base/APMEventAggregates.h"
#include "measurement/base/APMUserAttribute.h"
#include "measurement/features/APMAudienceTimestampsCache.h"
#include "measurement/features/APMAudienceWork.h"
#include "measurement/messages/APMPBMessage.h"
#include "measurement/types/APMFilterResult.h"
#include "platform/values/Value.h"

class APMAudience {
 public:
  // Bundle building keeps one while it builds a bundle: the evaluations of
  // the store share one bound of work until it goes.
  class BundleWork {
   public:
    explicit BundleWork(std::shared_ptr<APMAudience> audience);
    ~BundleWork();
    BundleWork(const BundleWork&) = delete;
    BundleWork& operator=(const BundleWork&) = delete;

   private:
    std::shared_ptr<APMAudience> m_audience;
  };

  static std::shared_ptr<APMAudience> initWithDatabase(std::shared_ptr<APMDatabase> database);

  // The configuration's Audience messages replace the stored definitions;
  // too many audiences change nothing and succeed (6008).
  bool updateAudiences(const platform::Array& audiences);
  // Above the result limit, drops results of audiences neither stored nor new.
  bool maybeDeleteStaleFilterResults(const std::set<int32_t>& audienceIDs);

  // A null cache means a cache of the call's own.
  bool evaluateFiltersForEvent(const APMEvent& event, const APMEventAggregates& eventAggregates,
                               const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache);
  bool evaluateFiltersForEventName(const std::string& eventName, const platform::Dictionary& eventParameters,
                                   const APMEventAggregates& eventAggregates, double eventTimestamp,
                                   const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache);
  bool evaluateFiltersForUserProperty(const APMUserAttribute& userProperty,
                                      const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache,
                                      double evaluationTimestamp);
  bool evaluateFiltersForNanoUserProperty(const APMPBUserAttribute& userProperty,
                                          const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache,
                                          std::optional<double> evaluationTime);

  // The AudienceLeafFilterResult messages of a bundle; none on failure.
  std::optional<platform::Array> resultsForBundling();
  // At a session start: session-scoped filters become unknown again.
  bool clearEvaluationResultsForSessionScopedFilters();

  static bool isFilterResult(const APMFilterResult* result, int32_t filterID);
  // The audience's result with the filter's bit pair set (a result) or
  // cleared (none), the cache's times for the audience and the previous
  // results unchanged. A null cache adds no times.
  static std::shared_ptr<APMFilterResult> updatedFilterResultWithFilterID(
      int32_t filterID, int32_t audienceID, const APMFilterResult* currentFilterResult,
      std::optional<bool> newEvaluationResult, const APMAudienceTimestampsCache* audienceTimestampsCache);

  const std::shared_ptr<APMDatabase>& database() const { return m_database; }

 private:
  // A bound for one evaluation, inside the bundle's when one is open; none
  // when the bundle's is spent already.
  std::unique_ptr<APMAudienceWork> evaluationWork();

  std::shared_ptr<APMDatabase> m_database;
  std::unique_ptr<APMAudienceWork> m_bundleWork;
};
