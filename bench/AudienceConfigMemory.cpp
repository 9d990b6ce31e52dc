// Resident memory of storing a fetched configuration's audiences: a
// configuration of AUDIENCES audiences of FILTERS event filters each (default
// 500 of 100, the most the settings allow), with settings that allow them, is
// decoded and its audiences stored in a measurement database in one
// transaction, as the engine stores a fetched configuration. It prints the
// largest resident size of a fresh run that does so, its growth over the size
// before, and the event filter rows stored:
//
//   audiences=500x100 rss_max_mb=31.0 growth_mb=12.0 stored_filters=50000
//
//   bench_audience_config_memory [AUDIENCES [FILTERS]]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/MemorySupport.h"
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMEventAggregates.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/features/APMAudience.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/Json.h"
#include "testing/fakes/measurement/MeasurementConfigNotation.h"

namespace {

constexpr const char* kAppID = "1:123456789012:ios:0123abcdef";

std::shared_ptr<APMPBMeasurementConfig> configuration(int audiences, int filters, bool withAudiences) {
  std::string text = R"({"settings": {"measurement.audience.max_count": ")" + std::to_string(audiences) +
                     R"(", "measurement.audience.filter_max_count_per_audience": ")" + std::to_string(filters) +
                     R"("}, "audiences": [)";
  for (int audience = 0; withAudiences && audience < audiences; ++audience) {
    text += (audience > 0 ? "," : "") + std::string(R"({"audience_id": )") + std::to_string(audience) +
            R"(, "event_filters": [)";
    for (int filter = 0; filter < filters; ++filter) {
      text += (filter > 0 ? "," : "") + std::string(R"({"filter_id": )") + std::to_string(filter) +
              R"(, "event_name": "e"})";
    }
    text += "]}";
  }
  text += "]}";
  platform::Result<platform::Value> notation = platform::Json::parse(text, {.maxValues = size_t(1) << 24});
  std::string error;
  std::shared_ptr<APMPBMeasurementConfig> config =
      notation ? testkit::measurementConfigFromNotation(*notation, kAppID, error) : nullptr;
  if (!config) {
    std::fprintf(stderr, "configuration: %s\n", error.c_str());
    std::exit(1);
  }
  return config;
}

// The settings that allow the audiences, without them.
void useSettings(int audiences, int filters, const std::shared_ptr<APMPersistedConfig>& persisted) {
  std::shared_ptr<APMPBMeasurementConfig> config = configuration(audiences, filters, false);
  std::shared_ptr<APMRemoteConfig> settings = APMRemoteConfig::initWithAppID(kAppID, {}, config, persisted, nullptr);
  APMEngineServices::setRemoteConfigProvider([settings] { return settings; });
}

// The measured run: reads the configuration's bytes from `file`, then
// decodes and stores its audiences as a fetch does.
int measure(int audiences, int filters, const std::string& file) {
  std::shared_ptr<APMPersistedConfig> persisted = APMPersistedConfig::initWithSuiteName("bench");
  useSettings(audiences, filters, persisted);
  std::shared_ptr<APMDatabase> database =
      APMDatabase::initWithDatabaseName(APMDatabase::kDatabaseName, persisted, nullptr);
  if (!database) return 1;
  std::shared_ptr<APMAudience> store = APMAudience::initWithDatabase(database);
  const platform::Bytes body = platform::fs::readFile(file, SIZE_MAX).valueOr(platform::Bytes());
  const double before = benchmemory::residentMegabytes();
  const bool stored = database->performTransaction([&] {
    std::shared_ptr<APMPBMeasurementConfig> config = APMPBMeasurementConfig::initWithBuffer(body);
    if (!config) return false;
    const platform::Array decoded =
        APMPBGetArray<APMPBAudience>(config.get(), APMPBMeasurementConfigSlot::kAudiences).value_or(platform::Array());
    APMPBSetArray(config.get(), APMPBMeasurementConfigSlot::kAudiences, std::nullopt);
    return store->updateAudiences(decoded);
  });
  const double peak = benchmemory::peakMegabytes();
  // Then one bundle of ten events of the filters' name, evaluated as bundling does.
  const bool evaluated = database->performTransaction([&] {
    APMAudience::BundleWork work(store);
    for (int index = 0; index < 10; ++index) {
      auto aggregates = APMEventAggregates::initWithName("e", index + 1, 1, index + 1, 0);
      if (!store->evaluateFiltersForEventName("e", {}, *aggregates, 1700000000 + index, nullptr)) return false;
    }
    return true;
  });
  const double evaluationPeak = benchmemory::peakMegabytes();
  std::printf("evaluation rss_max_mb=%.1f growth_mb=%.1f evaluated=%s\n", evaluationPeak, evaluationPeak - before,
              evaluated ? "yes" : "no");
  platform::Error error;
  const size_t rows = stored ? database->eventFiltersForEventName("e", &error)
                                   .value_or(std::vector<std::shared_ptr<APMEventFilter>>())
                                   .size()
                             : 0;
  std::printf("audiences=%dx%d rss_max_mb=%.1f growth_mb=%.1f stored_filters=%zu\n", audiences, filters, peak,
              peak - before, rows);
  store.reset();
  database.reset();
  APMEngineServices::monitor()->monitorQueue().sync([] {});
  return stored ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return measure(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  const int audiences = argc > 1 ? std::atoi(argv[1]) : 500;
  const int filters = argc > 2 ? std::atoi(argv[2]) : 100;
  const std::string folder = benchmemory::makeHome("/tmp/bench-audience-config-memory-XXXXXX");
  if (folder.empty()) return 1;
  const std::string file = folder + "/configuration";
  if (platform::fs::writeFile(file,
                              configuration(audiences, filters, true)->protoBuffer().value_or(platform::Bytes()))) {
    return 1;
  }
  // A fresh run: nothing of the building above is resident in it.
  const int status = benchmemory::runChild({std::to_string(audiences), std::to_string(filters), file});
  platform::fs::removeItem(folder);
  return status == 0 ? 0 : 1;
}
