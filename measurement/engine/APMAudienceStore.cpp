// Audience evaluation's part in start-up, bundling and configuration: the
// engine keeps one audience store over its database; bundling evaluates its
// events and user properties with one timestamps cache per bundle and
// collects the results; a stored configuration replaces the audience
// definitions inside its transaction.
#include "measurement/engine/APMMeasurement.h"
#include "measurement/features/APMAudience.h"
#include "measurement/features/APMAudienceTimestampsCache.h"

std::shared_ptr<APMAudience> APMMeasurement::audience() {
  std::shared_ptr<APMDatabase> db = database();
  if (!db) return nullptr;
  if (!m_audiences.audience || m_audiences.audience->database() != db)
    m_audiences.audience = APMAudience::initWithDatabase(db);
  return m_audiences.audience;
}

bool APMMeasurement::startAudienceOnWorkerQueue() { return audience() != nullptr; }

std::shared_ptr<APMAudienceTimestampsCache> APMMeasurement::newAudienceTimestampsCache() {
  return std::make_shared<APMAudienceTimestampsCache>();
}

bool APMMeasurement::evaluateAudienceFiltersForEvent(
    const APMEvent& event, const APMEventAggregates& aggregates,
    const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache) {
  std::shared_ptr<APMAudience> store = audience();
  return store && store->evaluateFiltersForEvent(event, aggregates, audienceTimestampsCache);
}

bool APMMeasurement::evaluateAudienceFiltersForUserProperty(
    const APMPBUserAttribute& userAttribute, const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache,
    std::optional<double> evaluationTime) {
  std::shared_ptr<APMAudience> store = audience();
  return store && store->evaluateFiltersForNanoUserProperty(userAttribute, audienceTimestampsCache, evaluationTime);
}

void APMMeasurement::clearAudienceResultsForSessionScopedFilters() {
  if (std::shared_ptr<APMAudience> store = audience()) store->clearEvaluationResultsForSessionScopedFilters();
}

std::optional<platform::Array> APMMeasurement::audienceResultsForBundling() {
  std::shared_ptr<APMAudience> store = audience();
  if (!store) return std::nullopt;
  return store->resultsForBundling();
}

bool APMMeasurement::updateAudiences(const platform::Array& audiences) {
  std::shared_ptr<APMAudience> store = audience();
  return store && store->updateAudiences(audiences);
}
