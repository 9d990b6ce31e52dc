// The engine's audience store: made over the current database on first use
// and again when the database changes.
#include "measurement/engine/APMAudienceStore.h"
#include "measurement/features/APMAudience.h"
#include "measurement/features/APMAudienceTimestampsCache.h"

APMAudienceStore::APMAudienceStore(std::unique_ptr<APMEngineComponents> engine) : m_engine(std::move(engine)) {}

std::shared_ptr<APMAudience> APMAudienceStore::audience() {
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return nullptr;
  if (!m_audience || m_audience->database() != db) m_audience = APMAudience::initWithDatabase(db);
  return m_audience;
}

bool APMAudienceStore::startAudienceOnWorkerQueue() { return audience() != nullptr; }

std::shared_ptr<APMAudienceTimestampsCache> APMAudienceStore::newAudienceTimestampsCache() {
  return std::make_shared<APMAudienceTimestampsCache>();
}

bool APMAudienceStore::evaluateAudienceFiltersForEvent(
    const APMEvent& event, const APMEventAggregates& aggregates,
    const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache) {
  std::shared_ptr<APMAudience> store = audience();
  return store && store->evaluateFiltersForEvent(event, aggregates, audienceTimestampsCache);
}

bool APMAudienceStore::evaluateAudienceFiltersForUserProperty(
    const APMPBUserAttribute& userAttribute, const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache,
    std::optional<double> evaluationTime) {
  std::shared_ptr<APMAudience> store = audience();
  return store && store->evaluateFiltersForNanoUserProperty(userAttribute, audienceTimestampsCache, evaluationTime);
}

void APMAudienceStore::clearAudienceResultsForSessionScopedFilters() {
  if (std::shared_ptr<APMAudience> store = audience()) store->clearEvaluationResultsForSessionScopedFilters();
}

std::optional<platform::Array> APMAudienceStore::audienceResultsForBundling() {
  std::shared_ptr<APMAudience> store = audience();
  if (!store) return std::nullopt;
  return store->resultsForBundling();
}

bool APMAudienceStore::updateAudiences(const platform::Array& audiences) {
  std::shared_ptr<APMAudience> store = audience();
  return store && store->updateAudiences(audiences);
}
