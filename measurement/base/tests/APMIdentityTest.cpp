/*
 * Tests the identity object, which reads app metadata from the bundle info, keeps an app instance
 * ID in the persisted configuration, and turns the platform's consent and advertising-identifier
 * answers into reported values. A scripted FakeComponent plays the platform identity component.
 * The fixture registers it under the platform class name only while an APMDefaultIdentitySupport
 * is built, so the support keeps whatever instance it found at construction. Each refresh moves
 * the virtual clock forward by 2 before updateIdentifiersAndWait. This puts the identifier cache
 * past its time, so the component is read again. The tests cover consent mapping, identifier
 * hashing and reset, gating by remote config and storage denial, slow reads, session stitching
 * tokens and a few small identifiers.
 */
#include "measurement/base/APMIdentity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "measurement/base/APMDataUtil.h"
#include "measurement/base/APMIdentifiers.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/tests/MeasurementTestEnvironment.h"
#include "measurement/base/tests/RemoteConfigTestSupport.h"
#include "platform/runtime/ClassRegistry.h"
#include "testing/VirtualClockFixture.h"

namespace {

using measurementtest::MeasurementTestEnvironment;

// The platform identity component, scripted by the test.
class FakeComponent : public APMIdentitySupport {
 public:
  bool hasAppDataConsentStatus() override {
    // Every scripted field is read and written under the mutex, because the identity reads the
    // component on its own queue while the test changes fields from the test thread.
    std::lock_guard lock(mutex);
    return hasStatus;
  }
  uint64_t appDataConsentStatus() override {
    std::lock_guard lock(mutex);
    return status;
  }
  bool hasLimitedAdTracking() override {
    std::lock_guard lock(mutex);
    return hasLAT;
  }
  // Has no field and no lock; it always answers false, which the slow-component test checks
  // through the support.
  bool limitedAdTracking() override { return false; }
  std::optional<std::string> resettableDeviceID() override {
    // The delay and answer are copied under the lock and the sleep runs outside it, so the test
    // can change fields (as the slow-component test does) while a delayed read is still sleeping.
    std::chrono::milliseconds wait;
    std::optional<std::string> answer;
    {
      std::lock_guard lock(mutex);
      // Counts every read so cache tests can tell whether a refresh reached the component.
      ++reads;
      wait = delay;
      answer = identifier;
    }
    std::this_thread::sleep_for(wait);
    return answer;
  }

  std::mutex mutex;
  bool hasStatus = true;
  // The default status 3 is reported unchanged as 3 when both availability flags are true, per the
  // mapping table.
  uint64_t status = 3;
  bool hasLAT = true;
  std::optional<std::string> identifier;
  // Zero by default; the slow-component test sets 300 ms, well past the support's 10 ms wait.
  std::chrono::milliseconds delay{0};
  int reads = 0;
};

class APMIdentityTest : public testkit::VirtualClockFixture {
 protected:
  void SetUp() override {
    // Each test gets a persisted configuration over its own test suite name.
    persisted = APMPersistedConfig::initWithSuiteName("com.zoruvu.test.identity");
    component = std::make_shared<FakeComponent>();
    support = supportWith(component);
  }

  // An identity support over the component, looked up by name as at run time.
  static std::shared_ptr<APMDefaultIdentitySupport> supportWith(std::shared_ptr<FakeComponent> fake) {
    platform::ClassRegistry& registry = platform::ClassRegistry::shared();
    // Registration fails if the name is still registered, for example if it was left behind by an
    // earlier test, and that fails the expectation.
    EXPECT_TRUE(registry.registerClass(APMDefaultIdentitySupport::kPlatformClassName));
    registry.addMethod(
        APMDefaultIdentitySupport::kPlatformClassName, "sharedInstance",
        [fake](platform::Object*, const platform::Arguments&) -> std::any {
          return std::shared_ptr<APMIdentitySupport>(fake);
        },
        platform::MethodKind::Class);
    auto made = std::make_shared<APMDefaultIdentitySupport>();
    // The class is removed right after construction, so later lookups by name find nothing; a
    // support built afterwards, as in the consent test's bare case, has no component.
    registry.removeClass(APMDefaultIdentitySupport::kPlatformClassName);
    return made;
  }

