/*
 * Tests APMRemoteConfig, which turns a measurement configuration's key and text pairs into typed,
 * bounded settings. Durations are configured in milliseconds and read back in seconds, and text
 * that is out of range or cannot be parsed falls back to the default. The tests check the settings
 * generation that moves on every update, restore and reset, and the provider cache in
 * APMEngineServices. They also cover experiment snapshots that override flags, per-event
 * configurations, consent, data controls and PSM values, configurations for another app ID, event
 * editing programs, stored configurations and their expiry, upload and configuration addresses,
 * and the sztm upload rollout.
 */
#include "measurement/base/APMRemoteConfig.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <tuple>

#include "measurement/base/APMConsentNames.h"
#include "measurement/base/APMDefaultIdentitySupport.h"
#include "measurement/base/APMEventEditing.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/tests/MeasurementTestEnvironment.h"
#include "measurement/base/tests/RemoteConfigTestSupport.h"
#include "platform/runtime/ClassRegistry.h"
#include "testing/VirtualClockFixture.h"

namespace {

using measurementtest::configuration;
using measurementtest::eventConfig;
using measurementtest::FakeConfigStorage;
using measurementtest::FakeExperimentManager;
using measurementtest::items;
using measurementtest::MeasurementTestEnvironment;
using measurementtest::message;

constexpr const char* kAppID = MeasurementTestEnvironment::kAppID;

// The second argument is always empty. The persisted configuration and the experiment manager are
// optional and are null unless a test passes them.
std::shared_ptr<APMRemoteConfig> settingsWith(std::shared_ptr<APMPBMeasurementConfig> config,
                                              std::shared_ptr<APMPersistedConfig> persisted = nullptr,
                                              std::shared_ptr<APMExperimentManager> manager = nullptr) {
  return APMRemoteConfig::initWithAppID(kAppID, {}, std::move(config), std::move(persisted), std::move(manager));
}

// The getter's answer for a number in the row's own units.
platform::Value expected(const APMSettingDescriptor& row, double value) {
  // Bool is true only for exactly 1, so a row whose bound is 0 expects false. Int and TimeInt are
  // cut to int32, Int64 to long long, and Time stays a double in seconds.
  switch (row.kind) {
    case APMSettingKind::Bool:
      return platform::Value(value == 1);
    case APMSettingKind::Int:
    case APMSettingKind::TimeInt:
      return platform::Value(static_cast<int32_t>(value));
    case APMSettingKind::Int64:
      return platform::Value(static_cast<long long>(value));
    case APMSettingKind::Time:
      return platform::Value(value);
  }
  // Reached only for a kind not listed above.
  return platform::Value();
}

// The configured text for a number in the row's units (durations in ms).
std::string configured(const APMSettingDescriptor& row, double value) {
  // Time rows are written as milliseconds: a bound of 60 s becomes "60000", and 1.5 s becomes
  // "1500". The cast drops any part below a millisecond.
  const bool time = row.kind == APMSettingKind::Time || row.kind == APMSettingKind::TimeInt;
  return std::to_string(static_cast<long long>(time ? value * 1000 : value));
}

// One configuration per case, holding every setting at once: the case's text
// for each row (none: not configured), then every getter checked against
// the expected answer.
void checkEverySetting() {
  const std::vector<APMSettingDescriptor>& rows = APMRemoteConfig::settingDescriptors();
  // Pins the number of rows, so a row added or removed makes this test fail here until it is
  // looked at.
  ASSERT_EQ(rows.size(), 72u);
  using Text = std::function<std::optional<std::string>(const APMSettingDescriptor&)>;
  using Answer = std::function<platform::Value(const APMSettingDescriptor&)>;
  // The answer expected when the text must not be used: the row's own default.
  auto fallback = [](const APMSettingDescriptor& row) { return expected(row, row.defaultValue); };
  // Values one step outside either bound are not clamped; they give the default, just as an absent
  // key does.
  std::vector<std::tuple<std::string, Text, Answer>> cases = {
      {"absent", [](const APMSettingDescriptor&) { return std::nullopt; }, fallback},
      {"minimum - 1", [](const APMSettingDescriptor& row) { return configured(row, row.minimum - 1); }, fallback},
      {"minimum", [](const APMSettingDescriptor& row) { return configured(row, row.minimum); },
       [](const APMSettingDescriptor& row) { return expected(row, row.minimum); }},
      {"maximum", [](const APMSettingDescriptor& row) { return configured(row, row.maximum); },
       [](const APMSettingDescriptor& row) { return expected(row, row.maximum); }},
      {"maximum + 1", [](const APMSettingDescriptor& row) { return configured(row, row.maximum + 1); }, fallback},
  };
  // Each of these must fail to parse and give the default: a thousands separator, an exponent,
  // spaces before or after, a sign with no digits, a dot at either end, and hex.
  for (const char* unparsable : {"abc", "1,000", "1e3", " 5", "5 ", "+", "1.", ".5", "0x10"}) {
    cases.push_back(
        {unparsable, [unparsable](const APMSettingDescriptor&) { return std::string(unparsable); }, fallback});
  }
  for (const auto& [name, text, answer] : cases) {
    SCOPED_TRACE(name);
    std::vector<std::pair<std::string, std::string>> settings;
    for (const APMSettingDescriptor& row : rows) {
      // The "absent" case returns no text, so the key is left out of the configuration entirely.
      if (std::optional<std::string> value = text(row)) settings.push_back({row.key, *value});
    }
    std::shared_ptr<APMRemoteConfig> config = settingsWith(configuration(kAppID, settings));
    for (const APMSettingDescriptor& row : rows) {
      // settingValueForGetter is looked up by the row's getter name, and its result is
      // dereferenced before the comparison.
      EXPECT_EQ(*config->settingValueForGetter(row.getter), answer(row)) << row.getter;
    }
  }
}

TEST(APMRemoteConfigSettingsTest, EverySettingAtItsBoundsAndWithBadText) {
  MeasurementTestEnvironment env;
  checkEverySetting();
}

// A setting read before is answered from what was read, until the settings
// change: every getter, read twice under one configuration, answers the
// next configuration's value after an update, the previous one's after a
// restore, and its default after a reset.
TEST(APMRemoteConfigSettingsTest, ARereadSettingFollowsEveryChangeOfTheConfiguration) {
  MeasurementTestEnvironment env;
  const std::vector<APMSettingDescriptor>& rows = APMRemoteConfig::settingDescriptors();
  // This lambda hides the free function configured; ::configured calls the free one. All rows are
  // set to their minimum or all to their maximum.
  auto configured = [&rows](bool atMaximum) {
    std::vector<std::pair<std::string, std::string>> settings;
    for (const APMSettingDescriptor& row : rows) {
      settings.push_back({row.key, ::configured(row, atMaximum ? row.maximum : row.minimum)});
    }
    return configuration(kAppID, settings);
  };
  auto expectEvery = [&rows](APMRemoteConfig& config, const std::function<double(const APMSettingDescriptor&)>& value) {
    // The second pass is answered from what the first pass read, so a stale cache would show up
    // there.
    for (int pass = 0; pass < 2; ++pass) {
      for (const APMSettingDescriptor& row : rows) {
        EXPECT_EQ(*config.settingValueForGetter(row.getter), expected(row, value(row))) << row.getter << " " << pass;
      }
    }
  };
  const std::shared_ptr<APMPBMeasurementConfig> first = configured(false);
  std::shared_ptr<APMRemoteConfig> config = settingsWith(first);
  // Whoever keeps settings it read looks again once the generation moved.
  uint64_t generation = config->settingsGeneration();
  auto expectNewGeneration = [&config, &generation] {
    EXPECT_NE(config->settingsGeneration(), generation);
    generation = config->settingsGeneration();
  };
  expectEvery(*config, [](const APMSettingDescriptor& row) { return row.minimum; });
  EXPECT_EQ(config->settingsGeneration(), generation) << "reading changes nothing";
  ASSERT_TRUE(config->updateMeasurementConfig(configured(true)));
  expectNewGeneration();
  expectEvery(*config, [](const APMSettingDescriptor& row) { return row.maximum; });
  // Restoring the first configuration brings the minimums back, and reset brings the defaults
  // back.
  config->restoreMeasurementConfig(first);
  expectNewGeneration();
  expectEvery(*config, [](const APMSettingDescriptor& row) { return row.minimum; });
  config->reset();
  expectNewGeneration();
  expectEvery(*config, [](const APMSettingDescriptor& row) { return row.defaultValue; });
}

// The engine services keep the provider's answer until it changes: a new
// answer announced, a new provider.
TEST(APMRemoteConfigSettingsTest, TheEngineServicesFollowTheProvidersNewAnswer) {
  MeasurementTestEnvironment env;
  const std::shared_ptr<APMRemoteConfig> first = settingsWith(configuration(kAppID, {}));
  const std::shared_ptr<APMRemoteConfig> second = settingsWith(configuration(kAppID, {}));
  // Held in a shared_ptr, so the provider lambda sees each later reassignment and can count its
  // calls.
  auto answer = std::make_shared<std::shared_ptr<APMRemoteConfig>>(first);
  auto asked = std::make_shared<int>(0);
  APMEngineServices::setRemoteConfigProvider([answer, asked] {
    ++*asked;
    return *answer;
  });
  // The provider is asked only once while the answer is kept.
  EXPECT_EQ(APMEngineServices::remoteConfig(), first);
  EXPECT_EQ(APMEngineServices::remoteConfig(), first);
  EXPECT_EQ(*asked, 1) << "kept";
  *answer = second;
  // remoteConfigChanged drops the kept answer, so the next read asks the provider again.
  APMEngineServices::remoteConfigChanged();
  EXPECT_EQ(APMEngineServices::remoteConfig(), second);
  *answer = nullptr;
  APMEngineServices::remoteConfigChanged();
  EXPECT_EQ(APMEngineServices::remoteConfig(), APMRemoteConfig::defaultInstance());
  // Setting a new provider takes effect without a remoteConfigChanged call, and an empty provider
  // gives the default instance.
  APMEngineServices::setRemoteConfigProvider([first] { return first; });
  EXPECT_EQ(APMEngineServices::remoteConfig(), first) << "another provider";
  APMEngineServices::setRemoteConfigProvider({});
  EXPECT_EQ(APMEngineServices::remoteConfig(), APMRemoteConfig::defaultInstance());
}

// Keys alike in their size and their last bytes (as the settings' keys
// often are) each keep their own number, read once and again.
TEST(APMRemoteConfigSettingsTest, KeysAlikeButForTheirStartKeepTheirOwnNumbers) {
  MeasurementTestEnvironment env;
  // The first three keys share their tail and two of them share their length; "ab" and "ba" have
  // the same size and the same letters.
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"measurement.first.shared_tail_of_the_key", "11"},
      {"measurement.other.shared_tail_of_the_key", "22"},
      {"x.shared_tail_of_the_key", "33"},
      {"ab", "44"},
      {"ba", "55"},
  };
  std::shared_ptr<APMRemoteConfig> config = settingsWith(configuration(kAppID, settings));
  // Each key must come back with its own number on both passes; all the numbers lie between 0 and
  // 100.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [key, text] : settings) {
      EXPECT_EQ(config->intValueFromCacheWithKey(key, 0, 100, 0), std::stoi(text)) << key << " " << pass;
    }
  }
}

