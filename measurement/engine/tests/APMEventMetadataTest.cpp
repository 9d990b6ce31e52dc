// An event's metadata kept across events: the last encoding is taken again
// only while every value it is made of is the same; a change of any one of
// them reaches the next event's metadata.
#include "measurement/engine/events/internal/APMEventMetadata.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "measurement/messages/APMPBFieldAccess.h"

namespace {

// Identity values given by hand.
struct GivenIdentityValues final : APMIdentityValues {
  // Both "has" answers are true, so the snapshot always takes the status and limited values below;
  // cases vary only the fields.
  bool hasTrackingAuthorization() override { return true; }
  uint64_t trackingAuthorizationStatus() override { return status; }
  bool hasLimitedAdTracking() override { return true; }
  bool limitedAdTracking() override { return limited; }
  // Returns the field, so a case can change it or clear it to leave the snapshot without an
  // advertising ID.
  std::optional<std::string> resettableDeviceID() override { return deviceID; }
  // Always absent; no case varies it.
  std::optional<std::string> identifierForVendor() override { return std::nullopt; }
  std::optional<std::string> appInstanceID() override { return appInstanceIDValue; }
  std::string ephemeralAppInstanceID() override { return "E"; }

  uint64_t status = 2;  // denied: the gate, when on, holds the advertising ID back
  bool limited = false;
  std::optional<std::string> deviceID = "D1";
  std::optional<std::string> appInstanceIDValue = "A1";
};

std::shared_ptr<APMUserAttribute> userAttribute(const std::string& name, const std::string& value) {
  // Every attribute has origin "app" and the same last argument 1, so two of them differ only in
  // name and string value.
  return APMUserAttribute::initWithOrigin("app", name, APMValue::initWithString(value), 1);
}

// Keeps the attribute objects and their encoded messages in step. The message array is rebuilt
// from nothing, so an empty list leaves an empty array that is present rather than none.
void setUserAttributes(APMEventMetadataInputs& inputs,
                       const std::vector<std::shared_ptr<APMUserAttribute>>& attributes) {
  inputs.userAttributes = attributes;
  inputs.userAttributeMessages = platform::Array();
  for (const auto& attribute : attributes) {
    inputs.userAttributeMessages->append(APMPBObjectValue(attribute->protoUserAttribute()));
  }
}

// The identity values are read once into a snapshot, so any change to them must be made through
// `change` before that read. For this reason the identity-value cases rebuild their inputs through
// baseInputs instead of editing them.
APMEventMetadataInputs identityWith(const std::function<void(GivenIdentityValues&)>& change) {
  GivenIdentityValues values;
  if (change) change(values);
  APMEventMetadataInputs::Identity identity;
  identity.appID = "1:app";
  identity.appVersion = "1.2";
  identity.appIDFromVOD = "vod";
  identity.installationID = "install";
  identity.sessionStitchingToken = "token";
  identity.appVersionMajor = 1;
  identity.appVersionMinor = 2;
  identity.appVersionRelease = 3;
  identity.values = APMIdentityValuesSnapshot::read(values);
  APMEventMetadataInputs inputs;
  inputs.identity = identity;
  return inputs;
}

// Every value set, as an event's write reads them.
APMEventMetadataInputs baseInputs(const std::function<void(GivenIdentityValues&)>& change = {}) {
  // Fixed values throughout, so two calls give equal inputs and therefore equal encodings.
  APMEventMetadataInputs inputs = identityWith(change);
  inputs.consent = APMEventConsent{"G111", "19911", false};
  inputs.libraryVersion = 120500;
  inputs.gateOnTrackingAuthorization = false;
  inputs.consentExtras = APMConsentExtrasSettings{true, {"a", "b"}};
  inputs.deviceModel = "Model1,1";
  inputs.osVersion = "14.1";
  inputs.timeZoneOffsetMinutes = 60;
  inputs.language = "en-gb";
  // Static, so every call shares the same attribute objects instead of making new ones.
  static const std::vector<std::shared_ptr<APMUserAttribute>> attributes = {userAttribute("_id", "user")};
  setUserAttributes(inputs, attributes);
  // Emplaces an empty map and fills key 0; cases later edit key 0 or add key 2.
  inputs.onDeviceValues.emplace();
  (*inputs.onDeviceValues)[0] = APMEventMetadataInputs::OnDeviceValue{1000, "hash"};
  inputs.linkedFeatures = 1;
  return inputs;
}

// Builds the metadata with no cache at all. This is the reference every cached result is held to.
// value() assumes the build produced bytes.
platform::Bytes encodedAlone(const APMEventMetadataInputs& inputs) {
  return APMBuildEventMetadata(inputs)->protoBuffer().value();
}

TEST(EventMetadataTest, TheSameValuesGiveTheLastEncodingAndAChangeOfAnyValueReachesTheNextOne) {
  struct Case {
    const char* name;
    std::function<void(APMEventMetadataInputs&)> change;
  };
  const std::vector<Case> cases = {
      {"consent signals", [](auto& in) { in.consent.consentSignals = "G110"; }},
      {"consent diagnostics", [](auto& in) { in.consent.diagnostics = "19912"; }},
      {"ad user data denied", [](auto& in) { in.consent.adUserDataDenied = true; }},
      {"no identity", [](auto& in) { in.identity.reset(); }},
      {"app ID", [](auto& in) { in.identity->appID = "1:other"; }},
      {"from the store", [](auto& in) { in.identity->fromAppStore = true; }},
      {"app version", [](auto& in) { in.identity->appVersion = "1.3"; }},
      {"app ID from VOD", [](auto& in) { in.identity->appIDFromVOD = "vod2"; }},
      {"installation ID", [](auto& in) { in.identity->installationID = "install2"; }},
      {"session token", [](auto& in) { in.identity->sessionStitchingToken = "token2"; }},
      {"version major", [](auto& in) { in.identity->appVersionMajor = 2; }},
      {"version minor", [](auto& in) { in.identity->appVersionMinor = 3; }},
      {"version release", [](auto& in) { in.identity->appVersionRelease = 4; }},
      {"tracking status", [](auto& in) { in = baseInputs([](auto& v) { v.status = 3; }); }},
      {"limited ad tracking", [](auto& in) { in = baseInputs([](auto& v) { v.limited = true; }); }},
      {"advertising ID", [](auto& in) { in = baseInputs([](auto& v) { v.deviceID = "D2"; }); }},
      {"app instance ID", [](auto& in) { in = baseInputs([](auto& v) { v.appInstanceIDValue = "A2"; }); }},
      {"library version", [](auto& in) { in.libraryVersion = 120600; }},
      {"tracking gate", [](auto& in) { in.gateOnTrackingAuthorization = true; }},
      {"DMA region", [](auto& in) { in.consentExtras.isDMARegion = false; }},
      {"platform services", [](auto& in) { in.consentExtras.corePlatformServices = {"a"}; }},
      {"device model", [](auto& in) { in.deviceModel = "Model2,1"; }},
      {"OS version", [](auto& in) { in.osVersion = "14.2"; }},
      {"time zone", [](auto& in) { in.timeZoneOffsetMinutes = 120; }},
      {"language", [](auto& in) { in.language = "de-de"; }},
      {"user properties", [](auto& in) { setUserAttributes(in, {userAttribute("_id", "other")}); }},
      {"no user properties", [](auto& in) { setUserAttributes(in, {}); }},
      {"on-device value", [](auto& in) { (*in.onDeviceValues)[0]->text = "hash2"; }},
      {"on-device value time", [](auto& in) { (*in.onDeviceValues)[0]->timestampMilliseconds = 2000; }},
      {"another on-device value",
       [](auto& in) {
         (*in.onDeviceValues)[2] = {5, "v"};
       }},
      {"linked features", [](auto& in) { in.linkedFeatures = 3; }},
  };
  // Each case gets a fresh cache. The first encoding must equal the uncached one, and a repeat
  // with equal inputs must give the same bytes. EXPECT_NE makes sure the case really changes the
  // message; the cache must then hand back the new encoding and not the one it kept. Returning to
  // the base values must give the first bytes again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    APMEventMetadataCache cache;
    const platform::Bytes first = cache.encoded(baseInputs())->bytes;
    EXPECT_EQ(first, encodedAlone(baseInputs()));
    EXPECT_EQ(cache.encoded(baseInputs())->bytes, first);
    APMEventMetadataInputs changed = baseInputs();
    c.change(changed);
    const platform::Bytes expected = encodedAlone(changed);
    EXPECT_NE(expected, first);
    // A copy is passed, so `changed` stays as it was for the comparison.
    EXPECT_EQ(cache.encoded(APMEventMetadataInputs(changed))->bytes, expected);
    // And back: the earlier values are encoded again.
    EXPECT_EQ(cache.encoded(baseInputs())->bytes, first);
  }
}