  std::shared_ptr<APMIdentity> makeIdentity() { return APMIdentity::initWithPersistedConfig(persisted, support); }
  // A refresh that is not skipped: past the advertising-identifier cache time.
  void refresh(APMIdentity& identity) {
    // Two seconds is past the identifier cache time; without this step a refresh within the cache
    // time reads nothing, as the hashing test's last step shows.
    clock->advance(2);
    identity.updateIdentifiersAndWait();
  }

  MeasurementTestEnvironment env;
  std::shared_ptr<APMPersistedConfig> persisted;
  std::shared_ptr<FakeComponent> component;
  std::shared_ptr<APMDefaultIdentitySupport> support;
};

TEST_F(APMIdentityTest, CreationReadsTheBundleAndMakesAnAppInstanceID) {
  env.writeInfo({{"CFBundleIdentifier", "com.tavix.app"},
                 {"CFBundleShortVersionString", "3.1"},
                 {"CFBundleVersion", "1.2b3"},
                 {"ZORUVU_ANALYTICS_IDFV_COLLECTION_ENABLED", false}});
  std::shared_ptr<APMIdentity> identity = makeIdentity();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->appIDFromVOD(), MeasurementTestEnvironment::kAppID);
  EXPECT_EQ(identity->appID(), "com.tavix.app");
  EXPECT_EQ(identity->appVersion(), "3.1");
  // The bundle version "1.2b3" has two dot-separated fields, so there is no release; its second
  // field reads as 23.
  EXPECT_EQ(identity->appVersionMajor(), 1);
  EXPECT_EQ(identity->appVersionMinor(), 23);
  EXPECT_EQ(identity->appVersionRelease(), std::nullopt);
  EXPECT_EQ(identity->isIDFVCollectionEnabledNumber(), platform::Value(false));
  std::optional<std::string> appInstanceID = persisted->appInstanceID();
  ASSERT_TRUE(appInstanceID);
  // Creation makes and stores an app instance ID of 32 uppercase hexadecimal characters when none
  // is stored.
  EXPECT_EQ(appInstanceID->size(), 32u);
  EXPECT_EQ(appInstanceID->find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(identity->appInstanceID(), appInstanceID);
  // A null persisted configuration makes no identity.
  EXPECT_EQ(APMIdentity::initWithPersistedConfig(nullptr), nullptr);
  // The same number appears as the "120500" library version of APMIdentifiers and in the monitor's
  // keys.
  EXPECT_EQ(APMIdentity::redIveduruvezaLibraryVersion(), 120500);
  EXPECT_EQ(APMIdentity::numericFieldsFromAppVersionNumeric("10.3"), (std::vector<int32_t>{10, 3}));
  // Empty fields between dots add nothing, and the letter-only field "b" reads as 0, giving {7,
  // 0}.
  EXPECT_EQ(APMIdentity::numericFieldsFromAppVersionNumeric("..7..b"), (std::vector<int32_t>{7, 0}));
}

TEST_F(APMIdentityTest, ConsentStatusMapping) {
  struct Row {
    bool hasLAT;
    bool hasStatus;
    uint64_t status;
    uint64_t reported;
  };
  // With both flags true, statuses 0 to 3 map to 4, 1, 2, 3, and the unknown 9 maps to 5. An
  // unavailable status gives 5, and unavailable limited ad tracking gives 6.
  const Row rows[] = {{true, true, 0, 4}, {true, true, 1, 1},  {true, true, 2, 2}, {true, true, 3, 3},
                      {true, true, 9, 5}, {true, false, 3, 5}, {false, true, 3, 6}};
  std::shared_ptr<APMIdentity> identity = makeIdentity();
  for (const Row& row : rows) {
    {
      std::lock_guard lock(component->mutex);
      component->hasLAT = row.hasLAT;
      component->hasStatus = row.hasStatus;
      component->status = row.status;
    }
    // Each row is refreshed past the cache time so the new scripted answers are read.
    refresh(*identity);
    // The raw status is printed on failure so a failing row can be found.
    EXPECT_EQ(identity->appleConsentStatus(), row.reported) << row.status;
  }
  // Without a platform component: 6, nothing read.
  std::shared_ptr<APMIdentity> bare =
      APMIdentity::initWithPersistedConfig(persisted, std::make_shared<APMDefaultIdentitySupport>());
  refresh(*bare);
  EXPECT_EQ(bare->appleConsentStatus(), 6u);
  EXPECT_EQ(bare->resettableDeviceID(), std::nullopt);
  // The bare support logs this coded message when it finds no component.
  EXPECT_TRUE(env.logged("[I-ACS044003]"));
}

TEST_F(APMIdentityTest, AdvertisingIdentifierHashAndReset) {
  std::shared_ptr<APMIdentity> identity = makeIdentity();
  const std::optional<std::string> original = persisted->appInstanceID();

  // The first identifier seen is hashed; the app instance ID stays.
  component->identifier = "11111111-1111-1111-1111-111111111111";
  refresh(*identity);
  EXPECT_EQ(persisted->hashedResettableDeviceID(), apm_MD5String("11111111-1111-1111-1111-111111111111"));
  EXPECT_EQ(persisted->appInstanceID(), original);
  EXPECT_FALSE(identity->shouldSetLastAdvertisingIDResetUserProperty());
  EXPECT_EQ(identity->resettableDeviceID(), "11111111-1111-1111-1111-111111111111");

  // A different one replaces the app instance ID and asks for the reset property.
  component->identifier = "22222222-2222-2222-2222-222222222222";
  refresh(*identity);
  EXPECT_EQ(persisted->hashedResettableDeviceID(), apm_MD5String("22222222-2222-2222-2222-222222222222"));
  EXPECT_NE(persisted->appInstanceID(), original);
  EXPECT_TRUE(identity->shouldSetLastAdvertisingIDResetUserProperty());
  const std::optional<std::string> replaced = persisted->appInstanceID();

  // The zero UUID clears the cached identifier and keeps hash and ID.
  component->identifier = APMDefaultIdentitySupport::kZeroUUID;
  refresh(*identity);
  EXPECT_EQ(identity->resettableDeviceID(), std::nullopt);
  EXPECT_EQ(persisted->hashedResettableDeviceID(), apm_MD5String("22222222-2222-2222-2222-222222222222"));
  EXPECT_EQ(persisted->appInstanceID(), replaced);

  // Within the cache time nothing is read again.
  const int reads = component->reads;
  // No clock advance, so the identifier is still within its cache time and the component's read
  // count must not change.
  identity->updateIdentifiersAndWait();
  EXPECT_EQ(component->reads, reads);
}

// The values read right after a refresh that found the identifiers fresh
// (as an event's metadata follows the event's refresh) see what changed in
// between: the stored ID written, removed or cleared, or the cache time run
// out, each read again (with the advertising identifier when it is stale).
TEST_F(APMIdentityTest, ValuesReadRightAfterAFreshCheckSeeChangesSinceIt) {
  component->identifier = "11111111-1111-1111-1111-111111111111";
  std::shared_ptr<APMIdentity> identity = makeIdentity();
  refresh(*identity);
  struct Case {
    const char* name;
    std::function<void()> change;
    bool readsIdentifier;
  };
  // Only the cases that leave no stored ID, or that pass the cache time, make the refreshed values
  // read the identifier again; writing an ID, directly or by key, does not.
  const Case cases[] = {
      {"nothing", [] {}, false},
      {"ID written", [&] { persisted->setAppInstanceID(std::string("WRITTENBETWEEN")); }, false},
      {"ID removed", [&] { persisted->setAppInstanceID(std::nullopt); }, true},
      {"ID written by key", [&] { persisted->setString(std::string("BYKEY"), APMPersistedConfig::kAppInstanceIDKey); },
       false},
      {"values cleared", [&] { persisted->clearValues(); }, true},
      {"cache time over", [&] { clock->advance(2); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a refresh that finds everything fresh, so only the change made
    // afterwards can trigger a read.
    identity->updateIdentifiersAndWait();
    const int reads = component->reads;
    c.change();
    const APMIdentity::RefreshedValues values = identity->refreshedValues();
    EXPECT_EQ(component->reads > reads, c.readsIdentifier);
    // Even after the ID is removed or values are cleared, an ID must exist, so the refreshed
    // values make and store a new one.
    ASSERT_TRUE(persisted->appInstanceID());
    // The returned values and the stored-ID getter must both match the configuration's current ID,
    // not one kept from before the change.
    EXPECT_EQ(values.storedAppInstanceID, persisted->appInstanceID());
    EXPECT_EQ(identity->storedAppInstanceID(), persisted->appInstanceID());
  }
}

// The reset flag, asked for at every event, follows each write of it: the
// identity's own, one made on the persisted configuration, a clearing.
TEST_F(APMIdentityTest, ResetFlagFollowsEveryWrite) {
  std::shared_ptr<APMIdentity> identity = makeIdentity();
  const std::pair<std::function<void()>, bool> steps[] = {
      {[] {}, false},
      {[&] { identity->setShouldSetLastAdvertisingIDResetUserProperty(true); }, true},
      {[&] { persisted->setShouldSetLastAdvertisingIDResetUserProperty(false); }, false},
      {[&] { persisted->setShouldSetLastAdvertisingIDResetUserProperty(true); }, true},
      {[&] { persisted->clearValues(); }, false},
  };
  for (const auto& [write, expected] : steps) {
    write();
    // Asked twice so that an answer remembered from the first call must still agree with the
    // write.
    EXPECT_EQ(identity->shouldSetLastAdvertisingIDResetUserProperty(), expected);
    EXPECT_EQ(identity->shouldSetLastAdvertisingIDResetUserProperty(), expected);
  }
}

TEST_F(APMIdentityTest, GateAndDeniedConsent) {
  // With the gate on and tracking denied no identifier is read.
  auto gate = measurementtest::configuration(MeasurementTestEnvironment::kAppID, {{"measurement.attmas_gate", "1"}});
  std::shared_ptr<APMRemoteConfig> settings =
      APMRemoteConfig::initWithAppID(MeasurementTestEnvironment::kAppID, {}, gate, nullptr, nullptr);
  APMEngineServices::setRemoteConfigProvider([settings] { return settings; });
  component->status = 2;
  component->identifier = "33333333-3333-3333-3333-333333333333";
  std::shared_ptr<APMIdentity> identity = makeIdentity();
  refresh(*identity);
  // With the gate on and status 2, the status is still reported, but no identifier is kept or
  // hashed.
  EXPECT_EQ(identity->appleConsentStatus(), 2u);
  EXPECT_EQ(identity->resettableDeviceID(), std::nullopt);
  EXPECT_EQ(persisted->hashedResettableDeviceID(), std::nullopt);
  // Clearing the provider takes the gate away for the next steps.
  APMEngineServices::setRemoteConfigProvider({});

  // Ad storage denied: nothing kept, nothing hashed, even with tracking authorized.
  component->status = 3;
  // Status 3 with no gate would allow reading, so the empty results here come only from ad storage
  // being denied.
  APMEngineServices::setAdStorageDeniedProvider([] { return true; });
  refresh(*identity);
  EXPECT_EQ(identity->resettableDeviceID(), std::nullopt);
  EXPECT_EQ(identity->hashedResettableDeviceID(), std::nullopt);
  EXPECT_EQ(persisted->hashedResettableDeviceID(), std::nullopt);

  // Analytics storage denied: no app instance ID, none made.
  APMEngineServices::setAnalyticsStorageDeniedProvider([] { return true; });
  // The stored ID is removed first, so the new identity would have to make one; with analytics
  // storage denied it does not, and no stitching token is made either.
  persisted->setAppInstanceID(std::nullopt);
  std::shared_ptr<APMIdentity> denied = makeIdentity();
  refresh(*denied);
  EXPECT_EQ(denied->appInstanceID(), std::nullopt);
  EXPECT_EQ(persisted->appInstanceID(), std::nullopt);
  EXPECT_EQ(denied->sessionStitchingTokenWithSessionNumber(1, false, false), std::nullopt);
}

TEST_F(APMIdentityTest, ASlowComponentIsWaitedForTenMillisecondsOnly) {
  component->identifier = "44444444-4444-4444-4444-444444444444";
  component->delay = std::chrono::milliseconds(300);
  // A 300 ms read exceeds the 10 ms the support waits, so the first call answers nothing.
  EXPECT_EQ(support->resettableDeviceID(), std::nullopt);  // the answer comes later
  {
    std::lock_guard lock(component->mutex);  // the slow read still runs on the identity queue
    component->delay = std::chrono::milliseconds(0);
  }
  // The late answer is kept; a fast read answers at once.
  bool answered = false;
  // Polls up to 200 times with 20 ms pauses, about 4 s, so the delayed read has time to finish and
  // leave its answer behind.
  for (int attempt = 0; attempt < 200 && !answered; ++attempt) {
    answered = support->resettableDeviceID() == "44444444-4444-4444-4444-444444444444";
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(answered);
  EXPECT_FALSE(support->limitedAdTracking());
}

TEST_F(APMIdentityTest, SessionStitchingTokens) {
  std::shared_ptr<APMIdentity> identity = makeIdentity();
  std::optional<std::string> token = identity->sessionStitchingTokenWithSessionNumber(5, false, false);
  ASSERT_TRUE(token);
  // The same session number and expiry flag give back the same token.
  EXPECT_EQ(identity->sessionStitchingTokenWithSessionNumber(5, false, false), token);  // same session
  std::optional<std::string> expired = identity->sessionStitchingTokenWithSessionNumber(5, true, false);
  // The expiry flag set to true makes a new token even for the same number.
  EXPECT_NE(expired, token);  // same number, other flag: renewed
  // Moving to the next number right after a renewal keeps the renewed token.
  EXPECT_EQ(identity->sessionStitchingTokenWithSessionNumber(6, false, false), expired);  // resumed
  // Session 7 after 6 gets a new token.
  std::optional<std::string> next = identity->sessionStitchingTokenWithSessionNumber(7, false, false);
  EXPECT_NE(next, expired);  // a new session
  // Without a user ID a token lives 86400 s; with one it never expires.
  clock->advance(86399);
  EXPECT_EQ(identity->sessionStitchingTokenWithSessionNumber(7, false, false), next);
  clock->advance(1);
  std::optional<std::string> renewed = identity->sessionStitchingTokenWithSessionNumber(7, false, false);
  EXPECT_NE(renewed, next);
  // After the reset, the user-ID flag set to true gives a token that survives 200000 s, well past
  // 86400 s.
  identity->resetSessionStitchingToken();
  std::optional<std::string> withUser = identity->sessionStitchingTokenWithSessionNumber(7, false, true);
  EXPECT_NE(withUser, renewed);
  clock->advance(200000);
  EXPECT_EQ(identity->sessionStitchingTokenWithSessionNumber(7, false, true), withUser);
}

TEST_F(APMIdentityTest, DiversionKeyEphemeralIDAndAppID) {
  std::shared_ptr<APMIdentity> identity = makeIdentity();
  // A four-character stored key is not accepted as it is; the identity replaces it with a
  // five-character key, stores it, and returns the same key afterwards.
  persisted->setDiversionKey("ABCD");
  const std::string key = identity->diversionKey();
  EXPECT_EQ(key.size(), 5u);
  EXPECT_NE(key, "ABCD");
  EXPECT_EQ(persisted->diversionKey(), key);
  EXPECT_EQ(identity->diversionKey(), key);

  const std::string ephemeral = identity->ephemeralAppInstanceID();
  // The ephemeral ID stays the same until it is reset.
  EXPECT_EQ(identity->ephemeralAppInstanceID(), ephemeral);
  identity->resetEphemeralAppInstanceID();
  EXPECT_NE(identity->ephemeralAppInstanceID(), ephemeral);

  // The guard is reset before and after the test, so a value set here cannot leak into other
  // tests. An empty ID is ignored, and only the first non-empty one is kept.
  APMIdentity::resetAppIDFromVODGuardForTesting();
  identity->setAppIDFromVOD("");
  identity->setAppIDFromVOD("1:2:ios:first");
  identity->setAppIDFromVOD("1:2:ios:second");
  EXPECT_EQ(identity->appIDFromVOD(), "1:2:ios:first");
  APMIdentity::resetAppIDFromVODGuardForTesting();

  // An ID set directly is returned as it is.
  identity->setAppInstanceID("FIXED");
  EXPECT_EQ(identity->appInstanceID(), "FIXED");
}

TEST(APMIdentifiersTest, ConsecutiveAdEventIDsAndOrigin) {
  MeasurementTestEnvironment env;
  std::shared_ptr<APMIdentifiers> identifiers = APMIdentifiers::sharedInstance();
  // Ad event IDs are decimal strings that go up by one on each call.
  const int64_t first = std::stoll(identifiers->adEventID());
  EXPECT_EQ(std::stoll(identifiers->adEventID()), first + 1);
  EXPECT_EQ(identifiers->libraryVersion(), "120500");
  identifiers->setOrigin("app");
  // An empty origin is ignored, so the earlier "app" stays.
  identifiers->setOrigin("");
  EXPECT_EQ(identifiers->origin(), "app");
}

}  // namespace
