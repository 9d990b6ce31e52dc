/*
 * Tests the persisted measurement configuration and the persistent dictionary under it. Values set
 * through the configuration come back after a reopen, and the file is kept at permission 0600.
 * With a virtual clock, changes are gathered into one disk write a second after the first change;
 * an exit drain or an app instance ID write puts them on disk at once. Other tests cover refused
 * keys and values, the move from the older preferences file, damaged or unreadable files, stale
 * temporary copies, a failed rename, power loss and the midnight offset, which is drawn only once.
 */
#include "measurement/base/APMPersistedConfig.h"

#include <gtest/gtest.h>

#include "measurement/base/APMFileLocations.h"
#include "measurement/base/APMPersistentDictionary.h"
#include "measurement/base/APMUserDefaults.h"
#include "measurement/base/tests/MeasurementTestEnvironment.h"
#include "platform/dispatch/ExitDrain.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/PropertyList.h"
#include "testing/Fixtures.h"
#include "testing/PowerLossLayer.h"
#include "testing/UnreadableFiles.h"
#include "testing/VirtualClockFixture.h"

namespace {

using measurementtest::MeasurementTestEnvironment;
using measurementtest::ScriptedRandomSource;

// The suite name used by open() and filePath(); tests that open an APMPersistentDictionary with
// this same file name read the file the configuration writes.
constexpr const char* kSuite = "com.zoruvu.test.persisted";

class APMPersistedConfigTest : public ::testing::Test {
 protected:
  // Each call builds a new instance that reads the file again, so calling it a second time acts as
  // a restart.
  std::shared_ptr<APMPersistedConfig> open() { return APMPersistedConfig::initWithSuiteName(kSuite); }
  std::string filePath() const { return APMMeasurementPlistPath(kSuite); }
  // Reads the file straight from disk rather than through any open instance; a missing or
  // unreadable file gives an empty dictionary.
  platform::Dictionary fileContents() const {
    return platform::PropertyList::readDictionary(filePath()).valueOr(platform::Dictionary());
  }