TEST(APMRemoteConfigSettingsTest, TheSameUnderAGermanLocale) {
  MeasurementTestEnvironment env;
  // The machine may lack the German locale data; the environment says German
  // either way, and parsing must not look at it.
  const char* previous = std::getenv("LC_ALL");
  // Saves LC_ALL, and whether it was set at all, so it can be restored or unset exactly as it was.
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  const std::string cLocale = std::setlocale(LC_ALL, nullptr);
  // May fail when the German locale data is missing, and the test runs either way. Under this
  // locale a comma is the decimal separator, so locale-aware parsing would read "1,000" or
  // "90500.9" differently.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  checkEverySetting();
  // Brings back the locale that was queried before the change, then the environment variable.
  std::setlocale(LC_ALL, cLocale.c_str());
  if (previous != nullptr) {
    ::setenv("LC_ALL", saved.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
}

TEST(APMRemoteConfigSettingsTest, ConversionsAndOverrides) {
  MeasurementTestEnvironment env;
  std::shared_ptr<APMRemoteConfig> config =
      settingsWith(configuration(kAppID, {{"measurement.upload.interval", "60000"},
                                          {"measurement.upload.max_bundles", "0"},
                                          {"measurement.upload.max_bundles_created_per_iteration", "5000"},
                                          {"measurement.upload.retry_time", "90500.9"},
                                          {"measurement.quality.checksum", "2"},
                                          {"measurement.ddl.enabled", "0"},
                                          {"measurement.event_sampling_enabled", "1"},
                                          {"measurement.upload.max_event_parameter_value_length", "100"},
                                          {"measurement.upload.max_batch_size", "-0"}}));
  // The text 60000 ms reads as 60 s.
  EXPECT_EQ(config->uploadingInterval(), 60);
  EXPECT_EQ(config->uploadMaxBundlesLimit(), 100);
  // The text "5000" here reads as 5, while "100" in the configuration below reads as 100.
  EXPECT_EQ(config->maxBundlesCreatedPerIteration(), 5);
  // The text "90500.9" answers 90.5 seconds, not 90.5009.
  EXPECT_EQ(config->uploadingRetryInterval(), 90.5);
  // The text "2" does not read as enabled for the checksum flag.
  EXPECT_FALSE(config->checksumEnabled());
  EXPECT_FALSE(config->isDeferredDeepLinkEnabled());
  EXPECT_TRUE(config->isEventSamplingEnabled());
  // Only the public length comes from its key; the internal length stays at 256.
  EXPECT_EQ(config->maxPublicEventParameterValueLength(), 100);
  EXPECT_EQ(config->maxInternalEventParameterValueLength(), 256);
  // The text "-0" is accepted and reads as 0.
  EXPECT_EQ(config->uploadMaxSizeLimitBytes(), 0);
  EXPECT_EQ(settingsWith(configuration(kAppID, {{"measurement.upload.max_bundles_created_per_iteration", "100"}}))
                ->maxBundlesCreatedPerIteration(),
            100);
  // A configuration that sets no version reads as -1.
  EXPECT_EQ(config->version(), -1);

  // Debug mode raises the PSM start count.
  std::shared_ptr<APMMonitor> monitor = APMEngineServices::monitor();
  // Waits for work already queued on the monitor's queue before debug mode is switched.
  monitor->monitorQueue().sync([] {});
  monitor->setDebugModeEnabled(true);
  // The PSM start count is 10 with debug mode on and 3 with it off, read from the same
  // configuration.
  EXPECT_EQ(config->maxPSMStartCount(), 10);
  monitor->setDebugModeEnabled(false);
  EXPECT_EQ(config->maxPSMStartCount(), 3);

  // The default instance answers defaults and refuses configurations.
  std::shared_ptr<APMRemoteConfig> defaults = APMRemoteConfig::defaultInstance();
  EXPECT_TRUE(defaults->isDefaultInstance());
  EXPECT_EQ(defaults->uploadingInterval(), 3600);
  // The default instance refuses configurations, never expires, and is what the engine services
  // answer while no provider is set.
  EXPECT_FALSE(defaults->updateMeasurementConfig(configuration("")));
  EXPECT_FALSE(defaults->isExpired());
  EXPECT_EQ(APMEngineServices::remoteConfig(), defaults);
  APMEngineServices::setRemoteConfigProvider([config] { return config; });
  EXPECT_EQ(APMEngineServices::remoteConfig(), config);
}

TEST(APMRemoteConfigSettingsTest, ExperimentFlagsOverrideTheirSettings) {
  MeasurementTestEnvironment env;
  auto manager = std::make_shared<FakeExperimentManager>();
  // Sets both experiment flags off in the snapshot, before the configuration is built.
  manager->client->setSnapshot({{"customer_type_enabled", false}, {"psm_group_id_enabled", 0}});
  std::shared_ptr<APMRemoteConfig> config =
      settingsWith(configuration(kAppID, {{"measurement.psm_session_start_enabled", "0"}}), nullptr, manager);
  // Building the configuration registers exactly one client with the manager, under
  // "app_measurement" and version 120500, and makes the configuration that client's delegate.
  ASSERT_EQ(manager->registered.size(), 1u);
  EXPECT_EQ(manager->registered[0].name, "app_measurement");
  EXPECT_EQ(manager->registered[0].version, 120500);
  EXPECT_EQ(manager->client->delegate(), config);
  EXPECT_FALSE(config->customerTypeEnabled());
  EXPECT_FALSE(config->PSMGroupIDEnabled());
  EXPECT_FALSE(config->PSMSessionStartEnabled());

  // A new snapshot is activated only after the client reported one.
  manager->client->setSnapshot({{"psm_session_start_enabled", true}});
  // The new snapshot is not activated until the client reports it. After one activation,
  // customerTypeEnabled is true even though the new snapshot does not name it, and a second
  // activation returns false.
  EXPECT_FALSE(config->activateNewSnapshot());
  config->clientDidReceiveNewSnapshot(*manager->client);
  EXPECT_TRUE(config->activateNewSnapshot());
  EXPECT_TRUE(config->customerTypeEnabled());
  EXPECT_TRUE(config->PSMSessionStartEnabled());
  EXPECT_FALSE(config->activateNewSnapshot());

  // When activation fails, a reported snapshot still activates nothing.
  manager->client->failActivations(platform::Error("APMEErrorDomain", 3));
  config->clientDidReceiveNewSnapshot(*manager->client);
  EXPECT_FALSE(config->activateNewSnapshot());
  config->clientDidReceiveFetchError(*manager->client, platform::Error("APMEErrorDomain", 4));
  // The configuration asks for experiment fetches only when the engine reports both a shared
  // instance and enabled.
  EXPECT_FALSE(config->shouldFetchExperimentsForClient(*manager->client));
  APMEngineServices::setHasSharedInstanceProvider([] { return true; });
  APMEngineServices::setIsEnabledProvider([] { return true; });
  EXPECT_TRUE(config->shouldFetchExperimentsForClient(*manager->client));
  EXPECT_EQ(config->experimentIDs(), (std::vector<int64_t>{11, 12}));
  // reset also resets the experiment manager once.
  config->reset();
  EXPECT_EQ(manager->resets, 1);
}

TEST(APMRemoteConfigSettingsTest, EventConfigurations) {
  MeasurementTestEnvironment env;
  auto config = configuration(kAppID, {{"measurement.upload.blacklist_public", "1"}});
  // The sampling rates 0, 70000, 5 and 65535 come with entries that leave flags unset, plus one
  // entry with an empty name.
  APMPBSetArray(config.get(), APMPBMeasurementConfigSlot::kEventConfig,
                items<APMPBEventConfig>({eventConfig("screen_view", true, true, 1), eventConfig("", true, {}, {}),
                                         eventConfig("_a", {}, {}, 0), eventConfig("_b", false, {}, 70000),
                                         eventConfig("_c", {}, false, 5), eventConfig("_d", {}, {}, 65535)}));
  std::shared_ptr<APMRemoteConfig> settings = settingsWith(config);
  // The "screen_view" entry answers under "_vs", and a lookup by "screen_view" finds nothing.
  EXPECT_TRUE(settings->isEventBlocklisted("_vs"));
  EXPECT_TRUE(settings->isEventCustomConversion("_vs"));
  EXPECT_FALSE(settings->eventConfigWithName("screen_view"));
  EXPECT_TRUE(settings->eventHasSamplingRate("_vs"));
  EXPECT_EQ(settings->samplingRateForEvent("_vs"), 1);
  // A rate of 0 or 70000 reads as 1, while 5 and 65535 are kept. An event with no entry also reads
  // as 1, but has no sampling rate of its own.
  EXPECT_EQ(settings->samplingRateForEvent("_a"), 1);
  EXPECT_EQ(settings->samplingRateForEvent("_b"), 1);
  EXPECT_EQ(settings->samplingRateForEvent("_c"), 5);
  EXPECT_EQ(settings->samplingRateForEvent("_d"), 65535);
  EXPECT_EQ(settings->samplingRateForEvent("_none"), 1);
  EXPECT_FALSE(settings->eventHasSamplingRate("_none"));
  // Without a configuration the blocklist settings decide: public names here.
  EXPECT_FALSE(settings->isEventBlocklisted("_b"));
  EXPECT_FALSE(settings->isEventBlocklisted("_none"));
  EXPECT_TRUE(settings->isEventBlocklisted("custom_event"));
  EXPECT_FALSE(settings->eventConfigWithName(""));
}

TEST(APMRemoteConfigSettingsTest, ConsentDataControlsAndPsm) {
  MeasurementTestEnvironment env;
  EXPECT_EQ(APMConsentTypeName(2), "analytics_storage");
  // A type of 5 and a status of 0 have no name and give empty strings.
  EXPECT_EQ(APMConsentTypeName(5), "");
  EXPECT_EQ(APMConsentStatusName(2), "denied");
  EXPECT_EQ(APMConsentStatusName(0), "");

  auto consentEntry = [](int32_t type, int32_t status) {
    auto entry = message<APMPBConsentDefaultEntry>();
    APMPBSetInt32(entry.get(), APMPBConsentDefaultEntrySlot::kType, type);
    APMPBSetInt32(entry.get(), APMPBConsentDefaultEntrySlot::kStatus, status);
    return entry;
  };
  auto delegation = message<APMPBConsentDelegationEntry>();
  APMPBSetInt32(delegation.get(), APMPBConsentDelegationEntrySlot::kType, 3);
  APMPBSetInt32(delegation.get(), APMPBConsentDelegationEntrySlot::kDelegateType, 1);
  auto service = message<APMPBCorePlatformServiceEntry>();
  APMPBSetString(service.get(), APMPBCorePlatformServiceEntrySlot::kName, "svc");
  auto consent = message<APMPBConsentConfig>();
  APMPBSetArray(consent.get(), APMPBConsentConfigSlot::kDefaults,
                items<APMPBConsentDefaultEntry>({consentEntry(1, 1), consentEntry(5, 2)}));
  APMPBSetArray(consent.get(), APMPBConsentConfigSlot::kDelegations, items<APMPBConsentDelegationEntry>({delegation}));
  APMPBSetArray(consent.get(), APMPBConsentConfigSlot::kCorePlatformServices,
                items<APMPBCorePlatformServiceEntry>({service}));
  APMPBSetBool(consent.get(), APMPBConsentConfigSlot::kDMARegion, false);
  APMPBSetArray(consent.get(), APMPBConsentConfigSlot::kEnforcedDefaults,
                items<APMPBConsentDefaultEntry>({consentEntry(2, 2)}));
  auto control = message<APMPBDataControl>();
  APMPBSetString(control.get(), APMPBDataControlSlot::kName, "no_ads");
  auto psm = message<APMPBPsmSetting>();
  APMPBSetInt32(psm.get(), APMPBPsmSettingSlot::kPrefixEmail, 99);
  APMPBSetInt32(psm.get(), APMPBPsmSettingSlot::kSignInDelay, 1);
  auto config = configuration(kAppID, {{"measurement.psm_prefix_phone", "99"}});
  APMPBSetMessage(config.get(), APMPBMeasurementConfigSlot::kConsentConfig, consent.get());
  APMPBSetArray(config.get(), APMPBMeasurementConfigSlot::kDataControls, items<APMPBDataControl>({control}));
  APMPBSetMessage(config.get(), APMPBMeasurementConfigSlot::kPsmSetting, psm.get());

  std::shared_ptr<APMRemoteConfig> settings = settingsWith(config);
  EXPECT_EQ(platform::Value(settings->consentDefaults()),
            platform::Value::dict({{"", "denied"}, {"ad_storage", "granted"}}));
  // Delegation type 3 with delegate type 1 reads as ad_user_data delegated to ad_storage.
  EXPECT_EQ(platform::Value(settings->consentDelegations()), platform::Value::dict({{"ad_user_data", "ad_storage"}}));
  EXPECT_EQ(settings->corePlatformServices(), (std::set<std::string>{"svc"}));
  EXPECT_EQ(platform::Value(settings->regionalDefaults()), platform::Value::dict({{"analytics_storage", "denied"}}));
  EXPECT_FALSE(settings->isDMARegion());
  EXPECT_EQ(settings->dataControls(), (std::vector<std::string>{"no_ads"}));
  // PSM values of the configuration bypass the bounds; absent slots leave the setting.
  EXPECT_EQ(settings->hashPrefixBitLengthEmail(), 99);
  // The PSM message sets sign-in delay to 1 and leaves its phone slot empty, so the phone length
  // comes from the setting text "99", which reads as 11.
  EXPECT_EQ(settings->maxSignInDelayInDays(), 1);
  EXPECT_EQ(settings->hashPrefixBitLengthPhone(), 11);

  // Reset brings back a DMA region, no data controls, an email length of 14, and a version of -1.
  settings->reset();
  EXPECT_TRUE(settings->isDMARegion());
  EXPECT_TRUE(settings->dataControls().empty());
  EXPECT_EQ(settings->hashPrefixBitLengthEmail(), 14);
  EXPECT_EQ(settings->version(), -1);
}

TEST(APMRemoteConfigSettingsTest, AnotherAppIDChangesNothing) {
  MeasurementTestEnvironment env;
  std::shared_ptr<APMRemoteConfig> settings =
      settingsWith(configuration(kAppID, {{"measurement.upload.interval", "60000"}}));
  auto other = configuration("1:999:ios:ffff", {{"measurement.upload.interval", "120000"}});
  APMPBSetInt64(other.get(), APMPBMeasurementConfigSlot::kVersion, 9);
  // A configuration for another app ID is refused by update, and a direct parse ignores it too:
  // the interval stays 60 and the version stays -1. A null configuration is also refused.
  EXPECT_FALSE(settings->updateMeasurementConfig(other));
  settings->parseRemoteConfigFromMeasurementConfig(other);
  EXPECT_EQ(settings->uploadingInterval(), 60);
  EXPECT_EQ(settings->version(), -1);
  EXPECT_FALSE(settings->updateMeasurementConfig(nullptr));
}

TEST(APMRemoteConfigSettingsTest, AFailingProgramKeepsTheOldCaches) {
  MeasurementTestEnvironment env;
  auto editing = std::make_shared<APMRecordingEventEditing>();
  // Every event editing instance the configuration makes is the recording fake, so the test can
  // inspect its programs and modules.
  APMEngineServices::setEventEditingFactory([editing] { return editing; });
  auto control = [](const std::string& name) {
    auto made = message<APMPBDataControl>();
    APMPBSetString(made.get(), APMPBDataControlSlot::kName, name);
    return made;
  };
  auto first = configuration(kAppID, {{"measurement.upload.interval", "60000"}});
  APMPBSetArray(first.get(), APMPBMeasurementConfigSlot::kDataControls, items<APMPBDataControl>({control("first")}));
  APMPBSetArray(first.get(), APMPBMeasurementConfigSlot::kDynamicEventEditing,
                items<APMPBProgram>({message<APMPBProgram>(), message<APMPBProgram>()}));
  std::shared_ptr<APMRemoteConfig> settings = settingsWith(first);
  EXPECT_EQ(settings->eventEditing(), editing);
  // Two programs are configured, and the fake reports one loaded program along with three module
  // names.
  EXPECT_EQ(editing->loadedPrograms(), 1);
  EXPECT_EQ(editing->moduleNames(),
            (std::vector<std::string>{"internal.appMetadata", "internal.logger", "internal.remoteConfig"}));

  // The key-value module reads the settings cache at look-up time.
  std::optional<APMEventEditingModule> store = editing->makeModule("internal.remoteConfig");
  ASSERT_TRUE(store);
  auto* keyValues = std::get_if<APMEventEditingKeyValueStore>(&*store);
  ASSERT_NE(keyValues, nullptr);
  EXPECT_EQ(keyValues->functionName, "internal.remoteConfig");
  // The module reads the settings cache when a key is looked up. It first sees the configured text
  // "60000"; after the getter has read the interval, it sees "60". An unknown key gives
  // std::nullopt.
  EXPECT_EQ(keyValues->valueForKey("measurement.upload.interval"), "60000");
  EXPECT_EQ(settings->uploadingInterval(), 60);
  EXPECT_EQ(keyValues->valueForKey("measurement.upload.interval"), "60");
  EXPECT_EQ(keyValues->valueForKey("missing"), std::nullopt);
  std::optional<APMEventEditingModule> metadata = editing->makeModule("internal.appMetadata");
  auto* provider = std::get_if<APMEventEditingObjectProvider>(&*metadata);
  ASSERT_NE(provider, nullptr);
  // The metadata module answers platform, package name and vod_version as one dictionary.
  EXPECT_EQ(provider->object(),
            platform::Value::dict({{"platform", "macos"}, {"package_name", "com.tavix.app"}, {"vod_version", 120500}}));

  // A program that fails to load ends the parse before data controls and consent.
  editing->setLoadError(platform::Error("APMPErrorDomain", 1));
  auto second = configuration(kAppID, {{"measurement.upload.interval", "120000"}});
  APMPBSetArray(second.get(), APMPBMeasurementConfigSlot::kDataControls, items<APMPBDataControl>({control("second")}));
  APMPBSetArray(second.get(), APMPBMeasurementConfigSlot::kDynamicEventEditing,
                items<APMPBProgram>({message<APMPBProgram>()}));
  // The update still succeeds and the interval moves to 120. The data controls stay "first", event
  // editing becomes null, and the failure is logged.
  EXPECT_TRUE(settings->updateMeasurementConfig(second));
  EXPECT_EQ(settings->uploadingInterval(), 120);
  EXPECT_EQ(settings->dataControls(), (std::vector<std::string>{"first"}));
  EXPECT_EQ(settings->eventEditing(), nullptr);
  EXPECT_TRUE(env.logged("[I-ACS029026] Failed to initiate event editing instance"));
}

class APMRemoteConfigStorageTest : public testkit::VirtualClockFixture {
 protected:
  MeasurementTestEnvironment env;
  std::shared_ptr<FakeConfigStorage> storage = std::make_shared<FakeConfigStorage>();
};

TEST_F(APMRemoteConfigStorageTest, StoredLoadedAndExpired) {
  // Creation reads the stored configuration.
  auto stored = configuration(kAppID, {{"measurement.config.cache_time", "120000"}});
  APMPBSetInt64(stored.get(), APMPBMeasurementConfigSlot::kVersion, 42);
  // The stored configuration is timestamped with the virtual clock's current time.
  storage->store(stored, clock->now());
  std::shared_ptr<APMRemoteConfig> settings =
      APMRemoteConfig::initWithAppIDPersistedConfig(kAppID, storage, nullptr, nullptr);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->version(), 42);
  // The cache time of 120000 ms reads as 120 s. The configuration is still fresh at 119 s and
  // expired at exactly 120 s.
  EXPECT_EQ(settings->remoteConfigCacheTimeInterval(), 120);
  EXPECT_FALSE(settings->isExpired());
  clock->advance(119);
  EXPECT_FALSE(settings->isExpired());
  clock->advance(1);
  EXPECT_TRUE(settings->isExpired());

  // An update is stored with its time.
  auto next = configuration(kAppID);
  APMPBSetInt64(next.get(), APMPBMeasurementConfigSlot::kVersion, 43);
  // An accepted update is stored and stamped with the current time, which makes the configuration
  // fresh again.
  EXPECT_TRUE(settings->updateMeasurementConfig(next));
  EXPECT_EQ(APMPBGetInt64(storage->stored().get(), APMPBMeasurementConfigSlot::kVersion), 43);
  EXPECT_FALSE(settings->isExpired());
  EXPECT_EQ(settings->lastRemoteConfigUpdateTimestamp(), clock->now());

  // A storage failure with an error refuses the update.
  storage->failWith(platform::Error("com.zoruvu.vod.measurement.ErrorDomain", 3, {}));
  auto refused = configuration(kAppID);
  APMPBSetInt64(refused.get(), APMPBMeasurementConfigSlot::kVersion, 44);
  EXPECT_FALSE(settings->updateMeasurementConfig(refused));
  EXPECT_EQ(settings->version(), 43);
  EXPECT_TRUE(env.logged("[I-ACS029005] Cannot store config into the database"));

  // No app ID or no storage gives no configuration, and the missing storage is logged.
  EXPECT_EQ(APMRemoteConfig::initWithAppIDPersistedConfig(std::nullopt, storage, nullptr, nullptr), nullptr);
  EXPECT_EQ(APMRemoteConfig::initWithAppIDPersistedConfig(kAppID, {}, nullptr, nullptr), nullptr);
  EXPECT_TRUE(env.logged("[I-ACS029001] Cannot init remote configuration without valid database"));
}

// A platform identity component that reports authorized tracking.
class AuthorizedTracking : public APMIdentitySupport {
 public:
  bool hasAppDataConsentStatus() override { return true; }
  uint64_t appDataConsentStatus() override { return 3; }
  bool hasLimitedAdTracking() override { return true; }
  bool limitedAdTracking() override { return false; }
  std::optional<std::string> resettableDeviceID() override { return std::nullopt; }
};

TEST(APMRemoteConfigEndpointsTest, UploadAndConfigurationAddresses) {
  MeasurementTestEnvironment env;
  ::unsetenv("APP_SERVICES_URL");
  auto config = configuration(kAppID);
  APMPBSetString(config.get(), APMPBMeasurementConfigSlot::kUploadSubdomain, "sub");
  std::shared_ptr<APMRemoteConfig> settings = settingsWith(config);
  EXPECT_EQ(settings->uploadSubdomain(), "sub");
  // The configured subdomain is put in front of the upload host. Without it the bare host is used.
  EXPECT_EQ(settings->uploadURL(), "https://sub.app-measurement.ririvudu.com/a");
  EXPECT_EQ(settingsWith(configuration(kAppID))->uploadURL(), "https://app-measurement.ririvudu.com/a");
  EXPECT_EQ(settings->remoteConfigURLWithPlatform("ios", 120500, 17),
            "https://app-measurement-config.ririvudu.com/config/app/1:123456789012:ios:0123abcdef?platform=ios&"
            "runtime_version=17&vod_version=120500");
  // No platform, or the default instance, gives no configuration address.
  EXPECT_EQ(settings->remoteConfigURLWithPlatform(std::nullopt, 1, 1), std::nullopt);
  EXPECT_EQ(APMRemoteConfig::defaultInstance()->remoteConfigURLWithPlatform("ios", 1, 1), std::nullopt);

  // The second host once tracking is authorized.
  platform::ClassRegistry& registry = platform::ClassRegistry::shared();
  // Registers a runtime class whose sharedInstance method returns AuthorizedTracking, then
  // installs an APMDefaultIdentitySupport built while that class exists.
  ASSERT_TRUE(registry.registerClass(APMDefaultIdentitySupport::kPlatformClassName));
  registry.addMethod(
      APMDefaultIdentitySupport::kPlatformClassName, "sharedInstance",
      [](platform::Object*, const platform::Arguments&) -> std::any {
        return std::shared_ptr<APMIdentitySupport>(std::make_shared<AuthorizedTracking>());
      },
      platform::MethodKind::Class);
  APMDefaultIdentitySupport::setSharedInstanceForTesting(std::make_shared<APMDefaultIdentitySupport>());
  // Even with the class removed again, the upload address switches to the second host.
  registry.removeClass(APMDefaultIdentitySupport::kPlatformClassName);
  EXPECT_EQ(settings->uploadURL(), "https://sub.app-measurement-ads.ririvudu.com/a");

  // Options file and Info dictionary override the defaults; APP_SERVICES_URL the origin.
  env.writeInfo({{"MEASUREMENT_UPLOAD_SECOND_SERVICE_URL", "https://second.example.org/"}});
  env.writeOptions(platform::Dictionary{{"MEASUREMENT_CONFIG_SERVICE_URL", "http://config.example.org/base"}});
  EXPECT_EQ(settings->uploadURL(), "https://sub.second.example.org/a");
  EXPECT_EQ(settings->remoteConfigURLWithPlatform("ios", 1, 2),
            "http://config.example.org/base/config/app/1:123456789012:ios:0123abcdef?platform=ios&runtime_version=2&"
            "vod_version=1");
  ::setenv("APP_SERVICES_URL", "http://127.0.0.1:8080", 1);
  EXPECT_EQ(settings->uploadURL(), "http://127.0.0.1:8080/a");
  ::unsetenv("APP_SERVICES_URL");
}

TEST(APMRemoteConfigEndpointsTest, SztmUploadRollout) {
  MeasurementTestEnvironment env;
  ::unsetenv("APP_SERVICES_URL");
  std::shared_ptr<APMPersistedConfig> persisted = APMPersistedConfig::initWithSuiteName("com.zoruvu.test.sztm");
  persisted->setAppInstanceID("0123456789ABCDEF0123456789ABCDEF");
  // The bucket is computed from the app instance ID the same way the code under test does it, so
  // the test does not depend on the hash's value.
  const int32_t bucket = static_cast<int32_t>(APMRemoteConfig::rolloutHash("0123456789ABCDEF0123456789ABCDEF") % 100);
  // Each call builds a new configuration holding an sztm message with the given percentage and
  // URL, and shares one persisted configuration.
  auto sztmConfig = [&](int32_t percentage, const std::string& url) {
    auto sztm = message<APMPBSztmSetting>();
    APMPBSetString(sztm.get(), APMPBSztmSettingSlot::kUploadURL, url);
    APMPBSetString(sztm.get(), APMPBSztmSettingSlot::kServerInfoHeader, "preview-info");
    APMPBSetString(sztm.get(), APMPBSztmSettingSlot::kConsentUploadURL, "https://consented.example.org/g");
    APMPBSetInt32(sztm.get(), APMPBSztmSettingSlot::kRolloutPercentage, percentage);
    auto config = configuration(kAppID);
    APMPBSetMessage(config.get(), APMPBMeasurementConfigSlot::kSztmSetting, sztm.get());
    return settingsWith(config, persisted);
  };
  // Without the Info switch, upload stays off even at 100 percent.
  EXPECT_FALSE(sztmConfig(100, "https://sztm.example.org/g")->SZTMUploadEnabled());  // no Info switch
  env.writeInfo({{"ZORUVU_ANALYTICS_SZTM_UPLOAD_ENABLED", true}});
  // A percentage equal to the bucket is off and one above it is on, so the bucket must be below
  // the percentage.
  EXPECT_FALSE(sztmConfig(bucket, "https://sztm.example.org/g")->SZTMUploadEnabled());
  EXPECT_TRUE(sztmConfig(bucket + 1, "https://sztm.example.org/g")->SZTMUploadEnabled());
  // An empty upload URL, or the setting set to "0", keeps upload off.
  EXPECT_FALSE(sztmConfig(100, "")->SZTMUploadEnabled());
  EXPECT_FALSE(
      settingsWith(configuration(kAppID, {{"measurement.sztm_upload_enabled", "0"}}), persisted)->SZTMUploadEnabled());
  // Preview headers make it go whatever the rollout.
  APMEngineServices::setSZTMPreviewHeadersProvider([] { return platform::Dictionary{{"x", "y"}}; });
  EXPECT_TRUE(sztmConfig(0, "https://sztm.example.org/g")->SZTMUploadEnabled());
  APMEngineServices::setSZTMPreviewHeadersProvider({});
  // Without an app instance ID only a full rollout goes.
  persisted->setAppInstanceID(std::nullopt);
  // Without an app instance ID, 99 percent is off. The expected result at 100 percent is computed
  // from the hash of an empty string.
  EXPECT_FALSE(sztmConfig(99, "https://sztm.example.org/g")->SZTMUploadEnabled());
  EXPECT_EQ(sztmConfig(100, "https://sztm.example.org/g")->SZTMUploadEnabled(),
            static_cast<int32_t>(APMRemoteConfig::rolloutHash("") % 100) < 100);
  // The Info switch given as the integer 1 also counts as on.
  env.writeInfo({{"ZORUVU_ANALYTICS_SZTM_UPLOAD_ENABLED", 1}});
  EXPECT_TRUE(sztmConfig(100, "https://sztm.example.org/g")->SZTMUploadEnabled());

  std::shared_ptr<APMRemoteConfig> settings = sztmConfig(50, "https://sztm.example.org/g");
  EXPECT_EQ(settings->SZTMUploadURL(), "https://sztm.example.org/g");
  // The server info text comes back under the x-sztm-server-info header. A configuration without
  // an sztm message has no URL and no headers.
  EXPECT_EQ(platform::Value(*settings->SZTMUploadHTTPHeaders()),
            platform::Value::dict({{"x-sztm-server-info", "preview-info"}}));
  EXPECT_EQ(settingsWith(configuration(kAppID))->SZTMUploadURL(), std::nullopt);
  EXPECT_EQ(settingsWith(configuration(kAppID))->SZTMUploadHTTPHeaders(), std::nullopt);
}

}  // namespace