// The two inputs differ only in the "_npa" row read by name, "1" against "0". Each must equal its
// own uncached encoding, so the second cannot reuse the first's bytes.
TEST(EventMetadataTest, AnNPARowReadByNameIsNeverTakenFromTheLastEncoding) {
  APMEventMetadataCache cache;
  APMEventMetadataInputs inputs = baseInputs();
  inputs.npaByName = userAttribute("_npa", "1")->protoUserAttribute();
  EXPECT_EQ(cache.encoded(APMEventMetadataInputs(inputs))->bytes, encodedAlone(inputs));
  APMEventMetadataInputs other = baseInputs();
  other.npaByName = userAttribute("_npa", "0")->protoUserAttribute();
  EXPECT_EQ(cache.encoded(APMEventMetadataInputs(other))->bytes, encodedAlone(other));
}

// The flag comes back with the bytes. It is true for the base inputs, which carry "D1", and false
// once the device ID is cleared.
TEST(EventMetadataTest, TheAdvertisingIDIsToldAsTheMessageHasIt) {
  APMEventMetadataCache cache;
  EXPECT_TRUE(cache.encoded(baseInputs())->hasResettableDeviceID);
  APMEventMetadataInputs withoutID = baseInputs([](auto& v) { v.deviceID.reset(); });
  EXPECT_FALSE(cache.encoded(APMEventMetadataInputs(withoutID))->hasResettableDeviceID);
}

}  // namespace