  MeasurementTestEnvironment env;
};

// One value per key, with every value type the store keeps: doubles, ints, a 64-bit millisecond
// count, strings, bools, raw bytes and a nested dictionary.
TEST_F(APMPersistedConfigTest, EveryKeyRoundTripsAcrossARestart) {
  const platform::Bytes bytes = {1, 2, 3};
  const std::pair<const char*, platform::Value> values[] = {
      {APMPersistedConfig::kLastDeleteStaleKey, 1.5},
      {APMPersistedConfig::kSearchAdCampaignKey, 1},
      {APMPersistedConfig::kSearchAdLastAttemptKey, 2.25},
      {APMPersistedConfig::kSearchAdRetriesKey, 3},
      {APMPersistedConfig::kAppInstanceIDKey, "ABCDEF"},
      {APMPersistedConfig::kAppIDFromVODKey, "1:2:ios:3"},
      {APMPersistedConfig::kAppIDFromVaRudKey, "varud"},
      {APMPersistedConfig::kHashedIDFAKey, "hash"},
      {APMPersistedConfig::kDiversionKeyKey, "ABCDE"},
      {APMPersistedConfig::kLastBackoffKey, 4.0},
      {APMPersistedConfig::kLastSuccessfulUploadKey, 5.0},
      {APMPersistedConfig::kLastFailedUploadKey, 6.0},
      {APMPersistedConfig::kAppVersionKey, "1.0"},
      {APMPersistedConfig::kOSVersionKey, "6.1"},
      {APMPersistedConfig::kMidnightOffsetKey, 3600.5},
      {APMPersistedConfig::kLastMonitorSampleKey, 7.0},
      {APMPersistedConfig::kFirstOpenMillisKey, 1700000000123LL},
      {APMPersistedConfig::kLastModifiedSinceKey, "Tue, 14 Nov 2023 22:13:20 GMT"},
      {APMPersistedConfig::kConfigETagKey, "etag"},
      {APMPersistedConfig::kConfigVODVersionKey, 120500},
      {APMPersistedConfig::kLoadTimestampKey, 8.0},
      {APMPersistedConfig::kAllowPersonalizedAdsKey, true},
      {APMPersistedConfig::kFeatureRolloutsKey, "rollouts"},
      {APMPersistedConfig::kDeepLinkCompleteKey, false},
      {APMPersistedConfig::kDeepLinkRetryCountKey, 2},
      {APMPersistedConfig::kSetLastAdIDResetKey, 1},
      {APMPersistedConfig::kUnmatchedFirstOpenKey, 1},
      {APMPersistedConfig::kPreviousFirstOpenCountKey, 9},
      {APMPersistedConfig::kPreviousConsentSignalsKey, "G111"},
      {APMPersistedConfig::kAdCampaignInfoBufferKey, platform::Value::data(bytes)},
      {APMPersistedConfig::kPSMHashedInputDataKey, platform::Value::data(bytes)},
      {APMPersistedConfig::kPSMInputTypeKey, 1},
      {APMPersistedConfig::kPSMCurrentDayKey, 19700},
      {APMPersistedConfig::kLastEngagementEndKey, 10.0},
      {APMPersistedConfig::kSessionNumberKey, 11},
      {APMPersistedConfig::kSessionTimeoutKey, 1800},
      {APMPersistedConfig::kDefaultEventParametersKey, platform::Value::dict({{"p", "v"}})},
      {APMPersistedConfig::kLastUploadedEventMillisKey, 12},
      {APMPersistedConfig::kSKANEvaluationEventTimeKey, 13},
      {APMPersistedConfig::kSKANEvaluationBackoffKey, 14},
  };
  {
    std::shared_ptr<APMPersistedConfig> config = open();
    // setNumber is used for every key whatever the value's type, so this one setter stores each of
    // these values as given.
    for (const auto& [key, value] : values) config->setNumber(value, key);
    // The enabled state is also checked in the shared user defaults after the reopen.
    config->setMeasurementEnabledState(2);
  }  // destroyed with its write pending: written at once
  // It holds the app instance ID: nobody else may read it.
  EXPECT_EQ(platform::fs::attributes(filePath()).value().permissions, 0600u);
  // The platform calls return a falsy result on success. Loosening the file to 0644 shows that the
  // next open sets 0600 again, and does not merely leave it as it was.
  ASSERT_FALSE(platform::fs::setPermissions(filePath(), 0644));
  std::shared_ptr<APMPersistedConfig> config = open();
  EXPECT_EQ(platform::fs::attributes(filePath()).value().permissions, 0600u);
  // Streaming the key names the one that failed.
  for (const auto& [key, value] : values) EXPECT_EQ(config->numberForKey(key), value) << key;
  EXPECT_EQ(config->measurementEnabledState(), 2);
  EXPECT_EQ(APMUserDefaults::sharedUserDefaults()->integerForKey(APMPersistedConfig::kMeasurementEnabledStateKey), 2);
  // The typed properties read the same values.
  EXPECT_EQ(config->lastDeleteStaleBundlesTimestamp(), 1.5);
  EXPECT_EQ(config->appInstanceID(), "ABCDEF");
  EXPECT_EQ(config->firstOpenTimestampMilliseconds(), 1700000000123LL);
  // The stored integer 1 under kSetLastAdIDResetKey reads as true here.
  EXPECT_TRUE(config->shouldSetLastAdvertisingIDResetUserProperty());
  EXPECT_EQ(config->midnightOffset(), 3600.5);
  EXPECT_EQ(config->defaultEventParameters()->get("p"), platform::Value("v"));
  EXPECT_EQ(config->allowPersonalizedAds(), platform::Value(true));

  // A string is refused for the campaign value, so the 1 stored earlier stays.
  config->setSearchAdCampaignValue("not a number");
  EXPECT_EQ(config->searchAdCampaignValue(), platform::Value(1));
  // std::nullopt removes the key and does not store an empty value.
  config->setAppInstanceID(std::nullopt);
  EXPECT_EQ(config->appInstanceID(), std::nullopt);
  // After clearValues the session number reads as 0, not as the 11 stored earlier.
  config->clearValues();
  EXPECT_EQ(config->sessionNumber(), 0);
  // An empty suite name gives no configuration at all.
  EXPECT_EQ(APMPersistedConfig::initWithSuiteName(""), nullptr);
}

class APMPersistentDictionaryClockTest : public testkit::VirtualClockFixture {
 protected:
  MeasurementTestEnvironment env;
};

TEST_F(APMPersistentDictionaryClockTest, OneWriteOneSecondAfterTheFirstChange) {
  // The dictionary is opened by file name alone, without a configuration around it.
  std::shared_ptr<APMPersistentDictionary> dictionary = APMPersistentDictionary::initWithFileName("clock-test");
  ASSERT_TRUE(dictionary);
  // Runs an empty block synchronously on the dictionary's serial queue, so any timer work already
  // queued there has finished before writeCount is read.
  auto settle = [&] { dictionary->serialQueue().sync([] {}); };
  // writeCount is one static counter, not per dictionary, so each check compares against this
  // baseline.
  const int64_t before = APMPersistentDictionary::writeCount();
  // The first change sets the write for t=1.0. The change at t=0.5 does not move it, so nothing is
  // written at t=0.99 and exactly one write happens at t=1.0, holding both keys.
  dictionary->setInteger(1, "a");
  clock->advance(0.5);
  dictionary->setInteger(2, "b");
  clock->advance(0.49);
  settle();
  EXPECT_EQ(APMPersistentDictionary::writeCount(), before);
  clock->advance(0.01);
  settle();
  EXPECT_EQ(APMPersistentDictionary::writeCount(), before + 1);
  EXPECT_EQ(platform::PropertyList::readDictionary(dictionary->filePath()).value().size(), 2u);

  // No change, no write: an equal value, a missing key removed, an empty clear.
  dictionary->setInteger(2, "b");
  // Setting "b" to the 2 it already holds and removing a key that is absent are not changes, so no
  // timer is set even after five seconds.
  dictionary->removeObjectForKey("missing");
  clock->advance(5);
  settle();
  EXPECT_EQ(APMPersistentDictionary::writeCount(), before + 1);
  // The first clear empties the dictionary and the second finds nothing to clear, so the pair
  // leads to one write a second later, holding an empty dictionary.
  dictionary->clearAllData();
  dictionary->clearAllData();
  clock->advance(1);
  settle();
  EXPECT_EQ(APMPersistentDictionary::writeCount(), before + 2);
  EXPECT_TRUE(platform::PropertyList::readDictionary(dictionary->filePath()).value().empty());
}

// A normal exit within the second after a change writes it at once, for the
// dictionary's own write and for the configuration's synchronize alike.
TEST_F(APMPersistentDictionaryClockTest, AnExitDrainWritesAtOnceWhatWasStillDelayed) {
  std::shared_ptr<APMPersistedConfig> config = APMPersistedConfig::initWithSuiteName("drain-test");
  ASSERT_TRUE(config);
  config->setDiversionKey("ABCDE");
  // 0.7 s is before the one-second timer fires, so the value has not been written yet when the
  // drain runs.
  clock->advance(0.7);
  ASSERT_TRUE(platform::ExitDrain::drain());
  platform::Result<platform::Dictionary> stored =
      platform::PropertyList::readDictionary(APMMeasurementPlistPath("drain-test"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->get(APMPersistedConfig::kDiversionKeyKey), platform::Value("ABCDE"));
  // The timer that would have written it finds nothing left to do.
  const int64_t before = APMPersistentDictionary::writeCount();
  clock->advance(1);
  config->serialQueue().sync([] {});
  EXPECT_EQ(APMPersistentDictionary::writeCount(), before);
}

// The identity the database's rows carry is on disk when its write returns,
// with what was still delayed; no timer has run.
TEST_F(APMPersistentDictionaryClockTest, TheIdentityIsOnDiskWhenItsWriteReturns) {
  std::shared_ptr<APMPersistedConfig> config = APMPersistedConfig::initWithSuiteName("identity-test");
  ASSERT_TRUE(config);
  auto stored = [] {
    return platform::PropertyList::readDictionary(APMMeasurementPlistPath("identity-test")).valueOr({});
  };
  // This change alone would wait for the one-second timer; no clock advance happens in this test.
  config->setLastSuccessfulUploadTimestamp(5);
  // Setting the app instance ID writes at once, and the pending upload timestamp goes into the
  // same write.
  config->setAppInstanceID("ABCDEF");
  EXPECT_EQ(stored().get(APMPersistedConfig::kAppInstanceIDKey), platform::Value("ABCDEF"));
  EXPECT_EQ(stored().get(APMPersistedConfig::kLastSuccessfulUploadKey), platform::Value(5.0));
  // The session number is on disk as soon as its setter returns, also with no timer.
  config->setSessionNumber(3);
  EXPECT_EQ(stored().get(APMPersistedConfig::kSessionNumberKey).longLongValue(), 3);
}

// A power loss at any step of the settings' saves keeps the last one
// reported whole, the folders the first one made included.
TEST_F(APMPersistedConfigTest, EveryReportedSaveSurvivesAPowerLoss) {
  const std::vector<std::string> values = {"first", "second", "third"};
  std::shared_ptr<APMPersistedConfig> config;
  // Each save opens the configuration on first use, so the first save includes creating its
  // folders. The saves capture `config` by reference, so later saves reuse the instance that the
  // first one opened.
  std::vector<std::function<void()>> saves;
  for (const std::string& value : values) {
    saves.push_back([&, value] {
      if (!config) config = open();
      config->setAppInstanceID(value);
    });
  }
  // The check receives how many saves were reported done and how many were begun when power was
  // lost.
  testkit::expectSavesSurvivePowerLoss(env.home().path(), saves, [&](size_t reported, size_t begun) {
    // The file is reopened by file name, as after a restart, and not through the configuration
    // that made it.
    std::shared_ptr<APMPersistentDictionary> stored = APMPersistentDictionary::initWithFileName(kSuite);
    ASSERT_TRUE(stored);
    std::optional<platform::Value> found = stored->objectForKey(APMPersistedConfig::kAppInstanceIDKey);
    testkit::expectSurvivingValue(found ? std::optional<std::string>(found->stringValue()) : std::nullopt, values,
                                  reported, begun);
  });
}

TEST_F(APMPersistedConfigTest, InvalidKeysAndValuesAreRefused) {
  std::shared_ptr<APMPersistentDictionary> dictionary = APMPersistentDictionary::initWithFileName(kSuite);
  // An empty key is refused on writes and on reads, and each is logged with its own code.
  dictionary->setObject(platform::Value("x"), "");
  EXPECT_TRUE(env.logged("[I-ACS043002] Cannot set object for invalid config key."));
  EXPECT_EQ(dictionary->objectForKey(""), std::nullopt);
  EXPECT_TRUE(env.logged("[I-ACS043001] Cannot get object for invalid config key."));
  // An array that holds a set is refused as a whole, and with nothing stored nothing is pending.
  dictionary->setObject(platform::Value::array({platform::Value::set({1})}), "nested");
  EXPECT_TRUE(env.logged("[I-ACS043003] Cannot set invalid object to config."));
  EXPECT_FALSE(dictionary->hasPendingPersistence());
  std::shared_ptr<APMPersistedConfig> config = open();
  // One null value makes the whole dictionary refused, so nothing is stored under "dict".
  config->setDictionary(platform::Dictionary{{"bad", platform::Value()}}, "dict");
  EXPECT_TRUE(env.logged("[I-ACS027002] Unsupported value passed in dictionary"));
  EXPECT_EQ(config->dictionaryForKey("dict"), std::nullopt);
}

// A string read answers the stored value as it is at the read, like the
// object read it stands for: strings only, changes and removals seen at once.
TEST_F(APMPersistedConfigTest, StringReadsFollowEveryChange) {
  std::shared_ptr<APMPersistentDictionary> dictionary = APMPersistentDictionary::initWithFileName(kSuite);
  // Calls go through the APMConfigStore base reference, so the base's stringForKey is what gets
  // tested.
  APMConfigStore& store = *dictionary;
  struct Step {
    platform::Value stored;
    std::optional<std::string> read;
  };
  // An empty string still reads as a string. A number or an array stored under the same key reads
  // as std::nullopt. After that a string reads again, and a null Value reads as nothing.
  for (const Step& step : {Step{platform::Value("first"), "first"}, Step{platform::Value("second"), "second"},
                           Step{platform::Value(""), ""}, Step{platform::Value(12), std::nullopt},
                           Step{platform::Value::array({platform::Value("x")}), std::nullopt},
                           Step{platform::Value("again"), "again"}, Step{platform::Value(), std::nullopt}}) {
    store.setObject(step.stored, "k");
    EXPECT_EQ(store.stringForKey("k"), step.read);
    const std::optional<platform::Value> object = store.objectForKey("k");
    // The object read is converted by hand and must agree with stringForKey at every step.
    EXPECT_EQ(object && object->isString() ? std::optional<std::string>(*object->asString()) : std::nullopt, step.read);
  }
  EXPECT_EQ(store.stringForKey("missing"), std::nullopt);
  EXPECT_EQ(store.stringForKey(""), std::nullopt);
  EXPECT_TRUE(env.logged("[I-ACS043001] Cannot get object for invalid config key."));
}

TEST_F(APMPersistedConfigTest, LegacyAndDamagedFiles) {
  const std::string oldPath = APMPreferencesPlistPath(kSuite);
  // Writes only the old preferences file, in a folder made for it.
  ASSERT_FALSE(platform::fs::createDirectory(platform::fs::parentPath(oldPath)));
  ASSERT_FALSE(platform::PropertyList::writeFile(oldPath, platform::Value::dict({{"k", "old"}})));
  // Old file only: moved and read.
  EXPECT_EQ(open()->stringForKey("k"), "old");
  EXPECT_FALSE(platform::fs::exists(oldPath));
  // Both: the old one is deleted, the new one wins.
  ASSERT_FALSE(platform::PropertyList::writeFile(oldPath, platform::Value::dict({{"k", "older"}})));
  EXPECT_EQ(open()->stringForKey("k"), "old");
  EXPECT_FALSE(platform::fs::exists(oldPath));
  EXPECT_FALSE(open()->loadedDamagedFile());
  // A corrupt file reads empty, and says so.
  EXPECT_FALSE(env.logged("I-ACS027003"));
  // A file that does not parse as a property list reads as empty and is reported as damaged.
  ASSERT_FALSE(platform::fs::writeFile(filePath(), std::string_view("not a property list")));
  std::shared_ptr<APMPersistedConfig> damaged = open();
  EXPECT_EQ(damaged->stringForKey("k"), std::nullopt);
  EXPECT_TRUE(damaged->loadedDamagedFile());
  EXPECT_TRUE(env.logged("I-ACS027003"));
  // A missing file is no damage.
  ASSERT_FALSE(platform::fs::removeItem(filePath()));
  EXPECT_FALSE(open()->loadedDamagedFile());
}

// A FIFO, a link to a device or an oversized file in place of the settings is
// damage, found at once without reading it: reported (27003), read as empty,
// and replaced by the next write.
TEST_F(APMPersistedConfigTest, WhatIsNotARegularFileOfItsSizeIsDamageFoundUnread) {
  for (const testkit::UnreadableFile& unreadable : testkit::unreadableFiles()) {
    SCOPED_TRACE(unreadable.name);
    // Clearing the logs lets each kind of file show its own report.
    env.clearLogs();
    // One byte over the property list size limit, so the size check alone is enough to count the
    // file as damage.
    testkit::placeUnreadableFile(filePath(), unreadable.kind, platform::PropertyList::kMaxBytes + 1);
    testkit::FifoUnblocker unblocker(filePath());
    // Must stay below kNegligibleRead, which shows the file was judged without reading it through.
    const uint64_t before = testkit::bytesReadSoFar();
    std::shared_ptr<APMPersistedConfig> damaged = open();
    EXPECT_LT(testkit::bytesReadSoFar() - before, testkit::kNegligibleRead);
    // The message says that unblocking would mean the open waited for a writer on the FIFO.
    EXPECT_FALSE(unblocker.unblocked()) << "the read waited for the FIFO's writer";
    EXPECT_TRUE(damaged->loadedDamagedFile());
    EXPECT_TRUE(env.logged("I-ACS027003"));
    // Storing replaces whatever stood at the path with a readable file.
    damaged->setObjectAndStore(platform::Value("again"), "k");
    EXPECT_EQ(fileContents().get("k"), platform::Value("again"));
  }
}

// Copies that writes killed before their rename left beside the file go when
// it opens; a write that may still be going on and other files stay.
TEST_F(APMPersistedConfigTest, OpeningRemovesTheStaleTemporaryCopies) {
  const std::string folder = platform::fs::parentPath(filePath());
  const std::string name = platform::fs::lastPathComponent(filePath());
  ASSERT_FALSE(platform::fs::createDirectory(folder, true, 0700));
  // Only the first is named after this file and an hour old. The second is a fresh copy, and the
  // third belongs to another file; both must remain after the open.
  const std::vector<testkit::Leftover> leftovers = {
      {"." + name + ".Ab12Cd", 3600, true},
      {"." + name + ".Xy98Zw", 0, false},
      {".other.plist.Ab12Cd", 3600, false},
  };
  testkit::writeLeftovers(folder, leftovers);
  ASSERT_TRUE(open());
  testkit::expectLeftoversCleaned(folder, leftovers);
}

TEST_F(APMPersistedConfigTest, AWriteThatFailsAtTheRenameLeavesThePreviousFile) {
  std::shared_ptr<APMPersistentDictionary> dictionary = APMPersistentDictionary::initWithFileName(kSuite);
  dictionary->setObject(platform::Value("first"), "k");
  // persistToDisk writes at once, with no timer.
  dictionary->persistToDisk();
  dictionary->setObject(platform::Value("second"), "k");
  // Makes only the next atomic write fail before its rename, so the file on disk still holds
  // "first".
  platform::fs::testing::failAtomicWritesBeforeRename(1);
  dictionary->persistToDisk();
  EXPECT_TRUE(env.logged("[I-ACS043000] Cannot persist configs to disk"));
  EXPECT_EQ(fileContents().get("k"), platform::Value("first"));
  // The next change writes again.
  dictionary->setObject(platform::Value("third"), "k");
  dictionary->persistToDisk();
  EXPECT_EQ(fileContents().get("k"), platform::Value("third"));
}

TEST_F(APMPersistedConfigTest, MidnightOffsetIsMadeOnce) {
  // Every draw asks for a value below a bound, and the scripted source returns its values in
  // order: 12345678 first, then 999.
  auto random = std::make_shared<ScriptedRandomSource>(std::vector<uint32_t>{12345678, 999});
  platform::RandomSource::setCurrent(random);
  {
    std::shared_ptr<APMPersistedConfig> config = open();
    // 12345678 drawn below a bound of 86400000 gives 12345678 / 1000 = 12345.678 seconds. The
    // second read draws nothing, so only one bound is recorded.
    EXPECT_EQ(config->midnightOffset(), 12345.678);
    EXPECT_EQ(config->midnightOffset(), 12345.678);
    EXPECT_EQ(random->bounds(), (std::vector<uint32_t>{86400000}));
  }
  std::shared_ptr<APMPersistedConfig> config = open();
  // The reopened configuration reads the stored offset instead of drawing again.
  EXPECT_EQ(config->midnightOffset(), 12345.678);
  // Removing the stored offset makes the next read draw again, this time with 999, which gives
  // 0.999.
  config->setNumber(platform::Value(), APMPersistedConfig::kMidnightOffsetKey);
  EXPECT_EQ(config->midnightOffset(), 0.999);
}

}  // namespace
