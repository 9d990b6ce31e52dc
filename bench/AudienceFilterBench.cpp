// Audience filter evaluation: 1000 events evaluated against 50 stored event
// filters (each filter decoded from its stored bytes and evaluated, as the
// audience store does for every row of an event's name), beside a reference
// that decodes the same 50 filter messages for each event and evaluates
// nothing. The filters mix event-count, number, exact, contains, in-list and
// regular-expression conditions; every one evaluates without a refusal.
//
// BM_EvaluateRatio alternates the two sides (the order flips every pair) over
// 21 pairs of one round each and reports the median of evaluation /
// decoding thread CPU time as "ratio", with its quartiles: the cost of
// evaluation over the decoding it cannot avoid.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "measurement/base/APMEventAggregates.h"
#include "measurement/base/APMValue.h"
#include "measurement/features/APMAudienceFilters.h"
#include "measurement/messages/APMPBFieldAccess.h"

namespace {

constexpr int kEvents = 1000;
constexpr int kFilters = 50;

using platform::Value;

std::shared_ptr<APMPBStringFilter> stringFilter(int32_t matchType, const std::string& expression) {
  auto filter = APMPBStringFilter::initWithMessageInfo(nullptr);
  APMPBSetInt32(filter.get(), APMPBStringFilterSlot::kMatchType, matchType);
  if (matchType == kAPMMatchInList) {
    platform::Array list;
    for (const char* entry : {"alpha", "beta", expression.c_str()}) list.append(Value(std::string(entry)));
    APMPBSetArray(filter.get(), APMPBStringFilterSlot::kExpressionList, list);
  } else {
    APMPBSetString(filter.get(), APMPBStringFilterSlot::kExpression, expression);
  }
  return filter;
}

std::shared_ptr<APMPBNumberFilter> numberFilter(int32_t type, const std::string& value) {
  auto filter = APMPBNumberFilter::initWithMessageInfo(nullptr);
  APMPBSetInt32(filter.get(), APMPBNumberFilterSlot::kComparisonType, type);
  APMPBSetString(filter.get(), APMPBNumberFilterSlot::kComparisonValue, value);
  return filter;
}

// Filter i: a count condition on every fifth, two parameter conditions each.
platform::Bytes storedFilter(int i) {
  auto filter = APMPBEventFilter::initWithMessageInfo(nullptr);
  APMPBSetInt32(filter.get(), APMPBEventFilterSlot::kFilterID, i);
  APMPBSetString(filter.get(), APMPBEventFilterSlot::kEventName, "purchase");
  if (i % 5 == 0) {
    auto count = numberFilter(kAPMComparisonGreaterThan, std::to_string(i));
    APMPBSetMessage(filter.get(), APMPBEventFilterSlot::kEventCountFilter, count.get());
  }
  platform::Array conditions;
  auto text = APMPBFilter::initWithMessageInfo(nullptr);
  APMPBSetString(text.get(), APMPBFilterSlot::kParamName, "item");
  const int32_t matchTypes[] = {kAPMMatchExact, kAPMMatchContains, kAPMMatchInList, kAPMMatchRegex,
                                kAPMMatchBeginsWith};
  const char* expressions[] = {"Widget-7", "widget", "widget-7", "w[a-z]+-\\d", "WID"};
  auto string = stringFilter(matchTypes[i % 5], expressions[i % 5]);
  APMPBSetMessage(text.get(), APMPBFilterSlot::kStringFilter, string.get());
  conditions.append(APMPBObjectValue(text));
  auto number = APMPBFilter::initWithMessageInfo(nullptr);
  APMPBSetString(number.get(), APMPBFilterSlot::kParamName, i % 2 ? "value" : "quantity");
  auto comparison = numberFilter(i % 3 + 1, i % 2 ? "9.99" : "3");
  APMPBSetMessage(number.get(), APMPBFilterSlot::kNumberFilter, comparison.get());
  conditions.append(APMPBObjectValue(number));
  APMPBSetArray(filter.get(), APMPBEventFilterSlot::kFilters, conditions);
  return filter->protoBuffer().value();
}

struct Fixture {
  std::vector<platform::Bytes> filters;
  std::vector<platform::Dictionary> parameters;
  std::vector<std::shared_ptr<APMEventAggregates>> aggregates;
};

const Fixture& fixture() {
  static const Fixture made = [] {
    Fixture f;
    for (int i = 0; i < kFilters; ++i) f.filters.push_back(storedFilter(i));
    for (int e = 0; e < kEvents; ++e) {
      f.parameters.push_back({{"item", APMValue::objectWithString("widget-" + std::to_string(e % 10))},
                              {"value", APMValue::objectWithDouble(5.0 + e % 10)},
                              {"quantity", APMValue::objectWithInt64(e % 6)}});
      f.aggregates.push_back(APMEventAggregates::initWithName("purchase", e + 1, 1, e % 7 + 1, 0));
    }
    return f;
  }();
  return made;
}

int g_sink = 0;

void evaluateOnce() {
  const Fixture& f = fixture();
  for (int e = 0; e < kEvents; ++e) {
    for (const platform::Bytes& bytes : f.filters) {
      std::shared_ptr<APMPBEventFilter> filter = APMPBEventFilter::initWithBuffer(bytes);
      APMFilterEvaluation result =
          APMEvaluateEventFilter(filter.get(), "purchase", f.parameters[e], f.aggregates[e].get());
      g_sink += result.value_or(false) ? 1 : 0;
    }
  }
}

void decodeOnce() {
  const Fixture& f = fixture();
  for (int e = 0; e < kEvents; ++e) {
    for (const platform::Bytes& bytes : f.filters) {
      std::shared_ptr<APMPBEventFilter> filter = APMPBEventFilter::initWithBuffer(bytes);
      g_sink += filter ? 1 : 0;
    }
  }
}

double timeRound(void (*work)()) {
  const double start = benchsupport::threadCpuSeconds();
  work();
  return benchsupport::threadCpuSeconds() - start;
}

void BM_Evaluate(benchmark::State& state) {
  for (auto _ : state) evaluateOnce();
}
void BM_Decode(benchmark::State& state) {
  for (auto _ : state) decodeOnce();
}
BENCHMARK(BM_Evaluate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

void BM_EvaluateRatio(benchmark::State& state) {
  // Every filter must evaluate: a refusal would time a monitor line, not a filter.
  {
    const Fixture& f = fixture();
    for (const platform::Bytes& bytes : f.filters) {
      auto filter = APMPBEventFilter::initWithBuffer(bytes);
      if (!APMEvaluateEventFilter(filter.get(), "purchase", f.parameters[0], f.aggregates[0].get())) {
        std::fprintf(stderr, "a filter of the fixture is not evaluated\n");
        std::exit(1);
      }
    }
  }
  benchsupport::Pairs pairs;
  for (auto _ : state) {
    pairs = benchsupport::alternate(
        21, [] { return timeRound(evaluateOnce); }, [] { return timeRound(decodeOnce); });
  }
  benchsupport::report(state, pairs, "evaluate_ms", "decode_ms", 1e3);
  state.counters["matches"] = g_sink;
}
BENCHMARK(BM_EvaluateRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHSUPPORT_MAIN();
