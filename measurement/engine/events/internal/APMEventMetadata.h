// APMEventMetadata: an event's metadata (the APMPBMeasurementBundle its raw
// event is stored under) made from the values it is made of, and the last
// encoded one kept across events.
//
// The engine reads the values (APMEventMetadataInputs: identity, consent,
// settings, environment, session token, user properties, on-device values,
// linked features) for every event, in the order the metadata always read
// them; APMBuildEventMetadata makes the message from them alone. Equal
// values make equal bytes, so APMEventMetadataCache encodes again only when
// one of the values differs from the last event's: the encoded bytes, and
// what the write reads of the message, are then those of the last one.
//
// Worker queue only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/base/APMEvent.h"
#include "measurement/base/APMIdentity.h"
#include "measurement/base/APMUserAttribute.h"
#include "measurement/engine/bundles/APMBundleIdentifiers.h"
#include "measurement/engine/bundles/APMIdentityValues.h"
#include "measurement/messages/APMPBMessage.h"
#include "platform/values/Value.h"

// The identity values the identifier rules read, read once.
class APMIdentityValuesSnapshot final : public APMIdentityValues {
 public:
  static APMIdentityValuesSnapshot read(APMIdentityValues& values);
  // The identity's values read after its refresh, into this snapshot (its
  // strings keeping their storage).
  void assign(APMIdentity& identity, const APMIdentity::RefreshedValues& values);

  bool hasTrackingAuthorization() override { return m_hasTrackingAuthorization; }
  uint64_t trackingAuthorizationStatus() override { return m_trackingAuthorizationStatus; }
  bool hasLimitedAdTracking() override { return m_hasLimitedAdTracking; }
  bool limitedAdTracking() override { return m_limitedAdTracking; }
  std::optional<std::string> resettableDeviceID() override { return m_resettableDeviceID; }
  std::optional<std::string> identifierForVendor() override { return m_identifierForVendor; }
  std::optional<std::string> appInstanceID() override { return m_appInstanceID; }
  // Not read by the identifier rules, so not taken.
  std::string ephemeralAppInstanceID() override { return std::string(); }

  bool operator==(const APMIdentityValuesSnapshot& other) const;

 private:
  bool m_hasTrackingAuthorization = false;
  uint64_t m_trackingAuthorizationStatus = 0;
  bool m_hasLimitedAdTracking = false;
  bool m_limitedAdTracking = false;
  std::optional<std::string> m_resettableDeviceID;
  std::optional<std::string> m_identifierForVendor;
  std::optional<std::string> m_appInstanceID;
};

// What the metadata takes of the identity.
struct APMEventMetadataIdentity {
  std::string appID;
  bool fromAppStore = false;
  std::optional<std::string> appVersion;
  std::optional<std::string> appIDFromVOD;
  std::optional<std::string> installationID;
  std::optional<std::string> sessionStitchingToken;
  std::optional<int32_t> appVersionMajor;
  std::optional<int32_t> appVersionMinor;
  std::optional<int32_t> appVersionRelease;
  std::optional<APMIdentityValuesSnapshot> values;
  bool operator==(const APMEventMetadataIdentity&) const = default;
};

// A stored on-device measurement value: its time in milliseconds and text.
struct APMEventMetadataOnDeviceValue {
  int64_t timestampMilliseconds = 0;
  std::string text;
  bool operator==(const APMEventMetadataOnDeviceValue&) const = default;
};

struct APMEventMetadataInputs {
  using Identity = APMEventMetadataIdentity;
  using OnDeviceValue = APMEventMetadataOnDeviceValue;
  static constexpr size_t kOnDeviceValueCount = 4;

  APMEventConsent consent;
  std::optional<Identity> identity;  // none without an identity
  int64_t libraryVersion = 0;
  bool gateOnTrackingAuthorization = false;
  APMConsentExtrasSettings consentExtras;
  std::string deviceModel;
  std::string osVersion;
  int32_t timeZoneOffsetMinutes = 0;
  std::optional<std::string> language;
  // The user properties (which never change once made) and their messages,
  // made from them; "_npa" read by name when they lack it.
  std::vector<std::shared_ptr<APMUserAttribute>> userAttributes;
  // Set with them (an empty array would take storage for every event).
  std::optional<platform::Array> userAttributeMessages;
  std::shared_ptr<APMPBUserAttribute> npaByName;
  // By slot of the on-device measurement info; set once they are read.
  std::optional<std::array<std::optional<OnDeviceValue>, kOnDeviceValueCount>> onDeviceValues;
  std::optional<int32_t> linkedFeatures;  // set once read

  // Whether two reads make the same metadata. A "_npa" read by name is a
  // new row each time, so metadata with one is never taken as the same.
  bool sameMetadataAs(const APMEventMetadataInputs& other) const;
};

std::shared_ptr<APMPBMeasurementBundle> APMBuildEventMetadata(const APMEventMetadataInputs& inputs);

class APMEventMetadataCache {
 public:
  struct Encoded {
    platform::Bytes bytes;
    bool hasResettableDeviceID = false;
  };

  // The encoded metadata of `inputs`: the last one when the inputs make the
  // same metadata, else made and encoded (and a copy of them kept); none
  // when encoding fails.
  const Encoded* encoded(const APMEventMetadataInputs& inputs);

 private:
  std::optional<APMEventMetadataInputs> m_inputs;
  Encoded m_encoded;
};
