// The engine's audience store: made over the current database on first use
// and again when the database changes.
#include "measurement/engine/APMAudienceStore.h"

#include "measurement/base/APMScheduler.h"
#include "measurement/features/APMAudience.h"
#include "measurement/features/APMAudienceTimestampsCache.h"

// The store owns the engine components outright and shares the scheduler.
APMAudienceStore::APMAudienceStore(std::shared_ptr<APMScheduler> scheduler, std::unique_ptr<APMEngineComponents> engine)
    : m_scheduler(std::move(scheduler)), m_engine(std::move(engine)) {}

std::shared_ptr<APMAudience> APMAudienceStore::audience() {
  // Each method first checks through the scheduler that it runs on the worker queue.
  m_scheduler->checkOnWorkerQueue("audience");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return nullptr;
  // The audience is rebuilt when none is cached or when the engine's database is a different
  // object, so a swapped database never keeps a stale audience. No database gives null.
  if (!m_audience || m_audience->database() != db) m_audience = APMAudience::initWithDatabase(db);
  return m_audience;
}

bool APMAudienceStore::startAudienceOnWorkerQueue() {
  m_scheduler->checkOnWorkerQueue("startAudienceOnWorkerQueue");
  // Starting only builds the audience; it fails just when the engine has no database.
  return audience() != nullptr;
}

std::shared_ptr<APMAudienceTimestampsCache> APMAudienceStore::newAudienceTimestampsCache() {
  m_scheduler->checkOnWorkerQueue("newAudienceTimestampsCache");
  // Each call makes a new empty cache that the store does not keep.
  return std::make_shared<APMAudienceTimestampsCache>();
}

bool APMAudienceStore::evaluateAudienceFiltersForEvent(
    const APMEvent& event, const APMEventAggregates& aggregates,
    const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache) {
  m_scheduler->checkOnWorkerQueue("evaluateAudienceFiltersForEvent");
  std::shared_ptr<APMAudience> store = audience();
  // With no database the filters are not run and the result is false.
  return store && store->evaluateFiltersForEvent(event, aggregates, audienceTimestampsCache);
}

bool APMAudienceStore::evaluateAudienceFiltersForUserProperty(
    const APMPBUserAttribute& userAttribute, const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache,
    std::optional<double> evaluationTime) {
  m_scheduler->checkOnWorkerQueue("evaluateAudienceFiltersForUserProperty");
  std::shared_ptr<APMAudience> store = audience();
  return store && store->evaluateFiltersForNanoUserProperty(userAttribute, audienceTimestampsCache, evaluationTime);
}

void APMAudienceStore::clearAudienceResultsForSessionScopedFilters() {
  m_scheduler->checkOnWorkerQueue("clearAudienceResultsForSessionScopedFilters");
  // With no database this does nothing.
  if (std::shared_ptr<APMAudience> store = audience()) store->clearEvaluationResultsForSessionScopedFilters();
}

std::optional<platform::Array> APMAudienceStore::audienceResultsForBundling() {
  m_scheduler->checkOnWorkerQueue("audienceResultsForBundling");
  std::shared_ptr<APMAudience> store = audience();
  // nullopt marks a missing database, kept apart from an empty result list.
  if (!store) return std::nullopt;
  return store->resultsForBundling();
}

bool APMAudienceStore::updateAudiences(const platform::Array& audiences) {
  m_scheduler->checkOnWorkerQueue("updateAudiences");
  std::shared_ptr<APMAudience> store = audience();
  // With no database the update is skipped and reported as false.
  return store && store->updateAudiences(audiences);
}
