// APMAudienceStore: the engine's audience store and its evaluations. It
// keeps one audience store (APMAudience) over the engine's current
// database, made again when the database changes; bundling evaluates its
// events and user properties with one timestamps cache per bundle and
// collects the results; a stored configuration replaces the audience
// definitions inside its transaction.
//
// It reaches its engine through APMEngineComponents only (the database).
//
// Threads: worker queue only; each method first checks it runs there
// (APMScheduler::checkOnWorkerQueue).
#pragma once

#include <memory>
#include <optional>

#include "measurement/engine/internal/APMEngineComponents.h"
#include "measurement/messages/APMPBMessage.h"
#include "platform/values/Value.h"

class APMAudience;
class APMAudienceTimestampsCache;
class APMEvent;
class APMEventAggregates;
class APMScheduler;

// What the configuration fetch asks of the audience store.
class APMAudienceStoreView {
 public:
  virtual ~APMAudienceStoreView() = default;
  // A stored configuration's audiences replace the stored ones; NO on failure.
  virtual bool updateAudiences(const platform::Array& audiences) = 0;
};

class APMAudienceStore : public APMAudienceStoreView {
 public:
  // The scheduler's worker queue is the store's: every method checks it runs there.
  APMAudienceStore(std::shared_ptr<APMScheduler> scheduler, std::unique_ptr<APMEngineComponents> engine);

  bool startAudienceOnWorkerQueue();
  // Bundling's part: one cache per bundle, shared by its event and user
  // property evaluations; NO from an evaluation stops the bundle.
  std::shared_ptr<APMAudienceTimestampsCache> newAudienceTimestampsCache();
  bool evaluateAudienceFiltersForEvent(const APMEvent& event, const APMEventAggregates& aggregates,
                                       const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache);
  bool evaluateAudienceFiltersForUserProperty(
      const APMPBUserAttribute& userAttribute,
      const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache, std::optional<double> evaluationTime);
  void clearAudienceResultsForSessionScopedFilters();
  // The results to bundle (AudienceLeafFilterResult messages); none on failure.
  std::optional<platform::Array> audienceResultsForBundling();
  bool updateAudiences(const platform::Array& audiences) override;
  // The audience store over the current database.
  std::shared_ptr<APMAudience> audience();

 private:
  const std::shared_ptr<APMScheduler> m_scheduler;
  const std::unique_ptr<APMEngineComponents> m_engine;
  std::shared_ptr<APMAudience> m_audience;
};
