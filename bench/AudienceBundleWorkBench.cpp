// Audience evaluation of one bundle against costly filters: 100 audiences of
// 10 event filters each (the default limits), every filter a regular
// expression "(a+)+$" on a parameter, stored in a measurement database; one
// bundle of 10 events whose parameter is 99 "a" and a "!" (100 characters,
// a catastrophic text for that expression) is evaluated the way bundling
// does it (one bundle bound, each event in turn). The reference: the same
// bundle against the same number of filters whose expression "^a+!$" matches
// that text at once.
//
// BM_CostlyBundleRatio alternates the sides over 5 pairs of one bundle each
// (the order flips every pair) and reports our wall time per bundle in
// seconds ("costly_bundle_s"; goal: under 5 s, where each of the 1,000
// searches would otherwise run to its own limit), the reference's
// ("harmless_bundle_s") and their median ratio. Wall time: both sides read
// their rows from the database file alike.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMEventAggregates.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/features/APMAudience.h"
#include "measurement/features/APMAudienceFilters.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/storage/FileSystem.h"

namespace {

constexpr int kAudiences = 100;
constexpr int kFiltersPerAudience = 10;
constexpr int kEvents = 10;
constexpr int kPairs = 5;

std::shared_ptr<APMPBEventFilter> regexFilter(int32_t filterID, const std::string& expression) {
  auto string = APMPBStringFilter::initWithMessageInfo(nullptr);
  APMPBSetInt32(string.get(), APMPBStringFilterSlot::kMatchType, kAPMMatchRegex);
  APMPBSetString(string.get(), APMPBStringFilterSlot::kExpression, expression);
  auto condition = APMPBFilter::initWithMessageInfo(nullptr);
  APMPBSetString(condition.get(), APMPBFilterSlot::kParamName, "p");
  APMPBSetMessage(condition.get(), APMPBFilterSlot::kStringFilter, string.get());
  auto filter = APMPBEventFilter::initWithMessageInfo(nullptr);
  APMPBSetInt32(filter.get(), APMPBEventFilterSlot::kFilterID, filterID);
  APMPBSetString(filter.get(), APMPBEventFilterSlot::kEventName, "e");
  platform::Array conditions;
  conditions.append(APMPBObjectValue(condition));
  APMPBSetArray(filter.get(), APMPBEventFilterSlot::kFilters, conditions);
  return filter;
}

platform::Array audiencesWith(const std::string& expression) {
  platform::Array audiences;
  for (int audienceID = 0; audienceID < kAudiences; ++audienceID) {
    auto audience = APMPBAudience::initWithMessageInfo(nullptr);
    APMPBSetInt32(audience.get(), APMPBAudienceSlot::kAudienceID, audienceID);
    platform::Array filters;
    for (int filterID = 0; filterID < kFiltersPerAudience; ++filterID) {
      filters.append(APMPBObjectValue(regexFilter(filterID, expression)));
    }
    APMPBSetArray(audience.get(), APMPBAudienceSlot::kEventFilters, filters);
    audiences.append(APMPBObjectValue(audience));
  }
  return audiences;
}

struct Fixture {
  std::shared_ptr<APMDatabase> database;
  std::shared_ptr<APMAudience> audience;
  platform::Array costly = audiencesWith("(a+)+$");
  platform::Array harmless = audiencesWith("^a+!$");
  platform::Dictionary parameters{{"p", APMValue::objectWithString(std::string(99, 'a') + "!")}};
};

Fixture& fixture() {
  static Fixture* made = [] {
    auto* f = new Fixture;
    f->database = APMDatabase::initWithDatabaseName(APMDatabase::kDatabaseName,
                                                    APMPersistedConfig::initWithSuiteName("bench"), nullptr);
    if (!f->database) std::abort();
    f->audience = APMAudience::initWithDatabase(f->database);
    return f;
  }();
  return *made;
}

// Stores the audiences with no results yet, in one transaction as a fetched
// configuration does (untimed), then times one bundle's evaluations.
double bundleSeconds(const platform::Array& audiences) {
  Fixture& f = fixture();
  const bool stored = f.database->performTransaction([&f, &audiences] {
    platform::Error error;
    std::optional<std::map<int32_t, std::shared_ptr<APMFilterResult>>> results = f.database->allFilterResults(&error);
    if (!results) return false;
    std::vector<std::shared_ptr<APMFilterResult>> all;
    for (const auto& [audienceID, result] : *results) all.push_back(result);
    if (!all.empty() && !f.database->deleteFilterResults(all, &error)) return false;
    return f.audience->updateAudiences(audiences);
  });
  if (!stored) std::abort();
  return benchsupport::wallSeconds([&f] {
    APMAudience::BundleWork work(f.audience);
    for (int index = 0; index < kEvents; ++index) {
      auto aggregates = APMEventAggregates::initWithName("e", index + 1, 1, index + 1, 0);
      if (!f.audience->evaluateFiltersForEventName("e", f.parameters, *aggregates, 1700000000 + index, nullptr)) {
        std::abort();
      }
    }
  });
}

void BM_CostlyBundleRatio(benchmark::State& state) {
  benchsupport::Pairs pairs;
  for (auto _ : state) {
    pairs = benchsupport::alternate(
        kPairs, [] { return bundleSeconds(fixture().costly); }, [] { return bundleSeconds(fixture().harmless); });
  }
  benchsupport::report(state, pairs, "costly_bundle_s", "harmless_bundle_s");
}
BENCHMARK(BM_CostlyBundleRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchsupport::pinFromArguments(&argc, argv);
  // The arguments first: a wrong one, or --help, ends the program before
  // there is a home to remove.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // A home of its own, removed at the end.
  char folder[] = "/tmp/bench-audience-bundle-work-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  setenv("HOME", folder, 1);
  setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (std::string(folder) + "/cache").c_str(), 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fixture().audience.reset();
  fixture().database.reset();
  APMEngineServices::monitor()->monitorQueue().sync([] {});
  platform::fs::removeItem(folder);
  return 0;
}
