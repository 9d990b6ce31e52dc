// Stored audience data read back: the input is the stored current data of an
// audience result (a ResultData message, possibly damaged or with arrays of
// any length) and, decoded as filter rows, an event filter and a property
// filter. Reading and writing every filter's bit pair never reaches past an
// array; a written bit reads back as written; the timestamps cache loads the
// stored times; the filters evaluate to an answer or none, never a crash.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMEventAggregates.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/base/APMUserAttribute.h"
#include "measurement/base/APMValue.h"
#include "measurement/features/APMAudience.h"
#include "measurement/features/APMAudienceFilters.h"
#include "measurement/features/APMAudienceTimestampsCache.h"
#include "measurement/features/APMAudienceWork.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/types/APMEventFilter.h"
#include "testing/fuzz/FuzzCheck.h"

namespace {

// The filter IDs tried: every one of the first three words and the edges.
constexpr int32_t kLastFilterID = 200;

void checkBits(const platform::Bytes& bytes) {
  auto stored = APMFilterResult::initWithAudienceID(7, bytes, bytes);
  for (int32_t filterID = 0; filterID <= kLastFilterID; filterID += (filterID < 130 ? 1 : 35)) {
    APMAudience::isFilterResult(stored.get(), filterID);
  }
  const int32_t filterID = bytes.empty() ? 0 : bytes[0] % 130;
  APMAudienceTimestampsCache cache;
  cache.populateCachedTimestamps(stored.get(), 7);
  auto dynamic = APMEventFilter::initWithAudienceID(7, filterID, "e", {}, true, false, false);
  auto sequence = APMEventFilter::initWithAudienceID(7, filterID + 1, "e", {}, false, false, true);
  cache.addEvaluationTimestamp(1e9, *dynamic);
  cache.addEvaluationTimestamp(1e9, *sequence);
  for (std::optional<bool> value : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
    auto written = APMAudience::updatedFilterResultWithFilterID(filterID, 7, stored.get(), value, &cache);
    FUZZ_CHECK(written->previousResults() == stored->previousResults());
    FUZZ_CHECK(APMAudience::isFilterResult(written.get(), filterID) == value.value_or(false));
    auto data = APMPBResultData::initWithBuffer(written->currentResults());
    FUZZ_CHECK(data != nullptr);
    const size_t words = static_cast<size_t>(filterID) / 64 + 1;
    FUZZ_CHECK(APMPBGetArray(data.get(), APMPBResultDataSlot::kStatus).value_or(platform::Array()).size() >= words);
    FUZZ_CHECK(APMPBGetArray(data.get(), APMPBResultDataSlot::kResults).value_or(platform::Array()).size() >= words);
  }
}

// The answer without a bound, and under a bound of `steps`: the same, or
// none once the bound is spent.
void checkBounded(const std::function<APMFilterEvaluation(APMAudienceWork*)>& evaluate, int64_t steps) {
  const APMFilterEvaluation unbounded = evaluate(nullptr);
  APMAudienceWork work(steps);
  const APMFilterEvaluation bounded = evaluate(&work);
  FUZZ_CHECK(work.spent() ? !bounded || bounded == unbounded : bounded == unbounded);
}

void evaluateFilters(const platform::Bytes& bytes) {
  // A bound picked by the input's last byte: none left, a few steps, two
  // regular-expression time units, or an event's whole bound.
  const int64_t bounds[] = {0, 3, 2 * platform::Regex::kStepsPerTimeUnit, APMAudienceWork::kEventSteps};
  const int64_t steps = bounds[bytes.empty() ? 0 : bytes.back() % 4];
  if (auto filter = APMPBEventFilter::initWithBuffer(bytes)) {
    const std::string name = APMPBGetString(filter.get(), APMPBEventFilterSlot::kEventName).value_or("e");
    auto aggregates = APMEventAggregates::initWithName(name, 3, 1, 2, 0);
    const platform::Dictionary parameters{{"p", APMValue::objectWithString("abc")},
                                          {"n", APMValue::objectWithInt64(10)},
                                          {"d", APMValue::objectWithDouble(0.5)}};
    checkBounded(
        [&](APMAudienceWork* work) {
          return APMEvaluateEventFilter(filter.get(), name.empty() ? "e" : name, parameters, aggregates.get(), work);
        },
        steps);
  }
  if (auto filter = APMPBPropertyFilter::initWithBuffer(bytes)) {
    const std::string name = APMPBGetString(filter.get(), APMPBPropertyFilterSlot::kPropertyName).value_or("p");
    auto property = APMUserAttribute::initWithOrigin("app", name.empty() ? "p" : name,
                                                     APMValue::initWithString(platform::Value("10")), 0);
    checkBounded([&](APMAudienceWork* work) { return APMEvaluatePropertyFilter(filter.get(), property.get(), work); },
                 steps);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const platform::Bytes bytes(data, data + size);
  checkBits(bytes);
  evaluateFilters(bytes);
  // The monitor writes its lines on its own queue: they are out before the
  // next input and before the process exits.
  APMEngineServices::monitor()->monitorQueue().sync([] {});
  return 0;
}
